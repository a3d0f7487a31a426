/*
 * Drives a client library through exports looked up by name. load finds the file, opens one client
 * object and stores its handle; the operations then pass that handle through call, where a
 * negative answer becomes a SystemException and a result is filled through a trailing pointer.
 * isConnected and getLogger go their own way and answer false or null when nothing is open. unload
 * takes down what load set up, and the destructor and a repeated load both go through it.
 */
#include "libclient.h"

#include "clientexports.h"
#include "exportcall.h"

#include "qel/logger.h"

namespace kestravon {

namespace {

constexpr const char LibraryName[] = "libclient";

} // namespace

LibClient::LibClient() = default;

LibClient::~LibClient()
{
    // The class name pins the call to this class's unload; a derived part is already destroyed by
    // now.
    LibClient::unload();
}

template<typename Result, typename Fn, typename... Args>
Result LibClient::call(const char *name, const char *operation, Args &&...args)
{
    // name picks the export, while operation only words the error, so the two may differ.
    return exportcall::call<Result, Fn>(m_library, m_handle, LibraryName, name, operation, args...);
}

bool LibClient::isOpen() const
{
    return m_library.isLoaded() && m_handle;
}

void LibClient::connect(const char *url)
{
    call<void, clientexport::ConnectCliFn>(clientexport::connectCli, "connect", url);
}

void LibClient::connect(const char *url, const char *token)
{
    // No token: the plain connect, which every client library has.
    if (!token || !*token) {
        connect(url);
        return;
    }
    // Reported as connect too, so either way of connecting fails with "Error executing
    // libclient::connect()."
    call<void, clientexport::ConnectCliWithTokenFn>(clientexport::connectCliWithToken, "connect",
                                                    url, token);
}

void LibClient::disconnect()
{
    // A null host stands for the default connection.
    disconnect(nullptr);
}

void LibClient::disconnect(const char *host)
{
    call<void, clientexport::DisconnectCliFn>(clientexport::disconnectCli, "disconnect", host);
}

bool LibClient::isConnected()
{
    return isConnected(nullptr);
}

bool LibClient::isConnected(const char *host)
{
    if (!isOpen())
        return false;
    // Bound directly rather than through call, so a negative answer reads as not connected instead
    // of throwing: 1 gives true, 0 and -1 give false. A missing export still throws.
    const auto isConnectedExport
        = exportcall::bind<clientexport::IsConnectedFn>(m_library, clientexport::isConnected);
    return isConnectedExport(m_handle, host) > 0;
}

IdList LibClient::getHostCount()
{
    return call<IdList, clientexport::GetHostCountFn>(clientexport::getHostCount,
                                                      clientexport::getHostCount);
}

qel::Logger *LibClient::getLogger(const char *name)
{
    return exportcall::getLogger<clientexport::GetLoggerFn>(m_library, m_handle,
                                                            clientexport::getLogger, name);
}

void LibClient::setPollListener(PollListener listener, void *context)
{
    // The poll threads hand context back to the listener, so it must stay valid until the listener
    // is replaced or removed.
    call<void, clientexport::SetPollListenerFn>(clientexport::setPollListener,
                                                clientexport::setPollListener, listener, context);
}

ComputerMap LibClient::getComputerList(const char *host)
{
    return call<ComputerMap, clientexport::GetComputerListFn>(clientexport::getComputerList,
                                                              clientexport::getComputerList, host);
}

// The full forms: the export of the operation's name, through its type.
#define KESTRAVON_LIBCLIENT_CALL(Type, name, Result, parameters, arguments, agent)                 \
    Result LibClient::name KESTRAVON_CLIENT_FULL_FORM(parameters)                                  \
    {                                                                                              \
        return KESTRAVON_APPLY(arguments,                                                          \
                               call<Result, clientexport::Type##Fn>(clientexport::name,            \
                                                                    clientexport::name, host,      \
                                                                    computer, values...));         \
    }
// Each table entry becomes one method that passes host and computer ahead of the operation's own
// values.
KESTRAVON_CLIENT_OPERATIONS(KESTRAVON_LIBCLIENT_CALL)
#undef KESTRAVON_LIBCLIENT_CALL

IdList LibClient::getComputerCount()
{
    return getComputerCount(nullptr);
}

IdList LibClient::getComputerCount(const char *host)
{
    return call<IdList, clientexport::GetComputerCountFn>(clientexport::getComputerCount,
                                                          clientexport::getComputerCount, host);
}

void *LibClient::openCli()
{
    if (!m_library.isLoaded())
        return nullptr;
    // The caller has to pass the object to closeCli; load does so by keeping it in m_handle for
    // unload.
    return exportcall::bind<clientexport::OpenCliFn>(m_library, clientexport::openCli)();
}

void LibClient::closeCli(const void *handle)
{
    // Leaves m_handle alone, so an extra object from openCli can be freed without touching the
    // held one.
    if (m_library.isLoaded() && handle)
        exportcall::bind<clientexport::CloseCliFn>(m_library, clientexport::closeCli)(handle);
}

void LibClient::load(const char *file)
{
    // Worked out before the unload, so an empty name throws while the current library is still in
    // place.
    const std::string path = exportcall::libraryPath(file);
    if (isLoaded())
        LibClient::unload();
    m_library.load(path);
    try {
        m_handle = openCli();
    } catch (...) {
        // A library without its open export is of no use: do not keep it.
        m_library.unload();
        throw;
    }
}

void LibClient::load(const std::string &file)
{
    load(file.c_str());
}

void LibClient::unload()
{
    // Each step on its own: a failing disconnect (no connection, say) must not leave the
    // client object and its poll threads running in a released library.
    exportcall::releaseEach([this] { disconnect(); }, [this] { closeCli(m_handle); },
                            [this] { m_library.unload(); });
    // Cleared after the steps because disconnect and closeCli need it, and cleared even if they
    // threw, so no old pointer is used with the next library.
    m_handle = nullptr;
}

bool LibClient::isLoaded() const
{
    return m_library.isLoaded();
}

} // namespace kestravon
