/*
 * Keeps an output's list of the connections that feed it, filled and emptied by the session. The
 * list holds weak pointers because a connection owns its output, and strong ones would form a
 * cycle.
 */
#include "platform/camera/CaptureOutput.h"

#include <algorithm>

namespace kestrel {

CaptureOutput::~CaptureOutput() = default;

std::shared_ptr<CaptureConnection> CaptureOutput::connection(MediaType type) const
{
    std::lock_guard lock(connectionsMutex_);
    for (const auto& weak : connections_) {
        if (auto connection = weak.lock(); connection && connection->mediaType() == type)
            return connection;
    }
    return nullptr;
}

void CaptureOutput::attach(const std::shared_ptr<CaptureConnection>& connection)
{
    std::lock_guard lock(connectionsMutex_);
    connections_.push_back(connection);
}

void CaptureOutput::detach(const CaptureConnection* connection)
{
    std::lock_guard lock(connectionsMutex_);
    // Expired entries are swept out along with the requested one.
    std::erase_if(connections_, [connection](const auto& weak) {
        auto locked = weak.lock();
        return !locked || locked.get() == connection;
    });
}

} // namespace kestrel
