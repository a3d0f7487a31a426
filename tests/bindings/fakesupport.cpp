/*
 * Keeps the state behind a fake library's exports and the controls that tests drive it with. An
 * export turns its arguments into text, records the line, checks its handle and looks up its
 * answer; on success a getter's records are then filled with fixed marker values. Journal, answers
 * and handles share one mutex, taken separately for each step, so a call is not atomic as a whole.
 * Workers have their own mutex and only add to a shared count of those started.
 */
#include "fakesupport.h"

#include "qel/export.h"
#include "qel/logger.h"
#include "qel/lookup.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>

extern "C" int fakeDependencyCalls();

namespace fake {

namespace {

// A fake loaded by another program is driven through its environment: FAKE_RESULTS holds
// answers as "name=result,name=result", and FAKE_JOURNAL_FILE names a file that gets every
// journal line too.
std::map<std::string, int> resultsFromEnvironment()
{
    // For "start=-1,stop=0" the first comma is at 8, so the item is "start=-1"; its equals sign is
    // at 5 and atoi reads -1. The rest, "stop=0", is the last item. An item without an equals sign
    // is skipped, and a repeated name keeps its last value.
    std::map<std::string, int> results;
    const char *text = std::getenv("FAKE_RESULTS");
    std::string rest = text ? text : "";
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const std::string item = rest.substr(0, comma);
        rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
        const size_t equals = item.find('=');
        if (equals != std::string::npos)
            results[item.substr(0, equals)] = std::atoi(item.c_str() + equals + 1);
    }
    return results;
}

// The mutex is not recursive, so code holding it must not call record(), resultOf() or the handle
// functions. The environment is read once, when the first caller creates the state.
struct State
{
    State()
        : results(resultsFromEnvironment())
    { }

    std::mutex mutex;
    std::vector<std::string> journal;
    std::map<std::string, int> results;
    std::map<const void *, int> handles;
    int lastHandle = 0;
};

State &state()
{
    static State *instance = new State; // outlives every handle and thread of the library
    return *instance;
}

// Counts workers between start() and stop(), so one whose thread is still ending counts until it
// is joined.
std::atomic<int> runningWorkers { 0 };

} // namespace

void record(const std::string &line)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    s.journal.push_back(line);
    // The file is opened and closed for each line, so another process can read a line as soon as
    // the call is recorded. Doing it under the mutex keeps the file in journal order.
    if (const char *path = std::getenv("FAKE_JOURNAL_FILE")) {
        if (FILE *file = std::fopen(path, "a")) {
            std::fprintf(file, "%s\n", line.c_str());
            std::fclose(file);
        }
    }
}

int resultOf(const char *name, int normal)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    return qel::valueOr(s.results, name, normal);
}

void addHandle(const void *handle)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    // Counting up first makes the first handle 1. If the allocator reuses the address of a closed
    // handle, the new one still gets a fresh number.
    s.handles[handle] = ++s.lastHandle;
}

void removeHandle(const void *handle)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    s.handles.erase(handle);
}

bool isLive(const void *handle)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    return s.handles.count(handle) != 0;
}

Worker::Worker() = default;

Worker::~Worker()
{
    stop();
}

void Worker::start(std::function<void()> tick, int periodMs)
{
    // A second start without a stop changes nothing: the first tick and period stay in force.
    if (m_thread.joinable())
        return;
    m_stop = false;
    ++runningWorkers;
    m_thread = std::thread([this, tick, periodMs] {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!tick) {
            m_wake.wait(lock, [this] { return m_stop; });
            return;
        }
        // wait_for gives the predicate's value: false when the period ran out, which runs a tick,
        // and true once stop() was asked for, which ends the thread. The period counts from the
        // end of one tick to the start of the next.
        while (!m_wake.wait_for(lock, std::chrono::milliseconds(periodMs),
                                [this] { return m_stop; })) {
            // The tick runs unlocked so that stop() can set its flag meanwhile; stop() then waits
            // in join for the tick to return. A tick must therefore not stop its own worker, as
            // the thread would join itself.
            lock.unlock();
            tick();
            lock.lock();
        }
    });
}

void Worker::stop()
{
    if (!m_thread.joinable())
        return;
    {
        // Setting the flag under the mutex keeps it from slipping in between the thread's check
        // and its sleep, where the wake-up would be lost. The lock is released before the join
        // because the thread needs it to wake.
        std::lock_guard<std::mutex> guard(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
    --runningWorkers;
}

bool Worker::isRunning() const
{
    // True from start() until stop() has joined, even for a thread that has not begun its first
    // wait.
    return m_thread.joinable();
}

std::string text(const void *handle)
{
    if (!handle)
        return "null";
    // Takes the state mutex, so a journal line has to be built before record() locks it.
    State &s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    const auto found = s.handles.find(handle);
    return found == s.handles.end() ? "stale" : "#" + std::to_string(found->second);
}

std::string text(const char *value)
{
    if (!value)
        return "null";
    return *value ? value : "\"\"";
}

std::string text(int value)
{
    return std::to_string(value);
}

std::string text(long value)
{
    // The suffix shows in the journal which integer type the export received: 5 as an int reads
    // "5", as a long "5L".
    return std::to_string(value) + "L";
}

std::string text(qel::Logger **logger)
{
    return logger ? "&Logger*" : "null";
}

#define FAKE_RECORD_TEXT(Type, label)                                                              \
    std::string text(const Type *record)                                                           \
    {                                                                                              \
        return record ? "&" label : "null";                                                        \
    }
FAKE_RECORDS(FAKE_RECORD_TEXT)
#undef FAKE_RECORD_TEXT

// What the getters write: one recognisable value per record, a small content per container.
void fill(kestravon::Device *record)
{
    record->name = "fake device";
}

void fill(kestravon::DeviceConfig *record)
{
    record->name = "fake model";
}

void fill(kestravon::DetectionConfig *record)
{
    record->serial.emplace_back();
}

void fill(kestravon::Regressive *record)
{
    record->value = 1234;
}

void fill(kestravon::Computer *record)
{
    record->hostname = "fakehost";
}

void fill(kestravon::DeviceMailCfg *record)
{
    record->server = "smtp.fake";
}

void fill(kestravon::DeviceEventApp *record)
{
    record->param1 = 4242;
}

void fill(kestravon::DeviceDialCfg *record)
{
    record->phone1 = "5550100";
}

void fill(kestravon::DeviceShutCfg *record)
{
    record->cliRun = "fake command";
}

void fill(kestravon::DeviceSchedule *record)
{
    record->allMonth = 0xFFF;
}

void fill(kestravon::KesConfig *record)
{
    record->style = 9;
}

void fill(kestravon::NotifyConfig *record)
{
    record->valPercent = 42;
}

void fill(kestravon::TelvoConfig *record)
{
    record->server.tcpPort = 9999;
}

void fill(kestravon::ClientConfig *record)
{
    record->pellium.webPort = 9998;
}

void fill(kestravon::IdList *record)
{
    // Appends without clearing, so a list passed in with two ids comes back with three.
    record->push_back("0011223344");
}

// The model of the unit that lists give, and whether it is connected (fakeSetListedModel).
std::atomic<int> listedFamily { -1 };
std::atomic<int> listedModel { -1 };
std::atomic<bool> listedConnected { false };

void fill(kestravon::DeviceMap *record)
{
    // Adds the unit or overwrites these fields of an existing one; other entries of the caller's
    // map stay.
    kestravon::Device &device = (*record)["0011223344"];
    device.id = "0011223344";
    device.name = "fake device";
    device.family = listedFamily;
    device.model = listedModel;
    device.flags.connected = listedConnected;
}

void fill(kestravon::RegressiveMap *record)
{
    (*record)["0011223344"].value = 1234;
}

void fill(kestravon::ComputerMap *record)
{
    (*record)["localhost"].hostname = "fakehost";
}

void fill(kestravon::LogEntryList *record)
{
    record->emplace_back();
    record->back().event = 7;
}

} // namespace fake

// Controls for the tests, exported by every fake library.

// Hands the journal over and empties it.
QEL_EXPORT void fakeJournal(std::vector<std::string> *journal)
{
    fake::State &s = fake::state();
    std::lock_guard<std::mutex> guard(s.mutex);
    // The swap hands over the lines without copying; the clear then drops whatever the caller's
    // vector held before.
    journal->swap(s.journal);
    s.journal.clear();
}

// From now on the export answers result (for an open export, a negative one gives null).
QEL_EXPORT void fakeSetResult(const char *name, int result)
{
    fake::State &s = fake::state();
    std::lock_guard<std::mutex> guard(s.mutex);
    s.results[name] = result;
}

// Empties the journal, forgets the answers and numbers handles from 1 again.
QEL_EXPORT void fakeReset()
{
    // Live handles stay registered with their old numbers, so one left open as #1 can share that
    // number with the next one opened. Answers taken from the environment are dropped as well, and
    // running workers go on.
    fake::State &s = fake::state();
    std::lock_guard<std::mutex> guard(s.mutex);
    s.journal.clear();
    s.results.clear();
    s.lastHandle = 0;
    fake::listedFamily = -1;
    fake::listedModel = -1;
    fake::listedConnected = false;
}

QEL_EXPORT void fakeSetListedModel(int family, int model, bool connected)
{
    fake::listedFamily = family;
    fake::listedModel = model;
    fake::listedConnected = connected;
}

QEL_EXPORT int fakeLiveHandles()
{
    fake::State &s = fake::state();
    std::lock_guard<std::mutex> guard(s.mutex);
    return static_cast<int>(s.handles.size());
}

QEL_EXPORT int fakeRunningThreads()
{
    return fake::runningWorkers;
}

// The library's own logger of that name, and a line written through it, as its code would.
QEL_EXPORT qel::Logger *fakeLogger(const char *name)
{
    return qel::Logger::get(name);
}

QEL_EXPORT void fakeLog(const char *name, const char *text)
{
    qel::Logger::get(name)->info(text);
}

// How often the stand-ins of the dependency library were called.
QEL_EXPORT int fakeDependencyCallCount()
{
    return fakeDependencyCalls();
}
