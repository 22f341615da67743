#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kestrel::rtmp {

// rtmp://host[:port]/app[/more][?query] or rtmps://…; the stream key is not
// part of it (it is the publish name).
struct RtmpUrl {
    bool secure = false;
    std::string host;      // without brackets for IPv6 literals
    std::uint16_t port = 0;
    std::string app;       // path after the host, without the leading slash
    std::string tcUrl;     // scheme://host[:port]/app, as sent in connect

    // The form used in logs: scheme, host, port and app.
    std::string loggable() const;

    static std::optional<RtmpUrl> parse(const std::string& text, std::string* error = nullptr);
};

} // namespace kestrel::rtmp
