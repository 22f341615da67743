// The camera screen's view model: one flyout at a time, and the idle-timer
// reasons it holds while the store records or streams.

#include "core/services/IdleTimerManager.h"
#include "features/camera/CameraScreenViewModel.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <vector>

using namespace kestrel;
using Flyout = CameraScreenViewModel::Flyout;

namespace {

// Holds the reasons as the real manager does, and counts resets.
class FakeIdleTimer final : public IdleTimerManaging {
public:
    // Reasons live in a set, so beginning one twice still leaves one entry that a single end
    // removes, and ending a reason that isn't held does nothing.
    void begin(const QString& reason) override { reasons.insert(reason); }
    void end(const QString& reason) override { reasons.erase(reason); }
    void reset() override
    {
        reasons.clear();
        ++resets;
    }
    std::set<QString> reasons;
    int resets = 0;
};

} // namespace

// One view model carries its flyout state through the whole test, so the steps depend on their
// order: each expectation starts from the flyout the previous call left open.
TEST(CameraScreenViewModel, AtMostOneFlyoutIsOpen)
{
    // The timer is declared before the view model so that it is destroyed after it; the view model
    // gives its reasons back through this pointer when it goes away.
    FakeIdleTimer timer;
    CameraScreenViewModel vm(&timer);
    EXPECT_EQ(vm.flyout(), Flyout::None);
    EXPECT_FALSE(vm.anyFlyoutOpen());

    vm.togglePipSettingsFlyout();
    EXPECT_EQ(vm.flyout(), Flyout::PipSettings);
    vm.openFlyout(Flyout::Opacity);
    EXPECT_EQ(vm.flyout(), Flyout::Opacity) << "opening a row's flyout closes the settings";
    vm.openFlyout(Flyout::BorderColor);
    EXPECT_EQ(vm.flyout(), Flyout::BorderColor) << "the colour flyout replaces the opacity one";
    // The toggle closes only when the settings flyout itself is open. Here BorderColor is open, so
    // the first call switches to PipSettings and the second goes to None.
    vm.togglePipSettingsFlyout();
    EXPECT_EQ(vm.flyout(), Flyout::PipSettings) << "the settings button opens over another flyout";
    vm.togglePipSettingsFlyout();
    EXPECT_EQ(vm.flyout(), Flyout::None) << "tapping the settings button twice closes it";

    // Counting starts here, with no flyout open, so the earlier switches are left out. Opening
    // Shape makes 1, the first dismiss makes 2, and the second dismiss finds None and must not
    // signal.
    int changes = 0;
    QObject::connect(&vm, &CameraScreenViewModel::flyoutChanged, [&] { ++changes; });
    vm.openFlyout(Flyout::Shape);
    vm.dismissFlyouts();
    vm.dismissFlyouts();
    EXPECT_EQ(vm.flyout(), Flyout::None);
    EXPECT_EQ(changes, 2) << "dismissing with nothing open publishes nothing";
}

// Each case plays a list of steps on a new view model and then compares the reasons still held.
// Only the end state is checked, not the calls that led to it.
TEST(CameraScreenViewModel, IdleTimerReasonsFollowRecordingStreamingAndTheScreen)
{
    using Step = std::function<void(CameraScreenViewModel&)>;
    const Step record = [](auto& vm) { vm.recordingChanged(true); };
    const Step stopRecording = [](auto& vm) { vm.recordingChanged(false); };
    const Step stream = [](auto& vm) { vm.streamingChanged(true); };
    const Step stopStreaming = [](auto& vm) { vm.streamingChanged(false); };
    const Step background = [](auto& vm) { vm.handleApplicationState(Qt::ApplicationSuspended); };
    const Step deactivate = [](auto& vm) { vm.handleApplicationState(Qt::ApplicationInactive); };
    const Step activate = [](auto& vm) { vm.handleApplicationState(Qt::ApplicationActive); };
    const Step disappear = [](auto& vm) { vm.screenDisappeared(); };
    // Both window steps pass the same inactive application state and differ only in the flag, so
    // it alone decides whether the reasons stay (false) or are cleared (true, minimised).
    const Step unfocusWindow = [](auto& vm) { vm.handleWindowState(Qt::ApplicationInactive, false); };
    const Step minimiseWindow = [](auto& vm) { vm.handleWindowState(Qt::ApplicationInactive, true); };
    // These strings must equal the ones the view model hands to the timer, since the sets are
    // compared by value.
    const QString rec = "camera.recording";
    const QString live = "camera.live";

    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::set<QString> reasons;
    };
    const std::vector<Case> cases = {
        {"recording holds its reason", {record}, {rec}},
        {"streaming holds its reason", {stream}, {live}},
        {"both at once", {record, stream}, {rec, live}},
        {"stopping the recording keeps the stream's", {record, stream, stopRecording}, {live}},
        {"stopping the stream keeps the recording's", {record, stream, stopStreaming}, {rec}},
        {"backgrounding while recording clears it", {record, background}, {}},
        {"the late stop after backgrounding changes nothing", {record, background, stopRecording}, {}},
        {"backgrounding while streaming clears it", {stream, background}, {}},
        {"an inactive window clears them too", {record, stream, deactivate}, {}},
        {"returning to the foreground holds nothing by itself", {record, background, activate}, {}},
        {"a recording after returning holds again", {record, background, activate, record}, {rec}},
        {"becoming active keeps a running recording", {record, activate}, {rec}},
        {"leaving the screen clears both", {record, stream, disappear}, {}},
        {"a window without focus keeps recording and streaming", {record, stream, unfocusWindow}, {rec, live}},
        {"a minimised window clears them", {record, stream, minimiseWindow}, {}},
    };
    // A new timer and view model for each case keep reasons from leaking into the next one.
    for (const auto& c : cases) {
        FakeIdleTimer timer;
        CameraScreenViewModel vm(&timer);
        for (const auto& step : c.steps)
            step(vm);
        // The sets must match exactly, so a leftover reason fails just as a lost one does. For
        // record, background, stopRecording the set goes from one reason to empty, and the late
        // stop must leave it empty.
        EXPECT_EQ(timer.reasons, c.reasons) << c.name;
    }
}

TEST(CameraScreenViewModel, GoingAwayReleasesTheReasons)
{
    // The timer sits outside the inner block so it can still be read once the view model is
    // destroyed. No stop is sent, so the destructor alone has to release both reasons.
    FakeIdleTimer timer;
    {
        CameraScreenViewModel vm(&timer);
        vm.recordingChanged(true);
        vm.streamingChanged(true);
    }
    EXPECT_TRUE(timer.reasons.empty());
}
