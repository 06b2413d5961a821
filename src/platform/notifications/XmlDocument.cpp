/*
 * Wraps Qt's DOM in handles that throw where Qt would return a null node. LoadXml parses text into
 * a document, FirstChild and ChildNodes walk down from it, and changes made through a handle reach
 * the shared tree that GetXml prints. Attributes are made by the document and take effect only
 * once SetNamedItem puts them on an element.
 */
#include "platform/notifications/XmlDocument.h"

#include "platform/core/Error.h"

namespace tessaly {

QString XmlNode::NodeName() const
{
    return node_.nodeName();
}

XmlNode XmlNode::FirstChild() const
{
    const QDomNode child = node_.firstChild();
    if (child.isNull()) {
        throw InvalidOperationError(QStringLiteral("XML node <%1> has no child").arg(node_.nodeName()));
    }
    return XmlNode(child);
}

XmlNodeList XmlNode::ChildNodes() const
{
    return XmlNodeList(node_);
}

QString XmlNode::InnerText() const
{
    // Text, CDATA, comments and attributes carry their own value, so this ends the recursion.
    if (node_.isCharacterData() || node_.isAttr()) {
        return node_.nodeValue();
    }
    QString text;
    for (QDomNode child = node_.firstChild(); !child.isNull(); child = child.nextSibling()) {
        // A comment is character data and would return its value above, so it is skipped here:
        // <a>x<!--y--><b>z</b></a> gives "xz". Called on the comment itself, InnerText still
        // returns "y".
        if (!child.isComment() && !child.isProcessingInstruction()) {
            text += XmlNode(child).InnerText();
        }
    }
    return text;
}

void XmlNode::SetInnerText(const QString& text)
{
    // Character data is changed in place, so existing handles to a text node see the new value.
    if (node_.isCharacterData() || node_.isAttr()) {
        node_.setNodeValue(text);
        return;
    }
    if (node_.isDocument()) {
        throw InvalidOperationError(QStringLiteral("an XML document cannot hold text of its own"));
    }
    while (node_.hasChildNodes()) {
        node_.removeChild(node_.firstChild());
    }
    // Empty text leaves the node with no children at all, so a following FirstChild throws.
    if (!text.isEmpty()) {
        node_.appendChild(node_.ownerDocument().createTextNode(text));
    }
}

XmlNamedNodeMap XmlNode::Attributes() const
{
    if (!node_.isElement()) {
        throw InvalidOperationError(QStringLiteral("XML node %1 is not an element and has no attributes")
                                        .arg(node_.nodeName()));
    }
    return XmlNamedNodeMap(node_.toElement());
}

std::uint32_t XmlNodeList::Length() const
{
    return static_cast<std::uint32_t>(parent_.childNodes().length());
}

XmlNode XmlNodeList::Item(std::uint32_t index) const
{
    const QDomNodeList children = parent_.childNodes();
    // The check also keeps the cast to int below in range. With 2 children, index 1 is the last
    // one accepted.
    if (index >= static_cast<std::uint32_t>(children.length())) {
        throw OutOfRangeError(QStringLiteral("XML node <%1> has %2 children, no child %3")
                                  .arg(parent_.nodeName())
                                  .arg(children.length())
                                  .arg(index));
    }
    return XmlNode(children.item(static_cast<int>(index)));
}

std::optional<XmlAttribute> XmlNamedNodeMap::GetNamedItem(const QString& name) const
{
    QDomElement element = element_; // a handle to the same element: Qt's getter is not const
    const QDomAttr attribute = element.attributeNode(name);
    if (attribute.isNull()) {
        return std::nullopt;
    }
    return XmlAttribute(attribute);
}

void XmlNamedNodeMap::SetNamedItem(const XmlAttribute& attribute)
{
    // Documents compare by identity, not content: an attribute from a second parse of the same
    // text is refused.
    if (attribute.dom().ownerDocument() != element_.ownerDocument()) {
        throw InvalidArgumentError(QStringLiteral("XML attribute %1 belongs to another document")
                                       .arg(attribute.Name()));
    }
    // Qt adds a second attribute of the same name next to one that came from parsing, which makes
    // the document's text ill-formed; the old one goes first.
    element_.removeAttribute(attribute.Name());
    element_.setAttributeNode(attribute.dom());
}

XmlDocument XmlDocument::LoadXml(const QString& text)
{
    QDomDocument document;
    QString message;
    int line = 0;
    int column = 0;
    if (!document.setContent(text, &message, &line, &column)) {
        throw FormatError(QStringLiteral("XML at line %1, column %2: %3").arg(line).arg(column).arg(message));
    }
    return XmlDocument(document);
}

// The new attribute belongs to this document, as SetNamedItem requires, but is on no element yet.
XmlAttribute XmlDocument::CreateAttribute(const QString& name)
{
    return XmlAttribute(document_.createAttribute(name));
}

QString XmlDocument::GetXml() const
{
    return document_.toString(-1);
}

} // namespace tessaly
