#pragma once

#include "httpclientdata.h"

#include <map>
#include <string>
#include <vector>

namespace qel {

// What one transfer of the HTTP client brought back: the status, the reply headers with the
// names as the server sent them, and the body.
class HttpClientResponse : public Object
{
public:
    HttpClientResponse();
    HttpClientResponse(const HttpClientResponse &other);
    HttpClientResponse &operator=(const HttpClientResponse &other);
    ~HttpClientResponse() override;

    // status: "<n>", headers: {...}, content: "<body>" for log lines.
    std::string toString() const override;

    virtual void clear();
    virtual HttpClientResponse &copy(const HttpClientResponse &other);
    virtual HttpClientData &getData();
    // 0 until a transfer filled it.
    virtual int getStatus() const;
    virtual std::vector<std::string> getHeaderNames() const;
    // "" when the reply had no header of exactly that name.
    virtual std::string getHeader(const char *name) const;
    virtual std::string getHeader(const std::string &name) const;

    const HttpClientData &getData() const { return m_data; }

private:
    friend class HttpClient;

    HttpClientData m_data;
    int m_status = 0;
    std::map<std::string, std::string> m_headers;
};

} // namespace qel
