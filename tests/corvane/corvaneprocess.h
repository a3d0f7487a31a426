#pragma once

#include "testinstallation.h"

#include <QProcess>
#include <QStringList>

#include <string>

namespace corvanetest {

// The corvane program run on a test installation, killed if it still runs at the end.
class CorvaneProcess
{
public:
    // Starts it (the built program unless another is given) with these arguments and extra
    // environment variables ("NAME=value").
    CorvaneProcess(const TestInstallation &install, const QStringList &arguments = {},
                   const QStringList &environment = {}, const std::string &program = CORVANE);
    ~CorvaneProcess();
    CorvaneProcess(const CorvaneProcess &) = delete;
    CorvaneProcess &operator=(const CorvaneProcess &) = delete;

    // Waits until it answers at the path on 127.0.0.1:port with this status; false when it
    // ended first or timeoutMs passed.
    bool waitForAnswer(int port, const std::string &path, long status = 200, int timeoutMs = 20000);
    // Its exit code once it ended by itself; -1 when it crashed or still runs after timeoutMs.
    int exitCode(int timeoutMs = 20000);
    // Sends the signal and waits for the end: the exit code, as above.
    int stop(int signal, int timeoutMs = 20000);
    std::string errors();
    // What it wrote on its standard output so far.
    std::string output();
    // Waits until its standard output holds the text; false when it ended first or timeoutMs
    // passed.
    bool waitForOutput(const std::string &text, int timeoutMs = 20000);
    qint64 pid() const;
    bool isRunning() const;

private:
    QProcess m_process;
    std::string m_output;
};

// Sends every request of the client library in its local form (the unit's id, family 5 and
// model 1 in the paths) and expects the status it takes as success. The changes carry every
// member of every settings record at its default (a schedule that leaves the stored one as it
// is), with the members of body on top.
void expectEveryRequestSucceeds(int port, const std::string &unitId, const std::string &body);

} // namespace corvanetest
