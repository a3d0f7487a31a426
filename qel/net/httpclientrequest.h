#pragma once

#include "qel/object.h"

#include <map>
#include <string>
#include <vector>

namespace qel {

// What the HTTP client sends apart from the method and the body: the URL and the request
// headers. Header names compare byte by byte, so they are kept in that order.
class HttpClientRequest : public Object
{
public:
    HttpClientRequest();
    HttpClientRequest(const char *url); // null leaves the URL empty
    HttpClientRequest(const std::string &url);
    HttpClientRequest(const HttpClientRequest &other);
    HttpClientRequest &operator=(const HttpClientRequest &other);
    ~HttpClientRequest() override;

    // url: "<url>", headers: {"<name>":"<value>", ...} for log lines. The value of an
    // Authorization header is masked.
    std::string toString() const override;

    virtual void clear();
    virtual HttpClientRequest &copy(const HttpClientRequest &other);
    virtual std::string getUrl() const;
    virtual std::vector<std::string> getHeaderNames() const;
    // "" when absent.
    virtual std::string getHeader(const char *name) const;
    virtual std::string getHeader(const std::string &name) const;
    virtual void setUrl(const char *url);
    virtual void setUrl(const std::string &url);
    // A null or empty name changes nothing; a null or empty value removes the header. Carriage
    // returns and line feeds are dropped from both, so no text can add a header of its own.
    virtual void setHeader(const char *name, const char *value);
    virtual void setHeader(const std::string &name, const std::string &value);

private:
    std::string m_url;
    std::map<std::string, std::string> m_headers;
};

} // namespace qel
