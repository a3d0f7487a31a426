#pragma once

#include "qel/jsonobject.h"
#include "qel/object.h"

#include <cstddef>
#include <string>
#include <vector>

namespace qel {

// The body of a request or reply of the HTTP client: any bytes, NUL included, and their media
// type.
class HttpClientData : public Object
{
public:
    HttpClientData();
    HttpClientData(const HttpClientData &other);
    // Each runs the matching setContent with an empty type.
    HttpClientData(const char *text);
    HttpClientData(const std::string &text);
    HttpClientData(const JsonObject &json);
    HttpClientData(const char *data, int length);
    HttpClientData &operator=(const HttpClientData &other);
    ~HttpClientData() override;

    // The bytes as a text of the same length.
    std::string toString() const override;

    virtual void clear();
    virtual HttpClientData &copy(const HttpClientData &other);
    virtual void setContent(const char *text);
    virtual void setContent(const std::string &text);
    virtual void setContent(const JsonObject &json);
    virtual size_t size() const;
    virtual std::string getContentType() const;
    // Copies at most size bytes; returns how many it copied.
    virtual unsigned getContent(void *buffer, unsigned size) const;
    // The root object of the bytes read as JSON; an empty object for anything else.
    virtual JsonObject toJsonObject() const;
    // The bytes become the text; an empty type gives "text/plain". A null text is empty.
    virtual void setContent(const char *text, const std::string &type);
    virtual void setContent(const std::string &text, const std::string &type);
    // Appends length bytes; an empty type gives "application/octet-stream".
    virtual void setContent(const char *data, int length, const std::string &type);
    // The bytes become the compact JSON document of the object, written by the document writer
    // (texts escaped, numbers at full precision); an empty type gives "application/json".
    virtual void setContent(const JsonObject &json, const std::string &type);

    // The bytes themselves, for the transfer that sends them.
    const std::vector<char> &getBytes() const { return m_bytes; }

private:
    std::vector<char> m_bytes;
    std::string m_contentType;
};

} // namespace qel
