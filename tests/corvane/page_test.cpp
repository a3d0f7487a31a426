#include "webtest.h"

#include <qel/datetime.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>

using webtest::UnitId;

namespace {

// The monitoring page of the web folder, served by a running server and loaded in headless
// Chromium; the test reads the DOM once the page's requests have been answered.
class Page : public webtest::WebTest
{
protected:
    explicit Page(const std::string &root = WEB_FOLDER)
        : webtest::WebTest(root)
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

// The page of the web folder with a stand-in for the browser's question box (it answers the
// token and counts the questions) and two clicks on "cancel shutdown", the second after the
// first was answered; the body then tells the questions asked and what the origin's storage
// keeps.
class TokenPage : public Page
{
protected:
    TokenPage()
        : Page(folder())
    { }

    static std::string folder()
    {
        static QTemporaryDir copy;
        for (const char *name : { "app.js", "style.css" }) {
            QFile::remove(copy.filePath(name));
            QFile::copy(QString(WEB_FOLDER) + "/" + name, copy.filePath(name));
        }
        QFile page(QString(WEB_FOLDER) + "/index.html");
        page.open(QIODevice::ReadOnly);
        QString text = QString::fromUtf8(page.readAll());
        text.replace(
            "<script src=\"app.js\"></script>",
            "<script>\n"
            "window.questions = 0;\n"
            "window.prompt = function () { window.questions++; return ' t0ken-abc '; };\n"
            "const click = () => document.querySelector('.cancel').click();\n"
            "setTimeout(click, 500);\n"
            "setTimeout(click, 1000);\n"
            "setTimeout(() => document.body.setAttribute('data-result',\n"
            "    window.questions + ' ' + localStorage.getItem('kestravon.token')), 1500);\n"
            "</script>\n<script src=\"app.js\"></script>");
        QFile out(copy.filePath("index.html"));
        out.open(QIODevice::WriteOnly | QIODevice::Truncate);
        out.write(text.toUtf8());
        return copy.path().toStdString();
    }
};

TEST_F(TokenPage, ARefusedChangeAsksForTheTokenOnceAndTheOriginKeepsIt)
{
    // The browser counts as another computer, so changes need the token.
    server.defaultPeer = "203.0.113.9";
    server.setAccessToken("t0ken-abc");
    const std::string dom = loadPage();
    EXPECT_NE(dom.find("data-result=\"1 t0ken-abc\""), std::string::npos) << dom;
    const std::string cancel = std::string("delDeviceShutdown host=127.0.0.1 id=") + UnitId;
    const std::vector<std::string> calls = service.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), cancel), 2);
    EXPECT_EQ(dom.find("O cancelamento falhou"), std::string::npos) << dom;
}

TEST_F(TokenPage, ATokenTheServiceRefusesIsForgotten)
{
    server.defaultPeer = "203.0.113.9";
    server.setAccessToken("another-one");
    const std::string dom = loadPage();
    // Asked at each click, kept by neither.
    EXPECT_NE(dom.find("data-result=\"2 null\""), std::string::npos) << dom;
    EXPECT_NE(dom.find("O cancelamento falhou: Change refused: access token missing or wrong."),
              std::string::npos)
        << dom;
    const std::vector<std::string> calls = service.calls();
    EXPECT_EQ(std::count_if(
                  calls.begin(), calls.end(),
                  [](const std::string &call) { return call.rfind("delDeviceShutdown", 0) == 0; }),
              0);
}

} // namespace
