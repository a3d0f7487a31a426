/*
 * Holds an element tree by value: each node owns its attributes and, grouped by name, its child
 * nodes, and points back at its parent without owning it. The reader fills the private fields
 * directly, and the public methods then look things up and hand out copies. Copying or moving a
 * node changes the address its children must point at, so those operations lead to
 * adoptChildren().
 */
#include "xmlnode.h"

#include "lookup.h"
#include "string.h"

#include <utility>

namespace qel {

XmlNode::XmlNode(const XmlNode &other)
    : Object(other)
    , m_name(other.m_name)
    , m_attributes(other.m_attributes)
    , m_children(other.m_children)
    , m_text(other.m_text)
    , m_parent(other.m_parent)
    , m_open(other.m_open)
    , m_level(other.m_level)
{
    adoptChildren();
}

// noexcept lets a growing vector of siblings move its nodes; a vector falls back to copying when a
// move may throw.
XmlNode::XmlNode(XmlNode &&other) noexcept
    : Object(other)
    , m_name(std::move(other.m_name))
    , m_attributes(std::move(other.m_attributes))
    , m_children(std::move(other.m_children))
    , m_text(std::move(other.m_text))
    , m_parent(other.m_parent)
    , m_open(other.m_open)
    , m_level(other.m_level)
{
    adoptChildren();
}

XmlNode &XmlNode::operator=(const XmlNode &other)
{
    return assign(other);
}

XmlNode &XmlNode::operator=(XmlNode &&other) noexcept
{
    if (this != &other) {
        m_name = std::move(other.m_name);
        m_attributes = std::move(other.m_attributes);
        m_children = std::move(other.m_children);
        m_text = std::move(other.m_text);
        m_parent = other.m_parent;
        m_open = other.m_open;
        m_level = other.m_level;
        adoptChildren();
    }
    return *this;
}

XmlNode::~XmlNode() = default;

// Children live in vectors that move when they grow; pointing them at their parent again after
// every copy or move keeps the links valid for as long as the tree is not changed.
void XmlNode::adoptChildren()
{
    // One level is enough: grandchildren point at the children, which a move leaves in place and a
    // copy has already adopted in its own constructor.
    for (auto &group : m_children) {
        for (XmlNode &child : group.second)
            child.m_parent = this;
    }
}

std::string XmlNode::toString() const
{
    const std::string indent(std::size_t(m_level > 0 ? m_level : 0), '\t');
    std::string out = indent + "<" + m_name;
    for (const auto &attribute : m_attributes)
        out += " " + attribute.second.toString();
    out += ">\n";
    if (!String::trim(m_text).empty())
        out += indent + indent + m_text + "\n";
    for (const auto &group : m_children) {
        for (const XmlNode &child : group.second)
            out += child.toString() + "\n";
    }
    out += indent + "</" + m_name + ">";
    return out;
}

XmlNode &XmlNode::assign(const XmlNode &other)
{
    if (this != &other) {
        // Through a copy: other may be a node of this node's own subtree.
        XmlNode copy(other);
        *this = std::move(copy);
    }
    return *this;
}

void XmlNode::clear()
{
    m_name.clear();
    m_attributes.clear();
    m_children.clear();
    m_text.clear();
    m_parent = nullptr;
    // XmlReader::parse() fills the current node itself while it is not open and otherwise adds a
    // child, so a cleared root takes the next file's root element.
    m_open = false;
    m_level = 0;
}

std::string XmlNode::name() const
{
    return m_name;
}

const std::map<std::string, XmlAttribute> &XmlNode::attributes() const
{
    return m_attributes;
}

XmlAttribute XmlNode::attribute(const char *name) const
{
    // Tested before the lookup, since building a std::string key from a null pointer is undefined.
    if (!name || !*name)
        return XmlAttribute();
    return valueOr(m_attributes, name);
}

XmlAttribute XmlNode::attribute(const std::string &name) const
{
    return attribute(name.c_str());
}

// The returned nodes are deep copies whose parent() still points into the original tree, so that
// tree must outlive any use of it.
std::vector<XmlNode> XmlNode::children(const char *name) const
{
    if (name && *name) {
        return valueOr(m_children, name);
    }
    std::vector<XmlNode> all;
    for (const auto &group : m_children)
        all.insert(all.end(), group.second.begin(), group.second.end());
    return all;
}

std::vector<XmlNode> XmlNode::children(const std::string &name) const
{
    return children(name.c_str());
}

std::string XmlNode::text() const
{
    return m_text;
}

const XmlNode *XmlNode::parent() const
{
    return m_parent;
}

} // namespace qel
