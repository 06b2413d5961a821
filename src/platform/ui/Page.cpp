#include "platform/ui/Page.h"

#include <QShowEvent>

namespace tessaly {

Page::Page(QWidget* parent) : QWidget(parent) {}

void Page::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Minimising and restoring the window sends spontaneous show events; those are no new load.
    if (!onScreen_ && !event->spontaneous()) {
        onScreen_ = true;
        emit Loaded();
    }
}

void Page::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous()) {
        onScreen_ = false;
    }
}

} // namespace tessaly
