/*
 * Declares a value type that carries one header between request, response and handler code, with
 * overloads so that name and value can each be a C string or a std::string.
 */
#pragma once

#include "qel/object.h"

#include <string>

namespace qel {

// One HTTP header: a name and a value.
class HttpServerHeader : public Object
{
public:
    HttpServerHeader();
    HttpServerHeader(const HttpServerHeader &other);
    HttpServerHeader(const char *name, const char *value);
    HttpServerHeader(const char *name, const std::string &value);
    HttpServerHeader(const std::string &name, const char *value);
    HttpServerHeader(const std::string &name, const std::string &value);
    HttpServerHeader &operator=(const HttpServerHeader &other);
    ~HttpServerHeader() override;

    virtual HttpServerHeader &copy(const HttpServerHeader &other);
    virtual std::string getName() const;
    virtual std::string getValue() const;
    virtual void setName(const char *name);
    virtual void setName(const std::string &name);
    virtual void setValue(const char *value);
    virtual void setValue(const std::string &value);

    // name=value
    std::string toString() const override;

private:
    // Kept as given, even when empty or holding line breaks; HttpServerResponse checks the text
    // when it writes a header.
    std::string m_name;
    std::string m_value;
};

} // namespace qel
