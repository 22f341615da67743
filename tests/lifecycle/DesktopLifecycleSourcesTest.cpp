// The desktop sources of the lifecycle events, each driven the way the
// desktop drives it and observed through the coordinator where that matters.

#include "core/services/CaptureLifecycleCoordinator.h"
#include "platform/NotificationCenter.h"
#include "platform/camera/CaptureDeviceInput.h"
#include "platform/camera/CaptureSession.h"
#include "platform/camera/SyntheticCamera.h"
#include "platform/lifecycle/ApplicationStateNotifier.h"
#include "platform/lifecycle/AudioRouteWatcher.h"
#include "platform/lifecycle/AudioSessionEvents.h"
#include "platform/lifecycle/CaptureSessionInterruptions.h"
#include "platform/lifecycle/LifecycleNotifications.h"
#include "platform/lifecycle/SysfsThermalZoneSource.h"
#include "platform/lifecycle/ThermalStateMonitor.h"
#include "support/TestSupport.h"

#include <QGuiApplication>
#include <QWindow>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

using namespace kestrel;
using Event = CaptureLifecycleCoordinator::Event;
using Kind = Event::Kind;

namespace {

// Drops the resume flag, reason and thermal state, for tests where only the sequence of events
// matters.
std::vector<Kind> kinds(const std::vector<Event>& events)
{
    std::vector<Kind> out;
    for (const auto& e : events)
        out.push_back(e.kind);
    return out;
}

// A coordinator that is already observing when the constructor returns, so it must be created
// before the source under test does anything worth recording. Pass nullptr as `audio` where no
// audio events are expected. The receiver captures `this`, so a Recorder must stay where it was
// created and not be copied or moved.
struct Recorder {
    explicit Recorder(NotificationCenter& center, const ThermalStateProvider& thermal, const void* audio,
                      const void* session)
        : coordinator(center, thermal, audio)
    {
        coordinator.onEvent = [this](const Event& e) { events.push_back(e); };
        coordinator.startObserving(session);
    }
    CaptureLifecycleCoordinator coordinator;
    std::vector<Event> events;
};

struct NoThermal : ThermalStateProvider {
    ThermalState thermalState() const override { return ThermalState::nominal; }
};

// Replaces the file if it exists and ends the text with a newline, as sysfs attributes do. The
// temporary stream is closed at the end of its statement, so the content can be read as soon as
// this returns.
void writeFile(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text << "\n";
}

} // namespace

TEST(ApplicationStateNotifier, DesktopStatesBecomeThePhoneSequence)
{
    struct Case {
        Qt::ApplicationState from;
        Qt::ApplicationState to;
        std::vector<Kind> expected;
    };
    // The states form three levels: active, inactive, and hidden or suspended. Each level crossed
    // gives one event, so going from active straight to hidden reports both resigning and entering
    // the background, in that order. Hidden to suspended stays on the same level and gives
    // nothing.
    const Case cases[] = {
        {Qt::ApplicationActive, Qt::ApplicationInactive, {Kind::appWillResignActive}},
        {Qt::ApplicationInactive, Qt::ApplicationActive, {Kind::appDidBecomeActive}},
        {Qt::ApplicationInactive, Qt::ApplicationHidden, {Kind::appDidEnterBackground}},
        {Qt::ApplicationHidden, Qt::ApplicationInactive, {Kind::appWillEnterForeground}},
        {Qt::ApplicationActive, Qt::ApplicationHidden, {Kind::appWillResignActive, Kind::appDidEnterBackground}},
        {Qt::ApplicationSuspended, Qt::ApplicationActive, {Kind::appWillEnterForeground, Kind::appDidBecomeActive}},
        {Qt::ApplicationHidden, Qt::ApplicationSuspended, {}},
        {Qt::ApplicationActive, Qt::ApplicationActive, {}},
    };
    NoThermal thermal;
    for (const auto& c : cases) {
        // A fresh centre for each row keeps the rows apart. The recorder comes before the
        // notifier, so an event posted while the notifier is merely being constructed would fail
        // the row.
        NotificationCenter center;
        int session = 0;
        Recorder recorder(center, thermal, nullptr, &session);
        ApplicationStateNotifier notifier(center, c.from);
        notifier.handleStateChange(c.to);
        EXPECT_EQ(kinds(recorder.events), c.expected) << c.from << " -> " << c.to;
        // The state must follow even when no event was due, as from hidden to suspended; the next
        // change is judged from it.
        EXPECT_EQ(notifier.state(), c.to);
    }
}

TEST(ThermalStateMonitor, TripPointsGiveTheState)
{
    using Trip = ThermalZone::TripPoint;
    // Temperatures are in thousandths of a degree Celsius. The points are deliberately out of
    // order, with the lowest last: they are told apart by their type, not by their position.
    const std::vector<Trip> laptop = {{"passive", 95000}, {"hot", 100000}, {"critical", 105000}, {"active", 60000}};
    const std::vector<Trip> criticalOnly = {{"critical", 105000}};
    struct Case {
        const char* name;
        std::vector<ThermalZone> zones;
        ThermalState expected;
    };
    using S = ThermalState;
    // Reaching a trip point is enough, it need not be exceeded: exactly 60000 is already fair,
    // 95000 serious and 100000 critical. With a critical point of 105000 alone, serious starts at
    // 95000 and fair at 85000, so 84000 is still nominal.
    const Case cases[] = {
        {"no zones", {}, S::nominal},
        {"cool", {{"z0", "x86_pkg_temp", 45000, laptop}}, S::nominal},
        {"fans on", {{"z0", "x86_pkg_temp", 60000, laptop}}, S::fair},
        {"near passive", {{"z0", "", 85000, laptop}}, S::fair},
        {"throttling", {{"z0", "", 95000, laptop}}, S::serious},
        {"hot", {{"z0", "", 100000, laptop}}, S::critical},
        {"past critical", {{"z0", "", 110000, laptop}}, S::critical},
        // Only a critical trip point: serious 10 °C below it, fair 10 °C below that.
        {"critical only, cool", {{"z0", "acpitz", 84000, criticalOnly}}, S::nominal},
        {"critical only, warm", {{"z0", "acpitz", 85000, criticalOnly}}, S::fair},
        {"critical only, serious", {{"z0", "acpitz", 95000, criticalOnly}}, S::serious},
        // Unset trip points (0 or below) and zones without temperature count for nothing.
        {"unset trips", {{"z0", "", 50000, {{"passive", 0}, {"critical", -273000}}}}, S::nominal},
        {"no temperature", {{"z0", "", std::nullopt, laptop}}, S::nominal},
        {"no trips", {{"z0", "", 120000, {}}}, S::nominal},
        // The hottest zone decides.
        {"two zones", {{"z0", "", 40000, laptop}, {"z1", "", 96000, laptop}}, S::serious},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ThermalStateMonitor::classify(c.zones), c.expected) << c.name;
}

TEST(ThermalStateMonitor, ReadsSysfsAndPostsOnlyChanges)
{
    const std::filesystem::path root = test::sandbox() + "/sys-class-thermal";
    // Zones left by an earlier run would change the count and the temperatures read below.
    std::filesystem::remove_all(root);
    // Builds one zone folder laid out as under /sys/class/thermal, with an attribute per file and
    // the trip points numbered from 0.
    auto zone = [&](const std::string& name, int temp) {
        writeFile(root / name / "type", "x86_pkg_temp");
        writeFile(root / name / "temp", std::to_string(temp));
        writeFile(root / name / "trip_point_0_type", "passive");
        writeFile(root / name / "trip_point_0_temp", "95000");
        writeFile(root / name / "trip_point_1_type", "critical");
        writeFile(root / name / "trip_point_1_temp", "105000");
    };
    zone("thermal_zone0", 40000);
    zone("thermal_zone1", 41000);
    writeFile(root / "cooling_device0" / "type", "Processor"); // not a zone
    writeFile(root / "thermal_zone2" / "temp", "garbage");       // unreadable: no temperature

    SysfsThermalZoneSource source(root);
    const auto zones = source.readZones();
    // The two full zones and the unreadable one. A zone with a bad temperature, and here even
    // without a type file, stays in the list with an empty temperature; the cooling device is left
    // out.
    ASSERT_EQ(zones.size(), 3u);
    // Directory iteration has no fixed order, so the source must sort the zones for these indexes
    // to hold.
    EXPECT_EQ(zones[0].name, "thermal_zone0");
    EXPECT_EQ(zones[0].type, "x86_pkg_temp");
    EXPECT_EQ(zones[0].temperatureMilliC, 40000);
    ASSERT_EQ(zones[0].tripPoints.size(), 2u);
    EXPECT_EQ(zones[0].tripPoints[1].type, "critical");
    EXPECT_EQ(zones[0].tripPoints[1].temperatureMilliC, 105000);
    EXPECT_FALSE(zones[2].temperatureMilliC.has_value());
    // A machine without this folder gives an empty list, not an exception, and classify turns an
    // empty list into nominal.
    EXPECT_TRUE(SysfsThermalZoneSource(root / "missing").readZones().empty());

    NotificationCenter center;
    ThermalStateMonitor monitor(center, std::make_unique<SysfsThermalZoneSource>(root), std::chrono::milliseconds(20));
    int session = 0;
    // The monitor is both the poster and the provider the coordinator asks for the state. It
    // therefore has to store the new state before it posts, or the event would carry the old one.
    Recorder recorder(center, monitor, nullptr, &session);

    monitor.poll();
    EXPECT_TRUE(recorder.events.empty()) << "nominal at start: no change";
    // 96000 lies above the passive point of 95000, so the hotter zone lifts the whole state to
    // serious. The first poll reports that; the second finds the same state and stays silent.
    writeFile(root / "thermal_zone1" / "temp", "96000");
    monitor.poll();
    monitor.poll();
    ASSERT_EQ(recorder.events.size(), 1u);
    EXPECT_EQ(recorder.events[0], Event::thermalStateChanged(ThermalState::serious));
    EXPECT_EQ(monitor.thermalState(), ThermalState::serious);

    // The timer polls by itself.
    monitor.start();
    // Exactly the critical trip point. No poll() follows here, so the second event can come only
    // from the running timer.
    writeFile(root / "thermal_zone1" / "temp", "105000");
    ASSERT_TRUE(test::waitUntil([&] { return recorder.events.size() == 2; }, 3000));
    EXPECT_EQ(recorder.events[1], Event::thermalStateChanged(ThermalState::critical));
    monitor.stop();
}

TEST(AudioRouteWatcher, InputChangesBecomeRouteChanges)
{
    using R = lifecycle::AudioRouteChangeReason;
    using Inputs = AudioRouteWatcher::Inputs;
    struct Case {
        const char* name;
        Inputs before;
        Inputs after;
        std::optional<R> expected;
    };
    // Each side is the input in use, then the list of inputs present. Losing the input in use
    // comes first, even if another one takes over. Next comes a new input, which wins over the
    // changed default in the headset row. A changed default with the same list is a configuration
    // change, and losing an input nobody used is not reported.
    const Case cases[] = {
        {"input in use unplugged", {"usb", {"usb", "builtin"}}, {"builtin", {"builtin"}}, R::oldDeviceUnavailable},
        {"last input gone", {"builtin", {"builtin"}}, {"", {}}, R::oldDeviceUnavailable},
        {"headset plugged in", {"builtin", {"builtin"}}, {"headset", {"builtin", "headset"}}, R::newDeviceAvailable},
        {"default moved", {"builtin", {"builtin", "usb"}}, {"usb", {"builtin", "usb"}}, R::routeConfigurationChange},
        {"unused input removed", {"builtin", {"builtin", "usb"}}, {"builtin", {"builtin"}}, std::nullopt},
        {"no change", {"builtin", {"builtin"}}, {"builtin", {"builtin"}}, std::nullopt},
        {"first input ever", {"", {}}, {"builtin", {"builtin"}}, R::newDeviceAvailable},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AudioRouteWatcher::classify(c.before, c.after), c.expected) << c.name;

    // Through the audio session events to the coordinator.
    NotificationCenter center;
    AudioSessionEvents audio(center);
    NoThermal thermal;
    int session = 0;
    Recorder recorder(center, thermal, audio.sender(), &session);
    AudioRouteWatcher watcher(audio, {"builtin", {"builtin"}});
    // The USB input is new, which gives reason 1, but the built-in one stays in use.
    watcher.update({"builtin", {"builtin", "usb"}});
    // Tells the watcher what is really in use, without an event of its own. Without this call the
    // update below would look like the loss of an unused input and report nothing; with it the
    // unplugged USB input gives reason 2.
    watcher.useInput("usb"); // the microphone opened the USB input explicitly
    watcher.update({"builtin", {"builtin"}});
    const std::vector<Event> expected = {Event::audioRouteChanged(1), Event::audioRouteChanged(2)};
    EXPECT_EQ(recorder.events, expected);
}

TEST(AudioSessionEvents, InterruptionsReachTheCoordinator)
{
    NotificationCenter center;
    AudioSessionEvents audio(center);
    // Posts on the same centre, so only the sender tells its notifications from those of `audio`.
    AudioSessionEvents otherAudio(center);
    NoThermal thermal;
    int session = 0;
    Recorder recorder(center, thermal, audio.sender(), &session);
    audio.interruptionBegan();
    otherAudio.interruptionBegan(); // not the session the coordinator listens to
    audio.interruptionEnded(true);
    audio.interruptionEnded(false);
    const std::vector<Event> expected = {Event::of(Kind::audioInterruptionBegan), Event::audioInterruptionEnded(true),
                                         Event::audioInterruptionEnded(false)};
    EXPECT_EQ(recorder.events, expected);
}

TEST(CaptureSessionInterruptions, StoppedSourcesInterruptTheirSessionOnly)
{
    NotificationCenter center;
    NoThermal thermal;
    int session = 0;
    int otherSession = 0;
    Recorder recorder(center, thermal, nullptr, &session);
    CaptureSessionInterruptions interruptions(&session, center);
    CaptureSessionInterruptions otherInterruptions(&otherSession, center);

    // Stopped sources are kept by name, not counted: "back" is reported twice, yet a single return
    // clears it. An event is posted when the first source stops and when the last one is back, and
    // not for the changes in between.
    interruptions.sourceStopped("back");
    interruptions.sourceStopped("front"); // still one interruption
    interruptions.sourceStopped("back");  // repeated report
    otherInterruptions.sourceStopped("back");
    EXPECT_TRUE(interruptions.isInterrupted());
    interruptions.sourceReturned("back");
    EXPECT_TRUE(interruptions.isInterrupted()) << "front is still away";
    interruptions.sourceReturned("front");
    EXPECT_FALSE(interruptions.isInterrupted());
    interruptions.sourceReturned("front"); // nothing to end
    const std::vector<Kind> expected = {Kind::captureSessionInterrupted, Kind::captureSessionInterruptionEnded};
    EXPECT_EQ(kinds(recorder.events), expected);

    // Removing the only stopped source on purpose ends the interruption too.
    recorder.events.clear();
    interruptions.sourceStopped("front");
    interruptions.removeSource("front");
    EXPECT_EQ(kinds(recorder.events), expected);
}

// The sources of a real capture session interrupt it: a camera that stops
// delivering (or is unplugged) and comes back, heard by the coordinator that
// watches that session; a camera taken out of the session, or one that
// outlives it, no longer speaks for it.
TEST(CaptureSessionInterruptions, ASessionIsInterruptedByItsOwnSources)
{
    NoThermal thermal;
    auto back = std::make_shared<SyntheticCamera>(SyntheticCamera::Options{CameraPosition::back});
    auto front = std::make_shared<SyntheticCamera>(SyntheticCamera::Options{CameraPosition::front});
    auto session = std::make_unique<CaptureSession>(CaptureSession::Kind::multiCam);
    // A real capture session posts on the shared centre, so a private one would hear nothing. The
    // session's address keeps out notifications from other sessions.
    Recorder recorder(NotificationCenter::shared(), thermal, nullptr, session.get());
    auto backInput = CaptureDeviceInput::create(back);
    auto frontInput = CaptureDeviceInput::create(front);
    ASSERT_TRUE(session->addInputWithNoConnections(backInput));
    ASSERT_TRUE(session->addInputWithNoConnections(frontInput));

    back->simulateInterruption();
    EXPECT_TRUE(session->isInterrupted());
    back->resumeAfterInterruption();
    EXPECT_FALSE(session->isInterrupted());
    const std::vector<Kind> expected = {Kind::captureSessionInterrupted, Kind::captureSessionInterruptionEnded};
    EXPECT_EQ(kinds(recorder.events), expected);

    // Removed from the session: its reports are its own business.
    recorder.events.clear();
    session->removeInput(frontInput);
    front->simulateInterruption();
    EXPECT_FALSE(session->isInterrupted());
    EXPECT_TRUE(recorder.events.empty());

    // A camera that outlives its session reports into nothing.
    session.reset();
    back->simulateInterruption();
    back->resumeAfterInterruption();
    EXPECT_TRUE(recorder.events.empty());
}

TEST(CaptureSessionInterruptions, StalledFramesCountAsStopped)
{
    using namespace std::chrono_literals;
    NotificationCenter center;
    NoThermal thermal;
    int session = 0;
    Recorder recorder(center, thermal, nullptr, &session);
    // A source counts as stopped once its last frame is this old. The times below are passed in by
    // hand, so the first half of the test needs no real waiting.
    CaptureSessionInterruptions interruptions(&session, center, 2000ms);

    const auto t0 = CaptureSessionInterruptions::Clock::now();
    interruptions.noteFrame("back", t0);
    interruptions.noteFrame("front", t0 + 1500ms);
    // The last frame of "back" is 1999 ms old here, one short of the limit. At 2000 ms the limit
    // is reached and it counts as stalled, while "front" with a frame 500 ms old does not.
    interruptions.checkForStalls(t0 + 1999ms);
    EXPECT_TRUE(recorder.events.empty());
    interruptions.checkForStalls(t0 + 2000ms); // back stalled
    interruptions.checkForStalls(t0 + 3600ms); // front too: still one interruption
    // This frame brings "back" home but does not end the interruption, because "front" has been
    // stalled since the check at 3600 ms, when its last frame was 2100 ms old. The frame at 4100
    // ms ends it.
    interruptions.noteFrame("back", t0 + 4000ms);
    interruptions.noteFrame("front", t0 + 4100ms);
    const std::vector<Kind> expected = {Kind::captureSessionInterrupted, Kind::captureSessionInterruptionEnded};
    EXPECT_EQ(kinds(recorder.events), expected);

    // With the watchdog running, a camera that goes quiet is noticed by itself,
    // and frames from a camera thread end the interruption.
    recorder.events.clear();
    // A second tracker for the same session and centre. The first has no watchdog running and gets
    // no more calls, so the events from here on come from this one.
    CaptureSessionInterruptions watched(&session, center, 60ms);
    // This single frame gives the watchdog a time to measure the silence from.
    watched.noteFrame("back");
    watched.startWatchdog();
    ASSERT_TRUE(test::waitUntil([&] { return recorder.events.size() == 1; }, 3000));
    // The frame is noted off the main thread while the recorder is served on it, so the end of the
    // interruption has to be waited for even after the join.
    std::thread camera([&] { watched.noteFrame("back"); });
    camera.join();
    ASSERT_TRUE(test::waitUntil([&] { return recorder.events.size() == 2; }, 3000));
    // Stop before comparing: after another 60 ms without a frame the watchdog would report a new
    // interruption and add a third event.
    watched.stopWatchdog();
    EXPECT_EQ(kinds(recorder.events), expected);
}

// The real desktop path: focus moving to one of our windows makes
// QGuiApplication active, which the notifier follows. (The offscreen platform
// never takes focus away again, so the way back is covered by the table above.)
TEST(ApplicationStateNotifier, FollowsWindowFocusOfTheRunningApplication)
{
    // An application that is already active would not change state when the window gets focus, so
    // there would be nothing to follow.
    if (QGuiApplication::applicationState() == Qt::ApplicationActive)
        GTEST_SKIP() << "the application is already active";
    NotificationCenter center;
    NoThermal thermal;
    int session = 0;
    Recorder recorder(center, thermal, nullptr, &session);
    // Starts from the state the application really has, so that the first change is measured from
    // there.
    ApplicationStateNotifier notifier(center, QGuiApplication::applicationState());
    notifier.attachToApplication();

    QWindow window;
    window.resize(64, 64);
    window.show();
    window.requestActivate();
    // Whether a window gets focus is up to the platform, so a missing activation skips the test
    // and does not fail it.
    if (!test::waitUntil([] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }, 3000))
        GTEST_SKIP() << "this platform plugin does not report window focus";
    ASSERT_FALSE(recorder.events.empty());
    // Only the last event is fixed. If the application started out hidden or suspended,
    // appWillEnterForeground comes before it.
    EXPECT_EQ(recorder.events.back().kind, Kind::appDidBecomeActive);
    EXPECT_EQ(notifier.state(), Qt::ApplicationActive);
}
