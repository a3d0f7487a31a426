#pragma once

#include "clientmanagerbase.h"

#include "qel/libloader.h"

#include <string>

namespace kestravon {

// The client library bound at run time: load opens one client object in it and keeps its
// handle, every operation calls the export of its name with that handle first (then host and
// computer), and failures become exceptions. Exports are looked up at each call.
class LibClient : public ClientManagerBase
{
public:
    LibClient();
    ~LibClient() override;

    LibClient(const LibClient &) = delete;
    LibClient &operator=(const LibClient &) = delete;

    using ClientManagerBase::connect;
    using ClientManagerBase::getComputerList;
    void connect(const char *url) override;
    void connect(const char *url, const char *token) override;
    void disconnect() override;
    void disconnect(const char *host) override;
    // false without the library or the client object.
    bool isConnected() override;
    bool isConnected(const char *host) override;
    IdList getHostCount() override;
    // The client library's logger, adopted into this program's registry; null without the
    // library or the client object, for a null name or when the library refuses.
    qel::Logger *getLogger(const char *name) override;
    ComputerMap getComputerList(const char *host) override;
    // Has listener(context) called on the poll thread of each connection as each of its polls
    // ends; null removes it, once a call in progress has ended. Throws as the operations do; a
    // library without the export, LibraryLoadException (-306) "Can't find symbol name ...".
    virtual void setPollListener(PollListener listener, void *context);

    // The full forms of the monitoring operations; each throws SystemException "Library libclient
    // not loaded." or "Error executing libclient::<operation>()." (-305).
#define KESTRAVON_LIBCLIENT_DECLARE(Type, name, Result, parameters, arguments, agent)              \
    using ClientManagerBase::name;                                                                 \
    Result name KESTRAVON_CLIENT_FULL_FORM(parameters) override;
    KESTRAVON_CLIENT_OPERATIONS(KESTRAVON_LIBCLIENT_DECLARE)
#undef KESTRAVON_LIBCLIENT_DECLARE

    // The names of the computers that the network service of a host knows.
    virtual IdList getComputerCount();
    virtual IdList getComputerCount(const char *host);

    // A new client object of the library, or null without the library; not kept.
    virtual void *openCli();
    // Frees a client object of the library, ending its connections.
    virtual void closeCli(const void *handle);
    // Loads the library file, ".so" appended when the name has no extension, and opens the
    // client object. A library already held is unloaded first, its client object freed.
    virtual void load(const char *file);
    virtual void load(const std::string &file);
    // Ends the default connection, frees the client object (ending the other connections) and
    // releases the library; never fails.
    virtual void unload();
    virtual bool isLoaded() const;

private:
    template<typename Result, typename Fn, typename... Args>
    Result call(const char *name, const char *operation, Args &&...args);
    bool isOpen() const;

    qel::LibLoader m_library;
    void *m_handle = nullptr; // the client object, owned by the library
};

} // namespace kestravon
