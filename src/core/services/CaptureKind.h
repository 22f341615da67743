#pragma once

#include <optional>
#include <string_view>

namespace kestrel {

// What a capture is. Stored in history records as "video" or "photo".
enum class CaptureKind { video, photo };

constexpr std::string_view captureKindName(CaptureKind kind)
{
    return kind == CaptureKind::video ? "video" : "photo";
}

constexpr std::optional<CaptureKind> captureKindFromName(std::string_view name)
{
    if (name == "video")
        return CaptureKind::video;
    if (name == "photo")
        return CaptureKind::photo;
    return std::nullopt;
}

} // namespace kestrel
