/*
 * Starts a scripted server with different combinations of certificate and key paths and checks
 * when it refuses to start and when it answers in plain HTTP. The fixture makes a throwaway
 * certificate and key with the openssl program, and a libcurl client shows whether any TLS reply
 * comes back.
 */
#include "nettestsupport.h"
#include "scriptedserver.h"

#include <curl/curl.h>

#include <cstdlib>

using nettest::ScriptedServer;
using nettest::WebFolder;

namespace {

// libcurl may deliver a body in several pieces, so each is appended. Returning any number other
// than size * count would abort the transfer.
size_t collect(char *data, size_t size, size_t count, void *target)
{
    static_cast<std::string *>(target)->append(data, size * count);
    return size * count;
}

// An HTTPS GET that trusts any certificate; "" when no TLS reply came.
std::string httpsGet(int port, const std::string &path)
{
    CURL *curl = curl_easy_init();
    std::string body;
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + path;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 5L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    const CURLcode result = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    // What a failed transfer had already collected is dropped, so a partial body never passes for
    // a reply.
    return result == CURLE_OK ? body : std::string();
}

class TlsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1"
                                    " -subj /CN=localhost -keyout "
            + web.path("key.pem") + " -out " + web.path("cert.pem") + " >/dev/null 2>&1";
        // A skip in SetUp() keeps the test body from running, so a machine without openssl reports
        // a skip and not a failure.
        if (std::system(command.c_str()) != 0)
            GTEST_SKIP() << "openssl cannot make a test certificate";
    }

    WebFolder web;
    ScriptedServer target { [](qel::HttpServerRequest &, qel::HttpServerResponse &response) {
        response.send("secret", 200, "text/plain");
    } };
};

} // namespace

// The server speaks plain HTTP only: given certificate and key, it refuses to start rather
// than serve plain HTTP where TLS was asked for.
TEST_F(TlsTest, CertificateAndKeyMakeTheServerRefuseToStart)
{
    // The first start, without files, only finds a free port. The server must be stopped before
    // the second start, whose error message names that same port.
    const int port = nettest::startOnFreePort([&](int p) { target.start(p); });
    target.stop();
    nettest::expectThrow<qel::IOException>(
        [&] { target.start(port, web.path("cert.pem"), web.path("key.pem")); }, qel::ErrorCode::IO,
        "Failed to create listener: 0.0.0.0:" + std::to_string(port)
            + ": this server speaks plain HTTP only (no TLS)");
    EXPECT_TRUE(target.isSecure());
    EXPECT_FALSE(target.isRunning());
    EXPECT_TRUE(nettest::refusesConnections(port));
}

TEST_F(TlsTest, OnlyCertificateAndKeyTogetherMeanTls)
{
    // With one path empty the server runs without TLS: the same port answers the plain request and
    // gives the HTTPS one nothing.
    for (const auto &files : { std::make_pair(web.path("cert.pem"), std::string()),
                               std::make_pair(std::string(), web.path("key.pem")) }) {
        const int port
            = nettest::startOnFreePort([&](int p) { target.start(p, files.first, files.second); });
        EXPECT_FALSE(target.isSecure());
        EXPECT_EQ(nettest::bodyOf(nettest::get(port, "/x")), "secret");
        EXPECT_EQ(httpsGet(port, "/x"), "");
    }
}

TEST_F(TlsTest, UnreadableKeyFailsTheStart)
{
    try {
        target.start(0, web.path("cert.pem"), web.path("missing.pem"));
        FAIL() << "started without a key";
    } catch (const qel::IOException &error) {
        // rfind() from position 0 equals 0 only when the message begins with this text; the rest
        // of it is left open.
        EXPECT_EQ(error.getMessage().rfind("Failed to create listener: ", 0), 0u)
            << error.getMessage();
    }
    EXPECT_FALSE(target.isRunning());
}
