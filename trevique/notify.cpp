/*
 * Turns polled unit states into queued tray notices. On a tick, collect calls onTimer, which reads
 * the units through the client library, has compare and shutdownText find what changed since the
 * stored states, and then stores the new states as the old ones; collect queues what has text. The
 * unit maps have no lock of their own: ticks use them, and stop clears them only after the ticker
 * has ended. start must have loaded and connected the library before startTicks, and stop ends the
 * ticks before it unloads the library.
 */
#include "notify.h"

#include "bindings/libconfig.h"
#include "model/eventtexts.h"
#include "model/installdir.h"
#include "model/telvoflagscomparator.h"
#include "service/clientservice.h"

#include "qel/exception.h"
#include "qel/file.h"
#include "qel/logger.h"
#include "qel/string.h"
#include "qel/utf8.h"

#include <QDir>

#include <algorithm>
#include <set>
#include <unistd.h>

namespace kestravon {

namespace {

// The failures of a tick, each logged once per episode; a unit's reads are one kind per unit.
const std::string ListFailure = "list";
// The unit's id is appended, so one unit's lasting failure does not silence the first log line of
// another's.
const std::string ReadFailure = "read/";

// A status or failure bit that rose, and the line it gives.
template<typename Flags> struct EdgeText
{
    // A plain function pointer is enough because the lambdas in the tables capture nothing.
    bool (*raised)(const Flags &flags);
    const char *text;
    bool whileStarting = false; // told while the unit starts up
};

// In the order of the lines.
#define TREVIQUE_STATUS_TEXT(bit, code, whileStarting, mail, balloon)                              \
    { [](const DeviceFlags &f) { return bool(f.bit); }, balloon, whileStarting },
// The event list expands to one entry per event; the code and mail arguments are dropped here.
const EdgeText<DeviceFlags> StatusTexts[] = { KES_STATUS_EVENT_TEXTS(TREVIQUE_STATUS_TEXT) };
#undef TREVIQUE_STATUS_TEXT

#define TREVIQUE_FAILURE_TEXT(bit, code, mail, balloon)                                            \
    { [](const DeviceFailFlags &f) { return bool(f.bit); }, balloon },
const EdgeText<DeviceFailFlags> FailureTexts[] = { KES_FAILURE_EVENT_TEXTS(TREVIQUE_FAILURE_TEXT) };
#undef TREVIQUE_FAILURE_TEXT

// shutdownText passes the length first and the reason second, so both forms must keep %d before
// %s.
constexpr const char SecondsForm[]
    = "O equipamento será desligado em %d segundos.\r\nMotivo: %s.\r\n";
constexpr const char MinutesForm[]
    = "O equipamento será desligado em %d minutos.\r\nMotivo: %s.\r\n";

// A countdown's cause and the setting that gives its length.
struct CountdownText
{
    RegressiveCause cause;
    // A pointer to member, so that shutdownText can read the length from the unit's own settings
    // once the cause is known.
    std::uint32_t DeviceShutCfg::*length;
    const char *form;
};

// Only EndAutonomy is told in minutes. A cause without an entry here still gets a text, but one
// without a length.
const CountdownText CountdownTexts[] = {
    { Manual, &DeviceShutCfg::counterManual, SecondsForm },
    { EndAutonomy, &DeviceShutCfg::counterOpBattery, MinutesForm },
    { LoBattery, &DeviceShutCfg::counterLoBattery, SecondsForm },
    { Failure, &DeviceShutCfg::counterFailure, SecondsForm },
    { Scheduled, &DeviceShutCfg::counterTimer, SecondsForm },
    { PowerLook, &DeviceShutCfg::counterPowerLo, SecondsForm },
};

// The separator goes between lines only: "a" and "b" give "a\nb". No lines give an empty text,
// which collect later takes as no events.
std::string joined(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &line : lines)
        text += (text.empty() ? "" : "\n") + line;
    return text;
}

} // namespace

Notify::Notify()
    : m_ticker(
        [this] {
            collect();
            bool queued = false;
            {
                // The lock is released before collected is called, so an override can take
                // m_queueMutex itself without a deadlock.
                std::lock_guard<std::mutex> guard(m_queueMutex);
                queued = !m_queue.empty();
            }
            collected(queued);
        },
        "tray tick")
{
    // During construction this call reaches Notify's own logDir, even when a derived class
    // overrides it; start works the folder out again for that case. The logger set up here lets
    // start log its failures before client.cfg has been read.
    m_logDirectory = qel::File::addTrailingSeparator(logDir());
    createLogDir();
    m_loggerConfig = qel::LoggerConfig("trevique", qel::Logger::Fatal, qel::Logger::OutputFile);
    m_loggerConfig.filename = m_logDirectory + "trevique.log";
    m_logger = qel::Logger::get("trevique");
    m_logger->setConfig(m_loggerConfig);
}

Notify::~Notify()
{
    // The client library must not call a ticker that is gone.
    m_ticker.stop(m_client);
}

std::vector<NotifyMessage> Notify::onTimer()
{
    const std::string prefix = "Notify: <onTimer> ";
    std::vector<NotifyMessage> messages;
    // Asked once before and once after the list is read; both answers must be good for the list to
    // count.
    bool reached = serviceReached();
    DeviceMap devices;
    bool listed = true;
    try {
        devices = m_client.getDeviceList();
        m_episodes.recover(ListFailure);
    } catch (const qel::Exception &e) {
        if (m_episodes.fail(ListFailure))
            m_logger->error(prefix + "Error calling devices in libCLient: " + e.getMessage());
        listed = false;
    }
    // A poll that fails between the two looks leaves a list that is no longer current.
    reached = listed && reached && serviceReached();
    // watchService stands first so that its count of misses advances even when the list is empty.
    // Returning here leaves the stored states untouched, so changes during an outage show up as
    // edges at the next good tick.
    if (!watchService(reached, messages) || devices.empty())
        return messages;
    if (!m_unitsAnnounced) {
        m_unitsAnnounced = true;
        programLine("trevique", unitsText(devices));
    }

    // A unit that cannot be read now (it left the list meanwhile, a request was refused) keeps
    // its last states, and so does every other unit: its changes are told at its next good
    // read.
    std::set<std::string> unread;
    for (const auto &[id, device] : devices) {
        try {
            // Both requests are made before anything is stored: if either throws, the unit's entry
            // is not left half updated.
            const Regressive countdown = m_client.getRegressiveCounter(id.c_str());
            const DeviceShutCfg shutdown = m_client.devShutdownConfig(id.c_str());
            TelvoData &state = m_states[id];
            state.actualState.copy(device);
            state.actualRegressive.copy(countdown);
            state.shutCfg.copy(shutdown);
            m_episodes.recover(ReadFailure + id);
        } catch (const qel::Exception &e) {
            if (m_episodes.fail(ReadFailure + id))
                m_logger->error(prefix + "Error getting device list: " + e.getMessage());
            unread.insert(id);
        }
    }

    try {
        // Goes over the stored units, not the list. A unit that has left the list has equal old
        // and actual states, so it gives no new edges, but a running communication watch goes on
        // counting.
        for (auto &entry : m_states) {
            if (unread.count(entry.first) != 0)
                continue;
            messages.push_back(compare(entry.first, entry.second));
            // The new state becomes the old one only after compare; copied earlier, the two would
            // be equal and no edge would be found.
            entry.second.oldState.copy(entry.second.actualState);
            entry.second.oldRegressive.copy(entry.second.actualRegressive);
        }
    } catch (const qel::Exception &e) {
        m_logger->error(prefix + "Error copying fData: " + e.getMessage());
        // Messages built before the exception are still returned.
        m_states.clear();
    }
    return messages;
}

bool Notify::serviceReached()
{
    try {
        return !m_client.getVersion().isEmpty();
    } catch (const qel::Exception &) {
        return false;
    }
}

// Returns false from the first missed tick, before the loss is told, so units are not compared on
// stale data. With ServiceLostTicks at 3, misses one and two are silent, the third is told, and
// later ones are silent again. A single good tick resets the count.
bool Notify::watchService(bool reached, std::vector<NotifyMessage> &messages)
{
    const std::string prefix = "Notify: <onTimer> ";
    if (reached) {
        m_serviceMissed = 0;
        // The return is told only if the loss was, so an outage of one or two ticks passes without
        // any notice.
        if (m_serviceLost) {
            m_serviceLost = false;
            m_logger->fatal(prefix + "Network service <" + m_serviceUrl + "> reachable again");
            programLine("trevique", "the network service at " + m_serviceUrl + " answers again");
            // The empty id and the events-only kind match those of the loss notice, so collect
            // lets this one replace a loss notice still waiting in the queue.
            messages.emplace_back("", ProductTitle, ServiceBackText + (" (" + m_serviceUrl + ")."),
                                  "");
        }
        return true;
    }
    // Stops at the limit, so a long outage cannot overflow the counter.
    if (m_serviceMissed < ServiceLostTicks)
        ++m_serviceMissed;
    if (m_serviceMissed == ServiceLostTicks && !m_serviceLost) {
        m_serviceLost = true;
        const std::string why
            = serviceUnreachableText("trevique", serviceAddress(m_config.trevique));
        m_logger->fatal(prefix + "Error: network service <" + m_serviceUrl
                        + "> not reachable: " + why);
        programLine("trevique", why, true);
        messages.emplace_back("", ProductTitle, ServiceLostText + (" (" + m_serviceUrl + ")."), "");
    }
    return false;
}

// Gathers one tick's texts for a unit. Failure and countdown texts need isLive, while status texts
// follow tellsRise. An edge held back here is not told later, because onTimer then stores this
// state as the old one.
NotifyMessage Notify::compare(const std::string &id, const TelvoData &data)
{
    const std::string prefix = "Notify: <onTimer> ";
    const Device current(data.actualState);
    const Device previous(data.oldState);
    if (m_logger->isEnabled(qel::Logger::Trace)) {
        m_logger->trace(prefix + "actual: {" + current.toString() + "}");
        m_logger->trace(prefix + "last  : {" + previous.toString() + "}");
    }

    TelvoFlagsComparator comparator;
    comparator.compare(previous, current);
    const DeviceFlags &now = current.flags;
    const bool telling = isLive(now);
    CommunicationLossWatch &watch = m_watches[id];
    std::vector<std::string> lines;

    const DeviceFlags raised = comparator.raisedFlags();
    // A unit that is back in time cancels its watch, so a short dropout is not reported.
    if (raised.connected)
        watch.clear();
    for (const auto &entry : StatusTexts) {
        if (entry.raised(raised) && tellsRise(entry.whileStarting, now))
            lines.push_back(entry.text);
    }

    const DeviceFlags cleared = comparator.clearedFlags();
    if (cleared.connected) {
        watch.watching = true;
        // Starts at zero because the increment further down runs in this same tick and counts it
        // as 1. With NoCommunicationTicks at 20, the text comes on the 19th tick after the loss.
        watch.ticks = 0;
    }
    if (backToMains(cleared, now))
        lines.push_back(KES_MAINS_BALLOON_LINE);

    const DeviceFailFlags failures = comparator.raisedFailures();
    for (const auto &entry : FailureTexts) {
        if (entry.raised(failures) && telling)
            lines.push_back(entry.text);
    }

    const std::string shutdown = telling ? shutdownText(id, data) : std::string();

    if (watch.watching && ++watch.ticks >= NoCommunicationTicks) {
        // Ends the watch so that the loss is told once; the next fall of the connected bit starts
        // a new one.
        watch.watching = false;
        lines.push_back("Sem comunicação com o nobreak.");
    }

    // A message is returned even when both texts are empty; collect drops those.
    return NotifyMessage(id, current.userProd + " (" + current.userName + ")", joined(lines),
                         shutdown);
}

// Compares the remaining time of two ticks, where a negative value means no countdown. From -1 to
// 60 announces it, 60 to 30 says nothing, and 30 to 0 is only noted. The end then depends on that
// note: 0 to -1 tells that the shutdown started, 30 to -1 that it was cancelled.
std::string Notify::shutdownText(const std::string &id, const TelvoData &data)
{
    const int now = data.actualRegressive.remaining();
    const int before = data.oldRegressive.remaining();
    if (now > 0 && before == -1) {
        const RegressiveCause cause = data.actualRegressive.cause();
        const auto found
            = std::find_if(std::begin(CountdownTexts), std::end(CountdownTexts),
                           [cause](const CountdownText &t) { return t.cause == cause; });
        if (found == std::end(CountdownTexts))
            return qel::String::format("O equipamento será desligado.\r\nMotivo: %s.\r\n",
                                       KES_UNKNOWN_COUNTDOWN_REASON);
        // The length told is the configured one, not the time left: with 60 set and 57 remaining
        // at the poll, the text says 60.
        return qel::String::format(found->form, int(data.shutCfg.*found->length),
                                   countdownReason(cause));
    }
    if (before < 0)
        return std::string();
    if (now == 0) {
        m_countdownReached[id] = true;
        return std::string();
    }
    if (now < 0) {
        bool &reached = m_countdownReached[id];
        const bool started = reached;
        // Reset so that the unit's next countdown starts without the note of this one.
        reached = false;
        return started ? "O desligamento foi iniciado.\r\n" : "O desligamento foi cancelado.\r\n";
    }
    return std::string();
}

void Notify::collect()
{
    // Runs before the lock is taken, so the display does not wait for the library's calls.
    const std::vector<NotifyMessage> messages = onTimer();
    std::lock_guard<std::mutex> guard(m_queueMutex);
    for (const NotifyMessage &message : messages) {
        if (!message.hasEvents() && !message.hasShutdown())
            continue;
        const auto same = std::find_if(m_queue.begin(), m_queue.end(), [&](const NotifyMessage &q) {
            return q.getId() == message.getId() && q.kind() == message.kind();
        });
        // Replaced in place: the newer message keeps the older one's turn in the queue.
        if (same != m_queue.end())
            *same = message;
        else
            m_queue.push_back(message);
    }
}

void Notify::collected(bool) { }

// start does not begin the ticks itself; this is called after it, once the client is loaded.
void Notify::startTicks(int tickMs)
{
    m_ticker.start(m_client, tickMs);
}

void Notify::createLogDir()
{
    // Made directly: no shell ever sees the path.
    QDir().mkpath(qel::Utf8::toQString(logDir()));
}

// An existing folder must be writable; a missing one is accepted when it can be created in the
// installation directory. Both base paths are joined without a separator, so they must already end
// with one.
std::string Notify::logDir()
{
    const std::string install = getInstallDir();
    const std::string folder = install + "log";
    if (::access(folder.c_str(), W_OK) == 0
        || (::access(folder.c_str(), F_OK) != 0 && ::access(install.c_str(), W_OK) == 0))
        return folder;
    return getUserDataDir() + "log";
}

void Notify::start()
{
    if (m_running)
        return;
    m_logDirectory = qel::File::addTrailingSeparator(logDir());
    createLogDir();
    const std::string prefix = "Notify: <start> ";
    const std::string install = getInstallDir();
    try {
        m_config.copy(LibConfig::readClientConfig(install + "libconfig.so"));
        m_client.load(install + "libclient.so");
    } catch (const qel::Exception &e) {
        m_logger->fatal(prefix + "Error: " + e.getMessage());
        throw;
    }

    const Url url = serviceAddress(m_config.trevique);
    m_serviceUrl = url.toUrlString();
    try {
        m_client.connect(url, m_config.trevique.webToken);
    } catch (const qel::Exception &e) {
        m_logger->fatal(prefix + "Error: " + e.getMessage());
        // Leaves the library unloaded after a failed connect, so a later start can load it again.
        m_client.unload();
        throw;
    }

    const ClientLoggerConfig &logs = m_config.logger;
    configureLogger("telvoclient", logs.telvoclientFilename, logs.telvoclientLevel, false);
    configureLogger("trevique", logs.treviqueFilename, logs.treviqueLevel, true);

    m_gate.clear();
    m_logger->trace(prefix + "Client connected at: <" + m_serviceUrl + ">");
    m_unitsAnnounced = false;
    programLine("trevique",
                "the network service at " + m_serviceUrl
                    + " ([trevique] web.host and web.port in client.cfg)");
    // Set last, under the mutex run waits with. A run called before this point returns at once.
    std::lock_guard<std::mutex> guard(m_runMutex);
    m_running = true;
}

Url Notify::serviceAddress(const TreviqueConfig &config)
{
    Url url;
    url.ssl = false;
    url.host = config.webHost;
    url.port = config.webPort;
    return url;
}

// Applies a logger's file and level. With own set, the configuration is also kept for stop, and
// m_logger moves to the library's logger if it offers one; otherwise the program's own stays in
// use. Without own, a logger the library does not have is skipped.
void Notify::configureLogger(const char *name, const std::string &file, int level, bool own)
{
    qel::Logger *adopted = m_client.getLogger(name);
    qel::LoggerConfig config(name, level, qel::Logger::OutputFile);
    config.filename = m_logDirectory + file;
    if (own) {
        m_loggerConfig = config;
        if (adopted)
            m_logger = adopted;
        m_logger->setConfig(config);
    } else if (adopted) {
        adopted->setConfig(config);
    }
}

void Notify::stop()
{
    if (!m_running)
        return;
    const std::string prefix = "Notify: <stop> ";
    // A tick in progress, on the poll thread or the ticker's, ends first; none follows.
    m_ticker.stop(m_client);
    // m_logger may still be the logger taken from the client library, so it goes back to the
    // program's own before the unload; the trace line below is written after it.
    m_logger = qel::Logger::get("trevique");
    m_logger->setConfig(m_loggerConfig);
    m_client.unload();
    // Needs the ticker stopped, since ticks change these maps without a lock.
    forgetUnits();
    m_logger->trace(prefix + "Client disconnected");
    programLine("trevique", "stopped");
    {
        std::lock_guard<std::mutex> guard(m_queueMutex);
        m_queue.clear();
    }
    {
        // Changed under the mutex so that run cannot test the flag and then miss the wake-up.
        std::lock_guard<std::mutex> guard(m_runMutex);
        m_running = false;
    }
    m_stopped.notify_all();
}

// Without this, a later start would compare its first readings with states from the previous run.
void Notify::forgetUnits()
{
    m_states.clear();
    m_countdownReached.clear();
    m_watches.clear();
    m_episodes.clear();
    m_serviceMissed = 0;
    m_serviceLost = false;
}

int Notify::run()
{
    std::unique_lock<std::mutex> lock(m_runMutex);
    // The condition covers spurious wake-ups and a stop that came before the wait.
    m_stopped.wait(lock, [this] { return !m_running; });
    return 0;
}

bool Notify::isRunning() const
{
    return m_running;
}

qel::Logger *Notify::logger() const
{
    return m_logger;
}

} // namespace kestravon
