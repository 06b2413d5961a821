/*
 * Makes the new page before touching the current one, so a failed navigation leaves the old page
 * on screen.
 */
#include "platform/ui/Frame.h"

#include <QVBoxLayout>

namespace tessaly {

Frame::Frame(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

bool Frame::Navigate(const PageType& type, const QVariant& parameter)
{
    Page* page = nullptr;
    std::exception_ptr error;
    try {
        page = type.create ? type.create() : nullptr;
    } catch (...) {
        error = std::current_exception();
    }
    // An empty create function, a null result and an exception all end here; only the exception
    // sets the error.
    if (!page) {
        const NavigationFailedEventArgs e{type, error};
        // A copy, so that a handler may subscribe another without invalidating this loop.
        const auto handlers = navigationFailed_;
        for (const auto& handler : handlers) {
            handler(this, e);
        }
        return false;
    }
    // The page's constructor has already run and cannot see the parameter; a Loaded handler can.
    page->setProperty("NavigationParameter", parameter);
    delete content_;
    content_ = page;
    layout()->addWidget(page);
    return true;
}

void Frame::NavigationFailed(NavigationFailedHandler handler)
{
    navigationFailed_.push_back(std::move(handler));
}

} // namespace tessaly
