// Whether the capture session runs: permissions, lifecycle events, thermal
// state, reachability and the automatic resume after an interruption.
#include "StoreFixture.h"

#include "platform/audio/AudioSession.h"
#include "platform/lifecycle/LifecycleNotifications.h"

using namespace kestrel;
using namespace kestrel::test;
using Event = CaptureLifecycleCoordinator::Event;
using EventKind = CaptureLifecycleCoordinator::Event::Kind;
using Reason = CameraStore::SessionStopReason;

using Session = StoreFixture;

// Checks when the capture session runs, stops and resumes, and what the store reports about it.
// Permission answers, lifecycle events, notifications, thermal states and network statuses go in;
// the running flag, the last stop reason, the auto-resume flag, the live alert and log lines come
// out. Stops run on a session queue, so tests wait for a state before the next step, and they
// clear the log just before the action whose lines they count. A running session reports userStop
// as its last stop reason. The last test needs no store and asks the devices themselves what they
// permit.
TEST_F(Session, PermissionOutcomes)
{
    using Cam = CameraAuthorization;
    using Mic = RecordPermission;
    // The two answers matter only where the status beside them is still undecided, notDetermined
    // or undetermined. A denied camera whose answer is true still ends as missing, so a settled
    // status is not overruled by asking again.
    struct Case {
        const char* name;
        Cam camera;
        bool cameraAnswer;
        Mic microphone;
        bool microphoneAnswer;
        QString missing;        // "" when none
        bool microphoneRead;    // the microphone is examined only after the camera passed
        const char* line;       // the deciding log line
    };
    // In the first row the log says microphone=false although the microphone is granted: the
    // camera failed first, so the microphone was never read and counts as not satisfied. This is
    // why microphoneRead is false in every row whose missing permission is the camera.
    const Case cases[] = {
        {"camera denied", Cam::denied, true, Mic::granted, true, "camera", false,
         "Permissions missing camera=false microphone=false"},
        {"camera restricted", Cam::restricted, true, Mic::granted, true, "camera", false, "Camera permission denied/restricted"},
        {"camera unknown", Cam::unknown, true, Mic::granted, true, "camera", false, "Camera permission unknown status"},
        {"camera asked, refused", Cam::notDetermined, false, Mic::granted, true, "camera", false,
         "Camera permission requested granted=false"},
        {"camera asked, granted", Cam::notDetermined, true, Mic::granted, true, "", true,
         "Permissions satisfied camera=true microphone=true"},
        {"microphone denied", Cam::authorized, true, Mic::denied, true, "microphone", true,
         "Permissions missing camera=true microphone=false"},
        {"microphone asked, refused", Cam::authorized, true, Mic::undetermined, false, "microphone", true,
         "Microphone permission requested granted=false"},
        {"microphone unknown", Cam::authorized, true, Mic::unknown, true, "microphone", true,
         "Microphone permission unknown status"},
        {"both granted", Cam::authorized, true, Mic::granted, true, "", true, "Microphone permission granted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for each row starts the read counter at zero. It has to be filled in before
        // make(), so that the store is built with this row's answers.
        permissions = std::make_shared<FakePermissions>();
        permissions->camera = c.camera;
        permissions->cameraAnswer = c.cameraAnswer;
        permissions->microphone = c.microphone;
        permissions->microphoneAnswer = c.microphoneAnswer;
        make({.withFront = false});
        lines();
        logged.clear();

        store->handleScenePhase(CameraStore::ScenePhase::active);
        ASSERT_TRUE(waitUntil([&] { return !store->isCheckingPerms(); }));
        EXPECT_EQ(store->missingPermissionName(), c.missing);
        EXPECT_EQ(permissions->microphoneReads > 0, c.microphoneRead);
        EXPECT_EQ(count(c.line), 1);
        const bool granted = c.missing.isEmpty();
        // The start happens exactly once when both permissions are there and not at all otherwise;
        // a refused check records the reason permissions instead.
        EXPECT_EQ(count("CameraStore startSession"), granted ? 1 : 0);
        if (!granted) {
            EXPECT_EQ(store->lastSessionStopReason(), Reason::permissions);
        }
        EXPECT_TRUE(sessionRunningBecomes(granted));
        store.reset();
    }
}

TEST_F(Session, OnlyOnePermissionCheckRunsAtATime)
{
    permissions->camera = CameraAuthorization::notDetermined;
    // With the request held, the first check stays open until the test answers it. That gives a
    // window in which the second activation arrives while a check is running, and it must not ask
    // the user again.
    permissions->holdCameraRequest = true;
    make({.withFront = false});
    store->handleScenePhase(CameraStore::ScenePhase::active);
    EXPECT_TRUE(store->isCheckingPerms());
    store->handleScenePhase(CameraStore::ScenePhase::active);
    EXPECT_EQ(permissions->cameraRequests, 1);

    // The result goes in before finish(), because a finished promise takes no further results.
    // Only after this can the check complete and the session start.
    permissions->heldRequest->addResult(true);
    permissions->heldRequest->finish();
    permissions->heldRequest.reset();
    ASSERT_TRUE(waitUntil([&] { return !store->isCheckingPerms(); }));
    EXPECT_TRUE(sessionRunningBecomes(true));
    permissions->holdCameraRequest = false;
    store->handleScenePhase(CameraStore::ScenePhase::active);
    // The first check read the status once, the activation during the held request not at all, and
    // this one once more, which makes 2. A count of 3 would mean that the blocked activation had
    // begun a check of its own.
    EXPECT_EQ(permissions->cameraReads, 2) << "a later activation checks again";
    EXPECT_TRUE(waitUntil([&] { return !store->isCheckingPerms(); }));
}

// Each row: events handed to the store in order, then what must hold.
TEST_F(Session, LifecycleEvents)
{
    struct Case {
        const char* name;
        std::vector<Event> events;
        bool running;
        Reason reason;
        // Tells which stops the store will undo by itself. An audio interruption and a lost audio
        // device set the flag; going to the background and critical heat leave it false, so
        // becoming active again does not restart the session after them.
        bool autoResume;
        const char* alert;  // message key of the live alert; nullptr: none
        const char* line;   // a log line that must appear; nullptr: none
    };
    // The second row traced: the interruption stops the session with systemInterruption and sets
    // the auto-resume flag. Its end carries false, so nothing restarts yet. The activation then
    // finds the flag set, starts the session, clears the flag and the reason reads userStop again,
    // while the alert stays. The deferred rows differ in one point: the end carries true but the
    // app is inactive, so the resume waits for the activation.
    const Case cases[] = {
        {"interruption ended without resume stays stopped",
         {Event::of(EventKind::audioInterruptionBegan), Event::audioInterruptionEnded(false)},
         false, Reason::systemInterruption, true, "camera.alert.audio_session_interrupted", nullptr},
        {"the next activation resumes it",
         {Event::of(EventKind::audioInterruptionBegan), Event::audioInterruptionEnded(false),
          Event::of(EventKind::appDidBecomeActive)},
         true, Reason::userStop, false, "camera.alert.audio_session_interrupted",
         "Auto-resuming capture session trigger=appDidBecomeActive lastStop=systemInterruption"},
        {"resume deferred while inactive",
         {Event::of(EventKind::appWillResignActive), Event::of(EventKind::audioInterruptionBegan),
          Event::audioInterruptionEnded(true)},
         false, Reason::systemInterruption, true, "camera.alert.audio_session_interrupted",
         "Deferring capture auto-resume trigger=audioInterruptionEnded reason=appInactive"},
        {"deferred resume happens on activation",
         {Event::of(EventKind::appWillResignActive), Event::of(EventKind::audioInterruptionBegan),
          Event::audioInterruptionEnded(true), Event::of(EventKind::appDidBecomeActive)},
         true, Reason::userStop, false, "camera.alert.audio_session_interrupted",
         "Auto-resuming capture session trigger=appDidBecomeActive"},
        {"route change other than a lost device", {Event::audioRouteChanged(1), Event::audioRouteChanged(8)},
         true, Reason::userStop, false, nullptr, nullptr},
        {"route lost its device", {Event::audioRouteChanged(2)},
         false, Reason::systemInterruption, true, "camera.alert.audio_route_changed", nullptr},
        // A camera or microphone that stops ends the capture, not the
        // session: the others run on, and the alert closes once it is back.
        {"camera interrupted while idle: the notice says it", {Event::of(EventKind::captureSessionInterrupted)},
         true, Reason::userStop, false, nullptr, nullptr},
        {"camera interrupted and back",
         {Event::of(EventKind::captureSessionInterrupted), Event::of(EventKind::captureSessionInterruptionEnded)},
         true, Reason::userStop, false, nullptr, nullptr},
        {"background does not resume by itself",
         {Event::of(EventKind::appDidEnterBackground), Event::of(EventKind::appDidBecomeActive)},
         false, Reason::background, false, nullptr, nullptr},
        {"thermal serious keeps running", {Event::thermalStateChanged(ThermalState::serious)},
         true, Reason::userStop, false, nullptr, nullptr},
        {"thermal critical stops", {Event::thermalStateChanged(ThermalState::critical)},
         false, Reason::thermal, false, "camera.alert.thermal_stopped", nullptr},
    };
    make({.withFront = false});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One store serves all rows, so each row first undoes what the last one left: its alert,
        // an app still marked inactive, and a stopped session. The explicit start is needed
        // because a row that ended in background or thermal is not resumed by the activation.
        store->setLiveAlertValue({});
        store->handleLifecycleEvent(Event::of(EventKind::appDidBecomeActive));
        store->startSession();
        ASSERT_TRUE(sessionRunningBecomes(true));
        lines();
        logged.clear();

        for (const auto& e : c.events) {
            // The wait below compares the running flag with the stop reason. After
            // audioInterruptionBegan the reason is systemInterruption, so it lasts until the
            // session has really stopped; otherwise the next event could still meet a running
            // session. Its result is not checked here, the expectations after the loop decide.
            store->handleLifecycleEvent(e);
            settle(0);
            // Stops run on the session queue; later events see their result.
            waitUntil([&] { return store->isSessionRunning() == (store->lastSessionStopReason() == Reason::userStop); }, 5000);
        }
        EXPECT_TRUE(sessionRunningBecomes(c.running));
        EXPECT_EQ(store->lastSessionStopReason(), c.reason);
        EXPECT_EQ(store->shouldAutoResumeSession(), c.autoResume);
        if (c.alert) {
            ASSERT_TRUE(store->liveAlert());
            EXPECT_EQ(store->liveAlert()->message, QString::fromLatin1(c.alert));
            EXPECT_EQ(store->liveAlert()->title, QStringLiteral("camera.alert.capture_stopped"));
        } else {
            EXPECT_FALSE(store->liveAlert());
        }
        if (c.line) {
            EXPECT_EQ(count(c.line), 1);
        }
    }
}

// Serious heat turns the torch off but keeps both the session and the flash mode, which stays on.
// One cycle step therefore leads to automatic, not to on, and it takes three steps to come round
// to a mode that lights the torch again.
TEST_F(Session, SeriousThermalStateTurnsTheTorchOffUntilTheNextFlashChange)
{
    make({.withFront = false});
    activate();
    store->cycleFlash();
    ASSERT_EQ(backCamera()->torchMode(), TorchMode::on);
    store->handleThermalState(ThermalState::serious);
    EXPECT_EQ(backCamera()->torchMode(), TorchMode::off);
    EXPECT_TRUE(store->isSessionRunning());
    store->cycleFlash(); // auto
    store->cycleFlash(); // off
    store->cycleFlash(); // on again
    EXPECT_EQ(backCamera()->torchMode(), TorchMode::on);
}

TEST_F(Session, EventsArriveThroughTheLifecycleNotifications)
{
    make({.withFront = false});
    activate();
    // The notification carries no state, so the new state has to be in place before the post for
    // the store to find it.
    thermal.state = ThermalState::critical;
    center.post(lifecycle::thermalStateDidChange);
    ASSERT_TRUE(waitUntil([&] { return store->liveAlert().has_value(); }));
    EXPECT_EQ(store->lastSessionStopReason(), Reason::thermal);

    store->startSession();
    // Cleared so that the wait for the interruption's alert below cannot be satisfied by the
    // thermal one.
    store->setLiveAlertValue({});
    ASSERT_TRUE(waitUntil([&] { return store->engine().compositionState().gotBack; }, 20000));
    store->startRecording();
    ASSERT_TRUE(recordingHasFrames());
    // A capture-session interruption counts only when its sender is this store's session.
    int other = 0;
    // The address of a local variable serves as a sender that is certainly not the session.
    // Nothing should happen, and nothing can be waited for, so the test allows 100 ms for a wrong
    // reaction to show.
    center.post(lifecycle::captureSessionWasInterrupted, &other);
    settle(100);
    EXPECT_TRUE(store->isRecording());
    center.post(lifecycle::captureSessionWasInterrupted, &store->coordinator().session());
    ASSERT_TRUE(waitUntil([&] { return store->liveAlert().has_value(); }));
    EXPECT_FALSE(store->isRecording()) << "the recording ended";
    EXPECT_EQ(store->liveAlert()->message, QStringLiteral("camera.alert.session_interrupted"));
    // The end must come from the same sender as the interruption. It closes the alert but does not
    // bring the recording back; the session itself ran on throughout.
    center.post(lifecycle::captureSessionInterruptionEnded, &store->coordinator().session());
    EXPECT_TRUE(waitUntil([&] { return !store->liveAlert().has_value(); })) << "the alert closes by itself";
    EXPECT_TRUE(store->isSessionRunning());
}

// The end of an interruption can arrive before the session queue has run the
// stop it caused; the resume must not take the not-yet-stopped session for a
// running one and leave the camera dark.
TEST_F(Session, AnInterruptionThatEndsAtOnceStillResumes)
{
    make({.withFront = false});
    activate();
    // The outcome depends on how the two threads meet, so the sequence runs several times. Later
    // rounds also show that a resumed session can be interrupted and resumed again.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // The two events follow each other without a wait, so the end is handled while the stop
        // may still be queued. At that moment the session can look as if it were running although
        // it is about to stop.
        store->handleLifecycleEvent(Event::of(EventKind::audioInterruptionBegan));
        store->handleLifecycleEvent(Event::audioInterruptionEnded(true));
        ASSERT_TRUE(waitUntil([&] { return store->lastSessionStopReason() == Reason::userStop; }, 10000));
        // The reason alone does not show that the session is up. The pause gives a stop that is
        // still queued time to run, so a session that goes dark after the resume is caught here.
        settle(200);
        EXPECT_TRUE(store->isSessionRunning());
        EXPECT_FALSE(store->shouldAutoResumeSession());
    }
}

TEST_F(Session, CriticalThermalStateWhileStreamingStopsStreamThenSessionThenAlerts)
{
    make();
    activate();
    goLive();
    // Going live also starts a local recording. The test waits for it because the order checked at
    // the end begins with that recording's stop.
    ASSERT_TRUE(waitUntil([&] { return store->isRecording(); }));
    lines();
    logged.clear();

    // What had already happened when the alert appeared. The stop may finish
    // before handleThermalState returns (a quick streamer stop), so the order
    // is read at the alert itself.
    struct AtAlert {
        bool streaming;
        bool publishing;
        Reason sessionStop;
    };
    // Stays empty until an alert appears, so the ASSERT on it further down also proves that the
    // signal was sent and not just that the value was set.
    std::optional<AtAlert> atAlert;
    QObject::connect(store.get(), &CameraStore::liveAlertChanged, store.get(), [&] {
        // The signal says only that the alert changed, so a snapshot needs an alert to be present.
        // The first one is kept; a later change cannot overwrite what held at the moment the alert
        // came up.
        if (store->liveAlert() && !atAlert)
            atAlert = AtAlert{store->isStreaming(), store->liveStreamer().isPublishing(), store->lastSessionStopReason()};
    });

    store->handleThermalState(ThermalState::critical);
    // Read straight after the call, without a wait: the streaming flag has to fall at once, while
    // the streamer and the session may take longer.
    EXPECT_FALSE(store->isStreaming()) << "the stream ends first";
    ASSERT_TRUE(waitUntil([&] { return store->liveAlert().has_value(); }, 10000));
    ASSERT_TRUE(atAlert);
    EXPECT_FALSE(atAlert->streaming);
    EXPECT_FALSE(atAlert->publishing) << "the alert waits for the streamer to stop";
    EXPECT_EQ(atAlert->sessionStop, Reason::thermal) << "the alert waits for the session stop";
    EXPECT_EQ(store->liveAlert()->message, QStringLiteral("camera.alert.thermal_stopped"));
    EXPECT_EQ(store->liveState().kind, CameraStore::LiveState::Case::idle);
    EXPECT_EQ(store->lastSessionStopReason(), Reason::thermal);
    EXPECT_FALSE(store->showPreview());
    // stopRecording (without preview) restarts the session; the thermal stop comes after it.
    const int recordingStop = indexOf("CameraStore stopRecording showPreview=false");
    ASSERT_GE(recordingStop, 0);
    const int restart = indexOf("CameraStore startSession", recordingStop);
    ASSERT_GE(restart, 0);
    // The restart after the recording logs a stopSession of its own. Searching from recordingStop
    // would find that line, so the thermal stop is looked for behind the restart's startSession.
    EXPECT_GE(indexOf("CameraStore stopSession", restart), 0);
    EXPECT_TRUE(sessionRunningBecomes(false));
}

// Reachability comes from the monitor's typed status signal; every status
// other than satisfied ends a stream, and only the stream.
TEST_F(Session, ReachabilityLossEndsAnActiveStream)
{
    using Path = network::NetworkPath::Status;
    const std::pair<Path, const char*> losses[] = {{Path::unsatisfied, "unsatisfied"},
                                                   {Path::requiresConnection, "requiresConnection"}};
    for (const auto& [path, name] : losses) {
        SCOPED_TRACE(name);
        // The second row begins with the loss that ended the first, so the network is made
        // satisfied again before a store goes live on it.
        networkPath->send(Path::satisfied);
        ASSERT_TRUE(waitUntil([&] { return network->isSatisfied(); }));
        make();
        activate();
        goLive();
        lines();
        logged.clear();

        // The bus's text form is not read, and an unchanged status sends nothing.
        center.post(NetworkMonitor::pathDidChange, network.get(), {{QStringLiteral("status"), QStringLiteral("unsatisfied")}});
        // The fixture's center and the shared one both get a post, so a store that listened to
        // either would log a status change and fail the count of 0 below.
        NotificationCenter::shared().post(NetworkMonitor::pathDidChange, network.get(), {});
        networkPath->send(Path::satisfied);
        settle(100);
        EXPECT_TRUE(store->isStreaming());
        EXPECT_EQ(count("Reachability status changed to"), 0);

        networkPath->send(path);
        ASSERT_TRUE(waitUntil([&] { return store->liveAlert().has_value(); }, 10000));
        // One real change of status gives exactly one line, which names the new status.
        EXPECT_EQ(count(std::string("Reachability status changed to ") + name), 1);
        EXPECT_FALSE(store->isStreaming());
        EXPECT_EQ(store->liveAlert()->message, QStringLiteral("stream.error.failed_connect_ingest"));
        EXPECT_EQ(store->liveState().kind, CameraStore::LiveState::Case::idle);
        EXPECT_TRUE(sessionRunningBecomes(true)) << "only the stream ends";
        store.reset();
        drainHistory(); // the stream's local recording may be on its way into the history
    }
}

// An auto-resume that finds nothing to restart, or may not restart, still has to clear its flag.
// If the flag stayed set, a later activation could start a session nobody is waiting for.
TEST_F(Session, AutoResumeThatCannotRestartOnlyClearsTheFlag)
{
    make({.withFront = false});
    activate();
    struct Case {
        const char* name;
        bool sessionAlreadyRunning;
        RecordPermission microphone;
        const char* line; // nullptr: none
    };
    const Case cases[] = {
        {"session already running", true, RecordPermission::granted, nullptr},
        {"microphone taken away", false, RecordPermission::denied,
         "Skipping capture auto-resume trigger=audioInterruptionEnded reason=missingPermissions"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both rows share one store and one permission object, so the microphone is granted again
        // before each start; a refusal is meant to be met only at the resume.
        permissions->microphone = RecordPermission::granted;
        store->startSession();
        ASSERT_TRUE(sessionRunningBecomes(true));
        store->handleLifecycleEvent(Event::of(EventKind::audioInterruptionBegan));
        ASSERT_TRUE(sessionRunningBecomes(false));
        ASSERT_TRUE(store->shouldAutoResumeSession());
        if (c.sessionAlreadyRunning) {
            // Started at the engine, past the store. The session then runs while the store's
            // auto-resume flag is still set, a state that the store's own start would not leave
            // behind.
            store->engine().startSession();
            ASSERT_TRUE(sessionRunningBecomes(true));
        }
        // Changed only after the interruption has stopped the session, so the permission was there
        // at the start and is gone when the resume looks at it.
        permissions->microphone = c.microphone;
        lines();
        logged.clear();

        store->handleLifecycleEvent(Event::audioInterruptionEnded(true));
        // A running session is only known once the session queue has caught up.
        EXPECT_TRUE(waitUntil([&] { return !store->shouldAutoResumeSession(); }, 10000));
        settle(100);
        EXPECT_EQ(count("CameraStore startSession"), 0);
        EXPECT_EQ(count("Auto-resuming"), 0);
        if (c.line) {
            EXPECT_EQ(count(c.line), 1);
        }
    }
}

TEST_F(Session, PreferenceNotificationsReconfigureWithoutARestart)
{
    make({.withFront = false});
    activate();
    struct Case {
        const char* name;
        const char* notification;
        QVariantMap userInfo;
        bool stored;   // the preference's value in the store
        bool expected; // what is applied
    };
    // A real bool in the notification wins over the stored value: in the first row true is stored,
    // the notification says false, and false is applied. Without an entry the stored value counts.
    // In the third row "no" is a string, which QVariant would convert to true; the expected false
    // shows that it is not converted and the preference is read. Consecutive rows for one setting
    // expect opposite values, so a leftover value cannot pass.
    const Case cases[] = {
        {"mirror off from the notification", "MirrorFrontCameraPreferenceDidChange", {{"enabled", false}}, true, false},
        {"mirror from the preference", "MirrorFrontCameraPreferenceDidChange", {}, true, true},
        {"mirror: a non-Bool reads the preference", "MirrorFrontCameraPreferenceDidChange", {{"enabled", "no"}}, false, false},
        {"noise cancellation on", "NoiseCancellationPreferenceDidChange", {{"enabled", true}}, false, true},
        {"noise cancellation from the preference", "NoiseCancellationPreferenceDidChange", {}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool mirror = QString::fromLatin1(c.notification).startsWith(QStringLiteral("Mirror"));
        prefs->setBool(QString::fromLatin1(mirror ? prefs::mirrorFrontCamera : prefs::noiseCancellationEnabled), c.stored);
        lines();
        logged.clear();
        // The sender is the test itself, so these notifications take effect whoever posts them,
        // unlike the capture-session interruptions, which are matched to the session.
        center.post({QString::fromLatin1(c.notification)}, this, c.userInfo);
        if (mirror) {
            EXPECT_TRUE(waitUntil([&] { return store->coordinator().frontMirroringEnabled() == c.expected; }));
        } else {
            EXPECT_TRUE(waitUntil([&] { return AudioSession::shared().noiseSuppressionWanted() == c.expected; }));
        }
        EXPECT_EQ(count("CameraStore startSession"), 0);
        EXPECT_EQ(count("CameraStore stopSession"), 0);
    }
}

TEST_F(Session, InterfaceOrientationTurnsTheCompositionAndIsReappliedAtStart)
{
    using Orientation = CaptureSessionCoordinator::InterfaceOrientation;
    make({.withFront = false});
    activate();
    store->applyInterfaceOrientation(Orientation::landscapeLeft);
    // The expected angle is asked of the coordinator, so the test checks that it is passed on to
    // the composition and does not fix its value.
    const double angle = store->coordinator().rotationAngle(Orientation::landscapeLeft);
    EXPECT_EQ(store->engine().compositionState().contentRotation, angle);
    // The rotation is reset at the engine, without telling the store. The store still remembers
    // the orientation, and the next start has to apply it again.
    store->engine().setContentRotation(0);
    store->stopSession(Reason::userStop);
    store->startSession();
    EXPECT_EQ(store->engine().compositionState().contentRotation, angle) << "a session start turns the content again";
}

namespace {
// Devices that exist but cannot be opened (no access to the device node).
class LockedCamera final : public SyntheticCamera {
public:
    LockedCamera() : SyntheticCamera(SyntheticCamera::Options(CameraPosition::back)) {}

protected:
    // The device stays in the directory and only opening it fails. That is what separates denied
    // from restricted, which the rows below expect when there is no camera at all.
    SourceStatus openDevice() override { return SourceStatus::failure("Permission denied"); }
};
class LockedMicrophone final : public SyntheticMicrophone {
protected:
    SourceStatus openDevice() override { return SourceStatus::failure("Permission denied"); }
};
} // namespace

// In these rows one camera that opens is enough for authorized, even if a locked one stands before
// it in the list. A list with nothing but locked devices is denied, and an empty camera list is
// restricted. For microphones an empty list counts as granted, and so does a list that holds a
// null pointer, which stands for no microphone chosen.
TEST(DevicePermissions, WhatTheDevicesAllow)
{
    using Cameras = std::vector<std::shared_ptr<CameraSource>>;
    using Microphones = std::vector<std::shared_ptr<MicrophoneSource>>;
    // Makes a new camera at each call, so no two rows share a device that another row has already
    // opened.
    const auto open = [] { return std::make_shared<SyntheticCamera>(SyntheticCamera::Options(CameraPosition::back)); };
    struct Case {
        const char* name;
        Cameras cameras;
        Microphones microphones;
        CameraAuthorization camera;
        RecordPermission microphone;
    };
    const Case cases[] = {
        {"both open", {open()}, {std::make_shared<SyntheticMicrophone>()}, CameraAuthorization::authorized,
         RecordPermission::granted},
        {"one of two cameras opens", {std::make_shared<LockedCamera>(), open()}, {std::make_shared<SyntheticMicrophone>()},
         CameraAuthorization::authorized, RecordPermission::granted},
        {"locked devices", {std::make_shared<LockedCamera>()}, {std::make_shared<LockedMicrophone>()},
         CameraAuthorization::denied, RecordPermission::denied},
        // Without a microphone the capture is silent; nothing was refused.
        {"no devices", {}, {}, CameraAuthorization::restricted, RecordPermission::granted},
        {"no microphone chosen", {open()}, {nullptr}, CameraAuthorization::authorized, RecordPermission::granted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DevicePermissionSource source(std::make_shared<CaptureDeviceDirectory>(c.cameras, c.microphones));
        EXPECT_EQ(source.cameraAuthorization(), c.camera);
        EXPECT_EQ(source.recordPermission(), c.microphone);
        // Asking for access gives no more than the status already says: the request finishes with
        // true for authorized, and with false for denied and restricted alike.
        auto request = source.requestCameraAccess();
        EXPECT_TRUE(waitUntil([&] { return request.isFinished(); }));
        EXPECT_EQ(request.result(), c.camera == CameraAuthorization::authorized);
    }
}
