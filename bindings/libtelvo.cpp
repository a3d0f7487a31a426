#include "libtelvo.h"

#include "exportcall.h"
#include "telvoexports.h"

#include "qel/exception.h"
#include "qel/logger.h"

namespace kestravon {

namespace {

constexpr const char LibraryName[] = "libtelvo";

} // namespace

LibTelvo::LibTelvo() = default;

LibTelvo::~LibTelvo()
{
    LibTelvo::unload();
}

template<typename Result, typename Fn, typename... Args>
Result LibTelvo::call(const char *name, Args &&...args)
{
    return exportcall::call<Result, Fn>(m_library, m_handle, LibraryName, name, name, args...);
}

bool LibTelvo::isOpen() const
{
    return m_library.isLoaded() && m_handle;
}

#define KESTRAVON_LIBTELVO_OPERATION(client, loader, name, Type, result, parameters, arguments)    \
    KESTRAVON_LIBTELVO_OPERATION_##loader(name, Type, result, parameters, arguments)
#define KESTRAVON_LIBTELVO_OPERATION_Throwing(name, Type, result, parameters, arguments)           \
    result LibTelvo::name(KESTRAVON_LIST(parameters))                                              \
    {                                                                                              \
        return call<result, telvoexport::Type##Fn>(telvoexport::name KESTRAVON_MORE(arguments));   \
    }
#define KESTRAVON_LIBTELVO_OPERATION_Quiet(name, Type, result, parameters, arguments)
KESTRAVON_TELVO_OPERATIONS(KESTRAVON_LIBTELVO_OPERATION)
#undef KESTRAVON_LIBTELVO_OPERATION_Quiet
#undef KESTRAVON_LIBTELVO_OPERATION_Throwing
#undef KESTRAVON_LIBTELVO_OPERATION

void LibTelvo::stop()
{
    if (isOpen())
        exportcall::bind<telvoexport::StopFn>(m_library, telvoexport::stop)(m_handle);
}

bool LibTelvo::isRunning()
{
    if (!isOpen())
        return false;
    const auto isRunningExport
        = exportcall::bind<telvoexport::IsRunningFn>(m_library, telvoexport::isRunning);
    return isRunningExport(m_handle) > 0;
}

qel::Logger *LibTelvo::getLogger(const char *name)
{
    return exportcall::getLogger<telvoexport::GetLoggerFn>(m_library, m_handle,
                                                           telvoexport::getLogger, name);
}

IdList LibTelvo::getDevicesCount()
{
    IdList ids;
    if (isOpen())
        exportcall::bind<telvoexport::GetDevicesCountFn>(m_library, telvoexport::getDevicesCount)(
            m_handle, &ids);
    return ids;
}

DeviceMap LibTelvo::getDeviceList()
{
    DeviceMap devices;
    if (isOpen())
        exportcall::bind<telvoexport::GetDeviceListFn>(m_library, telvoexport::getDeviceList)(
            m_handle, &devices);
    return devices;
}

int LibTelvo::openDeviceTelvo()
{
    if (!m_library.isLoaded())
        return -1;
    m_handle = exportcall::bind<telvoexport::OpenDeviceTelvoFn>(m_library,
                                                                telvoexport::openDeviceTelvo)();
    return m_handle ? 1 : -1;
}

void LibTelvo::closeDeviceTelvo()
{
    if (!isOpen())
        return;
    exportcall::bind<telvoexport::CloseDeviceTelvoFn>(m_library,
                                                      telvoexport::closeDeviceTelvo)(m_handle);
    m_handle = nullptr;
}

void LibTelvo::load(const char *file)
{
    const std::string path = exportcall::libraryPath(file);
    if (isLoaded())
        LibTelvo::unload();
    m_library.load(path);
    int opened = -1;
    try {
        opened = openDeviceTelvo();
    } catch (...) {
        // A library without its open export is of no use: do not keep it.
        m_library.unload();
        throw;
    }
    if (opened < 0) {
        m_library.unload();
        throw qel::SystemException("Error opening DeviceTelvo.", qel::ErrorCode::System);
    }
}

void LibTelvo::load(const std::string &file)
{
    load(file.c_str());
}

void LibTelvo::unload()
{
    // Each step on its own: a failing stop must not leave the agent's threads running in a
    // released library.
    try {
        stop();
    } catch (...) { }
    try {
        closeDeviceTelvo();
    } catch (...) { }
    try {
        m_library.unload();
    } catch (...) { }
    m_handle = nullptr;
}

bool LibTelvo::isLoaded() const
{
    return m_library.isLoaded();
}

} // namespace kestravon
