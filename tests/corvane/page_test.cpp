#include "webtest.h"

#include <qel/datetime.h>

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

using webtest::UnitId;

namespace {

// The monitoring page of the web folder, served by a running server and loaded in headless
// Chromium; the test reads the DOM once the page's requests have been answered.
class Page : public webtest::WebTest
{
protected:
    Page()
        : webtest::WebTest(WEB_FOLDER)
    {
        // The server runs already.
        const auto held = service.hold();
        kestravon::LogEntry event;
        event.id = UnitId;
        event.event = 4;
        event.dateTime = qel::DateTime::now() - 60000;
        service.logs[UnitId].push_back(event);
        for (int minute = 10; minute > 0; --minute) {
            kestravon::LogEntry sample;
            sample.id = UnitId;
            sample.dateTime = qel::DateTime::now() - minute * 60000;
            sample.vars.vInput = minute > 3 ? 127.0f : 0.0f;
            sample.vars.vOutput = 219.0f;
            sample.vars.cBattery = 100.0f - (minute < 3 ? 10.0f : 0.0f);
            service.hourLogs[UnitId].push_back(sample);
        }
    }

    // The DOM after the page ran, as Chromium prints it.
    std::string loadPage()
    {
        QTemporaryDir profile;
        QProcess chromium;
        chromium.start("chromium",
                       { "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                         "--no-first-run", "--disable-background-networking",
                         "--disable-component-update", "--disable-sync",
                         "--user-data-dir=" + profile.path(), "--virtual-time-budget=2500",
                         "--dump-dom", QString::fromStdString(url("/")) });
        if (!chromium.waitForStarted(10000)) {
            ADD_FAILURE() << "chromium did not start (scripts/setup installs it)";
            return std::string();
        }
        if (!chromium.waitForFinished(90000)) {
            chromium.kill();
            chromium.waitForFinished();
            ADD_FAILURE() << "chromium did not finish";
        }
        return chromium.readAllStandardOutput().toStdString();
    }
};

TEST_F(Page, ShowsTheUnitsReadingsCountdownAndHistory)
{
    const std::string dom = loadPage();
    const auto has = [&dom](const std::string &pattern) {
        return QRegularExpression(QString::fromStdString(pattern))
            .match(QString::fromStdString(dom))
            .hasMatch();
    };
    EXPECT_TRUE(has("<section class=\"unit\" data-id=\"0A1B2C3D4E\">")) << dom;
    EXPECT_TRUE(has("class=\"unit-name\">Rack 2<")) << dom;
    EXPECT_TRUE(has("data-key=\"vOutput\"><td class=\"label\">[^<]*</td>"
                    "<td class=\"value\">219,5 V</td>"))
        << dom;
    EXPECT_TRUE(has("data-key=\"cBattery\"><td class=\"label\">[^<]*</td>"
                    "<td class=\"value\">83 %</td>"))
        << dom;
    EXPECT_TRUE(has("data-key=\"opBattery\">Operando pela bateria</li>")) << dom;
    // 95 s as the service gave them, a few gone while the page ran.
    EXPECT_TRUE(has("class=\"countdown\">\\s*<span class=\"countdown-text\">"
                    "Desligamento em 01:[0-3][0-9] \\(manual\\)</span>\\s*"
                    "<button type=\"button\" class=\"cancel\">"))
        << dom;
    EXPECT_TRUE(has("<td>Evento 4</td>")) << dom;
    EXPECT_TRUE(has("<polyline points=\"[0-9., ]+\" fill=\"none\" stroke=\"[^\"]+\" "
                    "stroke-width=\"2\" data-key=\"vInput\">"))
        << dom;
    EXPECT_TRUE(has("<p id=\"message\" hidden=\"\">")) << dom;
}

} // namespace
