// The client library itself, loaded with dlopen: its exports called directly and through the
// program's loader, against the network service's web server with stand-in operations.

#include "clienttestsupport.h"
#include "nettestsupport.h"
#include "resttestsupport.h"
#include "scriptedresponder.h"

#include "bindings/clientexports.h"
#include "bindings/libclient.h"

#include <qel/exception.h>
#include <qel/libloader.h>
#include <qel/logger.h>

#include <gtest/gtest.h>

#include <map>

using namespace kestravon;
using resttest::Id;

namespace {

// Each export of the table called with a handle and value-initialized arguments: null texts,
// null pointers, zeros.
template<typename Result, typename... Args>
long callEmpty(Result (*function)(const void *, Args...), const void *handle)
{
    // Args {}... expands to one value-initialized argument per remaining parameter of the export,
    // so a signature such as (handle, const char *, int) is called as (handle, nullptr, 0). The
    // cast gives all results one type, so that they fit in one map.
    return static_cast<long>(function(handle, Args {}...));
}

class Library : public testing::Test
{
protected:
    Library() { library.load(KESTRAVON_LIBCLIENT); }

    // The cast is unchecked: Fn has to be the type that the export table declares for this very
    // name, or the call through it is undefined. The pointer is good only while the library stays
    // loaded.
    template<typename Fn> Fn bind(const char *name)
    {
        return reinterpret_cast<Fn>(library.symbol(name));
    }

    // Every export but openCli and closeCli, by name, called as callEmpty does.
    std::map<std::string, long> callAllEmpty(const void *handle)
    {
        // Keyed by name, so a name listed twice would count once; the size is the number of
        // different exports called.
        std::map<std::string, long> results;
// Of the four columns of a table row only the first two are used: Type is pasted into the function
// type and name becomes the text to look up, as in GetDeviceFn with "getDevice".
#define KESTRAVON_CALL_EMPTY(Type, name, result, parameters)                                       \
    callOne<clientexport::Type##Fn>(results, #name, handle);
        // Expands to one callOne statement per row, so a new export is called without a change
        // here. The count and the expected answers in the test below still have to follow it.
        KESTRAVON_CLIENT_EXPORTS(KESTRAVON_CALL_EMPTY)
#undef KESTRAVON_CALL_EMPTY
        return results;
    }

    template<typename Fn>
    void callOne(std::map<std::string, long> &results, const char *name, const void *handle)
    {
        // openCli takes no handle and closeCli would end the handle in the middle of the sweep.
        // The test is made at compile time because callEmpty could not even be instantiated for
        // openCli. It goes by type, not by name: an export with the same function type as either
        // would be left out too.
        if constexpr (!std::is_same_v<
                          Fn,
                          clientexport::OpenCliFn> && !std::is_same_v<Fn, clientexport::CloseCliFn>)
            results[name] = callEmpty(bind<Fn>(name), handle);
    }

    qel::LibLoader library;
};

} // namespace

TEST_F(Library, EveryExportRefusesANullHandleAndANullRecord)
{
    const std::map<std::string, long> withoutHandle = callAllEmpty(nullptr);
    EXPECT_EQ(withoutHandle.size(), 47u);
    // -202 is the code that InvalidArgumentException carries in the manager's tests, and -302 that
    // of NotFoundException.
    for (const auto &result : withoutHandle)
        EXPECT_EQ(result.second, -202) << result.first;
    // Closing a null handle has to be harmless; there is no result to compare, only the return
    // from the call.
    bind<clientexport::CloseCliFn>("closeCli")(nullptr);

    // With a handle but no connection: pointer checks first, then the host lookup.
    void *handle = bind<clientexport::OpenCliFn>("openCli")();
    ASSERT_NE(handle, nullptr);
    // Exports that get past the pointer checks with null arguments. The two questions about
    // connections answer 0, while the others that need a host fail to find a default one. A null
    // list is allowed for the counts, so it is not what stops them.
    const std::map<std::string, long> answered = {
        { "isConnected", 0 },       { "getHostCount", 0 },
        { "disconnectCli", -302 },  { "getComputerCount", -302 },
        { "getDeviceCount", -302 }, { "setPollListener", 1 }, // no listener to call: none
    };
    // These take no record to refuse, so their null host goes on to the lookup, which fails before
    // the null device id matters.
    const char *const commands[] = {
        "deleteDevice",       "changeUserDevice",   "changeColorDevice",  "clearEventsDevice",
        "manualDevMailTest",  "cancelDevMailTest",  "manualDevShutdown",  "cancelDevShutdown",
        "manualDevDischarge", "deviceSetICBattery", "deviceSetLineSense", "deviceProgPowerLook"
    };
    for (const auto &result : callAllEmpty(handle)) {
        long expected = -202; // a null record, container, logger name or URL
        if (answered.count(result.first))
            expected = answered.at(result.first);
        // A name that matches no command keeps what it had: getDevice stays at -202, isConnected
        // at 0, and deleteDevice goes from -202 to -302.
        for (const char *command : commands)
            expected = result.first == command ? -302 : expected;
        EXPECT_EQ(result.second, expected) << result.first;
    }
    bind<clientexport::CloseCliFn>("closeCli")(handle);
}

TEST_F(Library, CountsAppendAndContainersAreReplaced)
{
    // Nothing answers on this port, yet each connect returns 1: connecting registers the host and
    // does not wait for a reply. No poll can succeed, so the device caches stay empty.
    nettest::DeadPort dead;
    const auto open = bind<clientexport::OpenCliFn>("openCli");
    const auto connect = bind<clientexport::ConnectCliFn>("connectCli");
    void *handle = open();
    for (const char *host : { "localhost", "127.0.0.2", "127.0.0.1" }) {
        const std::string url = std::string("http://") + host + ":" + std::to_string(dead.port());
        EXPECT_EQ(connect(handle, url.c_str()), 1);
    }
    IdList hosts { "a", "b" };
    const auto hostCount = bind<clientexport::GetHostCountFn>("getHostCount");
    // The result is the size of the whole list afterwards, 2 entries already there plus 3 hosts.
    // The hosts come in sorted order, not in the order of the connects. With a null list the
    // result is the number of hosts alone.
    EXPECT_EQ(hostCount(handle, &hosts), 5);
    EXPECT_EQ(hosts, (IdList { "a", "b", "127.0.0.1", "127.0.0.2", "localhost" }));
    EXPECT_EQ(hostCount(handle, nullptr), 3);
    IdList computers { "x" };
    EXPECT_EQ(
        bind<clientexport::GetComputerCountFn>("getComputerCount")(handle, nullptr, &computers), 2);
    EXPECT_EQ(computers, (IdList { "x", "localhost" }));
    IdList ids { "kept" };
    const auto deviceCount = bind<clientexport::GetDeviceCountFn>("getDeviceCount");
    EXPECT_EQ(deviceCount(handle, "upsbox", nullptr, &ids), -302);
    // The host is known but has no devices, so the 1 is the entry already in the list. The failed
    // lookup before it must not have touched the list either.
    EXPECT_EQ(deviceCount(handle, "localhost", nullptr, &ids), 1);
    EXPECT_EQ(ids, IdList { "kept" });
    EXPECT_EQ(bind<clientexport::IsConnectedFn>("isConnected")(handle, "upsbox"), 0);
    EXPECT_EQ(bind<clientexport::IsConnectedFn>("isConnected")(handle, "127.0.0.2"), 1);

    // Unlike the lists, a map loses its old entry even when there is nothing to put in. The 1
    // therefore means success, not a number of entries.
    DeviceMap devices { { "old", Device() } };
    EXPECT_EQ(
        bind<clientexport::GetDeviceListFn>("getDeviceList")(handle, nullptr, nullptr, &devices),
        1);
    EXPECT_TRUE(devices.empty());
    RegressiveMap countdowns { { "old", Regressive() } };
    EXPECT_EQ(bind<clientexport::GetRegressiveCounterListFn>("getRegressiveCounterList")(
                  handle, nullptr, nullptr, &countdowns),
              1);
    EXPECT_TRUE(countdowns.empty());
    // The default host is found but the device is not; a failed call has to leave the caller's
    // record as it was.
    Device device;
    device.name = "untouched";
    EXPECT_EQ(
        bind<clientexport::GetDeviceFn>("getDevice")(handle, nullptr, nullptr, Id.c_str(), &device),
        -302);
    EXPECT_EQ(device.name, "untouched");
    EXPECT_EQ(bind<clientexport::DisconnectCliFn>("disconnectCli")(handle, "127.0.0.2"), 1);
    EXPECT_EQ(hostCount(handle, nullptr), 2);
    bind<clientexport::CloseCliFn>("closeCli")(handle);
}

namespace {

// The service is the second base, so it is destroyed first: the server stops before the fixture's
// library loader goes.
class LibraryAndService : public Library, public clienttest::ServiceFixture
{
protected:
    // The host is given by name, so the client keys the connection as localhost, while the
    // service's calls are recorded with host=127.0.0.1.
    std::string byName() const { return "http://localhost:" + std::to_string(port); }
};

} // namespace

TEST_F(LibraryAndService, ProgramUsesTheServiceThroughTheLoader)
{
    // The server is already running here, so its threads are part of the number and the connect
    // adds just the poll thread.
    const int before = clienttest::threadCount();
    service.logs[Id] = { LogEntry() };
    service.shutCfgs[Id] = resttest::sampleShutdown();
    LibClient client;
    client.load(KESTRAVON_LIBCLIENT);
    qel::Logger *logger = client.getLogger("telvoclient");
    ASSERT_NE(logger, nullptr);
    EXPECT_EQ(qel::Logger::get("telvoclient"), logger);
    client.connect(Url(byName()), "s3cret");
    EXPECT_TRUE(client.isConnected("localhost"));
    EXPECT_EQ(clienttest::threadCount(), before + 1);
    // The devices appear with the first poll, 3 s after the connect.
    ASSERT_TRUE(clienttest::waitFor([&] { return client.getDeviceList().size() == 2; }));
    EXPECT_EQ(client.getVersion().apiVersion, "1.1");
    EXPECT_EQ(client.getDeviceCount(), (IdList { Id, clienttest::SecondUnitId }));
    const Device device = client.getDevice(Id.c_str());
    EXPECT_TRUE(device.flags.connected);
    EXPECT_EQ(device.port.name, clienttest::localUnit().actualState.port.name);
    EXPECT_EQ(client.getRegressiveCounter(Id.c_str()).remaining(), 95000);
    // The second unit is listed too, although its countdown is a default one.
    EXPECT_EQ(client.getRegressiveCounterList().size(), 2u);
    // The model description is read after the state, later in the same poll.
    EXPECT_TRUE(clienttest::waitFor(
        [&] { return client.getDeviceConfig(Id.c_str()).name == "Quenta 1200"; }));
    EXPECT_EQ(client.getDeviceConfigByModel(3, 7).name, "Catalogue 3/7");
    EXPECT_EQ(client.deviceLog(Id.c_str()).size(), 1u);
    EXPECT_EQ(client.getComputerCount(), IdList { "localhost" });
    // The results of these first reads are dropped; the values are compared further down, after
    // another poll.
    client.devShutdownConfig(Id.c_str());
    client.kestravonConfig();
    // A unit the service does not list fails: the loader names the operation.
    EXPECT_THROW(client.getDevice("0A0A0A0A0A"), qel::SystemException);

    // The comparison below is exact in number and order, so whatever was recorded before has to
    // go. It follows the commands without a wait, which holds only because each is sent before its
    // call returns.
    service.clearCalls();
    client.manualDevShutdown(Id.c_str());
    client.cancelDevShutdown(Id.c_str());
    client.changeColorDevice(Id.c_str(), 1, 2, 3, false);
    client.manualDevDischarge(Id.c_str(), 1);
    client.clearEventsDevice(Id.c_str());
    client.cancelDevMailTest(Id.c_str());
    KesConfig kes = resttest::sampleKes();
    client.updKestravonConfig(kes);
    const std::string on = " host=127.0.0.1 id=" + Id;
    EXPECT_EQ(service.calls(),
              (std::vector<std::string> { "putDeviceShutdown" + on, "delDeviceShutdown" + on,
                                          "putChangeColor" + on + " red=1 green=2 blue=3 random=0",
                                          "putDeviceDischarge" + on + " discharge=1",
                                          "putClearEvents" + on, "delDeviceMailTest" + on,
                                          "postKesCfg host=127.0.0.1 json="
                                              + resttest::sampleKes().toJson().toString() }));

    // A pending change goes out with the next poll.
    DeviceEventApp events = resttest::sampleEvents();
    client.updDevEventApp(Id.c_str(), events);
    // Up to two poll starts have to pass, about 6 s at one poll every 3 s, hence a limit of 10 s.
    ASSERT_TRUE(afterPolls(1, 10000));
    EXPECT_EQ(client.devShutdownConfig(Id.c_str()).toString(),
              resttest::sampleShutdown().toString());
    EXPECT_EQ(client.kestravonConfig().toString(), resttest::sampleKes().toString());
    client.unload();
    EXPECT_EQ(service.eventApps[Id].toString(), events.toString());
    // The poll thread counted after the connect has to be gone once the library is unloaded.
    EXPECT_EQ(clienttest::threadCountOnceSettled(before), before);
    // The adopted logger outlives the library.
    logger->trace("after unload");
}
