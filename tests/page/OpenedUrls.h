#pragma once

#include <vector>

#include <QDesktopServices>
#include <QObject>
#include <QUrl>

namespace tessaly::test {

// The files the page asks the desktop to open, caught before they reach a real program.
class OpenedUrls : public QObject {
    Q_OBJECT
public:
    OpenedUrls() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~OpenedUrls() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    std::vector<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls.push_back(url); }
};

} // namespace tessaly::test
