/*
 * Turns typed calls into HTTP requests to the network service and its JSON replies into records. A
 * public method picks a row of the request table and supplies path parts, a body maker or a
 * reader; run() builds the URL, sends, compares the status with the row's and lets the reader fill
 * the result. Failures come back as exceptions, after run() has logged them. start() sets the
 * server's URL, getApiUri() then learns the API base that the routes outside the server root are
 * built on, and stop() clears both. One mutex guards the URL, base and token, another the record
 * of failing reads.
 */
#include "telvorestclient.h"

#include "restrefusal.h"

#include "kestravon/version.h"
#include "qel/exception.h"
#include "qel/json.h"
#include "qel/jsonlogtext.h"
#include "qel/lookup.h"
#include "qel/osinfo.h"
#include "qel/system.h"

#include <cctype>
#include <cstring>
#include <optional>

#include <errno.h> // program_invocation_short_name

namespace kestravon {

namespace {

// requestUrl() treats this name like an empty computer: both mean the service's own.
const char *const LocalComputer = "localhost";

// Characters a path segment may carry as they are (RFC 3986 pchar); everything else, "/", "?",
// "#" and "%" among them, is percent-encoded, so no argument can change which route it reaches.
std::string encodeSegment(const std::string &text)
{
    static const char *const hex = "0123456789ABCDEF";
    std::string result;
    for (const unsigned char c : text) {
        // The test for 0 is needed because strchr also finds the string's terminating zero, so a
        // zero byte would pass as an allowed character. The loop variable is unsigned because
        // isalnum is undefined for negative values and the shift below must yield an index from 0
        // to 15.
        if (std::isalnum(c) || (c != 0 && std::strchr("-._~!$&'()*+,;=:@", c))) {
            result += static_cast<char>(c);
        } else {
            // One byte becomes three characters, high half first: "/" is 0x2F, so hex[2] and
            // hex[15] make "%2F".
            result += '%';
            result += hex[c >> 4];
            result += hex[c & 15];
        }
    }
    return result;
}

// The path with each "{name}" segment replaced by its encoded part.
std::string fillPath(const std::string &pattern, const std::map<std::string, std::string> &parts)
{
    std::string path;
    size_t begin = 0;
    // With "<=" the empty piece after a final "/" gets its turn too, so "a/" stays "a/". The loop
    // ends because the last segment sets end to the pattern's size and begin to one past it.
    while (begin <= pattern.size()) {
        size_t end = pattern.find('/', begin);
        if (end == std::string::npos)
            end = pattern.size();
        const std::string segment = pattern.substr(begin, end - begin);
        if (begin > 0)
            path += '/';
        // Only a whole segment is replaced: "x/{id}/y" with the id "a/b" becomes "x/a%2Fb/y",
        // while "{}" and "n{id}" stay as they are. Parts that the pattern does not name are
        // ignored.
        if (segment.size() > 2 && segment.front() == '{' && segment.back() == '}') {
            path += encodeSegment(qel::valueOr(parts, segment.substr(1, segment.size() - 2)));
        } else {
            path += segment;
        }
        begin = end + 1;
    }
    return path;
}

// The service's own account of a refused request, quoted for the log line.
std::string serviceError(const qel::HttpClientResponse &response)
{
    const qel::JsonValue error = response.getData().toJsonObject().value("error");
    if (!error.isString())
        return std::string();
    // The leading space lets run() append the result directly to the exception's message; a reply
    // without an error text adds nothing.
    return " " + qel::JsonLogText::quoted(QString::fromStdString(error.toString()));
}

// Week days 1 (Sunday) to 7 and months 1 to 12 as the service reads the masks.
qel::JsonArray maskNumbers(std::uint32_t mask, int count)
{
    qel::JsonArray numbers;
    // Bit 0 stands for number 1, and bits from count upwards are left out: mask 130 (bits 1 and 7)
    // with count 7 gives only 2. An empty mask gives an empty array.
    for (int bit = 0; bit < count; ++bit) {
        if (mask & (std::uint32_t(1) << bit))
            numbers.append(qel::JsonValue(bit + 1));
    }
    return numbers;
}

// The whole body of commands that carry no value, and the base to which several others add theirs.
// It is passed by name as a body maker, so run() calls it when it needs the body.
qel::JsonObject confirmed()
{
    qel::JsonObject body;
    body.insert("confirm", qel::JsonValue(1));
    return body;
}

} // namespace

TelvoRestClient::TelvoRestClient()
    : m_logger(qel::Logger::get("telvoclient"))
{
    m_http.setTimeout(30000);
    // A network service of this computer is the suite's own only when root or this program's
    // account holds its port: no other account gets a request, or a token, meant for it.
    m_http.setOwnServersOnly(true);
    // The program's name last: the network service tells its shutdown services by it.
    m_http.setUserAgent("Kestravon/" KESTRAVON_VERSION " (" + qel::System::osInfo().getFullName()
                        + ") " + program_invocation_short_name);
}

TelvoRestClient::~TelvoRestClient() = default;

void TelvoRestClient::start(const Url &url)
{
    // Only the server's URL is set here. The API base has to come from a successful getApiUri()
    // before a route outside the server root can be requested.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_url.copy(url);
    m_http.resume();
    m_running = true;
}

void TelvoRestClient::stop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Cleared ahead of the abort, so a run() that checks from now on throws instead of sending a
    // new request.
    m_running = false;
    // A service that accepts and never answers would otherwise hold a stop for the time-out.
    m_http.abort();
    // The poll asks for the API base only when it finds it empty. A base kept from here would send
    // the requests after the next start() to the former server. The access token is kept.
    m_apiBase.clear();
    m_url.clear();
}

bool TelvoRestClient::isRunning() const
{
    return m_running;
}

Url TelvoRestClient::getUrl() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A copy made under the lock, so the caller can go on using it while stop() clears the member.
    return m_url;
}

std::string TelvoRestClient::getApiBase() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Empty until getApiUri() has succeeded, which is the poll's sign to ask for it.
    return m_apiBase;
}

void TelvoRestClient::setAccessToken(const std::string &token)
{
    // Takes effect with the next request that changes something; run() adds no token to reads, and
    // an empty token means no header at all.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_token = token;
}

qel::HttpClient &TelvoRestClient::getHttpClient()
{
    // The poll compares this client's count of opened connections with an earlier one, to tell
    // when a restarted service may be answering.
    return m_http;
}

qel::Logger *TelvoRestClient::getLogger() const
{
    return m_logger;
}

std::string TelvoRestClient::buildUrl(const std::string &path) const
{
    // getUrl() takes m_mutex, which cannot be locked twice by one thread, so callers must not hold
    // it.
    return joinUrl(getUrl().toUrlString(), path);
}

std::string TelvoRestClient::joinUrl(const std::string &base, const std::string &path)
{
    // One leading "/" of the path is dropped, so "a/b" and "/a/b" both give base + "/a/b". A slash
    // at the end of the base is kept, and would be doubled.
    return base + "/" + (!path.empty() && path.front() == '/' ? path.substr(1) : path);
}

std::string TelvoRestClient::requestUrl(const RestRequest &request, const std::string &computer,
                                        const std::map<std::string, std::string> &parts) const
{
    std::string path = fillPath(request.path, parts);
    const std::string host = computer.empty() ? LocalComputer : computer;
    // For a computer "srv" the path "x/y" becomes "computer/srv/x/y", and an empty path becomes
    // "computer/srv" without a final slash. The name is encoded here because fillPath() has
    // encoded only the parts.
    if (request.scope == RestRequest::PerComputer && host != LocalComputer)
        path = "computer/" + encodeSegment(host) + (path.empty() ? "" : "/" + path);
    const std::string base
        = request.scope == RestRequest::ServerRoot ? getUrl().toUrlString() : getApiBase();
    // The service's own computer is the API base itself.
    return path.empty() ? base : joinUrl(base, path);
}

// Every request passes through here. A null body sends empty data, and a null reader ignores the
// reply. The caller gets a RestRefusal with the status when the service answered with another
// status than the row's, and an IOException for other qel failures; exceptions of other kinds pass
// through without a log line. The body maker and the reader run before this returns, which is why
// callers may let them capture local variables by reference.
void TelvoRestClient::run(RestRequest::Id id, const std::string &computer, const Parts &parts,
                          const BodyMaker &body, const Reader &read)
{
    const RestRequest &row = restRequest(id);
    // The request's text is made only for a line that is written: most requests log nothing.
    std::optional<qel::HttpClientRequest> request;
    // Keeps log() from reading the optional request while it is still empty, as it is when the
    // client is not running or the URL could not be built.
    bool described = false;
    const auto log = [&] {
        std::string text = std::string("TelvoClient: <") + row.operation + "> ";
        return described ? text + "Request: " + request->toString() : text;
    };
    // Declared outside the try block because the handler needs them: the exception's message does
    // not include the service's own text, and a status of 0 there means that no reply was refused.
    std::string refusal;
    int refusedStatus = 0;
    std::string query;
    if (!row.changes()) {
        // The key under which repeated failures of a read are recognised: operation "op", computer
        // "srv" and id "7" give "op srv 7". The same read of another device is thus another key,
        // with its own first error line. Changes get no key, since each of their failures is
        // logged as an error.
        query = std::string(row.operation) + " " + computer;
        for (const auto &part : parts)
            query += " " + part.second;
    }
    try {
        // Thrown inside the try block, so that a call on a stopped client is logged and reported
        // like any failed request.
        if (!isRunning())
            throw qel::IOException("Client not running", qel::ErrorCode::IO);
        request.emplace(requestUrl(row, computer, parts));
        request->setHeader("Accept", "application/json");
        if (row.changes()) {
            // The lock must end before send(): stop() takes the same mutex to abort a request that
            // hangs, and would otherwise wait for the very request it is meant to end.
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_token.empty())
                request->setHeader("Authorization", "Bearer " + m_token);
        }
        // Set once the request has its headers but before the body is made, so a failure in the
        // body maker is already logged with the request it belongs to.
        described = true;
        const qel::HttpClientData data = body ? body() : qel::HttpClientData();
        qel::HttpClientResponse response = m_http.send(row.method, *request, data);
        // The row names a single status as success: where it expects 200, a 204 counts as refused
        // too.
        if (response.getStatus() != row.success) {
            refusal = serviceError(response);
            refusedStatus = response.getStatus();
            throw RestRefusal(refusedStatus);
        }
        // Read before the success is noted: a reader that throws a qel::Exception makes this a
        // failed request, though the status was right.
        if (read)
            read(response.getData().toJsonObject());
        if (!row.changes())
            succeeded(query);
        if ((id == RestRequest::PutDeviceUser || id == RestRequest::PutDeviceSetSchedule)
            && m_logger->isEnabled(qel::Logger::Trace))
            m_logger->trace(log() + " Response: " + response.toString());
    } catch (const qel::Exception &error) {
        const std::string line = log() + ". Error: " + error.getMessage() + refusal;
        // Only the poll asks for these, and it says once that the service does not answer:
        // a line here too would give every failure twice.
        const bool pollReports = id == RestRequest::GetApiUri || id == RestRequest::GetVersion
            || id == RestRequest::GetDeviceList;
        // The order of the tests matters, because failsAgain() also records the failure. It is
        // reached only for reads that the poll does not report itself; a change skips it and goes
        // out as an error.
        if (pollReports || (!row.changes() && failsAgain(query, error.getMessage() + refusal)))
            m_logger->debug(line);
        else
            m_logger->error(line);
        // The status has to reach the caller: the poll's post() uses it to decide whether to drop
        // a pending change or to try it again later.
        if (refusedStatus != 0)
            throw RestRefusal(refusedStatus);
        // The original type is given up here, so callers need to tell apart only a refusal and an
        // I/O failure.
        throw qel::IOException(error.getMessage(), qel::ErrorCode::IO);
    }
}

bool TelvoRestClient::failsAgain(const std::string &query, const std::string &message)
{
    std::lock_guard<std::mutex> lock(m_failingMutex);
    // More than a question: fail() is told of this failure, so run() must call this once for each
    // failed read. True means that the line would only repeat what was logged before.
    return !m_failing.fail(query, message);
}

void TelvoRestClient::succeeded(const std::string &query)
{
    std::lock_guard<std::mutex> lock(m_failingMutex);
    // Tells the record that the read works again, so that a later failure is not taken for a
    // repetition.
    m_failing.recover(query);
}

void TelvoRestClient::command(RestRequest::Id id, const std::string &computer,
                              const std::string &deviceId, const JsonMaker &body)
{
    // The reply's content is ignored: returning without an exception is the only sign of success.
    // Settings that belong to no device pass an empty id, which matters only where the path has an
    // "{id}" segment.
    run(
        id, computer, { { "id", deviceId } }, [&body] { return qel::HttpClientData(body()); },
        Reader());
}

LogEntryList TelvoRestClient::logs(RestRequest::Id id, const std::string &computer,
                                   const std::string &deviceId)
{
    LogEntryList entries;
    // Entries keep the order of the reply. A failed request leaves by an exception, so an empty
    // list comes only from a reply that was accepted.
    run(id, computer, { { "id", deviceId } }, BodyMaker(),
        [&entries](const qel::JsonObject &reply) {
            const qel::JsonArray array = reply.value("logs").toArray();
            for (int i = 0; i < array.size(); ++i) {
                LogEntry entry;
                entry.fromJson(array.at(i).toObject());
                entries.push_back(entry);
            }
        });
    return entries;
}

std::string TelvoRestClient::getApiUri()
{
    std::string base;
    run(RestRequest::GetApiUri, std::string(), Parts(), BodyMaker(),
        [this, &base](const qel::JsonObject &reply) {
            // Built before the lock is taken, because buildUrl() locks the same mutex through
            // getUrl(). With the lock first, this thread would block itself.
            base = buildUrl(reply.value("uri").toString());
            std::lock_guard<std::mutex> lock(m_mutex);
            m_apiBase = base;
        });
    // The local copy is returned rather than the member, which a stop() on another thread may have
    // cleared by now.
    return base;
}

std::vector<Computer> TelvoRestClient::getComputerList()
{
    std::vector<Computer> computers;
    // The empty computer keeps the request with the service this client talks to, and the list
    // keeps the order of the reply.
    run(RestRequest::GetComputerList, std::string(), Parts(), BodyMaker(),
        [&computers](const qel::JsonObject &reply) {
            const qel::JsonArray array = reply.value("computers").toArray();
            for (int i = 0; i < array.size(); ++i) {
                Computer computer;
                computer.fromJson(array.at(i).toObject());
                computers.push_back(computer);
            }
        });
    return computers;
}

Computer TelvoRestClient::getVersion(const std::string &computer)
{
    return settings<Computer>(RestRequest::GetVersion, computer, Parts());
}

DeviceMap TelvoRestClient::getDeviceList(const std::string &computer)
{
    DeviceMap devices;
    run(RestRequest::GetDeviceList, computer, Parts(), BodyMaker(),
        [&devices](const qel::JsonObject &reply) {
            const qel::JsonArray array = reply.value("devices").toArray();
            for (int i = 0; i < array.size(); ++i) {
                const qel::JsonObject element = array.at(i).toObject();
                // Keyed by the id in the reply, so two elements with the same id share one record,
                // the later read over the earlier. An element with an empty id is stored under the
                // empty key, which the poll skips.
                devices[element.value("id").toString()].fromJson(element);
            }
        });
    return devices;
}

void TelvoRestClient::delDevice(const std::string &computer, const std::string &id)
{
    command(RestRequest::DelDevice, computer, id, confirmed);
}

void TelvoRestClient::getDeviceDetail(const std::string &computer, const std::string &id,
                                      Device &device, Regressive &regressive)
{
    // Null pointers say that the settings a reply may carry are not wanted.
    getDeviceDetail(computer, id, device, regressive, nullptr, nullptr);
}

void TelvoRestClient::getDeviceDetail(const std::string &computer, const std::string &id,
                                      Device &device, Regressive &regressive,
                                      std::optional<DeviceShutCfg> *shutdown,
                                      std::optional<DeviceEventApp> *events)
{
    // The reply is read into local records first, so a failed request or an unreadable reply
    // leaves the caller's four records as they were.
    Device readDevice;
    Regressive readRegressive;
    std::optional<DeviceShutCfg> readShutdown;
    std::optional<DeviceEventApp> readEvents;
    // A record nobody asked for is not read: its members cost a look-up each.
    const auto carried
        = [](const qel::JsonObject &object, const char *key, auto *asked, auto &read) {
              // The caller's pointer serves only as a yes or no here; its target is written at the
              // end, after run() has succeeded.
              if (!asked)
                  return;
              const qel::JsonValue value = object.value(key);
              // Without an object under the key the optional stays empty, which differs from a
              // record with default values: the poll then fetches these settings with a request of
              // their own.
              if (value.isObject())
                  read.emplace().fromJson(value.toObject());
          };
    run(RestRequest::GetDeviceDetail, computer, { { "id", id } }, BodyMaker(),
        [&](const qel::JsonObject &reply) {
            const qel::JsonObject object = reply.value("device").toObject();
            readDevice.fromJson(object);
            // The record carries the id that was asked for, whatever the reply says, so it matches
            // the key the poll files it under.
            readDevice.id = id;
            readRegressive.fromJson(object.value("regressive").toObject());
            carried(object, "shutdown", shutdown, readShutdown);
            carried(object, "eventApp", events, readEvents);
        });
    device.copy(readDevice);
    regressive.copy(readRegressive);
    // Assigned even when nothing was read, so an optional that held a record from an earlier call
    // becomes empty.
    if (shutdown)
        *shutdown = readShutdown;
    if (events)
        *events = readEvents;
}

DeviceConfig TelvoRestClient::getDeviceConfig(const std::string &computer, const std::string &id)
{
    DeviceConfig config;
    run(RestRequest::GetDeviceConfig, computer, { { "id", id } }, BodyMaker(),
        [&config](const qel::JsonObject &reply) {
            // The description is nested under "config", so it is taken out of the reply before it
            // is read.
            config.fromJson(reply.value("config").toObject());
        });
    return config;
}

DeviceConfig TelvoRestClient::getDeviceConfig(const std::string &computer, int family, int model)
{
    // A negative model asks for the family as a whole: family 3 with model -1 sends only the
    // family, while model 0 is a model like any other and sends both numbers.
    if (model < 0) {
        return settings<DeviceConfig>(RestRequest::GetFamilyConfig, computer,
                                      { { "family", std::to_string(family) } });
    }
    return settings<DeviceConfig>(
        RestRequest::GetModelConfig, computer,
        { { "family", std::to_string(family) }, { "model", std::to_string(model) } });
}

void TelvoRestClient::putDeviceUser(const std::string &computer, const std::string &id,
                                    const std::string &userName, const std::string &userProd)
{
    command(RestRequest::PutDeviceUser, computer, id, [&] {
        // Carries no "confirm" member, unlike the commands built on confirmed().
        qel::JsonObject body;
        body.insert("userName", qel::JsonValue(userName));
        body.insert("userProd", qel::JsonValue(userProd));
        return body;
    });
}

void TelvoRestClient::putDeviceShutdown(const std::string &computer, const std::string &id)
{
    command(RestRequest::PutDeviceShutdown, computer, id, confirmed);
}

void TelvoRestClient::delDeviceShutdown(const std::string &computer, const std::string &id)
{
    command(RestRequest::DelDeviceShutdown, computer, id, confirmed);
}

void TelvoRestClient::putDeviceDischarge(const std::string &computer, const std::string &id,
                                         int discharge)
{
    command(RestRequest::PutDeviceDischarge, computer, id, [&] {
        qel::JsonObject body = confirmed();
        body.insert("discharge", qel::JsonValue(discharge));
        return body;
    });
}

void TelvoRestClient::putDeviceSetICBattery(const std::string &computer, const std::string &id,
                                            int icBattery)
{
    command(RestRequest::PutDeviceSetICBattery, computer, id, [&] {
        qel::JsonObject body = confirmed();
        body.insert("icbattery", qel::JsonValue(icBattery));
        return body;
    });
}

void TelvoRestClient::putDeviceSetLineSense(const std::string &computer, const std::string &id,
                                            int lineSense)
{
    command(RestRequest::PutDeviceSetLineSense, computer, id, [&] {
        qel::JsonObject body = confirmed();
        body.insert("linesense", qel::JsonValue(lineSense));
        return body;
    });
}

void TelvoRestClient::putDeviceProgPowerLook(const std::string &computer, const std::string &id,
                                             int status, int restart, long counter)
{
    command(RestRequest::PutDeviceProgPowerLook, computer, id, [&] {
        // All three values go out in one body, so the service gets them in a single request and
        // never a new status with an old counter from this call.
        qel::JsonObject body = confirmed();
        body.insert("status", qel::JsonValue(status));
        body.insert("restart", qel::JsonValue(restart));
        body.insert("counter", qel::JsonValue(counter));
        return body;
    });
}

DeviceSchedule TelvoRestClient::getDeviceSchedule(const std::string &computer,
                                                  const std::string &id)
{
    return settings<DeviceSchedule>(RestRequest::GetDeviceSchedule, computer, { { "id", id } });
}

void TelvoRestClient::putDeviceSetSchedule(const std::string &computer, const std::string &id,
                                           const DeviceSchedule &schedule)
{
    command(RestRequest::PutDeviceSetSchedule, computer, id, [&schedule] {
        qel::JsonObject body = schedule.toJson();
        // Both masks go out as lists of numbers, so these members are written after toJson() and
        // not left to it: an allWeekDay of 65, with bits 0 and 6 set, is sent as 1 and 7.
        body.insert("allweekday", qel::JsonValue(maskNumbers(schedule.allWeekDay, 7)));
        body.insert("allmonth", qel::JsonValue(maskNumbers(schedule.allMonth, 12)));
        return body;
    });
}

void TelvoRestClient::putChangeColor(const std::string &computer, const std::string &id, int red,
                                     int green, int blue, bool random)
{
    command(RestRequest::PutChangeColor, computer, id, [&] {
        qel::JsonObject body = confirmed();
        // The three colours are sent even when random is true; nothing here chooses between them.
        body.insert("red", qel::JsonValue(red));
        body.insert("green", qel::JsonValue(green));
        body.insert("blue", qel::JsonValue(blue));
        body.insert("random", qel::JsonValue(random));
        return body;
    });
}

LogEntryList TelvoRestClient::getDeviceLog(const std::string &computer, const std::string &id)
{
    // This and the next three methods differ only in the table row; logs() reads all four replies
    // the same way.
    return logs(RestRequest::GetDeviceLog, computer, id);
}

LogEntryList TelvoRestClient::getDeviceLogHour(const std::string &computer, const std::string &id)
{
    return logs(RestRequest::GetDeviceLogHour, computer, id);
}

LogEntryList TelvoRestClient::getDeviceLogDay(const std::string &computer, const std::string &id)
{
    return logs(RestRequest::GetDeviceLogDay, computer, id);
}

LogEntryList TelvoRestClient::getDeviceLogMonth(const std::string &computer, const std::string &id)
{
    return logs(RestRequest::GetDeviceLogMonth, computer, id);
}

DeviceMailCfg TelvoRestClient::getMailConfig(const std::string &computer, const std::string &id)
{
    return settings<DeviceMailCfg>(RestRequest::GetMailConfig, computer, { { "id", id } });
}

void TelvoRestClient::postMailConfig(const std::string &computer, const std::string &id,
                                     const DeviceMailCfg &config)
{
    // The poll sends waiting mail changes through here and relies on the exception: a normal
    // return makes it clear the pending mark, unless a newer change was made meanwhile.
    command(RestRequest::PostMailConfig, computer, id, [&config] { return config.toJson(); });
}

void TelvoRestClient::putMailTest(const std::string &computer, const std::string &id)
{
    command(RestRequest::PutMailTest, computer, id, confirmed);
}

void TelvoRestClient::delMailTest(const std::string &computer, const std::string &id)
{
    command(RestRequest::DelMailTest, computer, id, confirmed);
}

DeviceEventApp TelvoRestClient::getEventApp(const std::string &computer, const std::string &id)
{
    // The poll comes here only when the device's detail reply brought no "eventApp" object in the
    // same tick.
    return settings<DeviceEventApp>(RestRequest::GetEventApp, computer, { { "id", id } });
}

void TelvoRestClient::postEventApp(const std::string &computer, const std::string &id,
                                   const DeviceEventApp &events)
{
    // Calls run() directly because command() takes a JSON object, while this record supplies
    // finished JSON text; the content type therefore has to be named here.
    run(
        RestRequest::PostEventApp, computer, { { "id", id } },
        [&events] {
            qel::HttpClientData data;
            data.setContent(events.toJsonText(), "application/json");
            return data;
        },
        Reader());
}

void TelvoRestClient::putClearEvents(const std::string &computer, const std::string &id)
{
    command(RestRequest::PutClearEvents, computer, id, confirmed);
}

DeviceDialCfg TelvoRestClient::getDialerConfig(const std::string &computer, const std::string &id)
{
    return settings<DeviceDialCfg>(RestRequest::GetDialerConfig, computer, { { "id", id } });
}

void TelvoRestClient::postDialerConfig(const std::string &computer, const std::string &id,
                                       const DeviceDialCfg &config)
{
    // The poll keeps no pending mark for dialer settings, so it does not repeat a post that fails
    // here; the exception is all the caller gets.
    command(RestRequest::PostDialerConfig, computer, id, [&config] { return config.toJson(); });
}

DeviceShutCfg TelvoRestClient::getShutdownConfig(const std::string &computer, const std::string &id)
{
    // When the owner's m_watchesUnits is set, the poll does not ask for these settings with the
    // device's detail and fetches them here, because the service takes this read as a watch of the
    // unit.
    return settings<DeviceShutCfg>(RestRequest::GetShutdownConfig, computer, { { "id", id } });
}

void TelvoRestClient::postShutdownConfig(const std::string &computer, const std::string &id,
                                         const DeviceShutCfg &config)
{
    command(RestRequest::PostShutdownConfig, computer, id, [&config] { return config.toJson(); });
}

KesConfig TelvoRestClient::getKestravonConfig(const std::string &computer)
{
    return settings<KesConfig>(RestRequest::GetKestravonConfig, computer, Parts());
}

void TelvoRestClient::postKestravonConfig(const std::string &computer, const KesConfig &config)
{
    // These settings belong to the computer and not to one device, hence the empty id.
    command(RestRequest::PostKestravonConfig, computer, std::string(),
            [&config] { return config.toJson(); });
}

NotifyConfig TelvoRestClient::getNotifyConfig(const std::string &computer)
{
    return settings<NotifyConfig>(RestRequest::GetNotifyConfig, computer, Parts());
}

void TelvoRestClient::postNotifyConfig(const std::string &computer, const NotifyConfig &config)
{
    command(RestRequest::PostNotifyConfig, computer, std::string(),
            [&config] { return config.toJson(); });
}

} // namespace kestravon
