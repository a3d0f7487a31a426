#include "socketowner.h"

#include "qel/application.h"

#include "net.h"

#include "qel/filedescriptor.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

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

// What the kernel tells of the sockets with the two ends.
struct Matches
{
    int count = 0;
    uid_t uid = 0;
    bool named = false; // the last one names its account
    bool waiting = false; // the last one is a connection not yet taken from its queue
    bool failed = false;
};

// The sockets of the family whose own port and other end's port are these, whatever their
// state but listening: the kernel picks them out by port, the addresses are compared here.
void scan(int family, const Net::Address &own, int port, const Net::Address &peer, int peerPort,
          Matches &matches)
{
    const FileDescriptor diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!diag) {
        matches.failed = true;
        return;
    }
    struct
    {
        nlmsghdr header;
        inet_diag_req_v2 request;
        nlattr attribute;
        inet_diag_bc_op filter[4];
    } message {};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.request.sdiag_family = static_cast<__u8>(family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = 0xfff & ~(1u << TCP_LISTEN);
    message.attribute.nla_type = INET_DIAG_REQ_BYTECODE;
    message.attribute.nla_len = sizeof message.attribute + sizeof message.filter;
    // Own port equal, else past the end (refused); then the other end's port the same way.
    message.filter[0] = { INET_DIAG_BC_S_EQ, 8, 20 };
    message.filter[1].no = static_cast<unsigned short>(port);
    message.filter[2] = { INET_DIAG_BC_D_EQ, 8, 12 };
    message.filter[3].no = static_cast<unsigned short>(peerPort);
    sockaddr_nl kernel {};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(diag.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr *>(&kernel),
                 sizeof kernel)
        != static_cast<ssize_t>(sizeof message)) {
        matches.failed = true;
        return;
    }

    alignas(nlmsghdr) char buffer[32768];
    for (;;) {
        ssize_t length = ::recv(diag.get(), buffer, sizeof buffer, 0);
        if (length < 0 && errno == EINTR)
            continue;
        if (length <= 0) {
            matches.failed = true;
            return;
        }
        for (auto *header = reinterpret_cast<nlmsghdr *>(buffer); NLMSG_OK(header, length);
             header = NLMSG_NEXT(header, length)) {
            if (header->nlmsg_type == NLMSG_DONE)
                return;
            if (header->nlmsg_type == NLMSG_ERROR
                || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                matches.failed = true;
                return;
            }
            const auto *socket = static_cast<const inet_diag_msg *>(NLMSG_DATA(header));
            const inet_diag_sockid &id = socket->id;
            if (socket->idiag_state == TCP_LISTEN || ntohs(id.idiag_sport) != port
                || ntohs(id.idiag_dport) != peerPort || !same(own, family, id.idiag_src)
                || !same(peer, family, id.idiag_dst))
                continue;
            ++matches.count;
            matches.uid = socket->idiag_uid;
            // Only a socket a program holds has an account of its own to tell: a closed one,
            // a time-wait end or one still in a listener's queue shows root whoever made it.
            matches.named = socket->idiag_inode != 0;
            const int state = socket->idiag_state;
            matches.waiting = !matches.named
                && (state == TCP_ESTABLISHED || state == TCP_CLOSE_WAIT || state == TCP_SYN_RECV);
        }
    }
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

    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    std::chrono::milliseconds pause(1);
    for (;;) {
        Matches matches;
        scan(own.family, own, port, peer, peerPort, matches);
        if (own.family == AF_INET)
            scan(AF_INET6, own, port, peer, peerPort, matches);
        if (matches.failed || matches.count != 1)
            return std::nullopt;
        if (matches.named)
            return matches.uid;
        if (!matches.waiting || std::chrono::steady_clock::now() >= until)
            return std::nullopt;
        // A program takes a connection from its queue within moments; one that does not is
        // looked at less often.
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(100));
    }
}

int SocketOwner::acceptedSocket(const std::string &peerAddress, int peerPort, int port)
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
        } else if (errno != ENOTCONN) {
            continue;
        }
        found = int(fd);
        ++candidates;
    }
    ::closedir(folder);
    return candidates == 1 ? found : -1;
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
