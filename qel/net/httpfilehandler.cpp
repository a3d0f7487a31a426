/*
 * Turns a request path into a reply: an open file, a redirect, a folder listing or an error page.
 * serve cleans the path, picks the folder it maps to, and hands over to fileReply or listing,
 * while error fills the replies that fail. Hidden names are checked against the final file system
 * path, both when a path is requested and when a folder is searched or listed. The handler keeps
 * no state between calls beyond a reference to the configuration. The static helpers for MIME
 * types, patterns and access lists share the same splitting and trimming of configuration text.
 */
#include "httpfilehandler.h"

#include "httpserverresponse.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <vector>

namespace qel {

namespace {

// The usual types by file extension (lower case, without the dot).
const struct
{
    const char *extension;
    const char *type;
} KnownTypes[] = {
    { "html", "text/html" },
    { "htm", "text/html" },
    { "shtml", "text/html" },
    { "css", "text/css" },
    { "js", "application/javascript" },
    { "mjs", "application/javascript" },
    { "json", "application/json" },
    { "txt", "text/plain" },
    { "xml", "text/xml" },
    { "svg", "image/svg+xml" },
    { "png", "image/png" },
    { "jpg", "image/jpeg" },
    { "jpeg", "image/jpeg" },
    { "gif", "image/gif" },
    { "ico", "image/x-icon" },
    { "webp", "image/webp" },
    { "woff", "font/woff" },
    { "woff2", "font/woff2" },
    { "ttf", "font/ttf" },
    { "pdf", "application/pdf" },
    { "wasm", "application/wasm" },
    { "map", "application/json" },
    { "csv", "text/csv" },
    { "zip", "application/zip" },
};

// Empty parts are kept, and empty text gives one empty part, so callers skip the blanks
// themselves.
std::vector<std::string> split(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    // The "<=" yields the empty part after a final separator: "a," gives "a" and "".
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos)
            end = text.size();
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::string trimmed(const std::string &text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The path percent-decoded with its dot segments resolved, never above "/"; false for a path
// that names no file (a NUL, a backslash, not absolute).
bool cleanPath(const std::string &raw, std::string &path)
{
    if (raw.empty() || raw.front() != '/')
        return false;
    // Decoding comes before the split, so an encoded slash or dot counts as a real one when the
    // segments are resolved.
    const std::string decoded = HttpServerRequest::decoded(raw);
    if (decoded.find('\0') != std::string::npos || decoded.find('\\') != std::string::npos)
        return false;
    std::vector<std::string> segments;
    for (const std::string &segment : split(decoded.substr(1), '/')) {
        if (segment == "..") {
            // A ".." with nothing left to drop is ignored: "/a/../../b" becomes "/b".
            if (!segments.empty())
                segments.pop_back();
        } else if (segment != "." && !segment.empty()) {
            segments.push_back(segment);
        }
    }
    path.clear();
    for (const std::string &segment : segments)
        path += "/" + segment;
    // The final slash is kept because serve uses it to tell a folder's own address from one that
    // needs a redirect.
    if (path.empty() || decoded.back() == '/')
        path += "/";
    return true;
}

// Walks pattern and text together and calls itself only for the remainder after a star. The
// pattern is bounded by its length, the text by its NUL.
bool matchOne(const char *pattern, size_t patternLength, const char *text)
{
    size_t i = 0;
    for (; i < patternLength; ++i) {
        const char p = pattern[i];
        // Only a "$" in last place anchors the end; elsewhere it stands for itself.
        if (p == '$' && i + 1 == patternLength)
            return *text == '\0';
        if (p == '*') {
            const bool any = i + 1 < patternLength && pattern[i + 1] == '*';
            const size_t rest = i + (any ? 2 : 1);
            // Longest run first, as far as the run may reach.
            size_t run = any ? std::strlen(text) : std::strcspn(text, "/");
            // With "/a*c" and "/abcd" the runs "bcd" and "bc" fail, then "b" leaves "cd", which
            // "c" matches as a prefix. The zero test must come before the decrement, as the
            // unsigned run would wrap.
            for (;; --run) {
                if (matchOne(pattern + rest, patternLength - rest, text + run))
                    return true;
                if (run == 0)
                    return false;
            }
        }
        // Checked after the star, which may still match an empty run at the end of the text.
        if (*text == '\0')
            return false;
        if (p == '?') {
            if (*text == '/')
                return false;
        } else if (p != *text) {
            return false;
        }
        ++text;
    }
    return true;
}

// Gives the address in host byte order, so that a mask of leading bits can be applied to it; value
// is untouched on failure.
bool parseV4(const std::string &text, uint32_t &value)
{
    in_addr address {};
    if (inet_pton(AF_INET, text.c_str(), &address) != 1)
        return false;
    value = ntohl(address.s_addr);
    return true;
}

// Single quotes pass unchanged, so attributes built from the result must use double quotes, as
// listing does.
std::string htmlEscaped(const std::string &text)
{
    std::string escaped;
    for (const char c : text) {
        switch (c) {
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '&':
            escaped += "&amp;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

} // namespace

// Only a reference is kept: config must outlive the handler.
HttpFileHandler::HttpFileHandler(const HttpServerConfig &config)
    : m_config(config)
{ }

std::string HttpFileHandler::mimeTypeOf(const std::string &name, const std::string &customTypes)
{
    for (const std::string &entry : split(customTypes, ',')) {
        const size_t equals = entry.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string extension = trimmed(entry.substr(0, equals));
        // The custom extension is compared as a suffix, ignoring case, so it includes its dot and
        // may hold several: ".tar.gz" takes "a.TAR.GZ". The first entry that fits wins.
        if (!extension.empty() && name.size() >= extension.size()
            && strcasecmp(name.c_str() + name.size() - extension.size(), extension.c_str()) == 0)
            return trimmed(entry.substr(equals + 1));
    }
    const size_t dot = name.rfind('.');
    // A dot before the last slash belongs to a folder: "/v1.2/readme" has no extension. This
    // matters because serve passes a whole path as the name.
    if (dot != std::string::npos && name.find('/', dot) == std::string::npos) {
        const std::string extension = name.substr(dot + 1);
        for (const auto &known : KnownTypes) {
            if (strcasecmp(extension.c_str(), known.extension) == 0)
                return known.type;
        }
    }
    return "text/plain";
}

bool HttpFileHandler::matches(const std::string &pattern, const std::string &text)
{
    if (pattern.empty())
        return false;
    for (const std::string &alternative : split(pattern, '|')) {
        // An empty alternative, as in "a||b", would match every text as a prefix, so it is
        // skipped.
        if (!alternative.empty() && matchOne(alternative.data(), alternative.size(), text.c_str()))
            return true;
    }
    return false;
}

bool HttpFileHandler::isAllowed(const std::string &accessList, const std::string &address)
{
    const std::string list = trimmed(accessList);
    if (list.empty())
        return true;
    uint32_t peer = 0;
    std::string v4 = address;
    if (v4.rfind("::ffff:", 0) == 0)
        v4 = v4.substr(7);
    const bool isV4 = parseV4(v4, peer);
    // A list that begins by letting some in keeps the others out, and the other way round.
    bool allowed = list.front() != '+';
    for (const std::string &raw : split(list, ',')) {
        const std::string entry = trimmed(raw);
        // Entries without a sign or without anything after it are passed over and decide nothing.
        if (entry.size() < 2 || (entry.front() != '+' && entry.front() != '-'))
            continue;
        std::string network = entry.substr(1);
        int bits = 32;
        const size_t slash = network.find('/');
        if (slash != std::string::npos) {
            bits = std::atoi(network.c_str() + slash + 1);
            network = network.substr(0, slash);
        }
        uint32_t value = 0;
        if (!isV4 || !parseV4(network, value) || bits < 0 || bits > 32)
            continue;
        const uint32_t mask = bits == 0 ? 0 : ~uint32_t(0) << (32 - bits);
        if ((peer & mask) == (value & mask))
            allowed = entry.front() == '+';
    }
    return allowed;
}

HttpFileHandler::Reply HttpFileHandler::error(int status, const std::string &text) const
{
    Reply reply;
    reply.status = status;
    reply.mimeType = "text/plain; charset=utf-8";
    reply.body = "Error " + std::to_string(status) + ": " + HttpServerResponse::reasonPhrase(status)
        + "\n" + text;
    return reply;
}

// The pattern is matched from the start of the full path, document root included, so one meant for
// a name at any depth has to begin with "**".
bool HttpFileHandler::isHidden(const std::string &path) const
{
    const std::string name = path.substr(path.rfind('/') + 1);
    if (name == ".htpasswd")
        return true;
    return matches(m_config.getHiddenFilePattern(), path);
}

HttpFileHandler::Reply HttpFileHandler::serve(const std::string &rawPath) const
{
    std::string urlPath;
    if (!cleanPath(rawPath, urlPath))
        return error(400, "Invalid path");
    // The longest rewrite prefix that takes the path names its folder; else the document root.
    std::string root = m_config.getDocumentRoot();
    std::string rest = urlPath;
    size_t longest = 0;
    for (const std::string &entry : split(m_config.getUrlRewrites(), ',')) {
        const size_t equals = entry.find('=');
        if (equals == std::string::npos)
            continue;
        std::string prefix = trimmed(entry.substr(0, equals));
        // "/docs/" and "/docs" thus name the same prefix, while a lone "/" stays.
        while (prefix.size() > 1 && prefix.back() == '/')
            prefix.pop_back();
        // A prefix must end at a segment boundary: "/docs" takes "/docs/a" but not "/docsets". Of
        // two equally long prefixes the first stays.
        if (prefix.empty() || prefix.size() <= longest
            || urlPath.compare(0, prefix.size(), prefix) != 0
            || (urlPath.size() > prefix.size() && urlPath[prefix.size()] != '/' && prefix != "/"))
            continue;
        longest = prefix.size();
        root = trimmed(entry.substr(equals + 1));
        // With "/docs=/srv/d", "/docs/a.html" leaves "/a.html" and becomes "/srv/d/a.html". For
        // "/" nothing is cut, as the rest must keep its leading slash.
        rest = urlPath.substr(prefix == "/" ? 0 : prefix.size());
        if (rest.empty())
            rest = "/";
    }
    if (root.empty())
        return error(404, "File not found");
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    const std::string path = root + rest;
    // Answered exactly like a missing file, so the reply does not reveal that the name exists.
    if (isHidden(path))
        return error(404, "File not found");
    struct stat info
    {
    };
    if (::stat(path.c_str(), &info) != 0)
        return error(404, "File not found");
    if (S_ISDIR(info.st_mode)) {
        // Relative links in a folder's page resolve properly only below an address ending in a
        // slash. The code after this also relies on that slash when it appends names to path.
        if (urlPath.back() != '/') {
            Reply reply;
            reply.status = 301;
            // The raw path is still percent-encoded, as a Location has to be.
            reply.location = rawPath + "/";
            return reply;
        }
        std::string indexes = m_config.getIndexFiles();
        if (indexes.empty())
            indexes = "index.html,index.htm";
        for (const std::string &raw : split(indexes, ',')) {
            const std::string index = trimmed(raw);
            // An index must lie directly in the folder, so names with a slash are ignored.
            if (index.empty() || index.find('/') != std::string::npos)
                continue;
            struct stat indexInfo
            {
            };
            const std::string indexPath = path + index;
            if (::stat(indexPath.c_str(), &indexInfo) == 0 && S_ISREG(indexInfo.st_mode)
                && !isHidden(indexPath))
                return fileReply(indexPath, index);
        }
        if (!m_config.getEnableDirectoryListing())
            return error(403, "Directory listing denied");
        return listing(path, urlPath);
    }
    // Devices, sockets and pipes are refused before the open, which could block on a pipe.
    if (!S_ISREG(info.st_mode))
        return error(404, "File not found");
    return fileReply(path, path);
}

// On success the open descriptor passes to the caller with the reply; name serves only to find the
// MIME type.
HttpFileHandler::Reply HttpFileHandler::fileReply(const std::string &path,
                                                  const std::string &name) const
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return error(errno == EACCES ? 403 : 404, "File not found");
    struct stat info
    {
    };
    // Asked of the descriptor, since the path may name something else by now; the size then
    // belongs to the file opened.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return error(404, "File not found");
    }
    Reply reply;
    reply.status = 200;
    reply.fd = fd;
    reply.size = static_cast<std::uint64_t>(info.st_size);
    reply.mimeType = mimeTypeOf(name, m_config.getCustomMimeTypes());
    return reply;
}

// path must end in a slash, as entry names are appended to it directly.
HttpFileHandler::Reply HttpFileHandler::listing(const std::string &path,
                                                const std::string &urlPath) const
{
    DIR *folder = ::opendir(path.c_str());
    if (!folder)
        return error(403, "Directory listing denied");
    std::vector<std::string> names;
    while (const dirent *entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || isHidden(path + name))
            continue;
        struct stat info
        {
        };
        // stat follows links, so a link to a folder also gets its slash, which spares the client a
        // redirect. An entry that cannot be examined is listed as a plain name.
        const bool folderEntry = ::stat((path + name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        names.push_back(folderEntry ? name + "/" : name);
    }
    ::closedir(folder);
    // readdir promises no order; this one goes by bytes, so "B" comes before "a".
    std::sort(names.begin(), names.end());
    Reply reply;
    reply.status = 200;
    reply.mimeType = "text/html; charset=utf-8";
    const std::string title = "Index of " + htmlEscaped(urlPath);
    reply.body = "<!DOCTYPE html><html><head><title>" + title + "</title></head><body><h1>" + title
        + "</h1><ul>";
    if (urlPath != "/")
        reply.body += "<li><a href=\"../\">../</a></li>";
    for (const std::string &name : names)
        reply.body
            += "<li><a href=\"" + htmlEscaped(name) + "\">" + htmlEscaped(name) + "</a></li>";
    reply.body += "</ul></body></html>\n";
    return reply;
}

} // namespace qel
