#pragma once

#include "udpclienthandler.h"
#include "udpclientrequest.h"
#include "udpclientresponse.h"

#include "qel/filedescriptor.h"
#include "qel/thread.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

namespace qel {

// A UDP endpoint that sends datagrams to one host and port (which may be the broadcast address
// 255.255.255.255) and hands every event to onReceive on its own thread: 2 once opened, 3 for
// each datagram received from any host, 0 after each second without one, 5 when it closes.
// A derived client closes it in its own destructor, so no event reaches a half-destroyed object
// (this destructor aborts when a derived client still runs). The client owns its socket and
// wake-up descriptor; its thread only uses them.
class UdpClient : public Thread, public UdpClientHandler
{
public:
    UdpClient();
    ~UdpClient() override;

    void run(Thread *thread) override;
    // Also wakes the thread out of its wait for datagrams.
    void requestStop() override;

    // Does nothing; derived clients handle the datagrams.
    void onReceive(UdpClientRequest &request, int event, UdpClientResponse &response) override;

    // These close an open client first; a null or empty host is 127.0.0.1. From the client's
    // own thread (a handler) every open throws IllegalStateException (-205): the thread cannot
    // wait for itself to end.
    virtual void open(const char *host, int port);
    virtual void open(const std::string &host, int port);
    virtual void open(int port);
    // Opens the socket and returns once the client runs; an open client is left alone.
    // Throws IOException (-320) "Failed to connect: ..." when the address or socket fails.
    virtual void open();
    virtual void openBroadcast(int port);
    virtual void openBroadcast();
    // Stops the thread and releases the socket. From the client's own thread it only requests
    // the stop; the socket is released by the next open or close, or the destructor.
    virtual void close();
    virtual bool isOpen() const;

    // Throws IOException (-320) "Connection is closed." when not open; length 0 sends nothing.
    virtual void send(const char *text);
    virtual void send(const std::string &text);
    virtual void send(const void *data, int length);

    virtual int getPort() const;
    virtual std::string getHost() const;

    std::string toString() const override;
    std::string toStdString() const override;

private:
    void deliver(int event, const UdpClientRequest &request,
                 const UdpClientResponse::Connection &connection);
    void refuseOwnThread(const char *operation) const;

    std::string m_host = "127.0.0.1";
    int m_port = 8080;
    // Guarded by lock(): send() and close() may run on different threads.
    FileDescriptor m_socket;
    // Made once, kept for the client's life: requestStop() may write to it from any thread.
    FileDescriptor m_wake;
    bool m_derived = false;
    UdpClientResponse::Connection m_destination;
    std::mutex m_beginMutex;
    std::condition_variable m_beginCondition;
    bool m_bodyBegun = false;
};

} // namespace qel
