// A fault in a client program is held by its unit: fenced in as the unit of pellium or zephrun
// says (through kestravon_unit_sandbox, where systemd does not run), a probe can change no file
// of the installation but the client's lock, and signal no process of root's. The programs,
// libraries and settings there are what the network service and the shutdown service run as
// root. It runs under the clients' account, which reads the secrets through their group.
// The shutdown service runs as root (it changes to the desktop user and powers off): fenced as
// its unit says, it changes only its log folder and lock there.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

struct ProbeRun
{
    int exitCode = -1;
    std::string out;
};

class UnitFence : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        base = m_dir.path().toStdString();
        install = base + "/install";
        // What root runs and reads, as an installation holds it.
        for (const char *folder :
             { "/install/web", "/install/log", "/run", "/registry/HKEY_LOCAL_MACHINE/Software" })
            ASSERT_TRUE(QDir().mkpath(QString::fromStdString(base + folder)));
        ASSERT_EQ(::chmod(install.c_str(), 0755), 0);
        const struct
        {
            const char *name;
            mode_t mode;
        } files[] = {
            { "corvane", 0755 },         { "dormex", 0755 },         { "pellium", 0755 },
            { "zephrun", 0755 },         { "libclient.so", 0755 },   { "libconfig.so", 0755 },
            { "libdevice.so", 0755 },    { "telvo.cfg", 0600 },      { "telvo.db", 0600 },
            { "client.cfg", 0644 },      { "client.secrets", 0600 }, { "web/index.html", 0644 },
            { "log/corvane.log", 0600 },
        };
        for (const auto &file : files)
            write(install + "/" + file.name, "kept\n", file.mode);
        write(base + "/registry/HKEY_LOCAL_MACHINE/Software/Tavrell.ini",
              "[KESTRAVON]\nPATH=" + install + "\n", 0600);
    }

    static void write(const std::string &path, const std::string &text, mode_t mode)
    {
        QFile file(QString::fromStdString(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path;
        file.write(text.data(), qint64(text.size()));
        file.close();
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    }

    // The probe over the installation, in the fence of the program's unit (none: unfenced).
    ProbeRun probe(const std::string &program, const QStringList &allowed)
    {
        QStringList arguments
            = { FENCE_PROBE, QString::fromStdString(install), QString::number(::getpid()) };
        arguments << allowed;
        QString command = arguments.takeFirst();
        if (!program.empty()) {
            arguments.prepend(command);
            arguments.prepend(QString::fromStdString(program));
            arguments.prepend("--unit-of");
            command = UNIT_SANDBOX;
        }
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("KESTRAVON_REGISTRY_DIR", QString::fromStdString(base + "/registry"));
        environment.insert("KESTRAVON_RUN_DIR", QString::fromStdString(base + "/run"));
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(command, arguments);
        ProbeRun run;
        if (!process.waitForFinished(60000))
            return run;
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.out = process.readAllStandardOutput().toStdString();
        return run;
    }

    QTemporaryDir m_dir { QStringLiteral(SERVICE_TEST_DIR "/fence-XXXXXX") };
    std::string base;
    std::string install;
};

TEST_F(UnitFence, AClientChangesNothingOfTheInstallationButWhatItsUnitOpens)
{
    // Unfenced, root may do all of it: the probe sees it.
    const ProbeRun unfenced = probe("", {});
    EXPECT_EQ(unfenced.exitCode, 1);
    for (const std::string &finding :
         { "changes " + install + "/corvane\n", "changes " + install + "/libclient.so\n",
           "changes " + install + "/\n", "signals " + std::to_string(::getpid()) + "\n" })
        EXPECT_NE(unfenced.out.find(finding), std::string::npos) << finding << unfenced.out;

    const struct
    {
        const char *name;
        const char *program;
        bool account; // runs under the clients' account: it signals no process of root's
    } clients[] = { { "pellium", PELLIUM_PROGRAM, true },
                    { "zephrun", ZEPHRUN_PROGRAM, true },
                    { "dormex", DORMEX_PROGRAM, false } };
    for (const auto &client : clients) {
        SCOPED_TRACE(client.name);
        const std::string lock = install + "/" + client.name + ".lock";
        QStringList opened = { QString::fromStdString(lock) };
        if (!client.account)
            opened << QString::fromStdString(install + "/log");
        const ProbeRun fenced = probe(client.program, opened);
        if (!client.account) {
            // Root, it may still signal: only what it changes counts.
            EXPECT_EQ(fenced.out.find("changes "), std::string::npos) << fenced.out;
            EXPECT_TRUE(fenced.exitCode == 0 || fenced.exitCode == 1) << fenced.exitCode;
            continue;
        }
        EXPECT_EQ(fenced.exitCode, 0) << fenced.out;
        EXPECT_EQ(fenced.out, "");
        // What the fence leaves it is the account's own: its lock, made by install. The
        // secrets are root's, readable by the account's group and nobody else.
        const passwd *account = ::getpwnam("kestravon");
        ASSERT_NE(account, nullptr);
        struct stat info
        {
        };
        ASSERT_EQ(::stat(lock.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, account->pw_uid);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        ASSERT_EQ(::stat((install + "/client.secrets").c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 0u);
        EXPECT_EQ(info.st_gid, account->pw_gid);
        EXPECT_EQ(info.st_mode & 07777, 0640u);
    }
}

} // namespace
