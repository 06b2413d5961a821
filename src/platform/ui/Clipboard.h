#pragma once

#include <QCoroTask>
#include <QString>

namespace tessaly {

// The system clipboard's current content.
class DataPackageView {
public:
    // The content as plain text; fails with an InvalidOperationError when the clipboard holds no text.
    QCoro::Task<QString> GetTextAsync() const;
};

class Clipboard {
public:
    static DataPackageView GetContent() { return {}; }
};

} // namespace tessaly
