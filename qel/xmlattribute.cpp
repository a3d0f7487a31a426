/*
 * Stores one attribute's name and value as plain strings; the getters return copies, so what a
 * caller holds outlives a later assign() or clear().
 */
#include "xmlattribute.h"

#include "string.h"

namespace qel {

XmlAttribute::XmlAttribute(const std::string &name, const std::string &value)
    : m_name(name)
    , m_value(value)
{ }

std::string XmlAttribute::toString() const
{
    return m_name + "=" + String::inDoubleQuotes(m_value);
}

// Assigning an attribute to itself is harmless, as std::string assignment copes with it.
XmlAttribute &XmlAttribute::assign(const XmlAttribute &other)
{
    m_name = other.m_name;
    m_value = other.m_value;
    return *this;
}

void XmlAttribute::clear()
{
    m_name.clear();
    m_value.clear();
}

std::string XmlAttribute::name() const
{
    return m_name;
}

std::string XmlAttribute::value() const
{
    return m_value;
}

} // namespace qel
