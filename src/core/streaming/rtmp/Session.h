#pragma once

#include "core/streaming/rtmp/ChunkStream.h"
#include "core/streaming/rtmp/Commands.h"
#include "core/streaming/rtmp/RtmpError.h"

#include <functional>
#include <memory>

namespace kestrel::rtmp {

// What a stream needs from its connection, without the network library:
// the connection implements it on its network thread. Every method except
// post() must be called on that thread; callbacks run there too.
class StreamListener {
public:
    virtual ~StreamListener() = default;
    // A command addressed to the stream (onStatus, mostly).
    virtual void onStreamCommand(const RtmpCommand& command) = 0;
    // The connection ended (server closed, network failure, or close()).
    virtual void onSessionEnded(const RtmpError& reason) = 0;
};

class Session {
public:
    virtual ~Session() = default;
    // Runs `work` on the network thread (any thread may call this).
    virtual void post(std::function<void()> work) = 0;
    virtual bool isConnected() const = 0;
    // Changes with every connect and every end of a connection, so work that
    // outlived its connection can tell.
    virtual std::uint64_t generation() const = 0;
    // Queues `message`; `written` (may be empty) learns whether it reached
    // the socket. Messages go out in the order they were sent.
    virtual void send(RtmpMessage message, std::function<void(bool written)> written) = 0;
    // Sends a command with a fresh transaction id; `answer` (may be empty
    // for calls whose reply is not awaited) gets the _result/_error, or the
    // error that ended the connection, or a timeout.
    virtual void call(std::string name, std::uint32_t streamId, std::vector<AmfValue> arguments,
                      Transactions::Answer answer) = 0;
    // Runs `fire` after `seconds` unless the returned function is called first.
    virtual std::function<void()> startTimer(double seconds, std::function<void()> fire) = 0;
    virtual void attachStream(std::uint32_t streamId, std::weak_ptr<StreamListener> listener) = 0;
    virtual void detachStream(std::uint32_t streamId) = 0;
    virtual double requestTimeoutSeconds() const = 0;
};

} // namespace kestrel::rtmp
