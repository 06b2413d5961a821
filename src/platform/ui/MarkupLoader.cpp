/*
 * Builds a widget tree from a Designer file, gathers the elements that carry a connection id, lays
 * the tree out on the page and passes those elements to the connector. One map serves both to
 * detect repeated ids and to order the Connect calls.
 */
#include "platform/ui/MarkupLoader.h"

#include <map>

#include <QFile>
#include <QUiLoader>
#include <QVBoxLayout>

#include "platform/core/Error.h"
#include "platform/ui/Page.h"

namespace tessaly {

namespace {

std::map<int, QObject*> connectedElements(QWidget& root, Page& page, const QString& resourcePath)
{
    std::map<int, QObject*> elements;
    auto add = [&](QObject* element, QObject* target) {
        const QVariant id = element->property(kConnectionIdProperty);
        if (!id.isValid()) {
            return;
        }
        bool isInt = false;
        const int connectionId = id.toInt(&isInt);
        // A textual id such as "7" converts and is accepted; "a7" throws.
        if (!isInt) {
            throw FormatError(QStringLiteral("markup %1: element \"%2\" has connection id \"%3\", which is not a number")
                                  .arg(resourcePath, element->objectName(), id.toString()));
        }
        // emplace refuses a key that is already there, so ids 3, 1, 3 throw at the third element.
        if (!elements.emplace(connectionId, target).second) {
            throw FormatError(QStringLiteral("markup %1: connection id %2 is used more than once").arg(resourcePath).arg(connectionId));
        }
    };
    // findChildren does not return the root itself, so it is added separately, with the page as
    // its target.
    add(&root, &page);
    for (QObject* element : root.findChildren<QObject*>()) {
        add(element, element);
    }
    return elements;
}

} // namespace

void loadComponent(Page& page, const QString& resourcePath, IComponentConnector& connector)
{
    QFile markup(resourcePath);
    if (!markup.open(QIODevice::ReadOnly)) {
        throw IOError(QStringLiteral("cannot read markup %1: %2").arg(resourcePath, markup.errorString()));
    }
    QUiLoader loader;
    QWidget* root = loader.load(&markup, &page);
    if (root == nullptr) {
        throw FormatError(QStringLiteral("cannot load markup %1: %2").arg(resourcePath, loader.errorString()));
    }
    // Checked before the markup is put on the page, so a bad file leaves the page as it was.
    std::map<int, QObject*> elements;
    try {
        elements = connectedElements(*root, page, resourcePath);
    } catch (...) {
        // The loader made the root a child of the page, where it would otherwise stay after the
        // error.
        delete root;
        throw;
    }
    // A widget holds only one layout, so the page must not have one before this call.
    auto* layout = new QVBoxLayout(&page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(root);
    if (page.windowTitle().isEmpty()) {
        page.setWindowTitle(root->windowTitle());
    }
    for (const auto& [connectionId, target] : elements) {
        connector.Connect(connectionId, target);
    }
}

} // namespace tessaly
