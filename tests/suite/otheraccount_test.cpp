// The installation as the programs of a desktop user meet it: the settings they read are
// readable by every account, the secrets and the service's settings by their owner only, and
// the tray and a program on the public library start as "nobody".

#include "chaintest.h"
#include "suitetest.h"
#include "tests/support/accountchild.h"
#include "tests/trevique/desktop.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

using testsupport::AccountChild;

namespace {

mode_t modeOf(const std::string &file)
{
    struct stat status
    {
    };
    return ::stat(file.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// Runs the program with that environment as nobody; its exit code within timeoutMs, -1 while
// it still runs (it is then killed).
int runAsNobody(const std::vector<std::string> &argv, const QProcessEnvironment &environment,
                int timeoutMs)
{
    std::vector<std::string> texts;
    for (const QString &name : environment.keys())
        texts.push_back((name + "=" + environment.value(name)).toStdString());
    std::vector<char *> variables;
    for (std::string &text : texts)
        variables.push_back(text.data());
    variables.push_back(nullptr);
    std::vector<std::string> words = argv;
    std::vector<char *> arguments;
    for (std::string &word : words)
        arguments.push_back(word.data());
    arguments.push_back(nullptr);
    AccountChild child(AccountChild::nobody(), AccountChild::nobodyGroup(), [&] {
        ::execve(arguments[0], arguments.data(), variables.data());
        return 126;
    });
    return child.wait(timeoutMs);
}

TEST(InstalledForADesktopUser, TheTrayAndThePublicLibraryStartWithoutTheSecrets)
{
    corvanetest::TestInstallation installation;
    ASSERT_EQ(suitetest::installBuild(installation.dir()), "");
    const std::string dir = installation.dir();
    EXPECT_EQ(modeOf(dir + "client.cfg"), 0644);
    EXPECT_EQ(modeOf(dir + "client.secrets"), 0600);
    EXPECT_EQ(modeOf(dir + "telvo.cfg"), 0600);

    // A service nothing answers for, and a secret the desktop user must not read.
    installation.writeClientConfig("127.0.0.1", 9, { { "trevique.level", "TRACE" } });
    installation.writeFile("client.secrets", "[dormex]\nweb.token=t0ken\n");
    // The test's folders are root's only; an installation is open to every account.
    for (const std::string &folder : { installation.base(), installation.base() + "/registry",
                                       installation.base() + "/registry/HKEY_LOCAL_MACHINE",
                                       installation.base()
                                           + "/registry/HKEY_LOCAL_MACHINE/"
                                             "Software" })
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0) << folder;
    ::chmod((installation.base() + "/registry/HKEY_LOCAL_MACHINE/Software/Tavrell.ini").c_str(),
            0644);

    // The test program is copied beside the installed library it uses: the build folder may lie
    // in a folder nobody cannot enter.
    const std::string program = dir + "fendral_cprogram";
    ASSERT_TRUE(QFile::copy(FENDRAL_CPROGRAM, QString::fromStdString(program)));
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    QProcessEnvironment environment = installation.environment();
    environment.insert("LD_LIBRARY_PATH", QString::fromStdString(dir));
    EXPECT_EQ(runAsNobody({ program, "offline" }, environment, 90000), 0);
    environment.remove("LD_LIBRARY_PATH");

    desktop::Display display;
    ASSERT_TRUE(display.isValid());
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    ASSERT_EQ(::chown(home.path().toLocal8Bit().constData(), AccountChild::nobody(),
                      AccountChild::nobodyGroup()),
              0);
    for (const auto &[name, value] : desktop::session(display, home.path().toStdString()))
        environment.insert(QString::fromStdString(name), QString::fromStdString(value));
    ASSERT_EQ(::chown((home.path() + "/run").toLocal8Bit().constData(), AccountChild::nobody(),
                      AccountChild::nobodyGroup()),
              0);
    // Still running, connected: it would show the units of its service. Its log goes to a
    // log folder the user may write (nobody's home does not exist).
    ::mkdir((dir + "log").c_str(), 0755);
    ASSERT_EQ(::chown((dir + "log").c_str(), AccountChild::nobody(), AccountChild::nobodyGroup()),
              0);
    EXPECT_EQ(runAsNobody({ dir + "trevique" }, environment, 5000), -1);
    QFile log(QString::fromStdString(dir + "log/trevique.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << log.fileName().toStdString();
    const std::string text = log.readAll().toStdString();
    EXPECT_NE(text.find("Notify: <start> Client connected at: <http://127.0.0.1:4470>"),
              std::string::npos)
        << text;
}

} // namespace
