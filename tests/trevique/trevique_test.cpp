// The tray object's display, in process on Qt's offscreen platform: one balloon at a time,
// paced by "message.interval" over the 3000 ms ticks, no second show while one is under way,
// the display woken by a tick that queued messages and asleep once none waits, and the icons
// from the resources.

#include "treviquetest.h"

#include "trevique/trevique.h"

#include "qel/system.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>

#include <memory>
#include <thread>

using namespace kestravon;
using namespace treviquetest;

namespace {

// Records the balloons instead of showing them; while one is "shown", a tick may come.
class RecordingTrevique : public Trevique
{
public:
    using Notify::m_queue;
    using Trevique::collected;
    using Trevique::showMessage;

    void showMessage(const char *title, const char *text, int icon, int interval) override
    {
        shown.push_back(std::string(title) + "|" + text + "|" + std::to_string(icon) + "|"
                        + std::to_string(interval));
        if (duringShow)
            duringShow();
    }

    std::vector<std::string> shown;
    std::function<void()> duringShow;
};

class TreviqueTest : public testing::Test
{
protected:
    void start(unsigned interval)
    {
        m_install.writeClientConfig(4555, interval);
        m_tray = std::make_unique<RecordingTrevique>();
        m_tray->start();
        ASSERT_TRUE(m_tray->isRunning());
        for (const char *name : { "one", "two", "three" })
            m_tray->m_queue.emplace_back(name, std::string("Rack (") + name + ")", "Modo Bateria",
                                         "");
    }

    // showNext as the timer calls it, at this many ms after the start of the test.
    void tickAt(std::uint32_t ms)
    {
        qel::System::setTickCountOffset(m_base + ms);
        m_tray->showNext();
    }

    void TearDown() override
    {
        m_tray.reset();
        qel::System::setTickCountOffset(0);
    }

    InstallDir m_install;
    std::unique_ptr<RecordingTrevique> m_tray;
    std::uint32_t m_base = 0;
};

TEST_F(TreviqueTest, OneBalloonPerMessageIntervalAtTheTicks)
{
    struct Case
    {
        unsigned interval;
        std::vector<std::uint32_t> ticks; // ms
        std::vector<size_t> shownAfter; // balloons shown after each tick
    };
    const Case cases[] = {
        { 3000, { 0, 3000, 6000, 9000 }, { 1, 2, 3, 3 } },
        // Shown on the first tick at least 10000 ms after the previous balloon.
        { 10000,
          { 0, 3000, 6000, 9000, 12000, 15000, 18000, 21000, 24000 },
          { 1, 1, 1, 1, 2, 2, 2, 2, 3 } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.interval);
        start(c.interval);
        for (size_t i = 0; i < c.ticks.size(); ++i) {
            tickAt(c.ticks[i]);
            EXPECT_EQ(m_tray->shown.size(), c.shownAfter[i]) << "at " << c.ticks[i] << " ms";
        }
        ASSERT_EQ(m_tray->shown.size(), 3u);
        EXPECT_EQ(m_tray->shown[0], "Rack (one)|Modo Bateria|2|" + std::to_string(c.interval));
        EXPECT_EQ(m_tray->shown[2], "Rack (three)|Modo Bateria|2|" + std::to_string(c.interval));
        EXPECT_TRUE(m_tray->m_queue.empty());
    }
}

// A box runs a nested event loop in which the timer goes on: those ticks show nothing, and
// the message on show is already off the queue, so it never comes twice.
TEST_F(TreviqueTest, TicksDuringAShowShowNothing)
{
    start(3000);
    m_tray->duringShow = [&] {
        for (std::uint32_t t = 1; t <= 5; ++t) {
            tickAt(3000 * t);
            EXPECT_EQ(m_tray->m_queue.size(), 2u);
        }
    };
    tickAt(0);
    EXPECT_EQ(m_tray->shown, (std::vector<std::string> { "Rack (one)|Modo Bateria|2|3000" }));
    m_tray->duringShow = nullptr;
    // The gate started when the show returned, after the last nested tick at 15000 ms.
    tickAt(15000 + 2900);
    EXPECT_EQ(m_tray->shown.size(), 1u);
    tickAt(18000);
    EXPECT_EQ(m_tray->shown.size(), 2u);
}

// The display's look at the queue (the tray's other timer looks for a tray).
bool displayLooks(const Trevique &tray)
{
    for (const QTimer *timer : tray.findChildren<QTimer *>()) {
        if (timer->interval() == Trevique::TickMs)
            return timer->isActive();
    }
    return false;
}

// The ticks run on the client library's poll thread: one that queued messages has the display
// show the first at once on its own thread, and look again each tick while others wait.
TEST_F(TreviqueTest, ATickThatQueuedMessagesWakesTheDisplayUntilTheQueueIsEmpty)
{
    start(3000);
    std::thread quiet([&] { m_tray->collected(false); });
    quiet.join();
    QCoreApplication::processEvents();
    EXPECT_TRUE(m_tray->shown.empty());
    EXPECT_FALSE(displayLooks(*m_tray));

    std::thread tick([&] { m_tray->collected(true); });
    tick.join();
    EXPECT_TRUE(m_tray->shown.empty()); // the display's own thread shows it
    qel::System::setTickCountOffset(m_base);
    QCoreApplication::processEvents();
    EXPECT_EQ(m_tray->shown, (std::vector<std::string> { "Rack (one)|Modo Bateria|2|3000" }));
    EXPECT_TRUE(displayLooks(*m_tray));
    tickAt(3000);
    tickAt(6000);
    EXPECT_EQ(m_tray->shown.size(), 3u);
    EXPECT_TRUE(displayLooks(*m_tray));
    tickAt(9000);
    EXPECT_FALSE(displayLooks(*m_tray));
}

TEST_F(TreviqueTest, IconsComeFromTheResources)
{
    for (const char *path : { ":/images/trevique.svg", ":/images/quit.svg" }) {
        const QIcon icon(path);
        EXPECT_FALSE(icon.isNull()) << path;
        EXPECT_FALSE(icon.pixmap(22).isNull()) << path;
    }
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    Q_INIT_RESOURCE(trevique);
    QApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
