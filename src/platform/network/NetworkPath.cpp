/*
 * Turns interface kinds and whole paths into short texts.
 */
#include "platform/network/NetworkPath.h"

namespace kestrel::network {

const char* toString(InterfaceType type)
{
    switch (type) {
    case InterfaceType::wifi: return "wifi";
    case InterfaceType::cellular: return "cellular";
    case InterfaceType::wiredEthernet: return "wiredEthernet";
    case InterfaceType::loopback: return "loopback";
    case InterfaceType::other: return "other";
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return "other";
}

std::string describe(const NetworkPath& path)
{
    std::string text;
    switch (path.status) {
    case NetworkPath::Status::satisfied: text = "satisfied"; break;
    case NetworkPath::Status::unsatisfied: text = "unsatisfied"; break;
    case NetworkPath::Status::requiresConnection: text = "requiresConnection"; break;
    case NetworkPath::Status::unrecognized: text = "unrecognized"; break;
    }
    // The set iterates in enumerator order, not insertion order, so equal paths give equal text,
    // such as "satisfied wifi wiredEthernet".
    for (auto type : path.interfaceTypes)
        text += std::string(" ") + toString(type);
    return text;
}

} // namespace kestrel::network
