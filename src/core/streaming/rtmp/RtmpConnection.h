#pragma once

#include "core/streaming/rtmp/RtmpError.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kestrel::rtmp {

class Session;

struct RtmpConnectionSettings {
    // Announced with Set Chunk Size right after the handshake.
    std::uint32_t chunkSize = 8192;
    // PEM file trusted in addition to the system's CA store (tests use a
    // test CA). Verification itself cannot be turned off.
    std::string extraCaFile;
    // Bound on resolving, connecting, the TLS and RTMP handshakes and on
    // every single write (a frozen server stops reading; writes must not
    // hang).
    double ioTimeoutSeconds = 10;
    // Bound on the answer to a command (connect, createStream, publish);
    // below the 12 seconds a caller typically waits, so its own error wins.
    double requestTimeoutSeconds = 10;
};

// What the last connect negotiated, for diagnostics.
struct RtmpNegotiated {
    std::uint32_t outgoingChunkSize = 0;
    std::uint32_t incomingChunkSize = 0;
    std::uint32_t windowAckSize = 0;      // from the server
    std::uint32_t peerBandwidth = 0;      // from the server
    std::string serverProperties;         // first argument of the connect _result
    std::string serverInformation;        // the info object
};

// An RTMP(S) connection to one server, made for publishing.
//
// The object owns a network thread; every callback (completions and status
// observers) runs on it and must not block or destroy the connection. Any
// thread may call the methods. One connection at a time: connect() ends a
// previous one. close() ends the current one and completes whatever is
// still pending with a `cancelled` error; the object can connect again.
// Destroying it closes the connection and drops pending completions
// without calling them.
//
// Nothing logged or returned here holds a stream key: keys are publish
// names (RtmpStream) and never part of the URL given to connect().
class RtmpConnection {
public:
    using StatusObserver = std::function<void(const RtmpStatus&)>;
    using ObserverId = std::uint64_t;

    explicit RtmpConnection(RtmpConnectionSettings settings = {});
    ~RtmpConnection();
    RtmpConnection(const RtmpConnection&) = delete;
    RtmpConnection& operator=(const RtmpConnection&) = delete;

    // Handshake, Set Chunk Size and the connect command for `url`
    // (rtmp://host[:port]/app or rtmps://…). `done` gets the _result or
    // _error status, or a typed error.
    void connect(const std::string& url, std::function<void(RtmpResult<RtmpResponse>)> done);
    void close(std::function<void()> done = {});
    // True from the connect _result until the connection ends.
    bool isConnected() const;

    // Status events for the life of the object: onStatus messages addressed
    // to the connection, and "NetConnection.Connect.Closed" (level "status")
    // when the server or the network ends a connection that was
    // established (not after close()).
    ObserverId addStatusObserver(StatusObserver observer);
    void removeStatusObserver(ObserverId id);

    RtmpNegotiated negotiated() const;
    const RtmpConnectionSettings& settings() const;

    // For RtmpStream.
    std::shared_ptr<Session> session() const;

    struct Impl;

private:
    std::unique_ptr<class NetworkThread> thread_;
    std::shared_ptr<Impl> impl_;
};

} // namespace kestrel::rtmp
