/*
 * Runs a mosquitto process for a test: it writes a configuration into a temporary folder, starts
 * the broker on a loopback port found by probing, and reads its log to tell who connected. start()
 * settles the credentials and the port, then calls launch(), which writes the configuration anew,
 * starts the process and polls the port until a connection succeeds. restart() goes through
 * launch() alone, so it relies on the port, password file and m_anonymous that an earlier start()
 * left. The questions about clients read the log file again at each call.
 */
#include "mosquittobroker.h"

#include "tests/support/processstop.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace zephruntest {

namespace {

// A loopback port that nothing listens on just now.
int freePort()
{
    // Port 0 lets the kernel pick an unused port, which getsockname reads back; if either call
    // fails the result is 0. Closing the socket releases the port, so it is found, not reserved.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// Whether a TCP connection to the port succeeds. It is closed without an MQTT CONNECT, so polling
// adds no "New client connected" line for connections() to count.
bool accepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

} // namespace

MosquittoBroker::MosquittoBroker() = default;

MosquittoBroker::~MosquittoBroker()
{
    // This runs before the members are destroyed, so the broker is stopped before m_dir removes
    // the folder it writes to.
    stop();
}

bool MosquittoBroker::start(const std::string &username, const std::string &password)
{
    if (!m_dir.isValid()) {
        m_error = "no temporary folder";
        return false;
    }
    m_anonymous = username.empty();
    if (!m_anonymous) {
        // -b takes the password from the command line instead of a prompt, and -c creates the file
        // anew, so after a second start() only the latest account is in it.
        const std::string command = "mosquitto_passwd -b -c '"
            + m_dir.filePath("passwd").toStdString() + "' '" + username + "' '" + password
            + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) {
            m_error = "mosquitto_passwd failed";
            return false;
        }
    }
    // Another test may take the port between the probe and the broker's bind: try a few.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Any failure of launch() uses up an attempt, also one unrelated to the port, such as an
        // unknown account. After the fifth, m_error holds the reason of the last.
        m_port = freePort();
        if (launch())
            return true;
    }
    return false;
}

bool MosquittoBroker::restart()
{
    stop();
    return launch();
}

bool MosquittoBroker::launch()
{
    // As root the broker would change to its own user, which cannot read this folder; run as
    // another account, it must own the folder to read its settings and write its log.
    const passwd *user
        = m_account.empty() ? ::getpwuid(::geteuid()) : ::getpwnam(m_account.c_str());
    // The entry lies in static storage of the C library, which a later lookup may overwrite, so it
    // is used within this call and not kept.
    if (!user) {
        m_error = "no account \"" + m_account + "\"";
        return false;
    }
    QFile config(m_dir.filePath("mosquitto.conf"));
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_error = "cannot write the broker's settings";
        return false;
    }
    // The notice level together with connection_messages yields the lines that connections() and
    // clientIds() search for. Without persistence a restarted broker has forgotten its retained
    // messages and sessions.
    std::string text = "listener " + std::to_string(m_port) + " 127.0.0.1\n" + "persistence false\n"
        + "user " + (user ? user->pw_name : "root") + "\n" + "log_dest file "
        + m_dir.filePath("mosquitto.log").toStdString() + "\n"
        + "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n"
        + "connection_messages true\n"
        // As hardened brokers are: every client must name itself.
        + "allow_zero_length_clientid false\n";
    if (m_anonymous)
        text += "allow_anonymous true\n";
    else
        text += "allow_anonymous false\npassword_file " + m_dir.filePath("passwd").toStdString()
            + "\n";
    config.write(text.c_str());
    // Closing flushes the buffer, so the broker started below finds the whole text.
    config.close();
    if (!m_account.empty()) {
        QStringList paths = { m_dir.path(), config.fileName() };
        if (!m_anonymous)
            paths << m_dir.filePath("passwd");
        for (const QString &path : paths) {
            if (::chown(path.toLocal8Bit().constData(), user->pw_uid, user->pw_gid) != 0) {
                m_error = "cannot give " + path.toStdString() + " to " + m_account;
                return false;
            }
        }
    }

    // Its lines are in its log file; as root it also warns on its error stream.
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.setStandardErrorFile(QProcess::nullDevice());
    // setpriv replaces itself with mosquitto, so m_process is the broker itself in both cases and
    // stop() reaches it.
    if (m_account.empty())
        m_process.start("/usr/sbin/mosquitto", { "-c", config.fileName() });
    else
        m_process.start("setpriv",
                        { "--reuid=" + QString::fromLocal8Bit(user->pw_name),
                          "--regid=" + QString::number(user->pw_gid), "--clear-groups",
                          "/usr/sbin/mosquitto", "-c", config.fileName() });
    if (!m_process.waitForStarted(10000)) {
        m_error = "mosquitto did not start";
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 10000) {
        if (m_process.state() == QProcess::NotRunning) {
            m_error = "mosquitto ended: " + log();
            return false;
        }
        if (accepts(m_port))
            return true;
        QThread::msleep(50);
    }
    m_error = "mosquitto does not accept connections";
    // The process was started but does not answer; it is stopped so that m_process can be started
    // again by the next attempt.
    stop();
    return false;
}

void MosquittoBroker::stop()
{
    testsupport::stopProcess(m_process);
}

bool MosquittoBroker::isRunning() const
{
    return m_process.state() != QProcess::NotRunning;
}

std::string MosquittoBroker::log() const
{
    QFile file(m_dir.filePath("mosquitto.log"));
    if (!file.open(QIODevice::ReadOnly))
        return std::string();
    return file.readAll().toStdString();
}

// Counts log lines, not distinct clients: one that connects twice counts twice. With "probe", a
// line holding " as probe3" is left out. An empty prefix leaves out every client.
int MosquittoBroker::connections(const std::string &leaveOut) const
{
    int count = 0;
    for (const QString &line : QString::fromStdString(log()).split('\n')) {
        if (line.contains("New client connected")
            && !line.contains(QString::fromStdString(" as " + leaveOut)))
            ++count;
    }
    return count;
}

std::set<std::string> MosquittoBroker::clientIds(const std::string &leaveOut) const
{
    std::set<std::string> ids;
    // The captured word is the client id. Collecting into a set folds repeated connections of one
    // id, unlike connections().
    const QRegularExpression connected(QStringLiteral("New client connected from \\S+ as (\\S+) "));
    for (const QString &line : QString::fromStdString(log()).split('\n')) {
        const QRegularExpressionMatch match = connected.match(line);
        if (match.hasMatch() && !match.captured(1).startsWith(QString::fromStdString(leaveOut)))
            ids.insert(match.captured(1).toStdString());
    }
    return ids;
}

} // namespace zephruntest
