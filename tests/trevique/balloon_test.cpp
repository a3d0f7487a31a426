// The tray object's balloons as the desktop draws them, in process on an Xvfb display of its
// own with a tray host: a tray runs for months and shows a balloon for every change of a unit,
// so what a balloon leaves behind once it is gone must not add up.

#include "desktop.h"
#include "treviquetest.h"

#include "trevique/trevique.h"

// For its flush of the keys of pixmaps it no longer holds.
#define Q_TEST_QPIXMAPCACHE
#include <QApplication>
#include <QPixmapCache>
#include <QPushButton>
#include <QSystemTrayIcon>

#include <malloc.h>

using namespace kestravon;
using namespace treviquetest;

namespace {

// Counts the paints of the balloons' close buttons, the widgets whose style pixmaps are cached.
class PaintCounter : public QObject
{
public:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        const auto *button = qobject_cast<QPushButton *>(object);
        if (event->type() == QEvent::Paint && button
            && button->window()->windowType() == Qt::ToolTip)
            ++paints;
        return false;
    }

    int paints = 0;
};

class BalloonTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_tray.start();
        ASSERT_TRUE(m_tray.isRunning());
        ASSERT_TRUE(m_tray.isTrayShown());
        qApp->installEventFilter(&m_counter);
    }

    void TearDown() override { qApp->removeEventFilter(&m_counter); }

    // Shows the balloons one after the other, each until its close button has been drawn. The
    // tray takes the icon in a while after the start: a balloon shown before is not drawn.
    ::testing::AssertionResult showBalloons(int count)
    {
        using Clock = std::chrono::steady_clock;
        for (int i = 0; i < count; ++i) {
            const int before = m_counter.paints;
            const auto end = Clock::now() + std::chrono::seconds(30);
            auto again = Clock::now();
            while (m_counter.paints == before) {
                if (Clock::now() >= end)
                    return ::testing::AssertionFailure() << "balloon " << i << " not drawn";
                if (Clock::now() >= again) {
                    m_tray.showMessage("Rack 2 (Ana)", "Modo Bateria", QSystemTrayIcon::Warning,
                                       3000);
                    again = Clock::now() + std::chrono::seconds(2);
                }
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            }
        }
        return ::testing::AssertionSuccess();
    }

    // The heap in use. The cache forgets the keys of the pixmaps it gave up every 30 s: here
    // at once.
    static long heapInUse()
    {
        QPixmapCache::flushDetachedPixmaps();
        return long(mallinfo2().uordblks);
    }

    InstallDir m_install;
    Trevique m_tray;
    PaintCounter m_counter;
};

TEST_F(BalloonTest, BalloonsGoneHoldNoMemory)
{
    // Each balloon adds at least one unit of the pixmap cache's limit: past that many, the
    // cache is as full as it gets.
    ASSERT_TRUE(showBalloons(2 * Trevique::PixmapCacheKb));
    const long before = heapInUse();
    constexpr int Balloons = 300;
    ASSERT_TRUE(showBalloons(Balloons));
    // Qt's default cache keeps about 1.8 kB of each balloon's pixmaps.
    const long grown = heapInUse() - before;
    EXPECT_LT(grown, Balloons * 256) << grown << " bytes more after " << Balloons << " balloons";
}

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    // The GUI application object, as in main(), on a desktop with a tray that shows balloons;
    // listing the tests needs no desktop.
    std::optional<desktop::Display> display;
    if (!GTEST_FLAG_GET(list_tests)) {
        display.emplace();
        if (!display->isValid()) {
            std::fprintf(stderr, "Xvfb did not start\n");
            return 1;
        }
        display->startTray();
        qputenv("DISPLAY", display->name().c_str());
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    Q_INIT_RESOURCE(trevique);
    QApplication::setAttribute(Qt::AA_ForceRasterWidgets);
    QApplication application(argc, argv);
    if (display
        && !desktop::eventually([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 20000)) {
        std::fprintf(stderr, "no tray on the display\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
