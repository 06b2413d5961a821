#pragma once

#include <functional>

#include <QString>
#include <QWidget>

namespace tessaly {

// A page of the window's frame. Loaded is raised each time the page is put on screen after having
// been off it, on the UI thread.
class Page : public QWidget {
    Q_OBJECT
public:
    explicit Page(QWidget* parent = nullptr);

signals:
    void Loaded();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    bool onScreen_ = false;
};

// What a frame needs to know of a page type to create it and to name it in messages.
struct PageType {
    QString fullName;
    std::function<Page*()> create;
};

} // namespace tessaly
