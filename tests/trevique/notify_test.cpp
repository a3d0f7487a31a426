// The tray's comparison: the states of the units, tick after tick, as the client library
// answers them (a fake client library loaded from a temporary installation), and the messages
// they give; the service's loss and return; the bounded queue; the ticks after the client
// library's polls; start and stop.

#include "treviquetest.h"

#include "trevique/notify.h"

#include "kestravon/version.h"
#include "qel/exception.h"
#include "qel/system.h"
#include "tests/support/waitfor.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

using namespace kestravon;
using namespace treviquetest;

namespace {

// Notify with its queue in sight, and the ends of its ticks counted.
class QueueNotify : public Notify
{
public:
    using Notify::m_queue;

    // In a tick that adds nothing, queued is still true while earlier messages wait in the queue:
    // the test with the 50 ms ticks reaches three queued ticks from a single event, because
    // nothing here empties the queue.
    void collected(bool queued) override
    {
        ++ticks;
        queuedTicks += queued ? 1 : 0;
    }

    // Atomic because the ticker raises them while the test's thread reads them in waitFor.
    std::atomic<int> ticks { 0 };
    std::atomic<int> queuedTicks { 0 };
};

// Runs Notify one tick at a time on the test's own thread: write the state, call onTimer or
// collect, look at the result. No ticks come by themselves unless a test calls startTicks, so
// tests can count ticks exactly.
class NotifyTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The installation comes first, since Notify finds its libraries, settings and log folder
        // there when it starts.
        m_install = std::make_unique<InstallDir>();
        m_notify = std::make_unique<QueueNotify>();
    }

    void TearDown() override
    {
        // Notify goes before the installation, so that it can still disconnect and write its log
        // while the folder exists.
        m_notify.reset();
        m_install.reset();
    }

    void start()
    {
        ASSERT_NO_THROW(m_notify->start());
        ASSERT_TRUE(m_notify->isRunning());
    }

    // One tick against these units; the message of the first unit (or none).
    std::vector<NotifyMessage> tick(const std::vector<Unit> &units, bool reachable = true)
    {
        // The fake library reads the state file again at each call, so the state must be written
        // before the tick, and it holds for later ticks until the next write.
        m_install->writeState(reachable, units);
        // Gives back all messages of the tick, not just one: a unit missing from the list or the
        // network service itself can add to them.
        return m_notify->onTimer();
    }

    NotifyMessage tickOne(const Unit &u)
    {
        // One message is expected even when nothing changed, because a known unit gives a message
        // without text then. A second one, such as the service's return, fails the check too.
        const std::vector<NotifyMessage> messages = tick({ u });
        EXPECT_EQ(messages.size(), 1u);
        // The empty message lets the caller's own checks go on after the failed count instead of
        // reading the front of an empty vector.
        return messages.empty() ? NotifyMessage() : messages.front();
    }

    // The event lines of every message of the tick, joined.
    std::string events(const std::vector<NotifyMessage> &messages)
    {
        std::string text;
        for (const NotifyMessage &m : messages)
            text += m.getEvents();
        return text;
    }

    std::string log() const { return InstallDir::read(m_install->path() + "log/trevique.log"); }

    std::unique_ptr<InstallDir> m_install;
    std::unique_ptr<QueueNotify> m_notify;
};

TEST(NotifyMessageTest, TextJoinsEventsAndShutdownWithOneLineFeed)
{
    struct Case
    {
        const char *events;
        const char *shutdown;
        const char *text;
        NotifyMessage::Kind kind;
    };
    // The shutdown text brings its own line ends, so only the line feed between the two parts is
    // added, and only when both parts are there. The expected kind follows from which parts are
    // empty.
    const Case cases[] = {
        { "", "", "", NotifyMessage::Empty },
        { "Modo Bateria", "", "Modo Bateria", NotifyMessage::Events },
        { "", "O desligamento foi cancelado.\r\n", "O desligamento foi cancelado.\r\n",
          NotifyMessage::Shutdown },
        { "Modo Bateria\nBateria Baixa", "O desligamento foi iniciado.\r\n",
          "Modo Bateria\nBateria Baixa\nO desligamento foi iniciado.\r\n",
          NotifyMessage::EventsAndShutdown },
    };
    for (const Case &c : cases) {
        const NotifyMessage message(UnitId, "Rack 2 (Ana)", c.events, c.shutdown);
        EXPECT_EQ(message.text(), c.text) << c.events << "|" << c.shutdown;
        // The first character of an empty string is the terminating zero, so this compares against
        // whether the case has any events text.
        EXPECT_EQ(message.hasEvents(), *c.events != 0);
        EXPECT_EQ(message.hasShutdown(), *c.shutdown != 0);
        EXPECT_EQ(message.kind(), c.kind);
    }
}

// The gate stays shut for its whole duration, also when the 32-bit tick count wraps meanwhile.
TEST(NotifyMessageStatusTest, GateOpensWhenItsDurationHasPassed)
{
    // With the offset at zero the next line reads the undisturbed tick count, from which both
    // start points are computed.
    qel::System::setTickCountOffset(0);
    const std::uint32_t real = qel::System::tickCount();
    // Ticks at the start: an ordinary one, and one 1000 ms before the wrap.
    for (const std::uint32_t at :
         { std::uint32_t(real + 5000), std::uint32_t(0xFFFFFFFFu - 1000) }) {
        SCOPED_TRACE(at);
        // Unsigned subtraction wraps, so adding this offset to the real count gives the wanted
        // start in both cases. For the second one, 0xFFFFFFFF - 1000 plus 2990 wraps round to
        // 1989, a smaller number than the start, and the gate must still be shut.
        const std::uint32_t offset = at - real;
        qel::System::setTickCountOffset(offset);
        NotifyMessageStatus gate;
        EXPECT_FALSE(gate.isActive());
        gate.start(3000);
        EXPECT_TRUE(gate.isActive());
        for (const std::uint32_t passed : { 10, 999, 2990 }) {
            qel::System::setTickCountOffset(offset + passed);
            gate.update();
            EXPECT_TRUE(gate.isActive()) << passed;
        }
        // The real clock runs on beneath the offset, so the passed time is at least 3050 ms here,
        // past the 3000 ms of the gate.
        qel::System::setTickCountOffset(offset + 3000 + 50);
        gate.update();
        EXPECT_FALSE(gate.isActive());
    }
    // The offset belongs to the whole process, so it is put back for the tests that follow.
    qel::System::setTickCountOffset(0);
}

// One tick from a state to the next: the lines and the countdown text it gives.
struct Edge
{
    const char *name;
    std::optional<Unit> before; // none: the unit is new
    Unit after;
    const char *events;
    const char *shutdown;
};

// Each setting has a value of its own, so the number in a message shows which setting it was taken
// from: 33 can only come from counterLoBattery, 44 only from counterFailure.
Unit withShutdownSettings(Unit u)
{
    u.shutdown.counterManual = 120;
    u.shutdown.counterOpBattery = 5;
    u.shutdown.counterLoBattery = 33;
    u.shutdown.counterFailure = 44;
    u.shutdown.counterTimer = 55;
    u.shutdown.counterPowerLo = 66;
    return u;
}

// A countdown of this cause starting on a running unit.
Edge countdownStart(const char *name, int cause, const char *text)
{
    // The 4000 of the running countdown appears in no expected text: the time told is the setting
    // for the cause. Cause 3 thus reads 33 seconds, and cause 2 reads its 5 as minutes.
    return { name, unit({ "connected" }),
             withShutdownSettings(withCountdown(unit({ "connected" }), cause, 4000)), "", text };
}

std::vector<Edge> edges()
{
    // Twelve lines for the fifteen flags of the row that uses it: connected, opCheckup and
    // maxBattery rise without a line. The frequency line stands twice because loFInput and
    // hiFInput share one text.
    const char *allStatus = "Modo Atenção\nModo Stand-by\nModo Bateria\n"
                            "Frequência de Rede anormal\nFrequência de Rede anormal\n"
                            "Tensão de Rede baixa\nTensão de Rede alta\nFalha de Sincronismo\n"
                            "Bateria Baixa\nDistúrbios na Rede Elétrica\n"
                            "Controle Remoto acionado\nContagem regressiva ativada";
    const char *allFailures = "Falha de Sobretemperatura\nFalha Interna\nFim de Bateria\n"
                              "Sobrecarga na saída\nCurto-circuito na saída\n"
                              "Tensão de saída anormal\nTensão de bateria anormal\n"
                              "Falha de inversor\nTensão de rede muito baixa\n"
                              "Potência de saída muito alta\nFalha de Tiristor\n"
                              "Ventilador anormal";
    // Deliberately not in the order of the expected lines: endBattery is eighth here but its line
    // comes third, and fan is sixth but its line comes last. The order of the lines must therefore
    // come from the comparison's table.
    const std::initializer_list<const char *> failureBits = {
        "overtemp", "internal",   "overload", "shortcircuit",    "inverter",  "fan",
        "tiristor", "endBattery", "loVInput", "abnormalVOutput", "hiPOutput", "abnormalVBattery"
    };
    // The rows fix these rules. Only rising flags of a connected unit give lines, and a unit
    // starting up gives only that line. The return to line power is told when battery, checkup or
    // startup ends, but not when the unit goes to stand-by or loses its connection. A countdown is
    // told when it goes from none to above zero; one that replaces a running one, or begins at
    // zero, gives nothing.
    return {
        { "NewUnitOnBatteryTellsOnlyTheBattery", std::nullopt, unit({ "connected", "opBattery" }),
          "Modo Bateria", "" },
        { "NewUnitOnLineTellsNothing", std::nullopt, unit({ "connected" }), "", "" },
        { "LineToBattery", unit({ "connected" }), unit({ "connected", "opBattery" }),
          "Modo Bateria", "" },
        { "EveryStatusBitInTableOrder", unit({ "connected" }),
          unit({ "connected", "opWarning", "opStandBy", "opBattery", "loFInput", "hiFInput",
                 "loVInput", "hiVInput", "noSyncInput", "loBattery", "noiseInput",
                 "remoteControlActive", "shutdownTimerActive", "opCheckup", "maxBattery" }),
          allStatus, "" },
        { "EveryFailureBitInTableOrder", unit({ "connected" }), unit({ "connected" }, failureBits),
          allFailures, "" },
        { "StartingUpTellsOnlyThatItStarts", unit({ "connected" }),
          withCountdown(
              unit({ "connected", "opStartup", "opBattery", "loBattery" }, { "overload" }), 1,
              4000),
          "Inicializando", "" },
        { "StartingUpWhileDisconnectedTellsNothing", unit({}), unit({ "opStartup" }), "", "" },
        { "StillStartingUpTellsNothingNew", unit({ "connected", "opStartup" }),
          unit({ "connected", "opStartup", "opBattery" }, { "fan" }), "", "" },
        { "DisconnectedUnitTellsNoEdges", unit({}),
          withCountdown(unit({ "opBattery" }, { "fan" }), 1, 4000), "", "" },
        { "BatteryBackToLine", unit({ "connected", "opBattery" }), unit({ "connected" }),
          "Nobreak retornou ao modo Rede", "" },
        { "CheckupEndsOnLine", unit({ "connected", "opCheckup" }), unit({ "connected" }),
          "Nobreak retornou ao modo Rede", "" },
        { "StartupEndsOnLine", unit({ "connected", "opStartup" }), unit({ "connected" }),
          "Nobreak retornou ao modo Rede", "" },
        { "BatteryToStandByIsNoReturn", unit({ "connected", "opBattery" }),
          unit({ "connected", "opStandBy" }), "Modo Stand-by", "" },
        { "BatteryEndsWithTheConnection", unit({ "connected", "opBattery" }), unit({}), "", "" },
        { "FallingFailureTellsNothing", unit({ "connected" }, { "fan" }), unit({ "connected" }), "",
          "" },
        { "RisingConnectionItselfTellsNothing", unit({}), unit({ "connected", "opBattery" }),
          "Modo Bateria", "" },
        countdownStart("ManualCountdown", 1,
                       "O equipamento será desligado em 120 segundos.\r\nMotivo: Manual.\r\n"),
        countdownStart(
            "AutonomyCountdownInMinutes", 2,
            "O equipamento será desligado em 5 minutos.\r\nMotivo: Tempo de autonomia.\r\n"),
        countdownStart(
            "LowBatteryCountdown", 3,
            "O equipamento será desligado em 33 segundos.\r\nMotivo: Bateria baixa.\r\n"),
        countdownStart(
            "FailureCountdown", 4,
            "O equipamento será desligado em 44 segundos.\r\nMotivo: Fim de bateria/Falha.\r\n"),
        countdownStart(
            "ScheduledCountdown", 5,
            "O equipamento será desligado em 55 segundos.\r\nMotivo: Agendado/Night-Off.\r\n"),
        countdownStart("PowerLookCountdown", 6,
                       "O equipamento será desligado em 66 segundos.\r\nMotivo: PowerLook.\r\n"),
        countdownStart("CountdownWithoutCause", 0,
                       "O equipamento será desligado.\r\nMotivo: Desconhecido.\r\n"),
        countdownStart("CountdownOfUnknownCause", 9,
                       "O equipamento será desligado.\r\nMotivo: Desconhecido.\r\n"),
        { "NewUnitWithRunningCountdown", std::nullopt,
          withShutdownSettings(withCountdown(unit({ "connected" }), 1, 9000)), "",
          "O equipamento será desligado em 120 segundos.\r\nMotivo: Manual.\r\n" },
        { "CountdownReplacedWhileRunning", withCountdown(unit({ "connected" }), 3, 8000),
          withCountdown(unit({ "connected" }), 1, 5000), "", "" },
        { "CountdownStartedAtZero", unit({ "connected" }),
          withCountdown(unit({ "connected" }), 1, 0), "", "" },
        { "CountdownCancelled", withCountdown(unit({ "connected" }), 1, 5000),
          unit({ "connected" }), "", "O desligamento foi cancelado.\r\n" },
        { "CountdownEndsWhileDisconnected", withCountdown(unit({ "connected" }), 1, 5000), unit({}),
          "", "" },
        { "BatteryAndCountdownTogether", unit({ "connected" }),
          withShutdownSettings(
              withCountdown(unit({ "connected", "opBattery", "shutdownTimerActive" }), 2, 60000)),
          "Modo Bateria\nContagem regressiva ativada",
          "O equipamento será desligado em 5 minutos.\r\nMotivo: Tempo de autonomia.\r\n" },
    };
}

// Test names and messages show the case's name, never its bytes.
void PrintTo(const Edge &edge, std::ostream *stream)
{
    *stream << edge.name;
}

class EdgeTest : public NotifyTest, public testing::WithParamInterface<Edge>
{
};

// Plays one row: the state before, if there is one, is a tick of its own whose message is dropped,
// and the tick after it is compared with the row.
TEST_P(EdgeTest, TellsWhatChanged)
{
    const Edge &edge = GetParam();
    start();
    // Without a state before, the tick below is the first in which Notify sees the unit.
    if (edge.before)
        tickOne(*edge.before);
    const NotifyMessage message = tickOne(edge.after);
    // Id and title are filled in also for rows that expect no text.
    EXPECT_EQ(message.getId(), UnitId);
    EXPECT_EQ(message.getTitle(), "Rack 2 (Ana)");
    EXPECT_EQ(message.getEvents(), edge.events);
    EXPECT_EQ(message.getShutdown(), edge.shutdown);
}

// The row's name becomes part of the test's name, so googletest needs it unique and made of
// letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Ticks, EdgeTest, testing::ValuesIn(edges()),
                         [](const testing::TestParamInfo<Edge> &info) { return info.param.name; });

TEST_F(NotifyTest, CountdownThatReachesZeroTellsTheShutdownStarted)
{
    start();
    const Unit running = unit({ "connected", "opBattery" });
    tickOne(running);
    // The start of the countdown is told here; the ticks at 1000 and at 0 below must stay silent.
    EXPECT_TRUE(tickOne(withCountdown(running, 1, 3000)).hasShutdown());
    EXPECT_EQ(tickOne(withCountdown(running, 1, 1000)).getShutdown(), "");
    EXPECT_EQ(tickOne(withCountdown(running, 1, 0)).getShutdown(), "");
    // The countdown is gone after having been seen at zero, and that last value decides the text.
    // In the second half it vanishes at 3000, which reads as a cancel.
    EXPECT_EQ(tickOne(running).getShutdown(), "O desligamento foi iniciado.\r\n");
    // The next countdown that ends early is a cancel again.
    EXPECT_TRUE(tickOne(withCountdown(running, 1, 3000)).hasShutdown());
    EXPECT_EQ(tickOne(running).getShutdown(), "O desligamento foi cancelado.\r\n");
}

// The line comes once, on the 20th tick without connection counting the tick of the loss.
TEST_F(NotifyTest, LostCommunicationIsToldOnceOnTheTwentiethTick)
{
    start();
    tickOne(unit({ "connected" }));
    // The second round shows that a reconnection resets the count and lets the line be told again.
    for (int round = 0; round < 2; ++round) {
        for (int t = 1; t <= 30; ++t) {
            const NotifyMessage message = tickOne(unit({}));
            EXPECT_EQ(message.getEvents(), t == 20 ? "Sem comunicação com o nobreak." : "")
                << "round " << round << ", tick " << t;
        }
        tickOne(unit({ "connected" }));
    }
}

TEST_F(NotifyTest, ReconnectingBeforeTheTwentiethTickTellsNothing)
{
    start();
    tickOne(unit({ "connected" }));
    // Two runs of 19 ticks make 38 without a connection, so a count that survived the reconnection
    // between them would tell the loss on the first tick of the second run.
    for (int t = 1; t <= 19; ++t)
        EXPECT_FALSE(tickOne(unit({})).hasEvents()) << t;
    EXPECT_FALSE(tickOne(unit({ "connected" })).hasEvents());
    for (int t = 1; t <= 19; ++t)
        EXPECT_FALSE(tickOne(unit({})).hasEvents()) << t;
    EXPECT_TRUE(tickOne(unit({})).hasEvents());
}

// An empty list is no tick: no messages, and the watch does not count it.
TEST_F(NotifyTest, EmptyDeviceListLeavesEveryStateAlone)
{
    start();
    tickOne(unit({ "connected" }));
    for (int t = 1; t <= 10; ++t)
        tickOne(unit({}));
    // Were these ticks counted, the loss would be told on the tenth of them, because ten ticks
    // without connection came before. As they are not, the loop below goes on from 11 and the line
    // comes on the 20th.
    for (int t = 1; t <= 30; ++t)
        EXPECT_TRUE(tick({}).empty());
    for (int t = 11; t <= 19; ++t)
        EXPECT_FALSE(tickOne(unit({})).hasEvents()) << t;
    EXPECT_EQ(tickOne(unit({})).getEvents(), "Sem comunicação com o nobreak.");
}

// A unit the list no longer holds keeps its record: a message without text every tick, and a
// loss that was being watched is still told.
TEST_F(NotifyTest, UnitMissingFromTheListKeepsItsRecord)
{
    start();
    Unit other = unit({ "connected" });
    // The id stands both in the unit and in its device record, and the two must agree.
    other.id = other.device.id = "5566778899";
    tick({ unit({ "connected" }), other });
    // This is the first tick of the loss, which is why the loop starts at 2 and expects the line
    // at 20. From then on the unit is missing from the list altogether.
    tick({ unit({}), other });
    for (int t = 2; t <= 25; ++t) {
        const std::vector<NotifyMessage> messages = tick({ other });
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_EQ(messages[0].getId(), UnitId);
        EXPECT_EQ(messages[0].getEvents(), t == 20 ? "Sem comunicação com o nobreak." : "") << t;
        EXPECT_FALSE(messages[1].hasEvents() || messages[1].hasShutdown());
    }
}

TEST_F(NotifyTest, FailingDeviceListGivesNothingAndKeepsTheStates)
{
    start();
    tickOne(unit({ "connected" }));
    qel::JsonObject fail;
    // The fake library returns this number for the named export before it fills in any device, so
    // the battery state written along with it stays unseen.
    fail.insert("getDeviceList", qel::JsonValue(-302));
    for (int t = 0; t < 2; ++t) {
        m_install->writeState(true, { unit({ "connected", "opBattery" }) }, fail);
        EXPECT_TRUE(m_notify->onTimer().empty());
    }
    // The states still hold line power from before the failures, so the battery shows as a change
    // now.
    EXPECT_EQ(tickOne(unit({ "connected", "opBattery" })).getEvents(), "Modo Bateria");
    // Logged once for the whole episode.
    const std::string text = log();
    const std::string line = "Notify: <onTimer> Error calling devices in libCLient: ";
    EXPECT_NE(text.find(line), std::string::npos) << text;
    EXPECT_EQ(text.find(line), text.rfind(line));
}

// A unit whose countdown or settings cannot be read in a tick (it left the list meanwhile, a
// request was refused) gives no message then and keeps its states; the other units are told as
// always, and its own changes at its next good read.
TEST_F(NotifyTest, AUnitThatCannotBeReadHoldsBackNoOther)
{
    start();
    Unit other = unit({ "connected" });
    other.id = other.device.id = "5566778899";
    tick({ unit({ "connected" }), other });
    for (const char *failing : { "getRegressiveCounter", "devShutdownConfig" }) {
        SCOPED_TRACE(failing);
        Unit first = unit({ "connected", "opBattery" });
        // This unit has no countdown, yet a failing devShutdownConfig must hold back its message
        // too: the settings are read in each tick, not just when a countdown starts.
        Unit second = unit({ "connected", "loBattery" });
        second.id = second.device.id = other.id;
        qel::JsonObject fail;
        // Gives a key such as "devShutdownConfig(5566778899)", which the fake library applies to
        // that one unit and not to the rest.
        fail.insert(std::string(failing) + "(" + other.id + ")", qel::JsonValue(-302));
        for (int t = 0; t < 2; ++t) {
            m_install->writeState(true, { first, second }, fail);
            const std::vector<NotifyMessage> messages = m_notify->onTimer();
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].getId(), UnitId);
            // The first unit's change is told once, in the first failing tick, so its state moves
            // on although the second unit's is held.
            EXPECT_EQ(messages[0].getEvents(), t == 0 ? "Modo Bateria" : "");
        }
        // With both readable again, the first unit has nothing new, and the second tells the
        // change it has had since the failures began.
        const std::vector<NotifyMessage> messages = tick({ first, second });
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_EQ(messages[0].getEvents(), "");
        EXPECT_EQ(messages[1].getId(), other.id);
        EXPECT_EQ(messages[1].getEvents(), "Bateria Baixa");
        // Puts both units back on line power without flags, so that the next failing export starts
        // from the same states.
        tick({ unit({ "connected" }), other });
    }
    // Logged once per episode.
    const std::string text = log();
    size_t lines = 0;
    for (size_t at = text.find("Notify: <onTimer> Error getting device list: ");
         at != std::string::npos;
         at = text.find("Notify: <onTimer> Error getting device list: ", at + 1))
        ++lines;
    // Two exports fail for two ticks each, with good ticks between them, which makes two episodes
    // and so two lines rather than four.
    EXPECT_EQ(lines, 2u) << text;
}

// While the client library cannot reach the network service nothing is compared (the units
// it still lists are not current); the loss is told once, after a few ticks, and the return
// too, with what changed meanwhile.
TEST_F(NotifyTest, LostNetworkServiceIsToldOnceAndItsReturnToo)
{
    start();
    tickOne(unit({ "connected" }));
    const std::string lost
        = "Sem comunicação com o serviço de monitoramento (http://127.0.0.1:4555).";
    // Runs well past the 20 ticks after which a unit's own loss would be told, so it also shows
    // that the units are not watched while the service is away.
    for (int t = 1; t <= 30; ++t) {
        // As the client marks the units of an unreachable service: not connected.
        const std::vector<NotifyMessage> messages = tick({ unit({}) }, false);
        if (t == Notify::ServiceLostTicks) {
            ASSERT_EQ(messages.size(), 1u);
            // The message concerns no unit, so its id is empty and its title is the product's name
            // and version.
            EXPECT_EQ(messages[0].getId(), "");
            EXPECT_EQ(messages[0].getTitle(), "Kestravon " KESTRAVON_VERSION);
            EXPECT_EQ(messages[0].getEvents(), lost);
        } else {
            EXPECT_TRUE(messages.empty()) << t;
        }
    }
    // The return comes first and the units after it. They are compared with their states from
    // before the loss, so the battery is a change, while the disconnected units listed meanwhile
    // leave no trace.
    const std::vector<NotifyMessage> back = tick({ unit({ "connected", "opBattery" }) });
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].getEvents(),
              "Comunicação com o serviço de monitoramento restabelecida (http://127.0.0.1:4555).");
    EXPECT_EQ(back[1].getEvents(), "Modo Bateria");
    EXPECT_FALSE(tickOne(unit({ "connected", "opBattery" })).hasEvents());

    const std::string text = log();
    EXPECT_NE(text.find("Error: network service <http://127.0.0.1:4555> not reachable"),
              std::string::npos);
    EXPECT_NE(text.find("Network service <http://127.0.0.1:4555> reachable again"),
              std::string::npos);
}

TEST_F(NotifyTest, ShortServiceGlitchTellsNothing)
{
    start();
    tickOne(unit({ "connected" }));
    // Stops one tick short of the one that tells the loss.
    for (int t = 1; t < Notify::ServiceLostTicks; ++t)
        EXPECT_TRUE(tick({ unit({}) }, false).empty());
    // tickOne also fails on a second message, so this checks that no return is told for a loss
    // that was never told.
    EXPECT_FALSE(tickOne(unit({ "connected" })).hasEvents());
}

// A service never reached, and a client that cannot list at all (its host never connected),
// are told as lost too.
TEST_F(NotifyTest, ServiceNeverReachedIsToldAsLost)
{
    qel::JsonObject fail;
    fail.insert("getDeviceList", qel::JsonValue(-302));
    // With true the list is readable but the computer record is empty; with false the service
    // would answer, but getDeviceList fails with -302.
    for (const bool listing : { true, false }) {
        SCOPED_TRACE(listing);
        start();
        std::vector<NotifyMessage> told;
        for (int t = 1; t <= 10; ++t) {
            // Listing: the service is not reached; not listing: the host never connected.
            m_install->writeState(!listing, {}, listing ? qel::JsonObject() : fail);
            for (const NotifyMessage &m : m_notify->onTimer())
                told.push_back(m);
        }
        // Ten ticks give one message in either case, so the loss is not repeated while it lasts.
        ASSERT_EQ(told.size(), 1u);
        // rfind from position 0 only matches at the very start: the text must begin with the
        // constant, and the address may follow.
        EXPECT_EQ(told[0].getEvents().rfind(Notify::ServiceLostText, 0), 0u);
        // Start does nothing on a running Notify, so the next round needs this stop to begin with
        // fresh states.
        m_notify->stop();
    }
}

TEST_F(NotifyTest, CollectQueuesOnlyMessagesWithText)
{
    start();
    Unit quiet = unit({ "connected" });
    quiet.id = quiet.device.id = "5566778899";
    m_install->writeState(true, { unit({ "connected", "opBattery" }), quiet });
    m_notify->collect();
    // The quiet unit's message has no text and is left out.
    ASSERT_EQ(m_notify->m_queue.size(), 1u);
    EXPECT_EQ(m_notify->m_queue.front().getEvents(), "Modo Bateria");
    // The same state again gives no new text, and the first message still waits because nothing
    // has taken it.
    m_notify->collect();
    EXPECT_EQ(m_notify->m_queue.size(), 1u);
}

// However long the display waits, a unit holds one queued message per kind: the newest, in
// the place of the first.
TEST_F(NotifyTest, QueueKeepsTheNewestMessageOfEachKindPerUnit)
{
    start();
    Unit other = unit({ "connected" });
    other.id = other.device.id = "5566778899";
    const Unit line = unit({ "connected" });
    const Unit battery = unit({ "connected", "opBattery" });
    m_install->writeState(true, { line, other });
    m_notify->collect();
    // Even rounds put the first unit on battery and raise loBattery on the other; odd rounds undo
    // both. The last round, 9, leaves the first unit's return to line power as its newest message.
    // A falling loBattery has no text, so the other unit keeps its message from round 8.
    for (int t = 0; t < 10; ++t) {
        Unit flipped = other;
        flipped.device.flags.loBattery = t % 2 == 0;
        m_install->writeState(true, { t % 2 == 0 ? battery : line, flipped });
        m_notify->collect();
    }
    // A countdown starting: a message of another kind.
    m_install->writeState(true, { withCountdown(line, 1, 5000), other });
    m_notify->collect();
    const std::deque<NotifyMessage> &queue = m_notify->m_queue;
    // Eleven rounds of changes leave three messages: one of events for each unit, in the places
    // they first took, and the countdown behind them because it is of another kind.
    ASSERT_EQ(queue.size(), 3u);
    EXPECT_EQ(queue[0].getId(), UnitId);
    EXPECT_EQ(queue[0].getEvents(), "Nobreak retornou ao modo Rede");
    EXPECT_EQ(queue[1].getId(), "5566778899");
    EXPECT_EQ(queue[1].getEvents(), "Bateria Baixa");
    EXPECT_EQ(queue[2].kind(), NotifyMessage::Shutdown);
}

TEST_F(NotifyTest, TheTicksCollectAsEachPollOfTheClientLibraryEnds)
{
    start();
    m_install->writeState(true, { unit({ "connected", "opBattery" }) });
    // No tick of the ticker's own within the test.
    m_notify->startTicks(60000);
    // The listener is called on this thread and the tick is done when the call returns, so the
    // counts can be checked without waiting.
    m_install->poll();
    EXPECT_EQ(m_notify->ticks, 1);
    EXPECT_EQ(m_notify->queuedTicks, 1);
    ASSERT_EQ(m_notify->m_queue.size(), 1u);
    EXPECT_EQ(m_notify->m_queue.front().getEvents(), "Modo Bateria");
    m_install->poll();
    EXPECT_EQ(m_notify->ticks, 2);
    m_notify->stop();
    // A poll that ends after the stop must not reach Notify any more.
    m_install->poll();
    EXPECT_EQ(m_notify->ticks, 2);
}

TEST_F(NotifyTest, WithALibraryThatDoesNotTellItsPollsTheTicksKeepTheirOwnTime)
{
    qel::JsonObject refused;
    // Has to be in the state file before the start, so that the listener is already refused when
    // Notify offers it.
    refused.insert("setPollListener", qel::JsonValue(-1));
    m_install->writeState(true, { unit({ "connected", "opBattery" }) }, refused);
    start();
    m_notify->startTicks(50);
    ASSERT_TRUE(testsupport::waitFor([&] { return m_notify->queuedTicks >= 3; }));
    m_notify->stop();
    // Read after the stop; the 150 ms that follow are three periods in which a ticker still alive
    // would raise the count.
    const int ticks = m_notify->ticks;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(m_notify->ticks, ticks);
}

TEST_F(NotifyTest, StartConnectsToTheTraysServiceAndStopDisconnects)
{
    start();
    // A start while running must neither throw nor connect again: the journal below holds a single
    // connectCli.
    ASSERT_NO_THROW(m_notify->start());
    EXPECT_EQ(m_notify->config().trevique.webPort, 4555u);
    EXPECT_EQ(m_install->takeJournal(),
              (std::vector<std::string> { "connectCli http://127.0.0.1:4555" }));
    EXPECT_NE(log().find("Notify: <start> Client connected at: <http://127.0.0.1:4555>"),
              std::string::npos);

    // onTimer hands its messages to the caller; it is the collect below that queues one, the low
    // battery, so the stop has something to clear.
    tickOne(unit({ "connected", "opBattery" }));
    m_install->writeState(true, { unit({ "connected", "opBattery", "loBattery" }) });
    m_notify->collect();
    m_notify->stop();
    EXPECT_FALSE(m_notify->isRunning());
    EXPECT_TRUE(m_notify->m_queue.empty());
    EXPECT_EQ(m_install->takeJournal(),
              (std::vector<std::string> { "disconnectCli null", "closeCli" }));
    EXPECT_NE(log().find("Notify: <stop> Client disconnected"), std::string::npos);
    // A second stop finds nothing running and makes no further call to the client library.
    m_notify->stop();
    EXPECT_TRUE(m_install->takeJournal().empty());

    // Started again, every unit is new.
    start();
    EXPECT_EQ(tickOne(unit({ "connected", "opBattery" })).getEvents(), "Modo Bateria");
}

TEST_F(NotifyTest, StartFailureIsLoggedAndThrown)
{
    struct Case
    {
        const char *name;
        std::function<void(InstallDir &)> breakIt;
        const char *message; // part of the exception's text
    };
    const std::vector<Case> cases = {
        { "NoConfigurationLibrary", [](InstallDir &d) { d.remove("libconfig.so"); },
          "libconfig.so" },
        { "NoClientLibrary", [](InstallDir &d) { d.remove("libclient.so"); }, "libclient.so" },
        { "ConnectRefused",
          [](InstallDir &d) {
              qel::JsonObject fail;
              fail.insert("connectCli", qel::JsonValue(-1));
              d.writeState(true, {}, fail);
          },
          "Error executing libclient::connect()." },
    };
    // ConnectRefused has to stay the last case, because the check after the loop reads the journal
    // of the installation left by the last round.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case damages its installation, so every round begins with a new one and a new
        // Notify.
        TearDown();
        SetUp();
        c.breakIt(*m_install);
        try {
            m_notify->start();
            ADD_FAILURE() << "started";
        } catch (const qel::Exception &e) {
            EXPECT_NE(e.getMessage().find(c.message), std::string::npos) << e.getMessage();
            EXPECT_NE(log().find("FATAL"), std::string::npos);
            // Holds for the missing libconfig.so too: the failure reaches log/trevique.log even
            // when the configuration cannot be loaded.
            EXPECT_NE(log().find("Notify: <start> Error: " + e.getMessage()), std::string::npos)
                << log();
        }
        EXPECT_FALSE(m_notify->isRunning());
    }
    // The refused connect leaves no client object behind.
    EXPECT_EQ(m_install->takeJournal().back(), "closeCli");
}

TEST_F(NotifyTest, LogFollowsTheSettingsFileAndLevel)
{
    // Written before the start, which is when the log's name and level are read from it.
    m_install->writeClientConfig(4555, 3000, "ERROR", "tray.log");
    start();
    tickOne(unit({ "connected" }));
    qel::JsonObject fail;
    // A failing list gives a line of level ERROR, so the log has something to show at this level
    // while the TRACE line of the good tick before is held back.
    fail.insert("getDeviceList", qel::JsonValue(-302));
    m_install->writeState(true, {}, fail);
    m_notify->onTimer();
    const std::string text = InstallDir::read(m_install->path() + "log/tray.log");
    EXPECT_NE(text.find("Error calling devices in libCLient"), std::string::npos) << text;
    EXPECT_EQ(text.find("actual: {"), std::string::npos) << "TRACE lines at level ERROR";
}

TEST(NotifyAddressTest, ServiceAddressIsPlainHttpToTheTraysHostAndPort)
{
    struct Case
    {
        const char *host;
        std::uint32_t port;
        const char *url;
    };
    // Port 80 is the default of http and is left out of the address; any other port is written, so
    // 8080 stays in full.
    const Case cases[] = {
        { "upsbox", 4470, "http://upsbox:4470" },
        { "upsbox", 80, "http://upsbox" },
        { "10.0.0.7", 8080, "http://10.0.0.7:8080" },
    };
    for (const Case &c : cases) {
        TreviqueConfig config;
        config.webHost = c.host;
        config.webPort = c.port;
        // Needs neither a started Notify nor an installation: the address comes from the
        // configuration's host and port alone.
        EXPECT_EQ(Notify::serviceAddress(config).toUrlString(), c.url);
    }
}

} // namespace
