/*
 * Runs device operations by calling exports of a library loaded at run time. load binds the
 * library and opens one manager in it; m_handle then goes with each operation until
 * closeDeviceManager or unload clears it. Operations that report failures pass through the call
 * template, while stop, isRunning, getLogger and the two lists use the quiet helpers of
 * exportcall. Teardown runs in a fixed order: stop, close the manager, release the library.
 */
#include "libdevice.h"

#include "deviceexports.h"
#include "exportcall.h"

#include "qel/logger.h"

namespace kestravon {

namespace {

constexpr const char LibraryName[] = "libdevice";

} // namespace

LibDevice::LibDevice() = default;

LibDevice::~LibDevice()
{
    // The qualified name fixes the call to this class's unload: in a destructor an override in a
    // derived class is no longer reachable.
    LibDevice::unload();
}

template<typename Result, typename Fn, typename... Args>
Result LibDevice::call(const char *name, Args &&...args)
{
    // The name goes in twice, once as the export to look up and once as the operation's name for
    // messages.
    return exportcall::call<Result, Fn>(m_library, m_handle, LibraryName, name, name, args...);
}

// The operations that report failures: the export of the operation's name, through its type.
#define KESTRAVON_DEVICE_CALL(Type, name, Result, parameters, arguments)                           \
    Result LibDevice::name parameters                                                              \
    {                                                                                              \
        return KESTRAVON_APPLY(                                                                    \
            arguments, call<Result, deviceexport::Type##Fn>(deviceexport::name, values...));       \
    }
// A row with arguments (id, value) becomes a member whose body is call<Result, TypeFn>(name, id,
// value), with Type and name taken from the row.
KESTRAVON_DEVICE_OPERATIONS(KESTRAVON_DEVICE_CALL)
#undef KESTRAVON_DEVICE_CALL

CommandState LibDevice::shutdownState(const char *id)
{
    // The export answers through a pointer, so the call itself is void. An export that returns
    // without writing leaves 0, which is then cast to CommandState.
    int state = 0;
    int *answer = &state;
    call<void, deviceexport::ShutdownStateFn>(deviceexport::shutdownState, id, answer);
    return static_cast<CommandState>(state);
}

void LibDevice::stop()
{
    exportcall::quietCall<deviceexport::StopFn>(m_library, m_handle, deviceexport::stop);
}

bool LibDevice::isRunning()
{
    // Only a positive answer counts as running; 0 and negative answers both give false.
    return exportcall::quietCall<deviceexport::IsRunningFn>(m_library, m_handle,
                                                            deviceexport::isRunning)
        > 0;
}

qel::Logger *LibDevice::getLogger(const char *name)
{
    return exportcall::getLogger<deviceexport::GetLoggerFn>(m_library, m_handle,
                                                            deviceexport::getLogger, name);
}

IdList LibDevice::getDevicesCount()
{
    return exportcall::quietList<IdList, deviceexport::GetDevicesCountFn>(
        m_library, m_handle, deviceexport::getDevicesCount);
}

DeviceMap LibDevice::getDeviceList()
{
    return exportcall::quietList<DeviceMap, deviceexport::GetDeviceListFn>(
        m_library, m_handle, deviceexport::getDeviceList);
}

int LibDevice::openDeviceManager()
{
    if (!m_library.isLoaded())
        return -1;
    m_handle = exportcall::bind<deviceexport::OpenDeviceManagerFn>(
        m_library, deviceexport::openDeviceManager)();
    return m_handle ? 1 : -1;
}

void LibDevice::closeDeviceManager()
{
    exportcall::quietCall<deviceexport::CloseDeviceManagerFn>(m_library, m_handle,
                                                              deviceexport::closeDeviceManager);
    m_handle = nullptr;
}

void LibDevice::load(const char *file)
{
    // The path is worked out before the old library goes, so an exception here leaves the held
    // library and its manager untouched.
    const std::string path = exportcall::libraryPath(file);
    if (isLoaded())
        LibDevice::unload();
    // openDeviceManager answers 1 or -1, which the comparison turns into the true or false that
    // loadAndOpen expects.
    exportcall::loadAndOpen(
        m_library, path, [this] { return openDeviceManager() > 0; },
        "Error opening DeviceManager.");
}

void LibDevice::load(const std::string &file)
{
    load(file.c_str());
}

void LibDevice::unload()
{
    // Each step on its own: a failing stop must not leave the manager's threads running in a
    // released library.
    exportcall::releaseEach([this] { stop(); }, [this] { closeDeviceManager(); },
                            [this] { m_library.unload(); });
    // Cleared again here because closeDeviceManager resets the handle only after its export call
    // has returned; an exception there would skip that reset.
    m_handle = nullptr;
}

bool LibDevice::isLoaded() const
{
    return m_library.isLoaded();
}

} // namespace kestravon
