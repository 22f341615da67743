/*
 * Drives an idle timer manager through a run of begin, end and reset calls. The manager takes
 * ownership of a fake switch that appends every setting to a log, and the log lives in the test,
 * so the exact sequence of calls can be compared.
 */
#include "core/services/IdleTimerManager.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kestrel;

namespace {
class RecordingSwitch : public IdleTimerSwitch {
public:
    explicit RecordingSwitch(std::vector<bool>& calls) : calls_(calls) {}
    void setIdleTimerDisabled(bool disabled) override { calls_.push_back(disabled); }
    std::vector<bool>& calls_;
};
} // namespace

TEST(IdleTimerManager, DisabledExactlyWhileAReasonIsHeld)
{
    std::vector<bool> calls;
    IdleTimerManager manager(std::make_unique<RecordingSwitch>(calls));
    auto disabled = [&] { return !calls.empty() && calls.back(); };

    manager.begin("camera.recording");
    manager.begin("camera.live");
    manager.end("camera.recording");
    EXPECT_TRUE(disabled());
    manager.end("camera.live");
    EXPECT_FALSE(disabled());
    const auto before = calls.size();
    manager.end("camera.live"); // absent reason: nothing changes
    manager.begin("camera.live");
    manager.begin("camera.live"); // already held: no second call
    EXPECT_EQ(calls.size(), before + 1);
    manager.reset();
    EXPECT_FALSE(disabled());
    EXPECT_TRUE(manager.reasons().empty());
    manager.reset(); // reset always re-enables, even with nothing held
    EXPECT_FALSE(disabled());
    // Two begins and one end leave a reason held: three true. The last end gives false, the new
    // begin true, the two resets false twice.
    EXPECT_EQ(calls, (std::vector<bool>{true, true, true, false, true, false, false}));
}
