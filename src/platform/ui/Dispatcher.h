#pragma once

#include <functional>

#include <QObject>

namespace tessaly {

// A page's queue of work for the UI thread. RunIdleAsync may be called from any thread: the handler is
// posted to the thread this dispatcher lives on at low priority, so input and painting go first, and
// the call returns at once; nobody waits for the handler. Handlers still queued when the dispatcher is
// destroyed are dropped with it.
class Dispatcher : public QObject {
public:
    explicit Dispatcher(QObject* parent = nullptr);

    void RunIdleAsync(std::function<void()> handler);

protected:
    bool event(QEvent* event) override;
};

} // namespace tessaly
