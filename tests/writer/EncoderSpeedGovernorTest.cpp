/*
 * Feeds the governor made-up frame times and queue lengths, with no encoder or real clock, and
 * checks when it changes speed level. The first test plays a table of queue histories, each
 * through a fresh governor, and compares every reported change with the expected steps. The second
 * keeps one governor through repeated relapses to follow how its required calm time grows and
 * falls back. Time is passed in with each observation, so minutes of recording are simulated
 * without waiting.
 */
#include "platform/media/EncoderSpeedGovernor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

using namespace kestrel;
using Change = EncoderSpeedGovernor::Change;

namespace {

constexpr int kCapacity = 6;
constexpr double kFrame = 1.0 / 30;

// A stretch of frames at 30 fps, each offered with `waiting` frames queued.
struct Stretch {
    // The start is included and the end is not: 0 to 0.1 gives three frames, at 0, 1/30 and 2/30
    // s.
    double from;
    double to;
    int waiting;
};

struct Step {
    double at;
    Change change;
    int level; // after the change
};

struct Case {
    std::string name;
    std::vector<Stretch> queue;
    std::vector<Step> expected;
    // Level 0 is the configured preset and levels - 1 the fastest, so 1 leaves no step to take.
    int levels = 3;
};

std::string describe(const std::vector<Step>& steps)
{
    std::string text;
    for (const auto& s : steps)
        text += (s.change == Change::stepDown ? "down@" : "up@") + std::to_string(std::lround(s.at * 100) / 100.0).substr(0, 5)
            + "→" + std::to_string(s.level) + " ";
    return text;
}

} // namespace

// Default options: down at 3 waiting (at most every 0.5 s, at once at 5 of 6),
// up after 5 s with at most 1 waiting, calm time doubled by a relapse within 20 s.
TEST(EncoderSpeedGovernor, StepsByQueueState)
{
    // Expected times follow from the stretches. In the relapse case the queue is calm from 0.1, so
    // the step up comes 5 s later at 5.1. Falling behind again at 6 is within 20 s of that, so the
    // calm time becomes 10 s and the next step up, counted from 6.1, comes at 16.1.
    const std::vector<Case> cases = {
        {"keeping up: the configured preset throughout",
         {{0, 30, 0}, {30, 60, 1}},
         {}},
        {"a short queue of two is not falling behind",
         {{0, 10, 2}},
         {}},
        {"falling behind: one step, a second only after the settle time",
         {{0, 1, 0}, {1, 3, 3}},
         {{1, Change::stepDown, 1}, {1.5, Change::stepDown, 2}}},
        {"about to drop: straight to the fastest, no settling",
         {{0, 1, 0}, {1, 1.05, 3}, {1.05, 2, 5}},
         {{1, Change::stepDown, 1}, {1.05, Change::stepDown, 2}}},
        {"recovery: one level per calm stretch",
         {{0, 1, 5}, {1, 20, 1}},
         {{0, Change::stepDown, 1}, {kFrame, Change::stepDown, 2}, {6, Change::stepUp, 1}, {11, Change::stepUp, 0}}},
        {"a busier moment restarts the calm stretch",
         {{0, 0.1, 3}, {0.1, 4, 0}, {4, 4.1, 2}, {4.1, 12, 0}},
         {{0, Change::stepDown, 1}, {9.1, Change::stepUp, 0}}},
        {"a relapse after a step up doubles the calm time asked for",
         {{0, 0.1, 3}, {0.1, 6, 0}, {6, 6.1, 3}, {6.1, 30, 0}},
         {{0, Change::stepDown, 1}, {5.1, Change::stepUp, 0}, {6, Change::stepDown, 1}, {16.1, Change::stepUp, 0}}},
        {"a preset that is already the fastest has nowhere to go",
         {{0, 10, 5}},
         {},
         1},
    };
    for (const auto& c : cases) {
        EncoderSpeedGovernor::Options options;
        options.levels = c.levels;
        EncoderSpeedGovernor governor(options);
        std::vector<Step> seen;
        for (const auto& stretch : c.queue) {
            // Frame times on a 30 fps grid from the stretch's start.
            for (int n = 0; stretch.from + n * kFrame < stretch.to - 1e-9; ++n) {
                // Multiplied from the start rather than summed, so rounding does not build up over
                // hundreds of frames.
                const double t = stretch.from + n * kFrame;
                const auto change = governor.observe(t, stretch.waiting, kCapacity);
                if (change != Change::none)
                    seen.push_back({t, change, governor.level()});
            }
        }
        // Must stop here on a mismatch, since the loop below indexes both lists by the same i.
        ASSERT_EQ(seen.size(), c.expected.size()) << c.name << ": saw " << describe(seen);
        for (std::size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].change, c.expected[i].change) << c.name << ", step " << i << ": " << describe(seen);
            EXPECT_EQ(seen[i].level, c.expected[i].level) << c.name << ", step " << i << ": " << describe(seen);
            // Changes can only happen on a frame, so 50 ms either way is allowed.
            EXPECT_NEAR(seen[i].at, c.expected[i].at, 1.5 * kFrame) << c.name << ", step " << i << ": " << describe(seen);
        }
    }
}

TEST(EncoderSpeedGovernor, CalmTimeBacksOffOnRepeatedRelapsesAndResetsWhenAStepHolds)
{
    EncoderSpeedGovernor::Options options;
    options.levels = 2;
    EncoderSpeedGovernor governor(options);
    // Shared by all offer() calls, so each continues where the last one ended.
    double t = 0;
    auto offer = [&](double seconds, int waiting) {
        for (const double end = t + seconds; t < end - 1e-9; t += kFrame)
            governor.observe(t, waiting, kCapacity);
    };
    std::vector<double> calmTimes;
    for (int relapse = 0; relapse < 5; ++relapse) {
        offer(0.1, 3);                              // behind: down
        // Asks for the current calm time, which grows each round; the extra 0.2 s covers frame
        // spacing.
        offer(governor.stepUpAfterSeconds() + 0.2, 0); // calm long enough: up
        ASSERT_EQ(governor.level(), 0);
        // Short enough that the next round's busy frames still count as a relapse.
        offer(1, 0);
        // The first round records 5, as no step up came before its step down.
        calmTimes.push_back(governor.stepUpAfterSeconds());
    }
    // 5 → 10 → 20 → 40 → 60 (the cap); the first relapse comes after the first step up.
    EXPECT_EQ(calmTimes, (std::vector<double>{5, 10, 20, 40, 60}));
    offer(0.1, 3);
    offer(61, 0); // up, and held for longer than the relapse window
    // With no relapse inside the window, the calm time drops from the 60 s cap to its initial 5 s.
    offer(options.relapseSeconds + 1, 0);
    EXPECT_EQ(governor.level(), 0);
    EXPECT_EQ(governor.stepUpAfterSeconds(), 5);
}
