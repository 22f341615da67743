#pragma once

#include <optional>
#include <string>
#include <variant>

namespace kestrel::rtmp {

// What a server says in onStatus or in a _result/_error info object.
struct RtmpStatus {
    std::string code;
    std::string level;
    std::string description;
    bool operator==(const RtmpStatus&) const = default;
};

enum class RtmpErrorKind {
    invalidUrl,
    dnsFailure,
    connectionRefused,
    networkFailure, // other socket errors (unreachable, reset while connecting…)
    tlsFailure,     // handshake or certificate verification; the message says why
    handshakeFailed,
    serverClosed,
    protocolViolation,
    timedOut,
    cancelled,    // close() was called while the operation ran
    notConnected, // the operation needs a connection (or a published stream)
    commandFailed, // the server answered _error without a usable status
};

const char* errorKindName(RtmpErrorKind kind);

// A readable, typed failure. `message` is written for people and never holds
// the stream key; timeouts say "timed out".
struct RtmpError {
    RtmpErrorKind kind = RtmpErrorKind::protocolViolation;
    std::string message;
};

template <typename T>
using RtmpResult = std::variant<T, RtmpError>;

template <typename T>
const RtmpError* errorOf(const RtmpResult<T>& result)
{
    return std::get_if<RtmpError>(&result);
}

// The answer to connect and publish: the server's status when it sent one.
struct RtmpResponse {
    std::optional<RtmpStatus> status;
    // For publish: the server ended the connection instead of answering,
    // which is how nginx refuses a stream key. `status` is then empty.
    bool closedByServer = false;
};

} // namespace kestrel::rtmp
