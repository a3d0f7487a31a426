// The exports of the configuration library: three open/get/close families over "telvo.cfg",
// "client.cfg" (with the secrets of "client.secrets") and "devices.xml". No exception leaves an
// export: a get returns 1, the code of the failure it caught, or -1.

#include "clientsecrets.h"
#include "devicecatalog.h"
#include "settingsfilereader.h"

#include "bindings/configexports.h"
#include "model/clientconfig.h"
#include "model/detectionconfig.h"
#include "model/deviceconfig.h"
#include "model/installdir.h"
#include "model/telvoconfig.h"
#include "qel/exception.h"
#include "qel/export.h"
#include "qel/settings.h"
#include "qel/xmlnode.h"
#include "qel/xmlreader.h"

#include <string>
#include <type_traits>

namespace {

void checkArguments(const void *handle, const void *record)
{
    if (!handle || !record)
        throw qel::InvalidArgumentException("Invalid arguments.", qel::ErrorCode::InvalidArgument);
}

// The library made the object behind a handle; the caller only holds it.
qel::Settings *settingsOf(const void *handle)
{
    return static_cast<qel::Settings *>(const_cast<void *>(handle));
}

void *openSettings(const char *fileName)
{
    qel::Settings *settings = nullptr;
    try {
        settings = new qel::Settings();
        // A missing file is no error here: the store reads as empty.
        settings->openFile(kestravon::getInstallDir() + fileName, "UTF-8");
        return settings;
    } catch (...) {
        delete settings;
        return nullptr;
    }
}

void closeSettings(const void *handle)
{
    if (!handle)
        return;
    qel::Settings *settings = settingsOf(handle);
    try {
        settings->close();
    } catch (...) {
        // A close that fails loses nothing (the settings are only read); the handle goes anyway.
    }
    delete settings;
}

// Why the last get export of this thread failed, for lastError.
thread_local std::string failureText;

template<typename Body> int exported(Body body)
{
    return qel::guardedExport(body, failureText);
}

} // namespace

QEL_EXPORT void *openTelvoConfig()
{
    return openSettings("telvo.cfg");
}

QEL_EXPORT int getTelvoConfig(const void *handle, kestravon::TelvoConfig *config)
{
    return exported([&] {
        checkArguments(handle, config);
        kestravon::SettingsFileReader::readTelvo(*settingsOf(handle), *config);
    });
}

QEL_EXPORT void closeTelvoConfig(const void *handle)
{
    closeSettings(handle);
}

QEL_EXPORT void *openClientConfig()
{
    return openSettings("client.cfg");
}

QEL_EXPORT int getClientConfig(const void *handle, kestravon::ClientConfig *config)
{
    return exported([&] {
        checkArguments(handle, config);
        kestravon::SettingsFileReader::readClient(*settingsOf(handle), *config);
        const std::string dir = kestravon::getInstallDir();
        kestravon::ClientSecrets::apply(dir + "client.cfg", dir + "client.secrets", *config);
    });
}

QEL_EXPORT void closeClientConfig(const void *handle)
{
    closeSettings(handle);
}

QEL_EXPORT void *openDevicesConfig()
{
    try {
        qel::XmlReader reader;
        reader.open(kestravon::getInstallDir() + "devices.xml");
        return new qel::XmlNode(reader.root());
    } catch (...) {
        return nullptr;
    }
}

QEL_EXPORT int getDetectionConfig(const void *handle, kestravon::DetectionConfig *config)
{
    return exported([&] {
        checkArguments(handle, config);
        kestravon::DeviceCatalog::readDetection(*static_cast<const qel::XmlNode *>(handle),
                                                *config);
    });
}

QEL_EXPORT int getDeviceConfig(const void *handle, int family, int model,
                               kestravon::DeviceConfig *config)
{
    return exported([&] {
        checkArguments(handle, config);
        kestravon::DeviceCatalog::readDevice(*static_cast<const qel::XmlNode *>(handle), family,
                                             model, *config);
    });
}

QEL_EXPORT void closeDevicesConfig(const void *handle)
{
    delete static_cast<const qel::XmlNode *>(handle);
}

QEL_EXPORT int lastError(std::string *text)
{
    if (!text)
        return qel::ErrorCode::InvalidArgument;
    *text = failureText;
    return 1;
}

// Each export has exactly the type its loader casts the looked-up address to.
#define KES_CHECK_EXPORT(Type, name, result, parameters)                                           \
    static_assert(std::is_same_v<decltype(&::name), kestravon::configexport::Type##Fn>,            \
                  #name " differs from its prototype");
KESTRAVON_CONFIG_EXPORTS(KES_CHECK_EXPORT)
#undef KES_CHECK_EXPORT
