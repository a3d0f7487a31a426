/*
 * Runs a Python SMTP server as a child process and reads back what it records. start() turns the
 * options into arguments, waits for the port number on the child's output and keeps both for
 * restart(). The two processes share a "mail" folder inside a temporary one: a JSON file for each
 * mail, and two plain files whose lines are counted. Nothing is cached, so each query reads the
 * folder as it is at that moment. The functions at the end pick values out of the JSON.
 */
#include "smtptestserver.h"

#include "tests/support/processstop.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

#include <cstdlib>

namespace smtptest {

SmtpTestServer::SmtpTestServer() = default;

SmtpTestServer::~SmtpTestServer()
{
    stop();
}

std::string SmtpTestServer::certificate() const
{
    return m_dir.filePath("cert.pem").toStdString();
}

bool SmtpTestServer::start(const Options &options)
{
    if (!m_dir.isValid()) {
        m_error = "no temporary folder";
        return false;
    }
    const QString mail = m_dir.filePath("mail");
    QDir().mkpath(mail);
    QStringList args { SMTP_SERVER_SCRIPT, mail };
    // Left out on a first start without a port, so the script chooses. restart() passes the port
    // found earlier.
    if (options.port > 0)
        args << "--port" << QString::number(options.port);
    // Made once for each folder. A restart finds the file and keeps the certificate, so a client
    // that trusts it goes on doing so.
    if (options.tls && !QFile::exists(QString::fromStdString(certificate()))) {
        const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1"
                                    " -subj /CN=localhost"
                                    " -addext subjectAltName=DNS:localhost,IP:127.0.0.1"
                                    " -keyout '"
            + m_dir.filePath("key.pem").toStdString() + "' -out '" + certificate()
            + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) {
            m_error = "openssl could not make a certificate";
            return false;
        }
    }
    if (options.tls) {
        args << "--tls" << QString::fromStdString(certificate()) << m_dir.filePath("key.pem");
        // Counts only together with tls; without a certificate the option is ignored.
        if (options.requireTls)
            args << "--require-tls";
    }
    if (!options.auth.empty())
        args << "--auth" << QString::fromStdString(options.auth);
    if (options.authWithoutTls)
        args << "--auth-without-tls";
    for (const auto &[address, reply] : options.recipientReplies)
        args << "--rcpt-reply" << QString::fromStdString(address + "=" + reply);
    for (const std::string &address : options.greylisted)
        args << "--greylist" << QString::fromStdString(address);
    if (!options.dataReply.empty())
        args << "--data-reply" << QString::fromStdString(options.dataReply);
    // Errors of the script show up in the test's own output, while standard output stays separate
    // for the port line.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(SYSTEM_PYTHON, args);
    QElapsedTimer timer;
    timer.start();
    // Ends with a full line, with the child's exit or after 20 seconds, whichever is first.
    while (!m_process.canReadLine() && m_process.state() != QProcess::NotRunning
           && timer.elapsed() < 20000)
        m_process.waitForReadyRead(200);
    // toInt() gives 0 for an empty or unreadable line, so one check below covers an early exit, a
    // timeout and unexpected output.
    m_port = QString(m_process.readLine()).trimmed().toInt();
    m_options = options;
    // Keeps the port in use, not the one asked for, so that clients find a restarted server where
    // it was.
    m_options.port = m_port;
    if (m_port <= 0) {
        m_error = "the SMTP server did not start";
        stop();
        return false;
    }
    return true;
}

bool SmtpTestServer::restart()
{
    // The mail folder isn't emptied here, so the mails recorded before a restart still count.
    stop();
    return start(m_options);
}

void SmtpTestServer::stop()
{
    testsupport::stopProcess(m_process);
}

std::vector<QJsonObject> SmtpTestServer::messages() const
{
    std::vector<QJsonObject> result;
    const QDir mail(m_dir.filePath("mail"));
    // Sorted by file name; callers that take a mail by its index rely on this order.
    for (const QString &name : mail.entryList({ "*.json" }, QDir::Files, QDir::Name)) {
        QFile file(mail.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            result.push_back(QJsonDocument::fromJson(file.readAll()).object());
    }
    return result;
}

std::vector<QJsonObject> SmtpTestServer::waitForMessages(size_t count, int timeoutMs) const
{
    QElapsedTimer timer;
    timer.start();
    std::vector<QJsonObject> result = messages();
    // Returns as soon as enough mails are there. After the time limit it returns what it has, so
    // callers check the size.
    while (result.size() < count && timer.elapsed() < timeoutMs) {
        QThread::msleep(50);
        result = messages();
    }
    return result;
}

namespace {

int lines(const QString &path)
{
    QFile file(path);
    // A missing file counts as zero, as before the first connection.
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().count('\n');
}

} // namespace

int SmtpTestServer::connections() const
{
    return lines(m_dir.filePath("mail/connections"));
}

int SmtpTestServer::dataAttempts() const
{
    return lines(m_dir.filePath("mail/data"));
}

std::string SmtpTestServer::raw(const QJsonObject &message)
{
    return QByteArray::fromBase64(message.value("data").toString().toLatin1()).toStdString();
}

std::string SmtpTestServer::rawHeader(const QJsonObject &message)
{
    const std::string data = raw(message);
    // Keeps the CRLF of the last header line and drops the blank one: in "A: b\r\n\r\nx" the match
    // is at 4, and the first 6 bytes remain.
    return data.substr(0, data.find("\r\n\r\n") + 2);
}

std::string SmtpTestServer::rawBody(const QJsonObject &message)
{
    const std::string data = raw(message);
    const size_t end = data.find("\r\n\r\n");
    // Skips the four bytes of the blank line; without one there is no body.
    return end == std::string::npos ? std::string() : data.substr(end + 4);
}

std::vector<std::string> strings(const QJsonValue &value)
{
    // A value that isn't an array gives an empty list.
    std::vector<std::string> result;
    for (const QJsonValue &item : value.toArray())
        result.push_back(item.toString().toStdString());
    return result;
}

std::string header(const QJsonObject &message, const char *name)
{
    // A missing header gives an empty text, since each lookup falls back to an empty value.
    return message["headers"].toObject()[name].toObject()["text"].toString().toStdString();
}

std::vector<std::vector<std::string>> addresses(const QJsonObject &message, const char *name)
{
    // Each inner list is a name and an address, the name empty if there was none.
    std::vector<std::vector<std::string>> result;
    for (const QJsonValue &pair :
         message["headers"].toObject()[name].toObject()["addresses"].toArray())
        result.push_back(strings(pair));
    return result;
}

} // namespace smtptest
