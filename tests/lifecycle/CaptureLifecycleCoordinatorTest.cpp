/*
 * Posts lifecycle notifications on a private centre and checks what CaptureLifecycleCoordinator
 * makes of them: the event handed to onEvent and the line written to the log. A notification
 * passes only if its sender is the observed audio or capture session, where it has one, and its
 * user info can be read. The later tests cover restarting, stopping, a missing receiver, and
 * release while a delivery is still queued. Posts from the main thread arrive before post()
 * returns, while those from other threads wait for the main event loop.
 */
#include "core/services/CaptureLifecycleCoordinator.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/lifecycle/AudioSessionEvents.h"
#include "platform/lifecycle/LifecycleNotifications.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace kestrel;
using Event = CaptureLifecycleCoordinator::Event;
using Kind = Event::Kind;

namespace kestrel {
// Has to live in namespace kestrel: GoogleTest finds PrintTo by argument-dependent lookup, and
// Event belongs to a class of that namespace. Without it a failed comparison would not show the
// fields by name.
inline void PrintTo(const CaptureLifecycleCoordinator::Event& e, std::ostream* os)
{
    *os << toString(e.kind) << "(resume=" << e.shouldResume << ", reason=" << e.reason
        << ", thermal=" << static_cast<int>(e.thermalState) << ")";
}
} // namespace kestrel

namespace {

// The thermal notification carries no state of its own, so the coordinator asks this provider.
// Tests set `state` after observing has started, which works because it is read on delivery.
struct FakeThermal : ThermalStateProvider {
    ThermalState state = ThermalState::nominal;
    ThermalState thermalState() const override { return state; }
};

// One coordinator on a private centre, observing `session`, recording events
// and the log lines it writes.
struct Fixture {
    // Capturing is switched on before observing starts, and the lines of the start itself are then
    // thrown away, so a test sees just the log lines it causes.
    Fixture()
        : audio(center)
        , coordinator(center, thermal, audio.sender())
    {
        coordinator.onEvent = [this](const Event& e) { events.push_back(e); };
        log::captureForTests(true);
        coordinator.startObserving(&session);
        log::takeCaptured();
    }
    // Log capture is global, so it must be switched off again for the tests that follow.
    ~Fixture() { log::captureForTests(false); }

    // The order of these members matters: the coordinator is built from the three above it, so
    // they must be constructed before it and destroyed after it.
    NotificationCenter center;
    FakeThermal thermal;
    AudioSessionEvents audio;
    CaptureLifecycleCoordinator coordinator;
    // Only the addresses of these two are used, as sender identities; their values mean nothing.
    int session = 0;
    int otherSession = 0;
    std::vector<Event> events;
};

} // namespace

TEST(CaptureLifecycleCoordinator, EachNotificationBecomesItsEventAndLogLine)
{
    struct Case {
        const char* name;
        NotificationName notification;
        enum Sender { none, audio, session, otherSession, stranger } sender;
        QVariantMap userInfo;
        std::optional<Event> event;
        const char* logLine; // nullptr: nothing is logged
    };
    using namespace lifecycle;
    const auto type = interruptionTypeKey;
    const auto options = interruptionOptionKey;
    // For interruptions, type 1 is "began" and 0 is "ended". The lowest option bit asks for a
    // resume: 1 gives true, while 6 (binary 110) has other bits set and gives false. Numbers may
    // be plain int or unsigned long long, but a text such as "1" is refused although QVariant
    // could convert it. A missing or unknown type drops the whole notification, whereas missing
    // options only mean no resume.
    const Case cases[] = {
        {"resign", applicationWillResignActive, Case::none, {}, Event::of(Kind::appWillResignActive), "App event willResignActive"},
        {"background", applicationDidEnterBackground, Case::none, {}, Event::of(Kind::appDidEnterBackground), "App event didEnterBackground"},
        {"foreground", applicationWillEnterForeground, Case::none, {}, Event::of(Kind::appWillEnterForeground), "App event willEnterForeground"},
        {"active", applicationDidBecomeActive, Case::none, {}, Event::of(Kind::appDidBecomeActive), "App event didBecomeActive"},
        {"began", audioSessionInterruption, Case::audio, {{type, 1ULL}}, Event::of(Kind::audioInterruptionBegan), "Audio interruption began"},
        {"ended resume", audioSessionInterruption, Case::audio, {{type, 0ULL}, {options, 1ULL}},
         Event::audioInterruptionEnded(true), "Audio interruption ended shouldResume=true"},
        {"ended other bits", audioSessionInterruption, Case::audio, {{type, 0}, {options, 6}},
         Event::audioInterruptionEnded(false), "Audio interruption ended shouldResume=false"},
        // No options entry, or one that is not a number: no resume.
        {"ended no options", audioSessionInterruption, Case::audio, {{type, 0ULL}},
         Event::audioInterruptionEnded(false), "Audio interruption ended shouldResume=false"},
        {"ended text options", audioSessionInterruption, Case::audio, {{type, 0ULL}, {options, "1"}},
         Event::audioInterruptionEnded(false), "Audio interruption ended shouldResume=false"},
        // Without a usable type: neither a log line nor an event.
        {"no type", audioSessionInterruption, Case::audio, {{options, 1ULL}}, std::nullopt, nullptr},
        {"no user info", audioSessionInterruption, Case::audio, {}, std::nullopt, nullptr},
        {"text type", audioSessionInterruption, Case::audio, {{type, "1"}}, std::nullopt, nullptr},
        {"unknown type", audioSessionInterruption, Case::audio, {{type, 7ULL}}, std::nullopt, nullptr},
        {"interruption of another audio session", audioSessionInterruption, Case::stranger, {{type, 1ULL}}, std::nullopt, nullptr},
        {"route lost", audioSessionRouteChange, Case::audio, {{routeChangeReasonKey, 2ULL}},
         Event::audioRouteChanged(2), "Audio route changed reason=2"},
        {"route other", audioSessionRouteChange, Case::audio, {{routeChangeReasonKey, 8ULL}},
         Event::audioRouteChanged(8), "Audio route changed reason=8"},
        {"route no reason", audioSessionRouteChange, Case::audio, {{type, 1ULL}}, std::nullopt, nullptr},
        {"route no user info", audioSessionRouteChange, Case::audio, {}, std::nullopt, nullptr},
        {"session interrupted", captureSessionWasInterrupted, Case::session, {}, Event::of(Kind::captureSessionInterrupted),
         "Capture session interrupted"},
        {"session back", captureSessionInterruptionEnded, Case::session, {}, Event::of(Kind::captureSessionInterruptionEnded),
         "Capture session interruption ended"},
        // Another capture session's interruptions are not ours.
        {"other session interrupted", captureSessionWasInterrupted, Case::otherSession, {}, std::nullopt, nullptr},
        {"other session back", captureSessionInterruptionEnded, Case::otherSession, {}, std::nullopt, nullptr},
        {"thermal", thermalStateDidChange, Case::none, {}, Event::thermalStateChanged(ThermalState::serious),
         "Thermal state changed raw=2"},
    };
    // One fixture serves all rows, so each turn has to empty the events and drain the log, or a
    // row would see what the previous one left.
    Fixture f;
    f.thermal.state = ThermalState::serious;
    int stranger = 0;
    for (const auto& c : cases) {
        const void* sender = c.sender == Case::audio ? f.audio.sender()
            : c.sender == Case::session              ? static_cast<const void*>(&f.session)
            : c.sender == Case::otherSession         ? static_cast<const void*>(&f.otherSession)
            : c.sender == Case::stranger             ? static_cast<const void*>(&stranger)
                                                     : nullptr;
        f.events.clear();
        // Nothing runs the event loop between this post and the checks, so delivery on the main
        // thread has to be synchronous.
        f.center.post(c.notification, sender, c.userInfo);
        const auto lines = log::takeCaptured();
        if (c.event) {
            ASSERT_EQ(f.events.size(), 1u) << c.name;
            EXPECT_EQ(f.events.front(), *c.event) << c.name;
        } else {
            EXPECT_TRUE(f.events.empty()) << c.name;
        }
        if (c.logLine) {
            ASSERT_EQ(lines.size(), 1u) << c.name;
            EXPECT_EQ(lines.front(), std::string("app: ") + c.logLine) << c.name;
        } else {
            EXPECT_TRUE(lines.empty()) << c.name << ": " << (lines.empty() ? "" : lines.front());
        }
    }
}

TEST(CaptureLifecycleCoordinator, EventCasesKeepTheirOrder)
{
    // Pins four of the numeric values. A kind inserted anywhere before the last one shifts it away
    // from 9, but swapping two neighbours that are not listed here would go unnoticed.
    EXPECT_EQ(static_cast<int>(Kind::audioInterruptionEnded), 0);
    EXPECT_EQ(static_cast<int>(Kind::thermalStateChanged), 2);
    EXPECT_EQ(static_cast<int>(Kind::appDidBecomeActive), 6);
    EXPECT_EQ(static_cast<int>(Kind::captureSessionInterruptionEnded), 9);
}

TEST(CaptureLifecycleCoordinator, StartingTwiceKeepsOneSetOfRegistrations)
{
    Fixture f;
    EXPECT_EQ(f.coordinator.observerCount(), 9u);
    // The fixture has already started observing, so this is the second start. It first drops the
    // nine registrations and then makes them anew, which is why the log shows "stopped" before
    // "started".
    f.coordinator.startObserving(&f.session);
    EXPECT_EQ(f.coordinator.observerCount(), 9u);
    const auto lines = log::takeCaptured();
    const std::vector<std::string> expected = {"app: Capture lifecycle observing stopped",
                                               "app: Capture lifecycle observing started"};
    EXPECT_EQ(lines, expected);

    // Had the first set of registrations survived, these two posts would produce four events.
    f.center.post(lifecycle::applicationDidBecomeActive);
    f.center.post(lifecycle::captureSessionWasInterrupted, &f.session);
    EXPECT_EQ(f.events.size(), 2u) << "one delivery per notification";

    // Observing another session moves the session filter.
    f.events.clear();
    f.coordinator.startObserving(&f.otherSession);
    f.center.post(lifecycle::captureSessionWasInterrupted, &f.session);
    EXPECT_TRUE(f.events.empty());
    f.center.post(lifecycle::captureSessionWasInterrupted, &f.otherSession);
    EXPECT_EQ(f.events.size(), 1u);

    f.events.clear();
    f.coordinator.stopObserving();
    EXPECT_EQ(f.coordinator.observerCount(), 0u);
    f.center.post(lifecycle::applicationDidBecomeActive);
    EXPECT_TRUE(f.events.empty());
}

TEST(CaptureLifecycleCoordinator, UnsetReceiverStillLogs)
{
    Fixture f;
    f.coordinator.onEvent = nullptr;
    f.center.post(lifecycle::audioSessionInterruption, f.audio.sender(), {{lifecycle::interruptionTypeKey, 1ULL}});
    f.center.post(lifecycle::applicationWillResignActive);
    const auto lines = log::takeCaptured();
    const std::vector<std::string> expected = {"app: Audio interruption began", "app: App event willResignActive"};
    EXPECT_EQ(lines, expected);
}

TEST(CaptureLifecycleCoordinator, ReleasedCoordinatorIsSilent)
{
    NotificationCenter center;
    FakeThermal thermal;
    int session = 0;
    int delivered = 0;
    auto coordinator = std::make_unique<CaptureLifecycleCoordinator>(center, thermal);
    coordinator->onEvent = [&](const Event&) { ++delivered; };
    coordinator->startObserving(&session);
    // Posted from another thread: queued for the main thread, which runs it
    // only after the coordinator is gone.
    std::thread poster([&] { center.post(lifecycle::captureSessionWasInterrupted, &session); });
    // After the join, post() has returned and the delivery is in the queue, so the reset below is
    // sure to come between posting and delivery.
    poster.join();
    coordinator.reset();
    // Gives the queued delivery its chance to run. Without this the count would be 0 simply
    // because nothing had been delivered yet.
    QCoreApplication::processEvents();
    EXPECT_EQ(delivered, 0);
}

TEST(CaptureLifecycleCoordinator, EventsPostedOnOtherThreadsArriveOnTheMainThread)
{
    Fixture f;
    std::thread::id receiver;
    // Replaces the receiver set by the fixture, so it has to record the event itself besides
    // noting the thread it runs on.
    f.coordinator.onEvent = [&](const Event& e) {
        f.events.push_back(e);
        receiver = std::this_thread::get_id();
    };
    std::thread worker([&] { f.audio.routeChanged(lifecycle::AudioRouteChangeReason::oldDeviceUnavailable); });
    worker.join();
    // The event needs the main thread to process its queue, and that is this very thread, so it
    // cannot be checked right after the join.
    ASSERT_TRUE(test::waitUntil([&] { return !f.events.empty(); }, 2000));
    EXPECT_EQ(f.events.front(), Event::audioRouteChanged(2));
    EXPECT_EQ(receiver, std::this_thread::get_id());
}
