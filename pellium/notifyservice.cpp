#include "notifyservice.h"

#include "notifytext.h"
#include "storedmailpassword.h"

#include "kestravon/version.h"
#include "model/installdir.h"

#include "qel/exception.h"
#include "qel/logger.h"
#include "qel/net/net.h"
#include "qel/string.h"
#include "qel/system.h"

#include <algorithm>
#include <ctime>

namespace kestravon {

namespace {

const std::string StartPrefix = "NotifyService: <start> ";
const std::string StopPrefix = "NotifyService: <stop> ";
const std::string TickPrefix = "NotifyService: <onTimer> ";
const std::string SendPrefix = "Pellium: <sendmail> ";

const char SenderName[] = "Kestravon " KESTRAVON_VERSION;

// A test mail's outcomes, as its settings keep them.
const char TestSent[] = "sent";
const char TestRefused[] = "refused";
const char TestFailed[] = "failed";

// Keys of the failure episodes.
const std::string DevicesFailure = "devices";
const std::string VersionFailure = "version";
const std::string NotifyFailure = "notify";
std::string mailFailure(const std::string &id)
{
    return "mail " + id;
}
std::string refreshFailure(const std::string &id)
{
    return "refresh " + id;
}
std::string recipientsFailure(const std::string &id)
{
    return "recipients " + id;
}

bool hasAddress(const std::vector<qel::SmtpRecipient> &parties)
{
    return std::any_of(parties.begin(), parties.end(),
                       [](const qel::SmtpRecipient &party) { return !party.getAddress().empty(); });
}

// Ticks from then to now, across the wrap of the 32-bit tick count.
std::uint32_t elapsed(std::uint32_t then, std::uint32_t now)
{
    return now - then;
}

} // namespace

NotifyService::NotifyService(int tickMs, int retryMs)
    : ClientService("pellium",
                    [](const ClientConfig &config) {
                        return Settings { config.pellium.webHost, config.pellium.webPort,
                                          config.pellium.webToken, config.logger.pelliumFilename,
                                          config.logger.pelliumLevel };
                    })
    , m_tickMs(tickMs)
    , m_retryMs(retryMs)
    , m_ticker([this] { onTimer(); })
{ }

NotifyService::~NotifyService()
{
    NotifyService::stop();
}

void NotifyService::setCaFile(const std::string &path)
{
    m_smtp.setCaFile(path);
}

bool NotifyService::isRunning() const
{
    return m_running;
}

void NotifyService::start()
{
    if (m_running)
        return;
    startClient(StartPrefix);
    m_smtp.setServerAccount(m_config.pellium.serverAccount);
    m_smtp.resume();
    m_ticker.start(m_client, m_tickMs);
    m_running = true;
}

void NotifyService::stop()
{
    if (!m_running)
        return;
    // A tick on the poll thread ends its mail at once, so that the poll thread ends.
    m_smtp.abort();
    abortClient();
    m_ticker.stop(m_client);
    stopClient();
    m_devices.clear();
    std::size_t waiting = 0;
    for (const auto &entry : m_outboxes)
        waiting += entry.second.mails.size();
    if (waiting > 0)
        m_logger->fatal(StopPrefix + std::to_string(waiting)
                        + " mail(s) not sent: the service stopped before they could go out.");
    m_outboxes.clear();
    m_episodes.clear();
    m_logger->trace(StopPrefix + "Client disconnected");
    m_running = false;
}

void NotifyService::failOnce(const std::string &what, const std::string &text)
{
    if (isStopping())
        return;
    if (m_episodes.fail(what))
        tellFailure(std::string(), text);
    else
        m_logger->debug(text);
}

void NotifyService::failMail(const std::string &id, const std::string &text)
{
    if (m_episodes.fail(mailFailure(id)))
        tellFailure(std::string(), text);
    else
        m_logger->error(text);
}

void NotifyService::onTimer()
{
    DeviceMap list;
    bool listed = false;
    try {
        list = m_client.getDeviceList();
        m_episodes.recover(DevicesFailure);
        listed = !list.empty();
    } catch (const qel::Exception &e) {
        failOnce(DevicesFailure,
                 TickPrefix + "Error calling devices in libCLient: " + e.getMessage());
    }
    const bool answers = serviceAnswers();
    if (answers)
        announceUnits(list);
    if (listed && answers) {
        const std::set<std::string> unread = refresh(list);
        if (readNotifyConfig())
            build(unread);
    }
    // Mails already built go out whatever the network service does.
    sendWaiting();
}

bool NotifyService::serviceAnswers()
{
    try {
        m_computer = m_client.getVersion();
        m_episodes.recover(VersionFailure);
    } catch (const qel::Exception &e) {
        failOnce(VersionFailure, TickPrefix + "Error calling libCLient: " + e.getMessage());
        return false;
    }
    // The client library serves no computer while the network service does not answer; the
    // units it still lists are its last states, not news.
    return watchService(TickPrefix, m_computer);
}

std::set<std::string> NotifyService::refresh(const DeviceMap &list)
{
    std::set<std::string> unread;
    for (const auto &[id, device] : list) {
        // A unit that cannot be read now (it left the list meanwhile, a request was refused)
        // keeps its last states, and so does every other unit: its changes are found at its
        // next good read.
        try {
            const Regressive countdown = m_client.getRegressiveCounter(id.c_str());
            const DeviceMailCfg mail = m_client.devMailConfig(id.c_str());
            const DeviceShutCfg shutdown = m_client.devShutdownConfig(id.c_str());
            // Until the client library has fetched the unit's mail settings it answers the
            // defaults, which name no one: the unit waits for them with its states as they are.
            if (mail.id.empty()) {
                unread.insert(id);
                continue;
            }
            TelvoData &unit = m_devices[id];
            unit.actualState.copy(device);
            unit.actualRegressive.copy(countdown);
            unit.shutCfg.copy(shutdown);
            DeviceMailCfg &stored = m_mailConfigs[id];
            stored.copy(mail);
            testMail(id, device, stored);
        } catch (const qel::Exception &e) {
            failOnce(refreshFailure(id),
                     TickPrefix + "Error getting device info: " + e.getMessage());
            unread.insert(id);
            continue;
        }
        m_episodes.recover(refreshFailure(id));
    }
    return unread;
}

void NotifyService::testMail(const std::string &id, const Device &device, DeviceMailCfg &config)
{
    if (config.test == 0) {
        // The request is cleared: the next one gets its mail.
        m_testMails.erase(id);
        return;
    }
    if (config.enable == 0)
        return; // the request stays set
    auto found = m_testMails.find(id);
    if (found == m_testMails.end()) {
        // One mail per request, whatever comes of it: it tests the settings as they are now.
        found = m_testMails.emplace(id, TestMail { tryTestMail(id, device, config) }).first;
    }
    // The cache shows the request until its next poll; it is cleared once, and the mail is not
    // sent again while it still shows.
    if (!found->second.cleared) {
        m_client.cancelDevMailTest(id.c_str());
        found->second.cleared = true;
    }
    // Whoever asked reads the outcome with the settings; the client library posts it until it
    // is taken.
    if (!found->second.reported) {
        m_client.updDevMailConfig(id.c_str(), found->second.outcome);
        found->second.reported = true;
    }
    config.test = 0;
}

DeviceMailCfg NotifyService::tryTestMail(const std::string &id, const Device &device,
                                         const DeviceMailCfg &config)
{
    DeviceMailCfg outcome(config);
    outcome.test = 0;
    outcome.testReport = true;
    outcome.testTime = static_cast<std::uint32_t>(std::time(nullptr));
    outcome.testText.clear();
    try {
        if (send(id, subject(device.userName), NotifyText::test(config), {})) {
            outcome.testResult = TestSent;
            // Each test is its own question: every refusal is told.
            for (const qel::SmtpClient::Refusal &refusal : m_smtp.refusals()) {
                const std::string refused = refusal.address
                    + ": the server refused that recipient (\"" + refusal.reply + "\").";
                m_logger->error(SendPrefix + "Test mail of " + id + " not sent to " + refused);
                outcome.testText
                    += (outcome.testText.empty() ? "" : " ") + ("Not sent to " + refused);
            }
        } else {
            outcome.testResult = TestFailed;
            outcome.testText = "The settings name no recipient.";
        }
    } catch (const qel::ProtocolException &e) {
        m_logger->fatal(SendPrefix + "Error: " + e.getMessage());
        outcome.testResult = TestRefused;
        outcome.testText = e.getMessage();
    } catch (const qel::Exception &e) {
        m_logger->fatal(SendPrefix + "Error: " + e.getMessage());
        outcome.testResult = TestFailed;
        outcome.testText = e.getMessage();
    }
    return outcome;
}

bool NotifyService::readNotifyConfig()
{
    try {
        m_notifyConfig.copy(m_client.notifyConfig());
    } catch (const qel::Exception &e) {
        failOnce(NotifyFailure, TickPrefix + "Error calling libCLient: " + e.getMessage());
        return false;
    }
    m_episodes.recover(NotifyFailure);
    return true;
}

void NotifyService::build(const std::set<std::string> &unread)
{
    for (auto &[id, unit] : m_devices) {
        if (unread.count(id) != 0)
            continue;
        const std::string text
            = NotifyText::events(unit, m_zeroReached[id], m_batteryStates[id], m_notifyConfig);
        if (!text.empty())
            queue(id, unit.actualState.userName, text);
        // The mail holds what it was built with: the states move on at once.
        unit.oldRegressive.copy(unit.actualRegressive);
        unit.oldState.copy(unit.actualState);
    }
}

std::string NotifyService::subject(const std::string &title) const
{
    return qel::String::format("%s (%s)", title.c_str(), m_computer.ip.c_str());
}

void NotifyService::queue(const std::string &id, const std::string &title, const std::string &body)
{
    Outbox &outbox = m_outboxes[id];
    if (outbox.mails.size() >= MaxWaitingMails) {
        m_logger->fatal(SendPrefix
                        + "Too many mails waiting, not sent: " + outbox.mails.front().subject);
        outbox.mails.pop_front();
    }
    outbox.mails.push_back(Mail { subject(title), body, qel::System::tickCount(), {} });
}

void NotifyService::sendWaiting()
{
    const std::uint32_t now = qel::System::tickCount();
    for (auto &[id, outbox] : m_outboxes) {
        if (outbox.mails.empty())
            continue;
        if (outbox.failures > 0 && static_cast<std::int32_t>(now - outbox.nextTry) < 0)
            continue;
        sendFrom(id, outbox, now);
    }
}

void NotifyService::sendFrom(const std::string &id, Outbox &outbox, std::uint32_t now)
{
    while (!outbox.mails.empty()) {
        Mail &mail = outbox.mails.front();
        bool went = false;
        try {
            went = send(id, mail.subject, mail.body, mail.only);
        } catch (const qel::ProtocolException &e) {
            // The server's final word: the same mail would meet it again. The next one is
            // tried afresh, as the settings may have been mended meanwhile.
            failMail(id, SendPrefix + "Error: " + e.getMessage());
            m_logger->fatal(SendPrefix + "Mail not sent, refused by the server: " + mail.subject);
            outbox.mails.pop_front();
            outbox.failures = 0;
            continue;
        } catch (const qel::Exception &e) {
            retryLater(id, outbox, now, SendPrefix + "Error: " + e.getMessage());
            return;
        }
        if (m_episodes.recover(mailFailure(id)))
            m_logger->trace(SendPrefix + "Mails of " + id + " go out again.");
        if (went && !takeRefusals(id, outbox)) {
            retryLater(id, outbox, now,
                       SendPrefix + "Mail of " + id + " deferred for "
                           + std::to_string(outbox.mails.front().only.size())
                           + " recipient(s): " + outbox.mails.front().subject);
            return;
        }
        outbox.mails.pop_front();
        outbox.failures = 0;
    }
}

bool NotifyService::takeRefusals(const std::string &id, Outbox &outbox)
{
    std::vector<std::string> deferred;
    std::set<std::string> refused;
    for (const qel::SmtpClient::Refusal &refusal : m_smtp.refusals()) {
        if (!refusal.permanent()) {
            deferred.push_back(refusal.address);
            continue;
        }
        refused.insert(refusal.address);
        const std::string text = SendPrefix + "Mail of " + id + " not sent to " + refusal.address
            + ": the server refused that recipient (\"" + refusal.reply + "\").";
        if (m_episodes.fail("recipient " + id + " " + refusal.address, refusal.reply))
            m_logger->error(text);
        else
            m_logger->debug(text);
    }
    // A recipient that got a mail again ends its episode; one this try left out keeps it.
    const std::vector<std::string> &only = outbox.mails.front().only;
    for (const std::string &address : outbox.refused) {
        if (refused.count(address) != 0)
            continue;
        if (only.empty() || std::find(only.begin(), only.end(), address) != only.end())
            m_episodes.recover("recipient " + id + " " + address);
        else
            refused.insert(address);
    }
    outbox.refused = std::move(refused);
    if (deferred.empty())
        return true;
    outbox.mails.front().only = std::move(deferred);
    return false;
}

void NotifyService::retryLater(const std::string &id, Outbox &outbox, std::uint32_t now,
                               const std::string &text)
{
    ++outbox.failures;
    failMail(id, text);
    const std::uint32_t delay = static_cast<std::uint32_t>(m_retryMs)
        << std::min(outbox.failures - 1, 4);
    const std::uint32_t span = static_cast<std::uint32_t>(m_retryMs) * RetrySpan;
    // A mail whose next try would come too late is given up.
    while (!outbox.mails.empty() && elapsed(outbox.mails.front().built, now) + delay > span) {
        m_logger->fatal(SendPrefix + "Mail not sent, given up after "
                        + std::to_string(elapsed(outbox.mails.front().built, now) / 1000)
                        + " s: " + outbox.mails.front().subject);
        outbox.mails.pop_front();
    }
    outbox.nextTry = now + delay;
}

void NotifyService::sendmail(const std::string &id, const std::string &subject,
                             const std::string &body)
{
    send(id, subject, body, {});
}

bool NotifyService::send(const std::string &id, const std::string &subject, const std::string &body,
                         const std::vector<std::string> &only)
{
    const DeviceMailCfg &config = m_mailConfigs[id];
    if (config.enable == 0)
        return false;
    qel::SmtpRecipient sender;
    sender.set(config.from, SenderName);
    std::vector<qel::SmtpRecipient> to;
    std::vector<qel::SmtpRecipient> cc;
    std::vector<qel::SmtpRecipient> bcc;
    toRecipients(config.to, to);
    toRecipients(config.cc, cc);
    toRecipients(config.bcc, bcc);
    if (!hasAddress(to) && !hasAddress(cc) && !hasAddress(bcc)) {
        // Settings without a recipient are the user's to fix; the mail has nowhere to go.
        failOnce(recipientsFailure(id),
                 SendPrefix + "Mail of " + id + " not sent: its settings name no recipient.");
        return false;
    }
    m_episodes.recover(recipientsFailure(id));
    // Not even the length of the password shows.
    DeviceMailCfg shown(config);
    if (!shown.password.empty())
        shown.password = "********";
    // The settings come from HTTP posts: a line break in them would forge log lines.
    std::string text = shown.toString();
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    m_logger->trace(SendPrefix + "Config: " + text);
    qel::SmtpClientConnection connection;
    connection.set(config.server, static_cast<int>(config.port), config.secure != 0);
    if (config.auth != 0)
        connection.setAuth(config.username,
                           config.password.empty() ? storedPassword(id) : config.password);
    m_smtp.setEnvelopeOnly(only);
    m_smtp.send(connection, sender, to, cc, bcc, body, subject);
    return true;
}

std::string NotifyService::storedPassword(const std::string &id) const
{
    const std::string head = "No password for the login of unit " + id + ": ";
    // The network service's interface never gives the password out: it is read where that
    // service keeps it, which is on this computer only.
    const std::string &host = m_config.pellium.webHost;
    if (!qel::Net::isLoopbackHost(host))
        throw qel::NotFoundException(head + "the network service at \"" + host
                                         + "\" is on another computer, and it never gives the "
                                           "password out.",
                                     qel::ErrorCode::NotFound);
    try {
        const auto login = m_mailConfigs.find(id);
        return StoredMailPassword::read(getInstallDir() + "telvo.db", id,
                                        login != m_mailConfigs.end() ? login->second
                                                                     : DeviceMailCfg());
    } catch (const qel::Exception &e) {
        throw qel::NotFoundException(head + e.getMessage(), qel::ErrorCode::NotFound);
    }
}

void NotifyService::toRecipients(const std::vector<std::string> &texts,
                                 std::vector<qel::SmtpRecipient> &out)
{
    out.clear();
    // Quotes count inside white space as well as outside it: "\"Ana\" <a@b>" is named Ana.
    auto clean = [](const std::string &text) {
        return qel::String::trim(qel::String::unquote(qel::String::trim(text)));
    };
    for (const std::string &text : texts) {
        std::string address;
        std::string name;
        const std::size_t lt = text.find('<');
        const std::size_t gt = text.find('>');
        if (lt != std::string::npos && gt != std::string::npos && lt < gt) {
            address = clean(text.substr(lt + 1, gt - lt - 1));
            name = clean(text.substr(0, lt));
        }
        if (address.empty() && !text.empty())
            address = clean(text);
        qel::SmtpRecipient recipient;
        recipient.set(address, name);
        out.push_back(recipient);
    }
}

} // namespace kestravon
