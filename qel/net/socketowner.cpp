#include "socketowner.h"

#include "net.h"

#include "qel/filedescriptor.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace qel {

namespace {

const unsigned char MappedPrefix[12] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff };

// Whether the kernel's address of a socket of the family is the address: an IPv4 address is
// also its "::ffff:" form on an IPv6 socket.
bool same(const Net::Address &address, int family, const __be32 *kernel)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(kernel);
    if (family == address.family)
        return std::memcmp(address.bytes, bytes, family == AF_INET ? 4 : 16) == 0;
    return address.family == AF_INET && family == AF_INET6
        && std::memcmp(bytes, MappedPrefix, sizeof MappedPrefix) == 0
        && std::memcmp(bytes + sizeof MappedPrefix, address.bytes, 4) == 0;
}

// A socket diagnostics request about TCP sockets of the family in the states (a mask of
// 1 << state).
inet_diag_req_v2 tcpRequest(int family, unsigned states)
{
    inet_diag_req_v2 request {};
    request.sdiag_family = static_cast<__u8>(family);
    request.sdiag_protocol = IPPROTO_TCP;
    request.idiag_states = states;
    return request;
}

FileDescriptor diagSocket()
{
    return FileDescriptor(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
}

bool send(int diag, const void *message, size_t length)
{
    sockaddr_nl kernel {};
    kernel.nl_family = AF_NETLINK;
    return ::sendto(diag, message, length, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel)
        == static_cast<ssize_t>(length);
}

// The kernel's socket diagnostics, asked the message: the socket its answer comes on, none when
// it cannot be asked.
FileDescriptor ask(const void *message, size_t length)
{
    FileDescriptor diag = diagSocket();
    if (diag && !send(diag.get(), message, length))
        diag.reset();
    return diag;
}

// A socket address in the form parseAddress gives, "::ffff:" IPv4 folded to IPv4.
bool addressOf(const sockaddr_storage &storage, Net::Address &address, int &port)
{
    address = Net::Address();
    if (storage.ss_family == AF_INET) {
        const auto &v4 = reinterpret_cast<const sockaddr_in &>(storage);
        address.family = AF_INET;
        std::memcpy(address.bytes, &v4.sin_addr, 4);
        port = ntohs(v4.sin_port);
        return true;
    }
    if (storage.ss_family != AF_INET6)
        return false;
    const auto &v6 = reinterpret_cast<const sockaddr_in6 &>(storage);
    const auto *bytes = reinterpret_cast<const unsigned char *>(&v6.sin6_addr);
    port = ntohs(v6.sin6_port);
    if (std::memcmp(bytes, MappedPrefix, sizeof MappedPrefix) == 0) {
        address.family = AF_INET;
        std::memcpy(address.bytes, bytes + sizeof MappedPrefix, 4);
    } else {
        address.family = AF_INET6;
        std::memcpy(address.bytes, bytes, 16);
    }
    return true;
}

// Lists the listening TCP sockets of the family on the port: the kernel picks them out by
// port, see looks at each. False when the lookup fails.
bool listeners(int family, int port, const std::function<void(const inet_diag_msg &)> &see)
{
    struct
    {
        nlmsghdr header;
        inet_diag_req_v2 request;
        nlattr attribute;
        inet_diag_bc_op filter[2];
    } message {};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.request = tcpRequest(family, 1u << TCP_LISTEN);
    message.attribute.nla_type = INET_DIAG_REQ_BYTECODE;
    message.attribute.nla_len = sizeof message.attribute + sizeof message.filter;
    // Own port equal, else past the end: refused.
    message.filter[0] = { INET_DIAG_BC_S_EQ, 8, 12 };
    message.filter[1].no = static_cast<unsigned short>(port);
    const FileDescriptor diag = ask(&message, sizeof message);
    if (!diag)
        return false;
    alignas(nlmsghdr) char buffer[32768];
    for (;;) {
        ssize_t length = ::recv(diag.get(), buffer, sizeof buffer, 0);
        if (length < 0 && errno == EINTR)
            continue;
        if (length <= 0)
            return false;
        for (auto *header = reinterpret_cast<nlmsghdr *>(buffer); NLMSG_OK(header, length);
             header = NLMSG_NEXT(header, length)) {
            if (header->nlmsg_type == NLMSG_DONE)
                return true;
            if (header->nlmsg_type == NLMSG_ERROR
                || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                return false;
            const auto *socket = static_cast<const inet_diag_msg *>(NLMSG_DATA(header));
            if (ntohs(socket->id.idiag_sport) == port)
                see(*socket);
        }
    }
}

// What the kernel tells of the one socket whose own end is own:port and whose other end is
// peer:peerPort, looked up by the pair (a dump would walk every socket of the computer). False
// when the lookup fails; found false when no such socket is there.
struct Found
{
    bool found = false;
    uid_t uid = 0;
    bool named = false; // it names its account
    bool waiting = false; // a connection not yet taken from its listener's queue
};

// Asked on diag, a socket diagnostics socket that may have asked before: its reply is the one
// that carries this request's number.
bool lookUp(int diag, int family, const Net::Address &own, int port, const Net::Address &peer,
            int peerPort, Found &result)
{
    static std::atomic<__u32> lastRequest { 0 };
    struct
    {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message {};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = ++lastRequest;
    message.request = tcpRequest(family, ~0u);
    inet_diag_sockid &id = message.request.id;
    id.idiag_sport = htons(static_cast<uint16_t>(port));
    id.idiag_dport = htons(static_cast<uint16_t>(peerPort));
    const auto put = [family](const Net::Address &address, __be32 *kernel) {
        auto *bytes = reinterpret_cast<unsigned char *>(kernel);
        if (family == address.family) {
            std::memcpy(bytes, address.bytes, family == AF_INET ? 4 : 16);
        } else {
            std::memcpy(bytes, MappedPrefix, sizeof MappedPrefix);
            std::memcpy(bytes + sizeof MappedPrefix, address.bytes, 4);
        }
    };
    put(own, id.idiag_src);
    put(peer, id.idiag_dst);
    id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    if (!send(diag, &message, sizeof message))
        return false;
    alignas(nlmsghdr) char buffer[8192];
    const auto *header = reinterpret_cast<const nlmsghdr *>(buffer);
    for (;;) {
        ssize_t length;
        while ((length = ::recv(diag, buffer, sizeof buffer, 0)) < 0 && errno == EINTR) { }
        if (length <= 0 || !NLMSG_OK(header, length))
            return false;
        // A reply an earlier request left unread is not this one's.
        if (header->nlmsg_seq == message.header.nlmsg_seq)
            break;
    }
    if (header->nlmsg_type == NLMSG_ERROR) {
        const auto *error = static_cast<const nlmsgerr *>(NLMSG_DATA(header));
        return header->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) && error->error == -ENOENT;
    }
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        return false;
    const auto *socket = static_cast<const inet_diag_msg *>(NLMSG_DATA(header));
    // The lookup takes a listener when no connection has the pair: that is none.
    const int kind = socket->idiag_family;
    if (socket->idiag_state == TCP_LISTEN || ntohs(socket->id.idiag_sport) != port
        || ntohs(socket->id.idiag_dport) != peerPort || !same(own, kind, socket->id.idiag_src)
        || !same(peer, kind, socket->id.idiag_dst))
        return true;
    result.found = true;
    result.uid = socket->idiag_uid;
    // Only a socket a program holds has an account of its own to tell: a closed one, a
    // time-wait end or one still in a listener's queue shows root whoever made it.
    result.named = socket->idiag_inode != 0;
    const int state = socket->idiag_state;
    result.waiting = !result.named
        && (state == TCP_ESTABLISHED || state == TCP_CLOSE_WAIT || state == TCP_SYN_RECV);
    return true;
}

// The families whose sockets may hold an address: an IPv4 one also on IPv6 sockets.
std::vector<int> familiesOf(const Net::Address &address)
{
    if (address.family == AF_INET)
        return { AF_INET, AF_INET6 };
    return { AF_INET6 };
}

} // namespace

std::optional<uid_t> SocketOwner::ofTcp(const std::string &address, int port,
                                        const std::string &peerAddress, int peerPort, int waitMs)
{
    Net::Address own;
    Net::Address peer;
    if (!Net::parseAddress(address, own) || !Net::parseAddress(peerAddress, peer)
        || peer.family != own.family || port <= 0 || port > 65535 || peerPort <= 0
        || peerPort > 65535)
        return std::nullopt;

    // A web server looks up each new connection: its workers keep their socket rather than
    // open one each time. That socket asks in the network namespace the thread had when it
    // opened it, so a pair it does not find is asked again on a new one.
    thread_local FileDescriptor kept;
    const auto find = [&](Found &found) {
        for (const bool fresh : { !kept, true }) {
            if (fresh)
                kept = diagSocket();
            if (!kept)
                return false;
            found = Found();
            bool answered = true;
            for (const int family : familiesOf(own)) {
                answered = lookUp(kept.get(), family, own, port, peer, peerPort, found);
                if (!answered || found.found)
                    break;
            }
            if (!answered)
                kept.reset();
            if (found.found || (fresh && answered))
                return answered;
        }
        return false;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    std::chrono::milliseconds pause(1);
    for (;;) {
        Found found;
        if (!find(found))
            return std::nullopt;
        if (found.named)
            return found.uid;
        if (!found.waiting || std::chrono::steady_clock::now() >= until)
            return std::nullopt;
        // A program takes a connection from its queue within moments; one that does not is
        // looked at less often.
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(100));
    }
}

std::optional<std::vector<uid_t>> SocketOwner::listening(const std::string &address, int port)
{
    Net::Address wanted;
    if (!Net::parseAddress(address, wanted) || port <= 0 || port > 65535)
        return std::nullopt;
    const Net::Address any4 { AF_INET, {} };
    const Net::Address any6 { AF_INET6, {} };
    std::vector<uid_t> owners;
    for (const int family : familiesOf(wanted)) {
        const bool listed = listeners(family, port, [&](const inet_diag_msg &s) {
            const __be32 *own = s.id.idiag_src;
            if (same(wanted, family, own) || same(family == AF_INET ? any4 : any6, family, own))
                owners.push_back(s.idiag_uid);
        });
        if (!listed)
            return std::nullopt;
    }
    return owners;
}

int SocketOwner::acceptedSocket(const std::string &peerAddress, int peerPort, int port,
                                bool orUnreadable)
{
    Net::Address peer;
    if (!Net::parseAddress(peerAddress, peer))
        return -1;
    DIR *folder = ::opendir("/proc/self/fd");
    if (!folder)
        return -1;
    int found = -1;
    int candidates = 0;
    while (const dirent *entry = ::readdir(folder)) {
        char *end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end || fd < 0 || fd == ::dirfd(folder))
            continue;
        sockaddr_storage storage {};
        socklen_t length = sizeof storage;
        Net::Address address;
        int ownPort = 0;
        int listening = 0;
        socklen_t flagLength = sizeof listening;
        if (::getsockname(int(fd), reinterpret_cast<sockaddr *>(&storage), &length) != 0
            || !addressOf(storage, address, ownPort) || ownPort != port
            || ::getsockopt(int(fd), SOL_SOCKET, SO_ACCEPTCONN, &listening, &flagLength) != 0
            || listening)
            continue;
        storage = {};
        length = sizeof storage;
        if (::getpeername(int(fd), reinterpret_cast<sockaddr *>(&storage), &length) == 0) {
            int otherPort = 0;
            if (!addressOf(storage, address, otherPort) || otherPort != peerPort
                || !(address == peer))
                continue;
        } else if (errno != ENOTCONN || !orUnreadable) {
            continue;
        }
        found = int(fd);
        ++candidates;
    }
    ::closedir(folder);
    return candidates == 1 ? found : -1;
}

std::string SocketOwner::accountText(uid_t uid)
{
    passwd entry {};
    passwd *found = nullptr;
    std::vector<char> buffer(16384);
    const std::string number = "uid " + std::to_string(uid);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return "account " + number;
    return "account \"" + std::string(found->pw_name) + "\" (" + number + ")";
}

std::optional<uid_t> SocketOwner::accountNamed(const std::string &name)
{
    passwd entry {};
    passwd *found = nullptr;
    std::vector<char> buffer(16384);
    if (name.empty() || ::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0
        || !found)
        return std::nullopt;
    return found->pw_uid;
}

std::string SocketOwner::ownAddress(int socket)
{
    sockaddr_storage storage {};
    socklen_t length = sizeof storage;
    Net::Address address;
    int port = 0;
    if (::getsockname(socket, reinterpret_cast<sockaddr *>(&storage), &length) != 0
        || !addressOf(storage, address, port))
        return std::string();
    char text[INET6_ADDRSTRLEN] = {};
    return ::inet_ntop(address.family, address.bytes, text, sizeof text) ? text : std::string();
}

} // namespace qel
