/*
 * Turns socket ends, host names and numeric address texts into one another through the system's
 * resolver and socket calls. Questions about this computer go through a UDP probe socket:
 * connecting it makes the kernel choose a route and with it a local address, which is then read
 * back from the socket. Numeric texts are parsed without any look-up. Failures take three forms:
 * look-ups for a socket or a single host throw, parsing returns false, and the connection test
 * returns its reason as text. The started flag is the only changing state shared between calls.
 */
#include "net.h"

#include "qel/exception.h"
#include "qel/filedescriptor.h"
#include "qel/system.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <strings.h>

namespace qel {

namespace {

// Set by startup() and tested by the functions that call it on demand. Two threads that both find
// it false merely store true twice, so being atomic is enough and no lock is needed.
std::atomic<bool> started { false };

// A documentation address (RFC 5737) outside every local network: connecting a UDP socket to it
// only looks up the route, no datagram is sent.
const char probeAddress[] = "198.51.100.1";
const unsigned short probePort = 53;

// Names the failed call in the message, as in "Error calling connect(): ...". Callers pass a
// finished text, so errno is read before anything here could change it.
[[noreturn]] void throwSystem(const char *call, const std::string &text)
{
    throw SystemException(std::string("Error calling ") + call + "(): " + text, ErrorCode::System);
}

// The resolver reports its own errors; EAI_SYSTEM means errno holds the cause.
std::string resolverText(int result, int savedErrno)
{
    if (result == EAI_SYSTEM)
        return System::errorText(savedErrno);
    return gai_strerror(result);
}

// Throws for a negative descriptor or a failing getsockname, so callers can use the address
// unchecked. There is room for an IPv4 address only: the socket must be an AF_INET one.
void localAddress(int socket, sockaddr_in &address)
{
    if (socket < 0)
        throw InvalidArgumentException("Error: Invalid sock argument.", ErrorCode::InvalidArgument);
    std::memset(&address, 0, sizeof address);
    socklen_t length = sizeof address;
    if (getsockname(socket, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        throwSystem("getsockname", System::errorText(errno));
}

} // namespace

Net::Net() = default;
Net::~Net() = default;

void Net::startup()
{
    started = true;
}

std::string Net::errorText()
{
    return System::errorText(errno);
}

char *Net::inetNtop(int family, const void *address, char *buffer, int bufferSize)
{
    if (!address || !buffer || bufferSize <= 0 || family != AF_INET)
        return nullptr;
    // Converted into a local buffer first, so the caller's buffer stays untouched when the text
    // does not fit.
    char text[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, address, text, sizeof text))
        return nullptr;
    const size_t length = std::strlen(text);
    if (length + 1 > static_cast<size_t>(bufferSize))
        return nullptr;
    std::memcpy(buffer, text, length);
    return buffer;
}

std::string Net::getSocketHostName(int socket)
{
    if (!started)
        startup();
    sockaddr_in address;
    localAddress(socket, address);
    char name[1025] = {};
    // NI_NAMEREQD makes an address without a name an error; otherwise the numeric text would come
    // back as if it were a host name.
    const int result = getnameinfo(reinterpret_cast<const sockaddr *>(&address), sizeof address,
                                   name, sizeof name, nullptr, 0, NI_NAMEREQD);
    // Saved at once, since building the message may change errno; resolverText() uses it only for
    // EAI_SYSTEM.
    const int savedErrno = errno;
    if (result != 0)
        throwSystem("getnameinfo", resolverText(result, savedErrno));
    return name;
}

std::string Net::getSocketIp(int socket)
{
    if (!started)
        startup();
    sockaddr_in address;
    localAddress(socket, address);
    char text[64] = {};
    if (!inetNtop(AF_INET, &address.sin_addr, text, sizeof text))
        throwSystem("inet_ntop", errorText());
    return text;
}

std::string Net::resolveHost(const std::string &host)
{
    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const int result = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    const int savedErrno = errno;
    if (result != 0 || !found)
        throwSystem("gethostbyname", resolverText(result, savedErrno));
    char text[64] = {};
    const auto *address = reinterpret_cast<const sockaddr_in *>(found->ai_addr);
    const bool converted = inetNtop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr;
    // The list is freed before the check below can throw; the text has already been copied out of
    // it.
    freeaddrinfo(found);
    if (!converted)
        throwSystem("gethostbyname", "address has no text form");
    return text;
}

std::vector<std::string> Net::addressesOf(const std::string &host)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    // Asking for one socket type keeps the resolver from returning an entry per type for the same
    // address.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    std::vector<std::string> addresses;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0)
        return addresses;
    for (const addrinfo *entry = found; entry; entry = entry->ai_next) {
        // NI_NUMERICHOST only formats the address, with no reverse look-up. An entry that cannot
        // be formatted or is already listed is skipped, and the linear search keeps the resolver's
        // order.
        char text[NI_MAXHOST] = {};
        if (::getnameinfo(entry->ai_addr, entry->ai_addrlen, text, sizeof text, nullptr, 0,
                          NI_NUMERICHOST)
                == 0
            && std::find(addresses.begin(), addresses.end(), text) == addresses.end())
            addresses.push_back(text);
    }
    ::freeaddrinfo(found);
    return addresses;
}

int Net::openProbeSocket()
{
    FileDescriptor socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socket)
        throwSystem("socket", System::errorText(errno));
    sockaddr_in destination {};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(probePort);
    inet_pton(AF_INET, probeAddress, &destination.sin_addr);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr *>(&destination),
                  sizeof destination)
        != 0)
        throwSystem("connect", System::errorText(errno));
    // Ownership passes to the caller here; until this point a throw leaves the descriptor to the
    // wrapper.
    return socket.release();
}

std::string Net::getHostName()
{
    if (!started)
        startup();
    // Held in a wrapper so that the probe socket stays open while its address is read and is
    // closed even if the name look-up throws.
    const FileDescriptor socket(openProbeSocket());
    return getSocketHostName(socket.get());
}

std::string Net::getIp(const char *host)
{
    if (!started)
        startup();
    if (host && *host)
        return resolveHost(host);
    const FileDescriptor socket(openProbeSocket());
    return getSocketIp(socket.get());
}

std::string Net::getIp(const std::string &host)
{
    return getIp(host.c_str());
}

bool Net::isLoopback(const std::string &address)
{
    in_addr v4 {};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    std::string text = address;
    if (text.size() > 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    in6_addr v6 {};
    if (inet_pton(AF_INET6, text.c_str(), &v6) != 1)
        return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6))
        return true;
    // In the mapped form the IPv4 address fills bytes 12 to 15, so byte 12 is its first octet.
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

bool Net::isLoopbackHost(const std::string &host)
{
    return strcasecmp(host.c_str(), "localhost") == 0 || isLoopback(host);
}

bool Net::Address::operator==(const Address &other) const
{
    // Compares all 16 bytes for IPv4 too, which works because parseAddress() leaves the 12 unused
    // ones zero.
    return family == other.family && std::memcmp(bytes, other.bytes, sizeof bytes) == 0;
}

bool Net::Address::isUnspecified() const
{
    static const unsigned char zero[16] = {};
    return std::memcmp(bytes, zero, sizeof bytes) == 0;
}

bool Net::parseAddress(const std::string &text, Address &address)
{
    address = Address();
    std::string numeric = text;
    if (numeric.size() > 2 && numeric.front() == '[' && numeric.back() == ']')
        numeric = numeric.substr(1, numeric.size() - 2);
    if (inet_pton(AF_INET, numeric.c_str(), address.bytes) == 1) {
        address.family = AF_INET;
        return true;
    }
    in6_addr v6 {};
    if (inet_pton(AF_INET6, numeric.c_str(), &v6) != 1)
        return false;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        address.family = AF_INET;
        std::memcpy(address.bytes, v6.s6_addr + 12, 4);
    } else {
        address.family = AF_INET6;
        std::memcpy(address.bytes, v6.s6_addr, 16);
    }
    return true;
}

bool Net::socketAddress(const std::string &text, int port, sockaddr_storage &storage,
                        socklen_t &length)
{
    std::string host = text;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    // Both pointers view this one storage. Zeroing it first leaves the fields not set below, such
    // as the IPv6 scope and flow information, at zero.
    storage = sockaddr_storage {};
    auto *v4 = reinterpret_cast<sockaddr_in *>(&storage);
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&storage);
    if (host.empty() || inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        // The cast keeps 16 bits only, so the caller must pass a port from 0 to 65535: 65536 would
        // turn into 0.
        v4->sin_port = htons(static_cast<uint16_t>(port));
        if (host.empty())
            v4->sin_addr.s_addr = htonl(INADDR_ANY);
        length = sizeof *v4;
        return true;
    }
    if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        length = sizeof *v6;
        return true;
    }
    return false;
}

namespace {

// A system error text as a phrase: "Connection refused" reads "connection refused".
std::string phrase(std::string text)
{
    // A second character up to 'Z' marks an abbreviation, which keeps its capital: "I/O error"
    // stays as it is.
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && (text.size() < 2 || text[1] > 'Z'))
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

// The error of one connection attempt to this address; 0 once it is made.
int tryConnect(const addrinfo &address, int timeoutMs)
{
    FileDescriptor socket(::socket(address.ai_family,
                                   address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                   address.ai_protocol));
    if (socket.get() < 0)
        return errno;
    if (::connect(socket.get(), address.ai_addr, address.ai_addrlen) == 0)
        return 0;
    // A non-blocking connect normally reports EINPROGRESS and goes on in the background; any other
    // error is final.
    if (errno != EINPROGRESS)
        return errno;
    pollfd watched { socket.get(), POLLOUT, 0 };
    int ready;
    // A signal may interrupt the wait while the attempt is still pending, so EINTR polls again.
    do {
        ready = ::poll(&watched, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0)
        return ETIMEDOUT;
    int error = 0;
    socklen_t length = sizeof error;
    // The socket becomes ready on failure as well as on success; SO_ERROR tells which, with 0 for
    // a made connection.
    if (ready < 0 || ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return errno;
    return error;
}

} // namespace

std::string Net::connectFailure(const std::string &host, int port, int timeoutMs)
{
    if (port <= 0 || port > 65535)
        return "no such port (" + std::to_string(port) + ")";
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const int lookup = ::getaddrinfo(host.empty() ? "localhost" : host.c_str(),
                                     std::to_string(port).c_str(), &hints, &found);
    if (lookup != 0)
        return "unknown host (" + phrase(::gai_strerror(lookup)) + ")";
    int error = 0;
    // The first address that accepts ends the search. When none does, the error of the last one
    // tried is reported.
    for (const addrinfo *address = found; address; address = address->ai_next) {
        error = tryConnect(*address, timeoutMs);
        if (error == 0)
            break;
    }
    ::freeaddrinfo(found);
    if (error == 0)
        return std::string();
    // Rounds up to whole seconds, so a short wait never reads as 0 s: 500 ms gives 1, 1500 gives 2
    // and 2000 stays 2.
    if (error == ETIMEDOUT)
        return "no answer within " + std::to_string((timeoutMs + 999) / 1000) + " s";
    return phrase(System::errorText(error));
}

std::string Net::endpointText(const std::string &address, int port)
{
    // A colon marks an IPv6 address, and one already in brackets is left alone. front() is reached
    // only once a colon was found, so empty text is fine.
    const bool ipv6 = address.find(':') != std::string::npos && address.front() != '[';
    return (ipv6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

} // namespace qel
