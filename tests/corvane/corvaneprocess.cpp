/*
 * Runs a program as a child process on a test installation and lets a test wait for its web
 * answers, output or end, then sends it the client library's whole request list. No event loop is
 * needed: the blocking QProcess waits let the object notice output and the child's end. Those
 * waits run in short slices, so an early end cuts them off before the timeout.
 */
#include "corvaneprocess.h"

#include "webtest.h"

#include "../qel/net/nettestsupport.h"
#include "tests/support/unitsandboxlaunch.h"

#include <client/restrequest.h>
#include <qel/json.h>

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <csignal>

namespace corvanetest {

CorvaneProcess::CorvaneProcess(const TestInstallation &install, const QStringList &arguments,
                               const QStringList &environment, const std::string &program)
{
    QProcessEnvironment env = install.environment();
    // Only the first "=" splits name from value: "A=b=c" sets A to "b=c".
    for (const QString &item : environment)
        env.insert(item.section('=', 0, 0), item.section('=', 1));
    m_process.setProcessEnvironment(env);
    QString started = QString::fromStdString(program);
    QStringList words = arguments;
    testsupport::throughUnitSandbox(started, words);
    m_process.start(started, words);
    // A failed start is recorded without stopping the test; the process then counts as not
    // running, so the waits below give up at once.
    EXPECT_TRUE(m_process.waitForStarted(10000));
}

CorvaneProcess::~CorvaneProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool CorvaneProcess::waitForAnswer(int port, const std::string &path, long status, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        if (m_process.state() == QProcess::NotRunning)
            return false;
        if (!nettest::refusesConnections(port)
            && webtest::WebClient(port).get(path).status == status)
            return true;
        // Serves as the pause between tries and also updates the state checked at the top of the
        // loop.
        m_process.waitForFinished(100);
    }
    return false;
}

int CorvaneProcess::exitCode(int timeoutMs)
{
    // An ended process must skip the wait, since waitForFinished() returns false for it and a
    // valid exit code would turn into -1.
    if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(timeoutMs))
        return -1;
    if (m_process.exitStatus() != QProcess::NormalExit)
        return -1;
    return m_process.exitCode();
}

int CorvaneProcess::stop(int signal, int timeoutMs)
{
    ::kill(static_cast<pid_t>(m_process.processId()), signal);
    return exitCode(timeoutMs);
}

std::string CorvaneProcess::errors()
{
    // Reading drains the channel, so a second call returns only what came since the first.
    return m_process.readAllStandardError().toStdString();
}

std::string CorvaneProcess::output()
{
    // Collected in m_output because each read empties the channel; callers get the whole text
    // every time.
    m_output += m_process.readAllStandardOutput().toStdString();
    return m_output;
}

bool CorvaneProcess::waitForOutput(const std::string &text, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!contains(output(), text)) {
        // Looks once more before giving up, as the text may have come in since the loop's check.
        if (timer.elapsed() >= timeoutMs || m_process.state() == QProcess::NotRunning)
            return contains(output(), text);
        m_process.waitForReadyRead(100);
    }
    return true;
}

qint64 CorvaneProcess::pid() const
{
    return m_process.processId();
}

bool CorvaneProcess::isRunning() const
{
    return m_process.state() != QProcess::NotRunning;
}

void expectEveryRequestSucceeds(int port, const std::string &unitId, const std::string &body)
{
    qel::JsonObject changes = webtest::everySetting();
    const qel::JsonObject given = qel::JsonDocument().fromJson(body).object();
    for (const std::string &key : given.keys())
        changes.insert(key, given.value(key));
    const std::string changeBody = qel::JsonDocument(changes).toJson(false);
    const std::pair<const char *, std::string> values[]
        = { { "{id}", unitId }, { "{family}", "5" }, { "{model}", "1" } };
    for (const kestravon::RestRequest &request : kestravon::restRequests()) {
        std::string path = request.path;
        for (const auto &value : values) {
            const size_t at = path.find(value.first);
            if (at != std::string::npos)
                path.replace(at, std::string(value.first).size(), value.second);
        }
        // "kescfg" becomes "/mon/1.1/kescfg"; an empty path gives "/mon/1.1" with no slash at the
        // end.
        path = request.scope == kestravon::RestRequest::ServerRoot
            ? "/" + path
            : "/mon/1.1" + (path.empty() ? std::string() : "/" + path);
        const webtest::WebReply reply = webtest::WebClient(port).send(
            request.method, path, request.changes() ? changeBody : std::string());
        EXPECT_EQ(reply.status, request.success)
            << request.operation << " " << request.method << " " << path << ": " << reply.body;
    }
}

} // namespace corvanetest
