/*
 * Checks the HTTP client's value types on their own and its transfers against small scripted
 * servers. The first tests need no server: they fix how bodies get a content type, how headers are
 * replaced, removed and dumped, and which settings are refused. The transfer tests script a
 * responder that answers, breaks off, garbles or stays silent, then compare what the caller gets
 * with the requests the responder recorded. Failed transfers go through one helper that wants the
 * exact error code and message. The last tests cover several threads on one client, aborting, and
 * refusing a port held by another account.
 */
#include "nettestsupport.h"
#include "scriptedresponder.h"
#include "tests/support/foreignlistener.h"

#include <qel/json.h>
#include <qel/net/httpclient.h>

#include <curl/curl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using nettest::DeadPort;
using nettest::ScriptedResponder;
using qel::HttpClient;
using qel::HttpClientData;
using qel::HttpClientRequest;
using qel::HttpClientResponse;

namespace {

using Reply = ScriptedResponder::Reply;

// Makes a script that gives the same reply to every request, whatever it asks. The lambda copies
// its arguments, because it runs long after this call has returned and the default strings are
// gone.
ScriptedResponder::Script answer(int status, const std::string &body = std::string(),
                                 const std::string &headers = std::string())
{
    return [=](const ScriptedResponder::Request &) {
        return ScriptedResponder::reply(status, body, headers);
    };
}

// Takes ownership of the list: the lines are copied out first, then the whole list is freed, so
// the caller must not use it again. A null list gives no lines.
std::vector<std::string> curlLines(curl_slist *list)
{
    std::vector<std::string> lines;
    for (curl_slist *item = list; item; item = item->next)
        lines.push_back(item->data);
    curl_slist_free_all(list);
    return lines;
}

// Without words of its own the failure says libcurl's.
void expectTransferFails(HttpClient &client, const HttpClientRequest &request, int curlCode,
                         const std::string &words = std::string())
{
    // The expected text is built from curl_easy_strerror() at run time, so it follows the wording
    // of the libcurl in use. Words passed by the caller replace that whole message, code included.
    nettest::expectThrow<qel::ProtocolException>(
        [&] { client.get(request); }, -3200,
        !words.empty() ? words
                       : std::string("Error sending HTTP GET in cURL: ")
                + curl_easy_strerror(static_cast<CURLcode>(curlCode)) + " (code "
                + std::to_string(curlCode) + ")");
}

} // namespace

// The constructor chosen decides the type: a JSON object, a text, or bytes with a length. Bytes
// count as binary even when they happen to be readable, and an empty body has no type. A type
// given to setContent() wins over all of these.
TEST(HttpClientData, ContentTypeFollowsTheKindOfContentUnlessOneIsGiven)
{
    qel::JsonObject json;
    json.insert("a", qel::JsonValue(1));
    const struct
    {
        HttpClientData data;
        std::string type;
    } cases[] = {
        { HttpClientData(json), "application/json" },
        { HttpClientData("text"), "text/plain" },
        { HttpClientData(std::string("text")), "text/plain" },
        { HttpClientData("\x01\x02", 2), "application/octet-stream" },
        { HttpClientData(), "" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.data.getContentType(), c.type) << c.data.toString();

    HttpClientData given;
    given.setContent(json, "application/x-kes");
    EXPECT_EQ(given.getContentType(), "application/x-kes");
    given.setContent("t", "text/x-kes");
    EXPECT_EQ(given.getContentType(), "text/x-kes");
    // The cast picks the overload for C strings, as a bare nullptr does not say which one is
    // meant. A null text leaves the body empty instead of keeping the "t" set before.
    given.setContent(static_cast<const char *>(nullptr));
    EXPECT_EQ(given.size(), 0u);
}

TEST(HttpClientData, BytesKeepNulAndAppend)
{
    // The length has to be passed, since reading the literal as a C string would stop at the NUL
    // after one byte.
    HttpClientData data("a\0b", 3);
    // With a length, setContent() adds to what is there: 3 bytes and 2 more make the 5 checked
    // below, both NULs included.
    data.setContent("c\0", 2, "");
    EXPECT_EQ(data.size(), 5u);
    EXPECT_EQ(data.toString(), std::string("a\0bc\0", 5));
    // Null data and a negative length are both ignored, so the size stays 5.
    data.setContent(nullptr, 4, "");
    data.setContent("x", -1, "");
    EXPECT_EQ(data.size(), 5u);
}

TEST(HttpClientData, JsonBodyIsAValidDocumentAtFullPrecision)
{
    // A quote in a name and a time in seconds must arrive exactly as given.
    qel::JsonObject json;
    // The quote, the backslash and the line feed all need escaping in JSON. Left as they are, they
    // would end the string early or make the document invalid.
    json.insert("userName", qel::JsonValue("Sala \"B\"\\\n"));
    json.insert("utcon", qel::JsonValue(1712345678u));
    json.insert("ratio", qel::JsonValue(0.1234567891));
    const HttpClientData data(json);
    EXPECT_EQ(data.toJsonObject(), json);
    // Looks for the digits in the text itself. A number printed with six significant digits would
    // read 1.71235e+09 and lose the seconds.
    EXPECT_NE(data.toString().find("1712345678"), std::string::npos) << data.toString();
}

TEST(HttpClientData, ToJsonObjectGivesAnEmptyObjectForAnythingElse)
{
    // Empty text, plain words, an array, an object cut short and a lone string: anything without a
    // complete object at the top level gives an empty object, not an exception.
    for (const char *text : { "", "not json", "[1,2]", "{\"a\":", "\"text\"" })
        EXPECT_TRUE(HttpClientData(text).toJsonObject().isEmpty()) << text;
}

TEST(HttpClientData, GetContentCopiesAtMostTheBody)
{
    const HttpClientData data("abcdef");
    char buffer[16] = {};
    EXPECT_EQ(data.getContent(nullptr, 16), 0u);
    EXPECT_EQ(data.getContent(buffer, 0), 0u);
    EXPECT_EQ(data.getContent(buffer, 3), 3u);
    // The buffer starts zeroed, so the three copied bytes read as a string whether or not
    // getContent() ends them itself.
    EXPECT_EQ(std::string(buffer), "abc");
    // The return value is the number of bytes copied, 6 here, not the 16 the buffer has room for.
    EXPECT_EQ(data.getContent(buffer, sizeof buffer), 6u);
    EXPECT_EQ(std::string(buffer), "abcdef");
}

TEST(HttpClientRequest, SetHeaderReplacesRemovesAndIgnores)
{
    HttpClientRequest request("http://upsbox:4470/mon");
    request.setHeader("Accept", "application/json");
    request.setHeader("Accept", "text/plain");
    EXPECT_EQ(request.getHeader("Accept"), "text/plain");
    // An empty or null name is ignored, so Accept is still the one header listed.
    request.setHeader("", "x");
    request.setHeader(nullptr, "x");
    EXPECT_EQ(request.getHeaderNames(), std::vector<std::string> { "Accept" });
    // An empty value removes the header, and a null value does the same below. A header without a
    // value therefore cannot be set on a request.
    request.setHeader("Accept", "");
    EXPECT_TRUE(request.getHeaderNames().empty());
    request.setHeader("Accept", "a");
    request.setHeader("Accept", nullptr);
    EXPECT_TRUE(request.getHeaderNames().empty());
    EXPECT_EQ(request.getHeader("accept"), "");
    EXPECT_EQ(request.getHeader(static_cast<const char *>(nullptr)), "");
}

TEST(HttpClientRequest, LineBreaksCannotAddHeaders)
{
    HttpClientRequest request;
    // CR and LF are dropped and the rest is kept, which leaves the single value "abcX-Evil: 1".
    // Sent unchanged, the text after the line break would be a header line of its own.
    request.setHeader("X-Token", "abc\r\nX-Evil: 1");
    request.setHeader("X-\nName", "v");
    EXPECT_EQ(request.getHeader("X-Token"), "abcX-Evil: 1");
    EXPECT_EQ(request.getHeader("X-Name"), "v");
}

TEST(HttpClientRequest, DumpListsUrlAndHeadersAndHidesTheToken)
{
    HttpClientRequest request(std::string("http://h/mon"));
    EXPECT_EQ(request.toString(), "url: \"http://h/mon\", headers: {}");
    request.setHeader("Accept", "application/json");
    request.setHeader("Authorization", "Bearer s3cret");
    // Headers are listed by name. The value of Authorization is masked in the dump, so a logged
    // request does not give the token away.
    EXPECT_EQ(request.toString(),
              "url: \"http://h/mon\", headers: {\"Accept\":\"application/json\", "
              "\"Authorization\":\"********\"}");

    HttpClientRequest copy;
    copy.copy(request);
    // The mask belongs to toString() alone: the copy holds the real value, without which it could
    // not be sent in place of the original.
    EXPECT_EQ(copy.getHeader("Authorization"), "Bearer s3cret");
    copy.clear();
    EXPECT_EQ(copy.toString(), "url: \"\", headers: {}");
    EXPECT_EQ(HttpClientRequest(static_cast<const char *>(nullptr)).getUrl(), "");
}

TEST(HttpClient, SettingsKeepTheirDefaultsOnBadValues)
{
    HttpClient client;
    EXPECT_EQ(client.getTimeout(), 30000);
    // Zero and negative time-outs are ignored, and the value set before stays in force.
    client.setTimeout(0);
    client.setTimeout(-5);
    EXPECT_EQ(client.getTimeout(), 30000);
    client.setTimeout(1500);
    EXPECT_EQ(client.getTimeout(), 1500);

    EXPECT_EQ(client.getUserAgent(), "HttpClient/1.0");
    client.setUserAgent(static_cast<const char *>(nullptr));
    // A null or empty name does not bring back the initial "HttpClient/1.0". It selects this other
    // fallback, also after a name of one's own was set.
    EXPECT_EQ(client.getUserAgent(), "CURL/7.75.0");
    client.setUserAgent("Kestravon/8.10.0");
    client.setUserAgent(std::string());
    EXPECT_EQ(client.getUserAgent(), "CURL/7.75.0");
}

TEST(HttpClient, HeaderListPutsTheRequestsOwnFirstAndAddsTheBodyType)
{
    HttpClient client;
    HttpClientRequest request;
    request.setHeader("X-B", "2");
    request.setHeader("Accept", "application/json");
    // X-B was set first but comes second, as the request's headers go out ordered by name. The
    // type of a body is added after them.
    EXPECT_EQ(curlLines(client.buildHeaders(request, HttpClientData())),
              (std::vector<std::string> { "Accept: application/json", "X-B: 2" }));
    EXPECT_EQ(curlLines(client.buildHeaders(request, HttpClientData("{}", 2))),
              (std::vector<std::string> { "Accept: application/json", "X-B: 2",
                                          "Content-Type: application/octet-stream" }));
    // Header names do not depend on case in HTTP, so a Content-Type in any spelling keeps the
    // client from adding its own. Otherwise this text body would get a second line with
    // text/plain.
    for (const char *name : { "Content-Type", "content-type", "CONTENT-TYPE" }) {
        HttpClientRequest typed;
        typed.setHeader(name, "text/x-own");
        EXPECT_EQ(curlLines(client.buildHeaders(typed, HttpClientData("x"))),
                  std::vector<std::string> { std::string(name) + ": text/x-own" });
    }
    // Without headers or body there is no list at all. Null is libcurl's empty list, so nothing
    // has to be freed here.
    EXPECT_EQ(client.buildHeaders(HttpClientRequest(), HttpClientData()), nullptr);
}

TEST(HttpClient, EachMethodSendsItsNameBodyAndHeaders)
{
    ScriptedResponder responder(answer(200));
    HttpClient client;
    client.setUserAgent("Kestravon/8.10.0 (Test)");
    HttpClientRequest request(responder.url() + "/mon/1.1/device/0A1B2C3D4E/color");
    request.setHeader("Accept", "application/json");
    qel::JsonObject json;
    json.insert("confirm", qel::JsonValue(1));
    const HttpClientData body(json);

    const struct
    {
        std::string method;
        // The call is stored and made in the loop below, so that each request is checked before
        // the next one goes out.
        std::function<HttpClientResponse()> call;
        std::string body;
    } cases[] = {
        { "GET", [&] { return client.get(request); }, "" },
        { "POST", [&] { return client.post(request, body); }, "{\"confirm\":1}" },
        { "PUT", [&] { return client.put(request, body); }, "{\"confirm\":1}" },
        { "DELETE", [&] { return client.del(request, body); }, "{\"confirm\":1}" },
        { "DELETE", [&] { return client.del(request, HttpClientData()); }, "" },
        { "PATCH", [&] { return client.send(std::string("PATCH"), request, body); },
          "{\"confirm\":1}" },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.call().getStatus(), 200) << c.method;
        // The calls run one after another, so the newest recorded request is the one just made.
        const ScriptedResponder::Request got = responder.requests().back();
        EXPECT_EQ(got.method, c.method);
        EXPECT_EQ(got.target, "/mon/1.1/device/0A1B2C3D4E/color");
        EXPECT_EQ(got.body, c.body) << c.method;
        EXPECT_EQ(got.header("accept"), "application/json");
        EXPECT_EQ(got.header("user-agent"), "Kestravon/8.10.0 (Test)");
        // Without a body neither header may appear. This covers the GET and the DELETE with empty
        // data, which follows requests that did carry a body.
        if (c.body.empty()) {
            EXPECT_FALSE(got.hasHeader("content-type")) << c.method;
            EXPECT_FALSE(got.hasHeader("content-length")) << c.method;
        } else {
            EXPECT_EQ(got.header("content-type"), "application/json") << c.method;
        }
    }
    // One handle, one connection for all of them.
    EXPECT_EQ(responder.connections(), 1);
}

TEST(HttpClient, RequestWithoutBodyAfterOneWithBodySendsNoBody)
{
    ScriptedResponder responder(answer(200));
    HttpClient client;
    HttpClientRequest request(responder.url() + "/x");
    {
        // The body is gone before the next request: the handle must not keep pointing at it.
        const HttpClientData body(std::string(4000, 'b'));
        client.put(request, body);
    }
    // GET and DELETE use the same client as the PUT, so a body or length left over from it would
    // show up in the requests recorded here.
    client.get(request);
    client.del(request, HttpClientData());
    const auto requests = responder.requests();
    // Stops the test when a request is missing, as the lines below index the list up to 2.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].body.size(), 4000u);
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(requests[i].body, "");
        EXPECT_FALSE(requests[i].hasHeader("content-length")) << requests[i].method;
    }
}

TEST(HttpClient, ReplyCarriesStatusHeadersAndBody)
{
    // The extra headers are raw lines, each with its own line end. X-Seen comes twice, X-Empty has
    // no value, and content-type is in lower case.
    ScriptedResponder responder(answer(404, "{\"error\":\"Device not found. (id=0A)\"}",
                                       "X-Seen: first\r\nX-Seen: second\r\nX-Empty:\r\n"
                                       "content-type: application/json\r\n"));
    HttpClient client;
    HttpClientResponse response = client.get(HttpClientRequest(responder.url() + "/mon"));
    EXPECT_EQ(response.getStatus(), 404);
    // When a header is repeated, the first value is the one kept.
    EXPECT_EQ(response.getHeader("X-Seen"), "first");
    EXPECT_EQ(response.getHeader("X-Empty"), "");
    EXPECT_EQ(response.getHeader("content-type"), "application/json");
    // Reply headers are found only in the spelling the server sent, so the usual capitals miss the
    // lower-case name here.
    EXPECT_EQ(response.getHeader("Content-Type"), "");
    EXPECT_EQ(response.getHeader("Absent"), "");
    const std::vector<std::string> names = response.getHeaderNames();
    // An empty header and an absent one both read as "". The list of names is what tells them
    // apart.
    EXPECT_NE(std::find(names.begin(), names.end(), "X-Empty"), names.end());
    for (const std::string &name : names)
        EXPECT_EQ(name.find("HTTP/"), std::string::npos) << name;
    // The body's own type does not follow the reply's content-type header, which says
    // application/json here. Parsing it as JSON works all the same.
    EXPECT_EQ(response.getData().getContentType(), "application/octet-stream");
    EXPECT_EQ(response.getData().toJsonObject().value("error").toString(),
              "Device not found. (id=0A)");

    HttpClientResponse copy(response);
    EXPECT_EQ(copy.getStatus(), 404);
    // 31 characters reach just into the first header's name, which leaves the rest of the dump out
    // of the comparison.
    EXPECT_EQ(copy.toString().substr(0, 31), "status: \"404\", headers: {\"Conte");
    copy.clear();
    EXPECT_EQ(copy.toString(), "status: \"0\", headers: {}, content: \"\"");
}

TEST(HttpClient, ReplyWithoutBodyGivesAnEmptyBody)
{
    ScriptedResponder responder(answer(204));
    HttpClient client;
    HttpClientResponse response = client.get(HttpClientRequest(responder.url() + "/"));
    EXPECT_EQ(response.getStatus(), 204);
    EXPECT_EQ(response.getData().size(), 0u);
    EXPECT_EQ(response.getData().getContentType(), "application/octet-stream");
    EXPECT_TRUE(response.getData().toJsonObject().isEmpty());
}

TEST(HttpClient, TransferFailuresThrowLibcurlsCodeAndLeaveTheClientUsable)
{
    // Promises 100 bytes, sends 11 and closes, so libcurl knows the body is incomplete.
    ScriptedResponder truncated([](const ScriptedResponder::Request &) {
        Reply reply { "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"devices\":", Reply::Close };
        return reply;
    });
    // The chunk of 5 bytes is complete, but its line end and the closing chunk of size 0 never
    // come. An early end must not pass for a whole reply.
    ScriptedResponder badChunks([](const ScriptedResponder::Request &) {
        Reply reply { "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n{\"dev",
                      Reply::Close };
        return reply;
    });
    ScriptedResponder garbage([](const ScriptedResponder::Request &) {
        Reply reply { "this is no HTTP\r\n\r\n", Reply::Close };
        return reply;
    });
    DeadPort dead;
    const struct
    {
        std::string url;
        int curlCode;
        // Empty where the message is libcurl's own. A refused connection has the client's wording
        // instead, with the address and port.
        std::string words;
    } cases[] = {
        { "http://127.0.0.1:" + std::to_string(dead.port()) + "/mon", CURLE_COULDNT_CONNECT,
          "No server is listening at 127.0.0.1:" + std::to_string(dead.port()) },
        { "http://[::1]:" + std::to_string(dead.port()), CURLE_COULDNT_CONNECT,
          "No server is listening at [::1]:" + std::to_string(dead.port()) },
        { truncated.url() + "/mon", CURLE_PARTIAL_FILE, "" },
        { badChunks.url() + "/mon", CURLE_PARTIAL_FILE, "" },
        { garbage.url() + "/mon", CURLE_UNSUPPORTED_PROTOCOL, "" }, // HTTP/0.9 refused
        { "", CURLE_URL_MALFORMAT, "" },
        { "/mon/1.1/device", CURLE_URL_MALFORMAT, "" },
    };
    ScriptedResponder good(answer(200, "{}"));
    HttpClient client;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        expectTransferFails(client, HttpClientRequest(c.url), c.curlCode, c.words);
        // A good request after each failure, on the same client, shows that the failed transfer
        // left nothing behind that spoils the next.
        EXPECT_EQ(client.get(HttpClientRequest(good.url() + "/")).getStatus(), 200);
    }
}

TEST(HttpClient, SilentServerFailsAfterTheTimeout)
{
    ScriptedResponder silent([](const ScriptedResponder::Request &) {
        return Reply { std::string(), Reply::Hang };
    });
    HttpClient client;
    client.setTimeout(300);
    const auto start = std::chrono::steady_clock::now();
    expectTransferFails(client, HttpClientRequest(silent.url() + "/mon"), CURLE_OPERATION_TIMEDOUT);
    // The lower limit shows that the client really waited. It lies 10 ms under the time-out, so a
    // small difference between timers does not fail the test.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(290));
}

TEST(HttpClient, ReplyBodyIsCappedAtSixteenMebibytes)
{
    const std::string atCap(HttpClient::MaxReplySize, 'x');
    ScriptedResponder responder([&](const ScriptedResponder::Request &request) {
        // Exactly the cap is accepted, and one byte more is refused.
        return ScriptedResponder::reply(200, request.target == "/big" ? atCap + "x" : atCap);
    });
    HttpClient client;
    EXPECT_EQ(client.get(HttpClientRequest(responder.url() + "/cap")).getData().size(),
              HttpClient::MaxReplySize);
    // libcurl reports a write error when the function receiving the body does not accept all the
    // bytes it is handed.
    expectTransferFails(client, HttpClientRequest(responder.url() + "/big"), CURLE_WRITE_ERROR);
}

TEST(HttpClient, TransfersOfOneClientNeverOverlap)
{
    std::atomic<int> inFlight { 0 };
    std::atomic<int> most { 0 };
    ScriptedResponder responder([&](const ScriptedResponder::Request &) {
        most = std::max(most.load(), ++inFlight);
        // Holding each request for 20 ms gives a second transfer time to arrive, so an overlap
        // would be counted in most.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        --inFlight;
        return ScriptedResponder::reply(200, "{}");
    });
    HttpClient client;
    std::atomic<int> answered { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5; ++i) {
                if (client.get(HttpClientRequest(responder.url() + "/x")).getStatus() == 200)
                    ++answered;
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    // Four threads with five requests each make 20, so waiting for one another cost none of them
    // its reply.
    EXPECT_EQ(answered, 20);
    EXPECT_EQ(most, 1);
}

TEST(HttpClient, AbortEndsTheTransferInFlightAndRefusesNewOnesUntilResumed)
{
    // One path is answered and all others hang, so the same server serves both the aborted
    // transfers and the one after resume().
    ScriptedResponder silent([](const ScriptedResponder::Request &request) {
        return request.target == "/answer" ? ScriptedResponder::reply(200, "{}")
                                           : Reply { std::string(), Reply::Hang };
    });
    HttpClient client; // its 30 s time-out is far off
    const auto aborted = [&client](const std::string &url) {
        nettest::expectThrow<qel::IllegalStateException>(
            [&] { client.get(HttpClientRequest(url)); }, -205,
            "HTTP request aborted: the client is stopping.");
    };
    // One transfer waits for the silent server, another for the first to end.
    std::thread first([&] { aborted(silent.url() + "/first"); });
    // The recorded request proves that the first transfer is under way. Aborting earlier would
    // only test the refusal of new ones.
    while (silent.requests().empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::thread second([&] { aborted(silent.url() + "/second"); });
    // Nothing shows from outside that the second thread is waiting for its turn, so it gets 100 ms
    // to get there.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    const auto start = std::chrono::steady_clock::now();
    client.abort();
    first.join();
    second.join();
    const auto taken = std::chrono::steady_clock::now() - start;
    // Far below the 30 s time-out, so neither transfer can have ended by running into it.
    EXPECT_LT(taken, std::chrono::seconds(2));
    RecordProperty("abort_ms",
                   int(std::chrono::duration_cast<std::chrono::milliseconds>(taken).count()));
    EXPECT_TRUE(client.isAborted());
    aborted(silent.url() + "/third");
    // Only the first request reached the server: the second was aborted while waiting and the
    // third was refused at once.
    EXPECT_EQ(silent.requests().size(), 1u); // neither later one went out

    client.resume();
    EXPECT_EQ(client.get(HttpClientRequest(silent.url() + "/answer")).getStatus(), 200);
}

// Any account may listen on a free port of this computer, on 127.0.0.1 or on ::1 where the
// service listens on the other: a client that speaks to its own servers only sends such a
// stand-in nothing, its token least of all, and says which account holds the port.
TEST(HttpClient, AServerOfThisComputerHeldByAnotherAccountGetsNothing)
{
    using testsupport::AccountChild;
    const std::string nobody = AccountChild::named(AccountChild::nobody());
    HttpClient client;
    client.setOwnServersOnly(true);
    HttpClientRequest request;
    request.setHeader("Authorization", "Bearer s3cret");
    const auto refused = [&](testsupport::ForeignListener &standIn, const std::string &at) {
        const std::string port = ":" + std::to_string(standIn.port());
        // localhost reaches the stand-in too where nothing answers on the other address.
        for (const std::string &host : { at, std::string("localhost") }) {
            SCOPED_TRACE(host + port);
            request.setUrl("http://" + host + port + "/mon");
            nettest::expectThrow<qel::IOException>(
                [&] { client.get(request); }, -320,
                "Refused to talk to " + at + port + ": this port is held by " + nobody
                    + ", neither root nor this program's account.");
            // A connection but no bytes: the client finds out who holds the port after connecting
            // and before it sends anything.
            EXPECT_GE(standIn.seen().connections, 1);
            EXPECT_EQ(standIn.seen().bytes, 0);
        }
        // Without the check the stand-in gets the request, token and all.
        HttpClient trusting;
        // This request is expected to fail, and the short time-out keeps the wait for it brief.
        trusting.setTimeout(300);
        request.setUrl("http://" + at + port + "/mon");
        EXPECT_THROW(trusting.get(request), qel::ProtocolException);
        EXPECT_GT(standIn.seen().bytes, 0);
    };
    EXPECT_GE(testsupport::ForeignListener::onEachLoopback(refused), 1);
    // A server of this process's own account is spoken to.
    ScriptedResponder own(answer(200, "{}"));
    request.setUrl(own.url() + "/mon");
    EXPECT_EQ(client.get(request).getStatus(), 200);
    // With the check still on, the real token reaches a server of the same account, so the refusal
    // depends on who holds the port and not on the header.
    EXPECT_EQ(own.requests().at(0).header("authorization"), "Bearer s3cret");
}
