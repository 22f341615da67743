#pragma once

#include <functional>
#include <set>
#include <string>

namespace kestrel::network {

// The kinds of interface a path can use.
enum class InterfaceType { wifi, cellular, wiredEthernet, loopback, other };

// One observation of the machine's network path.
struct NetworkPath {
    // `unrecognized` stands for any status a source cannot name.
    enum class Status { satisfied, unsatisfied, requiresConnection, unrecognized };

    Status status = Status::unsatisfied;
    // The kinds of the interfaces the path goes through.
    std::set<InterfaceType> interfaceTypes;

    bool usesInterfaceType(InterfaceType type) const { return interfaceTypes.count(type) != 0; }
    bool operator==(const NetworkPath&) const = default;
};

// A source of path updates. start() begins delivering: the current path
// first, then every change, each by a call of `handler` on the source's own
// thread. cancel() stops delivery; once it returns the handler is not called
// again. A cancelled source cannot be started again.
class NetworkPathSource {
public:
    using Handler = std::function<void(const NetworkPath&)>;
    virtual ~NetworkPathSource() = default;
    virtual void start(Handler handler) = 0;
    virtual void cancel() = 0;
};

const char* toString(InterfaceType type);
std::string describe(const NetworkPath& path);

} // namespace kestrel::network
