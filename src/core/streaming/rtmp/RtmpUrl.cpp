/*
 * Turns the text of an RTMP address into its parts and produces forms of it that can be logged.
 * Parsing works from left to right, through scheme, authority, port and path, and stops at the
 * first part it cannot accept. It then rebuilds a normalised tcUrl from the pieces. The logging
 * side works on that rebuilt text: it masks the query, then a last path component whose shape
 * suggests a stream key. The same mask serves for other texts that may quote a secret.
 */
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
    // Reached only for a value outside the enumerators; with no default label, compilers can warn
    // when a new kind lacks a case.
    return "unknown";
}

bool looksLikeStreamKey(std::string_view component)
{
    // Application names are short words ("live", "live2", "app"); keys are
    // long random tokens, often grouped with '-' or '_'.
    if (component.size() >= 20)
        return true;
    if (component.size() < 8)
        return false;
    int letters = 0, digits = 0, separators = 0;
    for (char c : component) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalpha(u))
            ++letters;
        else if (std::isdigit(u))
            ++digits;
        else
            ++separators;
    }
    // Letters and digits must both occur, plus either a third digit or a separator. "stream01"
    // (two digits, no separator) is taken for a name, while "abcd-1234" and "stream_1" count as
    // keys.
    return letters > 0 && digits > 0 && (digits >= 3 || separators > 0);
}

std::string maskSecrets(std::string text, std::initializer_list<std::string_view> secrets)
{
    for (std::string_view secret : secrets) {
        if (secret.empty())
            continue;
        // The search resumes behind the inserted mask. Without that, a secret that is itself part
        // of the mask text, such as "red", would be found again in each replacement and the loop
        // would not end.
        for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kSecretMask.size()))
            text.replace(at, secret.size(), kSecretMask);
    }
    return text;
}

namespace {

// Splits app into its path (without query) and the query (with its '?').
std::pair<std::string_view, std::string_view> splitQuery(std::string_view app)
{
    const auto q = app.find('?');
    if (q == std::string_view::npos)
        return {app, {}};
    return {app.substr(0, q), app.substr(q)};
}

} // namespace

// Looks at the last component of the path, with the query cut off first. For "live/abcd-1234?x=1"
// that is "abcd-1234", which is returned; "abcd-1234" alone has fewer than 20 characters and no
// slash, so it stays an application name and the result is empty.
std::string RtmpUrl::keyInPath() const
{
    const auto [path, query] = splitQuery(app);
    const auto slash = path.rfind('/');
    // A single component is the application the server needs; it is a key
    // only when nothing else could be the application's name.
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (slash == std::string_view::npos && last.size() < 20)
        return {};
    return looksLikeStreamKey(last) ? std::string(last) : std::string();
}

std::string RtmpUrl::loggable() const
{
    std::string text = tcUrl;
    const auto q = text.find('?', text.find("://") + 3);
    if (q != std::string::npos)
        text.replace(q + 1, std::string::npos, kSecretMask);
    const std::string key = keyInPath();
    if (!key.empty()) {
        const auto at = text.rfind("/" + key);
        if (at != std::string::npos)
            text.replace(at + 1, key.size(), kSecretMask);
    }
    return text;
}

std::optional<RtmpUrl> RtmpUrl::parse(const std::string& text, std::string* error)
{
    // `error` may be null and is written only on failure; a successful parse leaves it untouched.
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
        // Without brackets the first colon starts the port, so an IPv6 literal has to be written
        // in brackets to be accepted.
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
        // from_chars stops at the first character that is no digit, so the check on `ptr` is what
        // rejects "1935x". Port 0 and values above 65535 are refused before the narrowing cast
        // below.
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
