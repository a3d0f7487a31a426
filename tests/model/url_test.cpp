/*
 * Parses address texts into ssl, host and port and checks the text built back from them. Each text
 * goes through parse, the constructors and copy, which have to agree. As the table shows, scheme
 * and host are lower-cased, a text with a host but no usable port gets 80, for https too, and a
 * text with neither gets localhost and 4470. The text form leaves out port 80 whatever the scheme,
 * and writes 443 even for https.
 */
#include "model/url.h"

#include "paramname.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// One text and what it is read as. The last field is built from the parsed parts, so it need not
// repeat the text.
struct ParseCase
{
    const char *text;
    bool ssl;
    const char *host;
    std::uint32_t port;
    const char *url; // toUrlString afterwards
};

// Names the case in failure messages. Streaming a null char pointer is undefined, and one case has
// a null text, hence the check.
std::ostream &operator<<(std::ostream &out, const ParseCase &c)
{
    return out << (c.text ? c.text : "<null>");
}

class UrlParse : public testing::TestWithParam<ParseCase>
{
};

TEST_P(UrlParse, Parses)
{
    const ParseCase &c = GetParam();
    kestravon::Url url;
    url.ssl = !c.ssl; // stale values: parse starts from the defaults
    url.port = 1;
    url.parse(c.text);
    EXPECT_EQ(url.ssl, c.ssl);
    EXPECT_EQ(url.host, c.host);
    EXPECT_EQ(url.port, c.port);
    EXPECT_EQ(url.toUrlString(), c.url);

    // the other ways in give the same address
    if (c.text) {
        // The null case must not get here, since a std::string cannot be built from a null
        // pointer.
        EXPECT_EQ(kestravon::Url(c.text).toStdString(), url.toStdString());
        EXPECT_EQ(kestravon::Url(std::string(c.text)).toStdString(), url.toStdString());
        kestravon::Url copied;
        EXPECT_EQ(&copied.copy(std::string(c.text)), &copied);
        EXPECT_EQ(copied.toStdString(), url.toStdString());
    }
}

// Port digits are read up to the first other character, so 8080abc gives 8080, while abc has no
// digits and 99999999999 is out of range, and both fall back to 80. The port is looked for before
// the path only, so the 99 in /status:99 is not one.
INSTANTIATE_TEST_SUITE_P(
    Cases, UrlParse,
    testing::Values(
        ParseCase { "HTTPS://UpsBox:8443/x", true, "upsbox", 8443, "https://upsbox:8443" },
        ParseCase { "upsbox", false, "upsbox", 80, "http://upsbox" },
        ParseCase { "upsbox:", false, "upsbox", 80, "http://upsbox" },
        ParseCase { "upsbox:abc", false, "upsbox", 80, "http://upsbox" },
        ParseCase { "upsbox:99999999999", false, "upsbox", 80, "http://upsbox" },
        ParseCase { "http://upsbox:4470", false, "upsbox", 4470, "http://upsbox:4470" },
        ParseCase { "https://", true, "localhost", 4470, "https://localhost:4470" },
        ParseCase { "http://", false, "localhost", 4470, "http://localhost:4470" },
        ParseCase { "", false, "localhost", 4470, "http://localhost:4470" },
        ParseCase { nullptr, false, "localhost", 4470, "http://localhost:4470" },
        ParseCase { "https://upsbox:443", true, "upsbox", 443, "https://upsbox:443" },
        ParseCase { "https://upsbox:80", true, "upsbox", 80, "https://upsbox" },
        // the host ends at a path, a query or a fragment
        ParseCase { "http://upsbox/status", false, "upsbox", 80, "http://upsbox" },
        ParseCase { "http://upsbox/status:99", false, "upsbox", 80, "http://upsbox" },
        ParseCase { "upsbox?x=1", false, "upsbox", 80, "http://upsbox" },
        ParseCase { "upsbox#top", false, "upsbox", 80, "http://upsbox" },
        ParseCase { "http://upsbox:4470/mon/1.1", false, "upsbox", 4470, "http://upsbox:4470" },
        // ports outside 1 to 65535
        ParseCase { "upsbox:0", false, "upsbox", 80, "http://upsbox" },
        ParseCase { "upsbox:65535", false, "upsbox", 65535, "http://upsbox:65535" },
        ParseCase { "upsbox:65536", false, "upsbox", 80, "http://upsbox" },
        ParseCase { "upsbox:8080abc", false, "upsbox", 8080, "http://upsbox:8080" },
        // IPv6 literals keep their brackets, so the text form stays a valid address
        ParseCase { "http://[::1]:4470", false, "[::1]", 4470, "http://[::1]:4470" },
        ParseCase { "[FE80::1]", false, "[fe80::1]", 80, "http://[fe80::1]" },
        ParseCase { "https://[::1]/x", true, "[::1]", 80, "https://[::1]" },
        ParseCase { "127.0.0.1:5000", false, "127.0.0.1", 5000, "http://127.0.0.1:5000" },
        // an empty host gives no text form
        ParseCase { "http://:8080", false, "", 8080, "" },
        // upper-case letters that grow when lower-cased: the copy's own length counts
        ParseCase { "http://\xC8\xBA\xC8\xBA\xC8\xBA:81", false,
                    "\xE2\xB1\xA5\xE2\xB1\xA5\xE2\xB1\xA5", 81,
                    "http://\xE2\xB1\xA5\xE2\xB1\xA5\xE2\xB1\xA5:81" }),
    [](const testing::TestParamInfo<ParseCase> &info) {
        // The text alone could not serve as a test name: it may be null, and it holds characters
        // that test names do not allow.
        return modeltest::paramName(info.index, info.param.text);
    });

TEST(Url, DefaultsClearAndDump)
{
    kestravon::Url url;
    EXPECT_EQ(url.toStdString(),
              "url=\"http://localhost:4470\",host=\"localhost\",port=4470,ssl=0");
    url.parse("https://upsbox");
    EXPECT_EQ(url.toStdString(), "url=\"https://upsbox\",host=\"upsbox\",port=80,ssl=1");
    // Goes back to the state of a new Url with port 4470, not to the 80 that parse gave just
    // before.
    url.clear();
    EXPECT_FALSE(url.ssl);
    EXPECT_EQ(url.host, "localhost");
    EXPECT_EQ(url.port, 4470u);
}

TEST(Url, TextFormOfSetMembers)
{
    kestravon::Url url;
    url.host = "upsbox";
    // A port of 0 can only be set by hand, as parse turns it into 80; the text form leaves it out
    // in the same way.
    url.port = 0;
    EXPECT_EQ(url.toUrlString(), "http://upsbox");
    url.ssl = true;
    url.port = 443;
    EXPECT_EQ(url.toUrlString(), "https://upsbox:443");
    // No host means no address at all, so ssl and port must not leave a fragment of one behind.
    url.host.clear();
    EXPECT_EQ(url.toUrlString(), "");
    EXPECT_EQ(url.toStdString(), "url=\"\",host=\"\",port=443,ssl=1");
}

TEST(Url, CopyAndAssign)
{
    const kestravon::Url source("https://upsbox:8443");
    kestravon::Url target;
    EXPECT_EQ(&target.copy(source), &target);
    EXPECT_EQ(target.toStdString(), source.toStdString());
    kestravon::Url assigned;
    assigned.assign(source);
    EXPECT_EQ(assigned.toStdString(), source.toStdString());
    kestravon::Url text;
    // Port 1 is the lowest that is taken as given; a 0 in the text would have become 80.
    text.copy("upsbox:1");
    EXPECT_EQ(text.port, 1u);
}

} // namespace
