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
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <strings.h>
#include <type_traits>
#include <utility>

#include <sys/socket.h>
#include <systemd/sd-daemon.h>

namespace kestravon {

const char *const WebServer::MonVersion = KESTRAVON_VERSION;
const char *const WebServer::ApiVersion = "1.1";

namespace {

enum Method { Get = 1, Post = 2, Put = 3, Delete = 4 };

const char Root[] = "/mon";
const char Local[] = "127.0.0.1";
const char FrameHeaders[]
    = "X-Frame-Options: DENY\r\nContent-Security-Policy: frame-ancestors 'none'";

constexpr bool isChange(int method)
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

std::string hostText(const char *host)
{
    return host && *host ? host : Local;
}

bool sameComputer(const Computer &a, const Computer &b)
{
#define KES_SAME_TEXT(member) a.member == b.member &&
    return KES_COMPUTER_TEXTS(KES_SAME_TEXT) a.port == b.port && a.upTime == b.upTime;
#undef KES_SAME_TEXT
}

// Where a route is: the server's root "/mon"; below the API base "/mon/1.1"; or there and again
// below "/mon/1.1/computer/{ip}" for another computer, those forms after every local route.
enum Where { AtRoot, Base, EachComputer };

// The reply forms: how a route's operation becomes its reply (ApiManager).
//
// Answer: the operation gives the reply itself.
struct Answer
{
};
// Text: the operation gives the reply as written already (JsonTextReply).
struct Text
{
};
// Query: a read of a unit's, looked up in the cache first; the body is what the operation
// returns, as JSON. Watched: a shutdown service reading a local unit's settings watches that
// unit for its computer.
enum Watch { Unwatched, Watched };
struct Query
{
    constexpr explicit Query(Watch watch = Unwatched)
        : watch(watch)
    { }
    Watch watch;
};
// Change: a change of a unit's, looked up in the cache first, answered status; under the cache
// lock when it stores settings the tick must not publish half of. An operation that returns a
// record answers it as the body.
enum Lock { Unlocked, UnderCacheLock };
struct Change
{
    constexpr explicit Change(int status, Lock lock = Unlocked)
        : status(status)
        , lock(lock)
    { }
    int status;
    Lock lock;
};
// Setting: one of the computer's settings, which the server has for its own computer only; a
// read under the cache lock, a change answered by an empty 200.
struct Setting
{
};
// Pages: a log read page by page into a reply streamed once the request lock is released, so a
// long history holds up nobody.
struct Pages
{
    constexpr explicit Pages(const char *table)
        : table(table)
    { }
    const char *table;
};

using Agent = TelvoManagerBase;

// What a route's operation is given, and the forms in which it asks the service for an
// operation. host is the host the reply form passes on: the request's own for Answer and Text
// (null on the local routes), the service's name of the computer for Query, Change and Pages
// ("127.0.0.1" for the local one), "127.0.0.1" for Setting.
struct RouteArguments
{
    ApiManager &manager;
    ServiceOperations &service;
    const char *host;
    const char *id;
    const qel::JsonObject &body;
    const qel::RestNamedParts &parts;
    const char *table = nullptr; // Pages
    const LogPage *page = nullptr; // Pages

    // A member the checks passed as a number, truncated toward zero.
    int number(const char *key) const
    {
        return static_cast<int>(std::trunc(body.value(key).toDouble()));
    }
    std::string text(const char *key) const { return body.value(key).toString(); }
    bool flag(const char *key) const { return body.value(key).toBool(); }
    // A number of the path; -1 when the route has no such part or it is no number.
    int part(const char *name) const
    {
        const auto found = parts.find(name);
        return found == parts.end() ? -1 : qel::String::toInt(found->second, -1);
    }

    // The agent's command Operation for the unit, given the values after the unit's id.
    template<auto Operation, class... Values>
    void command(const OperationName &operation, const Values &...values) const
    {
        static_assert(agentArguments<Operation> != nullptr,
                      "a command carries out an operation of the agent's operation table");
        const char *unit = id;
        service.command(
            call(operation, argumentsText(agentArguments<Operation>, { argumentText(values)... })),
            [&](Agent &agent) { (agent.*Operation)(unit, values...); }, nullptr);
    }
    // The same for a command without values, after which the unit's record of field is
    // cleared as the agent cleared its own.
    template<auto Operation, class Record>
    void commandClearing(const OperationName &operation,
                         std::map<std::string, Record> ServiceSettings::*field) const
    {
        const std::string unit = id;
        service.command(
            call(operation), [&](Agent &agent) { (agent.*Operation)(unit.c_str()); },
            [&](ServiceSettings &settings) { (settings.*field)[unit].clear(); });
    }

    // The body as the unit's record of field, stored in the agent by store, then kept. The
    // agent stores it as the unit's of the path, whatever the body says: the service keeps the
    // same.
    template<class Record>
    void post(const OperationName &operation, std::map<std::string, Record> ServiceSettings::*field,
              void (Agent::*store)(const char *, Record &)) const
    {
        const std::string unit = id;
        Record record;
        record.fromJson(body);
        service.post(
            call(operation, " json=" + body.toString()),
            [&](Agent &agent) {
                record.id = unit;
                (agent.*store)(unit.c_str(), record);
            },
            [&](ServiceSettings &settings) { (settings.*field)[unit].copy(record); });
    }
    // The body as the computer's record of field.
    template<class Record>
    void post(const OperationName &operation, Record ServiceSettings::*field,
              void (Agent::*store)(Record &)) const
    {
        Record record;
        record.fromJson(body);
        service.post(
            ServiceCall { operation, host, nullptr, " json=" + body.toString() },
            [&](Agent &agent) { (agent.*store)(record); },
            [&](ServiceSettings &settings) { (settings.*field).copy(record); });
    }

    // The unit's record of field changed by change(record), in the service only.
    template<class Record, class Change>
    void keep(const OperationName &operation, std::map<std::string, Record> ServiceSettings::*field,
              Change change) const
    {
        const std::string unit = id;
        service.keep(call(operation),
                     [&](ServiceSettings &settings) { change((settings.*field)[unit]); });
    }

    // The record of field the service keeps: the unit's, or the computer's.
    template<class Record>
    Record setting(const char *name, std::map<std::string, Record> ServiceSettings::*field) const
    {
        return service.setting(call({ name }), field);
    }
    template<class Record> Record setting(const char *name, Record ServiceSettings::*field) const
    {
        return service.setting(ServiceCall { { name }, host }, field);
    }

    // The unit's log that read gives, whole or, on a route of Pages, a page of it.
    LogEntryList log(const char *name, ServiceOperations::LogRead read) const
    {
        if (page)
            return service.logPage(call({ name }), read, table, *page);
        return service.log(call({ name }), read);
    }

    ServiceCall call(const OperationName &operation, std::string arguments = std::string()) const
    {
        return ServiceCall { operation, host, id, std::move(arguments) };
    }
};

// A query's result as the reply's body.
template<class Record> qel::JsonObject replyBody(const Record &record)
{
    return record.toJson();
}

// The password never leaves the service.
qel::JsonObject replyBody(const DeviceMailCfg &config)
{
    return config.toJsonWithoutPassword();
}

qel::JsonObject replyBody(const LogEntryList &entries)
{
    qel::JsonArray list;
    for (const LogEntry &entry : entries)
        list.append(qel::JsonValue(entry.toJson()));
    qel::JsonObject body;
    body.insert("logs", qel::JsonValue(list));
    return body;
}

} // namespace

// One request in a route's handler: its host and id, its JSON body, the checks of its row and
// its reply form. A check that fails has answered the request; the handler then stops.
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

    // The checks.

    // Ids from outside are checked before they go anywhere.
    bool unit()
    {
        if (kestravon::Device::isId(id()))
            return true;
        return refuse(ApiManager::deviceNotFound(id()));
    }

    // The body must be a JSON object. An empty or blank one is none: read as {}, it would reset
    // a record; a NUL byte would let a parser stop early and see something else.
    bool json()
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

    // A change of a unit's: its id, then its body.
    bool change() { return unit() && json(); }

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

    // The range a history asks for in its query.
    bool range()
    {
        const std::string refusal
            = LogStream::readRange(m_request.getQueryString(), m_range, m_limit);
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
    bool number(const char *key, int low, int high, std::initializer_list<int> only = {})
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
        const int value = static_cast<int>(std::trunc(m_body.value(key).toDouble()));
        if (only.size() != 0 && std::find(only.begin(), only.end(), value) == only.end())
            return refuse(ApiManager::error(
                400, std::string(key) + " field out of range: " + allowed + suffix));
        return true;
    }

    // A text member: present, a text, without a NUL.
    bool text(const char *key)
    {
        try {
            BodyRule::text().check(m_body, key);
        } catch (const qel::Exception &error) {
            return refuse(ApiManager::error(400, error.getMessage() + " (id=" + id() + ")"));
        }
        return true;
    }

    // The reply forms; operation(arguments) is the row's operation.

    template<class Operation> void serve(Answer, Operation operation)
    {
        static_assert(
            std::is_same_v<decltype(operation(arguments(nullptr))), qel::HttpJsonResponse>,
            "the operation of an Answer row gives the reply, a qel::HttpJsonResponse");
        reply(operation(arguments(host())));
    }

    template<class Operation> void serve(Text, Operation operation)
    {
        static_assert(std::is_same_v<decltype(operation(arguments(nullptr))), JsonTextReply>,
                      "the operation of a Text row gives the reply as written, a JsonTextReply");
        const JsonTextReply text = operation(arguments(host()));
        m_server.sendJsonText(text.status, *text.text, m_request, m_response);
    }

    template<class Operation> void serve(Query form, Operation operation)
    {
        static_assert(!std::is_void_v<decltype(operation(arguments(nullptr)))>,
                      "the operation of a Query row returns what it read, the reply's body");
        const qel::HttpJsonResponse json = m_server.m_manager.query(
            host(), id(), [&](const char *requestHost, const TelvoData &) {
                return replyBody(operation(arguments(requestHost)));
            });
        if (form.watch == Watched && json.status == 200 && !host()
            && ShutdownClients::isShutdownService(m_request.getHeader("User-Agent")))
            m_server.m_manager.shutdownClients().seen(id(), m_server.peerAddress(m_request),
                                                      qel::System::tickCount());
        reply(json);
    }

    template<class Operation> void serve(Change form, Operation operation)
    {
        using Result = decltype(operation(arguments(nullptr)));
        const bool underLock = form.lock == UnderCacheLock;
        if constexpr (std::is_void_v<Result>) {
            reply(m_server.m_manager.change(
                host(), id(), underLock, form.status,
                [&](const char *target) { operation(arguments(target)); }));
        } else {
            // Answered with what the operation returns: the record as stored.
            Result stored;
            qel::HttpJsonResponse json = m_server.m_manager.change(
                host(), id(), underLock, form.status,
                [&](const char *target) { stored = operation(arguments(target)); });
            if (json.status == form.status)
                json.document.setObject(replyBody(stored));
            reply(json);
        }
    }

    template<class Operation> void serve(Setting, Operation operation)
    {
        using Result = decltype(operation(arguments(Local)));
        reply(m_server.m_manager.computerSetting(host(), [&] {
            if constexpr (std::is_void_v<Result>) {
                operation(arguments(Local));
                return qel::HttpJsonResponse();
            } else {
                WebServer::CacheLock lock(m_server);
                return ApiManager::withBody(replyBody(operation(arguments(Local))));
            }
        }));
    }

    template<class Operation> void serve(Pages form, Operation operation)
    {
        static_assert(std::is_same_v<decltype(operation(arguments(nullptr))), LogEntryList>,
                      "the operation of a Pages row returns one page of a log, a LogEntryList");
        WebServer &server = m_server;
        const qel::HttpServerRequest request = m_request;
        const LogPage range = m_range;
        const std::int64_t limit = m_limit;
        const std::string host = this->host() ? this->host() : "";
        const std::string id = this->id();
        const bool local = !this->host();
        const qel::RestNamedParts parts = m_parts;
        const char *table = form.table;
        // Read and written once the request lock is released: a long history holds up nobody.
        m_response.streamAfterHandler([=, &server](qel::HttpServerResponse &channel) {
            const std::string requestHost = local ? std::string(Local) : host;
            const qel::JsonObject none;
            LogStream stream(
                [&](const LogPage &page) {
                    RouteArguments arguments { server.m_manager,
                                               server.m_operations,
                                               requestHost.c_str(),
                                               id.c_str(),
                                               none,
                                               parts };
                    arguments.table = table;
                    arguments.page = &page;
                    return operation(arguments);
                },
                range, limit);
            const qel::HttpJsonResponse first = server.m_manager.getDeviceLogPage(
                local ? nullptr : host.c_str(), id.c_str(), [&] { stream.readFirst(); });
            if (first.status != 200) {
                server.sendJson(first, request, channel);
                return;
            }
            channel.beginChunked(200, "application/json");
            const std::int64_t rows
                = stream.write(channel, [&server] { return server.isStopRequested(); });
            qel::Logger *logger = qel::Logger::get("corvane");
            if (logger->isEnabled(qel::Logger::Trace)) {
                logger->trace("Request: " + requestLogText(request));
                logger->trace("Response: " + std::to_string(rows) + " rows of " + table);
            }
        });
    }

private:
    RouteArguments arguments(const char *host) const
    {
        return RouteArguments {
            m_server.m_manager, m_server.m_operations, host, id(), m_body, m_parts
        };
    }

    void reply(const qel::HttpJsonResponse &json)
    {
        m_server.sendJson(json, m_request, m_response);
    }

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
    LogPage m_range;
    std::int64_t m_limit = std::numeric_limits<std::int64_t>::max();
};

namespace {

struct RouteRow
{
    int method;
    const char *path;
    Where where;
    void (*serve)(RouteCall &c);
};

template<class Form, class... Forms> constexpr bool IsOneOf = (std::is_same_v<Form, Forms> || ...);
template<class Form>
constexpr bool IsForm = IsOneOf<Form, Answer, Text, Query, Change, Setting, Pages>;
// A GET reads and a change changes; a setting is both.
template<class Form> constexpr bool FitsMethod(int method)
{
    if (std::is_same_v<Form, Setting>)
        return true;
    return std::is_same_v<Form, Change> == isChange(method);
}

// The parts of the text of a row's operation and whatever follows it: 1, 0 when it is missing,
// more when a comma outside brackets and quotes ends it (the row has a part too many).
constexpr int partsOf(const char *text)
{
    int parts = *text ? 1 : 0;
    int depth = 0;
    for (const char *c = text; *c; ++c) {
        if (*c == '"' || *c == '\'') {
            const char quote = *c;
            while (c[1] && c[1] != quote)
                c += c[1] == '\\' && c[2] ? 2 : 1;
            if (c[1])
                ++c;
        } else if (*c == '(' || *c == '[' || *c == '{') {
            ++depth;
        } else if (*c == ')' || *c == ']' || *c == '}') {
            --depth;
        } else if (*c == ',' && depth == 0) {
            ++parts;
        }
    }
    return parts;
}

// Each row of the route table (webroutes.def) as its handler: the checks, then the reply form
// around the operation. The compiler names a row's mistakes in the terms of the table; the
// operation is taken as all that follows the reply, so that a row with a part too many or too
// few is named so at its line.
#define KES_ROUTE(method, path, where, checks, reply, ...)                                         \
    RouteRow { method, path, where, [](RouteCall &c) {                                             \
                  static_assert(partsOf(#__VA_ARGS__) == 1,                                        \
                                "a route row has six parts: method, path, where, checks, reply "   \
                                "and operation");                                                  \
                  using Form = std::decay_t<decltype(reply)>;                                      \
                  static_assert(IsForm<Form>,                                                      \
                                "the reply of a route is Answer, Text, Query, Change, Setting or " \
                                "Pages");                                                          \
                  static_assert(FitsMethod<Form>(method),                                          \
                                "a GET route's reply is a read, a PUT, POST or DELETE route's a "  \
                                "Change");                                                         \
                  static_assert(!std::is_same_v<Form, Setting> || where == Base,                   \
                                "a Setting is the local computer's: its route is at Base");        \
                  static_assert(path[0] == '\0' || path[0] == '/',                                 \
                                "a route's path is empty or begins with /");                       \
                  if (checks)                                                                      \
                      c.serve(reply, [](const RouteArguments &a [[maybe_unused]]) {                \
                          return __VA_ARGS__;                                                      \
                      });                                                                          \
              } },
const RouteRow routeRows[] = {
#include "corvane/webroutes.def"
};
#undef KES_ROUTE

using Handler = void (WebServer::*)(qel::HttpServerRequest &, qel::RestNamedParts &,
                                    qel::HttpServerResponse &);

struct Route
{
    int method;
    std::string path;
    Handler handler;
};

// The local routes in the table's order, then the computer forms in the same order.
template<std::size_t... Rows> std::vector<Route> routes(std::index_sequence<Rows...>)
{
    const std::string base = std::string(Root) + "/" + WebServer::ApiVersion;
    const Handler handlers[] = { &WebServer::onRoute<Rows>... };
    std::vector<Route> list;
    for (std::size_t i = 0; i < sizeof...(Rows); ++i) {
        const RouteRow &row = routeRows[i];
        list.push_back({ row.method, (row.where == AtRoot ? Root : base) + row.path, handlers[i] });
    }
    for (std::size_t i = 0; i < sizeof...(Rows); ++i) {
        const RouteRow &row = routeRows[i];
        if (row.where == EachComputer)
            list.push_back({ row.method, base + "/computer/{ip}" + row.path, handlers[i] });
    }
    return list;
}

std::vector<Route> routes()
{
    return routes(std::make_index_sequence<std::size(routeRows)>());
}

} // namespace

template<std::size_t Row>
void WebServer::onRoute(qel::HttpServerRequest &request, qel::RestNamedParts &parts,
                        qel::HttpServerResponse &response)
{
    RouteCall call(*this, request, parts, response);
    routeRows[Row].serve(call);
}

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
