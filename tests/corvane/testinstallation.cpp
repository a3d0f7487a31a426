/*
 * Builds a throwaway installation in a temporary folder and points this process at it through
 * KESTRAVON_REGISTRY_DIR. The constructor makes the folders, the settings file that names the
 * installation and the systemctl script before it sets the variable, and the destructor puts the
 * old value back. The configuration writers compose whole files and pass them to writeFile(),
 * which also shifts the file time. Programs started with environment() get the remaining paths,
 * which this process does not set for itself.
 */
#include "testinstallation.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace corvanetest {

TestInstallation::TestInstallation()
{
    const std::string root = m_root.path().toStdString();
    // The trailing slash matters: file names are appended to m_dir directly.
    m_dir = root + "/install/";
    // mkpath() creates missing parents, so the nested registry folder needs only one entry.
    for (const char *folder :
         { "/install", "/registry/HKEY_LOCAL_MACHINE/Software", "/run", "/units", "/bin", "/sys" })
        EXPECT_TRUE(QDir().mkpath(QString::fromStdString(root + folder)));
    QFile key(QString::fromStdString(root + "/registry/HKEY_LOCAL_MACHINE/Software/Tavrell.ini"));
    EXPECT_TRUE(key.open(QIODevice::WriteOnly));
    // Ends with a newline so that text from addMachineSettings() starts on its own line. Lines
    // added without a section header first would belong to [KESTRAVON].
    key.write(("[KESTRAVON]\nPATH=" + m_dir + "\n").c_str());
    key.close();
    // Records its arguments and succeeds; a unit it is asked about is active.
    const std::string systemctl = root + "/bin/systemctl";
    QFile script(QString::fromStdString(systemctl));
    EXPECT_TRUE(script.open(QIODevice::WriteOnly));
    // A call "systemctl is-active x" appends "is-active x" to the calls file and prints "active";
    // other commands print nothing and succeed too. The quotes keep a path with spaces whole.
    script.write(("#!/bin/sh\necho \"$*\" >> '" + root
                  + "/calls'\n[ \"$1\" = is-active ] && echo active\nexit 0\n")
                     .c_str());
    script.close();
    ::chmod(systemctl.c_str(), 0755);

    // The value is copied before setenv(), which may invalidate the pointer from getenv(). The
    // flag tells a variable that was unset from one that was empty.
    const char *old = std::getenv("KESTRAVON_REGISTRY_DIR");
    m_hadRegistry = old != nullptr;
    if (old)
        m_oldRegistry = old;
    ::setenv("KESTRAVON_REGISTRY_DIR", (root + "/registry").c_str(), 1);
}

TestInstallation::~TestInstallation()
{
    // The variable belongs to the whole process, so objects that overlap must end in the reverse
    // order of their creation, or an older value comes back too early.
    if (m_hadRegistry)
        ::setenv("KESTRAVON_REGISTRY_DIR", m_oldRegistry.c_str(), 1);
    else
        ::unsetenv("KESTRAVON_REGISTRY_DIR");
}

std::string TestInstallation::base() const
{
    return m_root.path().toStdString();
}

void TestInstallation::linkLibraries(const std::string &agent)
{
    // These are links, not copies: writeFile() on one of these names would write through to the
    // target, so remove() the link first.
    link("libconfig.so", CONFIG_LIBRARY);
    link("libtelvo.so", agent);
    link("devices.xml", DEVICES_XML);
}

void TestInstallation::link(const std::string &name, const std::string &target)
{
    // symlink() fails when the name exists. remove() deletes the link itself, not its target, and
    // ignores a name that is not there.
    remove(name);
    EXPECT_EQ(::symlink(target.c_str(), (m_dir + name).c_str()), 0) << name;
}

void TestInstallation::remove(const std::string &name)
{
    ::unlink((m_dir + name).c_str());
}

void TestInstallation::writeFile(const std::string &name, const std::string &text)
{
    QFile file(QString::fromStdString(m_dir + name));
    // A failed assertion leaves only this function; the caller carries on with the test already
    // marked as failed.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(text.data(), qint64(text.size())), qint64(text.size()));
    // Flushed before the time is set, because a write left for the closing of the file would set
    // the time to now again.
    ASSERT_TRUE(file.flush());
    // Qt reads a settings file again only when its size or time changed.
    static qint64 rewrites = 0;
    // The counter is shared by all installations of the process: the first write is dated 1 second
    // back, the second 2, so two writes of equal size at the same moment still differ.
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-(++rewrites)),
                                 QFileDevice::FileModificationTime));
}

std::string TestInstallation::readFile(const std::string &name) const
{
    // A name with a leading slash is taken as a full path, as systemctlCalls() needs; others are
    // looked up in the installation.
    QFile file(QString::fromStdString(name.compare(0, 1, "/") == 0 ? name : m_dir + name));
    if (!file.open(QIODevice::ReadOnly))
        return std::string();
    return file.readAll().toStdString();
}

void TestInstallation::writeTelvoConfig(int port, bool monitoring,
                                        const std::map<std::string, std::string> &debug,
                                        bool serialPorts, const std::string &listenAddress)
{
    // The configuration library takes a file only with every key there.
    std::map<std::string, std::string> logs
        = { { "devicetelvo.filename", "corvane.log" }, { "devicemanager.filename", "device.log" },
            { "serialhid.filename", "serialhid.log" }, { "devicetelvo.level", "TRACE" },
            { "devicemanager.level", "FATAL" },        { "serialhid.level", "FATAL" } };
    // A given key replaces its default, for example "devicemanager.level" set to "TRACE" instead
    // of "FATAL"; a new key becomes a further line.
    for (const auto &setting : debug)
        logs[setting.first] = setting.second;
    std::string text = std::string("[telvo]\ntelvo.enable=") + (monitoring ? "1" : "0")
        + "\nrs232.enable=" + (serialPorts ? "1" : "0")
        + "\n[web]\ntcp.port=" + std::to_string(port) + "\nudp.port=" + std::to_string(port)
        + "\nlisten.address=" + listenAddress
        + "\naccess.token=\n"
          "[log]\nhist.hours=1\nhist.days=1\nhist.months=1\nevent.months=6\n[debug]\n";
    // The keys land in [debug] because that header ends the text above, so a new section has to go
    // before it.
    for (const auto &setting : logs)
        text += setting.first + "=" + setting.second + "\n";
    writeFile("telvo.cfg", text);
}

std::string TestInstallation::accessToken() const
{
    const std::string text = readFile("telvo.cfg");
    // The leading newline ties the key to the start of a line, so the end of a longer key does not
    // match.
    const std::string key = "\naccess.token=";
    const size_t at = text.find(key);
    if (at == std::string::npos)
        return std::string();
    const size_t from = at + key.size();
    // For "\naccess.token=ab12\n" at position 0, from is 14 and the next newline is at 18, which
    // leaves the 4 characters "ab12". Without a closing newline the count is huge and substr()
    // stops at the end of the text.
    return text.substr(from, text.find('\n', from) - from);
}

void TestInstallation::writeClientConfig(const std::string &host, int port,
                                         const std::map<std::string, std::string> &debug)
{
    // Starts from the source file each time, so changes of an earlier call are not kept. An
    // unreadable file comes back empty and stops here.
    QString text = QString::fromStdString(readFile(CLIENT_CFG));
    ASSERT_FALSE(text.isEmpty());
    // The configuration library takes the file only with every key there: values are replaced,
    // keys never added.
    const auto replace = [&text](const QString &section, const QString &key, const QString &to) {
        const int from = text.indexOf("[" + section + "]");
        ASSERT_GE(from, 0) << section.toStdString();
        // Escaped because the dots in keys such as "web.host" would otherwise match any character.
        const QRegularExpression line("\\n" + QRegularExpression::escape(key) + "=[^\\n]*");
        // Searching from the section header passes over the same key in earlier sections.
        const QRegularExpressionMatch match = line.match(text, from);
        ASSERT_TRUE(match.hasMatch()) << key.toStdString();
        // The match includes the newline before the key, so it is put back.
        text.replace(match.capturedStart(), match.capturedLength(), "\n" + key + "=" + to);
    };
    replace("dormex", "web.host", QString::fromStdString(host));
    replace("dormex", "web.port", QString::number(port));
    for (const auto &setting : debug)
        replace("debug", QString::fromStdString(setting.first),
                QString::fromStdString(setting.second));
    writeFile("client.cfg", text.toStdString());
}

bool TestInstallation::addMachineSettings(const std::string &text)
{
    QFile key(m_root.path() + "/registry/HKEY_LOCAL_MACHINE/Software/Tavrell.ini");
    return key.open(QIODevice::Append) && key.write(text.c_str()) == qint64(text.size());
}

std::string TestInstallation::log() const
{
    return readFile("log/corvane.log");
}

std::string TestInstallation::systemctlCalls() const
{
    return readFile(base() + "/calls");
}

QProcessEnvironment TestInstallation::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString root = m_root.path();
    env.insert("KESTRAVON_REGISTRY_DIR", root + "/registry");
    env.insert("KESTRAVON_RUN_DIR", root + "/run");
    env.insert("KESTRAVON_UNIT_DIR", root + "/units");
    env.insert("KESTRAVON_SYSTEMCTL", root + "/bin/systemctl");
    env.insert("KESTRAVON_UNIT_CHECK_MS", "0");
    // A device library loaded there finds no serial port of the machine to probe.
    env.insert("KESTRAVON_SYSFS_ROOT", root + "/sys");
    // Taken out because the copied system environment may carry it.
    env.remove("KESTRAVON_EXTRA_SERIAL_PORTS");
    return env;
}

} // namespace corvanetest
