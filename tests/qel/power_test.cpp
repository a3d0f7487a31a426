// Power actions run through recorder scripts only: every test first proves that the command
// names it may run resolve to its own recorders, so nothing here can power off this machine.
#include "qel/exception.h"
#include "qel/settings.h"
#include "qel/system.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <string>
#include <sys/stat.h>

using qel::System;

namespace {

class PowerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        base = dir.path().toStdString();
        log = base + "/calls.log";
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(base + "/bin")));
        // Stands in for systemctl and for any configured command; EXIT_CODE sets its result.
        const std::string recorder
            = "#!/bin/sh\necho \"$(basename \"$0\") $*\" >> '" + log + "'\nexit ${EXIT_CODE:-0}\n";
        for (const char *name : { "/bin/systemctl", "/bin/record" })
            writeFile(base + name, recorder, 0755);
        oldPath = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
        setenv("PATH", (base + "/bin:" + oldPath).c_str(), 1);
        setenv("KESTRAVON_REGISTRY_DIR", (base + "/registry").c_str(), 1);
        System::setPowerStateFile(base + "/state");
        writeFile(base + "/state", "freeze mem disk\n", 0644);

        ASSERT_EQ(System::execAndWait("systemctl probe", 0, 5000), 0);
        ASSERT_EQ(calls(), "systemctl probe\n") << "systemctl is not the recorder";
        QFile::remove(QString::fromStdString(log));
    }

    void TearDown() override
    {
        setenv("PATH", oldPath.c_str(), 1);
        unsetenv("KESTRAVON_REGISTRY_DIR");
        unsetenv("EXIT_CODE");
        System::setPowerStateFile(std::string());
    }

    void writeFile(const std::string &path, const std::string &text, mode_t mode)
    {
        QFile file(QString::fromStdString(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.data(), qint64(text.size()));
        file.close();
        chmod(path.c_str(), mode);
    }

    void configure(const std::string &poweroff, const std::string &reboot,
                   const std::string &hibernate)
    {
        qel::Settings settings;
        settings.openRegistry("HKEY_LOCAL_MACHINE\\Software\\Tavrell");
        settings.setValue("POWER/POWEROFF", poweroff);
        settings.setValue("POWER/REBOOT", reboot);
        settings.setValue("POWER/HIBERNATE", hibernate);
        settings.close();
    }

    std::string registryFile() const
    {
        return base + "/registry/HKEY_LOCAL_MACHINE/Software/Tavrell.ini";
    }

    std::string calls() const
    {
        QFile file(QString::fromStdString(log));
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : "";
    }

    QTemporaryDir dir;
    std::string base;
    std::string log;
    std::string oldPath;
};

template<typename Call> void expectError(Call call, const std::string &message)
{
    try {
        call();
        ADD_FAILURE() << "no exception for " << message;
    } catch (const qel::SystemException &e) {
        EXPECT_EQ(e.getCode(), -305);
        EXPECT_EQ(e.getMessage(), message);
    }
}

} // namespace

TEST_F(PowerTest, DefaultCommands)
{
    EXPECT_TRUE(System::shutdown());
    EXPECT_TRUE(System::reboot());
    EXPECT_TRUE(System::suspendToDisk());
    EXPECT_EQ(calls(), "systemctl poweroff -i\nsystemctl reboot -i\nsystemctl hibernate\n");
}

TEST_F(PowerTest, ConfiguredCommands)
{
    configure("record off 'a b'", "record again", "record sleep");
    System::enableShutdownPrivilege();
    EXPECT_TRUE(System::shutdown());
    EXPECT_TRUE(System::reboot());
    EXPECT_TRUE(System::suspendToDisk());
    EXPECT_EQ(calls(), "record off a b\nrecord again\nrecord sleep\n");
}

TEST_F(PowerTest, UntrustedSettingsAreIgnored)
{
    configure("record evil", "record evil", "record evil");
    chmod(registryFile().c_str(), 0666);
    EXPECT_TRUE(System::shutdown());
    EXPECT_EQ(calls(), "systemctl poweroff -i\n");
}

TEST_F(PowerTest, FailuresOfTheCommand)
{
    configure("record off", "no-such-command", "record 'open");
    setenv("EXIT_CODE", "3", 1);
    expectError([] { System::shutdown(); },
                "Error in ExitWindowsEx(): \"record off\" ended with exit code 3.");
    unsetenv("EXIT_CODE");
    expectError([] { System::reboot(); }, "Error in ExitWindowsEx(): No such file or directory");
    expectError([] { System::suspendToDisk(); },
                "Error in SetSuspendState() \"record 'open\": Unterminated quote in \"cmdline\" "
                "argument.");
    EXPECT_EQ(calls(), "record off\n");
}

TEST_F(PowerTest, HibernationNeedsSupport)
{
    struct Case
    {
        const char *states;
        bool supported;
    } cases[] = {
        { "freeze mem disk\n", true },  { "disk", true }, { "freeze mem\n", false },
        { "freeze diskless\n", false }, { "", false },
    };
    for (const Case &c : cases) {
        writeFile(base + "/state", c.states, 0644);
        EXPECT_EQ(System::canSuspendToDisk(), c.supported) << c.states;
    }
    System::setPowerStateFile(base + "/missing");
    EXPECT_FALSE(System::canSuspendToDisk());

    expectError([] { System::suspendToDisk(); }, "Error: Suspend to Disk not supported.");
    EXPECT_EQ(calls(), "");
}
