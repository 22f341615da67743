#include "core/streaming/rtmp/RtmpUrl.h"
#include "core/streaming/rtmp/RtmpError.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace kestrel::rtmp {

const char* errorKindName(RtmpErrorKind kind)
{
    switch (kind) {
    case RtmpErrorKind::invalidUrl: return "invalidUrl";
    case RtmpErrorKind::dnsFailure: return "dnsFailure";
    case RtmpErrorKind::connectionRefused: return "connectionRefused";
    case RtmpErrorKind::networkFailure: return "networkFailure";
    case RtmpErrorKind::tlsFailure: return "tlsFailure";
    case RtmpErrorKind::handshakeFailed: return "handshakeFailed";
    case RtmpErrorKind::serverClosed: return "serverClosed";
    case RtmpErrorKind::protocolViolation: return "protocolViolation";
    case RtmpErrorKind::timedOut: return "timedOut";
    case RtmpErrorKind::cancelled: return "cancelled";
    case RtmpErrorKind::notConnected: return "notConnected";
    case RtmpErrorKind::commandFailed: return "commandFailed";
    }
    return "unknown";
}

std::string RtmpUrl::loggable() const
{
    return tcUrl;
}

std::optional<RtmpUrl> RtmpUrl::parse(const std::string& text, std::string* error)
{
    auto fail = [error](const char* why) -> std::optional<RtmpUrl> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    RtmpUrl url;
    const auto schemeEnd = text.find("://");
    if (schemeEnd == std::string::npos)
        return fail("the URL has no scheme (rtmp:// or rtmps://)");
    std::string scheme = text.substr(0, schemeEnd);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    if (scheme == "rtmp")
        url.secure = false;
    else if (scheme == "rtmps")
        url.secure = true;
    else
        return fail("the URL's scheme is not rtmp or rtmps");

    const std::size_t authorityStart = schemeEnd + 3;
    std::size_t authorityEnd = text.find_first_of("/?", authorityStart);
    if (authorityEnd == std::string::npos)
        authorityEnd = text.size();
    const std::string authority = text.substr(authorityStart, authorityEnd - authorityStart);
    if (authority.find('@') != std::string::npos)
        return fail("user names in the URL are not supported");

    std::string portText;
    if (!authority.empty() && authority[0] == '[') {
        const auto close = authority.find(']');
        if (close == std::string::npos)
            return fail("unterminated IPv6 address in the URL");
        url.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':')
                return fail("unexpected text after the IPv6 address");
            portText = authority.substr(close + 2);
        }
    } else {
        const auto colon = authority.find(':');
        url.host = authority.substr(0, colon);
        if (colon != std::string::npos)
            portText = authority.substr(colon + 1);
    }
    if (url.host.empty())
        return fail("the URL has no host");
    for (char c : url.host)
        if (std::isspace(static_cast<unsigned char>(c)) || c == '/' || c == '\\')
            return fail("the URL's host is not valid");
    std::transform(url.host.begin(), url.host.end(), url.host.begin(),
                   [](unsigned char c) { return std::tolower(c); });

    url.port = url.secure ? 443 : 1935;
    if (!portText.empty()) {
        unsigned value = 0;
        const auto [ptr, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), value);
        if (ec != std::errc{} || ptr != portText.data() + portText.size() || value == 0 || value > 65535)
            return fail("the URL's port is not a number between 1 and 65535");
        url.port = static_cast<std::uint16_t>(value);
    }

    std::string path = text.substr(authorityEnd);
    if (!path.empty() && path[0] == '/')
        path.erase(0, 1);
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    if (path.empty())
        return fail("the URL has no application (rtmp://host/app)");
    url.app = path;

    const bool ipv6 = url.host.find(':') != std::string::npos;
    url.tcUrl = scheme + "://" + (ipv6 ? "[" + url.host + "]" : url.host);
    if (!portText.empty())
        url.tcUrl += ":" + std::to_string(url.port);
    url.tcUrl += "/" + url.app;
    return url;
}

} // namespace kestrel::rtmp
