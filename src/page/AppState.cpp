#include "page/AppState.h"

#include <QUuid>

namespace tessaly {

std::optional<StorageFile> AppState::LastFile;

const QString& AppState::UniqueInstanceId()
{
    static const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    return id;
}

} // namespace tessaly
