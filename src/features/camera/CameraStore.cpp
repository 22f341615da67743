/*
 * Assembles the camera screen's state object from three parts, one for the session, one for the
 * captures and one for the layout, and takes it apart again. The constructor fills the gaps in the
 * environment, builds the coordinator and the engine over it, then the parts, and joins the parts
 * through hooks that look them up when called. Finished movies travel from the engine through a
 * small delegate to the capture actions, while change signals of the parts are re-emitted by the
 * store. Construction order matters: signals are forwarded and observing starts only once the
 * three parts exist. Teardown shuts down the actions before the session, while the objects they
 * use are still alive.
 */
#include "features/camera/CameraStore.h"

#include "core/services/HapticsManager.h"
#include "core/services/HistoryStore.h"
#include "core/services/LanguageManager.h"
#include "core/streaming/LivePlatformStore.h"
#include "features/camera/SystemSoundPlayer.h"
#include "platform/NotificationCenter.h"
#include "platform/Preferences.h"
#include "platform/audio/AudioSession.h"
#include "platform/lifecycle/ThermalStateMonitor.h"

namespace kestrel {

// The engine holds its delegate weakly; this forwarder is owned by the store
// and finds the actions gone after teardown.
class CameraStore::EngineDelegate final : public CameraEngineDelegate {
public:
    // The pointer is borrowed: the store owns the actions, and the delegate only tracks whether
    // they still exist.
    explicit EngineDelegate(CaptureActions* actions) : actions_(actions) {}
    void cameraEngineDidFinishComposedMovie(const QString& path) override
    {
        if (actions_)
            actions_->composedMovieFinished(path);
    }
    // Back and front movies take the same path into the actions, so the handler receives a file
    // path but not which camera it came from.
    void cameraEngineDidFinishBackMovie(const QString& path) override
    {
        if (actions_)
            actions_->sidecarMovieFinished(path);
    }
    void cameraEngineDidFinishFrontMovie(const QString& path) override
    {
        if (actions_)
            actions_->sidecarMovieFinished(path);
    }
    void cameraEngineComposedMovieFailed() override
    {
        if (actions_)
            actions_->composedMovieFailed();
    }

private:
    // Qt clears a QPointer when its object is destroyed, which is what makes the null checks above
    // work. The store declares the delegate before the actions, so by member order the delegate is
    // destroyed later and can outlive them for a moment.
    QPointer<CaptureActions> actions_;
};

CameraStore::CameraStore(LivePlatformStore* platformStore, NetworkMonitor& networkMonitor,
                         CameraStoreEnvironment environment, QObject* parent)
    : QObject(parent)
    , env_(std::move(environment))
{
    // The product's defaults for whatever the caller left empty.
    Preferences& preferences = env_.preferences ? *env_.preferences : Preferences::standard();
    // Resolved into a local only; env_.notificationCenter stays null when the caller gave none,
    // and the choice of lifecycle coordinator further down depends on that.
    NotificationCenter& center = env_.notificationCenter ? *env_.notificationCenter : NotificationCenter::shared();
    if (!env_.permissions)
        env_.permissions = std::make_shared<DevicePermissionSource>(env_.devices);
    if (!env_.history)
        env_.history = &HistoryStore::shared();
    if (!env_.haptics)
        env_.haptics = &HapticsManager::shared();
    if (!env_.audioSession)
        env_.audioSession = &AudioSession::shared();
    if (!env_.saver)
        env_.saver = MediaSaveService::shared();
    if (!env_.playSystemSound)
        env_.playSystemSound = &SystemSoundPlayer::play;
    if (!env_.now)
        env_.now = [] { return std::chrono::steady_clock::now(); };
    if (!env_.publishingClientFactory)
        env_.publishingClientFactory = [] { return makeRtmpPublishingClient(); };
    // The shared language manager is touched only if at least one of the two text functions is
    // missing. A caller that supplies both never causes it to be used here.
    if (!env_.localized || !env_.streamerOptions.localized) {
        // Created here, on the main thread; its tables are only read later.
        if (!env_.languageManager)
            env_.languageManager = &LanguageManager::shared();
        // The lambdas capture this plain pointer by value rather than the store, so they rely on
        // the language manager outliving them, not on env_.
        LanguageManager* language = env_.languageManager;
        if (!env_.localized)
            env_.localized = [language](const QString& key) { return language->localized(key); };
        if (!env_.streamerOptions.localized) {
            // The streamer words its failures in the interface language.
            env_.streamerOptions.localized = [language](const std::string& key,
                                                        const std::vector<std::string>& arguments) {
                // The streamer speaks std::string and the language manager Qt types, so key and
                // arguments are converted on the way in (as UTF-8) and the finished text on the
                // way out.
                QVariantList values;
                for (const auto& argument : arguments)
                    values << QString::fromStdString(argument);
                return language->localized(QString::fromStdString(key), values).toStdString();
            };
        }
    }
    // A store created here is owned by this object and declared before the actions that receive
    // its raw pointer, so it is destroyed after them. A store passed in stays the caller's and has
    // to outlive the actions.
    if (!platformStore) {
        ownPlatformStore_ = std::make_unique<LivePlatformStore>();
        platformStore = ownPlatformStore_.get();
    }
    std::unique_ptr<CaptureLifecycleCoordinator> lifecycle;
    // Tests what the caller supplied, not the resolved center, which always refers to something.
    // Supplying just one of the two is enough for the explicit form: a custom center without a
    // thermal source, for instance, is paired with the shared thermal monitor.
    if (env_.notificationCenter || env_.thermalState) {
        lifecycle = std::make_unique<CaptureLifecycleCoordinator>(
            center, env_.thermalState ? *env_.thermalState : ThermalStateMonitor::shared(), env_.audioSessionSender);
    } else {
        lifecycle = std::make_unique<CaptureLifecycleCoordinator>();
    }
    coordinator_ = std::make_shared<CaptureSessionCoordinator>(env_.devices, preferences);

    // The engine, with the store's forwarder as its delegate.
    engine_ = std::make_shared<CameraEngine>(coordinator_, SizeF{env_.screenSize.width(), env_.screenSize.height()},
                                             env_.engineOptions);

    // The parts. Their hooks name the other parts, which all exist before
    // any hook can run (hooks run from operations, never from constructors).
    layout_ = std::make_unique<PipLayoutState>(engine_, coordinator_, preferences, *env_.haptics, env_.screenSize,
                                               PipLayoutState::Hooks{.applyTorches = [this] { actions_->applyTorches(); }});

    CaptureActions::Services actionServices;
    actionServices.engine = engine_;
    actionServices.coordinator = coordinator_;
    actionServices.platformStore = platformStore;
    actionServices.networkMonitor = &networkMonitor;
    actionServices.preferences = &preferences;
    actionServices.haptics = env_.haptics;
    actionServices.history = env_.history;
    actionServices.saver = env_.saver;
    actionServices.playSystemSound = env_.playSystemSound;
    actionServices.localized = env_.localized;
    // The factory runs here, during construction, so the client exists before the actions do; the
    // factory itself is not handed on.
    actionServices.publishingClient = env_.publishingClientFactory();
    // Has to come after the text function was filled in above, because this copies the options as
    // they are now.
    actionServices.streamerOptions = env_.streamerOptions;
    actionServices.youTubeIngestHost = env_.youTubeIngestHost;
    actionServices.recordingTimerInterval = env_.recordingTimerInterval;
    actionServices.savedToastDuration = env_.savedToastDuration;
    actionServices.shutterFlashDuration = env_.shutterFlashDuration;
    actionServices.photoFrameWait = env_.photoFrameWait;
    actionServices.recordingStallAfter = env_.recordingStallAfter;
    actionServices.now = env_.now;
    CaptureActions::Hooks actionHooks;
    // Stop comes first, so the start begins from a stopped session. The recorded stop reason
    // becomes userStop, and the hook is reached through session_ at call time because the
    // controller is not built yet.
    actionHooks.restartSession = [this] {
        session_->stopSession(SessionStopReason::userStop);
        session_->startSession();
    };

    CameraSessionController::Services sessionServices;
    sessionServices.coordinator = coordinator_;
    sessionServices.engine = engine_;
    // The lifecycle coordinator has a single owner; after this move the local pointer is null and
    // the session controller alone starts and stops it.
    sessionServices.lifecycle = std::move(lifecycle);
    sessionServices.permissions = env_.permissions;
    sessionServices.preferences = &preferences;
    sessionServices.notificationCenter = &center;
    sessionServices.audioSession = env_.audioSession;
    sessionServices.networkMonitor = &networkMonitor;
    sessionServices.localized = env_.localized;
    sessionServices.deviceCheckInterval = env_.deviceCheckInterval;
    sessionServices.unavailableDevices = env_.unavailableDevices;
    sessionServices.missingRememberedDevices = env_.missingRememberedDevices;
    sessionServices.deviceToastDuration = env_.deviceToastDuration;
    CameraSessionController::Hooks sessionHooks;
    // The layout sends its geometry before the engine starts; zoom and torches wait for the hook
    // below, which runs after the start.
    sessionHooks.sessionWillStart = [this] { layout_->pushMapper(); };
    sessionHooks.sessionDidStart = [this] {
        layout_->applySessionZoom();
        actions_->applyTorches();
    };
    sessionHooks.isStreaming = [this] { return actions_->isStreaming(); };
    sessionHooks.isRecording = [this] { return actions_->isRecording(); };
    sessionHooks.stopRecording = [this] { actions_->stopRecording(false); };
    // The continuation is moved through to the actions, which run it once the stream has ended.
    // The session controller relies on that to stop the session and raise its alert in the right
    // order.
    sessionHooks.stopLive = [this](std::function<void()> then) { actions_->stopLive(false, std::move(then)); };
    sessionHooks.raiseLiveAlert = [this](const QString& message) { actions_->raiseLiveAlert(message); };
    // Uses its own alert kind, so a stop caused by the system is not presented as a streaming
    // failure.
    sessionHooks.raiseCaptureStoppedAlert = [this](const QString& message) {
        actions_->raiseAlert(CaptureActions::AlertKind::captureStopped, message);
    };
    sessionHooks.orientationApplied = [this] { layout_->clampPipOffset(true); };
    sessionHooks.dismissCaptureStoppedAlert = [this](const QString& message) { actions_->dismissCaptureStoppedAlert(message); };

    // Previews and front mirroring, then the preview gravity for the main camera.
    session_ = std::make_unique<CameraSessionController>(std::move(sessionServices), std::move(sessionHooks),
                                                         env_.applicationActive);
    // Needs the layout to know which camera fills the screen, one reason the layout is built
    // before the session controller.
    coordinator_->updatePreviewGravity(layout_->isFrontFullScreen());
    // The streamer and its error callback.
    actions_ = std::make_unique<CaptureActions>(std::move(actionServices), std::move(actionHooks));
    // Built only now because it needs the finished actions object. The member keeps the delegate
    // alive: the engine's weak reference alone would let it expire at once.
    engineDelegate_ = std::make_shared<EngineDelegate>(actions_.get());
    engine_->setDelegate(engineDelegate_);
    // Comes after the three parts exist, since it connects to each of them, and before the frame
    // orientation is applied, so that a change made there is already re-emitted.
    forwardSignals();
    // The frame's shape follows its preference, but never under a running
    // recording or stream: a change made then applies when it ends.
    applyFrameOrientationPreference();
    // The signal fires for other preferences too, hence the key check. Passing the store as
    // context ties the connection to its lifetime.
    connect(&preferences, &Preferences::changed, this, [this](const QString& key) {
        if (key == QLatin1String(prefs::frameOrientation))
            applyFrameOrientationPreference();
    });
    // These signals fire at the start as well as the end. At the end the handler picks up a change
    // that had to wait; if a recording ends while a stream still runs, its own check makes it wait
    // for the stream as well.
    connect(actions_.get(), &CaptureActions::isRecordingChanged, this, &CameraStore::applyFrameOrientationPreference);
    connect(actions_.get(), &CaptureActions::isStreamingChanged, this, &CameraStore::applyFrameOrientationPreference);
    // Preference and reachability changes, lifecycle events.
    session_->startObserving();
}

// One running camera with a torch is enough. The matching property is notified through
// cameraCountChanged, so the screen reads this again when a preview layer changes.
bool CameraStore::hasTorch() const
{
    // An input may be null, or may have no camera behind it; both are passed over.
    for (const auto& input : {coordinator_->backInput(), coordinator_->frontInput()})
        if (input && input->camera() && input->camera()->hasTorch())
            return true;
    return false;
}

void CameraStore::placePipCircleInLowerCorner()
{
    // Layout and shape are set before the offset so that the clamp works on the window as it will
    // be. On the default 390 x 844 screen an offset of 1e6 each way lies far outside, so what
    // comes back is the clamp's limit on both axes.
    layout_->setCameraLayout(CameraLayout::pip);
    layout_->setPipShape(PipLayoutState::PipShape::circle);
    // As far right and down as the window may go: the clamp keeps it inside the frame.
    layout_->setPipOffset(layout_->clampedPipOffset(QSizeF(1e6, 1e6)));
}

void CameraStore::applyFrameOrientationPreference()
{
    // Falls back the same way as the constructor, which keeps its choice in a local, so this reads
    // the object whose changes are being watched.
    Preferences& preferences = env_.preferences ? *env_.preferences : Preferences::standard();
    const auto value = preferences.stringValue(QString::fromLatin1(prefs::frameOrientation));
    // Only the exact text "landscape" selects landscape; a missing value, "Landscape" or other
    // text gives portrait.
    const auto orientation = value && *value == QLatin1String("landscape") ? FrameOrientation::landscape
                                                                          : FrameOrientation::portrait;
    // Nothing is stored when the change has to wait; the next call reads the preference afresh.
    // Switching to landscape and back to portrait during one recording therefore applies just
    // portrait at its end.
    if (!actions_->isRecording() && !actions_->isStreaming())
        layout_->setFrameOrientation(orientation);
}

CameraStore::~CameraStore()
{
    // The actions go first, while the session and engine their work may still reach exist. The
    // engine then loses its delegate, so no further movie is reported to the actions, and the
    // session ends last. The members are destroyed after this body, in reverse order of
    // declaration.
    actions_->shutdown();
    engine_->setDelegate({});
    session_->shutdown();
}

// Connects signal to signal without arguments: a listener learns that something changed and reads
// the value through the store's getters, which ask the part.
void CameraStore::forwardSignals()
{
    using S = CameraSessionController;
    connect(session_.get(), &S::missingPermissionChanged, this, &CameraStore::missingPermissionChanged);
    connect(session_.get(), &S::backPreviewLayerChanged, this, &CameraStore::backPreviewLayerChanged);
    connect(session_.get(), &S::frontPreviewLayerChanged, this, &CameraStore::frontPreviewLayerChanged);
    // A preview layer change fans out to three signals because other properties derive from the
    // layers. If the front layer becomes null, hasTwoCameras turns false, the main picture is the
    // back one and the other picture is null. The signal can also fire when the number of cameras
    // stayed the same.
    connect(session_.get(), &S::backPreviewLayerChanged, this, &CameraStore::cameraCountChanged);
    connect(session_.get(), &S::frontPreviewLayerChanged, this, &CameraStore::cameraCountChanged);
    connect(session_.get(), &S::backPreviewLayerChanged, this, &CameraStore::previewLayersChanged);
    connect(session_.get(), &S::frontPreviewLayerChanged, this, &CameraStore::previewLayersChanged);
    connect(session_.get(), &S::deviceNoticeChanged, this, &CameraStore::deviceNoticeChanged);
    connect(session_.get(), &S::deviceToastChanged, this, &CameraStore::deviceToastChanged);

    using A = CaptureActions;
    const A* actions = actions_.get();
    connect(actions, &A::captureModeChanged, this, &CameraStore::captureModeChanged);
    connect(actions, &A::flashModeChanged, this, &CameraStore::flashModeChanged);
    connect(actions, &A::isRecordingChanged, this, &CameraStore::isRecordingChanged);
    connect(actions, &A::showPreviewChanged, this, &CameraStore::showPreviewChanged);
    connect(actions, &A::previewURLsChanged, this, &CameraStore::previewURLsChanged);
    connect(actions, &A::showPhotoPreviewChanged, this, &CameraStore::showPhotoPreviewChanged);
    connect(actions, &A::photoTripleChanged, this, &CameraStore::photoTripleChanged);
    // Also the notification for savedToastKey, which has no signal of its own.
    connect(actions, &A::showSavedToastChanged, this, &CameraStore::showSavedToastChanged);
    connect(actions, &A::saveAlertChanged, this, &CameraStore::saveAlertChanged);
    connect(actions, &A::isStreamingChanged, this, &CameraStore::isStreamingChanged);
    connect(actions, &A::liveAlertChanged, this, &CameraStore::liveAlertChanged);
    connect(actions, &A::recordingTimeTextChanged, this, &CameraStore::recordingTimeTextChanged);
    connect(actions, &A::shutterFlashVisibleChanged, this, &CameraStore::shutterFlashVisibleChanged);
    connect(actions, &A::unfiledCapturesChanged, this, &CameraStore::unfiledCapturesChanged);
    connect(actions, &A::recordingNoticeChanged, this, &CameraStore::recordingNoticeChanged);

    using L = PipLayoutState;
    const L* layout = layout_.get();
    connect(layout, &L::isFrontFullScreenChanged, this, &CameraStore::isFrontFullScreenChanged);
    // A swap exchanges the main and the other picture although neither layer changes, so the layer
    // signals above would not announce it.
    connect(layout, &L::isFrontFullScreenChanged, this, &CameraStore::previewLayersChanged);
    connect(layout, &L::pipShapeChanged, this, &CameraStore::pipShapeChanged);
    connect(layout, &L::pipSizeChanged, this, &CameraStore::pipSizeChanged);
    connect(layout, &L::pipOffsetChanged, this, &CameraStore::pipOffsetChanged);
    connect(layout, &L::pipOpacityChanged, this, &CameraStore::pipOpacityChanged);
    connect(layout, &L::pipBorderWidthChanged, this, &CameraStore::pipBorderWidthChanged);
    connect(layout, &L::pipBorderColorChanged, this, &CameraStore::pipBorderColorChanged);
    connect(layout, &L::cameraLayoutChanged, this, &CameraStore::cameraLayoutChanged);
    connect(layout, &L::splitRatioChanged, this, &CameraStore::splitRatioChanged);
    // Serves both the landscape flag and the frame's layout size, which change together.
    connect(layout, &L::frameOrientationChanged, this, &CameraStore::frameOrientationChanged);
    connect(layout, &L::bottomInsetChanged, this, &CameraStore::bottomInsetChanged);
    connect(layout, &L::backZoomChanged, this, &CameraStore::backZoomChanged);
    connect(layout, &L::frontZoomChanged, this, &CameraStore::frontZoomChanged);
    connect(layout, &L::backZoomRangeChanged, this, &CameraStore::backZoomRangeChanged);
    connect(layout, &L::frontZoomRangeChanged, this, &CameraStore::frontZoomRangeChanged);
    connect(layout, &L::zoomTargetChanged, this, &CameraStore::zoomTargetChanged);
    // The slider position is derived from the target zoom and shares this signal; without it the
    // slider would not follow a zoom change made elsewhere.
    connect(layout, &L::targetZoomChanged, this, &CameraStore::targetZoomChanged);
}

} // namespace kestrel
