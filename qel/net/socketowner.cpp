#include "socketowner.h"

#include "qel/application.h"

#include "net.h"

#include "qel/filedescriptor.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace qel {

namespace {

bool same(const Net::Address &address, const __be32 *kernel)
{
    return std::memcmp(address.bytes, kernel, address.family == AF_INET ? 4 : 16) == 0;
}

} // namespace

std::optional<uid_t> SocketOwner::ofTcp(const std::string &address, int port,
                                        const std::string &peerAddress, int peerPort)
{
    Net::Address own;
    Net::Address peer;
    if (!Net::parseAddress(address, own)
        || (!peerAddress.empty() && !Net::parseAddress(peerAddress, peer))
        || (!peerAddress.empty() && peer.family != own.family) || port <= 0 || port > 65535
        || peerPort <= 0 || peerPort > 65535)
        return std::nullopt;

    const FileDescriptor diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!diag)
        return std::nullopt;
    // Every established TCP socket of the family; the exact pair is picked out below. The
    // kernel's own lookup of one socket would need the local address of the connection, which
    // a server on every address does not know.
    struct
    {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message {};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.request.sdiag_family = static_cast<__u8>(own.family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = 1u << TCP_ESTABLISHED;
    sockaddr_nl kernel {};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(diag.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr *>(&kernel),
                 sizeof kernel)
        != static_cast<ssize_t>(sizeof message))
        return std::nullopt;

    std::optional<uid_t> owner;
    bool ambiguous = false;
    alignas(nlmsghdr) char buffer[32768];
    for (;;) {
        ssize_t length = ::recv(diag.get(), buffer, sizeof buffer, 0);
        if (length < 0 && errno == EINTR)
            continue;
        if (length <= 0)
            return std::nullopt;
        for (auto *header = reinterpret_cast<nlmsghdr *>(buffer); NLMSG_OK(header, length);
             header = NLMSG_NEXT(header, length)) {
            if (header->nlmsg_type == NLMSG_DONE)
                return ambiguous ? std::nullopt : owner;
            if (header->nlmsg_type == NLMSG_ERROR
                || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                return std::nullopt;
            const auto *socket = static_cast<const inet_diag_msg *>(NLMSG_DATA(header));
            const inet_diag_sockid &id = socket->id;
            if (socket->idiag_state != TCP_ESTABLISHED || ntohs(id.idiag_sport) != port
                || ntohs(id.idiag_dport) != peerPort || !same(own, id.idiag_src)
                || (!peerAddress.empty() && !same(peer, id.idiag_dst)))
                continue;
            // A socket no program holds any more (closed, its end still in the kernel) has
            // no account to tell.
            if (socket->idiag_inode == 0)
                continue;
            if (owner && *owner != socket->idiag_uid)
                ambiguous = true;
            owner = socket->idiag_uid;
        }
    }
}

} // namespace qel
