/*
 * Runs the web server on a loopback port for tests and talks to it through libcurl. The fixture
 * writes a page, configures and starts the server and then fills its cache, which tick() can do
 * again. WebClient sends requests over one handle whose options last from one request to the next,
 * and collects each reply in a WebReply. The remaining helpers build the unit and settings records
 * that tests send or compare, and capture the log written during a run of requests.
 */
#include "webtest.h"

#include "../qel/net/nettestsupport.h"

#include <model/devicedialcfg.h>
#include <model/deviceeventapp.h>
#include <model/devicemailcfg.h>
#include <model/deviceschedule.h>
#include <model/deviceshutcfg.h>
#include <model/kesconfig.h>
#include <model/notifyconfig.h>
#include <qel/json.h>
#include <qel/logger.h>
#include <qel/loggerconfig.h>
#include <qel/net/httpserverconfig.h>
#include <qel/string.h>

#include <curl/curl.h>

#include <QFile>

namespace webtest {

namespace {

// libcurl calls this for header lines and body pieces, perhaps many times per reply, so it
// appends. The data has no closing null, hence the explicit length; returning any other count
// would make libcurl abort the transfer.
size_t collect(char *data, size_t size, size_t count, void *target)
{
    static_cast<std::string *>(target)->append(data, size * count);
    return size * count;
}

} // namespace

std::string WebReply::header(const std::string &name) const
{
    // The colon is part of the comparison, so asking for "Content" does not find "Content-Type:
    // text/html". Case is ignored and the first match wins.
    const std::string wanted = qel::String::toLower(name) + ":";
    for (const std::string &line : qel::String::split(head, "\r\n")) {
        if (qel::String::toLower(line).compare(0, wanted.size(), wanted) == 0)
            return qel::String::trim(line.substr(wanted.size()));
    }
    // A missing header and one with no value both give an empty string.
    return std::string();
}

qel::JsonObject WebReply::json() const
{
    return qel::JsonDocument().fromJson(body).object();
}

WebClient::WebClient(int port)
    : m_curl(curl_easy_init())
    , m_port(port)
{ }

WebClient::~WebClient()
{
    // Also closes the connection that the handle kept open between requests.
    curl_easy_cleanup(m_curl);
}

WebReply WebClient::get(const std::string &path, const std::vector<std::string> &headers)
{
    return send("GET", path, std::string(), headers);
}

WebReply WebClient::send(const std::string &method, const std::string &path,
                         const std::string &body, const std::vector<std::string> &headers)
{
    WebReply reply;
    const std::string url = "http://127.0.0.1:" + std::to_string(m_port) + path;
    // A null list is the valid start for curl_slist_append(), and stays null when there are no
    // headers.
    curl_slist *list = nullptr;
    for (const std::string &header : headers)
        list = curl_slist_append(list, header.c_str());
    curl_easy_setopt(m_curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(m_curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(m_curl, CURLOPT_NOBODY, method == "HEAD" ? 1L : 0L);
    if (method == "GET" || method == "HEAD") {
        // The handle remembers the POST of an earlier request, so the method has to be set back.
        curl_easy_setopt(m_curl, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(m_curl, CURLOPT_CUSTOMREQUEST, method == "HEAD" ? "HEAD" : nullptr);
    } else {
        // libcurl keeps only the pointer, so body must live until the transfer is done. The option
        // also selects POST; the custom request set above changes the word sent, for example to
        // PUT.
        curl_easy_setopt(m_curl, CURLOPT_POSTFIELDS, body.c_str());
        // With the size given, a body may contain null bytes, and an empty one is sent with length
        // 0.
        curl_easy_setopt(m_curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    curl_easy_setopt(m_curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, &collect);
    // These pointers into the local reply stay in the handle after the return, so each request
    // must set them anew before it is performed.
    curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(m_curl, CURLOPT_HEADERFUNCTION, &collect);
    curl_easy_setopt(m_curl, CURLOPT_HEADERDATA, &reply.head);
    // Limits the whole transfer to 10 seconds, so a server that never answers cannot hang the
    // test.
    curl_easy_setopt(m_curl, CURLOPT_TIMEOUT_MS, 10000L);
    const CURLcode result = curl_easy_perform(m_curl);
    // Freed only after the transfer, which reads the list. The option is then cleared so that the
    // handle does not keep a pointer to freed memory.
    curl_slist_free_all(list);
    curl_easy_setopt(m_curl, CURLOPT_HTTPHEADER, nullptr);
    // An expectation rather than an assertion, so the caller still gets the reply, with whatever
    // arrived.
    if (!unreachableAllowed) {
        EXPECT_EQ(result, CURLE_OK) << method << " " << path << ": " << curl_easy_strerror(result);
    }
    // Stays 0 when no response came.
    curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &reply.status);
    // Typically 1 for a client's first request and 0 for the next one while the connection is kept
    // alive.
    curl_easy_getinfo(m_curl, CURLINFO_NUM_CONNECTS, &reply.newConnections);
    return reply;
}

std::string TestWebServer::peerAddress(const qel::HttpServerRequest &request) const
{
    // The header goes before defaultPeer, so one request can pose as another address while a
    // default is set. With neither, the real server's own answer counts.
    const std::string peer = request.getHeader("X-Test-Peer");
    if (!peer.empty())
        return peer;
    return defaultPeer.empty() ? kestravon::WebServer::peerAddress(request) : defaultPeer;
}

kestravon::TelvoData localUnit()
{
    kestravon::TelvoData data;
    kestravon::Device &unit = data.actualState;
    unit.id = UnitId;
    unit.family = 3;
    unit.model = 7;
    unit.name = "Quenta 1200";
    unit.userName = "Rack 2";
    unit.port.set(kestravon::PortType::RS232, "/dev/ttyUSB0", "ttyUSB0", 0, 0);
    unit.flags.connected = true;
    unit.flags.opBattery = true;
    // No input voltage goes with opBattery above: the unit is running on its battery.
    unit.vars.vInput = 0.0f;
    unit.vars.vOutput = 219.5f;
    unit.vars.cBattery = 83.0f;
    unit.vars.pOutput = 41.0f;
    unit.vars.temperature = 31.5f;
    // Repeats the family, model and name given to the unit above; change them together.
    data.config.family = 3;
    data.config.model = 7;
    data.config.name = "Quenta 1200";
    data.actualRegressive = kestravon::Regressive(kestravon::Manual);
    data.actualRegressive.active = true;
    data.actualRegressive.value = 95000;
    return data;
}

WebTest::WebTest(const std::string &documentRoot)
{
    // Written even when documentRoot names another folder; the page is then not served.
    QFile index(webFolder.filePath("index.html"));
    index.open(QIODevice::WriteOnly);
    index.write("<html>page</html>");
    index.close();
    qel::HttpServerConfig config;
    config.setDocumentRoot(documentRoot.empty() ? webFolder.path().toStdString() : documentRoot);
    config.setEnableDirectoryListing(false);
    // The folder and the listen address are set before the start, so the server does not begin
    // with other values.
    server.setConfig(config);
    server.setListenAddress("127.0.0.1");
    // Keeps the port the server was started on; url() and the clients of the tests depend on it.
    port = nettest::startOnFreePort([this](int free) { server.start(free); });
    tick();
}

WebTest::~WebTest()
{
    // Stopped before the members are destroyed: webFolder is declared after server and would be
    // deleted first, while the server could still be serving from it.
    server.stop();
}

void WebTest::tick()
{
    fillCache(server);
}

void fillCache(kestravon::WebServer &server)
{
    const kestravon::Computer local = server.computerInfo();
    const kestravon::TelvoData unit = localUnit();
    // The same records go under both addresses, so the local unit is found by either one.
    for (const std::string &host : { std::string("127.0.0.1"), server.getIp() }) {
        server.setComputer(host, local);
        server.setTelvoData(host, UnitId, unit);
    }
    kestravon::Computer remote;
    remote.hostname = "remote-pc";
    remote.ip = "203.0.113.40";
    remote.port = 4470;
    // A copy of the local unit in which only the id and the name of the state change; its config
    // still says "Quenta 1200".
    kestravon::TelvoData remoteUnit = localUnit();
    remoteUnit.actualState.id = RemoteUnitId;
    remoteUnit.actualState.name = "Halvor 600";
    // The key "Remote-PC" and the hostname "remote-pc" differ in case, so a lookup that compares
    // case exactly tells them apart.
    server.setComputer(RemoteHost, remote);
    server.setTelvoData(RemoteHost, RemoteUnitId, remoteUnit);
}

std::string WebTest::url(const std::string &path) const
{
    return "http://127.0.0.1:" + std::to_string(port) + path;
}

qel::JsonObject everySetting()
{
    kestravon::DeviceMailCfg mail;
    mail.server = "smtp.example";
    qel::JsonObject all = kestravon::DeviceSchedule().toJson();
    // Replaces whatever the schedule wrote for these two masks with empty arrays.
    for (const char *mask : { "allweekday", "allmonth" })
        all.insert(mask, qel::JsonValue(qel::JsonArray()));
    // Later records win where keys meet: "option" is the notification's (1), which a schedule
    // takes as a switch.
    for (const qel::JsonObject &record :
         { mail.toJson(), kestravon::DeviceEventApp().toJson(), kestravon::DeviceDialCfg().toJson(),
           kestravon::DeviceShutCfg().toJson(), kestravon::KesConfig().toJson(),
           kestravon::NotifyConfig().toJson() }) {
        for (const std::string &key : record.keys())
            all.insert(key, record.value(key));
    }
    // The names of the unit and the commands' arguments, each within its rule.
    const std::pair<const char *, qel::JsonValue> arguments[] = {
        { "userName", qel::JsonValue(std::string("Lab")) },
        { "userProd", qel::JsonValue(std::string("Rack")) },
        { "discharge", qel::JsonValue(2) },
        { "icbattery", qel::JsonValue(1) },
        { "linesense", qel::JsonValue(3) },
        { "counter", qel::JsonValue(300) },
        { "restart", qel::JsonValue(0) },
        { "status", qel::JsonValue(1) },
        { "red", qel::JsonValue(0) },
        { "green", qel::JsonValue(0) },
        { "blue", qel::JsonValue(0) },
    };
    // Added last, so these values win over a record's member of the same name.
    for (const auto &argument : arguments)
        all.insert(argument.first, argument.second);
    return all;
}

std::string traceLog(const std::function<void()> &requests)
{
    // Deleted with the log file on return, so the text has to be read into a string before that.
    QTemporaryDir folder;
    const std::string file = folder.filePath("corvane.log").toStdString();
    qel::Logger *logger = qel::Logger::get("corvane");
    qel::LoggerConfig config("corvane", qel::Logger::Trace, qel::Logger::OutputFile);
    config.filename = file;
    logger->setConfig(config);
    requests();
    // Turns the output off before the file is read and its folder goes away. The configuration
    // from before the call is not restored.
    logger->setConfig(qel::LoggerConfig("corvane", qel::Logger::Fatal, qel::Logger::OutputNone));
    QFile log(file.c_str());
    // A log file that cannot be opened, for instance because nothing created it, gives an empty
    // string.
    return log.open(QIODevice::ReadOnly) ? log.readAll().toStdString() : std::string();
}

} // namespace webtest
