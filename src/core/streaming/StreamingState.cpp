/*
 * Maps error kinds and session states to fixed lowercase names; the strings are literals, so
 * callers may keep the pointers.
 */
#include "core/streaming/StreamingState.h"

namespace kestrel {

const char* liveStreamerErrorKindName(LiveStreamerError::Kind kind)
{
    switch (kind) {
    case LiveStreamerError::Kind::connect: return "connect";
    case LiveStreamerError::Kind::publish: return "publish";
    case LiveStreamerError::Kind::runtime: return "runtime";
    }
    // Reached only by a value outside the enumeration, so the function still returns a usable
    // string.
    return "runtime";
}

const char* StreamingState::name() const
{
    switch (case_) {
    case Case::failed: return "failed";
    case Case::idle: return "idle";
    case Case::connecting: return "connecting";
    case Case::publishing: return "publishing";
    case Case::stopping: return "stopping";
    }
    return "idle";
}

} // namespace kestrel
