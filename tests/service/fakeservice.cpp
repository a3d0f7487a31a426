// A service program whose hosted object only reports what the shell does with it. Environment:
// FAKE_SERVICE_PROGRAM  one of the suite's programs, else the test program "kvfake"
// FAKE_SERVICE_WAITS    "before,after": uninstall pauses of "kvfake" in ms
// FAKE_SERVICE_LOG      file that gets one line per call: start, stop, destroy
// FAKE_SERVICE_START_MS time start takes
// FAKE_SERVICE_FAIL     "qel" or "std": start throws that kind of exception
// FAKE_SERVICE_LISTEN   a network service's socket unit listens there
#include "qel/exception.h"
#include "qel/string.h"
#include "qel/system.h"
#include "service/serviceshell.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

std::string env(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "";
}

void record(const char *event)
{
    const std::string path = env("FAKE_SERVICE_LOG");
    if (path.empty())
        return;
    if (FILE *file = std::fopen(path.c_str(), "a")) {
        std::fprintf(file, "%s\n", event);
        std::fclose(file);
    }
}

void say(const char *text)
{
    std::printf("%s\n", text);
    std::fflush(stdout);
}

class FakeService : public kestravon::ServiceObject
{
public:
    ~FakeService() override { record("destroy"); }

    void start() override
    {
        record("start");
        say("starting");
        qel::System::sleep(qel::String::toInt(env("FAKE_SERVICE_START_MS"), 0));
        const std::string fail = env("FAKE_SERVICE_FAIL");
        if (fail == "qel")
            throw qel::IOException("port in use", qel::ErrorCode::IO);
        if (fail == "std")
            throw std::runtime_error("out of luck");
        // A thread of the service's own, as every real service has: the stop signals must not
        // reach it.
        m_worker = std::thread([this] {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping; });
        });
        say("running");
    }

    void stop() override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_worker.join();
        record("stop");
    }

private:
    std::thread m_worker;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
};

kestravon::ServiceInfo chosenInfo()
{
    const std::string program = env("FAKE_SERVICE_PROGRAM");
#define FAKE_SERVICE_PICK(Id, name, display, description, before, after, kind, password)           \
    if (program == name)                                                                           \
        return kestravon::serviceInfo(kestravon::ServiceProgram::Id);
    KESTRAVON_SERVICE_PROGRAMS(FAKE_SERVICE_PICK)
#undef FAKE_SERVICE_PICK
    kestravon::ServiceInfo info;
    info.logDirName = "log";
    info.logFileName = "kvfake.log";
    info.lockName = "kvfake.lock";
    info.serviceName = "kvfake";
    info.serviceDisplayName = "Kestravon Test Service";
    info.serviceDescription = "Hosts a fake service object for the shell's tests";
    const std::vector<std::string> waits = qel::String::split(env("FAKE_SERVICE_WAITS"), ',');
    if (waits.size() == 2) {
        info.uninstallWaitBeforeMs = qel::String::toInt(waits[0], 0);
        info.uninstallWaitAfterMs = qel::String::toInt(waits[1], 0);
    }
    return info;
}

} // namespace

int main(int argc, char *argv[])
{
    const std::string listen = env("FAKE_SERVICE_LISTEN");
    kestravon::ServiceShell::ListenStream listenStream;
    if (!listen.empty())
        listenStream = [listen] {
            return listen;
        };
    return kestravon::ServiceShell(
               chosenInfo(), [] { return std::make_unique<FakeService>(); }, listenStream)
        .main(argc, argv);
}
