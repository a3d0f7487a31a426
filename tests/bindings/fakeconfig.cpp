// A stand-in for the configuration library: the exports of the real one, with the same types,
// each recording its call. Each open export hands out a new handle.

#include "fakesupport.h"

#include "bindings/configexports.h"

#include "qel/export.h"

#include <string>
#include <type_traits>

namespace {

struct OpenFile
{
};

void *openFile(const char *name)
{
    fake::record(fake::line(name));
    if (fake::resultOf(name, 1) < 0)
        return nullptr;
    OpenFile *created = new OpenFile;
    fake::addHandle(created);
    return created;
}

void closeFile(const char *name, const void *handle)
{
    fake::record(fake::line(name, handle));
    if (!fake::isLive(handle))
        return;
    fake::removeHandle(handle);
    delete static_cast<const OpenFile *>(handle);
}

} // namespace

// A fake that gives no reason; not in the journal, the loader asks after every failure.
QEL_EXPORT int lastError(std::string *text)
{
    text->clear();
    return 1;
}

QEL_EXPORT void *openTelvoConfig()
{
    return openFile("openTelvoConfig");
}

QEL_EXPORT int getTelvoConfig(const void *handle, kestravon::TelvoConfig *config)
{
    return fake::answer("getTelvoConfig", handle, config);
}

QEL_EXPORT void closeTelvoConfig(const void *handle)
{
    closeFile("closeTelvoConfig", handle);
}

QEL_EXPORT void *openClientConfig()
{
    return openFile("openClientConfig");
}

QEL_EXPORT int getClientConfig(const void *handle, kestravon::ClientConfig *config)
{
    return fake::answer("getClientConfig", handle, config);
}

QEL_EXPORT void closeClientConfig(const void *handle)
{
    closeFile("closeClientConfig", handle);
}

QEL_EXPORT void *openDevicesConfig()
{
    return openFile("openDevicesConfig");
}

QEL_EXPORT int getDetectionConfig(const void *handle, kestravon::DetectionConfig *config)
{
    return fake::answer("getDetectionConfig", handle, config);
}

QEL_EXPORT int getDeviceConfig(const void *handle, int family, int model,
                               kestravon::DeviceConfig *config)
{
    return fake::answer("getDeviceConfig", handle, family, model, config);
}

QEL_EXPORT void closeDevicesConfig(const void *handle)
{
    closeFile("closeDevicesConfig", handle);
}

// Every export has the type its loader calls it through.
#define FAKE_CONFIG_CHECK(Type, name, result, parameters)                                          \
    static_assert(std::is_same_v<decltype(&::name), kestravon::configexport::Type##Fn>, #name);
KESTRAVON_CONFIG_EXPORTS(FAKE_CONFIG_CHECK)
