// Figures of the whole chain with one emulated unit (not part of the test suite): the delay
// from an edit of emu.cfg (battery mode on, then off) to the HTTP interface, over 20 edits; then
// the processor time of the idle corvane process over 60 s and its memory.
//
//   bench_corvane_chain [edits] [idle seconds]
#include "chaintest.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// utime + stime of a process or thread (a path below /proc), in clock ticks.
long long cpuTicks(const QString &path)
{
    QFile stat(path + "/stat");
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QString text = QString::fromLatin1(stat.readAll());
    // The fields after the command name, which ends with the last ')'.
    const QStringList fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.value(11).toLongLong() + fields.value(12).toLongLong();
}

// The line of /proc/<pid>/<file> that starts with key.
std::string procLine(qint64 pid, const char *file, const char *key)
{
    QFile status(QString("/proc/%1/%2").arg(pid).arg(file));
    if (!status.open(QIODevice::ReadOnly))
        return std::string();
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.simplified().toStdString();
    }
    return std::string();
}

long long cpuTicks(qint64 pid)
{
    return cpuTicks(QString("/proc/%1").arg(pid));
}

// Ticks of each thread by thread id.
std::map<QString, long long> threadTicks(qint64 pid)
{
    std::map<QString, long long> ticks;
    const QString tasks = QString("/proc/%1/task").arg(pid);
    for (const QString &thread : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        ticks[thread] = cpuTicks(tasks + "/" + thread);
    return ticks;
}

} // namespace

int main(int argc, char *argv[])
{
    const int edits = argc > 1 ? std::atoi(argv[1]) : 20;
    const int idleSeconds = argc > 2 ? std::atoi(argv[2]) : 60;
    corvanetest::Chain chain;
    if (!chain.start() || !chain.enableShutdown()) {
        std::fprintf(stderr, "corvane did not list the emulated unit: %s\n",
                     chain.corvane->errors().c_str());
        return 1;
    }
    std::printf("unit %s on port %d\n", chain.unitId.c_str(), chain.port);

    std::vector<qint64> delays;
    for (int edit = 0; edit < edits; ++edit) {
        const bool on = edit % 2 == 0;
        // Edits at different points of the ticks.
        QThread::msleep(static_cast<unsigned long>(500 + (edit * 737) % 2500));
        const size_t before = chain.events().size();
        QElapsedTimer timer;
        timer.start();
        chain.setUnitFlag("opBattery", on);
        bool seen = false;
        while (!seen && timer.elapsed() < 30000) {
            const qel::JsonObject unit = chain.unit();
            const qel::JsonObject countdown = unit.value("regressive").toObject();
            const bool battery = unit.value("status").toObject().value("opBattery").toBool();
            const bool counting
                = countdown.value("active").toBool() && countdown.value("cause").toDouble() == 2;
            seen = battery == on && counting == on && chain.events().size() > before;
            if (!seen)
                QThread::msleep(20);
        }
        delays.push_back(seen ? timer.elapsed() : -1);
        std::printf("edit %2d (battery %s): %lld ms\n", edit + 1, on ? "on " : "off",
                    static_cast<long long>(delays.back()));
        std::fflush(stdout);
    }
    if (!delays.empty()) {
        std::vector<qint64> sorted = delays;
        std::sort(sorted.begin(), sorted.end());
        std::printf("edit to HTTP over %d edits: median %lld ms, worst %lld ms\n", edits,
                    static_cast<long long>(sorted[sorted.size() / 2]),
                    static_cast<long long>(sorted.back()));
    }

    // Idle: nobody asks anything; the unit stays on line power.
    chain.setUnitFlag("opBattery", false);
    QThread::sleep(5);
    const qint64 pid = chain.corvane->pid();
    const long long startTicks = cpuTicks(pid);
    const std::map<QString, long long> threadsBefore = threadTicks(pid);
    QElapsedTimer idle;
    idle.start();
    QThread::sleep(static_cast<unsigned long>(idleSeconds));
    const long long used = cpuTicks(pid) - startTicks;
    const double seconds = idle.elapsed() / 1000.0;
    const double share = 100.0 * used / static_cast<double>(sysconf(_SC_CLK_TCK)) / seconds;
    std::printf("idle CPU over %.1f s: %lld ticks of 1/%ld s = %.3f %% of one core\n", seconds,
                used, sysconf(_SC_CLK_TCK), share);
    std::printf("busiest threads (id: ticks):");
    std::vector<std::pair<long long, QString>> busiest;
    for (const auto &thread : threadTicks(pid)) {
        const auto before = threadsBefore.find(thread.first);
        busiest.emplace_back(thread.second - (before == threadsBefore.end() ? 0 : before->second),
                             thread.first);
    }
    std::sort(busiest.rbegin(), busiest.rend());
    for (size_t i = 0; i < busiest.size() && i < 5; ++i)
        std::printf(" %s: %lld", qPrintable(busiest[i].second), busiest[i].first);
    std::printf(" (of %zu)\n", busiest.size());
    // Shared libraries count in full in the RSS; the PSS shares them out among their users.
    std::printf("%s; %s; %s; %s\n", procLine(pid, "status", "VmRSS").c_str(),
                procLine(pid, "status", "RssAnon").c_str(),
                procLine(pid, "status", "RssFile").c_str(),
                procLine(pid, "smaps_rollup", "Pss:").c_str());
    const int code = chain.corvane->stop(SIGTERM);
    std::printf(
        "SIGTERM: exit code %d; integrity_check: %s\n", code,
        corvanetest::sqlite(chain.install.dir() + "telvo.db", "PRAGMA integrity_check;").c_str());
    return code == 0 ? 0 : 1;
}
