#pragma once

#include "core/streaming/TestPatternEncoder.h"
#include "core/streaming/rtmp/RtmpConnection.h"
#include "core/streaming/rtmp/RtmpStream.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <map>
#include <optional>
#include <string>

namespace kestrel::test {

// The real servers of scripts/rtmp-peers, started for this test program in
// its sandbox and stopped at the end.
class RtmpPeers {
public:
    // Empty when they run; else why not (nginx missing, start failed).
    static std::string start();
    static void stop();
    static std::string value(const std::string& key);
    static int port(const std::string& key) { return std::stoi(value(key)); }
    static std::string directory();
    static bool restartFfmpeg();
    static int ffmpegPid();

private:
    static std::map<std::string, std::string>& env();
};

// Runs a command; its standard output, or nullopt when it failed.
std::optional<std::string> runCommand(const std::string& command);

// ffprobe of a media file, as JSON text.
std::optional<std::string> ffprobeJson(const std::string& path);

// The same, parsed: the streams and the format.
struct MediaProbe {
    nlohmann::json streams;
    nlohmann::json format;
    // The first stream of a codec type ("video", "audio"), or nullptr.
    const nlohmann::json* stream(const std::string& type) const;
};
std::optional<MediaProbe> probeMedia(const std::string& path);

template <typename T>
class Completion {
public:
    std::function<void(T)> callback()
    {
        return [promise = promise_](T value) {
            try {
                promise->set_value(std::move(value));
            } catch (const std::future_error&) {
            }
        };
    }
    std::optional<T> wait(std::chrono::milliseconds timeout)
    {
        if (future_.wait_for(timeout) != std::future_status::ready)
            return std::nullopt;
        return future_.get();
    }

private:
    std::shared_ptr<std::promise<T>> promise_ = std::make_shared<std::promise<T>>();
    std::future<T> future_ = promise_->get_future();
};

// Appends every packet of `pattern` and waits for each to be written, as the
// live streamer's drain does. `realtime` paces packets by their time.
// Returns how many were appended before `stopAfter` (if any) passed.
int publishPattern(rtmp::RtmpStream& stream, const EncodedTestPattern& pattern, bool realtime,
                   std::chrono::milliseconds stopAfter = std::chrono::hours(24));

} // namespace kestrel::test
