/*
 * Sorts a refused publish into a failure kind by its status code alone, and gives each kind a
 * fixed English name. Both functions are stateless, so any thread may call them.
 */
#include "core/streaming/PublishingClient.h"

namespace kestrel {

const char* rtmpFailureKindName(RtmpFailureKind kind)
{
    switch (kind) {
    case RtmpFailureKind::unclassified: return "unclassified";
    case RtmpFailureKind::invalidUrl: return "invalidUrl";
    case RtmpFailureKind::unreachable: return "unreachable";
    case RtmpFailureKind::tls: return "tls";
    case RtmpFailureKind::timedOut: return "timedOut";
    case RtmpFailureKind::closed: return "closed";
    case RtmpFailureKind::protocol: return "protocol";
    case RtmpFailureKind::cancelled: return "cancelled";
    case RtmpFailureKind::rejected: return "rejected";
    case RtmpFailureKind::refusedKey: return "refusedKey";
    case RtmpFailureKind::badName: return "badName";
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return "unclassified";
}

RtmpFailureKind publishFailureKind(const std::optional<RtmpStatus>& status)
{
    // Must come first: the comparisons below dereference the optional.
    if (!status)
        return RtmpFailureKind::refusedKey;
    if (status->code == "NetStream.Publish.BadName")
        return RtmpFailureKind::badName;
    if (status->code == "NetStream.Publish.Denied" || status->code == "NetStream.Publish.Unauthorized")
        return RtmpFailureKind::refusedKey;
    // NetStream.Publish.Start would land here too, so rule out success before calling.
    return RtmpFailureKind::rejected;
}

} // namespace kestrel
