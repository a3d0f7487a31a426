/*
 * Sends datagrams to one destination and receives them from any host on a thread of its own.
 * open() resolves the host, binds a socket, starts the thread and waits until run() has begun.
 * run() then polls the socket together with an eventfd and passes connect, receive, idle and close
 * events through deliver to onReceive. The object's lock guards m_socket, while a separate mutex
 * and condition serve the start handshake. run() works with the bare descriptor, so the socket may
 * be released only after the thread has ended.
 */
#include "udpclient.h"

#include "qel/exception.h"
#include "qel/system.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <typeinfo>
#include <utility>
#include <vector>

namespace qel {

namespace {

// In milliseconds: after this long without a datagram or a wake-up, run() delivers an EventPoll.
const int pollIntervalMs = 1000;
// The largest UDP payload.
const size_t datagramSize = 65536;

[[noreturn]] void throwConnectFailure(const std::string &text)
{
    throw IOException("Failed to connect: " + text, ErrorCode::IO);
}

} // namespace

UdpClient::UdpClient() = default;

UdpClient::~UdpClient()
{
    if (isOwnThread())
        fatal("qel::UdpClient destroyed by its own thread");
    // The derived part is already gone here, so a running thread could no longer reach its
    // onReceive. typeid would now name UdpClient itself, which is why open() records m_derived
    // beforehand.
    if (m_derived && isRunPending())
        fatal("qel::UdpClient destroyed while it runs: a derived client must close it in its "
              "own destructor");
    close();
}

void UdpClient::refuseOwnThread(const char *operation) const
{
    // Reopening has to end the running thread first, and a thread cannot wait for its own end.
    if (isOwnThread())
        throw IllegalStateException(std::string("UdpClient: ") + operation
                                        + " called from its own thread.",
                                    ErrorCode::IllegalState);
}

void UdpClient::onReceive(UdpClientRequest &, int, UdpClientResponse &) { }

void UdpClient::open(const char *host, int port)
{
    refuseOwnThread("open()");
    if (isOpen())
        close();
    m_host = host && *host ? host : "127.0.0.1";
    m_port = port;
    open();
}

void UdpClient::open(const std::string &host, int port)
{
    open(host.c_str(), port);
}

void UdpClient::open(int port)
{
    refuseOwnThread("open()");
    if (isOpen())
        close();
    // The host of the previous opening stays: after openBroadcast(), open(9000) still sends to
    // 255.255.255.255.
    m_port = port;
    open();
}

void UdpClient::openBroadcast(int port)
{
    refuseOwnThread("open()");
    if (isOpen())
        close();
    m_port = port;
    openBroadcast();
}

void UdpClient::openBroadcast()
{
    refuseOwnThread("open()");
    if (isOpen())
        close();
    m_host = "255.255.255.255";
    open();
}

void UdpClient::open()
{
    refuseOwnThread("open()");
    // Unlike the overloads that take a host or port, this one leaves an open client as it is.
    if (isOpen())
        return;
    close(); // a thread that ended by itself is joined and its socket released
    if (m_host.empty())
        m_host = "127.0.0.1";
    // The old thread and socket are gone by now, so a failure from here on leaves the client
    // closed, with its host and port kept for another attempt.
    if (m_port < 0 || m_port > 65535)
        throwConnectFailure("invalid port " + std::to_string(m_port));

    // IPv4, as the broadcast address is.
    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const int result = getaddrinfo(m_host.c_str(), std::to_string(m_port).c_str(), &hints, &found);
    // errno holds the reason only for EAI_SYSTEM; other results have their text in gai_strerror.
    // Of several addresses found, the first is used.
    if (result != 0 || !found)
        throwConnectFailure(result == EAI_SYSTEM ? System::errorText(errno)
                                                 : std::string(gai_strerror(result)));
    UdpClientResponse::Connection destination;
    std::memcpy(&destination.address, found->ai_addr, found->ai_addrlen);
    destination.addressLength = found->ai_addrlen;
    const int family = found->ai_family;
    freeaddrinfo(found);

    // Unconnected, so that answers from any host arrive; bound at once, so that they can
    // arrive before the first datagram leaves.
    FileDescriptor socket(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socket)
        throwConnectFailure(System::errorText(errno));
    const int on = 1;
    // All zero means any local address and port 0, so the kernel picks a free port; m_port is the
    // destination's port, not this one.
    sockaddr_storage local {};
    local.ss_family = static_cast<sa_family_t>(family);
    const socklen_t localLength = family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    // Without SO_BROADCAST the kernel refuses to send to a broadcast address.
    if ((family == AF_INET
         && setsockopt(socket.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
        || bind(socket.get(), reinterpret_cast<const sockaddr *>(&local), localLength) != 0)
        throwConnectFailure(System::errorText(errno));
    // The eventfd is kept from one opening to the next. A count left over from an earlier stop
    // costs run() one extra round and no more.
    if (!m_wake) {
        m_wake.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!m_wake)
            throwConnectFailure(System::errorText(errno));
    }
    // This is a bare copy of the descriptor and has to be taken before the move below empties
    // socket. m_destination is complete before the thread that reads it starts.
    destination.socket = socket.get();
    m_destination = destination;
    lock();
    m_socket = std::move(socket);
    unlock();
    m_derived = typeid(*this) != typeid(UdpClient);
    {
        std::lock_guard<std::mutex> guard(m_beginMutex);
        // Reset before the start; a true left from the previous opening would let the wait below
        // pass at once.
        m_bodyBegun = false;
    }
    try {
        Thread::start();
    } catch (...) {
        lock();
        m_socket.reset();
        unlock();
        throw;
    }
    std::unique_lock<std::mutex> begun(m_beginMutex);
    // Waits for the start of the body only, so the EventConnect handler may still be running when
    // open() returns. The predicate also covers a thread that was ready before the wait began.
    m_beginCondition.wait(begun, [this] { return m_bodyBegun; });
}

void UdpClient::close()
{
    // Joining comes first because run() still polls the descriptor; if it were closed earlier, its
    // number could be reused for another file.
    join();
    // The thread still runs and uses the socket when this is its own handler.
    if (isOwnThread())
        return;
    lock();
    m_socket.reset();
    unlock();
}

bool UdpClient::isOpen() const
{
    return isRunning();
}

void UdpClient::requestStop()
{
    // The flag is set before the wake-up. In the other order the thread could drain the eventfd,
    // find no stop request and sleep for another poll interval.
    Thread::requestStop();
    if (m_wake) {
        const std::uint64_t one = 1;
        // The result can be ignored: a write fails on a full counter, and then a wake-up is
        // already pending.
        [[maybe_unused]] const ssize_t written = ::write(m_wake.get(), &one, sizeof one);
    }
}

void UdpClient::send(const char *text)
{
    send(text, text ? static_cast<int>(std::strlen(text)) : 0);
}

void UdpClient::send(const std::string &text)
{
    send(text.c_str());
}

void UdpClient::send(const void *data, int length)
{
    if (!isOpen())
        throw IOException("Connection is closed.", ErrorCode::IO);
    // Checked before the null test, so a null text, which has length 0, is passed over silently on
    // an open client.
    if (length <= 0)
        return;
    if (!data)
        throw InvalidArgumentException("Data is NULL.", ErrorCode::InvalidArgument);
    // Holding the lock keeps close() from releasing the descriptor during sendto. errno is saved
    // because unlock() may change it, and the exceptions wait until after unlock(), which nothing
    // would call otherwise.
    lock();
    const int socket = m_socket.get();
    ssize_t sent = -1;
    int savedErrno = 0;
    if (socket >= 0) {
        sent = ::sendto(socket, data, static_cast<size_t>(length), MSG_NOSIGNAL,
                        reinterpret_cast<const sockaddr *>(&m_destination.address),
                        m_destination.addressLength);
        savedErrno = errno;
    }
    unlock();
    if (socket < 0)
        throw IOException("Connection is closed.", ErrorCode::IO);
    if (sent < 0)
        throw IOException("Error sending datagram: " + System::errorText(savedErrno),
                          ErrorCode::IO);
}

int UdpClient::getPort() const
{
    return m_port;
}

std::string UdpClient::getHost() const
{
    return m_host;
}

std::string UdpClient::toString() const
{
    return typeName(typeid(*this)) + "(udp://" + m_host + ":" + std::to_string(m_port) + ")";
}

std::string UdpClient::toStdString() const
{
    return toString();
}

void UdpClient::deliver(int event, const UdpClientRequest &request,
                        const UdpClientResponse::Connection &connection)
{
    // The handler gets a copy it may change, so the empty request that run() reuses for its other
    // events stays empty.
    UdpClientRequest received(request);
    UdpClientResponse response(&connection, request);
    try {
        onReceive(received, event, response);
    } catch (...) {
        // A failing handler leaves the client receiving.
    }
}

void UdpClient::run(Thread *)
{
    {
        std::lock_guard<std::mutex> guard(m_beginMutex);
        m_bodyBegun = true;
    }
    m_beginCondition.notify_all();
    // Released by the owner once this body has ended, never here.
    lock();
    const int socket = m_socket.get();
    unlock();
    const int wake = m_wake.get();
    if (socket < 0)
        return;

    const UdpClientRequest nothing;
    deliver(EventConnect, nothing, m_destination);
    std::vector<char> buffer(datagramSize);
    while (!isStopRequested()) {
        pollfd watched[2] = { { socket, POLLIN, 0 }, { wake, POLLIN, 0 } };
        const int ready = ::poll(watched, 2, pollIntervalMs);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (ready == 0) {
            deliver(EventPoll, nothing, m_destination);
            continue;
        }
        // Looked at before the socket, so a stop goes ahead of waiting datagrams. The read sets
        // the counter back to zero; otherwise poll would return at once in every round. A datagram
        // passed over here is still there for the next poll.
        if (watched[1].revents) {
            std::uint64_t count;
            [[maybe_unused]] const ssize_t drained = ::read(wake, &count, sizeof count);
            continue;
        }
        if (watched[0].revents) {
            UdpClientResponse::Connection sender;
            sender.socket = socket;
            // Goes in as the room available and comes back as the sender's actual address length.
            // The response is tied to this sender, not to m_destination.
            sender.addressLength = sizeof sender.address;
            // MSG_DONTWAIT is needed because poll may report a datagram that the kernel then
            // discards, and a blocking read would not notice a stop. Length 0 is a valid empty
            // datagram and is delivered too.
            const ssize_t length
                = ::recvfrom(socket, buffer.data(), buffer.size(), MSG_DONTWAIT,
                             reinterpret_cast<sockaddr *>(&sender.address), &sender.addressLength);
            // An error (such as a port-unreachable report) has been taken off the socket.
            if (length >= 0)
                deliver(EventReceive, UdpClientRequest(buffer.data(), static_cast<int>(length)),
                        sender);
        }
    }
    // Reached after a stop request and also after a poll error other than EINTR. The socket is
    // still open here, as its owner releases it after the join.
    deliver(EventClose, nothing, m_destination);
}

} // namespace qel
