#pragma once

#include <QObject>
#include <QString>

namespace tessaly {

class Page;

// What a page implements to receive its markup's elements.
class IComponentConnector {
public:
    virtual void Connect(int connectionId, QObject* target) = 0;

protected:
    ~IComponentConnector() = default;
};

// The name of the dynamic property that marks an element of a page's markup (a Qt Designer .ui file)
// as connected, with its connection id as an integer. The markup's root element stands for the page.
inline constexpr const char* kConnectionIdProperty = "connectionId";

// Loads the markup at resourcePath (a Qt resource such as ":/MainPage.ui") into the page, filling it,
// then calls connector.Connect once for each connected element in increasing id order; the root element
// is passed as the page itself. Fails with an IOError when the markup cannot be read, and a FormatError
// when it is not valid markup or repeats a connection id.
void loadComponent(Page& page, const QString& resourcePath, IComponentConnector& connector);

} // namespace tessaly
