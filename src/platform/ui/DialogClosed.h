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
    explicit DialogClosed(QDialog* dialog) : m_dialog(dialog) {}
    DialogClosed(DialogClosed&&) = default;
    DialogClosed& operator=(DialogClosed&&) = default;

    bool await_ready() const noexcept { return m_dialog.isNull(); }
    void await_suspend(std::coroutine_handle<> waiting);
    std::optional<int> await_resume() const noexcept { return m_result; }

private:
    void finish(std::coroutine_handle<> waiting, std::optional<int> result);

    QPointer<QDialog> m_dialog;
    std::optional<int> m_result;
    bool m_finished = false;
    // Owns the connections and the queued resumption: when the awaiting coroutine is destroyed while
    // it waits, they go with it and nothing resumes a dead frame. Made on suspension, as the awaiter
    // is moved before that.
    std::unique_ptr<QObject> m_guard;
};

} // namespace tessaly
