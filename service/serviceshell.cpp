#include "serviceshell.h"

#include "instancelock.h"

#include "model/installdir.h"
#include "qel/exception.h"
#include "qel/file.h"
#include "qel/settings.h"
#include "qel/string.h"
#include "qel/system.h"

#include <QDir>
#include <QProcess>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kestravon {

namespace {

const char *const DefaultUnitDir = "/etc/systemd/system";
const char *const DefaultSystemctl = "systemctl";
const char *const DefaultRunDir = "/run";
const char *const NetworkServiceUnit = "corvane.service";
// The environment of the installing shell that a service needs too.
const char *const RunFolderVariable = "KESTRAVON_RUN_DIR";
const char *const CarriedVariables[] = { "KESTRAVON_REGISTRY_DIR", RunFolderVariable };
constexpr int RestartSeconds = 5;
// How long install watches a started unit before it tells its state.
constexpr int UnitCheckMs = 3000;
// How long after its start a service hands the memory its start freed back to the system.
constexpr int StartSettleSeconds = 10;

// A line of the units' hardening and the kinds of unit that have it: N the network service, C a
// client, S the session client. Each program may do what it needs and no more:
// - the network service opens serial ports, USB serial adapters, pseudo-terminals and HID
//   devices only, and may bind a port below 1024 where telvo.cfg names one;
// - a client needs no capability at all and no device;
// - the session client changes to the desktop user for its command (setuid, setgid), reads
//   that session's environment from its leader process (ptrace's read check, the leader being
//   another account's) and powers off or hibernates, also through a power command that calls
//   reboot itself; its command keeps the user's home, the real /tmp, devices and namespaces,
//   bounded by those capabilities and by the system calls of a service and of powering off.
// The network service and the session client run as root: the network service's files
// (database, key, settings) are root's, and the session client changes to the desktop user.
// The clients run under an account of their own: as root, a fault in one could still write
// what root owns wherever the fence leaves a folder open, and signal root's processes.
struct UnitLine
{
    const char *text;
    const char *kinds;
};
const UnitLine Hardening[] = {
    { "UMask=0077", "NC" },
    // The session client's command runs as the desktop user with that user's rights, as a
    // command the user starts would: a setuid program in it (sudo, su, pkexec) gains nothing.
    // The change of user and the power commands need no privilege gained through a program.
    { "NoNewPrivileges=yes", "NCS" },
    { "ProtectHome=read-only", "NC" },
    { "CapabilityBoundingSet=CAP_NET_BIND_SERVICE", "N" },
    { "CapabilityBoundingSet=", "C" },
    { "CapabilityBoundingSet=CAP_SETUID CAP_SETGID CAP_SYS_PTRACE CAP_SYS_BOOT", "S" },
    { "DevicePolicy=closed", "N" },
    { "DeviceAllow=char-tty* rw", "N" },
    { "DeviceAllow=char-pts rw", "N" },
    { "DeviceAllow=char-hidraw rw", "N" },
    { "PrivateDevices=yes", "C" },
    { "ProtectKernelTunables=yes", "NCS" },
    { "ProtectKernelModules=yes", "NCS" },
    { "ProtectKernelLogs=yes", "NCS" },
    { "ProtectControlGroups=yes", "NCS" },
    { "ProtectHostname=yes", "NCS" },
    // The session client's device list would bind its command's as well.
    { "ProtectClock=yes", "NC" },
    { "ProtectProc=invisible", "NC" },
    { "ProcSubset=pid", "NC" },
    { "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX AF_NETLINK", "NCS" },
    { "RestrictNamespaces=yes", "NC" },
    { "RestrictRealtime=yes", "NCS" },
    { "RestrictSUIDSGID=yes", "NCS" },
    { "LockPersonality=yes", "NCS" },
    { "SystemCallArchitectures=native", "NCS" },
    { "SystemCallFilter=@system-service", "NC" },
    // A client signals no other process: as root it could stop any of root's.
    { "SystemCallFilter=~kill tkill tgkill rt_sigqueueinfo rt_tgsigqueueinfo pidfd_send_signal",
      "C" },
    { "SystemCallFilter=@system-service reboot", "S" },
    // Neither the session client nor a desktop command needs kernel keys or locked memory.
    { "SystemCallFilter=~@keyring @memlock", "S" },
    { "SystemCallErrorNumber=EPERM", "NCS" },
    // The device library's formulas run on a script engine that compiles them to machine code.
    { "MemoryDenyWriteExecute=yes", "C" },
};

char kindLetter(UnitKind kind)
{
    switch (kind) {
    case UnitKind::NetworkService:
        return 'N';
    case UnitKind::Client:
        return 'C';
    case UnitKind::SessionClient:
        return 'S';
    }
    return '?';
}

void debugPrint(const char *format, ...) __attribute__((format(printf, 1, 2)));

void debugPrint(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fflush(stderr);
}

std::string envOr(const char *name, const char *fallback)
{
    const char *value = std::getenv(name);
    return value && *value ? value : fallback;
}

// A text as systemd reads it in a unit file: '%' starts a specifier.
std::string escapeSpecifiers(const std::string &text)
{
    std::string result;
    for (char c : text) {
        result += c;
        if (c == '%')
            result += '%';
    }
    return result;
}

// A word of a unit setting (a path, a variable): quoted, so blanks and quotes in it survive.
std::string quotedWord(const std::string &path)
{
    std::string result = "\"";
    for (char c : escapeSpecifiers(path)) {
        if (c == '"' || c == '\\')
            result += '\\';
        result += c;
    }
    return result + "\"";
}

// A folder as a unit names it: without the trailing separator.
std::string folderPath(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

bool hasControlCharacters(const std::string &text)
{
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f)
            return true;
    }
    return false;
}

// Writes next to the target and renames, so a failed write leaves the old file whole.
bool writeFileAtomically(const std::string &path, const std::string &text)
{
    const std::string temporary = path + ".tmp";
    const int fd
        = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        debugPrint("Error writing \"%s\": %s\n", temporary.c_str(),
                   qel::System::lastErrorText().c_str());
        return false;
    }
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            debugPrint("Error writing \"%s\": %s\n", temporary.c_str(),
                       qel::System::lastErrorText().c_str());
            ::close(fd);
            ::unlink(temporary.c_str());
            return false;
        }
        done += size_t(n);
    }
    if (::fchmod(fd, 0644) != 0 || ::fsync(fd) != 0 || ::close(fd) != 0) {
        debugPrint("Error writing \"%s\": %s\n", temporary.c_str(),
                   qel::System::lastErrorText().c_str());
        ::unlink(temporary.c_str());
        return false;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        debugPrint("Error writing \"%s\": %s\n", path.c_str(),
                   qel::System::lastErrorText().c_str());
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

// The machine's lock folder of the program, "kestravon" in the run folder; a client that runs
// under an account has a folder of its own in it, which that account owns (root's folder holds
// the locks of the programs that run as root). Empty where it cannot be made (a user who may
// not write below /run): the installation's lock holds all the same.
std::string machineLockFolder(const ServiceInfo &info)
{
    std::string folder
        = qel::File::addTrailingSeparator(envOr(RunFolderVariable, DefaultRunDir)) + "kestravon";
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
        return std::string();
    if (!info.account.empty()) {
        folder += "/" + info.serviceName;
        if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
            return std::string();
    }
    return qel::File::addTrailingSeparator(folder);
}

bool accountIds(const std::string &name, uid_t &uid, gid_t &gid)
{
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd *found = nullptr;
    if (::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    uid = found->pw_uid;
    gid = found->pw_gid;
    return true;
}

// The account's ids, made as a system account where it is missing; false with a message when it
// cannot be had.
bool serviceAccount(const std::string &name, uid_t &uid, gid_t &gid)
{
    const auto lookUp = [&] {
        return accountIds(name, uid, gid);
    };
    // Installs running side by side may each try to make it: the password file is locked
    // while one writes, and the other finds the account made.
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (lookUp())
            return uid != 0;
        QProcess useradd;
        useradd.setProcessChannelMode(QProcess::MergedChannels);
        useradd.start("/usr/sbin/useradd",
                      { "--system", "--user-group", "--no-create-home", "--home-dir",
                        "/nonexistent", "--shell", "/usr/sbin/nologin", "--comment",
                        "Kestravon UPS Monitoring clients", QString::fromStdString(name) });
        if (!useradd.waitForFinished(30000) && useradd.error() == QProcess::FailedToStart) {
            debugPrint("Error: cannot make the account \"%s\": useradd: %s\n", name.c_str(),
                       useradd.errorString().toStdString().c_str());
            return false;
        }
        if (useradd.exitStatus() == QProcess::NormalExit && useradd.exitCode() == 0)
            continue;
        if (attempt == 19 && !lookUp()) {
            debugPrint("Error: cannot make the account \"%s\": %s\n", name.c_str(),
                       useradd.readAll().trimmed().toStdString().c_str());
            return false;
        }
        qel::System::sleep(100 + 50 * attempt);
    }
    return lookUp() && uid != 0;
}

// Gives a file of root's (no link followed) to owner and group, with that mode; where it is
// missing, makes it when asked. False, with a message, where it cannot: a file of another
// account is not root's to give.
bool handOver(const std::string &path, uid_t owner, gid_t group, mode_t mode, bool make)
{
    const int fd = ::open(
        path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (make ? O_CREAT : 0), mode);
    if (fd < 0 && errno == ENOENT && !make)
        return true;
    std::string error;
    struct stat info
    {
    };
    if (fd < 0 || ::fstat(fd, &info) != 0)
        error = qel::System::lastErrorText();
    else if (!S_ISREG(info.st_mode))
        error = "it is no file";
    else if (info.st_uid != 0 && info.st_uid != owner)
        error = "it belongs to another account";
    else if (::fchown(fd, owner, group) != 0 || ::fchmod(fd, mode) != 0)
        error = qel::System::lastErrorText();
    if (fd >= 0)
        ::close(fd);
    if (!error.empty())
        debugPrint("Error: cannot give \"%s\" to the service's account: %s.\n", path.c_str(),
                   error.c_str());
    return error.empty();
}

// The message for a lock another process holds: which process, from which installation, and,
// for the machine's lock, how a second installation beside it gets a lock of its own.
std::string anotherInstance(const std::string &name, const std::string &path,
                            const std::string &holder, bool installationLock)
{
    const std::vector<std::string> lines = qel::String::split(holder, "\n");
    const std::string pid = !lines.empty() && !lines[0].empty() ? lines[0] : "unknown";
    const std::string folder = lines.size() > 1 && !lines[1].empty() ? lines[1] : "unknown";
    const std::string held
        = " (pid " + pid + ", installation \"" + folder + "\", lock \"" + path + "\"). ";
    if (installationLock)
        return "Another instance of " + name + " is running from this installation" + held
            + "One installation runs one " + name
            + ", whatever its run folder: a second one needs an installation of its own.\n";
    return "Another instance of " + name + " is running" + held
        + "To run another one beside it, give that one a run folder of its own in "
          "KESTRAVON_RUN_DIR (default /run).\n";
}

// Runs a step of the hosted object's life; a failure is printed as "Error <doing>: " with the
// message (and the code) and gives false.
bool succeeds(const char *doing, const std::function<void()> &step)
{
    try {
        step();
        return true;
    } catch (const qel::Exception &error) {
        // The message says what and why; the library's code tells a reader nothing more.
        debugPrint("Error %s: %s\n", doing, error.getMessage().c_str());
    } catch (const std::exception &error) {
        debugPrint("Error %s: %s\n", doing, error.what());
    }
    return false;
}

} // namespace

ServiceShell::ServiceShell(const ServiceInfo &info, Factory factory, ListenStream listenStream)
    : m_info(info)
    , m_factory(std::move(factory))
    , m_listenStream(std::move(listenStream))
{ }

int ServiceShell::main(int argc, char *argv[])
{
    if (argc <= 1)
        return run();
    const std::string word = qel::String::toLower(qel::String::unquote(argv[1]));
    if (argc == 2 && word == "install")
        return install();
    if (argc == 2 && word == "uninstall")
        return uninstall();
    const char *name = m_info.serviceName.c_str();
    debugPrint("Usage: %s [install | uninstall]\n"
               "  without argument  run in the foreground until SIGTERM or SIGINT\n"
               "  install           install, enable and start the systemd unit %s.service\n"
               "  uninstall         stop, disable and remove that unit\n",
               name, name);
    return 2;
}

std::string ServiceShell::unitName() const
{
    return m_info.serviceName + ".service";
}

std::string ServiceShell::socketUnitName() const
{
    return m_info.serviceName + ".socket";
}

std::string ServiceShell::socketUnitFilePath() const
{
    return qel::File::addTrailingSeparator(envOr("KESTRAVON_UNIT_DIR", DefaultUnitDir))
        + socketUnitName();
}

std::string ServiceShell::socketUnitText(const std::string &listenStream) const
{
    // Sockets are set up before basic.target, and so before any user session can start.
    return "# The port of " + escapeSpecifiers(m_info.serviceDisplayName)
        + ", held by systemd across restarts\n"
          "[Unit]\n"
          "Description="
        + escapeSpecifiers(m_info.serviceDisplayName)
        + " port\n"
          "Before=systemd-user-sessions.service\n"
          "\n[Socket]\n"
          "ListenStream="
        + escapeSpecifiers(listenStream)
        + "\n"
          // As the service binds its own: an IPv6 address only for IPv6.
          "BindIPv6Only=ipv6-only\n"
          "\n[Install]\n"
          "WantedBy=sockets.target\n";
}

bool ServiceShell::isUnderTmp(const std::string &path)
{
    const QString clean = QDir::cleanPath(QString::fromStdString(path)) + "/";
    return clean.startsWith("/tmp/") || clean.startsWith("/var/tmp/");
}

std::string ServiceShell::unitFilePath() const
{
    return qel::File::addTrailingSeparator(envOr("KESTRAVON_UNIT_DIR", DefaultUnitDir))
        + unitName();
}

std::vector<std::pair<std::string, std::string>> ServiceShell::carriedEnvironment()
{
    std::vector<std::pair<std::string, std::string>> carried;
    for (const char *name : CarriedVariables) {
        const char *value = std::getenv(name);
        if (value && *value)
            carried.emplace_back(name, value);
    }
    return carried;
}

std::string ServiceShell::unitFileText(const std::string &executable) const
{
    const UnitKind kind = m_info.unitKind;
    std::string text = "# " + escapeSpecifiers(m_info.serviceDescription) + "\n"
        + "[Unit]\n"
          "Description="
        + escapeSpecifiers(m_info.serviceDisplayName) + "\n";
    // An address of the network other than loopback can be bound only once it is configured.
    // The clients come after the network service when it is installed here too: an ordering
    // on a unit that does not exist is none.
    if (kind == UnitKind::NetworkService)
        text += "After=network-online.target\nWants=network-online.target\n";
    else
        text += "After=network.target " + std::string(NetworkServiceUnit) + "\n";
    // The port is the socket unit's, which hands it over.
    if (m_listenStream)
        text += "Requires=" + socketUnitName() + "\nAfter=" + socketUnitName() + "\n";
    text += "\n[Service]\nType=simple\nExecStart=" + quotedWord(executable) + "\n";
    for (const auto &[name, value] : carriedEnvironment())
        text += "Environment=" + quotedWord(name + "=" + value) + "\n";
    // A crash, or a start that fails (an address not there yet), is tried again for good: a
    // UPS monitor that stays down protects nothing.
    text += "Restart=on-failure\nRestartSec=" + std::to_string(RestartSeconds) + "\n";
    const std::string &account = m_info.account;
    // The account reads the client secrets and, for the mail service, the network service's
    // database and key, through their group (install hands them over); it logs to a folder of
    // its own (LOGS_DIRECTORY): in the installation's log folder, root's programs could be made
    // to follow a link it left there.
    if (!account.empty())
        text += "User=" + account + "\nGroup=" + account + "\nLogsDirectory=" + account + "\n";
    // The system is read-only but for the folders the program writes: the installation (log
    // folder, database, its lock; for a client only its log folder and lock: the rest is what
    // root runs), for the network service the registry stand-in's folder (the key file it makes
    // at first use), and the machine's lock folder (a client's own in it). The session client's
    // command may write where its user may: only /usr, /boot, /efi, /etc and the installation
    // are kept from it. Its record of the countdowns acted on lies in a state folder of its own
    // (STATE_DIRECTORY).
    text += kind == UnitKind::SessionClient ? "ProtectSystem=full\n" : "ProtectSystem=strict\n";
    const std::string installDir = folderPath(getInstallDir());
    // "/" is what an untrusted installation gives: nothing of the suite, nothing to open up.
    if (installDir != "/" && kind != UnitKind::NetworkService) {
        if (kind == UnitKind::SessionClient)
            text += "ReadOnlyPaths=" + quotedWord(installDir) + "\n";
        if (account.empty())
            text += "ReadWritePaths=" + quotedWord(installDir + "/" + m_info.logDirName) + "\n";
        text += "ReadWritePaths=" + quotedWord("-" + installDir + "/" + m_info.lockName) + "\n";
    } else if (installDir != "/")
        text += "ReadWritePaths=" + quotedWord(installDir) + "\n";
    if (kind == UnitKind::SessionClient)
        text += "StateDirectory=kestravon/" + m_info.serviceName + "\nStateDirectoryMode=0700\n";
    if (kind == UnitKind::NetworkService)
        text += "ReadWritePaths=" + quotedWord("-" + folderPath(qel::Settings::registryDir()))
            + "\n";
    const char *runFolder = std::getenv(RunFolderVariable);
    const std::string ownRunFolder = account.empty() ? "" : "/" + m_info.serviceName;
    if (runFolder && *runFolder)
        text += "ReadWritePaths="
            + quotedWord("-" + folderPath(runFolder) + (account.empty() ? "" : "/kestravon")
                         + ownRunFolder)
            + "\n";
    else
        text += "RuntimeDirectory=kestravon" + ownRunFolder + "\nRuntimeDirectoryPreserve=yes\n";
    if (kind != UnitKind::SessionClient) {
        // A private /tmp would hide folders the service is told to use there (tests).
        bool tmpUsed = isUnderTmp(installDir);
        for (const auto &[name, value] : carriedEnvironment())
            tmpUsed = tmpUsed || isUnderTmp(value);
        if (!tmpUsed)
            text += "PrivateTmp=yes\n";
    }
    for (const UnitLine &line : Hardening) {
        if (std::strchr(line.kinds, kindLetter(kind)))
            text += std::string(line.text) + "\n";
    }
    return text + "\n[Install]\nWantedBy=multi-user.target\n";
}

bool ServiceShell::systemctl(const std::string &arguments, std::string *output) const
{
    const std::string command = envOr("KESTRAVON_SYSTEMCTL", DefaultSystemctl) + " " + arguments;
    const std::vector<std::string> words = qel::System::splitCommandLine(command);
    QStringList rest;
    for (size_t i = 1; i < words.size(); ++i)
        rest << QString::fromStdString(words[i]);
    QProcess process;
    // Its messages are the user's to see; a state asked for is ours to read.
    process.setProcessChannelMode(output ? QProcess::ForwardedErrorChannel
                                         : QProcess::ForwardedChannels);
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    process.start(QString::fromStdString(words.empty() ? std::string() : words[0]), rest);
    if (!process.waitForFinished(-1) && process.error() == QProcess::FailedToStart) {
        debugPrint("Error running \"%s\": %s\n", command.c_str(),
                   process.errorString().toStdString().c_str());
        return false;
    }
    if (output)
        *output = process.readAllStandardOutput().trimmed().toStdString();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        if (!output)
            debugPrint("Error: \"%s\" failed with exit code %d.\n", command.c_str(),
                       process.exitCode());
        return false;
    }
    return true;
}

void ServiceShell::removeUnit(const std::string &path) const
{
    // Nothing of the failed install stays behind; these may fail in turn.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        debugPrint("Error removing \"%s\": %s\n", path.c_str(),
                   qel::System::lastErrorText().c_str());
}

int ServiceShell::install()
{
    std::string executable;
    try {
        executable = qel::System::executableFilename();
    } catch (const qel::Exception &error) {
        debugPrint("%s\n", error.getMessage().c_str());
        return 1;
    }
    std::vector<std::string> words { executable, getInstallDir(), qel::Settings::registryDir() };
    for (const auto &[name, value] : carriedEnvironment())
        words.push_back(value);
    for (const std::string &word : words) {
        if (hasControlCharacters(word)) {
            debugPrint("Error: \"%s\" cannot be written into a unit file.\n", word.c_str());
            return 1;
        }
    }
    const std::string path = unitFilePath();
    const std::string name = m_info.serviceName;
    const std::string socketPath = m_listenStream ? socketUnitFilePath() : std::string();
    if (m_listenStream) {
        const std::string listen = m_listenStream();
        if (listen.empty() || hasControlCharacters(listen)) {
            debugPrint("Error: \"%s\" cannot be written into a unit file.\n", listen.c_str());
            return 1;
        }
        if (!writeFileAtomically(socketPath, socketUnitText(listen)))
            return 1;
    }
    // The units started and stopped together: the socket first.
    const std::string units = m_listenStream ? socketUnitName() + " " + unitName() : unitName();
    const auto removeUnits = [&] {
        removeUnit(path);
        if (!socketPath.empty())
            removeUnit(socketPath);
    };
    if (!writeFileAtomically(path, unitFileText(executable))) {
        if (!socketPath.empty())
            removeUnit(socketPath);
        return 1;
    }
    if (!systemctl("daemon-reload")) {
        removeUnits();
        debugPrint("Error: %s not installed: systemd does not run here, or it refused the "
                   "unit; \"%s\" removed.\n",
                   name.c_str(), path.c_str());
        return 1;
    }
    if (!m_info.account.empty() && !handOverToAccount()) {
        removeUnit(path);
        systemctl("daemon-reload");
        return 1;
    }
    // A client run as root (the session client too) has its log folder and lock open only when
    // they are there at its start; an untrusted installation ("/") gets neither.
    if (m_info.unitKind != UnitKind::NetworkService && m_info.account.empty()
        && folderPath(getInstallDir()) != "/") {
        const std::string logFolder = getInstallDir() + m_info.logDirName;
        if (!QDir().mkpath(QString::fromStdString(logFolder))) {
            debugPrint("Error: cannot make the folder \"%s\".\n", logFolder.c_str());
            removeUnit(path);
            systemctl("daemon-reload");
            return 1;
        }
        // The start says what is wrong with a lock that cannot be made here.
        const int lock = ::open((getInstallDir() + m_info.lockName).c_str(),
                                O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (lock >= 0)
            ::close(lock);
    }
    // The unit makes the folder writable only when it is there at the start.
    if (m_info.unitKind == UnitKind::NetworkService
        && !QDir().mkpath(QString::fromStdString(qel::Settings::registryDir()))) {
        debugPrint("Error: cannot make the folder \"%s\".\n", qel::Settings::registryDir().c_str());
        removeUnits();
        systemctl("daemon-reload");
        return 1;
    }
    if (!systemctl("enable --now " + units)) {
        systemctl("disable " + units);
        removeUnits();
        systemctl("daemon-reload");
        debugPrint("Error: %s not installed; \"%s\" removed.\n", name.c_str(), path.c_str());
        return 1;
    }
    // A simple unit is active as soon as its program runs; one that fails at its start shows
    // only a moment later.
    qel::System::sleep(qel::String::toInt(envOr("KESTRAVON_UNIT_CHECK_MS", ""), UnitCheckMs));
    std::string state;
    systemctl("is-active " + unitName(), &state);
    if (state != "active") {
        debugPrint("Error: %s is installed (%s) and enabled, but not running: \"systemctl "
                   "is-active %s\" says \"%s\"; see \"journalctl -u %s\". It is started again "
                   "every %d s.\n",
                   name.c_str(), path.c_str(), unitName().c_str(), state.c_str(),
                   unitName().c_str(), RestartSeconds);
        return 1;
    }
    std::printf("%s installed (%s), enabled and running (systemctl is-active: %s).\n", name.c_str(),
                path.c_str(), state.c_str());
    return 0;
}

bool ServiceShell::handOverToAccount() const
{
    uid_t uid = 0;
    gid_t gid = 0;
    if (!serviceAccount(m_info.account, uid, gid))
        return false;
    // A run folder that is not there leaves the program the installation's lock, as at its
    // start.
    const char *runFolder = std::getenv(RunFolderVariable);
    const std::string folder = runFolder && *runFolder ? machineLockFolder(m_info) : "";
    if (!folder.empty() && ::chown(folder.c_str(), uid, gid) != 0) {
        debugPrint("Error: cannot give the folder \"%s\" to the service's account: %s.\n",
                   folder.c_str(), qel::System::lastErrorText().c_str());
        return false;
    }
    // An untrusted installation ("/") gets nothing.
    const std::string installDir = getInstallDir();
    if (folderPath(installDir) == "/")
        return true;
    // The unit opens the lock only when it is there at the start, the account's own. Root's
    // files the account reads: the secrets (made empty where there are none yet, so an edit
    // keeps the group) and, for the mail service, the database with its journal files and the
    // key of the passwords in it. Readable by the group, written by root alone.
    if (!handOver(installDir + m_info.lockName, uid, gid, 0600, true))
        return false;
    bool done = handOver(installDir + "client.secrets", 0, gid, 0640, true);
    if (m_info.readsStoredPassword) {
        for (const char *file : { "telvo.db", "telvo.db-wal", "telvo.db-shm" })
            done = handOver(installDir + file, 0, gid, 0640, false) && done;
        done = handOver(qel::Settings::registryDir() + "telvo.key", 0, gid, 0640, false) && done;
    }
    return done;
}

int ServiceShell::uninstall()
{
    const std::string path = unitFilePath();
    if (!qel::File::exists(path)) {
        debugPrint("Error: %s is not installed (\"%s\" not found).\n", m_info.serviceName.c_str(),
                   path.c_str());
        return 1;
    }
    qel::System::sleep(m_info.uninstallWaitBeforeMs);
    // The file goes whatever systemctl says: without systemd it could never be removed else.
    const std::string socketPath = socketUnitFilePath();
    const bool socketUnit = qel::File::exists(socketPath);
    bool stopped = systemctl("disable --now " + unitName()
                             + (socketUnit ? " " + socketUnitName() : std::string()));
    for (const std::string &file : { path, socketPath }) {
        if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
            debugPrint("Error removing \"%s\": %s\n", file.c_str(),
                       qel::System::lastErrorText().c_str());
            return 1;
        }
    }
    stopped = systemctl("daemon-reload") && stopped;
    qel::System::sleep(m_info.uninstallWaitAfterMs);
    if (!stopped) {
        debugPrint("Error: \"%s\" removed, but systemctl failed: %s may still run.\n", path.c_str(),
                   m_info.serviceName.c_str());
        return 1;
    }
    std::printf("%s stopped and uninstalled.\n", m_info.serviceName.c_str());
    return 0;
}

int ServiceShell::run()
{
    // Blocked before the hosted object starts any thread, so every thread inherits the mask and
    // the stop signals reach only the wait below, also while start is still running.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &stopSignals, &previous);
    // A peer that closes a socket must not end a daemon.
    std::signal(SIGPIPE, SIG_IGN);
    // The C library gives each thread that allocates an arena of its own, up to eight per core,
    // each holding on to some 50 kB; a daemon's threads mostly sleep and allocate little.
    mallopt(M_ARENA_MAX, 2);

    // Who holds a lock, for an instance that finds it taken: the process and its installation.
    const std::string owner = std::to_string(::getpid()) + "\n" + getInstallDir() + "\n";
    // The installation's lock first: its database and log are one agent's, whatever the run
    // folder; then the machine's, one instance of the program on the machine.
    InstanceLock installation;
    InstanceLock machine;
    uid_t account = 0;
    gid_t accountGroup = 0;
    if (::geteuid() == 0 && !m_info.account.empty()
        && accountIds(m_info.account, account, accountGroup)) {
        installation.setServiceAccount(account);
        machine.setServiceAccount(account);
    }
    const auto take = [&](InstanceLock &lock, const std::string &path, bool installationLock) {
        const InstanceLock::Result result = lock.acquire(path, owner);
        if (result == InstanceLock::Result::Held)
            debugPrint(
                "%s",
                anotherInstance(m_info.serviceName, path, lock.holder(), installationLock).c_str());
        else if (result == InstanceLock::Result::Failed)
            debugPrint("%s\n", lock.errorText().c_str());
        return result == InstanceLock::Result::Acquired;
    };
    if (!take(installation, getInstallDir() + m_info.lockName, true))
        return 1;
    const std::string machineFolder = machineLockFolder(m_info);
    if (!machineFolder.empty() && !take(machine, machineFolder + m_info.lockName, false))
        return 1;

    std::unique_ptr<ServiceObject> service;
    if (!succeeds("starting", [&] {
            service = m_factory();
            if (!service)
                throw qel::NullPointerException("No service object.", qel::ErrorCode::NullPointer);
            service->start();
        }))
        return 1;

    int received = 0;
    // The start frees much of what it allocated (settings and the catalogue read, the first look
    // for units), but the C library keeps the freed pages: once the start has settled, they go
    // back to the system.
    const timespec settle = { StartSettleSeconds, 0 };
    if (sigtimedwait(&stopSignals, nullptr, &settle) < 0) {
        malloc_trim(0);
        while (sigwait(&stopSignals, &received) != 0) { }
    }
    // A second signal while the stop runs ends the process at once.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);

    if (!succeeds("stopping", [&] {
            service->stop();
            service.reset();
        }))
        return 1;
    return 0;
}

} // namespace kestravon
