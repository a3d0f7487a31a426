/*
 * Drives a loaded fake library from the test: a control is looked up by name when its method is
 * called, cast to the signature written there, and run inside the module. The state lives in the
 * module, so two objects on one path share journal, answers and handles.
 */
#include "fakelibrary.h"

FakeLibrary::FakeLibrary(const char *path)
{
    // Loading comes first because reset() already looks up a symbol in the module. Handles still
    // open from an earlier user stay counted in liveHandles().
    m_library.load(path);
    reset();
}

template<typename Fn> Fn FakeLibrary::bind(const char *name)
{
    // The cast checks nothing: Fn must repeat the export's parameters and return type exactly, so
    // a changed export needs its call here changed by hand.
    return reinterpret_cast<Fn>(m_library.symbol(name));
}

std::vector<std::string> FakeLibrary::journal()
{
    std::vector<std::string> lines;
    bind<void (*)(std::vector<std::string> *)>("fakeJournal")(&lines);
    return lines;
}

void FakeLibrary::setResult(const char *name, int result)
{
    bind<void (*)(const char *, int)>("fakeSetResult")(name, result);
}

void FakeLibrary::reset()
{
    bind<void (*)()>("fakeReset")();
}

void FakeLibrary::setReason(const char *text)
{
    bind<void (*)(const char *)>("fakeSetReason")(text);
}

void FakeLibrary::setListedModel(int family, int model, bool connected)
{
    bind<void (*)(int, int, bool)>("fakeSetListedModel")(family, model, connected);
}

void FakeLibrary::tick()
{
    bind<void (*)()>("fakeTick")();
}

void FakeLibrary::poll()
{
    bind<void (*)()>("fakePoll")();
}

int FakeLibrary::liveHandles()
{
    return bind<int (*)()>("fakeLiveHandles")();
}

int FakeLibrary::runningThreads()
{
    return bind<int (*)()>("fakeRunningThreads")();
}

int FakeLibrary::dependencyCalls()
{
    return bind<int (*)()>("fakeDependencyCallCount")();
}

qel::Logger *FakeLibrary::logger(const char *name)
{
    return bind<qel::Logger *(*)(const char *)>("fakeLogger")(name);
}

void FakeLibrary::log(const char *name, const char *text)
{
    bind<void (*)(const char *, const char *)>("fakeLog")(name, text);
}

void FakeLibrary::setDevice(const kestravon::Device &device)
{
    bind<void (*)(const kestravon::Device *)>("fakeSetDevice")(&device);
}

void FakeLibrary::removeDevice(const char *id)
{
    bind<void (*)(const char *)>("fakeRemoveDevice")(id);
}

int FakeLibrary::pollCount()
{
    return bind<int (*)()>("fakePollCount")();
}

void FakeLibrary::failShutdowns(const char *id, int times)
{
    bind<void (*)(const char *, int)>("fakeFailShutdowns")(id, times);
}

void FakeLibrary::startSwitchOff(const char *id, int seconds)
{
    bind<void (*)(const char *, int)>("fakeStartSwitchOff")(id, seconds);
}
