#include "webtest.h"

#include "../qel/net/nettestsupport.h"
#include "../qel/net/scriptedserver.h"

#include <qel/datetime.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

using webtest::UnitId;

namespace {

// The DOM Chromium leaves once the page at url ran for budgetMs of virtual time: its timers
// fire at once while no request is pending, so three seconds between polls cost nothing.
std::string runChromium(const std::string &url, int budgetMs)
{
    QTemporaryDir profile;
    QProcess chromium;
    chromium.start(
        "chromium",
        { "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
          "--disable-background-networking", "--disable-component-update", "--disable-sync",
          "--user-data-dir=" + profile.path(), "--virtual-time-budget=" + QString::number(budgetMs),
          "--dump-dom", QString::fromStdString(url) });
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

bool matches(const std::string &text, const std::string &pattern)
{
    return QRegularExpression(QString::fromStdString(pattern))
        .match(QString::fromStdString(text))
        .hasMatch();
}

// The monitoring page of the web folder as an installation gets it, served by a running server
// and loaded in headless Chromium; the test reads the DOM once the page's requests have been
// answered.
class Page : public webtest::WebTest
{
protected:
    explicit Page(const std::string &documentRoot = WEB_FOLDER)
        : webtest::WebTest(documentRoot)
    {
        // The server runs already.
        addEvent(4, 60000);
        const auto held = service.hold();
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

    std::string loadPage() { return runChromium(url("/"), 2500); }

    // An event of the unit in the agent's log, ageMs old.
    void addEvent(int code, long long ageMs)
    {
        const auto held = service.hold();
        kestravon::LogEntry event;
        event.id = UnitId;
        event.event = code;
        event.dateTime = qel::DateTime::now() - ageMs;
        service.logs[UnitId].push_back(event);
    }

    // The local unit as the tick publishes it, changed by change.
    void publish(const std::function<void(kestravon::TelvoData &)> &change)
    {
        kestravon::TelvoData unit = webtest::localUnit();
        change(unit);
        server.setTelvoData("127.0.0.1", UnitId, unit);
    }
};

TEST_F(Page, ShowsTheUnitsReadingsCountdownHistoryAndEventTexts)
{
    const std::string dom = loadPage();
    const auto has = [&dom](const std::string &pattern) {
        return matches(dom, pattern);
    };
    // On battery: the card stands out, with a headline.
    EXPECT_TRUE(has("<section class=\"unit on-battery\" data-id=\"0A1B2C3D4E\">")) << dom;
    EXPECT_TRUE(has("<p class=\"headline\">Operando pela bateria[^<]*</p>")) << dom;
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
    // Event 4, the end of the battery, in the tray's words.
    EXPECT_TRUE(has("<td>Fim de Bateria</td>")) << dom;
    // Input and output voltage both in sight when they are the same: the input wide beneath,
    // the output dashed above; the hour along the bottom, a label every quarter.
    EXPECT_TRUE(has("<polyline points=\"[0-9., ]+\" fill=\"none\" stroke=\"[^\"]+\" "
                    "stroke-width=\"5\" data-key=\"vInput\">"))
        << dom;
    EXPECT_TRUE(has("<polyline points=\"[0-9., ]+\" fill=\"none\" stroke=\"[^\"]+\" "
                    "stroke-width=\"2\" data-key=\"vOutput\" stroke-dasharray=\"6 4\">"))
        << dom;
    EXPECT_TRUE(has("(<text class=\"time\"[^>]*>[0-9]{2}:[0-9]{2}</text>.*){3}")) << dom;
    EXPECT_TRUE(has("<link rel=\"icon\" href=\"favicon.svg\"")) << dom;
    EXPECT_TRUE(has("<p id=\"message\" hidden=\"\">")) << dom;
    // The address the page came from, not the computer's own.
    EXPECT_TRUE(
        has("<p id=\"computer\">[^<]* · 127\\.0\\.0\\.1:" + std::to_string(port) + " · versão "))
        << dom;
}

TEST_F(Page, NamesAUnitWithoutANameAfterItsModelAndShowsUnknownEventsByCode)
{
    publish([](kestravon::TelvoData &unit) {
        unit.actualState.name.clear();
        unit.actualState.userName.clear();
        unit.config.name = "Orvane 1200";
    });
    addEvent(99, 30000);
    const std::string dom = loadPage();
    EXPECT_TRUE(matches(dom, "class=\"unit-name\">Orvane 1200<")) << dom;
    EXPECT_TRUE(matches(dom,
                        "<td>Evento 99</td>\\s*</tr>\\s*<tr>\\s*<td>[^<]*</td>\\s*"
                        "<td>Fim de Bateria</td>"))
        << dom;
}

// How the unit's last test mail went shows on its card as the mail settings keep it, the
// server's words as text.
TEST_F(Page, ShowsHowTheLastTestMailWent)
{
    struct Case
    {
        std::uint32_t test;
        const char *result;
        const char *text;
        const char *line; // the card's line; null: hidden
    } cases[] = {
        { 0, "", "", nullptr },
        { 1, "sent", "", "<p class=\"mail-test\">E-mail de teste: aguardando o envio\\.</p>" },
        { 0, "sent", "",
          "<p class=\"mail-test\">E-mail de teste enviado em [^<]*2026[^<]*\\.</p>" },
        { 0, "refused", "<b>554 5.6.0</b> Rejected",
          "<p class=\"mail-test\">E-mail de teste recusado pelo servidor de e-mail em [^<]+: "
          "&lt;b&gt;554 5\\.6\\.0&lt;/b&gt; Rejected</p>" },
        { 0, "failed", "Timeout was reached",
          "<p class=\"mail-test\">E-mail de teste não enviado em [^<]+: Timeout was reached</p>" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.result);
        {
            const auto held = service.hold();
            kestravon::DeviceMailCfg &mail = service.mailCfgs[UnitId];
            mail.id = UnitId;
            mail.test = c.test;
            mail.testResult = c.result;
            mail.testTime = 1797500000; // 17 December 2026
            mail.testText = c.text;
        }
        const std::string dom = loadPage();
        if (c.line)
            EXPECT_TRUE(matches(dom, c.line)) << dom;
        else
            EXPECT_TRUE(matches(dom, "<p class=\"mail-test\" hidden=\"\"></p>")) << dom;
    }
}

// Shutdown services reading the unit's shutdown settings as the client library does, one each
// second from each address with its program's name last in the User-Agent, until destroyed.
class SettingsReaders
{
public:
    struct Reader
    {
        std::string address;
        std::string program;
    };

    SettingsReaders(int port, std::vector<Reader> readers)
        : m_thread([this, port, readers] {
            webtest::WebClient client(port);
            std::unique_lock<std::mutex> lock(m_mutex);
            do {
                for (const Reader &reader : readers)
                    client.get(std::string("/mon/1.1/device/") + UnitId + "/shutcfg",
                               { "User-Agent: Kestravon/8.10.0 (Debian) " + reader.program,
                                 "X-Test-Peer: " + reader.address });
                ++m_rounds;
                m_stop.notify_all();
            } while (!m_stop.wait_for(lock, std::chrono::seconds(1), [this] { return m_done; }));
        })
    {
        // The page's first poll comes after every reader's first read.
        std::unique_lock<std::mutex> lock(m_mutex);
        m_stop.wait(lock, [this] { return m_rounds > 0; });
    }
    ~SettingsReaders()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_stop.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_stop;
    bool m_done = false;
    int m_rounds = 0;
    std::thread m_thread;
};

// The card tells whether the unit's countdowns shut anything down and which computers' shutdown
// services watch it; a program of the suite that is no shutdown service reading the same
// settings (the tray) does not count.
TEST_F(Page, ShowsWhetherTheShutdownIsOnAndWhichComputersWouldBeShutDown)
{
    struct Case
    {
        const char *name;
        int enabled;
        std::vector<SettingsReaders::Reader> readers;
        const char *card; // the protection's class, its two lines (patterns)
    };
    const Case cases[] = {
        // First: the services of a case stay connected for a while after it.
        { "off, watched by nothing",
          0,
          { { "192.0.2.8", "trevique" } },
          "off\">\\s*<p class=\"shutdown-state\">Desligamento automático: desligado [^<]*</p>"
          "\\s*<p class=\"shutdown-clients\">Nenhum serviço de desligamento \\(dormex\\) "
          "conectado[^<]*</p>" },
        { "on, watched here and from another computer",
          1,
          { { "127.0.0.1", "dormex" }, { "192.0.2.7", "dormex" }, { "192.0.2.8", "trevique" } },
          "on\">\\s*<p class=\"shutdown-state\">Desligamento automático: ligado</p>\\s*"
          "<p class=\"shutdown-clients\">Serviço de desligamento conectado em: o computador do "
          "serviço \\(127\\.0\\.0\\.1\\), 192\\.0\\.2\\.7</p>" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        {
            const auto held = service.hold();
            service.shutCfgs[UnitId].enabled = c.enabled;
        }
        const SettingsReaders readers(port, c.readers);
        const std::string dom = loadPage();
        EXPECT_TRUE(matches(dom, std::string("<div class=\"protection ") + c.card)) << dom;
    }
}

// A cancel the service took removes the countdown at once and says so, before any poll.
class CancelPage : public Page
{
protected:
    CancelPage()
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
        // Once the countdown shows, a click; once the outcome shows, what the card shows then.
        text.replace("<script src=\"app.js\"></script>",
                     "<script>\n"
                     "const whenSeen = (find, then) => {\n"
                     "    const look = () => { const found = find();\n"
                     "        if (found) then(found); else setTimeout(look, 20); };\n"
                     "    look();\n"
                     "};\n"
                     "const countdown = () => document.querySelector('.countdown');\n"
                     "const message = () => document.getElementById('change-message');\n"
                     "whenSeen(() => countdown() && !countdown().hidden,\n"
                     "         () => countdown().querySelector('.cancel').click());\n"
                     "whenSeen(() => !message().hidden, () => document.body.setAttribute(\n"
                     "    'data-cancel', (countdown().hidden ? 'hidden ' : 'shown ') +\n"
                     "    message().textContent));\n"
                     "</script>\n<script src=\"app.js\"></script>");
        QFile out(copy.filePath("index.html"));
        out.open(QIODevice::WriteOnly | QIODevice::Truncate);
        out.write(text.toUtf8());
        return copy.path().toStdString();
    }
};

TEST_F(CancelPage, ACancelTheServiceTookRemovesTheCountdownAtOnce)
{
    const std::string dom = runChromium(url("/"), 20000);
    EXPECT_NE(dom.find("data-cancel=\"hidden Desligamento cancelado.\""), std::string::npos) << dom;
    const std::vector<std::string> calls = service.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(),
                         std::string("delDeviceShutdown host=127.0.0.1 id=") + UnitId),
              1);
}

// A copy of the page's folder whose index.html loads probe.js before app.js. At the start of
// every poll (the page's request of the API root) the probe records how the previous poll went
// and what the unit's card showed, then asks the gate server of the URL's "gate" parameter for
// "/poll/<n>" and goes on once it has answered: Chromium's virtual time stands still meanwhile,
// so the test changes things between two polls exactly.
class ProbedPageFolder
{
protected:
    ProbedPageFolder()
    {
        for (const QString &name : QDir(WEB_FOLDER).entryList(QDir::Files))
            QFile::copy(QString(WEB_FOLDER) + "/" + name, folder.filePath(name));
        QFile index(folder.filePath("index.html"));
        index.open(QIODevice::ReadOnly);
        QString text = QString::fromUtf8(index.readAll());
        index.close();
        const QString app = "<script src=\"app.js\"></script>";
        probed = text.contains(app);
        text.replace(app, "<script src=\"probe.js\"></script>" + app);
        write("index.html", text);
        write("probe.js", R"(
'use strict';
(function () {
    const gate = new URLSearchParams(location.search).get('gate');
    const polls = [];
    let failed = false;
    const realFetch = window.fetch.bind(window);
    function record() {
        const card = document.querySelector('section.unit');
        polls.push({
            failed: failed,
            stale: card !== null && card.classList.contains('stale'),
            state: card ? card.querySelector('.unit-state').textContent : '',
            opacity: card ? getComputedStyle(card.querySelector('.readings')).opacity : '',
            events: card ? Array.from(card.querySelectorAll('.log tbody tr'),
                                      (row) => row.lastElementChild.textContent) : [],
        });
        failed = false;
        let out = document.getElementById('probe');
        if (!out) {
            out = document.createElement('pre');
            out.id = 'probe';
            document.body.appendChild(out);
        }
        out.textContent = JSON.stringify(polls);
    }
    window.fetch = async function (url, options) {
        if (url === 'mon/1.1') {
            record();
            await realFetch('http://127.0.0.1:' + gate + '/poll/' + polls.length,
                            { mode: 'no-cors', cache: 'no-store' });
        }
        try {
            return await realFetch(url, options);
        } catch (failure) {
            failed = true;
            throw failure;
        }
    };
})();
)");
    }

    void write(const QString &name, const QString &text)
    {
        QFile file(folder.filePath(name));
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(text.toUtf8());
    }

    QTemporaryDir folder;
    bool probed = false;
};

class ProbedPage : protected ProbedPageFolder, public Page
{
protected:
    ProbedPage()
        : Page(folder.path().toStdString())
    {
        gatePort = nettest::startOnFreePort([this](int free) { gate.start(free); });
    }
    ~ProbedPage() override { gate.stop(); }

    // The DOM after the page ran for polls polls; onPoll(n) runs before poll n asks anything.
    std::string loadPage(int polls, const std::function<void(int)> &onPoll)
    {
        {
            // The gate's workers take it under this lock: what the test set before is theirs
            // to see, though the browser in between is another process.
            std::lock_guard<std::mutex> lock(m_onPollMutex);
            m_onPoll = onPoll;
        }
        return runChromium(url("/?gate=" + std::to_string(gatePort)), (polls - 1) * 3000 + 1500);
    }

    // What the probe recorded: entry n is the card after poll n (entry 0 before the first).
    static QJsonArray polls(const std::string &dom)
    {
        const QRegularExpressionMatch found = QRegularExpression("<pre id=\"probe\">([^<]*)</pre>")
                                                  .match(QString::fromStdString(dom));
        QString text = found.captured(1);
        text.replace("&lt;", "<").replace("&gt;", ">").replace("&amp;", "&");
        return QJsonDocument::fromJson(text.toUtf8()).array();
    }

    static bool shows(const QJsonValue &poll, const QString &event)
    {
        return poll.toObject()["events"].toArray().contains(event);
    }

    nettest::ScriptedServer gate { [this](qel::HttpServerRequest &request,
                                          qel::HttpServerResponse &response) {
        const std::string uri = request.getUri();
        std::function<void(int)> onPoll;
        {
            std::lock_guard<std::mutex> lock(m_onPollMutex);
            onPoll = m_onPoll;
        }
        if (uri.rfind("/poll/", 0) == 0 && onPoll)
            onPoll(std::stoi(uri.substr(6)));
        response.send("", 204, "text/plain");
    } };
    int gatePort = 0;

private:
    std::mutex m_onPollMutex;
    std::function<void(int)> m_onPoll;
};

TEST_F(ProbedPage, ShowsAnEventWithinTwoPollsOfItsEdgeAndGoesStaleTwoPollsAfterTheServiceStops)
{
    ASSERT_TRUE(probed);
    const int EdgePoll = 2;
    const int StopPoll = 5;
    const QString backOnMains = "Nobreak retornou ao modo Rede";
    const std::string dom = loadPage(StopPoll + 3, [&](int poll) {
        if (poll == EdgePoll) {
            // The tick of the agent that saw the unit back on mains wrote the event.
            publish([](kestravon::TelvoData &unit) { unit.actualState.flags.opBattery = false; });
            addEvent(11, 0);
        } else if (poll == StopPoll) {
            server.stop();
        }
    });
    const QJsonArray seen = polls(dom);
    ASSERT_GE(seen.size(), StopPoll + 2) << dom;

    EXPECT_FALSE(shows(seen[EdgePoll - 1], backOnMains)) << dom;
    EXPECT_TRUE(shows(seen[EdgePoll + 1], backOnMains)) << dom;

    // Poll StopPoll is the first the service does not answer: the card still shows the last
    // readings as they were; after the second it marks them stale.
    const QJsonObject answered = seen[StopPoll - 1].toObject();
    const QJsonObject once = seen[StopPoll].toObject();
    const QJsonObject twice = seen[StopPoll + 1].toObject();
    EXPECT_FALSE(answered["failed"].toBool()) << dom;
    EXPECT_TRUE(once["failed"].toBool()) << dom;
    EXPECT_FALSE(once["stale"].toBool()) << dom;
    EXPECT_TRUE(once["state"].toString().startsWith("Conectado")) << dom;
    EXPECT_EQ(once["opacity"].toString(), "1") << dom;
    EXPECT_TRUE(twice["failed"].toBool()) << dom;
    EXPECT_TRUE(twice["stale"].toBool()) << dom;
    EXPECT_EQ(twice["state"].toString(), "Sem resposta") << dom;
    EXPECT_LT(twice["opacity"].toString().toDouble(), 1.0) << dom;
    EXPECT_TRUE(matches(dom, "<section class=\"unit stale\" data-id=\"0A1B2C3D4E\">")) << dom;
    EXPECT_TRUE(matches(dom, "<p id=\"message\">Sem resposta do serviço desde [0-9:]+\\.</p>"))
        << dom;
    EXPECT_TRUE(matches(dom, "<button type=\"button\" class=\"cancel\" disabled=\"\">")) << dom;
}

// An event the agent logged before the service's cache has the reading that goes with it waits
// for that reading: the list never runs ahead of the headline.
TEST_F(ProbedPage, AnEventWaitsForTheReadingThatGoesWithIt)
{
    ASSERT_TRUE(probed);
    const int EventPoll = 2;
    const int ReadingPoll = 4;
    const QString backOnMains = "Nobreak retornou ao modo Rede";
    const long long start = qel::DateTime::now();
    publish([&](kestravon::TelvoData &unit) { unit.actualState.last = start - 60000; });
    const std::string dom = loadPage(ReadingPoll + 2, [&](int poll) {
        if (poll == EventPoll) {
            addEvent(11, 0); // logged now; the cache still holds the reading of a minute ago
        } else if (poll == ReadingPoll) {
            publish([](kestravon::TelvoData &unit) {
                unit.actualState.flags.opBattery = false;
                unit.actualState.last = qel::DateTime::now();
            });
        }
    });
    const QJsonArray seen = polls(dom);
    ASSERT_GE(seen.size(), ReadingPoll + 2) << dom;
    // Entry n is the card after poll n.
    for (int poll = EventPoll; poll < ReadingPoll; ++poll)
        EXPECT_FALSE(shows(seen[poll], backOnMains)) << "after poll " << poll << "\n" << dom;
    EXPECT_TRUE(shows(seen[ReadingPoll], backOnMains)) << dom;
}

// The page of the web folder with a stand-in for the browser's question box (it answers the
// token and counts the questions) and two clicks on "cancel shutdown": the first once the
// button is shown, the second once the first one's two requests were answered; once no request
// of the second has been answered for half a second, the body tells the questions asked, what
// the tab keeps and what the origin's lasting storage keeps (where an older page left a token).
// Each step waits for what it needs, not for a time, however slow the machine.
class TokenPage : public Page
{
protected:
    explicit TokenPage(const char *script = TwoClicks)
        : Page(folder(std::string(WhenSeen) + script))
    { }

    // whenSeen(find, then): then(what find gives) once it gives something, looking every 100 ms.
    static constexpr const char WhenSeen[]
        = "const whenSeen = (find, then) => {\n"
          "    const look = () => {\n"
          "        const found = find();\n"
          "        if (found)\n"
          "            then(found);\n"
          "        else\n"
          "            setTimeout(look, 100);\n"
          "    };\n"
          "    look();\n"
          "};\n"
          "const cancelButton = () => document.querySelector('.cancel');\n";

    static constexpr const char TwoClicks[]
        = "localStorage.setItem('kestravon.token', 'left-by-an-older-page');\n"
          "window.questions = 0;\n"
          "window.prompt = function () { window.questions++; return ' t0ken-abc '; };\n"
          "const click = () => cancelButton().click();\n"
          "const report = () => document.body.setAttribute('data-result',\n"
          "    window.questions + ' ' + sessionStorage.getItem('kestravon.token') + ' ' +\n"
          "    localStorage.getItem('kestravon.token'));\n"
          "let answers = 0;\n"
          "let settled = null;\n"
          "const fetched = window.fetch;\n"
          "window.fetch = function (url, options) {\n"
          "    return fetched.apply(this, arguments).then((reply) => {\n"
          "        if (!options || options.method !== 'DELETE')\n"
          "            return reply;\n"
          "        if (++answers === 2)\n"
          "            setTimeout(click, 200);\n"
          "        else if (answers > 2) {\n"
          "            clearTimeout(settled);\n"
          "            settled = setTimeout(report, 500);\n"
          "        }\n"
          "        return reply;\n"
          "    });\n"
          "};\n"
          "whenSeen(cancelButton, (button) => button.click());\n";

    // Room for slow answers: the steps above wait for them.
    std::string loadPage() { return runChromium(url("/"), 20000); }

    // The browser counts as another computer, so changes need this token. Both are set while
    // the server is stopped: its workers read them, and only a start orders the test's writes
    // before their reads (the browser in between is another process).
    void serveAnotherComputer(const std::string &token)
    {
        server.stop();
        server.defaultPeer = "203.0.113.9";
        server.setAccessToken(token);
        server.start(port);
        tick();
    }

    static std::string folder(const std::string &script)
    {
        static QTemporaryDir copy;
        for (const char *name : { "app.js", "style.css" }) {
            QFile::remove(copy.filePath(name));
            QFile::copy(QString(WEB_FOLDER) + "/" + name, copy.filePath(name));
        }
        QFile page(QString(WEB_FOLDER) + "/index.html");
        page.open(QIODevice::ReadOnly);
        QString text = QString::fromUtf8(page.readAll());
        text.replace("<script src=\"app.js\"></script>",
                     QString("<script>\n") + QString::fromStdString(script)
                         + "</script>\n<script src=\"app.js\"></script>");
        QFile out(copy.filePath("index.html"));
        out.open(QIODevice::WriteOnly | QIODevice::Truncate);
        out.write(text.toUtf8());
        return copy.path().toStdString();
    }
};

TEST_F(TokenPage, ARefusedChangeAsksForTheTokenOnceAndTheTabAloneKeepsIt)
{
    serveAnotherComputer("t0ken-abc");
    const std::string dom = loadPage();
    EXPECT_NE(dom.find("data-result=\"1 t0ken-abc null\""), std::string::npos) << dom;
    const std::string cancel = std::string("delDeviceShutdown host=127.0.0.1 id=") + UnitId;
    const std::vector<std::string> calls = service.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), cancel), 2);
    EXPECT_TRUE(matches(dom,
                        "<p id=\"change-message\" role=\"alert\" class=\"done\">Desligamento "
                        "cancelado.</p>"))
        << dom;
}

TEST_F(TokenPage, ATokenTheServiceRefusesIsForgotten)
{
    serveAnotherComputer("another-one");
    const std::string dom = loadPage();
    // Asked at each click, kept by neither.
    EXPECT_NE(dom.find("data-result=\"2 null null\""), std::string::npos) << dom;
    // In Portuguese, with the service's own reason.
    EXPECT_TRUE(matches(dom,
                        "<p id=\"change-message\" role=\"alert\">O cancelamento foi recusado "
                        "pelo serviço: o código de acesso \\(access.token do arquivo "
                        "telvo.cfg\\) falta ou está errado. \\(resposta do serviço: "
                        "\"Change refused: access token missing or wrong.\"\\)</p>"))
        << dom;
    const std::vector<std::string> calls = service.calls();
    EXPECT_EQ(std::count_if(
                  calls.begin(), calls.end(),
                  [](const std::string &call) { return call.rfind("delDeviceShutdown", 0) == 0; }),
              0);
}

// The token question dismissed at one click on "cancel shutdown": the page says why nothing
// happened and keeps saying it, looked at every second from the refusal on through the polls of
// the next 10 s, while the countdown runs on.
class DismissedTokenPage : public TokenPage
{
protected:
    DismissedTokenPage()
        : TokenPage("window.prompt = function () { return null; };\n"
                    "whenSeen(cancelButton, (button) => button.click());\n"
                    "window.seen = [];\n"
                    "const message = () => document.getElementById('change-message');\n"
                    "whenSeen(() => !message().hidden, () => {\n"
                    "    const look = setInterval(() => {\n"
                    "        window.seen.push(message().hidden ? 'gone' : 'kept');\n"
                    "        if (window.seen.length < 11)\n"
                    "            return;\n"
                    "        clearInterval(look);\n"
                    "        document.body.setAttribute('data-seen', window.seen.join(' '));\n"
                    "    }, 1000);\n"
                    "});\n")
    { }
};

TEST_F(DismissedTokenPage, ARefusedCancelKeepsItsMessageThroughThePolls)
{
    serveAnotherComputer("t0ken-abc");
    const std::string dom = loadPage();
    // Looked at every second from the refusal on, over more than three polls: never blanked.
    EXPECT_TRUE(matches(dom, "data-seen=\"kept( kept){10}\"")) << dom;
    EXPECT_TRUE(matches(dom,
                        "<p id=\"change-message\" role=\"alert\">O cancelamento não foi "
                        "feito: ele exige o código de acesso do serviço \\(access.token do "
                        "arquivo telvo.cfg\\), que não foi dado."))
        << dom;
    EXPECT_TRUE(matches(dom, "class=\"countdown-text\">Desligamento em 01:")) << dom;
}

} // namespace
