#include "corvane/webserver.h"

#include "corvane/logstream.h"

#include "kestravon/version.h"
#include "model/bodyrule.h"
#include "model/device.h"
#include "model/recordfields.h"

#include "qel/datetime.h"
#include "qel/exception.h"
#include "qel/json.h"
#include "qel/logger.h"
#include "qel/net/httpserverconfig.h"
#include "qel/net/net.h"
#include "qel/string.h"
#include "qel/system.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <strings.h>

#include <sys/socket.h>
#include <systemd/sd-daemon.h>

namespace kestravon {

const char *const WebServer::MonVersion = KESTRAVON_VERSION;
const char *const WebServer::ApiVersion = "1.1";

namespace {

using Handler = void (WebServer::*)(qel::HttpServerRequest &, qel::RestNamedParts &,
                                    qel::HttpServerResponse &);

enum Method { Get = 1, Post = 2, Put = 3, Delete = 4 };

const char Root[] = "/mon";
const char Local[] = "127.0.0.1";
const char FrameHeaders[]
    = "X-Frame-Options: DENY\r\nContent-Security-Policy: frame-ancestors 'none'";

struct RouteRow
{
    int method;
    const char *path; // below the API base "/mon/1.1"; null for the root "/mon"
    Handler handler;
    bool computerForm; // also under "/mon/1.1/computer/{ip}"
};

// The routes in registration order; the first that fits a request takes it. The computer forms
// follow the local routes, in the same order.
const RouteRow routeRows[] = {
    { Get, nullptr, &WebServer::onGetApiUri, false },
    { Get, "", &WebServer::onGetComputer, false },
    { Post, "/kescfg", &WebServer::onPostKesCfg, false },
    { Get, "/kescfg", &WebServer::onGetKesCfg, false },
    { Post, "/notifycfg", &WebServer::onPostNotifyCfg, false },
    { Get, "/notifycfg", &WebServer::onGetNotifyCfg, false },
    { Get, "/device", &WebServer::onGetDeviceList, true },
    { Delete, "/device/{id}", &WebServer::onDelDevice, true },
    { Get, "/device/{id}", &WebServer::onGetDevice, true },
    { Get, "/device/{id}/config", &WebServer::onGetDeviceConfig, true },
    { Get, "/device/config/{family}/{model}", &WebServer::onGetDeviceConfigByModel, false },
    { Get, "/device/config/{family}", &WebServer::onGetDeviceConfigByModel, false },
    { Put, "/device/{id}/user", &WebServer::onPutDeviceUser, true },
    { Put, "/device/{id}/shutdown", &WebServer::onPutDeviceShutdown, true },
    { Delete, "/device/{id}/shutdown", &WebServer::onDelDeviceShutdown, true },
    { Put, "/device/{id}/discharge", &WebServer::onPutDeviceDischarge, true },
    { Put, "/device/{id}/icbattery", &WebServer::onPutDeviceSetICBattery, true },
    { Put, "/device/{id}/linesense", &WebServer::onPutDeviceSetLineSense, true },
    { Put, "/device/{id}/powerlook", &WebServer::onPutDeviceProgPowerLook, true },
    { Get, "/device/{id}/schedule", &WebServer::onGetDeviceSchedule, true },
    { Put, "/device/{id}/schedule", &WebServer::onPutDeviceSetSchedule, true },
    { Put, "/device/{id}/color", &WebServer::onPutChangeColor, true },
    { Put, "/device/{id}/clearevents", &WebServer::onPutClearEvents, true },
    { Get, "/device/{id}/log", &WebServer::onGetDeviceLog, true },
    { Get, "/device/{id}/histlog/hour", &WebServer::onGetDeviceLogHour, true },
    { Get, "/device/{id}/histlog/day", &WebServer::onGetDeviceLogDay, true },
    { Get, "/device/{id}/histlog/month", &WebServer::onGetDeviceLogMonth, true },
    { Get, "/device/{id}/mailcfg", &WebServer::onGetDeviceMailCfg, true },
    { Post, "/device/{id}/mailcfg", &WebServer::onPostDeviceMailCfg, true },
    { Put, "/device/{id}/mailtest", &WebServer::onPutDeviceMailTest, true },
    { Delete, "/device/{id}/mailtest", &WebServer::onDelDeviceMailTest, true },
    { Get, "/device/{id}/eventapp", &WebServer::onGetDeviceEventApp, true },
    { Post, "/device/{id}/eventapp", &WebServer::onPostDeviceEventApp, true },
    { Get, "/device/{id}/dialcfg", &WebServer::onGetDeviceDialCfg, true },
    { Post, "/device/{id}/dialcfg", &WebServer::onPostDeviceDialCfg, true },
    { Get, "/device/{id}/shutcfg", &WebServer::onGetDeviceShutCfg, true },
    { Post, "/device/{id}/shutcfg", &WebServer::onPostDeviceShutCfg, true },
    { Get, "/computer", &WebServer::onGetComputerList, false },
    { Get, "/computer/{ip}", &WebServer::onGetComputer, false },
};

struct Route
{
    int method;
    std::string path;
    Handler handler;
};

std::vector<Route> routes()
{
    const std::string base = std::string(Root) + "/" + WebServer::ApiVersion;
    std::vector<Route> list;
    for (const RouteRow &row : routeRows)
        list.push_back({ row.method, row.path ? base + row.path : Root, row.handler });
    for (const RouteRow &row : routeRows) {
        if (row.computerForm)
            list.push_back({ row.method, base + "/computer/{ip}" + row.path, row.handler });
    }
    return list;
}

bool isChange(int method)
{
    return method == Post || method == Put || method == Delete;
}

// The request as received, with the secrets it may carry masked: the Authorization and Cookie
// headers and a "password" member of the body.
std::string requestLogText(const qel::HttpServerRequest &request)
{
    std::string text
        = qel::HttpServerRequest::methodToText(request.getMethod()) + " " + request.getUri();
    if (!request.getQueryString().empty())
        text += "?" + request.getQueryString();
    text += " " + request.getProto() + "\r\n";
    for (const qel::HttpServerHeader &header : request.getHeaders()) {
        const std::string &name = header.getName();
        const bool secret = strcasecmp(name.c_str(), "Authorization") == 0
            || strcasecmp(name.c_str(), "Cookie") == 0;
        text += name + ": " + (secret ? maskSecret(header.getValue()) : header.getValue()) + "\r\n";
    }
    text += "\r\n";
    const std::string body = request.getBody();
    if (body.empty())
        return text;
    qel::JsonDocument document;
    document.fromJson(body.data(), static_cast<int>(body.size()));
    if (!document.isObject())
        return text + "<" + std::to_string(body.size()) + " bytes that are not a JSON object>";
    qel::JsonObject object = document.object();
    if (object.contains("password"))
        object.insert("password", qel::JsonValue(maskSecret(object.value("password").toString())));
    return text + qel::JsonDocument(object).toJson(false);
}

// One request in a route handler: its host and id, its JSON body and the checks of the change
// routes. A check that fails has answered the request; the handler then stops.
class RouteCall
{
public:
    RouteCall(WebServer &server, qel::HttpServerRequest &request, qel::RestNamedParts &parts,
              qel::HttpServerResponse &response)
        : m_server(server)
        , m_request(request)
        , m_parts(parts)
        , m_response(response)
    { }

    // The "ip" part, null on the local routes.
    const char *host() const
    {
        const auto part = m_parts.find("ip");
        return part == m_parts.end() ? nullptr : part->second.c_str();
    }
    const char *id() const
    {
        const auto part = m_parts.find("id");
        return part == m_parts.end() ? "" : part->second.c_str();
    }
    const qel::JsonObject &body() const { return m_body; }

    void reply(const qel::HttpJsonResponse &json)
    {
        m_server.sendJson(json, m_request, m_response);
    }

    // Ids from outside are checked before they go anywhere.
    bool idChecked()
    {
        if (kestravon::Device::isId(id()))
            return true;
        return refuse(ApiManager::deviceNotFound(id()));
    }

    // The body must be a JSON object. An empty or blank one is none: read as {}, it would reset
    // a record; a NUL byte would let a parser stop early and see something else.
    bool bodyRead()
    {
        const std::string text = m_request.getBody();
        qel::JsonDocument document;
        if (text.find('\0') == std::string::npos && !qel::String::trim(text).empty())
            document.fromJson(text.data(), static_cast<int>(text.size()));
        if (!document.isObject())
            return refuse(ApiManager::error(400, "invalid JSON"));
        m_body = document.object();
        return true;
    }

    // A settings body carries every member of its record, each of its kind and in its range:
    // what is missing would be reset and what is out of range stored as something else. The
    // record's rules alone decide, so a missing member is always refused in their words.
    template<class Record> bool whole()
    {
        try {
            Record::checkJson(m_body);
            return true;
        } catch (const qel::Exception &error) {
            return refuse(ApiManager::error(400, error.getMessage()));
        }
    }

    bool change() { return idChecked() && bodyRead(); }

    // The range a history asks for in its query.
    bool range(LogPage &page, std::int64_t &limit)
    {
        const std::string refusal = LogStream::readRange(m_request.getQueryString(), page, limit);
        return refusal.empty()
            || refuse(ApiManager::error(400, refusal + " (id=" + std::string(id()) + ")"));
    }

    // "confirm" must be the number 1.
    bool confirmed(bool withId = true)
    {
        if (m_body.value("confirm") == qel::JsonValue(1))
            return true;
        std::string text = "confirm field not in request";
        if (withId)
            text += std::string(" (id=") + id() + ")";
        return refuse(ApiManager::error(400, text));
    }

    // An argument: a number from low to high, truncated toward zero, and one of only when that
    // is given; the refusal names the member and what it may be. A value the unit would take as
    // another is never sent.
    bool number(const char *key, int &value, int low, int high,
                std::initializer_list<int> only = {})
    {
        std::string allowed = std::to_string(low) + " to " + std::to_string(high);
        if (only.size() != 0) {
            allowed.clear();
            for (const int one : only)
                allowed += (allowed.empty() ? "" : ", ") + std::to_string(one);
        }
        const std::string suffix = " (id=" + std::string(id()) + ")";
        try {
            BodyRule::number(low, high).check(m_body, key);
        } catch (const qel::Exception &error) {
            const bool range = error.getMessage().find("out of range") != std::string::npos;
            return refuse(ApiManager::error(
                400, error.getMessage() + (range ? ": " + allowed : std::string()) + suffix));
        }
        value = static_cast<int>(std::trunc(m_body.value(key).toDouble()));
        if (only.size() != 0 && std::find(only.begin(), only.end(), value) == only.end())
            return refuse(ApiManager::error(
                400, std::string(key) + " field out of range: " + allowed + suffix));
        return true;
    }

    // A text member: present, a text, without a NUL.
    bool text(const char *key, std::string &value)
    {
        try {
            BodyRule::text().check(m_body, key);
        } catch (const qel::Exception &error) {
            return refuse(ApiManager::error(400, error.getMessage() + " (id=" + id() + ")"));
        }
        value = m_body.value(key).toString();
        return true;
    }

private:
    bool refuse(const qel::HttpJsonResponse &json)
    {
        reply(json);
        return false;
    }

    WebServer &m_server;
    qel::HttpServerRequest &m_request;
    qel::RestNamedParts &m_parts;
    qel::HttpServerResponse &m_response;
    qel::JsonObject m_body;
};

bool sameComputer(const Computer &a, const Computer &b)
{
#define KES_SAME_TEXT(member) a.member == b.member &&
    return KES_COMPUTER_TEXTS(KES_SAME_TEXT) a.port == b.port && a.upTime == b.upTime;
#undef KES_SAME_TEXT
}

std::string hostText(const char *host)
{
    return host && *host ? host : Local;
}

} // namespace

WebServer::CacheLock::CacheLock(WebServer &server)
    : m_server(server)
{
    m_server.lock();
}

WebServer::CacheLock::~CacheLock()
{
    release();
}

void WebServer::CacheLock::release()
{
    if (m_held) {
        m_held = false;
        m_server.unlock();
    }
}

WebServer::WebServer(ServiceOperations &operations)
    : m_hosts(std::make_shared<const Hosts>())
    , m_operations(operations)
    , m_manager(this, operations)
    , m_names(*this)
{
    setServerName(std::string("Kestravon/") + MonVersion);
    setLoggerName("corvane");
    for (const Route &route : routes())
        addHandler(route.method, route.path, route.handler);
}

WebServer::~WebServer()
{
    stop();
}

std::vector<WebRoute> WebServer::routeTable()
{
    std::vector<WebRoute> table;
    for (const Route &route : routes())
        table.push_back({ route.method, route.path });
    return table;
}

void WebServer::starting()
{
    // No page of another site may show this one in a frame, to have its buttons clicked.
    qel::HttpServerConfig &config = getConfig();
    std::string headers = config.getExtraHeaders();
    if (headers.find(FrameHeaders) == std::string::npos)
        config.setExtraHeaders(headers.empty() ? FrameHeaders : headers + "\r\n" + FrameHeaders);
    clearHosts();
    m_startTime = qel::DateTime::now();
    // Under systemd the port is the socket unit's, held across restarts so that no other
    // account can take it in between: the socket it hands over for this port is served. Run by
    // hand, the server binds its own.
    setListenSocket(handedSocket(getPort()));
}

int WebServer::handedSocket(int port)
{
    static const int handed = std::max(0, sd_listen_fds(0));
    for (int fd = SD_LISTEN_FDS_START; fd < SD_LISTEN_FDS_START + handed; ++fd) {
        if (sd_is_socket_inet(fd, AF_UNSPEC, SOCK_STREAM, 1, static_cast<uint16_t>(port)) > 0)
            return fd;
    }
    return -1;
}

void WebServer::start(int port)
{
    if (isRunning())
        return;
    qel::RestServer::start(port);
}

void WebServer::start(int port, const std::string &certFile, const std::string &keyFile)
{
    if (isRunning())
        return;
    qel::RestServer::start(port, certFile, keyFile);
}

void WebServer::stop()
{
    if (!isRunning())
        return;
    qel::RestServer::stop();
    clearHosts();
}

void WebServer::onEvent(qel::HttpServerRequest &request, int event,
                        qel::HttpServerResponse &response)
{
    if (event == EventRequest) {
        // A page of another site whose name was pointed at this computer sends its own name.
        const std::string host = request.getHeader("Host");
        if (!m_names.isOwnHostHeader(host)) {
            sendJson(ApiManager::error(
                         421, "Request refused: \"" + host + "\" is not a name of this server."),
                     request, response);
            return;
        }
        if (isChange(request.getMethod())) {
            const std::string refusal = changeRefusal(request);
            if (!refusal.empty()) {
                sendJson(ApiManager::error(403, refusal), request, response);
                return;
            }
        }
    }
    qel::RestServer::onEvent(request, event, response);
}

void WebServer::setAccessToken(const std::string &token)
{
    m_access.setToken(token);
}

void WebServer::setServiceAccount(uid_t account)
{
    m_access.setServiceAccount(account);
}

void WebServer::setExtraHostNames(const std::string &names)
{
    m_names.setExtraNames(names);
}

bool WebServer::setPublicOrigins(const std::string &origins, std::string *wrong)
{
    return m_names.setPublicOrigins(origins, wrong);
}

std::string WebServer::peerAddress(const qel::HttpServerRequest &request) const
{
    return request.getPeerAddress();
}

std::string WebServer::changeRefusal(const qel::HttpServerRequest &request) const
{
    const std::string origin = request.getHeader("Origin");
    if (!origin.empty() && !m_names.isOwnOrigin(origin))
        return "Change refused: origin not allowed.";
    // The account taken at the accept is the connection's own peer's, not another address's.
    const std::string peer = peerAddress(request);
    qel::Net::Address given;
    qel::Net::Address connected;
    const bool same = qel::Net::parseAddress(peer, given)
        && qel::Net::parseAddress(request.getPeerAddress(), connected) && given == connected;
    const std::optional<uid_t> account = same ? request.getPeerAccount() : std::nullopt;
    return m_access.refusal(peer, account, request.getHeader("Authorization"));
}

void WebServer::sendRefusal(qel::HttpServerResponse &response, int status,
                            const std::string &reason)
{
    response.sendError(status, ApiManager::error(status, reason).document.toJson(false),
                       "application/json");
}

bool WebServer::needsRequestLock(const qel::HttpServerRequest &request) const
{
    const int method = request.getMethod();
    return method != qel::HttpServerRequest::Get && method != qel::HttpServerRequest::Head;
}

std::shared_ptr<const std::string> WebServer::keptReply(const PlainGet &request)
{
    // The local route of one unit, "/mon/1.1/device/{id}", as the router would match it.
    static const std::string unitPath = std::string(Root) + "/" + ApiVersion + "/device/";
    if (request.path.compare(0, unitPath.size(), unitPath) != 0)
        return nullptr;
    const std::string_view id = request.path.substr(unitPath.size());
    if (id.find('/') != std::string_view::npos)
        return nullptr;
    // The usual way answers a foreign name (421) and logs what it does.
    if (!ServerNames::isLoopbackHostHeader(request.host)
        && !m_names.isOwnHostHeader(std::string(request.host)))
        return nullptr;
    if (qel::Logger::get("corvane")->isEnabled(qel::Logger::Trace))
        return nullptr;
    return m_manager.keptDeviceReply(id);
}

void WebServer::sendJson(const qel::HttpJsonResponse &reply, const qel::HttpServerRequest &request,
                         qel::HttpServerResponse &response)
{
    sendJsonText(reply.status, reply.document.toJson(false), request, response);
}

void WebServer::sendJsonText(int status, const std::string &text,
                             const qel::HttpServerRequest &request,
                             qel::HttpServerResponse &response)
{
    response.beginChunked(status, "application/json");
    response.writeChunk(text);
    response.endChunked();
    // Logged only once the reply is out, so logging never changes it.
    qel::Logger *logger = qel::Logger::get("corvane");
    if (logger->isEnabled(qel::Logger::Trace)) {
        logger->trace("Request: " + requestLogText(request));
        logger->trace("Response: " + text);
    }
}

void WebServer::onGetApiUri(qel::HttpServerRequest &request, qel::RestNamedParts &,
                            qel::HttpServerResponse &response)
{
    sendJson(m_manager.getApiUri(), request, response);
}

void WebServer::onGetComputerList(qel::HttpServerRequest &request, qel::RestNamedParts &,
                                  qel::HttpServerResponse &response)
{
    sendJson(m_manager.getComputerList(), request, response);
}

void WebServer::onGetComputer(qel::HttpServerRequest &request, qel::RestNamedParts &parts,
                              qel::HttpServerResponse &response)
{
    RouteCall call(*this, request, parts, response);
    call.reply(m_manager.getComputer(call.host()));
}

void WebServer::onGetDeviceList(qel::HttpServerRequest &request, qel::RestNamedParts &parts,
                                qel::HttpServerResponse &response)
{
    RouteCall call(*this, request, parts, response);
    call.reply(m_manager.getDeviceList(call.host()));
}

void WebServer::onDelDevice(qel::HttpServerRequest &request, qel::RestNamedParts &parts,
                            qel::HttpServerResponse &response)
{
    // Asks for no confirmation and reads no body.
    RouteCall call(*this, request, parts, response);
    if (call.idChecked())
        call.reply(m_manager.delDevice(call.host(), call.id()));
}

void WebServer::onGetDevice(qel::HttpServerRequest &request, qel::RestNamedParts &parts,
                            qel::HttpServerResponse &response)
{
    RouteCall call(*this, request, parts, response);
    if (call.idChecked()) {
        const JsonTextReply reply = m_manager.getDeviceText(call.host(), call.id());
        sendJsonText(reply.status, *reply.text, request, response);
    }
}

void WebServer::onGetDeviceConfig(qel::HttpServerRequest &request, qel::RestNamedParts &parts,
                                  qel::HttpServerResponse &response)
{
    RouteCall call(*this, request, parts, response);
    if (call.idChecked())
        call.reply(m_manager.getDeviceConfig(call.host(), call.id()));
}

void WebServer::onPutDeviceUser(qel::HttpServerRequest &request, qel::RestNamedParts &parts,
                                qel::HttpServerResponse &response)
{
    RouteCall call(*this, request, parts, response);
    if (!call.change())
        return;
    // Both names, as texts: a missing one would be erased.
    std::string userName;
    std::string userProd;
    if (call.text("userName", userName) && call.text("userProd", userProd))
        call.reply(
            m_manager.putDeviceUser(call.host(), call.id(), userName.c_str(), userProd.c_str()));
}

void WebServer::onGetDeviceConfigByModel(qel::HttpServerRequest &request,
                                         qel::RestNamedParts &parts,
                                         qel::HttpServerResponse &response)
{
    const auto family = parts.find("family");
    const auto model = parts.find("model");
    sendJson(m_manager.getDeviceConfigByModel(
                 family == parts.end() ? -1 : qel::String::toInt(family->second, -1),
                 model == parts.end() ? -1 : qel::String::toInt(model->second, -1)),
             request, response);
}

void WebServer::onPutDeviceShutdown(qel::HttpServerRequest &request, qel::RestNamedParts &parts,
                                    qel::HttpServerResponse &response)
{
    RouteCall call(*this, request, parts, response);
    if (call.change() && call.confirmed())
        call.reply(m_manager.putDeviceShutdown(call.host(), call.id()));
}

void WebServer::onDelDeviceShutdown(qel::HttpServerRequest &request, qel::RestNamedParts &parts,
                                    qel::HttpServerResponse &response)
{
    RouteCall call(*this, request, parts, response);
    if (call.change() && call.confirmed())
        call.reply(m_manager.delDeviceShutdown(call.host(), call.id()));
}

void WebServer::onPutDeviceDischarge(qel::HttpServerRequest &request, qel::RestNamedParts &parts,
                                     qel::HttpServerResponse &response)
{
    RouteCall call(*this, request, parts, response);
    int discharge = 0;
    if (call.change() && call.confirmed() && call.number("discharge", discharge, 1, 3))
        call.reply(m_manager.putDeviceDischarge(call.host(), call.id(), discharge));
}

void WebServer::onPutDeviceSetICBattery(qel::HttpServerRequest &request, qel::RestNamedParts &parts,
                                        qel::HttpServerResponse &response)
{
    RouteCall call(*this, request, parts, response);
    int value = 0;
    if (call.change() && call.confirmed() && call.number("icbattery", value, 0, 1))
        call.reply(m_manager.putDeviceSetICBattery(call.host(), call.id(), value));
}

void WebServer::onPutDeviceSetLineSense(qel::HttpServerRequest &request, qel::RestNamedParts &parts,
                                        qel::HttpServerResponse &response)
{
    RouteCall call(*this, request, parts, response);
    int value = 0;
    if (call.change() && call.confirmed()
        && call.number("linesense", value, 0, 11, { 0, 1, 2, 3, 4, 11 }))
        call.reply(m_manager.putDeviceSetLineSense(call.host(), call.id(), value));
}

void WebServer::onPutDeviceProgPowerLook(qel::HttpServerRequest &request,
                                         qel::RestNamedParts &parts,
                                         qel::HttpServerResponse &response)
{
    RouteCall call(*this, request, parts, response);
    int counter = 0;
    int restart = 0;
    int status = 0;
    if (call.change() && call.confirmed() && call.number("counter", counter, 0, 65535)
        && call.number("restart", restart, 0, 1) && call.number("status", status, 0, 1))
        call.reply(
            m_manager.putDeviceProgPowerLook(call.host(), call.id(), status, restart, counter));
}

void WebServer::onPutDeviceSetSchedule(qel::HttpServerRequest &request, qel::RestNamedParts &parts,
                                       qel::HttpServerResponse &response)
{
    RouteCall call(*this, request, parts, response);
    if (call.change() && call.whole<DeviceSchedule>())
        call.reply(m_manager.putDeviceSetSchedule(call.host(), call.id(), call.body()));
}

void WebServer::onGetDeviceSchedule(qel::HttpServerRequest &request, qel::RestNamedParts &parts,
                                    qel::HttpServerResponse &response)
{
    RouteCall call(*this, request, parts, response);
    if (call.idChecked())
        call.reply(m_manager.getDeviceSchedule(call.host(), call.id()));
}

void WebServer::onPutChangeColor(qel::HttpServerRequest &request, qel::RestNamedParts &parts,
                                 qel::HttpServerResponse &response)
{
    RouteCall call(*this, request, parts, response);
    int red = 0;
    int green = 0;
    int blue = 0;
    if (call.change() && call.confirmed() && call.number("blue", blue, 0, 255)
        && call.number("green", green, 0, 255) && call.number("red", red, 0, 255))
        call.reply(m_manager.putChangeColor(call.host(), call.id(), red, green, blue,
                                            call.body().value("random").toBool()));
}

void WebServer::onPutClearEvents(qel::HttpServerRequest &request, qel::RestNamedParts &parts,
                                 qel::HttpServerResponse &response)
{
    RouteCall call(*this, request, parts, response);
    if (call.change() && call.confirmed())
        call.reply(m_manager.putClearEvents(call.host(), call.id()));
}

void WebServer::onGetDeviceLog(qel::HttpServerRequest &request, qel::RestNamedParts &parts,
                               qel::HttpServerResponse &response)
{
    RouteCall call(*this, request, parts, response);
    if (call.idChecked())
        call.reply(m_manager.getDeviceLog(call.host(), call.id()));
}

void WebServer::onGetDeviceLogHour(qel::HttpServerRequest &request, qel::RestNamedParts &parts,
                                   qel::HttpServerResponse &response)
{
    sendLog(request, parts, response, "HISTLOGHOUR");
}

void WebServer::onGetDeviceLogDay(qel::HttpServerRequest &request, qel::RestNamedParts &parts,
                                  qel::HttpServerResponse &response)
{
    sendLog(request, parts, response, "HISTLOGDAY");
}

void WebServer::onGetDeviceLogMonth(qel::HttpServerRequest &request, qel::RestNamedParts &parts,
                                    qel::HttpServerResponse &response)
{
    sendLog(request, parts, response, "HISTLOGMONTH");
}

void WebServer::sendLog(qel::HttpServerRequest &request, qel::RestNamedParts &parts,
                        qel::HttpServerResponse &response, const char *table)
{
    RouteCall call(*this, request, parts, response);
    LogPage range;
    std::int64_t limit = std::numeric_limits<std::int64_t>::max();
    if (!call.idChecked() || !call.range(range, limit))
        return;
    const std::string host = call.host() ? call.host() : "";
    const std::string id = call.id();
    const char *hostPart = call.host() ? host.c_str() : nullptr;
    // Read and written once the request lock is released: a long history holds up nobody.
    response.streamAfterHandler([=](qel::HttpServerResponse &channel) {
        const std::string requestHost = hostPart ? host : Local;
        LogStream stream(
            [&](const LogPage &page) {
                return m_operations.getDeviceLogPage(requestHost.c_str(), id.c_str(), table, page);
            },
            range, limit);
        const qel::HttpJsonResponse first = m_manager.getDeviceLogPage(
            hostPart ? host.c_str() : nullptr, id.c_str(), [&] { stream.readFirst(); });
        if (first.status != 200) {
            sendJson(first, request, channel);
            return;
        }
        channel.beginChunked(200, "application/json");
        const std::int64_t rows = stream.write(channel, [this] { return isStopRequested(); });
        qel::Logger *logger = qel::Logger::get("corvane");
        if (logger->isEnabled(qel::Logger::Trace)) {
            logger->trace("Request: " + requestLogText(request));
            logger->trace("Response: " + std::to_string(rows) + " rows of " + table);
        }
    });
}

void WebServer::onGetDeviceMailCfg(qel::HttpServerRequest &request, qel::RestNamedParts &parts,
                                   qel::HttpServerResponse &response)
{
    RouteCall call(*this, request, parts, response);
    if (call.idChecked())
        call.reply(m_manager.getDeviceMailCfg(call.host(), call.id()));
}

void WebServer::onPostDeviceMailCfg(qel::HttpServerRequest &request, qel::RestNamedParts &parts,
                                    qel::HttpServerResponse &response)
{
    RouteCall call(*this, request, parts, response);
    if (call.change() && call.whole<DeviceMailCfg>())
        call.reply(m_manager.postDeviceMailCfg(call.host(), call.id(), call.body()));
}

void WebServer::onPutDeviceMailTest(qel::HttpServerRequest &request, qel::RestNamedParts &parts,
                                    qel::HttpServerResponse &response)
{
    RouteCall call(*this, request, parts, response);
    if (call.change() && call.confirmed(false))
        call.reply(m_manager.putDeviceMailTest(call.host(), call.id()));
}

void WebServer::onDelDeviceMailTest(qel::HttpServerRequest &request, qel::RestNamedParts &parts,
                                    qel::HttpServerResponse &response)
{
    RouteCall call(*this, request, parts, response);
    if (call.change() && call.confirmed(false))
        call.reply(m_manager.delDeviceMailTest(call.host(), call.id()));
}

void WebServer::onGetDeviceEventApp(qel::HttpServerRequest &request, qel::RestNamedParts &parts,
                                    qel::HttpServerResponse &response)
{
    RouteCall call(*this, request, parts, response);
    if (call.idChecked())
        call.reply(m_manager.getDeviceEventApp(call.host(), call.id()));
}

void WebServer::onPostDeviceEventApp(qel::HttpServerRequest &request, qel::RestNamedParts &parts,
                                     qel::HttpServerResponse &response)
{
    RouteCall call(*this, request, parts, response);
    if (call.change() && call.whole<DeviceEventApp>())
        call.reply(m_manager.postDeviceEventApp(call.host(), call.id(), call.body()));
}

void WebServer::onGetDeviceDialCfg(qel::HttpServerRequest &request, qel::RestNamedParts &parts,
                                   qel::HttpServerResponse &response)
{
    RouteCall call(*this, request, parts, response);
    if (call.idChecked())
        call.reply(m_manager.getDeviceDialCfg(call.host(), call.id()));
}

void WebServer::onPostDeviceDialCfg(qel::HttpServerRequest &request, qel::RestNamedParts &parts,
                                    qel::HttpServerResponse &response)
{
    RouteCall call(*this, request, parts, response);
    if (call.change() && call.whole<DeviceDialCfg>())
        call.reply(m_manager.postDeviceDialCfg(call.host(), call.id(), call.body()));
}

void WebServer::onGetDeviceShutCfg(qel::HttpServerRequest &request, qel::RestNamedParts &parts,
                                   qel::HttpServerResponse &response)
{
    RouteCall call(*this, request, parts, response);
    if (!call.idChecked())
        return;
    const qel::HttpJsonResponse reply = m_manager.getDeviceShutCfg(call.host(), call.id());
    // A shutdown service reading a local unit's settings watches that unit for its computer.
    if (reply.status == 200 && !call.host()
        && ShutdownClients::isShutdownService(request.getHeader("User-Agent")))
        m_manager.shutdownClients().seen(call.id(), peerAddress(request), qel::System::tickCount());
    call.reply(reply);
}

void WebServer::onPostDeviceShutCfg(qel::HttpServerRequest &request, qel::RestNamedParts &parts,
                                    qel::HttpServerResponse &response)
{
    RouteCall call(*this, request, parts, response);
    if (call.change() && call.whole<DeviceShutCfg>())
        call.reply(m_manager.postDeviceShutCfg(call.host(), call.id(), call.body()));
}

void WebServer::onGetKesCfg(qel::HttpServerRequest &request, qel::RestNamedParts &parts,
                            qel::HttpServerResponse &response)
{
    RouteCall call(*this, request, parts, response);
    call.reply(m_manager.getKesCfg(call.host()));
}

void WebServer::onPostKesCfg(qel::HttpServerRequest &request, qel::RestNamedParts &parts,
                             qel::HttpServerResponse &response)
{
    RouteCall call(*this, request, parts, response);
    if (call.bodyRead() && call.whole<KesConfig>())
        call.reply(m_manager.postKesCfg(call.host(), call.body()));
}

void WebServer::onGetNotifyCfg(qel::HttpServerRequest &request, qel::RestNamedParts &parts,
                               qel::HttpServerResponse &response)
{
    RouteCall call(*this, request, parts, response);
    call.reply(m_manager.getNotifyCfg(call.host()));
}

void WebServer::onPostNotifyCfg(qel::HttpServerRequest &request, qel::RestNamedParts &parts,
                                qel::HttpServerResponse &response)
{
    RouteCall call(*this, request, parts, response);
    if (call.bodyRead() && call.whole<NotifyConfig>())
        call.reply(m_manager.postNotifyCfg(call.host(), call.body()));
}

Computer WebServer::computerInfo()
{
    Computer computer;
    computer.monVersion = MonVersion;
    computer.apiVersion = ApiVersion;
    computer.osVersion = m_manager.osInfo().getFullName();
    computer.hostname = getHostName();
    computer.ip = getIp();
    computer.port = static_cast<std::uint32_t>(getPort());
    computer.upTime = m_startTime;
    return computer;
}

std::shared_ptr<const WebServer::Hosts> WebServer::hosts() const
{
    return std::atomic_load(&m_hosts);
}

template<class Change> void WebServer::changeHosts(Change change)
{
    CacheLock lock(*this);
    auto next = std::make_shared<Hosts>(*hosts());
    change(*next);
    m_manager.cacheChanging();
    std::atomic_store(&m_hosts, std::shared_ptr<const Hosts>(std::move(next)));
    m_manager.forgetKeptReplies();
}

void WebServer::setTelvoData(const char *host, const char *id, const TelvoData &data)
{
    if (!id || !*id)
        return;
    changeHosts([&](Hosts &hosts) { hosts[hostText(host)].devices[id].copy(data); });
}

void WebServer::setTelvoData(const std::string &host, const std::string &id, const TelvoData &data)
{
    setTelvoData(host.c_str(), id.c_str(), data);
}

void WebServer::setTelvoData(const char *id, const TelvoData &data)
{
    setTelvoData(Local, id, data);
}

void WebServer::setTelvoData(const std::string &id, const TelvoData &data)
{
    setTelvoData(Local, id.c_str(), data);
}

void WebServer::setHostDevices(const std::vector<std::string> &hostNames,
                               const std::map<std::string, TelvoData> &devices)
{
    // One copy of the cache for all the names, not one for each.
    changeHosts([&](Hosts &hosts) {
        for (const std::string &host : hostNames) {
            std::map<std::string, TelvoData> &held = hosts[hostText(host.c_str())].devices;
            for (auto entry = held.begin(); entry != held.end();)
                entry = devices.count(entry->first) ? std::next(entry) : held.erase(entry);
            for (const auto &device : devices) {
                if (!device.first.empty())
                    held[device.first].copy(device.second);
            }
        }
    });
}

void WebServer::setComputer(const char *host, const Computer &computer)
{
    // The owner's tick sets the same record every 3 s: the whole cache is copied only for a
    // record that differs from the one it holds.
    const std::shared_ptr<const Hosts> current = hosts();
    const auto held = current->find(hostText(host));
    if (held != current->end() && sameComputer(held->second.computer, computer))
        return;
    changeHosts([&](Hosts &hosts) { hosts[hostText(host)].computer.copy(computer); });
}

void WebServer::setComputer(const std::string &host, const Computer &computer)
{
    setComputer(host.c_str(), computer);
}

void WebServer::setComputer(const Computer &computer)
{
    setComputer(Local, computer);
}

void WebServer::clearHosts()
{
    changeHosts([](Hosts &hosts) { hosts.clear(); });
}

void WebServer::removeHost(const char *host)
{
    changeHosts([&](Hosts &hosts) { hosts.erase(hostText(host)); });
}

void WebServer::removeHost(const std::string &host)
{
    removeHost(host.c_str());
}

} // namespace kestravon
