#include "platform/ui/Dispatcher.h"

#include <QCoreApplication>
#include <QEvent>
#include <QtDebug>

#include "platform/core/Error.h"

namespace tessaly {

namespace {

const QEvent::Type kIdleHandlerEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class IdleHandlerEvent : public QEvent {
public:
    explicit IdleHandlerEvent(std::function<void()> run)
        : QEvent(kIdleHandlerEvent), handler(std::move(run)) {}
    std::function<void()> handler;
};

} // namespace

Dispatcher::Dispatcher(QObject* parent) : QObject(parent) {}

void Dispatcher::RunIdleAsync(std::function<void()> handler)
{
    QCoreApplication::postEvent(this, new IdleHandlerEvent(std::move(handler)), Qt::LowEventPriority);
}

bool Dispatcher::event(QEvent* event)
{
    if (event->type() != kIdleHandlerEvent) {
        return QObject::event(event);
    }
    // Nobody awaits an idle handler, so its failure has no one to go to but the log; letting it
    // escape into Qt's event loop would end the program.
    try {
        static_cast<IdleHandlerEvent*>(event)->handler();
    } catch (const std::exception& e) {
        qCritical("idle handler failed: %s", qUtf8Printable(describeError(e)));
    }
    return true;
}

} // namespace tessaly
