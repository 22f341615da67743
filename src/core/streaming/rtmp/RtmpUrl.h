#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace kestrel::rtmp {

// rtmp://host[:port]/app[/more][?query] or rtmps://…; the stream key is not
// part of it (it is the publish name).
struct RtmpUrl {
    bool secure = false;
    std::string host;      // without brackets for IPv6 literals
    std::uint16_t port = 0;
    std::string app;       // path after the host, without the leading slash
    std::string tcUrl;     // scheme://host[:port]/app, as sent in connect

    // The form used in logs and on the terminal: scheme, host, port and app,
    // with a stream key pasted into the path (its last component, when it
    // looks like a key) and any query replaced by a mask.
    std::string loggable() const;

    // The path component loggable() masks (a key pasted into the URL), or
    // empty. Texts that may echo it back (server descriptions) mask it too.
    std::string keyInPath() const;

    static std::optional<RtmpUrl> parse(const std::string& text, std::string* error = nullptr);
};

// True for a path component shaped like a stream key rather than an
// application name: long, or mixing letters with digits and separators.
bool looksLikeStreamKey(std::string_view component);

// `text` with every occurrence of each non-empty secret replaced by a mask.
// For server descriptions and error texts that can quote the key back.
std::string maskSecrets(std::string text, std::initializer_list<std::string_view> secrets);

inline constexpr std::string_view kSecretMask = "<redacted>";

} // namespace kestrel::rtmp
