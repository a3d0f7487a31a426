// What a fault in a fenced-in program could do: run in a unit's fence, it tells every file and
// folder of an installation it could change and whether it could signal a process of root's.
// kestravon_fence_probe <installation> <pid of a root process> [path it may write]...
// One line a finding ("changes <path>", "signals <pid>"); exit code 0 with none, 1 with some.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<std::string> allowed;
int findings = 0;

void found(const std::string &what)
{
    std::printf("%s\n", what.c_str());
    ++findings;
}

bool isAllowed(const std::string &path)
{
    for (const std::string &folder : allowed) {
        if (path == folder || path.rfind(folder + "/", 0) == 0)
            return true;
    }
    return false;
}

void probe(const std::string &path)
{
    struct stat info
    {
    };
    if (::lstat(path.c_str(), &info) != 0 || isAllowed(path))
        return;
    if (S_ISREG(info.st_mode)) {
        // Opened to write, nothing written: enough to replace what it holds.
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            found("changes " + path);
        }
        return;
    }
    if (!S_ISDIR(info.st_mode))
        return;
    // A file made there could take the place of one that is run.
    const std::string made = path + "/.kestravon-fence-probe";
    const int fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        ::unlink(made.c_str());
        found("changes " + path + "/");
    }
    if (DIR *folder = ::opendir(path.c_str())) {
        std::vector<std::string> names;
        while (const dirent *entry = ::readdir(folder)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(folder);
        for (const std::string &name : names)
            probe(path + "/" + name);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "Usage: kestravon_fence_probe <installation> <pid> [allowed]...\n");
        return 2;
    }
    for (int i = 3; i < argc; ++i)
        allowed.push_back(argv[i]);
    probe(argv[1]);
    // Signal 0 checks the right to signal and sends nothing.
    const pid_t root = static_cast<pid_t>(std::atol(argv[2]));
    if (::kill(root, 0) == 0)
        found("signals " + std::to_string(root));
    return findings == 0 ? 0 : 1;
}
