#pragma once

// Which encoded media goes to the socket when the network falls behind.
//
// The client appends encoded frames to the connection's send queue and knows
// how many of each kind are still in flight (appended, not yet written). From
// those two numbers alone this decides, per packet:
//   - video in flight reaching videoInFlight: video stops, and resumes only
//     with a key frame once both backlogs have halved, so whole groups of
//     pictures go and the picture never breaks (the sender asks the encoder
//     for that key frame as soon as wantsKeyFrame() says so);
//   - audio in flight reaching audioInFlight: video gives way the same way,
//     audio still goes;
//   - audio is dropped only past audioBacklog, when the server has all but
//     stopped reading and nothing else is left to drop.
// Not thread-safe: the sending thread owns it.

namespace kestrel {

class SendAdmission {
public:
    struct Limits {
        int videoInFlight = 60;  // about 2 s at 30 fps
        int audioInFlight = 200; // about 4.6 s of 1024-sample AAC frames
        int audioBacklog = 800;  // about 18 s, a few hundred KB
    };
    enum class Decision { send, drop };

    SendAdmission() = default;
    explicit SendAdmission(Limits limits) : limits_(limits) {}

    Decision video(bool keyFrame, int videoInFlight, int audioInFlight)
    {
        if (waitingForKeyFrame_) {
            if (!keyFrame || !caughtUp(videoInFlight, audioInFlight))
                return Decision::drop;
            waitingForKeyFrame_ = false;
            return Decision::send;
        }
        if (videoInFlight >= limits_.videoInFlight) {
            waitingForKeyFrame_ = true;
            return Decision::drop;
        }
        return Decision::send;
    }

    Decision audio(int audioInFlight)
    {
        if (audioInFlight >= limits_.audioBacklog)
            return Decision::drop;
        if (audioInFlight >= limits_.audioInFlight)
            waitingForKeyFrame_ = true;
        return Decision::send;
    }

    // Video is waiting and the network has caught up: the next picture
    // should be a key frame.
    bool wantsKeyFrame(int videoInFlight, int audioInFlight) const
    {
        return waitingForKeyFrame_ && caughtUp(videoInFlight, audioInFlight);
    }
    bool waitingForKeyFrame() const { return waitingForKeyFrame_; }
    void reset() { waitingForKeyFrame_ = false; }
    const Limits& limits() const { return limits_; }

private:
    bool caughtUp(int videoInFlight, int audioInFlight) const
    {
        return videoInFlight <= limits_.videoInFlight / 2 && audioInFlight < limits_.audioInFlight / 2;
    }

    Limits limits_;
    bool waitingForKeyFrame_ = false;
};

} // namespace kestrel
