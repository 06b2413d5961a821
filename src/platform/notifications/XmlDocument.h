#pragma once

#include <cstdint>
#include <optional>

#include <QDomDocument>
#include <QString>

namespace tessaly {

class XmlAttribute;
class XmlNamedNodeMap;
class XmlNodeList;

// A node of a small XML document such as a toast's content. Nodes are handles: copies refer to the
// same node of the same document. Walking to a node that is not there (no first child, an index past
// the end, the attributes of a text node) fails at once, so a write can never land on a null node and
// vanish without a trace.
class XmlNode {
public:
    explicit XmlNode(QDomNode node) : node_(std::move(node)) {}

    QString NodeName() const;
    // Fails with an InvalidOperationError when the node has no children.
    XmlNode FirstChild() const;
    XmlNodeList ChildNodes() const;
    // The concatenated text of the node and everything below it.
    QString InnerText() const;
    // Replaces everything below the node by one text node.
    void SetInnerText(const QString& text);
    // Fails with an InvalidOperationError unless the node is an element.
    XmlNamedNodeMap Attributes() const;

    const QDomNode& dom() const noexcept { return node_; }

protected:
    QDomNode node_;
};

// The children of a node, indexed from 0, live: they follow later changes of the node.
class XmlNodeList {
public:
    explicit XmlNodeList(QDomNode parent) : parent_(std::move(parent)) {}

    std::uint32_t Length() const;
    // Fails with an OutOfRangeError when index >= Length().
    XmlNode Item(std::uint32_t index) const;
    XmlNode operator[](std::uint32_t index) const { return Item(index); }

private:
    QDomNode parent_;
};

class XmlAttribute {
public:
    explicit XmlAttribute(QDomAttr attribute) : attribute_(std::move(attribute)) {}

    QString Name() const { return attribute_.name(); }
    QString NodeValue() const { return attribute_.value(); }
    void SetNodeValue(const QString& value) { attribute_.setValue(value); }

    const QDomAttr& dom() const noexcept { return attribute_; }

private:
    QDomAttr attribute_;
};

// The attributes of one element.
class XmlNamedNodeMap {
public:
    explicit XmlNamedNodeMap(QDomElement element) : element_(std::move(element)) {}

    std::optional<XmlAttribute> GetNamedItem(const QString& name) const;
    // Adds the attribute, replacing one of the same name. Fails with an InvalidArgumentError when the
    // attribute was made by another document.
    void SetNamedItem(const XmlAttribute& attribute);

private:
    QDomElement element_;
};

// A whole document; as a node it is the document node, whose first child is the root element.
class XmlDocument : public XmlNode {
public:
    // Fails with a FormatError that gives the line and column of the first mistake.
    static XmlDocument LoadXml(const QString& text);

    XmlAttribute CreateAttribute(const QString& name);
    // The document as compact XML text.
    QString GetXml() const;

private:
    explicit XmlDocument(QDomDocument document) : XmlNode(document), document_(std::move(document)) {}

    QDomDocument document_;
};

} // namespace tessaly
