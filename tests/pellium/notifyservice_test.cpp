// The e-mail notification service against a real SMTP server (aiosmtpd) and the fake client
// library: the mail each change of a unit makes, read back from the server, and how the service
// lives through a mail server that is away, a network service that does not answer and failing
// reads.

#include "pelliumtest.h"

#include "model/notifyconfig.h"
#include "telvo/storage/mailcfgdao.h"
#include "telvo/storage/passwordcipher.h"
#include "telvo/storage/sqldatabase.h"

#include "kestravon/version.h"
#include "qel/exception.h"
#include "tests/support/waitfor.h"

#include <QFile>
#include <QJsonArray>

#include <functional>
#include <ostream>

using kestravon::Device;
using kestravon::DeviceMailCfg;
using kestravon::Regressive;
using pelliumtest::countdown;
using pelliumtest::mailTo;
using pelliumtest::NotifyServiceTest;
using pelliumtest::unit;
using pelliumtest::UnitId;
using pelliumtest::UnitSubject;
using smtptest::addresses;
using smtptest::header;
using smtptest::SmtpTestServer;
using smtptest::strings;
using testsupport::ClientInstallation;

namespace {

// The body the service wrote, without the line end the message adds.
std::string body(const QJsonObject &mail)
{
    // As a reader shows it: a body outside ASCII travels quoted-printable.
    std::string text = mail["body"].toString().toStdString();
    // Only one line end is taken off, so a body that itself ends in one, like that of the test
    // mail, keeps it and can be compared in full.
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0)
        text.resize(text.size() - 2);
    return text;
}

// Keeps the order in which the mails came, so one comparison with a list of texts checks number,
// text and order together.
std::vector<std::string> bodies(const std::vector<QJsonObject> &mails)
{
    std::vector<std::string> result;
    for (const QJsonObject &mail : mails)
        result.push_back(body(mail));
    return result;
}

using Change = std::function<void(Device &, Regressive &)>;

// The argument is the name of a member of the device's flags, pasted into a lambda. Each use gives
// the table a change of that one flag that leaves the rest of the state alone.
#define RAISE(bit)                                                                                 \
    [](Device &d, Regressive &) {                                                                  \
        d.flags.bit = true;                                                                        \
    }
// The same for the failure bits, which are a separate set: loVInput, for one, is in both and makes
// a different line in each.
#define FAILURE(bit)                                                                               \
    [](Device &d, Regressive &) {                                                                  \
        d.fail.bit = true;                                                                         \
    }
// Replaces the whole countdown, cause and value together. The value is in milliseconds, and -1 is
// a countdown that is not running.
#define COUNT(cause, value)                                                                        \
    [](Device &, Regressive &c) {                                                                  \
        c = countdown(cause, value);                                                               \
    }
// For rows whose event starts from the plain state, a connected unit on mains without a countdown.
const Change Nothing = [](Device &, Regressive &) {
};

// The start of a line of the service's log at that level.
const std::string Fatal = "[FATAL] {pellium} ";
// The level tells the first failure of an episode from its repetitions: the tests below count
// FATAL lines for the first try and ERROR lines for the later ones.
const std::string Error = "[ERROR] {pellium} ";
const std::string Trace = "[TRACE] {pellium} ";

// A change of a unit and the mail it makes: from a connected unit on mains, the state before,
// then the state after; body "" for no mail.
struct EventCase
{
    // Also becomes the name of the test, so it has to be unique and made of letters, digits and
    // underscores.
    const char *name;
    Change before;
    Change after;
    const char *body;
};

// The struct holds std::function members, which GoogleTest cannot print; without this a failing
// row would be shown as raw bytes.
void PrintTo(const EventCase &c, std::ostream *out)
{
    *out << c.name;
}

// Each row is a change between two states that the service sees on separate ticks. The time in a
// countdown line is not the countdown's value but comes from the shutdown settings the test gives
// the unit, so 20000 ms of cause 1 is told as 21 seconds. Cause 6 gets no time and an unknown
// reason. A countdown that merely goes on, from 15000 to 12000, makes no mail.
const EventCase EventCases[] = {
    { "opWarning", Nothing, RAISE(opWarning), "Nobreak Servidor em modo atenção." },
    { "opStartup", Nothing, RAISE(opStartup), "Nobreak Servidor foi inicializado." },
    { "opStandBy", Nothing, RAISE(opStandBy), "Nobreak Servidor operando em modo stand-by." },
    { "loFInput", Nothing, RAISE(loFInput), "Frequência de rede anormal." },
    { "hiFInput", Nothing, RAISE(hiFInput), "Frequência de rede anormal." },
    { "loVInput", Nothing, RAISE(loVInput), "Tensão de rede baixa." },
    { "hiVInput", Nothing, RAISE(hiVInput), "Tensão de rede alta." },
    { "noSyncInput", Nothing, RAISE(noSyncInput), "Nobreak Servidor com falha de sincronismo." },
    { "loBattery", Nothing, RAISE(loBattery), "Nobreak Servidor com bateria baixa." },
    { "noiseInput", Nothing, RAISE(noiseInput), "Distúrbios na rede elétrica." },
    { "remoteControlActive", Nothing, RAISE(remoteControlActive), "Controle remoto acionado." },
    { "shutdownTimerActive", Nothing, RAISE(shutdownTimerActive), "Contagem regressiva ativada." },
    { "noVInputHasNoLine", Nothing, RAISE(noVInput), "" },
    { "statusWhileStartingUp", RAISE(opStartup), RAISE(opWarning), "" },
    { "backToMains", RAISE(opBattery), [](Device &d, Regressive &) { d.flags.opBattery = false; },
      "Nobreak Servidor retornou ao modo Rede." },
    { "standByToMains", RAISE(opStandBy),
      [](Device &d, Regressive &) { d.flags.opStandBy = false; },
      "Nobreak Servidor retornou ao modo Rede." },
    { "batteryToStandBy", RAISE(opBattery),
      [](Device &d, Regressive &) {
          // Both flags change in one step. The new mode is told, and the return to mains is not,
          // since the unit did not go there.
          d.flags.opBattery = false;
          d.flags.opStandBy = true;
      },
      "Nobreak Servidor operando em modo stand-by." },
    { "overtemp", Nothing, FAILURE(overtemp), "Nobreak Servidor com falha de sobretemperatura." },
    { "internal", Nothing, FAILURE(internal), "Nobreak Servidor com falha interna." },
    { "endBattery", Nothing, FAILURE(endBattery), "Nobreak Servidor: Fim de bateria." },
    { "overload", Nothing, FAILURE(overload), "Sobrecarga na saída do nobreak: Servidor." },
    { "shortcircuit", Nothing, FAILURE(shortcircuit),
      "Curto-circuito na saída do nobreak: Servidor." },
    { "abnormalVOutput", Nothing, FAILURE(abnormalVOutput),
      "Nobreak Servidor com tensão de saída anormal." },
    { "abnormalVBattery", Nothing, FAILURE(abnormalVBattery),
      "Bateria com tensão de saída anormal." },
    { "inverter", Nothing, FAILURE(inverter), "Nobreak Servidor com falha de inversor." },
    { "loVInputFailure", Nothing, FAILURE(loVInput), "Tensão de rede muito baixa." },
    { "hiPOutput", Nothing, FAILURE(hiPOutput), "Potência de saída muito alta." },
    { "tiristor", Nothing, FAILURE(tiristor), "Nobreak Servidor com falha de Tiristor." },
    { "fan", Nothing, FAILURE(fan), "Nobreak Servidor com ventilador anormal." },
    { "failureWhileStartingUp", RAISE(opStartup), FAILURE(overtemp), "" },
    { "failureWhileNotConnected", [](Device &d, Regressive &) { d.flags.connected = false; },
      FAILURE(fan), "" },
    { "twoEventsOneMail", Nothing,
      [](Device &d, Regressive &) {
          // Two events found in the same tick share one mail, the status line before the failure
          // line, with a line end between them.
          d.flags.opWarning = true;
          d.fail.overload = true;
      },
      "Nobreak Servidor em modo atenção.\r\nSobrecarga na saída do nobreak: Servidor." },
    { "manualCountdown", Nothing, COUNT(1, 20000),
      "O produto: Servidor, será desligado em 21 segundos.\r\nMotivo do shutdown: Manual." },
    { "autonomyCountdown", Nothing, COUNT(2, 420000),
      "O produto: Servidor, será desligado em 7 minutos.\r\n"
      "Motivo do shutdown: Tempo de autonomia." },
    { "lowBatteryCountdown", Nothing, COUNT(3, 30000),
      "O produto: Servidor, será desligado em 33 segundos.\r\n"
      "Motivo do shutdown: Bateria baixa." },
    { "failureCountdown", Nothing, COUNT(4, 40000),
      "O produto: Servidor, será desligado em 44 segundos.\r\n"
      "Motivo do shutdown: Fim de bateria/Falha." },
    { "scheduledCountdown", Nothing, COUNT(5, 50000),
      "O produto: Servidor, será desligado em 55 segundos.\r\n"
      "Motivo do shutdown: Agendado/Night-Off." },
    { "powerLookCountdown", Nothing, COUNT(6, 9000),
      "O produto: Servidor, será desligado.\r\nMotivo do shutdown: Desconhecido." },
    { "productTextVerbatim", [](Device &d, Regressive &) { d.userProd = "UPS %s %n 100%"; },
      COUNT(1, 20000),
      "O produto: UPS %s %n 100%, será desligado em 21 segundos.\r\n"
      "Motivo do shutdown: Manual." },
    { "countdownCancelled", COUNT(1, 15000), COUNT(1, -1),
      "O desligamento do produto: Servidor, foi cancelado." },
    { "countdownGoesOn", COUNT(1, 15000), COUNT(1, 12000), "" },
    { "countdownWhileNotConnected", [](Device &d, Regressive &) { d.flags.connected = false; },
      COUNT(1, 20000), "" },
};

class EventMailTest : public NotifyServiceTest, public testing::WithParamInterface<EventCase>
{
};

// Takes each row from the same starting point through its two states, and checks the mails that
// the second one makes.
TEST_P(EventMailTest, MailsItsLine)
{
    const EventCase &c = GetParam();
    kestravon::DeviceShutCfg shutdown;
    // Five different numbers, so that a line built from the wrong setting shows it. Four also
    // differ from the countdown values in the table, as 33 does from 30000 ms; only the 7 minutes
    // equal their 420000 ms.
    shutdown.counterManual = 21;
    shutdown.counterOpBattery = 7;
    shutdown.counterLoBattery = 33;
    shutdown.counterFailure = 44;
    shutdown.counterTimer = 55;
    units().setShutdownConfig(UnitId, shutdown);
    startService();
    ticks();
    Device device = unit();
    // Cause 0 with value -1 is a unit without a countdown.
    Regressive counter = countdown(0, -1);
    c.before(device, counter);
    serve(device, counter);
    // The service reports changes, so a tick has to see the first state before the second is
    // served. A mail that the first state makes, such as that of the running countdown in
    // countdownCancelled, is not among those checked below.
    ticks();
    c.after(device, counter);
    serve(device, counter);
    const std::vector<QJsonObject> mails = mailsWithin();
    // An empty body means that no mail may come. The row ends here, because the checks below need
    // a mail to look at.
    if (*c.body == '\0') {
        EXPECT_EQ(bodies(mails), std::vector<std::string>());
        return;
    }
    // An assertion that ends the test, because mails[0] is read next; the bodies are printed to
    // show what came instead.
    ASSERT_EQ(mails.size(), 1u) << testing::PrintToString(bodies(mails));
    EXPECT_EQ(body(mails[0]), c.body);
    EXPECT_EQ(header(mails[0], "Subject"), UnitSubject);
}

INSTANTIATE_TEST_SUITE_P(Events, EventMailTest, testing::ValuesIn(EventCases),
                         [](const testing::TestParamInfo<EventCase> &info) {
                             return std::string(info.param.name);
                         });

// The ticks follow the client library's polls: one as each poll ends, on the poll's thread, and
// none once the service stopped.
TEST_F(NotifyServiceTest, EachPollOfTheClientLibraryEndsInATick)
{
    // No tick of the service's own within the test.
    m_service = std::make_unique<kestravon::NotifyService>(60000, pelliumtest::RetryMs);
    m_service->start();
    // A tick reads the device list, so the list reads counted over one poll are the ticks that the
    // poll caused. With a period of 60000 ms none of them can be the service's own.
    EXPECT_EQ(units().listReadsOverPolls(1), 1);
    EXPECT_EQ(units().listReadsOverPolls(1), 1);
    m_service->stop();
    EXPECT_EQ(units().listReadsOverPolls(1), 0);
}

// A client library without the export: the service keeps its own time, and a poll told
// anyway changes nothing.
TEST_F(NotifyServiceTest, WithALibraryThatDoesNotTellItsPollsTheServiceTicksOnItsOwn)
{
    // Makes the registration of the listener fail. The start has to succeed all the same, as the
    // service can do without it.
    units().setFailure("setPollListener", -1);
    m_service = std::make_unique<kestravon::NotifyService>(60000, pelliumtest::RetryMs);
    m_service->start();
    // The own period is 60000 ms here, so a read counted now would mean that the poll still
    // reached the service.
    EXPECT_EQ(units().listReadsOverPolls(1), 0);
    m_service->stop();
    // The second start is there to see the service tick without the help of any poll, which the
    // period of 60000 ms above did not let it show.
    startService();
    ticks(3);
}

// A warning that was there before the service started is no news and makes no line on the first
// tick. A failure and a running countdown are told although they began earlier, since they may
// lead to a shutdown nobody has heard of. The time told is again that of the settings, 20 seconds,
// and not the 15000 ms left.
TEST_F(NotifyServiceTest, FirstTickAfterStartMailsFailuresAndCountdownsOnly)
{
    Device device = unit();
    device.flags.opWarning = true;
    device.fail.overtemp = true;
    serve(device, countdown(1, 15000));
    startService();
    const std::vector<QJsonObject> mails = mailsWithin(3);
    EXPECT_EQ(bodies(mails),
              std::vector<std::string> { "Nobreak Servidor com falha de sobretemperatura.\r\n"
                                         "O produto: Servidor, será desligado em 20 segundos.\r\n"
                                         "Motivo do shutdown: Manual." });
}

// What the end of a countdown means depends on what was seen before it: -1 after a 0 is a shutdown
// that started, and -1 straight after a running value is one that was cancelled. The steps build
// on each other within one run of the service, so their order matters.
TEST_F(NotifyServiceTest, CountdownSeenAtZeroEndsAsStartedOtherwiseAsCancelled)
{
    startService();
    ticks();
    const struct
    {
        int value;
        const char *body;
    } steps[] = {
        { 10000,
          "O produto: Servidor, será desligado em 20 segundos.\r\n"
          "Motivo do shutdown: Manual." },
        { 0, "" },
        { -1, "O desligamento do produto: Servidor, foi iniciado." },
        // The mark of zero is used up: the next countdown that stops early was cancelled.
        { 8000,
          "O produto: Servidor, será desligado em 20 segundos.\r\n"
          "Motivo do shutdown: Manual." },
        { -1, "O desligamento do produto: Servidor, foi cancelado." },
    };
    // Each step is served and waited for before the next. A 0 that came and went between two ticks
    // would not be seen, and the line after it would then say cancelled.
    for (const auto &step : steps) {
        SCOPED_TRACE(step.value);
        serve(unit(), countdown(1, step.value));
        const std::vector<std::string> mails = bodies(mailsWithin());
        EXPECT_EQ(mails,
                  *step.body ? std::vector<std::string> { step.body } : std::vector<std::string>());
    }
}

// One battery period: the unit goes on battery, then each step gives its charge and reading
// time and the report it should make ("" none).
struct BatteryStep
{
    // In percent. The report shows it cut to a whole number, so 87.6 is told as 87.
    float charge;
    // Counted from the start of the period, not from the step before, so a number smaller than the
    // last one is a reading from the past.
    std::int64_t secondsLater;
    const char *report;
};

// The space before the line end belongs to the text of the mail and has to stay.
std::string report(int charge)
{
    return "Nobreak Servidor operando em modo bateria. \r\nA bateria esta em "
        + std::to_string(charge) + "%.";
}

// Option 1 reports when the charge has fallen by more than valPercent since the last report,
// option 2 when valSecond has passed since the reading last reported, and the unknown option 3 not
// at all. With 1 and 2 the first reading on battery is told at once and a charge below 10 % is not
// told.
TEST_F(NotifyServiceTest, BatteryReportsByChargeAndByTime)
{
    // In chargeSteps the fall is measured between whole numbers: 87 - 77 = 10 is not enough and
    // 76.9, cut to 76, is. Then 76 - 66 = 10 is not enough again, though 76.9 - 66.0 is more than
    // 10, and 65 is. In readingTime the report at 200 s sets the new base, so the next one is due
    // at 260 s.
    const struct
    {
        const char *name;
        std::uint32_t option;
        std::vector<BatteryStep> steps;
    } cases[] = {
        { "chargeSteps",
          1,
          { { 87.6f, 0, "87" },
            { 80.0f, 10, "" },
            { 77.0f, 20, "" }, // not more than 10 points below 87
            { 76.9f, 30, "76" },
            { 66.0f, 40, "" },
            { 65.0f, 50, "65" },
            { 9.9f, 60, "" }, // nothing below 10 %
            { 10.0f, 70, "10" } } },
        { "readingTime",
          2,
          { { 87.0f, 0, "87" },
            { 86.0f, 30, "" },
            { 85.0f, 59, "" },
            { 84.0f, 60, "84" },
            { 8.0f, 200, "" },
            { 50.0f, 200, "50" }, // the low charge made no report and took no time
            { 49.0f, 121, "" }, // an older reading time makes no report
            { 48.0f, 260, "48" } } },
        { "unknownOption", 3, { { 87.0f, 0, "" }, { 20.0f, 600, "" } } },
    };
    startService();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        kestravon::NotifyConfig notify;
        notify.option = c.option;
        notify.valPercent = 10;
        // In milliseconds in spite of the name: 60000 is the 60 s after which readingTime expects
        // the next report.
        notify.valSecond = 60000;
        units().setNotifyConfig(notify);
        Device device = unit();
        // The unit has to be seen on mains between two cases, or the next case would go on with
        // the battery period of the last one.
        serve(device, countdown(0, -1));
        ticks();
        // The return to mains of the previous case is mailed; this period starts afresh.
        mailsWithin();
        // Reading times are set from this point by the steps, so the reports do not depend on how
        // long the test really takes between them.
        const std::int64_t start = device.last;
        device.flags.opBattery = true;
        for (const BatteryStep &step : c.steps) {
            SCOPED_TRACE(step.secondsLater);
            device.vars.cBattery = step.charge;
            // The service compares these reading times and not its own clock, which lets the test
            // put minutes between two ticks and even go back in time.
            device.last = start + step.secondsLater * 1000;
            serve(device, countdown(0, -1));
            const std::vector<std::string> mails = bodies(mailsWithin());
            if (*step.report)
                EXPECT_EQ(mails, std::vector<std::string> { report(std::stoi(step.report)) });
            else
                EXPECT_EQ(mails, std::vector<std::string>());
        }
    }
}

// One unit goes through a whole battery period, its end and the start of the next, so each check
// depends on the states served before it.
TEST_F(NotifyServiceTest, EndOfBatteryAndReturnToMainsStartAFreshPeriod)
{
    startService();
    ticks();
    Device device = unit();
    device.flags.opBattery = true;
    device.vars.cBattery = 60.0f;
    serve(device, countdown(0, -1));
    EXPECT_EQ(bodies(mailsWithin()), std::vector<std::string> { report(60) });

    // No report in the tick of the end of battery, and none after it until the next period.
    device.fail.endBattery = true;
    // A fall of 40 points arrives together with the end of battery, and the mail still has the
    // failure line alone.
    device.vars.cBattery = 20.0f;
    serve(device, countdown(0, -1));
    EXPECT_EQ(bodies(mailsWithin()),
              std::vector<std::string> { "Nobreak Servidor: Fim de bateria." });
    // Still on battery and lower again, but the end of battery has closed the period and is no
    // news any more, so nothing is mailed.
    device.vars.cBattery = 12.0f;
    serve(device, countdown(0, -1));
    EXPECT_EQ(bodies(mailsWithin()), std::vector<std::string>());

    // Both are cleared in one step and one line comes, about mains: the end of a failure has no
    // line of its own.
    device.flags.opBattery = false;
    device.fail.endBattery = false;
    serve(device, countdown(0, -1));
    EXPECT_EQ(bodies(mailsWithin()),
              std::vector<std::string> { "Nobreak Servidor retornou ao modo Rede." });
    // The next period reports its first charge at once, although it is higher than the last.
    device.flags.opBattery = true;
    device.vars.cBattery = 95.0f;
    serve(device, countdown(0, -1));
    EXPECT_EQ(bodies(mailsWithin()), std::vector<std::string> { report(95) });
}

// Follows the settings into the mail. Those in to, cc and bcc all become recipients in the
// envelope, but the one in bcc must not appear in the message. The sender's name is the product
// with its version, and the subject is the name and address of the unit.
TEST_F(NotifyServiceTest, MailGoesFromTheProductToEveryRecipient)
{
    DeviceMailCfg config = mailTo(m_smtp.port());
    // The forms a setting can take: a bare name, a quoted name with a comma in it, a quoted
    // address with spaces around it, and empty slots. Splitting at each comma would tear the
    // second entry apart.
    config.to = { "Ana Silva <ana@example.com>", "\"Silva, Bruno\" <bruno@example.com>",
                  " 'carla@example.com' ", "", "" };
    config.cc = { "Chefe <chefe@example.com>" };
    config.bcc = { "\"Auditoria\" <audit@example.com>" };
    units().setMailConfig(UnitId, config);
    Device device = unit();
    // A letter outside ASCII cannot stand in a plain mail header, so the subject has to survive
    // being encoded and decoded.
    device.userName = "Sala Técnica";
    serve(device, countdown(0, -1));
    startService();
    ticks();
    device.flags.opWarning = true;
    serve(device, countdown(0, -1));
    const std::vector<QJsonObject> mails = mailsWithin();
    ASSERT_EQ(mails.size(), 1u);
    const QJsonObject &m = mails[0];
    EXPECT_EQ(m["mail_from"].toString(), "ups@example.com");
    EXPECT_EQ(
        strings(m["rcpt_tos"]),
        (std::vector<std::string> { "ana@example.com", "bruno@example.com", "carla@example.com",
                                    "chefe@example.com", "audit@example.com" }));
    EXPECT_EQ(addresses(m, "From"),
              (std::vector<std::vector<std::string>> {
                  { "Kestravon " KESTRAVON_VERSION, "ups@example.com" } }));
    EXPECT_EQ(addresses(m, "To"),
              (std::vector<std::vector<std::string>> { { "Ana Silva", "ana@example.com" },
                                                       { "Silva, Bruno", "bruno@example.com" },
                                                       { "", "carla@example.com" } }));
    EXPECT_EQ(addresses(m, "Cc"),
              (std::vector<std::vector<std::string>> { { "Chefe", "chefe@example.com" } }));
    // The empty slots of the settings leave no empty items behind.
    EXPECT_NE(SmtpTestServer::rawHeader(m).find("\r\nTo: Ana Silva <ana@example.com>,\"Silva, "
                                                "Bruno\" <bruno@example.com>,\r\n"
                                                " <carla@example.com>\r\n"),
              std::string::npos)
        << SmtpTestServer::rawHeader(m);
    // Looks through the whole raw message, headers and body, as the hidden recipient must not show
    // up in either.
    EXPECT_EQ(SmtpTestServer::raw(m).find("audit"), std::string::npos);
    EXPECT_EQ(header(m, "Subject"), "Sala Técnica (192.0.2.10)");
    EXPECT_EQ(body(m), "Nobreak Servidor em modo atenção.");
}

TEST_F(NotifyServiceTest, MailWithoutAnyRecipientIsNotSentAndLoggedOnce)
{
    DeviceMailCfg config = mailTo(m_smtp.port());
    // A slot that holds only a space counts as empty, just like one that holds nothing.
    config.to = { "", " " };
    config.cc = { "" };
    config.bcc = {};
    units().setMailConfig(UnitId, config);
    startService();
    ticks();
    // The reference for the check after the loop: a mail without a recipient must not even open a
    // connection.
    const int connections = m_smtp.connections();
    // Three changes that would each make a mail: a warning, the return to mains, and a warning
    // again. One line in the log for all of them shows that the lack of a recipient is told per
    // episode and not per mail.
    for (bool warning : { true, false, true }) {
        Device device = unit();
        device.flags.opWarning = warning;
        serve(device, countdown(0, -1));
        EXPECT_TRUE(mailsWithin().empty());
    }
    EXPECT_EQ(m_smtp.connections(), connections);
    const std::string line
        = "Pellium: <sendmail> Mail of " + UnitId + " not sent: its settings name no recipient.";
    EXPECT_EQ(logLines(Fatal + line), 1) << log();

    // A recipient again: the next mail goes out, and a later lack of one is a new episode.
    units().setMailConfig(UnitId, mailTo(m_smtp.port()));
    // Ends the warning left by the loop, so the mail that goes out is that of the return to mains.
    serve(unit(), countdown(0, -1));
    ASSERT_EQ(mailsWithin().size(), 1u);
    units().setMailConfig(UnitId, config);
    Device device = unit();
    device.flags.opWarning = true;
    serve(device, countdown(0, -1));
    EXPECT_TRUE(mailsWithin().empty());
    EXPECT_EQ(logLines(Fatal + line), 2) << log();
}

// Two units change while the reads of the second one fail. The first must get its mail all the
// same, and the second as soon as it can be read again. For that the service has to compare with
// the last state it read in full, not with a half-read one.
TEST_F(NotifyServiceTest, AUnitThatCannotBeReadHoldsBackNoOther)
{
    const std::string other = "00112233BB";
    // Built anew on each call with the same reading time, so each round starts from a unit without
    // a change.
    const auto otherUnit = [&other] {
        Device device = testsupport::connectedUnit(other, "1700000000000");
        device.userName = "Outra";
        return device;
    };
    DeviceMailCfg otherMail = mailTo(m_smtp.port());
    // The helper is given a port and no unit, so the id has to be set here to match the unit that
    // the settings are stored for.
    otherMail.id = other;
    otherMail.to = { "bia@example.com" };
    units().setMailConfig(other, otherMail);
    serve(otherUnit(), countdown(0, -1));
    startService();
    ticks();

    // Reading the other unit fails for a while (as when it leaves the list between two reads);
    // meanwhile both units change.
    for (const char *read : { "getRegressiveCounter", "devMailConfig", "devShutdownConfig" }) {
        SCOPED_TRACE(read);
        const std::string key = std::string(read) + "(" + other + ")";
        // The key names the read and the unit, so the same read goes on working for the first
        // unit. Setting the value 1 further down ends the failure.
        units().setFailure(key.c_str(), -302);
        // One tick passes with the failing read before anything changes, so that both changes fall
        // into the time of the failure.
        ticks(1);
        Device first = unit();
        first.flags.opWarning = true;
        serve(first, countdown(0, -1));
        Device second = otherUnit();
        second.fail.fan = true;
        serve(second, countdown(0, -1));
        std::vector<QJsonObject> mails = mailsWithin();
        ASSERT_EQ(mails.size(), 1u);
        EXPECT_EQ(strings(mails[0]["rcpt_tos"]), std::vector<std::string> { "ana@example.com" });
        EXPECT_EQ(body(mails[0]), "Nobreak Servidor em modo atenção.");

        // Read again: the change it went through meanwhile is found.
        units().setFailure(key.c_str(), 1);
        // The fan failure was served while the read failed and is mailed now, which also shows
        // that the failing ticks did not mark it as already told.
        mails = mailsWithin();
        ASSERT_EQ(mails.size(), 1u);
        EXPECT_EQ(strings(mails[0]["rcpt_tos"]), std::vector<std::string> { "bia@example.com" });
        EXPECT_EQ(body(mails[0]), "Nobreak Servidor com ventilador anormal.");

        // Both back to normal for the next round.
        serve(unit(), countdown(0, -1));
        serve(otherUnit(), countdown(0, -1));
        // Takes in the mail of this step, so that the next round starts with none under way. The
        // end of the fan failure makes none.
        mails = mailsWithin();
        EXPECT_EQ(mails.size(), 1u); // "retornou ao modo Rede." for the first
    }
    // Three reads failed one after the other, which gives three lines, however many ticks each of
    // the failures lasted.
    EXPECT_EQ(logLines(Fatal + "NotifyService: <onTimer> Error getting device info: "), 3) << log();
}

TEST_F(NotifyServiceTest, LineBreaksInNamesAndAddressesAddNoHeaders)
{
    DeviceMailCfg config = mailTo(m_smtp.port());
    // A line break in an address leaves an address the server refuses (the SMTP client's
    // tests); in a name it must not reach the header.
    config.to = { "Ana\r\nBcc: evil2@example.net\r\n <ana@example.com>",
                  "Bob\nCc: evil3@example.net <bob@example.com>" };
    units().setMailConfig(UnitId, config);
    Device device = unit();
    // A blank line ends the headers of a mail. With its breaks left in, this name would add a
    // recipient header and then begin a body of its own.
    device.userName = "Sala\r\nBcc: evil4@example.net\r\n\r\nCorpo falso";
    serve(device, countdown(0, -1));
    // At this level the service writes the mail settings to its log, which the last check of the
    // test relies on.
    writeSettings("TRACE");
    startService();
    ticks();
    device.flags.opWarning = true;
    serve(device, countdown(0, -1));
    const std::vector<QJsonObject> mails = mailsWithin();
    ASSERT_EQ(mails.size(), 1u);
    const QJsonObject &m = mails[0];
    for (const QJsonValue &recipient : m["rcpt_tos"].toArray())
        EXPECT_FALSE(recipient.toString().contains("evil")) << recipient.toString().toStdString();
    std::vector<std::string> names;
    for (const QJsonValue &name : m["header_names"].toArray())
        names.push_back(name.toString().toStdString());
    // The whole list in its order, so a single header that came out of a name would make the
    // comparison fail.
    EXPECT_EQ(
        names,
        (std::vector<std::string> { "From", "To", "Subject", "Date", "Message-ID", "MIME-Version",
                                    "Content-Type", "Content-Transfer-Encoding" }));
    // The breaks are taken out and the text on both sides of them is joined, so what looked like a
    // header is now part of the one subject line.
    EXPECT_EQ(header(m, "Subject"), "SalaBcc: evil4@example.netCorpo falso (192.0.2.10)");
    EXPECT_EQ(body(m), "Nobreak Servidor em modo atenção.");
    // The settings hold the word in two names. Breaks left in them would spread the entry over
    // several lines of the log and raise this count.
    EXPECT_EQ(logLines("evil"), 1) << log(); // the settings on one line
}

TEST_F(NotifyServiceTest, TestMailGoesOutOncePerRequest)
{
    DeviceMailCfg config = mailTo(m_smtp.port());
    // The served settings keep this 1 until the test changes it, so the service has to remember
    // that it has already dealt with the request.
    config.test = 1;
    units().setMailConfig(UnitId, config);
    startService();
    // The cache shows the request for some ticks after it was cleared.
    const std::vector<QJsonObject> mails = mailsWithin(4);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(body(mails[0]),
              "Este e-mail foi enviado para teste da configuração.\r\n"
              "Servidor de Email: 127.0.0.1\r\n"
              "Porta de Email: "
                  + std::to_string(m_smtp.port())
                  + "\r\n"
                    "Endereco remetente: ups@example.com\r\n"
                    "Autenticação: desligada\r\n"
                    "Segurança: desligada\r\n");
    EXPECT_EQ(header(mails[0], "Subject"), UnitSubject);
    // The request is cleared first and the outcome is reported after that, each of them once.
    EXPECT_EQ(requests(),
              (std::vector<std::string> { "cancelDevMailTest(00112233AA)",
                                          "updDevMailConfig(00112233AA, test sent)" }));

    // The cache shows the request cleared, then a new one: a new mail.
    config.test = 0;
    // Seeing the 0 in between is what makes the following 1 a new request and not the old one
    // still showing.
    units().setMailConfig(UnitId, config);
    EXPECT_TRUE(mailsWithin().empty());
    config.test = 1;
    // Changed together with the request, to show that the second mail is made from the settings as
    // they are then.
    config.from = "nobreak@example.com";
    units().setMailConfig(UnitId, config);
    const std::vector<QJsonObject> again = mailsWithin();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_NE(body(again[0]).find("Endereco remetente: nobreak@example.com\r\n"),
              std::string::npos);
    // The helper gives the calls made since it was last asked, so these two belong to the second
    // request alone.
    EXPECT_EQ(requests(),
              (std::vector<std::string> { "cancelDevMailTest(00112233AA)",
                                          "updDevMailConfig(00112233AA, test sent)" }));
}

TEST_F(NotifyServiceTest, TestMailOnlyWhenMailIsEnabled)
{
    DeviceMailCfg config = mailTo(m_smtp.port());
    config.test = 1;
    // Mail switched off holds back both kinds, the test mail and the mail about the failure raised
    // below.
    config.enable = 0;
    units().setMailConfig(UnitId, config);
    startService();
    ticks();
    Device device = unit();
    device.fail.overtemp = true;
    serve(device, countdown(0, -1));
    EXPECT_TRUE(mailsWithin().empty());
    // The request stays set for when mail is enabled.
    EXPECT_EQ(requests(), std::vector<std::string>());
    // The request still stands and is met now. The failure that came while mail was off is not
    // mailed late: one mail arrives, and it is the test mail.
    config.enable = 1;
    units().setMailConfig(UnitId, config);
    const std::vector<QJsonObject> mails = mailsWithin();
    ASSERT_EQ(mails.size(), 1u);
    // Searching backwards from position 0 can only match at the very start, so this is a check for
    // a prefix.
    EXPECT_EQ(body(mails[0]).rfind("Este e-mail foi enviado para teste", 0), 0u);
}

TEST_F(NotifyServiceTest, FailedTestMailIsLoggedAndNotRetried)
{
    // The settings below still name the port of the stopped server, so the mail finds nobody to
    // talk to.
    m_smtp.stop();
    DeviceMailCfg config = mailTo(m_smtp.port());
    config.test = 1;
    units().setMailConfig(UnitId, config);
    // The request is cleared although the clearing fails at first: it is tried again, the mail
    // is not.
    units().setFailure("cancelDevMailTest", -320);
    startService();
    // On these ticks the clearing is tried and fails. The mail must not be tried along with it,
    // although the request still shows.
    ticks(3);
    units().setFailure("cancelDevMailTest", 1);
    ticks(3);
    ASSERT_TRUE(m_smtp.restart()) << m_smtp.error();
    // The server is back and some ticks pass, so a test mail that was kept for a retry would
    // arrive here.
    EXPECT_TRUE(mailsWithin(5).empty());
    std::vector<std::string> calls = requests();
    // How many tries the clearing takes depends on how the ticks fall, so there is only a lower
    // bound for the number of calls. It also makes sure that the list is not empty when back is
    // called.
    ASSERT_GE(calls.size(), 4u);
    // Once cleared, the outcome is reported, once.
    ASSERT_EQ(calls.back().rfind("updDevMailConfig(00112233AA, test failed: ", 0), 0u)
        << calls.back();
    // With the report taken off, the rest has to be tries to clear the request and nothing else,
    // which proves that the report came once and last.
    calls.pop_back();
    EXPECT_EQ(calls, std::vector<std::string>(calls.size(), "cancelDevMailTest(00112233AA)"));
    ticks(2);
    EXPECT_EQ(requests(), std::vector<std::string>());
    // Two things failed, the mail and the clearing, and each gives one FATAL line although the
    // clearing failed on several ticks.
    EXPECT_EQ(logLines("FATAL"), 2) << log();
    EXPECT_EQ(logLines("Pellium: <sendmail> Error: "), 1) << log();
    EXPECT_EQ(logLines("NotifyService: <onTimer> Error getting device info: "), 1) << log();
}

// Whoever asked for a test mail reads how it went with the settings: the service reports it
// through the client library, once per request.
TEST_F(NotifyServiceTest, TestMailOutcomeIsReported)
{
    // This one keeps the default options. The other two refuse at different points, one of them a
    // single recipient and the other the whole message after its data.
    SmtpTestServer::Options takes;
    SmtpTestServer::Options refusesOne;
    refusesOne.recipientReplies = { { "bad@example.com", "550 5.1.1 No such user" } };
    SmtpTestServer::Options refusesData;
    refusesData.dataReply = "554 5.6.0 Message rejected";
    const struct
    {
        const char *server;
        const SmtpTestServer::Options *options; // null: nothing listens on its port
        std::vector<std::string> to;
        const char *report; // the journal's line
        const char *text; // within the line when report is only its start
        std::size_t mails; // that the server took
    } cases[] = {
        { "taking the mail",
          &takes,
          { "ana@example.com" },
          "updDevMailConfig(00112233AA, test sent)",
          nullptr,
          1 },
        { "refusing one recipient",
          &refusesOne,
          { "ana@example.com", "bad@example.com" },
          "updDevMailConfig(00112233AA, test sent: Not sent to bad@example.com: the server "
          "refused that recipient (\"550 5.1.1 No such user\").)",
          nullptr,
          1 },
        { "refusing the mail",
          &refusesData,
          { "ana@example.com" },
          "updDevMailConfig(00112233AA, test refused: ",
          "554 5.6.0 Message rejected",
          0 },
        { "down",
          nullptr,
          { "ana@example.com" },
          "updDevMailConfig(00112233AA, test failed: ",
          "curl_easy_perform() failed",
          0 },
        { "named no recipient",
          &takes,
          { "" },
          "updDevMailConfig(00112233AA, test failed: The settings name no recipient.)",
          nullptr,
          0 },
    };
    startService();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.server);
        // A new server for each case, so that the number of messages checked at the end belongs to
        // this case alone.
        SmtpTestServer smtp;
        // Started even for the case that wants it down: the settings need a port to name, and the
        // stop further on then leaves nothing listening there.
        ASSERT_TRUE(smtp.start(c.options ? *c.options : takes)) << smtp.error();
        DeviceMailCfg config = mailTo(smtp.port());
        if (!c.options)
            smtp.stop();
        config.to = c.to;
        config.test = 1;
        units().setMailConfig(UnitId, config);
        std::vector<std::string> calls;
        // The two calls can come in at different looks, and the helper hands each over only once,
        // so they are collected until the report, the later of the two, is there.
        ASSERT_TRUE(testsupport::waitFor(
            [&] {
                const std::vector<std::string> more = requests();
                calls.insert(calls.end(), more.begin(), more.end());
                return !calls.empty() && calls.back().rfind("updDevMailConfig(", 0) == 0;
            },
            20000));
        // The same two calls in each case, so a request is cleared and reported also when no mail
        // could go out.
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0], "cancelDevMailTest(00112233AA)");
        // Where the end of the line depends on the mail library, the case gives the start and a
        // text from within; the other lines are known in full.
        if (c.text) {
            EXPECT_EQ(calls[1].rfind(c.report, 0), 0u) << calls[1];
            EXPECT_NE(calls[1].find(c.text), std::string::npos) << calls[1];
        } else {
            EXPECT_EQ(calls[1], c.report);
        }
        // The report took the request away: nothing more, until the next one.
        ticks(2);
        EXPECT_EQ(requests(), std::vector<std::string>());
        EXPECT_EQ(smtp.messages().size(), c.mails);
    }
}

// Mails made while the server is away wait for it and arrive in order, with the text they were
// built with. The second one says that the shutdown started because a 0 was seen before the end,
// and that is long past when the mail is sent.
TEST_F(NotifyServiceTest, MailServerDownThenBackGetsTheMailsAsBuilt)
{
    writeSettings("ERROR");
    m_smtp.stop();
    startService();
    ticks();
    // A countdown seen at zero and then ended is a started shutdown, however long its mail
    // waits.
    serve(unit(), countdown(1, 10000));
    // Each state needs a tick of its own, or the 0 between the running value and the -1 would be
    // missed and the mail would speak of a cancelled shutdown.
    ticks();
    serve(unit(), countdown(1, 0));
    ticks();
    serve(unit(), countdown(1, -1));
    ticks(8);
    ASSERT_TRUE(m_smtp.restart()) << m_smtp.error();
    const std::vector<QJsonObject> mails = m_smtp.waitForMessages(2);
    EXPECT_EQ(bodies(mails),
              (std::vector<std::string> { "O produto: Servidor, será desligado em 20 segundos.\r\n"
                                          "Motivo do shutdown: Manual.",
                                          "O desligamento do produto: Servidor, foi iniciado." }));
    // Some more ticks, so that a mail sent a second time would show in the count.
    ticks(2);
    EXPECT_EQ(m_smtp.messages().size(), 2u);
    EXPECT_EQ(logLines("FATAL"), 1) << log();
    // The first failed try is written as FATAL and opens the episode, the later ones as ERROR. The
    // level set at the top of the test is ERROR so that these get written at all.
    EXPECT_EQ(logLines(Fatal + "Pellium: <sendmail> Error: "), 1) << log();
    EXPECT_GE(logLines(Error + "Pellium: <sendmail> Error: "), 1) << log();
}

// Five recipients, one of them refused for good and one greylisted: the three others get the
// mail at once, the greylisted one on the next try, and the refused one is told once however
// many mails it misses.
TEST_F(NotifyServiceTest, EveryRecipientWhoCanGetTheMailGetsIt)
{
    SmtpTestServer smtp;
    SmtpTestServer::Options options;
    // In SMTP a reply of 550 is a permanent refusal. Greylisting is a temporary one, which ends
    // when the same recipient is tried again a little later.
    options.recipientReplies = { { "bad@example.com", "550 5.1.1 No such user" } };
    options.greylisted = { "grey@example.com" };
    ASSERT_TRUE(smtp.start(options)) << smtp.error();
    DeviceMailCfg config = mailTo(smtp.port());
    config.to = { "ana@example.com", "bad@example.com", "bob@example.com" };
    config.cc = { "grey@example.com" };
    config.bcc = { "dani@example.com" };
    units().setMailConfig(UnitId, config);
    writeSettings("ERROR");
    startService();
    ticks();
    Device device = unit();
    device.fail.fan = true;
    serve(device, countdown(0, -1));
    // Two messages come from one event. The first goes to the three who can have it at once and
    // the second to the greylisted one alone, so nobody gets the mail twice.
    std::vector<QJsonObject> mails = smtp.waitForMessages(2);
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(
        strings(mails[0]["rcpt_tos"]),
        (std::vector<std::string> { "ana@example.com", "bob@example.com", "dani@example.com" }));
    EXPECT_EQ(strings(mails[1]["rcpt_tos"]), std::vector<std::string> { "grey@example.com" });
    EXPECT_EQ(body(mails[1]), body(mails[0]));
    // The next mail goes out whole, the refused recipient aside.
    device.flags.opWarning = true;
    serve(device, countdown(0, -1));
    // The server keeps the messages it took, so 3 is the total and the new one is mails[2]. The
    // greylisted recipient is now taken together with the others.
    mails = smtp.waitForMessages(3);
    ASSERT_EQ(mails.size(), 3u);
    EXPECT_EQ(strings(mails[2]["rcpt_tos"]),
              (std::vector<std::string> { "ana@example.com", "bob@example.com", "grey@example.com",
                                          "dani@example.com" }));
    ticks(3);
    m_service->stop();
    // Two mails missed this recipient, and the line about it is there once.
    EXPECT_EQ(logLines(Error + "Pellium: <sendmail> Mail of " + UnitId
                       + " not sent to bad@example.com: the server refused that recipient "
                         "(\"550 5.1.1 No such user\")."),
              1)
        << log();
    EXPECT_EQ(smtp.messages().size(), 3u);
}

// A mail the server refuses for good is not tried again; the next event's mail is.
TEST_F(NotifyServiceTest, MailRefusedForGoodIsNotRetried)
{
    SmtpTestServer smtp;
    SmtpTestServer::Options options;
    // A reply starting with 5 to the message itself is final, unlike a server that does not
    // answer, so there is no point in a further try.
    options.dataReply = "554 5.6.0 Message rejected";
    ASSERT_TRUE(smtp.start(options)) << smtp.error();
    units().setMailConfig(UnitId, mailTo(smtp.port()));
    writeSettings("ERROR");
    startService();
    ticks();
    Device device = unit();
    device.fail.fan = true;
    serve(device, countdown(0, -1));
    // Counts the tries and not the messages, since a message that was refused is not among those
    // the server took.
    ASSERT_TRUE(testsupport::waitFor([&] { return smtp.dataAttempts() == 1; }, 10000));
    // Retries would come after 1, 2 and 4 delays.
    ticks(8 * pelliumtest::RetryMs / pelliumtest::TickMs);
    EXPECT_EQ(smtp.dataAttempts(), 1);
    device.flags.opWarning = true;
    serve(device, countdown(0, -1));
    ASSERT_TRUE(testsupport::waitFor([&] { return smtp.dataAttempts() == 2; }, 10000));
    ticks(8 * pelliumtest::RetryMs / pelliumtest::TickMs);
    m_service->stop();
    EXPECT_EQ(smtp.dataAttempts(), 2);
    // The error of the transfer is FATAL once for the episode. Each refused mail is also a mail
    // lost, so it gets a FATAL line of its own, with the subject to tell which unit it was about.
    EXPECT_EQ(logLines(Fatal + "Pellium: <sendmail> Error: curl_easy_perform() failed: "), 1)
        << log();
    EXPECT_EQ(logLines("the server answered \"554 5.6.0 Message rejected\""), 2) << log();
    EXPECT_EQ(logLines(Fatal + "Pellium: <sendmail> Mail not sent, refused by the server: "
                       + UnitSubject),
              2)
        << log();
}

TEST_F(NotifyServiceTest, MailNotSentWithinTheRetrySpanIsGivenUp)
{
    m_smtp.stop();
    startService();
    ticks();
    Device device = unit();
    device.flags.opWarning = true;
    serve(device, countdown(0, -1));
    // Tries at 0, 1, 3, 7 and 15 retry delays, then the next would come after the span.
    const int span = pelliumtest::RetryMs * kestravon::NotifyService::RetrySpan;
    // The whole span in ticks, and 5 more to leave room for the last try and for the line about
    // giving up.
    ticks(span / pelliumtest::TickMs + 5);
    EXPECT_EQ(logLines("Pellium: <sendmail> Mail not sent, given up after "), 1) << log();
    EXPECT_EQ(logLines(UnitSubject), 1) << log();
    ASSERT_TRUE(m_smtp.restart()) << m_smtp.error();
    // The server is back, but a mail that was given up is dropped and not kept, so nothing may
    // arrive any more.
    EXPECT_TRUE(mailsWithin(10).empty());
}

TEST_F(NotifyServiceTest, LoginGoesOverVerifiedStartTls)
{
    SmtpTestServer secure;
    SmtpTestServer::Options options;
    // The server offers TLS and insists on it, so a message that arrives has gone through the
    // switch to an encrypted session first.
    options.tls = true;
    options.requireTls = true;
    options.auth = "ups:s3cr3t-word";
    ASSERT_TRUE(secure.start(options)) << secure.error();
    DeviceMailCfg config = mailTo(secure.port());
    config.server = "localhost";
    config.secure = 1;
    config.auth = 1;
    config.username = "ups";
    config.password = "s3cr3t-word";
    units().setMailConfig(UnitId, config);
    writeSettings("TRACE");
    // Made here instead of by the usual helper, because the CA file is set between the
    // construction and the start.
    m_service
        = std::make_unique<kestravon::NotifyService>(pelliumtest::TickMs, pelliumtest::RetryMs);
    // The server shows a certificate of its own making, so the service is told to accept that one
    // as the root for its check.
    m_service->setCaFile(secure.certificate());
    m_service->start();
    ticks();
    Device device = unit();
    device.fail.fan = true;
    serve(device, countdown(0, -1));
    const std::vector<QJsonObject> mails = secure.waitForMessages(1);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_TRUE(mails[0]["tls"].toBool());
    EXPECT_EQ(mails[0]["login"].toString(), "ups");
    EXPECT_EQ(body(mails[0]), "Nobreak Servidor com ventilador anormal.");
    m_service->stop();
    EXPECT_GE(logLines("Pellium: <sendmail> Config: "), 1) << log();
    // The settings are in the log at this level, as the line before proves. Searching for a part
    // of the password would also find a shortened form of it.
    EXPECT_EQ(log().find("s3cr3t"), std::string::npos) << log();
}

TEST_F(NotifyServiceTest, LoginRefusedWithoutTls)
{
    // The refusal comes before any connection, so the server need not exist.
    DeviceMailCfg config = mailTo(m_smtp.port());
    // An address where no mail server answers. If the service did try to connect, the log would
    // show a connection error and not the refusal expected below.
    config.server = "192.0.2.25";
    config.auth = 1;
    config.username = "ups";
    config.password = "s3cr3t-word";
    units().setMailConfig(UnitId, config);
    writeSettings("TRACE");
    startService();
    ticks();
    Device device = unit();
    device.fail.fan = true;
    serve(device, countdown(0, -1));
    ticks(3);
    // Stopped before the log is read, so that no further line is written between the checks.
    m_service->stop();
    EXPECT_EQ(logLines(Fatal
                       + "Pellium: <sendmail> Error: Login to \"192.0.2.25\" refused without "
                         "TLS: the password is never sent in the clear."),
              1)
        << log();
    // The refusal must not quote the password it speaks of, and neither may the settings written
    // at this level.
    EXPECT_EQ(log().find("s3cr3t"), std::string::npos) << log();
    EXPECT_EQ(m_smtp.connections(), 0);
}

// The unit's mail settings in the database file as the network service stores them, the
// password protected with the key beside the registry stand-in.
void storeMailSettings(const std::string &file, const DeviceMailCfg &config)
{
    qel::SqlDataBaseConfig settings;
    settings.driver = "QSQLITE";
    settings.databaseName = file;
    qel::SqlDataBase db;
    db.configure(settings);
    db.open();
    // Storing through this table encrypts the password and makes the key file when there is none.
    // The cases below depend on that: the key is removed before each of them, and the case that
    // takes the key file away can do so only because the store has just written one.
    kestravon::MailCfgDAO table(&db, "MAILCFG");
    if (!table.exists())
        table.create();
    table.store(config);
}

// Also false when fewer bytes were written than asked for. Truncating matters when a key is
// replaced, as nothing of the old one may remain behind the new.
bool writeBytes(const std::string &file, const QByteArray &bytes)
{
    QFile out(QString::fromStdString(file));
    return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(bytes) == bytes.size();
}

// The client library's settings never carry the password: a login takes the one stored in
// telvo.db on this computer. When that cannot be had the mail fails before any connection, with
// one FATAL line for the episode and the password in no line.
TEST_F(NotifyServiceTest, LoginWithoutAPasswordToReadFailsBeforeAnyConnection)
{
    const std::string database = m_install.dir() + "telvo.db";
    const std::string key = kestravon::PasswordCipher::keyFile();
    DeviceMailCfg stored = mailTo(m_smtp.port());
    stored.auth = 1;
    stored.username = "ups";
    stored.password = "s3cr3t-word";
    // Gives back a function that stores later, after the loop has cleared the files. The settings
    // are copied into it, and the path stays a reference to the test's own string, which outlives
    // the calls.
    const auto store = [&](const DeviceMailCfg &config) {
        return [&database, config] {
            storeMailSettings(database, config);
        };
    };
    DeviceMailCfg otherUnit(stored);
    // All else is the same as in the unit's own settings, so only the id can be the reason why no
    // row is found.
    otherUnit.id = "00112233BB";
    DeviceMailCfg noPassword(stored);
    noPassword.password.clear();
    // Each case fails at another point on the way to the password: the service is on another
    // computer, the database is missing or unreadable, the row or its password is missing, or the
    // key is gone or does not match.
    const struct
    {
        const char *name;
        std::string host; // of the network service
        std::function<void()> prepare;
        // The part of the line that tells the cases apart. It is looked for behind the common
        // head, which is the same for all of them.
        std::string reason;
    } cases[] = {
        { "network service elsewhere", "192.0.2.1", store(stored),
          "the network service at \"192.0.2.1\" is on another computer, and it never gives the "
          "password out." },
        { "no database", "localhost", [] {}, "Error opening database. " },
        { "not a database", "127.0.0.1",
          [&] { ASSERT_TRUE(writeBytes(database, QByteArray(4096, 'x'))); },
          "file is not a database" },
        { "only another unit's row", "localhost", store(otherUnit),
          "No mail settings of the unit in <" + database + ">." },
        { "no password stored", "localhost", store(noPassword),
          "No password in the unit's mail settings in <" + database + ">." },
        { "key file gone", "localhost",
          [&] {
              // The store has to come first, since it needs a key to encrypt with and writes a new
              // one if none is there.
              store(stored)();
              ASSERT_TRUE(QFile::remove(QString::fromStdString(key)));
          },
          "Error reading password key file \"" + key + "\": " },
        { "another key", "localhost",
          [&] {
              // The row stays encrypted under the key that is overwritten here, so there is a key
              // to read, but the wrong one.
              store(stored)();
              ASSERT_TRUE(writeBytes(key, QByteArray(32, 'k')));
          },
          "Error decrypting password: it does not match the key file \"" + key + "\"." },
    };
    // These are the settings as the client library gives them: the login is on and the password is
    // empty, which sends the service to the database.
    DeviceMailCfg served(stored);
    served.password.clear();
    units().setMailConfig(UnitId, served);
    // The first tick after the start mails the failure.
    Device device = unit();
    // Served once for all cases. Each case starts the service anew, and a failure that is already
    // there is mailed on the first tick, so no further change is needed.
    device.fail.fan = true;
    serve(device, countdown(0, -1));
    const std::string head
        = "Pellium: <sendmail> Error: No password for the login of unit " + UnitId + ": ";
    // Counts the lines that hold the start and, behind it, the reason. Counting the two separately
    // would not do, as they could then come from different lines.
    const auto linesWith = [this](const std::string &start, const std::string &reason) {
        int count = 0;
        for (const QString &line : QString::fromStdString(log()).split('\n')) {
            const std::string text = line.toStdString();
            const std::size_t at = text.find(start);
            // The comparison adds 1 or 0. The position is tested first, because a search from npos
            // would not mean anything.
            count += at != std::string::npos && text.find(reason, at) != std::string::npos;
        }
        return count;
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The -wal and -shm files are what SQLite keeps beside a database in write-ahead mode.
        // Left over from the last case, they could be taken for part of the next database.
        for (const std::string &file : { database, database + "-wal", database + "-shm", key })
            QFile::remove(QString::fromStdString(file));
        c.prepare();
        // Noted before the service runs, because SQLite creates a missing database when it is
        // opened for writing. The reader must not leave an empty one behind for the network
        // service to find.
        const bool hadDatabase = QFile::exists(QString::fromStdString(database));
        m_install.writeClientConfig(ClientInstallation::clientConfig(
            { { "pellium", ClientInstallation::webGroup("pellium", c.host, 4470) } }, "TRACE"));
        // The log goes on from case to case, so the number of lines so far is taken here and one
        // more is expected after the run.
        const int fatal = logLines(Fatal + head);
        startService();
        // Tries at 0, 1 and 3 retry delays.
        ticks(4 * pelliumtest::RetryMs / pelliumtest::TickMs + 2);
        m_service->stop();
        EXPECT_EQ(logLines(Fatal + head), fatal + 1) << log();
        // Each case has a reason of its own, so the FATAL line is found once in the whole log. The
        // two tries after it come as ERROR lines with the same reason.
        EXPECT_EQ(linesWith(Fatal + head, c.reason), 1) << log();
        EXPECT_GE(linesWith(Error + head, c.reason), 2) << log();
        EXPECT_EQ(QFile::exists(QString::fromStdString(database)), hadDatabase)
            << "the reader made a database file";
    }
    // The mail server is running all the time, so no connection means that the missing password
    // stopped each mail before it reached the network.
    EXPECT_EQ(m_smtp.connections(), 0);
    EXPECT_TRUE(m_smtp.messages().empty());
    EXPECT_EQ(log().find("s3cr3t"), std::string::npos) << log();
}

TEST_F(NotifyServiceTest, UnitsOfAServiceThatDoesNotAnswerMakeNoMails)
{
    startService();
    ticks();
    serve(unit(), countdown(1, 15000));
    // Makes the countdown known to the service. The checks after the silence depend on it, since
    // only a known countdown can be no news.
    ASSERT_EQ(mailsWithin().size(), 1u);

    // As the client library serves them while the service is away: not connected, countdowns
    // inactive, no computer.
    units().setComputer(kestravon::Computer());
    Device lost = unit();
    lost.flags.connected = false;
    // Taken by itself, a running countdown that turns to -1 is a cancelled shutdown. With the
    // whole service away it only means that nothing is known, so no mail may say that it was
    // cancelled.
    serve(lost, countdown(1, -1));
    EXPECT_TRUE(mailsWithin(4).empty());
    // Told once it has been silent for 9 s, with the cause and the settings that name the
    // service's address.
    EXPECT_TRUE(testsupport::waitFor([&] { return logLines("[pellium] web.") > 0; }, 30000))
        << log();
    // More ticks in the same silence, so that the counts below show the line is written once and
    // not on each tick.
    EXPECT_TRUE(mailsWithin(4).empty());
    EXPECT_EQ(logLines(Fatal + "NotifyService: <onTimer> "), 1) << log();
    EXPECT_EQ(logLines("[pellium] web."), 1) << log();

    // Back, with the countdown still running and a failure that came meanwhile: only news.
    units().reset();
    // The mail settings are given again after the reset, before the unit appears with its changes,
    // as the failure's mail needs them.
    units().setMailConfig(UnitId, mailTo(m_smtp.port()));
    Device back = unit();
    back.fail.inverter = true;
    // The countdown was told before the silence and still runs, so it makes no line, while the
    // inverter failure is new and does. This needs the state from before to be kept through the
    // silence.
    serve(back, countdown(1, 9000));
    EXPECT_EQ(bodies(mailsWithin()),
              std::vector<std::string> { "Nobreak Servidor com falha de inversor." });
    EXPECT_EQ(logLines("FATAL"), 1) << log();
}

TEST_F(NotifyServiceTest, FailingReadsAreLoggedOncePerEpisode)
{
    // The reads of the client library that a tick makes, and the line that each failure gives.
    // Some of them share a line, which is why the loop counts from a number taken beforehand.
    const struct
    {
        const char *read;
        const char *line;
    } cases[] = {
        { "getDeviceList", "NotifyService: <onTimer> Error calling devices in libCLient: " },
        { "getVersion", "NotifyService: <onTimer> Error calling libCLient: " },
        { "getRegressiveCounter", "NotifyService: <onTimer> Error getting device info: " },
        { "devMailConfig", "NotifyService: <onTimer> Error getting device info: " },
        { "devShutdownConfig", "NotifyService: <onTimer> Error getting device info: " },
        { "notifyConfig", "NotifyService: <onTimer> Error calling libCLient: " },
    };
    // The level the shipped client.cfg sets: the ticks that fail again write nothing there.
    writeSettings("WARNING");
    startService();
    int fatal = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.read);
        const int before = logLines(c.line);
        // Two rounds with good ticks after each. Three failing ticks give one line, and a read
        // that works again ends the episode, so that the next failure is told once more.
        for (int episode = 1; episode <= 2; ++episode) {
            units().setFailure(c.read, -305);
            ticks(3);
            units().setFailure(c.read, 1);
            ticks();
            EXPECT_EQ(logLines(c.line), before + episode) << log();
        }
        // Two episodes for each read. Checking the total of FATAL lines as well shows that a
        // failing read sets off no line of another kind.
        fatal += 2;
        EXPECT_EQ(logLines("FATAL"), fatal) << log();
    }
    // Mails still go out afterwards.
    Device device = unit();
    // A mail needs all of these reads to work, so one that arrives proves that the service has
    // recovered from each of the failures.
    device.fail.fan = true;
    serve(device, countdown(0, -1));
    EXPECT_EQ(mailsWithin().size(), 1u);
}

TEST_F(NotifyServiceTest, StartTakesTheLibraryLoggersAndStopReleasesTheClient)
{
    writeSettings("TRACE");
    startService();
    ticks();
    EXPECT_TRUE(m_service->isRunning());
    m_service->stop();
    EXPECT_FALSE(m_service->isRunning());
    // The service has to give back each handle it got from the client library, and stop may not
    // return before that is done.
    EXPECT_EQ(units().liveHandles(), 0);
    // The stop's own disconnect ends the requests in flight; the unload's finds nothing left.
    EXPECT_EQ(units().journal(),
              (std::vector<std::string> { "connectCli(http://localhost:4470)", "disconnectCli()",
                                          "disconnectCli()" }));
    EXPECT_EQ(
        logLines(Trace + "NotifyService: <start> Client connected at: <http://localhost:4470>"), 1)
        << log();
    EXPECT_EQ(logLines(Trace + "NotifyService: <stop> Client disconnected"), 1) << log();
}

TEST_F(NotifyServiceTest, FailedStartIsLoggedAndThrown)
{
    units().setFailure("connectCli", -320);
    m_service
        = std::make_unique<kestravon::NotifyService>(pelliumtest::TickMs, pelliumtest::RetryMs);
    EXPECT_THROW(m_service->start(), qel::Exception);
    // A start that fails has to leave nothing half done: the service does not count as running and
    // holds no handle of the client library.
    EXPECT_FALSE(m_service->isRunning());
    EXPECT_EQ(units().liveHandles(), 0);
    EXPECT_EQ(
        logLines(Fatal + "NotifyService: <start> Error: Error executing libclient::connect()."), 1)
        << log();

    // An installation with a log of its own, so the line counted below cannot be the one from the
    // failed start above.
    testsupport::ClientInstallation bare(false);
    ASSERT_TRUE(bare.isValid());
    bare.writeClientConfig(testsupport::ClientInstallation::webGroup("pellium", "localhost", 4470));
    // The service from the first part stays as it is; this one is made after the second
    // installation and its settings are in place.
    kestravon::NotifyService service(pelliumtest::TickMs, pelliumtest::RetryMs);
    EXPECT_THROW(service.start(), qel::Exception);
    EXPECT_EQ(bare.logLines(Fatal + "NotifyService: <start> Error: ", "pellium.log"), 1)
        << bare.log("pellium.log");
}

TEST_F(NotifyServiceTest, RecipientTexts)
{
    // Name and address are parted at the angle brackets, and the spaces and quotes around each are
    // taken off. Without an address between the brackets the whole text is taken as the address,
    // as for "Ana <>", where the name is still found.
    const struct
    {
        const char *text;
        const char *name;
        const char *address;
    } cases[] = {
        { "Ana Silva <ana@example.com>", "Ana Silva", "ana@example.com" },
        { "  \"Ana Silva\"  < ana@example.com > ", "Ana Silva", "ana@example.com" },
        { "'Silva, Ana' <'ana@example.com'>", "Silva, Ana", "ana@example.com" },
        { "ana@example.com", "", "ana@example.com" },
        { " \"ana@example.com\" ", "", "ana@example.com" },
        { "Ana <>", "Ana", "Ana <>" },
        { "> ana@example.com <", "", "> ana@example.com <" },
        { "", "", "" },
    };
    // This service is not started, as splitting the texts needs neither the client library nor a
    // mail server.
    kestravon::NotifyService service;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // One entry to begin with and one expected afterwards: the call replaces what the list
        // held and does not add to it. An empty text also gives an entry, with both parts empty.
        std::vector<qel::SmtpRecipient> out { qel::SmtpRecipient() };
        service.toRecipients({ c.text }, out);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].getName(), c.name);
        EXPECT_EQ(out[0].getAddress(), c.address);
    }
}

} // namespace
