#pragma once

#include <string>
#include <variant>

namespace kestrel {

// A failure of the live streamer, with the message the user will read.
// The kind says where it happened: reaching the server (connect), being
// allowed to publish (publish) or later, while the session runs (runtime).
struct LiveStreamerError {
    enum class Kind { connect, publish, runtime };

    Kind kind = Kind::runtime;
    std::string message;

    static LiveStreamerError connect(std::string message) { return {Kind::connect, std::move(message)}; }
    static LiveStreamerError publish(std::string message) { return {Kind::publish, std::move(message)}; }
    static LiveStreamerError runtime(std::string message) { return {Kind::runtime, std::move(message)}; }

    // What a user sees: the message itself, whatever the kind.
    const std::string& localizedDescription() const { return message; }

    bool operator==(const LiveStreamerError&) const = default;
};

const char* liveStreamerErrorKindName(LiveStreamerError::Kind kind);

// The session state of the live streamer. Only `failed` carries a payload.
class StreamingState {
public:
    enum class Case { failed, idle, connecting, publishing, stopping };

    StreamingState() = default;
    static StreamingState idle() { return StreamingState(Case::idle); }
    static StreamingState connecting() { return StreamingState(Case::connecting); }
    static StreamingState publishing() { return StreamingState(Case::publishing); }
    static StreamingState stopping() { return StreamingState(Case::stopping); }
    static StreamingState failed(LiveStreamerError error)
    {
        StreamingState state(Case::failed);
        state.error_ = std::move(error);
        return state;
    }

    Case kind() const { return case_; }
    bool is(Case c) const { return case_ == c; }
    // The payload of `failed`; meaningless in every other state.
    const LiveStreamerError& error() const { return error_; }

    // The name written in log lines; the failure's payload is never printed.
    const char* name() const;

    bool operator==(const StreamingState&) const = default;

private:
    explicit StreamingState(Case c) : case_(c) {}

    Case case_ = Case::idle;
    LiveStreamerError error_;
};

} // namespace kestrel
