/*
 * Stores a header's name and value as two independent strings and hands out copies of them.
 * Constructors and setters taking C strings pass them through String::orEmpty, while std::string
 * arguments are stored unchanged. Assignment goes through the virtual copy; the copy constructor
 * initializes the members itself.
 */
#include "httpserverheader.h"

#include "qel/string.h"

namespace qel {

HttpServerHeader::HttpServerHeader() = default;

HttpServerHeader::HttpServerHeader(const HttpServerHeader &other)
    : Object(other)
    , m_name(other.m_name)
    , m_value(other.m_value)
{ }

// A std::string must not be built from a null pointer, so both arguments go through orEmpty first.
HttpServerHeader::HttpServerHeader(const char *name, const char *value)
    : m_name(String::orEmpty(name))
    , m_value(String::orEmpty(value))
{ }

HttpServerHeader::HttpServerHeader(const char *name, const std::string &value)
    : m_name(String::orEmpty(name))
    , m_value(value)
{ }

HttpServerHeader::HttpServerHeader(const std::string &name, const char *value)
    : m_name(name)
    , m_value(String::orEmpty(value))
{ }

HttpServerHeader::HttpServerHeader(const std::string &name, const std::string &value)
    : m_name(name)
    , m_value(value)
{ }

HttpServerHeader &HttpServerHeader::operator=(const HttpServerHeader &other)
{
    return copy(other);
}

HttpServerHeader::~HttpServerHeader() = default;

HttpServerHeader &HttpServerHeader::copy(const HttpServerHeader &other)
{
    m_name = other.m_name;
    m_value = other.m_value;
    return *this;
}

std::string HttpServerHeader::getName() const
{
    return m_name;
}

std::string HttpServerHeader::getValue() const
{
    return m_value;
}

void HttpServerHeader::setName(const char *name)
{
    m_name = String::orEmpty(name);
}

void HttpServerHeader::setName(const std::string &name)
{
    m_name = name;
}

void HttpServerHeader::setValue(const char *value)
{
    m_value = String::orEmpty(value);
}

void HttpServerHeader::setValue(const std::string &value)
{
    m_value = value;
}

std::string HttpServerHeader::toString() const
{
    // Meant for display: the form on the wire, with ": " between the two, is made by
    // HttpServerResponse.
    return m_name + "=" + m_value;
}

} // namespace qel
