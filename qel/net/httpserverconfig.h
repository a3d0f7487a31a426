#pragma once

#include "kestravon/version.h"
#include "qel/object.h"

#include <string>

namespace qel {

// The text options of the static file server: member, option name, place in the option table
// (the order of getOption's names and of toString), and the web server's option it maps onto
// (empty where the web server has none: the option is kept and reported, but has no effect).
//
// Never mapped, on purpose: nothing in the web folder is ever executed (CGI and SSI patterns
// and the CGI interpreter) and nothing is ever written into it (the WebDAV root and its
// password file). The per-directory password file is always ".htpasswd". The extra headers
// travel with the "Server" header of every reply (see HttpServer).
#define QEL_HTTP_SERVER_TEXT_OPTIONS(X)                                                            \
    X(IpAcl, "ip_acl", 7, "access_control_list")                                                   \
    X(AuthDomain, "auth_domain", 3, "authentication_domain")                                       \
    X(CgiInterpreter, "cgi_interpreter", 13, "")                                                   \
    X(CgiFilePattern, "cgi_file_pattern", 12, "")                                                  \
    X(DavAuthFile, "dav_auth_file", 10, "")                                                        \
    X(DavDocumentRoot, "dav_document_root", 9, "")                                                 \
    X(DocumentRoot, "document_root", 0, "document_root")                                           \
    X(CustomMimeTypes, "custom_mime_types", 14, "extra_mime_types")                                \
    X(ExtraHeaders, "extra_headers", 15, "")                                                       \
    X(GlobalAuthFile, "global_auth_file", 4, "global_auth_file")                                   \
    X(PerDirectoryAuthFile, "per_directory_auth_file", 2, "")                                      \
    X(HiddenFilePattern, "hidden_file_pattern", 11, "hide_files_patterns")                         \
    X(IndexFiles, "index_files", 1, "index_files")                                                 \
    X(SsiPattern, "ssi_pattern", 6, "")                                                            \
    X(UrlRewrites, "url_rewrites", 8, "url_rewrite_patterns")

// The static file server's options: fifteen texts (empty: the web server's default) and the
// directory-listing flag; and the text of the "Server" header of the server's replies.
class HttpServerConfig : public Object
{
public:
    enum { OptionCount = 16, DirectoryListingPosition = 5 };
    static constexpr const char DefaultServerName[] = "Kestravon/" KESTRAVON_VERSION;

    HttpServerConfig();
    HttpServerConfig(const HttpServerConfig &other);
    HttpServerConfig &operator=(const HttpServerConfig &other);
    ~HttpServerConfig() override;

    virtual HttpServerConfig &copy(const HttpServerConfig &other);
    virtual bool equals(const HttpServerConfig &other) const;
    virtual void clear();
    // The value of an option by its exact name: "yes"/"no" for the flag, empty for an unknown
    // name.
    virtual std::string getOption(const char *name) const;
    virtual std::string getOption(const std::string &name) const;

#define QEL_DECLARE_GETTER(Member, name, position, webOption)                                      \
    virtual std::string get##Member() const;
    QEL_HTTP_SERVER_TEXT_OPTIONS(QEL_DECLARE_GETTER)
#undef QEL_DECLARE_GETTER
    virtual bool getEnableDirectoryListing() const;

#define QEL_DECLARE_SETTER(Member, name, position, webOption)                                      \
    virtual void set##Member(const std::string &value);                                            \
    virtual void set##Member(const char *value);
    QEL_HTTP_SERVER_TEXT_OPTIONS(QEL_DECLARE_SETTER)
#undef QEL_DECLARE_SETTER
    virtual void setEnableDirectoryListing(bool enable);
    // The "Server" header: DefaultServerName at first; an empty text restores it. Not one of the
    // options of the table (getOption, toString).
    virtual const std::string &getServerName() const;
    virtual void setServerName(const std::string &text);

    // The option names in table order, position 0 to 15.
    static const char *optionName(int position);

    // One line per option in table order: name=value.
    std::string toString() const override;

private:
#define QEL_DECLARE_MEMBER(Member, name, position, webOption) std::string m_##Member;
    QEL_HTTP_SERVER_TEXT_OPTIONS(QEL_DECLARE_MEMBER)
#undef QEL_DECLARE_MEMBER
    bool m_enableDirectoryListing = true;
    std::string m_serverName = DefaultServerName;
};

} // namespace qel
