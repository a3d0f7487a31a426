/*
 * Runs a monitoring agent that lives in a library loaded at run time, passing the agent's handle
 * to its exports. Reporting operations go through the call template, which adds the agent's own
 * reason to a failure; the quiet ones answer a plain value instead. A failed stop is kept in
 * m_stopFailure, outside the agent, so it can still be read with takeStopFailure after unload has
 * freed the agent and released the library.
 */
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
    // The agent says why a call failed (a unit in stand-by, shutdown switched off): the reason
    // goes into the exception's message and cause.
    return exportcall::explainedCall<Result, Fn>(
        m_library, m_handle, LibraryName, name, name,
        [this] {
            // The reason is asked of the same agent through the same handle, so it has to be read
            // before that agent is closed.
            return exportcall::failureText<telvoexport::LastErrorFn>(m_library, m_handle,
                                                                     telvoexport::lastError);
        },
        args...);
}

void LibTelvo::start()
{
    // Written by hand because start is declared apart from the operation table and gets no
    // definition from it.
    call<void, telvoexport::StartFn>(telvoexport::start);
}

// The operations that report failures: the export of the operation's name, through its type.
#define KESTRAVON_TELVO_CALL(Type, name, Result, parameters, arguments, client)                    \
    Result LibTelvo::name parameters                                                               \
    {                                                                                              \
        return KESTRAVON_APPLY(arguments,                                                          \
                               call<Result, telvoexport::Type##Fn>(telvoexport::name, values...)); \
    }
KESTRAVON_TELVO_OPERATIONS(KESTRAVON_TELVO_CALL)
#undef KESTRAVON_TELVO_CALL

void LibTelvo::stop()
{
    // A negative answer means failure. Any other answer returns here and leaves m_stopFailure as
    // it was, so an earlier reason stays until it is taken.
    if (exportcall::quietCall<telvoexport::StopFn>(m_library, m_handle, telvoexport::stop) >= 0)
        return;
    // Read at once, while the agent still exists: unload closes it right after this method, and
    // the reason would go with it.
    const std::string reason = exportcall::failureText<telvoexport::LastErrorFn>(
        m_library, m_handle, telvoexport::lastError);
    // The fallback text keeps the member non-empty after a failure, since takeStopFailure uses an
    // empty string to say that no stop failed.
    m_stopFailure = reason.empty() ? "the agent's stop failed" : reason;
}

void LibTelvo::setTickListener(TickListener listener, void *context)
{
    call<void, telvoexport::SetTickListenerFn>(telvoexport::setTickListener, listener, context);
}

std::string LibTelvo::takeStopFailure()
{
    std::string failure;
    // The swap hands out the reason and leaves the member empty, so a second call answers empty
    // until another stop fails.
    failure.swap(m_stopFailure);
    return failure;
}

bool LibTelvo::isRunning()
{
    return exportcall::quietCall<telvoexport::IsRunningFn>(m_library, m_handle,
                                                           telvoexport::isRunning)
        > 0;
}

qel::Logger *LibTelvo::getLogger(const char *name)
{
    return exportcall::getLogger<telvoexport::GetLoggerFn>(m_library, m_handle,
                                                           telvoexport::getLogger, name);
}

IdList LibTelvo::getDevicesCount()
{
    return exportcall::quietList<IdList, telvoexport::GetDevicesCountFn>(
        m_library, m_handle, telvoexport::getDevicesCount);
}

DeviceMap LibTelvo::getDeviceList()
{
    return exportcall::quietList<DeviceMap, telvoexport::GetDeviceListFn>(
        m_library, m_handle, telvoexport::getDeviceList);
}

int LibTelvo::openDeviceTelvo()
{
    if (!m_library.isLoaded())
        return -1;
    m_handle = exportcall::bind<telvoexport::OpenDeviceTelvoFn>(m_library,
                                                                telvoexport::openDeviceTelvo)();
    // load takes the 1 as success and the -1 as a library that gave no agent.
    return m_handle ? 1 : -1;
}

void LibTelvo::closeDeviceTelvo()
{
    exportcall::quietCall<telvoexport::CloseDeviceTelvoFn>(m_library, m_handle,
                                                           telvoexport::closeDeviceTelvo);
    m_handle = nullptr;
}

void LibTelvo::load(const char *file)
{
    // Worked out before the unload below, so an exception here leaves the present agent running.
    // When the unload does run, a failed stop of the old agent is still available from
    // takeStopFailure after the new one is loaded.
    const std::string path = exportcall::libraryPath(file);
    if (isLoaded())
        LibTelvo::unload();
    exportcall::loadAndOpen(
        m_library, path, [this] { return openDeviceTelvo() > 0; }, "Error opening DeviceTelvo.");
}

void LibTelvo::load(const std::string &file)
{
    load(file.c_str());
}

void LibTelvo::unload()
{
    // Each step on its own: a failing stop must not leave the agent's threads running in a
    // released library.
    exportcall::releaseEach([this] { stop(); }, [this] { closeDeviceTelvo(); },
                            [this] { m_library.unload(); });
    // Covers the case where closeDeviceTelvo is left by an exception before its own reset; no
    // handle into the released library remains.
    m_handle = nullptr;
}

bool LibTelvo::isLoaded() const
{
    return m_library.isLoaded();
}

} // namespace kestravon
