#pragma once

#include "batteryreportstate.h"
#include "smtpclient.h"
#include "smtprecipient.h"

#include "model/computer.h"
#include "model/devicemailcfg.h"
#include "model/notifyconfig.h"
#include "model/telvodata.h"
#include "qel/failureepisodes.h"
#include "service/clientservice.h"
#include "service/pollticker.h"

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kestravon {

// The e-mail notification service: every tick it reads the units' states, countdowns and
// e-mail settings from the client library's cache and mails each unit's recipients what
// changed, in Brazilian Portuguese, and a test mail when the settings ask for one.
//
// A mail that cannot be sent is tried again with back-off for a while, with the text it was
// built with. While the network service does not answer, its units' last states make no mails.
// Everything runs in the ticks (on the client library's poll thread as each poll ends, or on
// the ticker's own); start and stop touch the fields only while no tick runs.
class NotifyService : public ClientService
{
public:
    static constexpr int TickMs = 3000;
    // The first delay before a failed mail is tried again; it doubles on each failure.
    static constexpr int RetryMs = 30000;
    // A mail is given up once it has failed for this many first delays (some 16 minutes).
    static constexpr int RetrySpan = 32;
    // Mails that may wait for one unit; a new one beyond this drops the oldest.
    static constexpr std::size_t MaxWaitingMails = 20;

    // The intervals are parameters for the tests only.
    explicit NotifyService(int tickMs = TickMs, int retryMs = RetryMs);
    ~NotifyService() override;

    // Reads "client.cfg" through the configuration library, loads the client library, connects
    // it to the network service and takes over its loggers. Throws qel::Exception when a
    // library or the connection fails, after logging it.
    void start() override;
    // Waits for a running tick and unloads the client library; mails still waiting are lost
    // (logged).
    void stop() override;
    virtual bool isRunning() const;
    // One tick.
    virtual void onTimer();
    // Mails body to the recipients of unit id under that subject; nothing when the unit's mail
    // is not enabled or its settings name no recipient (logged once per episode). A login whose
    // settings carry no password (the client library's never do) takes the one the network service
    // stored, read anew for each mail; the mail fails without a connection when that cannot be had.
    // Throws qel::Exception when the mail could not be sent, qel::ProtocolException when the
    // server refused it for good. Recipients the server refused are left out (logged by the
    // caller).
    virtual void sendmail(const std::string &id, const std::string &subject,
                          const std::string &body);
    // "Name <address>" or a bare address per text, in order; an empty text gives an empty
    // recipient.
    virtual void toRecipients(const std::vector<std::string> &texts,
                              std::vector<qel::SmtpRecipient> &out);

    // A CA bundle to trust for the mail servers' certificates in place of the system's (a
    // private CA; tests).
    void setCaFile(const std::string &path);

private:
    // A mail built from one tick's changes, waiting to go out.
    struct Mail
    {
        std::string subject;
        std::string body;
        std::uint32_t built = 0; // tick count when it was built
        // Once the server deferred some of its recipients and took the others: those left.
        std::vector<std::string> only;
    };
    // The mails of one unit, sent in order: only the oldest is tried.
    struct Outbox
    {
        std::deque<Mail> mails;
        int failures = 0; // failed tries in a row
        std::uint32_t nextTry = 0; // tick count of the next try after a failure
        // Recipients the server refused for good, told until a mail reaches them again.
        std::set<std::string> refused;
    };
    // Where a unit's test-mail request stands once its mail was tried.
    struct TestMail
    {
        DeviceMailCfg outcome; // the report of how it went
        bool reported = false;
        bool cleared = false;
    };

    // False while the network service does not answer (its units' states are not current).
    bool serviceAnswers();
    // Reads each listed unit's countdown and settings; the ids of those that could not be
    // read, whose states stay as they were.
    std::set<std::string> refresh(const DeviceMap &list);
    void testMail(const std::string &id, const Device &device, DeviceMailCfg &config);
    // Sends the test mail; the settings as they came, with its outcome to report.
    DeviceMailCfg tryTestMail(const std::string &id, const Device &device,
                              const DeviceMailCfg &config);
    bool readNotifyConfig();
    // Builds each unit's mail from its changes and moves its states on, but for the units
    // that could not be read in this tick.
    void build(const std::set<std::string> &unread);
    void queue(const std::string &id, const std::string &title, const std::string &body);
    void sendWaiting();
    void sendFrom(const std::string &id, Outbox &outbox, std::uint32_t now);
    // After a mail went out: tells the recipients the server refused. False when some were
    // only deferred: the mail waits for them.
    bool takeRefusals(const std::string &id, Outbox &outbox);
    void retryLater(const std::string &id, Outbox &outbox, std::uint32_t now,
                    const std::string &text);
    // False when nothing went out (mails off, no recipient).
    bool send(const std::string &id, const std::string &subject, const std::string &body,
              const std::vector<std::string> &only);
    std::string subject(const std::string &title) const;
    // The password unit id's settings keep in the network service's database, when that
    // service runs on this computer; qel::Exception with the reason otherwise.
    std::string storedPassword(const std::string &id) const;
    // Logs at FATAL the first failure of an episode of what, the others at DEBUG: they come
    // every tick while it lasts. A mail's failures come on its retry delays: at ERROR.
    void failOnce(const std::string &what, const std::string &text);
    void failMail(const std::string &id, const std::string &text);

    const int m_tickMs;
    const int m_retryMs;
    bool m_running = false;
    std::map<std::string, bool> m_zeroReached;
    PollTicker m_ticker;
    qel::SmtpClient m_smtp;
    std::map<std::string, TelvoData> m_devices; // by device id, in id order
    std::map<std::string, BatteryReportState> m_batteryStates;
    std::map<std::string, DeviceMailCfg> m_mailConfigs;
    NotifyConfig m_notifyConfig;
    // The network service's computer as this tick read it.
    Computer m_computer;
    std::map<std::string, TestMail> m_testMails;
    std::map<std::string, Outbox> m_outboxes;
    qel::FailureEpisodes m_episodes;
};

} // namespace kestravon
