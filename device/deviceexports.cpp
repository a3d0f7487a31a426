// The exports of the device library: one device manager per handle, its lookups and its
// commands. No exception leaves an export: each returns 1 (or its count), the negative code of
// a known failure, or -1.
//
// "shutdown" is also a C library function; this unit must not see <sys/socket.h>.

#include "device/devicemanager.h"

#include "bindings/deviceexports.h"
#include "model/detectionconfig.h"
#include "model/device.h"
#include "model/deviceconfig.h"
#include "qel/application.h"
#include "qel/exception.h"
#include "qel/export.h"

#include <type_traits>

namespace {

const char InvalidArgument[] = "Invalid argument.";
const char InvalidArguments[] = "Invalid arguments.";

// Throws, so it belongs inside the guardedExport lambda, which turns the exception into the
// negative code the caller gets.
void require(bool present, const char *text)
{
    if (!present)
        throw qel::InvalidArgumentException(text, qel::ErrorCode::InvalidArgument);
}

// The library made the manager behind a handle; the caller only holds it.
kestravon::DeviceManager &managerOf(const void *handle)
{
    // The cast is valid only for a pointer that openDeviceManager returned, and nothing here tests
    // for null: each export does that before it calls this.
    return *static_cast<kestravon::DeviceManager *>(const_cast<void *>(handle));
}

// A counter the unit takes: never below 0.
template<typename T> T notNegative(T counter)
{
    // -5 becomes 0 and 30 stays 30. The type is kept, so a long counter is not narrowed to int on
    // the way.
    return counter < 0 ? 0 : counter;
}

} // namespace

QEL_EXPORT void *openDeviceManager()
{
    try {
        // The model formulas run on Qt Script, which needs an application object.
        qel::ensureApplication();
        return new kestravon::DeviceManager();
    } catch (...) {
        // There is no code to return here, so null is the only sign of failure. Any other result
        // belongs to the caller until closeDeviceManager.
        return nullptr;
    }
}

// The handle is dead afterwards: any further export given it would work on a deleted manager. A
// null handle does nothing.
QEL_EXPORT void closeDeviceManager(const void *handle)
{
    try {
        if (handle) // a null handle is refused like everywhere, not made a reference
            delete &managerOf(handle);
    } catch (...) {
        // An export lets nothing out; the manager is gone either way.
    }
}

QEL_EXPORT int start(const void *handle)
{
    // A lambda that returns nothing counts as success and gives 1; one with a result, as in
    // isRunning, passes that on.
    return qel::guardedExport([&] {
        require(handle, InvalidArgument);
        managerOf(handle).start();
    });
}

QEL_EXPORT int stop(const void *handle)
{
    return qel::guardedExport([&] {
        require(handle, InvalidArgument);
        managerOf(handle).stop();
    });
}

QEL_EXPORT int isRunning(const void *handle)
{
    return qel::guardedExport([&] {
        require(handle, InvalidArgument);
        // 0 is an answer here, not a failure: failures are negative.
        return managerOf(handle).isRunning() ? 1 : 0;
    });
}

QEL_EXPORT int getLogger(const void *handle, const char *name, qel::Logger **logger)
{
    return qel::guardedExport([&] {
        // All three are needed, as the result goes out through the last. It is written only after
        // the lookup has returned, so a failure leaves the caller's pointer as it was.
        require(handle && name && logger, InvalidArguments);
        *logger = managerOf(handle).getLogger(name);
    });
}

QEL_EXPORT long getDevicesCount(const void *handle, kestravon::IdList *ids)
{
    return qel::guardedExport([&] {
        require(handle, InvalidArgument);
        kestravon::IdList found = managerOf(handle).getDevicesCount();
        // Counted before the swap, after which the local list holds whatever the caller's list
        // held. A caller that wants only the number passes a null list.
        const long count = long(found.size());
        if (ids)
            ids->swap(found);
        return count;
    });
}

QEL_EXPORT int getDeviceList(const void *handle, kestravon::DeviceMap *devices)
{
    // The manager's answer is complete before the caller's map is assigned, so a lookup that
    // throws leaves the map alone.
    return qel::guardedExport([&] {
        require(handle && devices, InvalidArguments);
        *devices = managerOf(handle).getDeviceList();
    });
}

QEL_EXPORT int getDevice(const void *handle, const char *id, kestravon::Device *device)
{
    return qel::guardedExport([&] {
        require(handle && device, InvalidArguments);
        // The lookup is evaluated before copy() is entered, so when it throws the caller's object
        // keeps its values. The configuration exports below work the same way.
        device->copy(managerOf(handle).getDevice(id));
    });
}

QEL_EXPORT int getDeviceConfig(const void *handle, const char *id, kestravon::DeviceConfig *config)
{
    return qel::guardedExport([&] {
        require(handle && config, InvalidArguments);
        config->copy(managerOf(handle).getDeviceConfig(id));
    });
}

QEL_EXPORT int getDeviceConfigByModel(const void *handle, int family, int model,
                                      kestravon::DeviceConfig *config)
{
    return qel::guardedExport([&] {
        require(handle && config, InvalidArguments);
        // Goes by family and model instead of a unit id; both numbers pass to the manager
        // untested.
        config->copy(managerOf(handle).getDeviceConfigByModel(family, model));
    });
}

QEL_EXPORT int getDetectionConfig(const void *handle, kestravon::DetectionConfig *config)
{
    return qel::guardedExport([&] {
        require(handle && config, InvalidArguments);
        config->copy(managerOf(handle).getDetectionConfig());
    });
}

QEL_EXPORT int shutdown(const void *handle, const char *id, int counter, bool manual, int standby)
{
    return qel::guardedExport([&] {
        require(handle && id, InvalidArguments);
        // Only the counter is adjusted: -10 is sent on as 0, while standby passes as given,
        // negative or not.
        managerOf(handle).shutdown(id, notNegative(counter), manual, standby);
    });
}

QEL_EXPORT int changeColor(const void *handle, const char *id, int red, int green, int blue,
                           bool random)
{
    return qel::guardedExport([&] {
        require(handle && id, InvalidArguments);
        // The three colour values are not tested here; whatever the caller gives reaches the
        // manager.
        managerOf(handle).changeColor(id, red, green, blue, random);
    });
}

QEL_EXPORT int progNightOff(const void *handle, const char *id, long counter)
{
    return qel::guardedExport([&] {
        require(handle && id, InvalidArguments);
        managerOf(handle).progNightOff(id, notNegative(counter));
    });
}

QEL_EXPORT int progWakeUp(const void *handle, const char *id, long counter, bool novin)
{
    return qel::guardedExport([&] {
        require(handle && id, InvalidArguments);
        // The counter is limited as in progNightOff, and novin passes unchanged.
        managerOf(handle).progWakeUp(id, notNegative(counter), novin);
    });
}

QEL_EXPORT int dischargeFullBattery(const void *handle, const char *id, int mode)
{
    return qel::guardedExport([&] {
        require(handle && id, InvalidArguments);
        managerOf(handle).dischargeFullBattery(id, mode);
    });
}

QEL_EXPORT int setICBattery(const void *handle, const char *id, int value)
{
    return qel::guardedExport([&] {
        require(handle && id, InvalidArguments);
        managerOf(handle).setICBattery(id, value);
    });
}

QEL_EXPORT int setLineSense(const void *handle, const char *id, int value)
{
    return qel::guardedExport([&] {
        require(handle && id, InvalidArguments);
        managerOf(handle).setLineSense(id, value);
    });
}

QEL_EXPORT int progPowerLook(const void *handle, const char *id, int on, long counter)
{
    return qel::guardedExport([&] {
        require(handle && id, InvalidArguments);
        // Unlike the counters of shutdown, progNightOff and progWakeUp, this one is not raised to
        // 0: -1 reaches the manager as -1.
        managerOf(handle).progPowerLook(id, on, counter);
    });
}

QEL_EXPORT int changeAutonomy(const void *handle, const char *id, bool expand)
{
    return qel::guardedExport([&] {
        require(handle && id, InvalidArguments);
        managerOf(handle).changeAutonomy(id, expand);
    });
}

// The state leaves through the pointer, which keeps the return value for the outcome: a state of 0
// or below could otherwise not be told from a result code.
QEL_EXPORT int shutdownState(const void *handle, const char *id, int *state)
{
    return qel::guardedExport([&] {
        require(handle && id && state, InvalidArguments);
        *state = static_cast<int>(managerOf(handle).shutdownState(id));
    });
}

QEL_EXPORT int discoveryStatus(const void *handle, int status)
{
    return qel::guardedExport([&] {
        // 2 passes and 3 is refused, with the same code as a null handle.
        require(handle && status <= 2, InvalidArguments);
        // 1, not the status: a negative status is accepted, and must not read as a failure.
        managerOf(handle).discoveryStatus(status);
    });
}

// Each export has exactly the type its loader casts the looked-up address to.
#define KES_CHECK_EXPORT(Type, name, result, parameters)                                           \
    static_assert(std::is_same_v<decltype(&::name), kestravon::deviceexport::Type##Fn>,            \
                  #name " differs from its prototype");
// The list macro applies the check to each export it names. A signature changed here but not in
// the prototypes then stops the build, where a loader's cast would call through the wrong type
// unnoticed.
KESTRAVON_DEVICE_EXPORTS(KES_CHECK_EXPORT)
#undef KES_CHECK_EXPORT
