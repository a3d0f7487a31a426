// The public interface's exports: one client-library loader per handle, units by their index in
// the service's own list of ids. No exception leaves an export; failures become a result of 0
// (null, an empty text) and the last-error code.

#include "fendral.h"
#include "statusrecord.h"

#include "bindings/libclient.h"
#include "bindings/libconfig.h"
#include "kestravon/version.h"
#include "model/clientconfig.h"
#include "model/installdir.h"
#include "model/url.h"

#include "qel/exception.h"
#include "qel/export.h"
#include "qel/file.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <memory>
#include <mutex>
#include <unistd.h>
#include <vector>

using namespace kestravon;

namespace {

enum LastError { Success = 0, InvalidArgument = 1, StartFailed = 3, ClientFailure = 5 };

// Shared by every handle and thread, as callers expect, but without a data race.
std::atomic<int> lastError { Success };

constexpr const char Version[] = KESTRAVON_VERSION;
constexpr const char NoDevice[] = "";

int fail(int code)
{
    lastError = code;
    return 0;
}

int succeed()
{
    lastError = Success;
    return 1;
}

LibClient *loader(void *handle)
{
    return static_cast<LibClient *>(handle);
}

// The id at index in the service's own list, or "" for no device: an index out of range and
// any failure to read the list alike.
std::string deviceIdAt(LibClient *client, int index)
{
    try {
        const IdList ids = client->getDeviceCount();
        if (index >= 0 && static_cast<size_t>(index) < ids.size())
            return ids[index];
    } catch (...) {
        // Any failure to read the list is "no device", as the caller expects.
    }
    return std::string();
}

// The per-device commands: 1 or 0 with the last error, send given the handle's loader and id.
template<typename Send> int deviceCommand(void *handle, int index, Send send)
{
    if (!handle)
        return fail(InvalidArgument);
    const std::string id = deviceIdAt(loader(handle), index);
    if (id.empty())
        return fail(InvalidArgument);
    try {
        send(loader(handle), id.c_str());
    } catch (...) {
        return fail(ClientFailure);
    }
    return succeed();
}

// The text of the last failure of Start, for GetKestravonLastErrorText.
std::mutex lastTextMutex;
std::string lastText;

void setLastText(const std::string &text)
{
    std::lock_guard<std::mutex> guard(lastTextMutex);
    lastText = text;
}

bool holdsInstallation(const std::string &folder)
{
    return ::access((folder + "libconfig.so").c_str(), R_OK) == 0
        && ::access((folder + "libclient.so").c_str(), R_OK) == 0;
}

// The installation this library belongs to: its own folder as the program loaded it, or the
// one a link to it leads to, then the one the registry stand-in names (getInstallDir). A
// program of a user's own then needs nothing but the library's path.
std::string installation()
{
    std::vector<std::string> folders;
    Dl_info info {};
    if (::dladdr(reinterpret_cast<void *>(&Start), &info) != 0 && info.dli_fname
        && info.dli_fname[0] == '/') {
        folders.push_back(qel::File::directory(info.dli_fname));
        char resolved[PATH_MAX];
        if (::realpath(info.dli_fname, resolved))
            folders.push_back(qel::File::directory(resolved));
    }
    folders.push_back(getInstallDir());
    for (const std::string &folder : folders) {
        if (holdsInstallation(folder))
            return folder;
    }
    std::string tried;
    for (const std::string &folder : folders) {
        if (tried.find("\"" + folder + "\"") == std::string::npos)
            tried += (tried.empty() ? "\"" : ", \"") + folder + "\"";
    }
    throw qel::FileNotFoundException(
        "No Kestravon installation found: libconfig.so and libclient.so are not in " + tried
            + " (the library's own folder, then [KESTRAVON] PATH of the registry stand-in). "
              "Load libfendral.so from the installation folder.",
        qel::ErrorCode::PathNotFound);
}

std::unique_ptr<LibClient> startClient()
{
    const std::string installDir = installation();
    const ClientConfig config = LibConfig::readClientConfig(installDir + "libconfig.so");

    auto client = std::make_unique<LibClient>();
    client->load(installDir + "libclient.so");
    Url url;
    url.ssl = false;
    url.host = config.dormex.webHost;
    url.port = config.dormex.webPort;
    // The access token of the same section lets changes through a service elsewhere.
    client->connect(url, config.dormex.webToken);
    return client;
}

} // namespace

QEL_EXPORT void *Start(int)
{
    try {
        std::unique_ptr<LibClient> client = startClient();
        setLastText(std::string());
        lastError = Success;
        return client.release();
    } catch (const qel::Exception &e) {
        // The loaders' destructors have released what was loaded.
        setLastText(e.getMessage());
    } catch (const std::exception &e) {
        setLastText(e.what());
    } catch (...) {
        setLastText("unknown failure");
    }
    lastError = StartFailed;
    return nullptr;
}

QEL_EXPORT int Stop(void *handle)
{
    if (!handle)
        return fail(InvalidArgument);
    // unload ends the connection, then closes the client object and releases the library even
    // when ending the connection fails, so no handle leaves poll threads behind.
    std::unique_ptr<LibClient> client(loader(handle));
    client->unload();
    return succeed();
}

QEL_EXPORT int GetStatus(void *handle, DeviceStatus *status, int index)
{
    if (!handle || !status)
        return fail(InvalidArgument);
    const std::string id = deviceIdAt(loader(handle), index);
    if (id.empty())
        return fail(InvalidArgument);
    try {
        const Device device = loader(handle)->getDevice(id.c_str());
        const Regressive countdown = loader(handle)->getRegressiveCounter(id.c_str());
        StatusRecord::fill(device, countdown, status);
    } catch (...) {
        return fail(ClientFailure);
    }
    return succeed();
}

QEL_EXPORT const char *GetDevice(void *handle, int index)
{
    if (!handle) {
        lastError = InvalidArgument;
        return NoDevice;
    }
    // One copy per thread: valid until this thread's next call.
    thread_local std::string returned;
    std::string id = deviceIdAt(loader(handle), index);
    if (id.empty())
        return NoDevice;
    returned = std::move(id);
    return returned.c_str();
}

QEL_EXPORT int ManualShutdown(void *handle, int index)
{
    return deviceCommand(handle, index,
                         [](LibClient *client, const char *id) { client->manualDevShutdown(id); });
}

QEL_EXPORT int CancelCounterShutdown(void *handle, int index)
{
    return deviceCommand(handle, index,
                         [](LibClient *client, const char *id) { client->cancelDevShutdown(id); });
}

QEL_EXPORT int ChangeColor(void *handle, int red, int green, int blue, int index)
{
    const auto outside = [](int component) {
        return component < 0 || component > 255;
    };
    if (!handle || outside(red) || outside(green) || outside(blue))
        return fail(InvalidArgument);
    return deviceCommand(handle, index, [=](LibClient *client, const char *id) {
        client->changeColorDevice(id, red, green, blue, false);
    });
}

QEL_EXPORT int BatteryFullDischarge(void *handle, int index)
{
    if (!handle)
        return fail(InvalidArgument);
    return fail(deviceIdAt(loader(handle), index).empty() ? InvalidArgument : ClientFailure);
}

QEL_EXPORT int GetKestravonLastError(void)
{
    return lastError;
}

QEL_EXPORT const char *GetKestravonLastErrorText(void)
{
    // One copy per thread: valid until this thread's next call.
    thread_local std::string returned;
    try {
        std::lock_guard<std::mutex> guard(lastTextMutex);
        returned = lastText;
    } catch (...) {
        returned.clear();
    }
    return returned.c_str();
}

QEL_EXPORT const char *GetKestravonVersion(void)
{
    lastError = Success;
    return Version;
}
