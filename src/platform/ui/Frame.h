#pragma once

#include <exception>
#include <functional>
#include <vector>

#include <QPointer>
#include <QVariant>
#include <QWidget>

#include "platform/ui/Page.h"

namespace tessaly {

class Frame;

struct NavigationFailedEventArgs {
    // The page type whose page could not be made.
    PageType SourcePageType;
    // Why, when the page's construction raised an error.
    std::exception_ptr Exception;
};

// Shows one page at a time, made from its page type.
class Frame : public QWidget {
    Q_OBJECT
public:
    using NavigationFailedHandler = std::function<void(Frame* sender, const NavigationFailedEventArgs& e)>;

    explicit Frame(QWidget* parent = nullptr);

    Page* Content() const { return content_; }

    // Makes a page of `type` and shows it in place of the current one, which is deleted. The page can
    // read `parameter` from its "NavigationParameter" property. When the page cannot be made, the
    // NavigationFailed handlers run (an error they raise leaves Navigate) and the result is false.
    bool Navigate(const PageType& type, const QVariant& parameter = {});

    // Subscribes `handler` to failed navigations. Unlike a Qt signal, a handler may raise an error.
    void NavigationFailed(NavigationFailedHandler handler);

private:
    QPointer<Page> content_;
    std::vector<NavigationFailedHandler> navigationFailed_;
};

} // namespace tessaly
