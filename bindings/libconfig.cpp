/*
 * Reads the devices, telvo and client settings through a configuration library bound at run time.
 * Loading opens no file: each of the three has its own handle, which its open call sets, its get
 * calls require and its close call clears. The templates open, get and close carry the shared
 * rules, and the public methods only supply export names and error texts. Closing needs the
 * library still loaded, so unload closes the three files before it releases the library.
 */
#include "libconfig.h"

#include "configexports.h"
#include "exportcall.h"

#include "qel/exception.h"

namespace kestravon {

namespace {

constexpr const char LibraryName[] = "libconfig";

[[noreturn]] void fail(const char *text)
{
    // Used by open, and by the longer form below when there is no reason to add.
    throw qel::SystemException(text, qel::ErrorCode::System);
}

// A failed get with the library's reason, when it gives one, after the fixed text.
[[noreturn]] void fail(const char *text, int answer, const std::string &reason)
{
    // For example, "Error getting client config." with the reason "bad value" and answer -1 gives
    // the message "Error getting client config. bad value" and a cause with code -1.
    if (reason.empty())
        fail(text);
    throw qel::SystemException(std::string(text) + " " + reason, qel::ErrorCode::System,
                               qel::Exception(reason, answer));
}

} // namespace

LibConfig::LibConfig() = default;

LibConfig::~LibConfig()
{
    LibConfig::unload();
}

template<typename OpenFn, typename CloseFn>
void LibConfig::open(void *&handle, const char *openName, const char *closeName,
                     const char *failure)
{
    // Checked first because close returns quietly without a library, which would hide the mistake
    // from the caller.
    if (!m_library.isLoaded())
        exportcall::throwNotLoaded(LibraryName);
    // A file opened twice would leave the first object alive inside the library.
    close<CloseFn>(handle, closeName);
    // close has already nulled the handle, so if the lookup throws, the member does not point at a
    // freed object.
    handle = exportcall::bind<OpenFn>(m_library, openName)();
    if (!handle)
        fail(failure);
}

template<typename CloseFn> void LibConfig::close(void *&handle, const char *name)
{
    // Makes closing twice, or closing a file that was not opened, harmless.
    if (!m_library.isLoaded() || !handle)
        return;
    exportcall::bind<CloseFn>(m_library, name)(handle);
    // handle refers to the caller's member, so clearing it here is what makes later gets fail as
    // not loaded.
    handle = nullptr;
}

template<typename GetFn, typename... Args>
void LibConfig::get(const void *handle, const char *name, const char *failure, Args... args)
{
    // A file that is not open reads as a library that is not there.
    const int answer = exportcall::invoke<GetFn>(m_library, handle, LibraryName, name, args...);
    // Zero and positive answers count as success. The reason is fetched at once, before another
    // export is called.
    if (answer < 0)
        fail(failure, answer, reason());
}

std::string LibConfig::reason()
{
    std::string text;
    try {
        // The export takes only the text, with no handle, so one call serves all three files. A
        // failure here must not replace the error being reported, so it ends as an empty text.
        if (m_library.isLoaded()
            && exportcall::bind<configexport::LastErrorFn>(m_library,
                                                           configexport::lastError)(&text)
                < 0)
            text.clear();
    } catch (...) {
        text.clear(); // a library without lastError
    }
    return text;
}

void LibConfig::openDevicesConfig()
{
    open<configexport::OpenDevicesConfigFn, configexport::CloseDevicesConfigFn>(
        m_devices, configexport::openDevicesConfig, configexport::closeDevicesConfig,
        "Error opening devices config.");
}

void LibConfig::closeDevicesConfig()
{
    close<configexport::CloseDevicesConfigFn>(m_devices, configexport::closeDevicesConfig);
}

void LibConfig::getDetectionConfig(DetectionConfig *config)
{
    get<configexport::GetDetectionConfigFn>(m_devices, configexport::getDetectionConfig,
                                            "Error getting detection config.", config);
}

void LibConfig::getDeviceConfig(DeviceConfig *config, int family, int model)
{
    // The result pointer comes first in this method but last in the export, after family and
    // model.
    get<configexport::GetDeviceConfigFn>(m_devices, configexport::getDeviceConfig,
                                         "Error getting device config.", family, model, config);
}

void LibConfig::openTelvoConfig()
{
    open<configexport::OpenTelvoConfigFn, configexport::CloseTelvoConfigFn>(
        m_telvo, configexport::openTelvoConfig, configexport::closeTelvoConfig,
        "Error opening telvo config.");
}

void LibConfig::closeTelvoConfig()
{
    close<configexport::CloseTelvoConfigFn>(m_telvo, configexport::closeTelvoConfig);
}

void LibConfig::getTelvoConfig(TelvoConfig *config)
{
    get<configexport::GetTelvoConfigFn>(m_telvo, configexport::getTelvoConfig,
                                        "Error getting telvo config.", config);
}

void LibConfig::openClientConfig()
{
    open<configexport::OpenClientConfigFn, configexport::CloseClientConfigFn>(
        m_client, configexport::openClientConfig, configexport::closeClientConfig,
        "Error opening client config.");
}

void LibConfig::closeClientConfig()
{
    close<configexport::CloseClientConfigFn>(m_client, configexport::closeClientConfig);
}

void LibConfig::getClientConfig(ClientConfig *config)
{
    get<configexport::GetClientConfigFn>(m_client, configexport::getClientConfig,
                                         "Error getting client config.", config);
}

void LibConfig::load(const char *file)
{
    // An empty name throws here, before the library already held is given up.
    const std::string path = exportcall::libraryPath(file);
    if (isLoaded())
        LibConfig::unload();
    m_library.load(path);
}

void LibConfig::load(const std::string &file)
{
    load(file.c_str());
}

void LibConfig::unload()
{
    // Each step on its own: a close that fails must not keep the library, or the other files,
    // from being released.
    exportcall::releaseEach([this] { closeDevicesConfig(); }, [this] { closeTelvoConfig(); },
                            [this] { closeClientConfig(); }, [this] { m_library.unload(); });
    // Nulled here as well because a close that threw leaves its handle set, and that pointer means
    // nothing once the library is released.
    m_devices = m_telvo = m_client = nullptr;
}

bool LibConfig::isLoaded() const
{
    return m_library.isLoaded();
}

ClientConfig LibConfig::readClientConfig(const std::string &file)
{
    // A local loader, so when a later step throws, its destructor still closes the file and
    // releases the library.
    LibConfig library;
    library.load(file);
    library.openClientConfig();
    ClientConfig config;
    library.getClientConfig(&config);
    // Closed explicitly because unload swallows a failing close, whereas here it reaches the
    // caller.
    library.closeClientConfig();
    library.unload();
    return config;
}

} // namespace kestravon
