#pragma once

namespace kestrel {

// Decides how fast a real-time encoder must run, from how far behind it is.
//
// The encoder's input is a bounded queue; a frame offered to a full queue is
// dropped. Before that happens the encoder is asked to go faster, one step
// at a time (for x264: veryfast → superfast → ultrafast), and once it has
// kept up for a while it is allowed back, one step at a time:
//
//   - step down when the queue holds `stepDownWaiting` frames or more, at
//     most once per `settleSeconds` (a step needs a few frames to show its
//     effect), or at once when only one free place is left;
//   - step up when the queue has stayed at `calmWaiting` frames or fewer for
//     `stepUpAfterSeconds` since the last change;
//   - a step up that is undone within `relapseSeconds` doubles the calm time
//     asked for before the next one (up to `maxStepUpAfterSeconds`), so an
//     encoder at the edge of keeping up does not swing every few seconds;
//     a level held for `relapseSeconds` brings it back to the start.
//
// Pure logic, no clock of its own: time is the offered frame's timestamp in
// seconds. Not thread-safe; one thread (the one that offers frames) owns it.
class EncoderSpeedGovernor {
public:
    struct Options {
        int levels = 3;                   // level 0 is the configured speed, levels - 1 the fastest
        int stepDownWaiting = 3;          // frames queued that mean "falling behind"
        int calmWaiting = 1;              // frames queued that mean "keeping up"
        double settleSeconds = 0.5;
        double stepUpAfterSeconds = 5.0;
        double maxStepUpAfterSeconds = 60.0;
        double relapseSeconds = 20.0;
    };

    enum class Change { none, stepDown, stepUp };

    EncoderSpeedGovernor();
    explicit EncoderSpeedGovernor(Options options);

    // One observation per offered frame, before it is queued: `waiting`
    // frames are queued ahead of it out of `capacity`. Returns what changed;
    // level() is the level to encode at from this frame on.
    Change observe(double nowSeconds, int waiting, int capacity);

    int level() const { return level_; }
    // The calm time currently asked for before the next step up.
    double stepUpAfterSeconds() const { return stepUpAfter_; }

private:
    Options options_;
    int level_ = 0;
    Change lastChange_ = Change::none;
    double lastChangeAt_ = 0; // time of the last step, unless lastChange_ is none
    double calmSince_ = 0;    // start of the current run of calm observations
    bool calm_ = false;
    double stepUpAfter_ = 0;
};

} // namespace kestrel
