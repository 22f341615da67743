#pragma once

#include "core/streaming/rtmp/Amf0.h"
#include "core/streaming/rtmp/ChunkStream.h"
#include "core/streaming/rtmp/RtmpError.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kestrel::rtmp {

// An AMF0 command: name, transaction id, then the command object (often
// null) and further arguments.
struct RtmpCommand {
    std::string name;
    double transactionId = 0;
    std::vector<AmfValue> arguments;

    // The first argument that is an object with a "code": the info object of
    // onStatus, _result and _error.
    std::optional<RtmpStatus> status() const;
};

RtmpMessage encodeCommand(const RtmpCommand& command, std::uint32_t streamId,
                          std::uint32_t chunkStreamId = chunkStream::command);
// Command messages (AMF0, or AMF3 messages whose body is AMF0 after a zero
// byte). Data and everything else: nullopt with `error` empty. Undecodable
// command: nullopt and a reason in `error`.
std::optional<RtmpCommand> decodeCommand(const RtmpMessage& message, std::string& error);

// The data message carrying `values` (e.g. "@setDataFrame", "onMetaData", {…}).
RtmpMessage encodeDataMessage(const std::vector<AmfValue>& values, std::uint32_t streamId);

RtmpStatus statusFromInfo(const AmfValue& info);

// The connect command object servers expect from a publishing encoder.
AmfObject connectCommandObject(const std::string& app, const std::string& tcUrl);

// Calls awaiting _result/_error, by transaction id. Ids start at 1 (connect)
// and never repeat within a connection.
class Transactions {
public:
    using Answer = std::function<void(RtmpResult<RtmpCommand>)>;
    double allocate() { return next_++; }
    void expect(double id, Answer answer) { waiting_[id] = std::move(answer); }
    // True when `command` (a _result or _error) answered a waiting call.
    bool resolve(const RtmpCommand& command);
    bool cancel(double id) { return waiting_.erase(id) > 0; }
    // Ends every waiting call with `error`.
    void failAll(const RtmpError& error);
    void reset()
    {
        waiting_.clear();
        next_ = 1;
    }
    std::size_t waiting() const { return waiting_.size(); }

private:
    double next_ = 1;
    std::map<double, Answer> waiting_;
};

} // namespace kestrel::rtmp
