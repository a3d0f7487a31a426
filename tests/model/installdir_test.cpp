/*
 * Checks which installation folder is chosen: a registered path from an INI file standing in for a
 * registry key, then the program's own folder, then the current folder, and last the root. Each
 * test has an empty registry folder of its own, named by an environment variable, and calls the
 * function again after each change of key, mode or owner. The fallbacks beyond the program's
 * folder depend on where a program lies and is started, so copies of a small probe run as child
 * processes and their output is compared.
 */
#include "model/installdir.h"
#include "tests/support/envguard.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The folder of the running test binary with its trailing slash, the expected fallback in this
// process. It is empty if the link can't be read, so a test should check that before comparing.
std::string programDir()
{
    char path[PATH_MAX];
    // readlink() writes no terminating zero, so the string below is built from the returned size.
    const ssize_t size = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (size <= 0)
        return std::string();
    const std::string file(path, static_cast<std::size_t>(size));
    return file.substr(0, file.rfind('/') + 1);
}

// A registry stand-in of its own in a temporary folder, for each test.
class InstallDir : public testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, so no test works with a registry
    // folder that wasn't created.
    void SetUp() override { ASSERT_TRUE(m_registry.isValid()); }

    // The key HKEY_LOCAL_MACHINE\Software\Tavrell with the given INI text.
    void writeKey(const std::string &text)
    {
        QDir(m_registry.path()).mkpath("HKEY_LOCAL_MACHINE/Software");
        QFile file(m_registry.path() + "/HKEY_LOCAL_MACHINE/Software/Tavrell.ini");
        // Truncate makes each call replace the key of the call before, which lets one test step
        // through several keys.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.data(), static_cast<qint64>(text.size()));
    }

    // Must stay declared before the guard: members are initialised in this order, and the guard's
    // initialiser needs the folder's path.
    QTemporaryDir m_registry;
    testsupport::EnvGuard m_registryDir { "KESTRAVON_REGISTRY_DIR",
                                          m_registry.path().toStdString() };
};

TEST_F(InstallDir, RegisteredPathGetsOneTrailingSeparator)
{
    const struct
    {
        const char *path;
        const char *result;
    } cases[] = { { "/opt/ups", "/opt/ups/" }, { "/opt/ups/", "/opt/ups/" }, { "/", "/" } };
    for (const auto &c : cases) {
        writeKey(std::string("[KESTRAVON]\nPATH=") + c.path + "\n");
        EXPECT_EQ(kestravon::getInstallDir(), c.result) << c.path;
    }
}

TEST_F(InstallDir, WithoutAUsableRecordTheProgramsFolder)
{
    const std::string expected = programDir();
    ASSERT_FALSE(expected.empty());
    // This has to come before the first writeKey(), while the registry folder is still empty.
    EXPECT_EQ(kestravon::getInstallDir(), expected) << "no key file at all";

    const char *const keys[] = {
        "[OTHER]\nPATH=/opt/ups\n", // no group KESTRAVON
        "[KESTRAVON]\nOTHER=/opt/ups\n", // no value PATH
        "[KESTRAVON]\nPATH=\n", // an empty value
    };
    for (const char *key : keys) {
        writeKey(key);
        EXPECT_EQ(kestravon::getInstallDir(), expected) << key;
    }
}

TEST_F(InstallDir, FolderWritableByOthersIsIgnored)
{
    QTemporaryDir install;
    ASSERT_TRUE(install.isValid());
    const std::string path = install.path().toStdString();
    writeKey("[KESTRAVON]\nPATH=" + path + "\n");

    // Accepting the same path with mode 0755 first shows that the refusals below come from the
    // mode alone.
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
    EXPECT_EQ(kestravon::getInstallDir(), path + "/");

    // 0775 lets the group write and 0757 all others; 01777 adds the sticky bit, which earns no
    // exception.
    for (const mode_t mode : { 0775, 0757, 01777 }) {
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        EXPECT_EQ(kestravon::getInstallDir(), programDir()) << std::oct << mode;
    }
    ::chmod(path.c_str(), 0700);
}

TEST_F(InstallDir, RegisteredFolderInAnUntrustedPlaceIsIgnored)
{
    QTemporaryDir install;
    ASSERT_TRUE(install.isValid());
    const std::string parent = QDir(install.path()).canonicalPath().toStdString();
    const std::string path = parent + "/ups";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(path)));
    writeKey("[KESTRAVON]\nPATH=" + path + "\n");
    EXPECT_EQ(kestravon::getInstallDir(), path + "/");

    // Others could put a folder of their own in its place.
    ASSERT_EQ(::chmod(parent.c_str(), 0777), 0);
    EXPECT_EQ(kestravon::getInstallDir(), programDir());
    // With the parent back at 0700, the changed owner below is the only reason left to refuse the
    // folder.
    ASSERT_EQ(::chmod(parent.c_str(), 0700), 0);

    if (::geteuid() != 0)
        return; // giving the folder to another user needs root
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    EXPECT_EQ(kestravon::getInstallDir(), programDir());
}

// The fallbacks are checked too: a copy of a program in a folder others can write to does not
// take that folder.
TEST_F(InstallDir, ProgramAndCurrentFoldersMustBeTrusted)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString base = QDir(temp.path()).canonicalPath();
    for (const char *name : { "trusted", "open", "here" })
        ASSERT_TRUE(QDir(base).mkdir(name));
    ASSERT_EQ(::chmod((base + "/open").toUtf8().constData(), 0777), 0);
    for (const char *name : { "trusted", "open" })
        ASSERT_TRUE(QFile::copy(INSTALLDIR_PROBE, base + "/" + name + "/probe"));

    // The program's folder wins if it is acceptable, otherwise the current one; with both refused
    // the answer is "/".
    const struct
    {
        const char *program;
        const char *current;
        std::string expected;
    } cases[] = {
        { "trusted", "open", base.toStdString() + "/trusted/" },
        { "open", "here", base.toStdString() + "/here/" },
        { "open", "open", "/" },
    };
    for (const auto &c : cases) {
        // No key is written in this test, and the child inherits this process's environment, so
        // only the fallbacks decide.
        QProcess probe;
        probe.setWorkingDirectory(base + "/" + c.current);
        probe.start(base + "/" + c.program + "/probe", QStringList());
        ASSERT_TRUE(probe.waitForFinished(30000)) << c.program;
        EXPECT_EQ(probe.readAllStandardOutput().toStdString(), c.expected + "\n")
            << c.program << " in " << c.current;
        if (std::string(c.program) == "open") {
            EXPECT_NE(probe.readAllStandardError().indexOf("is writable by others than its owner"),
                      -1);
        }
    }
    ::chmod((base + "/open").toUtf8().constData(), 0700);
}

TEST_F(InstallDir, UserDataDirIsInTheHomeOfTheEffectiveUser)
{
    const passwd *entry = ::getpwuid(::geteuid());
    ASSERT_NE(entry, nullptr);
    std::string home = entry->pw_dir;
    // The slash is added only where missing: "/root" gives "/root/.kestravon/", and a home of "/"
    // gives "/.kestravon/".
    if (home.empty() || home.back() != '/')
        home += '/';
    EXPECT_EQ(kestravon::getUserDataDir(), home + ".kestravon/");
}

} // namespace
