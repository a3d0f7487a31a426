#pragma once

#include "httpserverheader.h"

#include "qel/object.h"

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qel {

struct HttpMessage;

// HTTP method codes: constant, code, text. Code 0 is no method at all (and, for a route, any
// method); a method outside these names is Unknown (-1).
#define QEL_HTTP_METHODS(X)                                                                        \
    X(Get, 1, "GET")                                                                               \
    X(Post, 2, "POST")                                                                             \
    X(Put, 3, "PUT")                                                                               \
    X(Delete, 4, "DELETE")                                                                         \
    X(Head, 5, "HEAD")                                                                             \
    X(Connect, 6, "CONNECT")                                                                       \
    X(Options, 7, "OPTIONS")                                                                       \
    X(Trace, 8, "TRACE")                                                                           \
    X(Patch, 9, "PATCH")

// A view of one received HTTP message, valid while the event that carried it is handled.
class HttpServerRequest : public Object
{
public:
    enum Method {
        Unknown = -1,
        Any = 0,
#define QEL_METHOD_CONSTANT(Name, code, text) Name = code,
        QEL_HTTP_METHODS(QEL_METHOD_CONSTANT)
#undef QEL_METHOD_CONSTANT
    };

    HttpServerRequest();
    HttpServerRequest(const HttpServerRequest &other);
    explicit HttpServerRequest(const HttpMessage *message);
    HttpServerRequest &operator=(const HttpServerRequest &other);
    ~HttpServerRequest() override;

    virtual HttpServerRequest &copy(const HttpServerRequest &other);
    virtual void clear();

    // Header names compare without regard to case, as HTTP defines them.
    virtual std::string getHeader(const char *name) const;
    virtual std::string getHeader(const std::string &name) const;
    // Form variables of the body or of the query string, URL-decoded ("+" is a space).
    virtual std::string getBodyVar(const char *name) const;
    virtual std::string getBodyVar(const std::string &name) const;
    virtual std::string getQueryVar(const char *name) const;
    virtual std::string getQueryVar(const std::string &name) const;

    virtual std::string getMessage() const;
    virtual std::string getBody() const;
    virtual int getMethod() const;
    virtual std::string getUri() const;
    virtual std::string getProto() const;
    virtual int getRespCode() const;
    virtual std::string getRespStatusMsg() const;
    virtual std::string getQueryString() const;
    // The headers whose name and value are both non-empty, in received order.
    virtual std::vector<HttpServerHeader> getHeaders() const;
    // The client's numeric address ("127.0.0.1", "::1") and port, as the connection gives
    // them; empty and 0 without a message.
    virtual std::string getPeerAddress() const;
    virtual int getPeerPort() const;
    // The account of the program at the other end of a loopback connection, taken when the
    // connection was accepted; none when it is unknown, or the peer is not on loopback.
    virtual std::optional<uid_t> getPeerAccount() const;
    // True when the request came over TLS.
    virtual bool isSecureConnection() const;

    bool hasMessage() const
    {
        return m_message != nullptr;
    }

    // The code of a method name in any case; 0 for a null or empty text, Unknown for any other.
    static int methodFromText(const char *text);
    static int methodFromText(const std::string &text);
    static std::string methodToText(int code);
    // The text percent-decoded ("%41" is "A"; a "%" without two hexadecimal digits after it
    // stays as it is), and "+" a space where plusIsSpace (form values).
    static std::string decoded(const std::string &text, bool plusIsSpace = false);

    std::string toString() const override;

private:
    const HttpMessage *m_message = nullptr;
};

} // namespace qel
