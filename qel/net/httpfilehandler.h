#pragma once

#include "httpserverconfig.h"

#include <cstdint>
#include <string>

namespace qel {

// The static file server of an HTTP server: what a request left to it gets, from the document
// root (or a folder of the URL rewrites), under the configuration's index files, hidden file
// pattern, MIME types and directory listing switch. Nothing in the web folder is ever executed:
// a CGI or SSI file is sent as it stands. The per-directory password file is never sent.
class HttpFileHandler
{
public:
    struct Reply
    {
        int status = 404;
        // For 200 with a file: its descriptor (the caller closes it) and size.
        int fd = -1;
        std::uint64_t size = 0;
        std::string mimeType;
        // For a listing or an error: the body; for a redirect: the Location.
        std::string body;
        std::string location;
    };

    explicit HttpFileHandler(const HttpServerConfig &config);

    // rawPath: the request's path as received (percent-encoded, without the query).
    Reply serve(const std::string &rawPath) const;

    // The MIME type of a file name: the custom ones first (".ext=type,..."), then the usual
    // ones, "text/plain" for any other.
    static std::string mimeTypeOf(const std::string &name, const std::string &customTypes);
    // Whether text matches a pattern of the configuration's form: alternatives split by "|",
    // "?" and "*" any character and any run of characters but "/", "**" any run at all, "$"
    // the end; without "$" a pattern matches a prefix of text.
    static bool matches(const std::string &pattern, const std::string &text);
    // Whether an access list ("-0.0.0.0/0,+127.0.0.1", IPv4 entries, the last match decides)
    // lets address in; an empty list lets every address in.
    static bool isAllowed(const std::string &accessList, const std::string &address);

private:
    Reply error(int status, const std::string &text) const;
    Reply fileReply(const std::string &path, const std::string &name) const;
    Reply listing(const std::string &path, const std::string &urlPath) const;
    bool isHidden(const std::string &path) const;

    const HttpServerConfig &m_config;
};

} // namespace qel
