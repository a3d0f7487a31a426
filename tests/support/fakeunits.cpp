/*
 * Lets a test steer and question the fake client library by looking up its exports by name and
 * calling them through typed pointers. The object itself holds only the loaded module; what the
 * fake serves and counts is kept on the other side of the exports. Model objects cross as pointers
 * and ids as C strings, and a null object pointer stands for removal. The two free functions at
 * the end build model objects that a test can pass in.
 */
#include "fakeunits.h"

#include "qel/jsonobject.h"

namespace testsupport {

FakeUnits::FakeUnits(const std::string &path)
{
    // The load comes first because reset() already looks up an export in the module.
    m_library.load(path);
    reset();
}

// Nothing checks Fn against the export's real signature, so a change to an export's parameters has
// to be made by hand at its bind call here too.
template<typename Fn> Fn FakeUnits::bind(const char *name)
{
    return reinterpret_cast<Fn>(m_library.symbol(name));
}

void FakeUnits::reset()
{
    bind<void (*)()>("fakeUnitsReset")();
}

void FakeUnits::poll()
{
    bind<void (*)()>("fakePoll")();
}

int FakeUnits::listReadsOverPolls(int polls)
{
    // The count runs on from the last reset, so the reads made before are taken off: 5 before and
    // 8 after gives 3.
    const int before = callCount("getDeviceList");
    for (int poll = 0; poll < polls; ++poll)
        this->poll();
    return callCount("getDeviceList") - before;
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
    // Zero and negative answers both come out as false.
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
    // The module fills a vector that belongs to this side, so both must be built with the same C++
    // standard library.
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

kestravon::Device connectedUnit(const std::string &id, const std::string &idPc)
{
    kestravon::Device device;
    device.id = id;
    device.idPc = idPc;
    device.family = 2;
    device.model = 7;
    device.name = "UPS " + id;
    device.userName = "Sala";
    device.userProd = "Servidor";
    device.last = 1700000123456;
    device.flags.connected = true;
    // 127.4f, 119.96f and 87.6f have no exact binary form, so a comparison with the double 127.4
    // fails; compare with a float or a tolerance.
    device.vars.vInput = 127.4f;
    device.vars.vOutput = 119.96f;
    device.vars.cBattery = 87.6f;
    device.vars.temperature = 31.25f;
    device.vars.nominalVOutput = 120.0f;
    device.vars.ledRed = 255;
    return device;
}

kestravon::Regressive countdown(int cause, int value)
{
    kestravon::Regressive result;
    qel::JsonObject json;
    json.insert("cause", qel::JsonValue(cause));
    // Activity follows from the value, and 0 still counts: countdown(2, 0) is active, countdown(2,
    // -1) is not.
    json.insert("active", qel::JsonValue(value >= 0));
    json.insert("value", qel::JsonValue(value));
    result.fromJson(json);
    return result;
}

} // namespace testsupport
