/*
 * Turns the kernel's link, address and route tables into path reports. The constructor opens the
 * sockets, start() launches run() on a worker thread, and cancel() wakes and joins it. After a
 * change, run() waits for quiet and has readPath() fetch the three tables through dump() and
 * combine them by interface index. Events and queries use separate sockets, so notifications do
 * not mix with dump answers. queryMutex_ guards the query socket and its sequence number, because
 * currentPath() may run on another thread while the worker reads.
 */
#include "platform/network/NetlinkPathSource.h"

#include "platform/Log.h"

#include <linux/if_arp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

namespace kestrel::network {

namespace {

constexpr int kSettleMs = 30;        // events of one change arrive in a burst
constexpr int kMaxSettleRounds = 20; // but a flapping link must not starve reports
// Bounds each blocking receive on the query socket, so a missing answer fails the dump instead of
// hanging its caller.
constexpr int kQueryTimeoutSeconds = 2;

struct Link {
    std::string name;
    unsigned type = 0;
    unsigned flags = 0;
};

bool isUp(const Link& link)
{
    return (link.flags & IFF_UP) && (link.flags & IFF_RUNNING);
}

bool isLoopback(const Link& link)
{
    return (link.flags & IFF_LOOPBACK) || link.type == ARPHRD_LOOPBACK;
}

// Attributes following a fixed header inside one netlink message.
template <typename Visit>
void forEachAttribute(const nlmsghdr* message, std::size_t headerSize, Visit visit)
{
    const auto* attr = reinterpret_cast<const rtattr*>(
        reinterpret_cast<const char*>(NLMSG_DATA(message)) + NLMSG_ALIGN(headerSize));
    // What is left of the message after both headers. RTA_NEXT lowers it by each attribute's
    // aligned size, and RTA_OK ends the walk at an attribute that claims more bytes than remain.
    int length = static_cast<int>(message->nlmsg_len) - static_cast<int>(NLMSG_LENGTH(headerSize));
    for (; length > 0 && RTA_OK(attr, length); attr = RTA_NEXT(attr, length))
        visit(attr);
}

std::string readFirstLine(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

bool isSafeName(const std::string& name)
{
    // The name becomes a single path component under the sysfs root, so one that would lead to
    // another folder or cut the path short is refused.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos
        && name.find('\0') == std::string::npos;
}

} // namespace

// The link type is tested last because Wi-Fi devices commonly report ARPHRD_ETHER too. When the
// name is refused or the index differs, the sysfs hints stay empty and an Ethernet-type link
// counts as wired.
InterfaceType classifyInterface(const std::string& sysfsNetRoot, const std::string& name, int index,
                                unsigned linkType, unsigned flags)
{
    if ((flags & IFF_LOOPBACK) || linkType == ARPHRD_LOOPBACK)
        return InterfaceType::loopback;
    std::string devtype;
    bool wireless = false;
    if (isSafeName(name)) {
        const std::filesystem::path dir = std::filesystem::path(sysfsNetRoot) / name;
        std::error_code ec;
        if (readFirstLine(dir / "ifindex") == std::to_string(index)) {
            wireless = std::filesystem::exists(dir / "wireless", ec) || std::filesystem::exists(dir / "phy80211", ec);
            std::ifstream uevent(dir / "uevent");
            std::string line;
            while (std::getline(uevent, line)) {
                // The prefix is eight characters long, so "DEVTYPE=wwan" leaves "wwan".
                if (line.rfind("DEVTYPE=", 0) == 0)
                    devtype = line.substr(8);
            }
        }
    }
    if (wireless || devtype == "wlan")
        return InterfaceType::wifi;
    if (devtype == "wwan")
        return InterfaceType::cellular;
    if (linkType == ARPHRD_ETHER)
        return InterfaceType::wiredEthernet;
    return InterfaceType::other;
}

NetlinkPathSource::NetlinkPathSource()
{
    // Joined to its groups here, before run() makes its first read, so a change that falls between
    // the two is queued and leads to another read.
    eventSocket_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (eventSocket_ >= 0) {
        int size = 1 << 20;
        ::setsockopt(eventSocket_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE
            | RTMGRP_IPV6_ROUTE;
        if (::bind(eventSocket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(eventSocket_);
            eventSocket_ = -1;
        }
    }
    querySocket_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (querySocket_ >= 0) {
        timeval timeout{kQueryTimeoutSeconds, 0};
        ::setsockopt(querySocket_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        if (::bind(querySocket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(querySocket_);
            querySocket_ = -1;
        }
    }
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

NetlinkPathSource::~NetlinkPathSource()
{
    // The worker polls these descriptors, so it has to end before they are closed; a closed number
    // can be reused elsewhere in the process.
    cancel();
    for (int fd : {eventSocket_, querySocket_, wakeFd_}) {
        if (fd >= 0)
            ::close(fd);
    }
}

void NetlinkPathSource::start(Handler handler)
{
    if (started_ || stopping_)
        return;
    started_ = true;
    // Set before the thread exists, so run() can use it without a lock.
    handler_ = std::move(handler);
    worker_ = std::thread([this] { run(); });
}

void NetlinkPathSource::cancel()
{
    stopping_ = true;
    if (wakeFd_ >= 0) {
        const std::uint64_t one = 1;
        // Nothing reads the counter back, so the descriptor stays readable and any later poll in
        // run() returns at once.
        [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof one);
    }
    // A handler that calls cancel() is on the worker itself, and a thread cannot join itself; the
    // loop then ends after the handler returns. From any other thread, the join waits out a
    // handler call in progress.
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id())
        worker_.join();
}

// Sends one table request and passes each answer to `visit` until NLMSG_DONE. Returns false on a
// missing socket, a send or receive error, a timeout or an error reply. Messages visited before a
// failure have already had their effect, so the caller must discard what it collected. The caller
// holds queryMutex_.
bool NetlinkPathSource::dump(int type, int family, const std::function<void(const void*)>& visit)
{
    if (querySocket_ < 0)
        return false;
    struct {
        nlmsghdr header;
        union {
            ifinfomsg link;
            ifaddrmsg address;
            rtmsg route;
        } body;
    } request{};
    std::size_t bodySize = type == RTM_GETLINK ? sizeof(ifinfomsg)
        : type == RTM_GETADDR                  ? sizeof(ifaddrmsg)
                                               : sizeof(rtmsg);
    // Covers the header and the matching body only: 16 + 16 bytes for links, 16 + 8 for addresses,
    // 16 + 12 for routes.
    request.header.nlmsg_len = NLMSG_LENGTH(bodySize);
    request.header.nlmsg_type = static_cast<std::uint16_t>(type);
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = ++sequence_;
    if (type == RTM_GETLINK)
        request.body.link.ifi_family = static_cast<unsigned char>(family);
    else if (type == RTM_GETADDR)
        request.body.address.ifa_family = static_cast<unsigned char>(family);
    else
        request.body.route.rtm_family = static_cast<unsigned char>(family);

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(querySocket_, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) < 0)
        return false;

    alignas(nlmsghdr) char buffer[32768];
    for (;;) {
        const ssize_t received = ::recv(querySocket_, buffer, sizeof buffer, 0);
        if (received < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        int length = static_cast<int>(received);
        for (auto* message = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(message, length);
             message = NLMSG_NEXT(message, length)) {
            if (message->nlmsg_seq != request.header.nlmsg_seq)
                continue; // a late answer to an earlier, abandoned query
            if (message->nlmsg_type == NLMSG_DONE)
                return true;
            if (message->nlmsg_type == NLMSG_ERROR)
                return false;
            visit(message);
        }
    }
}

NetworkPath NetlinkPathSource::currentPath()
{
    // Without a view of the network there is no path out.
    return readPath().value_or(NetworkPath{});
}

// Empty when one of the three dumps fails. The && chain stops at the first failure, so a half-read
// state does not become a path.
std::optional<NetworkPath> NetlinkPathSource::readPath()
{
    std::lock_guard lock(queryMutex_);
    std::map<int, Link> links;
    std::set<int> addressed;
    std::set<int> defaultRouted;

    const bool ok = dump(RTM_GETLINK, AF_UNSPEC, [&](const void* raw) {
        const auto* message = static_cast<const nlmsghdr*>(raw);
        if (message->nlmsg_type != RTM_NEWLINK)
            return;
        const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(message));
        Link link;
        link.type = info->ifi_type;
        link.flags = info->ifi_flags;
        forEachAttribute(message, sizeof(ifinfomsg), [&](const rtattr* attr) {
            // The payload normally ends in a zero byte, which strnlen leaves out; without one, it
            // stops at the payload's end.
            if (attr->rta_type == IFLA_IFNAME)
                link.name.assign(static_cast<const char*>(RTA_DATA(attr)), strnlen(static_cast<const char*>(RTA_DATA(attr)), RTA_PAYLOAD(attr)));
        });
        links[info->ifi_index] = std::move(link);
    }) && dump(RTM_GETADDR, AF_UNSPEC, [&](const void* raw) {
        const auto* message = static_cast<const nlmsghdr*>(raw);
        if (message->nlmsg_type != RTM_NEWADDR)
            return;
        const auto* info = static_cast<const ifaddrmsg*>(NLMSG_DATA(message));
        // The header has room for only 8 bits of flags; IFA_FLAGS, when present, carries all 32
        // and replaces them.
        std::uint32_t flags = info->ifa_flags;
        forEachAttribute(message, sizeof(ifaddrmsg), [&](const rtattr* attr) {
            if (attr->rta_type == IFA_FLAGS && RTA_PAYLOAD(attr) >= sizeof(std::uint32_t))
                std::memcpy(&flags, RTA_DATA(attr), sizeof flags);
        });
        if (flags & (IFA_F_TENTATIVE | IFA_F_DADFAILED))
            return; // not usable yet, or never
        // IPv6 link-local addresses exist on every up link and reach nowhere beyond it.
        if (info->ifa_family == AF_INET || (info->ifa_family == AF_INET6 && info->ifa_scope == RT_SCOPE_UNIVERSE))
            addressed.insert(static_cast<int>(info->ifa_index));
    }) && dump(RTM_GETROUTE, AF_UNSPEC, [&](const void* raw) {
        const auto* message = static_cast<const nlmsghdr*>(raw);
        if (message->nlmsg_type != RTM_NEWROUTE)
            return;
        const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(message));
        // A destination of length zero is a default route. Requiring RTN_UNICAST leaves out
        // unreachable and blackhole defaults, which lead nowhere, and the local table describes
        // the host's own addresses.
        if ((route->rtm_family != AF_INET && route->rtm_family != AF_INET6) || route->rtm_dst_len != 0
            || route->rtm_type != RTN_UNICAST || route->rtm_table == RT_TABLE_LOCAL)
            return;
        forEachAttribute(message, sizeof(rtmsg), [&](const rtattr* attr) {
            if (attr->rta_type == RTA_OIF && RTA_PAYLOAD(attr) >= sizeof(int)) {
                int index = 0;
                std::memcpy(&index, RTA_DATA(attr), sizeof index);
                defaultRouted.insert(index);
            } else if (attr->rta_type == RTA_MULTIPATH) {
                // A multipath default lists its interfaces as next hops instead of a single
                // RTA_OIF. A hop shorter than its own header or longer than the rest ends the
                // walk, so a zero length cannot loop forever.
                const auto* hop = static_cast<const rtnexthop*>(RTA_DATA(attr));
                int left = static_cast<int>(RTA_PAYLOAD(attr));
                while (left >= static_cast<int>(sizeof(rtnexthop)) && hop->rtnh_len >= sizeof(rtnexthop)
                       && hop->rtnh_len <= left) {
                    defaultRouted.insert(hop->rtnh_ifindex);
                    left -= RTNH_ALIGN(hop->rtnh_len);
                    hop = RTNH_NEXT(hop);
                }
            }
        });
    });

    if (!ok)
        return std::nullopt;
    NetworkPath path;
    bool satisfied = false;
    // An interface must appear in all three tables. If 2 and 3 are both up with an address but
    // only 2 has a default route, only the type of 2 is added.
    for (const auto& [index, link] : links) {
        if (!isUp(link) && !isLoopback(link))
            continue;
        if (!addressed.count(index) || !defaultRouted.count(index))
            continue;
        path.interfaceTypes.insert(classifyInterface(sysfsNetRoot_, link.name, index, link.type, link.flags));
        if (!isLoopback(link) && isUp(link))
            satisfied = true;
    }
    path.status = satisfied ? NetworkPath::Status::satisfied : NetworkPath::Status::unsatisfied;
    return path;
}

void NetlinkPathSource::run()
{
    NetworkPath last;
    bool reported = false;
    const auto report = [&] {
        // A query that fails keeps the last path: one lost answer is no reason to
        // announce that the network went away.
        auto read = readPath();
        if (!read && reported)
            return;
        const auto path = read.value_or(NetworkPath{});
        if (reported && path == last)
            return;
        last = path;
        reported = true;
        if (!stopping_)
            handler_(path);
    };
    // Comes before the validity check so that the handler gets a first path even when a socket
    // could not be opened.
    report();
    if (!isValid()) {
        log::error(log::Category::network, "Network path source unavailable: cannot open rtnetlink sockets");
        return;
    }

    alignas(nlmsghdr) char buffer[16384];
    // Only the fact that something changed matters, not the messages: a
    // full read follows. An overflowed socket (ENOBUFS) says the same.
    const auto drain = [&] {
        // Reads until the queue is empty; leftovers would make the next poll return at once.
        for (;;) {
            const ssize_t received = ::recv(eventSocket_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (received > 0 || (received < 0 && (errno == ENOBUFS || errno == EINTR)))
                continue;
            return;
        }
    };
    while (!stopping_) {
        pollfd fds[2] = {{eventSocket_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents || stopping_)
            return;
        // POLLERR is how an overflowed queue shows itself; the recv in drain() then picks up the
        // ENOBUFS and clears it.
        if (!(fds[0].revents & (POLLIN | POLLERR)))
            continue;
        drain();
        // Wait for the burst to end: a link going down is followed by its
        // address and route removals.
        for (int round = 0; round < kMaxSettleRounds && !stopping_; ++round) {
            // Each round waits at most 30 ms and there are at most 20, so a link that keeps
            // changing delays its report by about 600 ms. A silent round or a wake ends the wait
            // early.
            pollfd more[2] = {{eventSocket_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
            if (::poll(more, 2, kSettleMs) <= 0 || more[1].revents)
                break;
            drain();
        }
        if (!stopping_)
            report();
    }
}

} // namespace kestrel::network
