#pragma once

#include "platform/network/NetworkPath.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kestrel::network {

// The Linux network path, watched over rtnetlink.
//
// The path is satisfied when some interface other than loopback is up (administratively
// and with carrier), holds an IPv4 address or a global IPv6 address, and carries a
// default route. The path's interfaces are the interfaces that carry a default route
// and are up with an address. Their kinds come from sysfs: a wireless interface is
// Wi-Fi, a "wwan" device is cellular, loopback is loopback, any other Ethernet-type
// link is wired Ethernet, and the rest (tunnels, PPP, …) are "other".
//
// The netlink sockets are opened by the constructor, so they belong to the network
// namespace of the constructing thread. A worker thread listens for link, address and
// route events; after each burst of events it reads the whole state again and reports
// the path when it differs from the last one reported.
class NetlinkPathSource final : public NetworkPathSource {
public:
    NetlinkPathSource();
    ~NetlinkPathSource() override;

    void start(Handler handler) override;
    void cancel() override;

    // False when the netlink sockets could not be opened; such a source reports one
    // unsatisfied path and nothing after it.
    bool isValid() const { return eventSocket_ >= 0 && querySocket_ >= 0; }

    // Reads the current path once, synchronously (for diagnostics and tests).
    NetworkPath currentPath();

    // Where interface kinds are read from; tests point it at a folder of their own.
    void setSysfsNetRoot(std::string path) { sysfsNetRoot_ = std::move(path); }

private:
    void run();
    std::optional<NetworkPath> readPath();
    bool dump(int type, int family, const std::function<void(const void* message)>& visit);

    int eventSocket_ = -1;
    int querySocket_ = -1;
    int wakeFd_ = -1;
    std::uint32_t sequence_ = 1;
    std::string sysfsNetRoot_ = "/sys/class/net";
    std::mutex queryMutex_;
    Handler handler_;
    std::thread worker_;
    std::atomic<bool> stopping_{false};
    bool started_ = false;
};

} // namespace kestrel::network

namespace kestrel::network {

// The kind of interface `name` (kernel index `index`, ARPHRD link type `linkType`,
// IFF_* `flags`), looked up under `sysfsNetRoot` (normally /sys/class/net). The
// sysfs entry is trusted only when its "ifindex" matches: an interface of another
// network namespace may share the name.
InterfaceType classifyInterface(const std::string& sysfsNetRoot, const std::string& name, int index,
                                unsigned linkType, unsigned flags);

} // namespace kestrel::network
