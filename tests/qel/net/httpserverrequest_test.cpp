/*
 * Checks request lookups, percent decoding and the configuration's named options against literal
 * expected values. The request tests fill an HttpMessage by hand and read it back through
 * HttpServerRequest, so no server or connection is involved. The configuration tests set values
 * through typed setters and read them back by option name or as one text. Each test builds its own
 * objects, so they share no state and can run in any order.
 */
#include <qel/net/httpmessage.h>
#include <qel/net/httpserverconfig.h>
#include <qel/net/httpserverrequest.h>

#include <gtest/gtest.h>

using qel::HttpMessage;
using qel::HttpServerConfig;
using qel::HttpServerRequest;

TEST(HttpServerRequest, MethodCodes)
{
    // Known methods map to 1 through 9 in any letter case. Unknown text gives -1, while empty and
    // null text both give 0. "GET " is unknown because the trailing space is not trimmed.
    const struct
    {
        const char *text;
        int code;
    } cases[] = {
        { "GET", 1 },       { "get", 1 },     { "Post", 2 },    { "PUT", 3 },   { "DELETE", 4 },
        { "HEAD", 5 },      { "CONNECT", 6 }, { "options", 7 }, { "TRACE", 8 }, { "PATCH", 9 },
        { "PROPFIND", -1 }, { "", 0 },        { nullptr, 0 },   { "GET ", -1 },
    };
    for (const auto &c : cases)
        EXPECT_EQ(HttpServerRequest::methodFromText(c.text), c.code) << (c.text ? c.text : "null");
    EXPECT_EQ(HttpServerRequest::methodToText(4), "DELETE");
    EXPECT_EQ(HttpServerRequest::methodToText(0), "");
    // 10 is one past the highest code. Both it and the -1 that stands for an unknown method turn
    // into empty text.
    EXPECT_EQ(HttpServerRequest::methodToText(10), "");
    EXPECT_EQ(HttpServerRequest::methodToText(-1), "");
}

TEST(HttpServerRequest, WithoutMessageEverythingIsEmpty)
{
    // A const object also requires these getters to be const members.
    const HttpServerRequest request;
    EXPECT_EQ(request.getMethod(), 0);
    EXPECT_EQ(request.getRespCode(), 0);
    EXPECT_EQ(request.getUri(), "");
    EXPECT_EQ(request.getPeerAddress(), "");
    EXPECT_EQ(request.getPeerPort(), 0);
    EXPECT_FALSE(request.isSecureConnection());
    EXPECT_EQ(request.getHeader("Host"), "");
    EXPECT_EQ(request.getQueryVar("a"), "");
    EXPECT_TRUE(request.getHeaders().empty());
    EXPECT_EQ(request.toString(), "");
}

TEST(HttpServerRequest, HeadersAndFormVariables)
{
    HttpMessage message;
    message.method = "post";
    message.queryString = "a=1&b=x%20y&e=&p=a+b";
    message.body = "name=J%C3%BAlia&Flag=on";
    // The empty "X-Empty" is dropped from the list, so three headers become two and "Host" moves
    // to index 1.
    message.headers = { { "Content-Type", "text/plain" }, { "X-Empty", "" }, { "Host", "h" } };
    message.message = "POST /x HTTP/1.1\r\n\r\n";
    HttpServerRequest request(&message);
    // Made before the clear() at the end, which must leave this copy readable.
    const HttpServerRequest copy(request);

    EXPECT_EQ(copy.getMethod(), 2);
    EXPECT_EQ(copy.toString(), message.message);

    // Field names compare without regard to case; a header without a value is left out.
    EXPECT_EQ(request.getHeader("content-type"), "text/plain");
    EXPECT_EQ(request.getHeader(std::string("HOST")), "h");
    EXPECT_EQ(request.getHeader("X-Empty"), "");
    EXPECT_EQ(request.getHeader(""), "");
    // ASSERT ends the test on a wrong size, since the next check indexes the second element.
    ASSERT_EQ(request.getHeaders().size(), 2u);
    EXPECT_EQ(request.getHeaders()[1].toString(), "Host=h");

    // Each name is looked up in both the query and the body, so a value leaking from one into the
    // other fails. "name" is only in the body, for example, and its query value must be empty. A
    // variable with no value ("e") and an absent one ("c") read the same.
    const struct
    {
        const char *name;
        const char *query;
        const char *body;
    } variables[] = {
        { "b", "x y", "" },      { "B", "x y", "" },   { "c", "", "" },
        { "e", "", "" },         { "p", "a b", "" },   { "a", "1", "" },
        { "name", "", "Júlia" }, { "flag", "", "on" }, { "", "", "" },
    };
    for (const auto &v : variables) {
        EXPECT_EQ(request.getQueryVar(v.name), v.query) << v.name;
        EXPECT_EQ(request.getBodyVar(std::string(v.name)), v.body) << v.name;
    }

    request.clear();
    EXPECT_EQ(request.getMethod(), 0);
    EXPECT_EQ(copy.getHeader("host"), "h");
}

// Paths and form values share one decoder: a "%" escape at the very end, a broken one and a
// "+" in a path are where such decoders go wrong.
TEST(HttpServerRequest, PercentDecoding)
{
    // Broken escapes stay as they are, and decoding resumes at the next character: in "%%41" the
    // first "%" is kept and "%41" becomes "A". A decoded "%2B" is not taken for a space
    // afterwards, so "%2B+a" gives "+ a" when plus means space.
    const struct
    {
        const char *text;
        bool plusIsSpace;
        // A std::string with an explicit length can hold the zero byte that "%00" yields; a C
        // string would end there.
        std::string decoded;
    } cases[] = {
        { "", false, "" },
        { "/a%41", false, "/aA" },
        { "%4a%4A", false, "JJ" },
        { "%", false, "%" },
        { "x%4", false, "x%4" },
        { "%zz%g1", false, "%zz%g1" },
        { "%%41", false, "%A" },
        { "%2B+a", false, "++a" },
        { "%2B+a", true, "+ a" },
        { "a%00b", false, std::string("a\0b", 3) },
        { "J%C3%BAlia", true, "J\xc3\xbalia" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(HttpServerRequest::decoded(c.text, c.plusIsSpace), c.decoded)
            << c.text << " " << c.plusIsSpace;
}

TEST(HttpServerConfig, OptionsByName)
{
    HttpServerConfig config;
    // Directory listing is on by default, and a boolean option reads as "yes" or "no".
    EXPECT_EQ(config.getOption("enable_directory_listing"), "yes");

    config.setDocumentRoot("/srv/web");
    config.setIndexFiles(std::string("start.html"));
    config.setEnableDirectoryListing(false);
    config.setSsiPattern(static_cast<const char *>(nullptr));
    EXPECT_EQ(config.getOption("document_root"), "/srv/web");
    EXPECT_EQ(config.getOption(std::string("index_files")), "start.html");
    // Option names are matched with regard to case, unlike header names.
    EXPECT_EQ(config.getOption("Document_Root"), "");
    EXPECT_EQ(config.getOption("no_such_option"), "");
    EXPECT_EQ(config.getOption(static_cast<const char *>(nullptr)), "");
    EXPECT_EQ(config.getOption("enable_directory_listing"), "no");
    EXPECT_EQ(config.getSsiPattern(), "");

    HttpServerConfig other(config);
    EXPECT_TRUE(other.equals(config));
    // One text option and then one boolean are changed, so equals() has to notice both kinds;
    // copy() in between restores equality.
    other.setUrlRewrites("/a=/b");
    EXPECT_FALSE(other.equals(config));
    other.copy(config);
    EXPECT_TRUE(other.equals(config));
    other.setEnableDirectoryListing(true);
    EXPECT_FALSE(other.equals(config));

    // Clearing goes back to the defaults, which include directory listing switched on, and not to
    // all-empty values.
    config.clear();
    EXPECT_TRUE(config.equals(HttpServerConfig()));
}

TEST(HttpServerConfig, TextListsEveryOptionInTableOrder)
{
    HttpServerConfig config;
    EXPECT_EQ(config.toString(),
              "document_root=\nindex_files=\nper_directory_auth_file=\nauth_domain=\n"
              "global_auth_file=\nenable_directory_listing=yes\nssi_pattern=\nip_acl=\n"
              "url_rewrites=\ndav_document_root=\ndav_auth_file=\nhidden_file_pattern=\n"
              "cgi_file_pattern=\ncgi_interpreter=\ncustom_mime_types=\nextra_headers=\n");
    config.setExtraHeaders("X-A: 1");
    config.setIpAcl("-0.0.0.0/0,+127.0.0.1");
    const std::string text = config.toString();
    // The newlines around the searched text tie the match to one whole line, name and value.
    EXPECT_NE(text.find("\nip_acl=-0.0.0.0/0,+127.0.0.1\n"), std::string::npos);
    EXPECT_NE(text.find("\nextra_headers=X-A: 1\n"), std::string::npos);
}
