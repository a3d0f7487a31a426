#pragma once

#include "jsonvalue.h"

#include <QJsonArray>

#include <string>
#include <vector>

namespace qel {

// Ordered JSON elements. Reading outside the array gives an undefined value; changing it
// outside its range does nothing.
class JsonArray : public Object
{
public:
    JsonArray();
    JsonArray(const JsonArray &other);
    JsonArray(const QJsonArray &array);
    ~JsonArray() override;

    // Log text: the texts of toStringList() joined by commas in square brackets.
    std::string toString() const override;

    virtual JsonArray &operator=(const JsonArray &other);
    virtual int size() const;
    virtual bool isEmpty() const;
    virtual JsonValue at(int index) const;
    virtual JsonValue first() const;
    virtual JsonValue last() const;
    virtual void prepend(const JsonValue &value);
    virtual void append(const JsonValue &value);
    virtual void removeAt(int index);
    virtual JsonValue takeAt(int index);
    virtual void removeFirst();
    virtual void removeLast();
    // Inserts before the element at index (0 to size; size appends).
    virtual void insert(int index, const JsonValue &value);
    // Replaces the element at index (0 to size - 1).
    virtual void replace(int index, const JsonValue &value);
    virtual bool contains(const JsonValue &value) const;
    virtual JsonValue operator[](int index) const; // a copy, as at()
    virtual void set(int index, const JsonValue &value); // as replace()
    virtual bool operator==(const JsonArray &other) const;
    virtual bool operator!=(const JsonArray &other) const;

    // One log text per element: null, 1 or 0 for bools, numbers as a stream writes a double,
    // texts quoted and escaped as in JsonObject::toString, arrays and objects as their own.
    virtual std::vector<std::string> toStringList() const;
    // Replaces the whole content by one string element per entry.
    virtual void fromStringList(const std::vector<std::string> &list);

private:
    friend class JsonValue;
    friend class JsonDocument;

    QJsonArray m_array;
};

} // namespace qel
