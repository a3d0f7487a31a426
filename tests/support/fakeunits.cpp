#include "fakeunits.h"

namespace testsupport {

FakeUnits::FakeUnits(const std::string &path)
{
    m_library.load(path);
    reset();
}

template<typename Fn> Fn FakeUnits::bind(const char *name)
{
    return reinterpret_cast<Fn>(m_library.symbol(name));
}

void FakeUnits::reset()
{
    bind<void (*)()>("fakeUnitsReset")();
}

void FakeUnits::setUnit(const kestravon::Device &device)
{
    bind<void (*)(const char *, const kestravon::Device *)>("fakeSetUnit")(device.id.c_str(),
                                                                           &device);
}

void FakeUnits::removeUnit(const std::string &id)
{
    bind<void (*)(const char *, const kestravon::Device *)>("fakeSetUnit")(id.c_str(), nullptr);
}

void FakeUnits::setCountdown(const std::string &id, const kestravon::Regressive &countdown)
{
    bind<void (*)(const char *, const kestravon::Regressive *)>("fakeSetCountdown")(id.c_str(),
                                                                                    &countdown);
}

void FakeUnits::removeCountdown(const std::string &id)
{
    bind<void (*)(const char *, const kestravon::Regressive *)>("fakeSetCountdown")(id.c_str(),
                                                                                    nullptr);
}

void FakeUnits::setShutdownConfig(const std::string &id, const kestravon::DeviceShutCfg &config)
{
    bind<void (*)(const char *, const kestravon::DeviceShutCfg *)>("fakeSetShutdownConfig")(
        id.c_str(), &config);
}

void FakeUnits::removeShutdownConfig(const std::string &id)
{
    bind<void (*)(const char *, const kestravon::DeviceShutCfg *)>("fakeSetShutdownConfig")(
        id.c_str(), nullptr);
}

void FakeUnits::setStoredEvents(const std::string &id, const kestravon::DeviceEventApp &events)
{
    bind<void (*)(const char *, const kestravon::DeviceEventApp *)>("fakeSetStoredEvents")(
        id.c_str(), &events);
}

bool FakeUnits::storedEvents(const std::string &id, kestravon::DeviceEventApp *events)
{
    return bind<int (*)(const char *, kestravon::DeviceEventApp *)>("fakeStoredEvents")(id.c_str(),
                                                                                        events)
        > 0;
}

void FakeUnits::setComputer(const kestravon::Computer &computer)
{
    bind<void (*)(const kestravon::Computer *)>("fakeSetComputer")(&computer);
}

void FakeUnits::setMailConfig(const std::string &id, const kestravon::DeviceMailCfg &config)
{
    bind<void (*)(const char *, const kestravon::DeviceMailCfg *)>("fakeSetMailConfig")(id.c_str(),
                                                                                        &config);
}

void FakeUnits::setNotifyConfig(const kestravon::NotifyConfig &config)
{
    bind<void (*)(const kestravon::NotifyConfig *)>("fakeSetNotifyConfig")(&config);
}

void FakeUnits::setFailure(const char *name, int result)
{
    bind<void (*)(const char *, int)>("fakeSetFailure")(name, result);
}

std::vector<std::string> FakeUnits::journal()
{
    std::vector<std::string> lines;
    bind<void (*)(std::vector<std::string> *)>("fakeJournal")(&lines);
    return lines;
}

int FakeUnits::callCount(const char *name)
{
    return bind<int (*)(const char *)>("fakeCallCount")(name);
}

int FakeUnits::liveHandles()
{
    return bind<int (*)()>("fakeLiveHandles")();
}

} // namespace testsupport
