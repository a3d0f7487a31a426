#pragma once

#include "jsonarray.h"
#include "jsonobject.h"

#include <QJsonDocument>

#include <string>

namespace qel {

// A JSON text with an object or an array at its root: the form of every request and reply
// body. Text that does not parse gives a null document, never an exception.
class JsonDocument : public Object
{
public:
    JsonDocument(); // null
    JsonDocument(const QJsonDocument &document);
    JsonDocument(const JsonDocument &other);
    JsonDocument(const JsonObject &object);
    JsonDocument(const JsonArray &array);
    ~JsonDocument() override;

    // The compact text, toJson(false).
    std::string toString() const override;

    virtual JsonDocument &operator=(const JsonDocument &other);
    virtual JsonDocument &operator=(const JsonObject &object);
    virtual JsonDocument &operator=(const JsonArray &array);
    virtual bool isEmpty() const;
    virtual bool isArray() const;
    virtual bool isObject() const;
    // Default-constructed, or the result of text that did not parse.
    virtual bool isNull() const;
    // UTF-8 JSON text, indented or compact, members in ascending key order; "" when null.
    virtual std::string toJson(bool indented) const;
    virtual JsonObject object() const; // empty unless the root is an object
    virtual JsonArray array() const; // empty unless the root is an array
    virtual void setObject(const JsonObject &object);
    virtual void setArray(const JsonArray &array);
    virtual bool operator==(const JsonDocument &other) const;
    virtual bool operator!=(const JsonDocument &other) const;
    // Arrays and objects nested deeper than this do not parse: the parser recurses once per
    // level, and bodies from outside are parsed on threads with small stacks.
    static constexpr int MaxDepth = 64;

    // Parses length bytes of UTF-8 JSON (-1: up to the first NUL byte) into this document,
    // replacing its content. The root must be an object or an array.
    virtual JsonDocument &fromJson(const char *data, int length);
    // The text up to its first NUL byte.
    virtual JsonDocument &fromJson(const char *text);
    virtual JsonDocument &fromJson(const std::string &text);

private:
    QJsonDocument m_document;
};

} // namespace qel
