#pragma once

#include "telvomanagerbase.h"

#include "qel/libloader.h"

#include <string>

namespace kestravon {

// The monitoring-agent library bound at run time: load opens one agent in it and keeps its
// handle, every operation calls the export of its name with that handle first, and failures
// become exceptions. Exports are looked up at each call.
class LibTelvo : public TelvoManagerBase
{
public:
    LibTelvo();
    ~LibTelvo() override;

    LibTelvo(const LibTelvo &) = delete;
    LibTelvo &operator=(const LibTelvo &) = delete;

    // stop, isRunning, getLogger, getDevicesCount and getDeviceList never fail on their own:
    // without the library or the agent they answer nothing, false, null or empty.
#define KESTRAVON_LIBTELVO_OPERATION(client, loader, name, Type, result, parameters, arguments)    \
    result name(KESTRAVON_LIST(parameters)) override;
    KESTRAVON_TELVO_OPERATIONS(KESTRAVON_LIBTELVO_OPERATION)
#undef KESTRAVON_LIBTELVO_OPERATION

    // Opens a new agent and keeps its handle: 1, or -1 when the library is not loaded or gives
    // no agent.
    virtual int openDeviceTelvo();
    // Frees the agent; the library stays loaded.
    virtual void closeDeviceTelvo();
    // Loads the library file, ".so" appended when the name has no extension, and opens the
    // agent. A library already held is unloaded first, its agent stopped and freed.
    virtual void load(const char *file);
    virtual void load(const std::string &file);
    // Stops and frees the agent, then releases the library; never fails.
    virtual void unload();
    virtual bool isLoaded() const;

private:
    template<typename Result, typename Fn, typename... Args>
    Result call(const char *name, Args &&...args);
    bool isOpen() const;

    qel::LibLoader m_library;
    void *m_handle = nullptr; // the agent, owned by the library
};

} // namespace kestravon
