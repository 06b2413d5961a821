#pragma once

#include <coroutine>
#include <memory>
#include <optional>

#include <QDialog>
#include <QPointer>

namespace tessaly {

// Awaits the end of a dialog that was opened with open(), without a nested event loop: gives its
// result code, or nothing when the dialog was destroyed before it finished (its owner window went
// away). The awaiting coroutine resumes from the event loop, never inside the dialog's own signal.
class DialogClosed {
public:
    explicit DialogClosed(QDialog* dialog) : dialog_(dialog) {}
    DialogClosed(DialogClosed&&) = default;
    DialogClosed& operator=(DialogClosed&&) = default;

    bool await_ready() const noexcept { return dialog_.isNull(); }
    void await_suspend(std::coroutine_handle<> waiting);
    std::optional<int> await_resume() const noexcept { return result_; }

private:
    void finish(std::coroutine_handle<> waiting, std::optional<int> result);

    QPointer<QDialog> dialog_;
    std::optional<int> result_;
    bool finished_ = false;
    // Owns the connections and the queued resumption: when the awaiting coroutine is destroyed while
    // it waits, they go with it and nothing resumes a dead frame. Made on suspension, as the awaiter
    // is moved before that.
    std::unique_ptr<QObject> guard_;
};

} // namespace tessaly
