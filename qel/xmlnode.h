#pragma once

#include "object.h"
#include "xmlattribute.h"

#include <map>
#include <string>
#include <vector>

namespace qel {

class XmlReader;

// One element of a parsed XML file, with its attributes and its child elements. Once the reader
// has built the tree it is only read; the lookups copy what they return, so several threads may
// read one tree at once.
class XmlNode : public Object
{
public:
    XmlNode() = default;
    // Deep copies. Inside a copy every child points at its parent in the copy; the copied node
    // itself keeps the original's parent.
    XmlNode(const XmlNode &other);
    XmlNode(XmlNode &&other) noexcept;
    XmlNode &operator=(const XmlNode &other);
    XmlNode &operator=(XmlNode &&other) noexcept;
    ~XmlNode() override;

    // The element as indented text: one tab per level, attributes and children in name order.
    std::string toString() const override;
    virtual XmlNode &assign(const XmlNode &other);
    virtual void clear();
    virtual std::string name() const;
    virtual const std::map<std::string, XmlAttribute> &attributes() const;
    // A copy of the attribute; a name the element does not have gives an empty attribute.
    virtual XmlAttribute attribute(const char *name) const;
    virtual XmlAttribute attribute(const std::string &name) const;
    // Copies of the children of that name in document order; a null or empty name gives every
    // child, grouped by name in ascending order. Never throws for a missing name.
    virtual std::vector<XmlNode> children(const char *name) const;
    virtual std::vector<XmlNode> children(const std::string &name) const;
    // The trimmed text of the element's last run of character content.
    virtual std::string text() const;
    virtual const XmlNode *parent() const;

private:
    friend class XmlReader;

    void adoptChildren();

    std::string m_name;
    std::map<std::string, XmlAttribute> m_attributes;
    std::map<std::string, std::vector<XmlNode>> m_children;
    std::string m_text;
    XmlNode *m_parent = nullptr;
    bool m_open = false;
    int m_level = 0;
};

} // namespace qel
