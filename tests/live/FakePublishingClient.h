/*
 * Replaces the network under a streamer, so a test decides how each connect and publish ends. Both
 * calls note their argument and then run a FakeScript, which takes one Scripted entry off its
 * queue and returns a response, throws or blocks. Media takes another path: appends pass a gate
 * and are noted as short strings in `sent`, in the order they got through. Test and streamer
 * threads meet in these objects, so methods take the object's own mutex around shared state and
 * give it up while they block.
 */
#pragma once

// A scriptable fake of the RTMP publishing client: each connect/publish call
// takes the next scripted behaviour (answer, throw, hang until stopped, or wait
// for the test's release); appends can be held at a gate so the streamer's
// ring buffers fill as they would behind a slow network.

#include "core/streaming/PublishingClient.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace kestrel::test {

// Which fields count depends on `kind`: answer reads only `response`, fail only the two error
// fields, hang none of them, and waitForRelease chooses by whether errorText is empty.
struct Scripted {
    enum class Kind { answer, fail, hang, waitForRelease } kind = Kind::answer;
    RtmpResponse response;
    std::string errorText;
    RtmpFailureKind errorKind = RtmpFailureKind::unclassified;

    static Scripted status(std::string code, std::string level = "status", std::string description = {})
    {
        Scripted s;
        s.response.status = RtmpStatus{std::move(code), std::move(level), std::move(description)};
        return s;
    }
    static Scripted noStatus() { return {}; }
    static Scripted error(std::string text, RtmpFailureKind kind = RtmpFailureKind::unclassified)
    {
        // Positional initialisation: the values must follow the declaration order kind, response,
        // errorText, errorKind.
        return {Kind::fail, {}, std::move(text), kind};
    }
    // Never answers; ends by throwing once asked to stop.
    static Scripted hang() { return {Kind::hang, {}, {}}; }
    // Ignores stop requests; answers `then` once the test calls release().
    static Scripted waitForRelease(Scripted then)
    {
        then.kind = Kind::waitForRelease; // a non-empty errorText makes it throw after the release
        return then;
    }
};

// The shared part of both fakes: a script per operation and a release gate.
class FakeScript {
public:
    // Queue an entry before the call that should use it: run() does not wait for a push.
    void push(Scripted s)
    {
        std::lock_guard lock(mutex_);
        script_.push_back(std::move(s));
    }
    // Latches, since nothing sets released_ back to false: later waitForRelease entries of this
    // script pass straight through. It does not end a hang.
    void release()
    {
        std::lock_guard lock(mutex_);
        released_ = true;
        wake_.notify_all();
    }
    int calls() const
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    RtmpResponse run(std::stop_token stop)
    {
        // The entry is taken in a locked block of its own. The blocking kinds lock mutex_ again
        // below, which must not happen while this thread still holds it.
        Scripted s;
        {
            std::lock_guard lock(mutex_);
            // Counted on entry, so a test that sees calls() reach 1 knows the call has begun, even
            // if it then blocks.
            ++calls_;
            if (!script_.empty()) {
                s = script_.front();
                script_.pop_front();
            } else {
                s = Scripted::hang();
            }
        }
        switch (s.kind) {
        case Scripted::Kind::answer: return s.response;
        case Scripted::Kind::fail: throw RtmpClientError(s.errorText, s.errorKind);
        case Scripted::Kind::hang: {
            std::unique_lock lock(mutex_);
            // The predicate is constantly false, so a notify from release() goes back to sleep and
            // only a stop request ends the wait. Waiting with a stop token is what needs
            // condition_variable_any.
            wake_.wait(lock, stop, [] { return false; });
            throw RtmpClientError("cancelled", RtmpFailureKind::cancelled);
        }
        case Scripted::Kind::waitForRelease: {
            std::unique_lock lock(mutex_);
            // The stop token is left out here, so a call can still be pending, and answer late,
            // after its caller asked it to stop.
            wake_.wait(lock, [this] { return released_; });
            if (!s.errorText.empty())
                throw RtmpClientError(s.errorText, s.errorKind);
            return s.response;
        }
        }
        return {};
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<Scripted> script_;
    bool released_ = false;
    int calls_ = 0;
};

class FakeConnection : public RtmpPublishingConnection {
public:
    FakeScript connects;

    RtmpResponse connect(const std::string& url, std::stop_token stop) override
    {
        {
            // Stored before run(), so lastUrl is readable while the connect is still blocked.
            std::lock_guard lock(mutex_);
            lastUrl = url;
        }
        return connects.run(stop);
    }
    void close() override
    {
        std::lock_guard lock(mutex_);
        // Raised before the throw, so closes() includes calls that ended in the exception.
        ++closeCount;
        throw RtmpClientError("already closed"); // errors of close are ignored
    }
    void setStatusHandler(RtmpStatusHandler handler) override
    {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }
    bool isConnected() const override { return true; }

    // Runs the handler on the calling thread, from a copy and without the lock: a handler that
    // calls back into close() would otherwise lock mutex_ twice.
    void sendStatus(const RtmpStatus& status)
    {
        RtmpStatusHandler handler;
        {
            std::lock_guard lock(mutex_);
            handler = handler_;
        }
        if (handler)
            handler(status);
    }
    int closes() const
    {
        std::lock_guard lock(mutex_);
        return closeCount;
    }

    std::string lastUrl;

private:
    mutable std::mutex mutex_;
    RtmpStatusHandler handler_;
    int closeCount = 0;
};

class FakeStream : public RtmpPublishingStream {
public:
    FakeScript publishes;
    FakeScript closes; // scripted only when a test holds stop in `stopping`

    struct DataMessage {
        std::string handler;
        std::vector<DataMessageArgument> arguments;
        bool resetTimestamp = false;
    };

    RtmpResponse publish(const std::string& name, RtmpPublishType, std::stop_token stop) override
    {
        {
            std::lock_guard lock(mutex_);
            lastName = name;
        }
        return publishes.run(stop);
    }
    // Returns at once unless holdClose is set. Then it runs `closes` with an empty stop token,
    // which can never be stopped, so queue a waitForRelease entry first: the hang used for an
    // empty script would not end.
    void close() override
    {
        bool hold;
        {
            std::lock_guard lock(mutex_);
            hold = holdClose;
        }
        if (hold)
            closes.run({});
    }
    void setStatusHandler(RtmpStatusHandler handler) override
    {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }
    std::uint16_t currentFps() const override { return 30; }

    void setVideoSettings(const VideoEncoderSettings& s) override
    {
        std::lock_guard lock(mutex_);
        video = s;
    }
    void setAudioSettings(const AudioEncoderSettings& s) override
    {
        std::lock_guard lock(mutex_);
        audio = s;
    }
    void appendVideo(const VideoSample& sample) override
    {
        // The gate comes before the lock because waitAtGate() takes mutex_ itself. The note keeps
        // the time value without its scale: {3, 30} becomes "v3".
        waitAtGate();
        std::lock_guard lock(mutex_);
        sent.push_back("v" + std::to_string(sample.presentationTime.value));
    }
    void appendAudio(const AudioPacket& packet) override
    {
        waitAtGate();
        std::lock_guard lock(mutex_);
        sent.push_back("a" + std::to_string(packet.whenHostTimeNs));
    }
    void sendDataMessage(const std::string& handler, const std::vector<DataMessageArgument>& arguments,
                         bool resetTimestamp) override
    {
        // Data messages do not pass the gate, so they get through while appends are held.
        std::lock_guard lock(mutex_);
        // Counts down the planned failures; a failed call leaves no entry in dataMessages.
        if (failDataMessages > 0) {
            --failDataMessages;
            throw RtmpClientError("broken pipe");
        }
        dataMessages.push_back({handler, arguments, resetTimestamp});
    }

    void sendStatus(const RtmpStatus& status)
    {
        RtmpStatusHandler handler;
        {
            std::lock_guard lock(mutex_);
            handler = handler_;
        }
        if (handler)
            handler(status);
    }

    // Appends block while the gate is closed; `waiting` counts blocked calls.
    void closeGate()
    {
        std::lock_guard lock(mutex_);
        gateOpen_ = false;
    }
    void openGate()
    {
        std::lock_guard lock(mutex_);
        gateOpen_ = true;
        gate_.notify_all();
    }
    int waitingAtGate() const
    {
        std::lock_guard lock(mutex_);
        return waiting_;
    }

    // For reading the public fields while streamer threads write them. `f` must not call a locking
    // method of this object, and plain auto returns its result by value.
    template <typename F>
    auto locked(F&& f)
    {
        std::lock_guard lock(mutex_);
        return f();
    }

    std::string lastName;
    VideoEncoderSettings video;
    AudioEncoderSettings audio;
    std::vector<std::string> sent;
    std::vector<DataMessage> dataMessages;
    int failDataMessages = 0;
    bool holdClose = false;

private:
    void waitAtGate()
    {
        std::unique_lock lock(mutex_);
        // With the gate open the wait returns without letting go of the lock, so other threads
        // only see calls that really block.
        ++waiting_;
        gate_.wait(lock, [this] { return gateOpen_; });
        --waiting_;
    }

    mutable std::mutex mutex_;
    std::condition_variable gate_;
    bool gateOpen_ = true;
    int waiting_ = 0;
    RtmpStatusHandler handler_;
};

} // namespace kestrel::test
