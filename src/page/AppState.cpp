/*
 * Keeps the instance key in one function-local string that both reading and adopting go through.
 */
#include "page/AppState.h"

#include <utility>

#include <QUuid>

namespace tessaly {

std::optional<LocalFile> AppState::LastFile;

namespace {

QString& instanceId()
{
    static QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    return id;
}

} // namespace

const QString& AppState::UniqueInstanceId()
{
    return instanceId();
}

void AppState::adoptInstanceId(QString key)
{
    // Assigned in place, so references handed out earlier show the new key.
    instanceId() = std::move(key);
}

} // namespace tessaly
