#pragma once

#include "configmanagerbase.h"

#include "qel/libloader.h"

#include <string>

namespace kestravon {

// The configuration library bound at run time: it keeps the library's three handles (device
// catalogue, monitoring settings, client settings), hands each back to the get and close
// exports of its file, and turns failures into exceptions. Exports are looked up at each call.
// A failed get throws SystemException (-305) with its fixed text ("Error getting telvo
// config."), followed by a blank and the library's reason when it gives one (lastError), which
// is also the exception's cause.
class LibConfig : public ConfigManagerBase
{
public:
    LibConfig();
    ~LibConfig() override;

    LibConfig(const LibConfig &) = delete;
    LibConfig &operator=(const LibConfig &) = delete;

    void openDevicesConfig() override;
    void closeDevicesConfig() override;
    void getDetectionConfig(DetectionConfig *config) override;
    void getDeviceConfig(DeviceConfig *config, int family, int model) override;
    void openTelvoConfig() override;
    void closeTelvoConfig() override;
    void getTelvoConfig(TelvoConfig *config) override;
    void openClientConfig() override;
    void closeClientConfig() override;
    void getClientConfig(ClientConfig *config) override;

    // Loads the library file, ".so" appended when the name has no extension; opens no file. A
    // library already held is unloaded first, its files closed.
    virtual void load(const char *file);
    virtual void load(const std::string &file);
    // Closes the three files and releases the library; never fails.
    virtual void unload();
    virtual bool isLoaded() const;

    // The client settings as the library file reads them: loaded, read and released again, as
    // the client programs do once at start.
    static ClientConfig readClientConfig(const std::string &file);

private:
    template<typename OpenFn, typename CloseFn>
    void open(void *&handle, const char *openName, const char *closeName, const char *failure);
    template<typename CloseFn> void close(void *&handle, const char *name);
    template<typename GetFn, typename... Args>
    void get(const void *handle, const char *name, const char *failure, Args... args);
    // Why the last get failed, as the library says; empty when it does not say.
    std::string reason();

    qel::LibLoader m_library;
    void *m_devices = nullptr; // "devices.xml"
    void *m_telvo = nullptr; // "telvo.cfg"
    void *m_client = nullptr; // "client.cfg"
};

} // namespace kestravon
