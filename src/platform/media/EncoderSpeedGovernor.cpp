/*
 * Turns queue depth into an encoder speed level. Each observe call first checks whether the last
 * step up held, then tries a step down, and only otherwise tracks the calm run and tries a step
 * up, so one call moves the level by at most one.
 */
#include "platform/media/EncoderSpeedGovernor.h"

#include <algorithm>
#include <limits>

namespace kestrel {

EncoderSpeedGovernor::EncoderSpeedGovernor()
    : EncoderSpeedGovernor(Options{})
{
}

EncoderSpeedGovernor::EncoderSpeedGovernor(Options options)
    : options_(options)
    , stepUpAfter_(options.stepUpAfterSeconds)
{
}

EncoderSpeedGovernor::Change EncoderSpeedGovernor::observe(double now, int waiting, int capacity)
{
    // Before any change the elapsed time is infinite, so the first step down need not wait for
    // settleSeconds.
    const double sinceChange =
        lastChange_ == Change::none ? std::numeric_limits<double>::infinity() : now - lastChangeAt_;
    const bool lastWasStepUp = lastChange_ == Change::stepUp;

    // A step up that held: the next one needs only the usual calm time.
    if (lastWasStepUp && sinceChange >= options_.relapseSeconds)
        stepUpAfter_ = options_.stepUpAfterSeconds;

    // With capacity 8, 7 waiting frames bypass the settle time. The calmWaiting test exempts tiny
    // queues: at capacity 2, one waiting frame still counts as calm.
    const bool aboutToDrop = capacity > 0 && waiting >= capacity - 1 && waiting > options_.calmWaiting;
    const bool behind = waiting >= options_.stepDownWaiting || aboutToDrop;
    if (behind && level_ < options_.levels - 1 && (sinceChange >= options_.settleSeconds || aboutToDrop)) {
        // With the defaults, repeated relapses stretch the wait from 5 s to 10, 20, 40 and then
        // 60.
        if (lastWasStepUp && sinceChange < options_.relapseSeconds)
            stepUpAfter_ = std::min(stepUpAfter_ * 2, options_.maxStepUpAfterSeconds);
        ++level_;
        lastChange_ = Change::stepDown;
        lastChangeAt_ = now;
        calm_ = false;
        return Change::stepDown;
    }

    if (waiting <= options_.calmWaiting) {
        if (!calm_) {
            calm_ = true;
            calmSince_ = now;
        }
    } else {
        calm_ = false;
    }
    if (level_ > 0 && calm_ && now - calmSince_ >= stepUpAfter_ && sinceChange >= stepUpAfter_) {
        --level_;
        lastChange_ = Change::stepUp;
        lastChangeAt_ = now;
        calmSince_ = now; // the next step up needs a calm stretch of its own
        return Change::stepUp;
    }
    return Change::none;
}

} // namespace kestrel
