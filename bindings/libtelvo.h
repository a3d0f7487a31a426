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

    // The monitoring operations. stop, isRunning, getLogger, getDevicesCount and getDeviceList
    // never fail on their own: without the library or the agent they answer nothing, false,
    // null or empty (a failed stop leaves its reason for takeStopFailure). The others throw
    // SystemException "Library libtelvo not loaded." or "Error executing libtelvo::<operation>()."
    // (-305); that text is followed by a blank and the agent's reason when it gives one
    // (lastError), which is also the exception's cause, with the export's answer as its code.
    void start() override;
    void stop() override;
    bool isRunning() override;
    qel::Logger *getLogger(const char *name) override;
    IdList getDevicesCount() override;
    DeviceMap getDeviceList() override;
#define KESTRAVON_TELVO_DECLARE(Type, name, Result, parameters, arguments, client)                 \
    Result name parameters override;
    KESTRAVON_TELVO_OPERATIONS(KESTRAVON_TELVO_DECLARE)
#undef KESTRAVON_TELVO_DECLARE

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
    // Has listener(context) called on the agent's tick thread after each tick; null removes it,
    // once a call in progress has ended. Throws as the operations do; an agent without the
    // export, LibraryLoadException (-306) "Can't find symbol name ...".
    virtual void setTickListener(TickListener listener, void *context);
    // Why the last stop failed (the agent could not store changes it had answered), once;
    // empty when it did not.
    std::string takeStopFailure();
    virtual bool isLoaded() const;

private:
    template<typename Result, typename Fn, typename... Args>
    Result call(const char *name, Args &&...args);

    qel::LibLoader m_library;
    void *m_handle = nullptr; // the agent, owned by the library
    std::string m_stopFailure;
};

} // namespace kestravon
