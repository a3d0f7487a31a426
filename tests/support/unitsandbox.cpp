// Runs a program of the suite fenced in as its systemd unit fences it, where systemd is not the
// init process to do it (tests): kestravon_unit_sandbox [--unit-of <service program>] <program>
// [arguments]. The unit is the one "<program> install" writes (to a folder of its own, with a
// systemctl that does nothing), or the service program's, to run another (a probe) in its fence.
// What can be had without systemd is applied, in a mount namespace of the program's own:
// User and Group, ProtectSystem (strict, full) with ReadWritePaths and ReadOnlyPaths,
// RuntimeDirectory, LogsDirectory and StateDirectory (in the run folder's "logs" and "state"
// where KESTRAVON_RUN_DIR is set), ProtectHome,
// ProtectKernelTunables, ProtectControlGroups, ProtectProc and ProcSubset (a /proc of its own),
// UMask, NoNewPrivileges, CapabilityBoundingSet, MemoryDenyWriteExecute (the kernel's
// PR_SET_MDWE, where it has it), and as one seccomp filter SystemCallFilter (its groups as
// systemd-analyze lists them), SystemCallErrorNumber, SystemCallArchitectures,
// RestrictAddressFamilies and RestrictNamespaces. The rest (devices, private /tmp, clock,
// real-time, personality, SUID files) needs systemd: PrivateTmp leaves /tmp writable.
// Needs root, as the tests run. Exit code 126 with a message when the fence cannot be set up.
#include "openway.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using testsupport::parentOf;

namespace {

constexpr int Failed = 126;
constexpr int SetMdwe = 65; // PR_SET_MDWE, Linux 6.3
constexpr int RefuseExecGain = 1; // PR_MDWE_REFUSE_EXEC_GAIN

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "kestravon_unit_sandbox: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(Failed);
}

std::string output(const std::string &command)
{
    std::string text;
    if (FILE *pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            text.append(buffer, n);
        ::pclose(pipe);
    }
    return text;
}

std::string shellQuoted(const std::string &word)
{
    std::string quoted = "'";
    for (char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::vector<std::string> words(const std::string &text)
{
    std::istringstream in(text);
    std::vector<std::string> result;
    for (std::string word; in >> word;)
        result.push_back(word);
    return result;
}

// A unit setting's value as a path: quotes and the "-" of an optional path gone.
std::string pathOf(std::string value, bool &optional)
{
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    optional = !value.empty() && value.front() == '-';
    return optional ? value.substr(1) : value;
}

// The [Service] settings of the unit the program installs, in their order.
std::multimap<std::string, std::string> unitOf(const std::string &program)
{
    char folder[] = "/tmp/kestravon-unit-XXXXXX";
    if (!::mkdtemp(folder))
        fail("mkdtemp");
    const std::string unitDir = folder;
    output("KESTRAVON_UNIT_DIR=" + shellQuoted(unitDir)
           + " KESTRAVON_SYSTEMCTL=/bin/true KESTRAVON_UNIT_CHECK_MS=0 " + shellQuoted(program)
           + " install >/dev/null 2>&1");
    const std::string name = program.substr(program.rfind('/') + 1);
    std::ifstream file(unitDir + "/" + name + ".service");
    std::multimap<std::string, std::string> settings;
    bool service = false;
    for (std::string line; std::getline(file, line);) {
        if (!line.empty() && line[0] == '[')
            service = line == "[Service]";
        const size_t eq = line.find('=');
        if (service && eq != std::string::npos)
            settings.emplace(line.substr(0, eq), line.substr(eq + 1));
    }
    output("rm -rf " + shellQuoted(unitDir));
    if (settings.empty()) {
        errno = ENOENT;
        fail("no unit from \"" + program + " install\"");
    }
    return settings;
}

std::string value(const std::multimap<std::string, std::string> &unit, const std::string &key)
{
    const auto found = unit.find(key);
    return found == unit.end() ? std::string() : found->second;
}

bool isUnder(const std::string &path, const std::string &folder)
{
    return path == folder
        || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0
            && (folder == "/" || path[folder.size()] == '/'));
}

// The mount points of this namespace, as /proc/self/mountinfo lists them.
std::vector<std::string> mountPoints()
{
    std::ifstream info("/proc/self/mountinfo");
    std::vector<std::string> points;
    for (std::string line; std::getline(info, line);) {
        const std::vector<std::string> fields = words(line);
        if (fields.size() > 4)
            points.push_back(fields[4]); // octal escapes stay: such mounts are left alone
    }
    return points;
}

void readOnly(const std::string &path)
{
    if (::mount(path.c_str(), path.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
        return; // not there
    if (::mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        fail("read-only " + path);
}

void remountReadOnly(const std::string &point)
{
    // The flags a mount was made with must be given again.
    if (::mount(nullptr, point.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0)
        return;
    for (const unsigned long extra : std::initializer_list<unsigned long> {
             MS_NOSUID | MS_NODEV, MS_NOSUID | MS_NODEV | MS_NOEXEC, MS_NOSUID,
             MS_NODEV | MS_NOEXEC, MS_NOSUID | MS_NOEXEC }) {
        if (::mount(nullptr, point.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | extra,
                    nullptr)
            == 0)
            return;
    }
}

void writable(const std::string &path)
{
    if (::mount(path.c_str(), path.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0
        || ::mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND, nullptr) != 0)
        fail("writable " + path);
}

// The account of User= and Group=; root where the unit names none.
struct Account
{
    uid_t uid = 0;
    gid_t gid = 0;
    bool any() const { return uid != 0; }
};

Account accountOf(const std::multimap<std::string, std::string> &unit)
{
    Account account;
    const std::string user = value(unit, "User");
    if (user.empty())
        return account;
    const passwd *entry = ::getpwnam(user.c_str());
    if (!entry) {
        errno = ENOENT;
        fail("User=" + user);
    }
    account.uid = entry->pw_uid;
    account.gid = entry->pw_gid;
    const std::string groupName = value(unit, "Group");
    if (!groupName.empty()) {
        const group *found = ::getgrnam(groupName.c_str());
        if (!found) {
            errno = ENOENT;
            fail("Group=" + groupName);
        }
        account.gid = found->gr_gid;
    }
    return account;
}

// Makes the folder and those above it, the folder itself the account's.
std::string ownFolder(const std::string &path, const Account &account)
{
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
        ::mkdir(path.substr(0, slash).c_str(), 0755);
    ::mkdir(path.c_str(), 0755);
    if (account.any() && ::chown(path.c_str(), account.uid, account.gid) != 0)
        fail("chown " + path);
    return path;
}

void fenceFiles(const std::multimap<std::string, std::string> &unit, const Account &account,
                const std::string &program)
{
    if (::unshare(CLONE_NEWNS) != 0)
        fail("unshare(CLONE_NEWNS)");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        fail("private mounts");
    std::vector<std::string> open;
    // systemd's logs and state folders lie below /var/log and /var/lib; a test's, in its run
    // folder.
    const char *run = std::getenv("KESTRAVON_RUN_DIR");
    const struct
    {
        const char *setting;
        const char *testFolder;
        const char *systemFolder;
        const char *variable;
    } ownFolders[] = { { "LogsDirectory", "/logs", "/var/log", "LOGS_DIRECTORY" },
                       { "StateDirectory", "/state", "/var/lib", "STATE_DIRECTORY" } };
    for (const auto &own : ownFolders) {
        const std::string name = value(unit, own.setting);
        if (name.empty())
            continue;
        const std::string base = run && *run ? std::string(run) + own.testFolder : own.systemFolder;
        open.push_back(ownFolder(base + "/" + name, account));
        ::setenv(own.variable, open.back().c_str(), 1);
    }
    if (account.any()) {
        std::vector<std::string> needed = { program };
        for (const char *name : { "KESTRAVON_REGISTRY_DIR", "KESTRAVON_RUN_DIR" }) {
            if (const char *path = std::getenv(name))
                needed.push_back(path);
        }
        needed.insert(needed.end(), open.begin(), open.end());
        const auto paths = unit.equal_range("ReadWritePaths");
        for (auto it = paths.first; it != paths.second; ++it) {
            bool optional = false;
            needed.push_back(parentOf(pathOf(it->second, optional)));
        }
        const std::string failed = testsupport::openTheWay(needed, account.uid, account.gid);
        if (!failed.empty())
            fail(failed);
    }
    // The paths of a key that are there go to use; one missing fails unless marked optional (-).
    const auto eachPath
        = [&](const char *key, const std::function<void(const std::string &)> &use) {
              const auto range = unit.equal_range(key);
              for (auto it = range.first; it != range.second; ++it) {
                  bool optional = false;
                  const std::string path = pathOf(it->second, optional);
                  struct stat info
                  {
                  };
                  if (::stat(path.c_str(), &info) == 0)
                      use(path);
                  else if (!optional)
                      fail(key + (" " + path));
              }
          };
    eachPath("ReadWritePaths", [&](const std::string &path) { open.push_back(path); });
    const std::string runtime = value(unit, "RuntimeDirectory");
    if (!runtime.empty())
        open.push_back(ownFolder("/run/" + runtime, account));
    const bool privateTmp = value(unit, "PrivateTmp") == "yes";
    if (privateTmp) {
        open.push_back("/tmp");
        open.push_back("/var/tmp");
    }

    const std::string system = value(unit, "ProtectSystem");
    if (system == "strict") {
        for (const std::string &point : mountPoints()) {
            bool kept = false;
            for (const char *api : { "/dev", "/proc", "/sys" })
                kept = kept || isUnder(point, api);
            for (const std::string &path : open)
                kept = kept || isUnder(point, path);
            if (!kept)
                remountReadOnly(point);
        }
    } else if (system == "full" || system == "yes") {
        for (const char *path : { "/usr", "/boot", "/efi", "/etc" })
            readOnly(path);
    }
    if (value(unit, "ProtectHome") == "read-only") {
        for (const char *path : { "/home", "/root", "/run/user" })
            readOnly(path);
    }
    if (value(unit, "ProtectProc") == "invisible" || value(unit, "ProcSubset") == "pid") {
        std::string options;
        if (value(unit, "ProtectProc") == "invisible")
            options = "hidepid=invisible";
        if (value(unit, "ProcSubset") == "pid")
            options += std::string(options.empty() ? "" : ",") + "subset=pid";
        if (::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, options.c_str())
            != 0)
            fail("a /proc of its own");
    }
    if (value(unit, "ProtectKernelTunables") == "yes") {
        for (const char *path : { "/proc/sys", "/sys" })
            readOnly(path);
    }
    if (value(unit, "ProtectControlGroups") == "yes")
        readOnly("/sys/fs/cgroup");
    // Before the writable folders: one inside a read-only folder stays writable, as systemd
    // leaves the more specific path the last word.
    eachPath("ReadOnlyPaths", [&](const std::string &path) { readOnly(path); });
    for (const std::string &path : open)
        writable(path);
}

// Every capability name of the kernel's header with its number.
std::map<std::string, int> capabilityNumbers()
{
    std::ifstream header("/usr/include/linux/capability.h");
    std::map<std::string, int> numbers;
    for (std::string line; std::getline(header, line);) {
        const std::vector<std::string> fields = words(line);
        if (fields.size() == 3 && fields[0] == "#define" && fields[1].rfind("CAP_", 0) == 0
            && fields[2].find_first_not_of("0123456789") == std::string::npos)
            numbers[fields[1]] = std::atoi(fields[2].c_str());
    }
    return numbers;
}

void fenceCapabilities(const std::multimap<std::string, std::string> &unit)
{
    const auto bounding = unit.find("CapabilityBoundingSet");
    if (bounding == unit.end())
        return;
    std::set<int> kept;
    const std::map<std::string, int> numbers = capabilityNumbers();
    for (const std::string &name : words(bounding->second)) {
        const auto found = numbers.find(name);
        if (found == numbers.end()) {
            errno = EINVAL;
            fail("capability " + name);
        }
        kept.insert(found->second);
    }
    for (int cap = 0; cap < 64; ++cap) {
        if (!kept.count(cap) && ::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0 && errno != EINVAL)
            fail("dropping capability " + std::to_string(cap));
    }
}

// Every system call name of this architecture with its number.
std::map<std::string, int> syscallNumbers()
{
    std::ifstream header("/usr/include/x86_64-linux-gnu/asm/unistd_64.h");
    std::map<std::string, int> numbers;
    for (std::string line; std::getline(header, line);) {
        const std::vector<std::string> fields = words(line);
        if (fields.size() == 3 && fields[0] == "#define" && fields[1].rfind("__NR_", 0) == 0)
            numbers[fields[1].substr(5)] = std::atoi(fields[2].c_str());
    }
    return numbers;
}

// The system calls of a name or group, groups expanded as systemd does.
void expand(const std::string &name, std::set<std::string> &into, std::set<std::string> &seen)
{
    if (name.empty() || !seen.insert(name).second)
        return;
    if (name[0] != '@') {
        into.insert(name);
        return;
    }
    // The group's name, a comment line that describes it (its words are no calls: "Kernel
    // keyring access"), then a call or a group a line.
    std::istringstream listing(output("systemd-analyze syscall-filter " + name));
    for (std::string line; std::getline(listing, line);) {
        const std::vector<std::string> fields = words(line);
        if (fields.size() != 1 || fields[0] == name)
            continue;
        const std::string &entry = fields[0];
        if (entry[0] == '@'
            || entry.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_")
                == std::string::npos)
            expand(entry, into, seen);
    }
}

struct Filter
{
    std::vector<sock_filter> code;
    void add(sock_filter instruction) { code.push_back(instruction); }
};

// Returns the action when the number loaded equals nr; else goes on.
void onCall(Filter &filter, int nr, unsigned action)
{
    filter.add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, unsigned(nr), 0, 1));
    filter.add(BPF_STMT(BPF_RET | BPF_K, action));
}

// The filter of the unit's system call settings; empty when it has none.
Filter systemCallFilter(const std::multimap<std::string, std::string> &unit)
{
    const std::map<std::string, int> numbers = syscallNumbers();
    const auto number = [&](const std::string &name) {
        const auto found = numbers.find(name);
        return found == numbers.end() ? -1 : found->second;
    };
    std::string errorName = value(unit, "SystemCallErrorNumber");
    const unsigned denied = errorName == "EPERM"
        ? SECCOMP_RET_ERRNO | EPERM
        : (errorName.empty() ? SECCOMP_RET_KILL_PROCESS : SECCOMP_RET_ERRNO | EPERM);
    const unsigned allow = SECCOMP_RET_ALLOW;
    const unsigned loadNumber = offsetof(seccomp_data, nr);
    const unsigned loadFirst = offsetof(seccomp_data, args[0]);
    Filter filter;
    bool any = false;
    // Another architecture's calls never reach the lists below.
    filter.add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
    if (value(unit, "SystemCallArchitectures") == "native") {
        filter.add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0));
        filter.add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
        any = true;
    }
    filter.add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, loadNumber));
    // x32 calls are no native ones.
    if (any) {
        filter.add(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000u, 0, 1));
        filter.add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
    }

    const std::string families = value(unit, "RestrictAddressFamilies");
    if (!families.empty()) {
        const std::map<std::string, unsigned> known
            = { { "AF_UNIX", 1 }, { "AF_INET", 2 }, { "AF_INET6", 10 }, { "AF_NETLINK", 16 } };
        std::vector<unsigned> allowed;
        for (const std::string &family : words(families))
            allowed.push_back(known.at(family));
        // socket(): the domain among those, else EAFNOSUPPORT.
        const size_t count = allowed.size();
        filter.add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, unsigned(number("socket")), 0,
                            static_cast<unsigned char>(count + 3)));
        filter.add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, loadFirst));
        for (size_t i = 0; i < count; ++i)
            filter.add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, allowed[i],
                                static_cast<unsigned char>(count - i), 0));
        filter.add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAFNOSUPPORT));
        filter.add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, loadNumber));
        any = true;
    }
    if (value(unit, "RestrictNamespaces") == "yes") {
        const unsigned newNamespaces = CLONE_NEWNS | CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWUSER
            | CLONE_NEWPID | CLONE_NEWNET | CLONE_NEWCGROUP;
        // clone3 passes its flags in memory: the library falls back to clone.
        onCall(filter, number("clone3"), SECCOMP_RET_ERRNO | ENOSYS);
        onCall(filter, number("unshare"), SECCOMP_RET_ERRNO | EPERM);
        onCall(filter, number("setns"), SECCOMP_RET_ERRNO | EPERM);
        filter.add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, unsigned(number("clone")), 0, 4));
        filter.add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, loadFirst));
        filter.add(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, newNamespaces, 0, 1));
        filter.add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM));
        filter.add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, loadNumber));
        any = true;
    }

    std::set<std::string> allowedCalls;
    std::set<std::string> deniedCalls;
    bool allowList = false;
    const auto filters = unit.equal_range("SystemCallFilter");
    for (auto it = filters.first; it != filters.second; ++it) {
        std::string text = it->second;
        const bool deny = !text.empty() && text[0] == '~';
        if (deny)
            text = text.substr(1);
        std::set<std::string> seen;
        for (const std::string &name : words(text))
            expand(name, deny ? deniedCalls : allowedCalls, seen);
        allowList = allowList || !deny;
    }
    for (const std::string &name : deniedCalls) {
        if (number(name) >= 0)
            onCall(filter, number(name), denied);
        any = true;
    }
    if (allowList) {
        for (const std::string &name : allowedCalls) {
            if (number(name) >= 0 && !deniedCalls.count(name))
                onCall(filter, number(name), allow);
        }
        filter.add(BPF_STMT(BPF_RET | BPF_K, denied));
        any = true;
    } else {
        filter.add(BPF_STMT(BPF_RET | BPF_K, allow));
    }
    if (!any)
        filter.code.clear();
    return filter;
}

} // namespace

int main(int argc, char *argv[])
{
    const bool other = argc >= 2 && std::string(argv[1]) == "--unit-of";
    const int first = other ? 3 : 1;
    if (argc <= first) {
        std::fprintf(stderr,
                     "Usage: kestravon_unit_sandbox [--unit-of <service program>] "
                     "<program> [arguments]\n");
        return 2;
    }
    const std::string program = argv[first];
    const std::multimap<std::string, std::string> unit = unitOf(other ? argv[2] : program);
    // Made while every program it runs for that still works.
    Filter filter = systemCallFilter(unit);
    const Account account = accountOf(unit);
    fenceFiles(unit, account, program);
    const std::string mask = value(unit, "UMask");
    if (!mask.empty())
        ::umask(mode_t(std::strtol(mask.c_str(), nullptr, 8)));
    fenceCapabilities(unit);
    if (value(unit, "NoNewPrivileges") == "yes" && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        fail("no new privileges");
    // The change of account drops every capability with root's ids.
    if (account.any()
        && (::setgroups(0, nullptr) != 0 || ::setresgid(account.gid, account.gid, account.gid) != 0
            || ::setresuid(account.uid, account.uid, account.uid) != 0))
        fail("User=" + value(unit, "User"));
    if (value(unit, "MemoryDenyWriteExecute") == "yes")
        ::prctl(SetMdwe, RefuseExecGain, 0, 0, 0); // EINVAL before Linux 6.3
    if (!filter.code.empty()) {
        sock_fprog calls { static_cast<unsigned short>(filter.code.size()), filter.code.data() };
        if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &calls) != 0)
            fail("seccomp filter of " + std::to_string(filter.code.size()) + " instructions");
    }
    ::execv(program.c_str(), argv + first);
    fail("exec " + program);
}
