#pragma once

#include "jsonvalue.h"

#include <QJsonObject>

#include <string>
#include <vector>

namespace qel {

// JSON members by key. Keys are UTF-8 (a null const char* is the empty key) and are kept in
// ascending order whatever the order of insertion, so documents list them that way.
class JsonObject : public Object
{
public:
    JsonObject();
    JsonObject(const JsonObject &other);
    JsonObject(const QJsonObject &object);
    ~JsonObject() override;

    // Log text, one line: {"key":value,...} with texts quoted and their quotes, backslashes and
    // control characters escaped. Meant for logs only; documents are written by JsonDocument.
    std::string toString() const override;

    virtual JsonObject &operator=(const JsonObject &other);
    virtual std::vector<std::string> keys() const;
    virtual int size() const;
    virtual bool isEmpty() const;

    // An undefined value when the key is absent.
    virtual JsonValue value(const char *key) const;
    virtual JsonValue value(const std::string &key) const;
    // Replaces a member of the same key.
    virtual void insert(const char *key, const JsonValue &value);
    virtual void insert(const std::string &key, const JsonValue &value);
    virtual void remove(const char *key);
    virtual void remove(const std::string &key);
    // Removes the member and gives its value; undefined when absent.
    virtual JsonValue take(const char *key);
    virtual JsonValue take(const std::string &key);
    // Also true when the member's value is null.
    virtual bool contains(const char *key) const;
    virtual bool contains(const std::string &key) const;

    virtual bool operator==(const JsonObject &other) const;
    virtual bool operator!=(const JsonObject &other) const;

private:
    friend class JsonValue;
    friend class JsonDocument;

    QJsonObject m_object;
};

} // namespace qel
