/*
 * Turns the signals of the current CameraStore into idle-timer reasons and layout notifications,
 * and passes window state the other way, from handleWindowState() through handleApplicationState()
 * to the store as a scene phase. The idle timer may be null and the store may be null or gone, so
 * calls that come from the screen test for both. The open flyout is a single value, so opening one
 * replaces another without further bookkeeping.
 */
#include "features/camera/CameraScreenViewModel.h"

#include "core/services/IdleTimerManager.h"
#include "features/app/AppServices.h"
#include "features/camera/CameraStore.h"

namespace kestrel {

CameraScreenViewModel::CameraScreenViewModel(QObject* parent)
    : CameraScreenViewModel(AppServices::instance() ? &AppServices::instance()->idleTimer() : nullptr, parent)
{
}

CameraScreenViewModel::CameraScreenViewModel(IdleTimerManaging* idleTimer, QObject* parent)
    : QObject(parent), idleTimer_(idleTimer)
{
}

CameraScreenViewModel::~CameraScreenViewModel()
{
    screenDisappeared();
}

CameraStore* CameraScreenViewModel::store() const
{
    return store_;
}

void CameraScreenViewModel::setStore(CameraStore* store)
{
    if (store_ == store)
        return;
    // The old store's connections go before the new ones are made; otherwise its signals would
    // still run the lambdas below, which read store_ and so would report the new store's state.
    for (const auto& connection : storeConnections_)
        disconnect(connection);
    storeConnections_.clear();
    store_ = store;
    // A new store (the devices were chosen again) has heard no window state yet.
    windowAway_.reset();
    if (store) {
        storeConnections_ << connect(store, &CameraStore::isRecordingChanged, this,
                                     [this] { recordingChanged(store_->isRecording()); })
                          << connect(store, &CameraStore::isStreamingChanged, this,
                                     [this] { streamingChanged(store_->isStreaming()); })
                          << connect(store, &CameraStore::captureModeChanged, this,
                                     [this] {
                                         // Live without a ready destination: the setup opens at
                                         // once, before any shutter press.
                                         if (store_->captureMode() == CameraStore::CaptureMode::live)
                                             store_->platformStore().presentSetupIfNeeded();
                                     })
                          << connect(store, &CameraStore::pipShapeChanged, this, &CameraScreenViewModel::layoutChanged)
                          << connect(store, &CameraStore::cameraLayoutChanged, this,
                                     &CameraScreenViewModel::layoutChanged);
        // A store already recording or streaming holds its reason from now on.
        if (store->isRecording())
            recordingChanged(true);
        // The signals above report changes only, so a state that was already true before
        // connecting has to be applied by hand.
        if (store->isStreaming())
            streamingChanged(true);
    }
    // Both are emitted for a null store too, since the shape and layout getters then fall back to
    // their defaults.
    emit storeChanged();
    emit layoutChanged();
}

bool CameraScreenViewModel::isCircle() const
{
    return store_ && store_->pipShape() == PipLayoutState::PipShape::circle;
}

bool CameraScreenViewModel::isPortrait() const
{
    // The store's initial shape, so a screen without a store draws the same window.
    return !store_ || store_->pipShape() == PipLayoutState::PipShape::portrait;
}

bool CameraScreenViewModel::isSplit() const
{
    return store_ && store_->cameraLayout() == CameraLayout::split;
}

void CameraScreenViewModel::setFlyout(Flyout flyout)
{
    if (flyout_ == flyout)
        return;
    flyout_ = flyout;
    emit flyoutChanged();
}

void CameraScreenViewModel::setShowSettingsSheet(bool show)
{
    if (showSettingsSheet_ == show)
        return;
    showSettingsSheet_ = show;
    emit showSettingsSheetChanged();
}

void CameraScreenViewModel::setShowHistorySheet(bool show)
{
    if (showHistorySheet_ == show)
        return;
    showHistorySheet_ = show;
    emit showHistorySheetChanged();
}

void CameraScreenViewModel::togglePipSettingsFlyout()
{
    // With Shape open this switches to PipSettings; only a call with PipSettings already open
    // closes it.
    setFlyout(flyout_ == Flyout::PipSettings ? Flyout::None : Flyout::PipSettings);
}

void CameraScreenViewModel::openFlyout(Flyout flyout)
{
    setFlyout(flyout);
}

void CameraScreenViewModel::dismissFlyouts()
{
    setFlyout(Flyout::None);
}

void CameraScreenViewModel::holdReason(const char* reason, bool hold)
{
    if (!idleTimer_)
        return;
    // begin() and end() get the same text for a reason, so a release names exactly what was held.
    if (hold)
        idleTimer_->begin(QString::fromLatin1(reason));
    else
        idleTimer_->end(QString::fromLatin1(reason));
}

void CameraScreenViewModel::recordingChanged(bool recording)
{
    holdReason(recordingReason, recording);
}

void CameraScreenViewModel::streamingChanged(bool streaming)
{
    holdReason(liveReason, streaming);
}

void CameraScreenViewModel::handleApplicationState(Qt::ApplicationState state)
{
    using Phase = CameraStore::ScenePhase;
    // Hidden and suspended both end up as background here.
    const Phase phase = state == Qt::ApplicationActive     ? Phase::active
                        : state == Qt::ApplicationInactive ? Phase::inactive
                                                           : Phase::background;
    if (store_)
        store_->handleScenePhase(phase);
    // Runs after the store has reacted to the phase, so a reason the store's own signals did not
    // release is dropped as well.
    if (phase != Phase::active && idleTimer_)
        idleTimer_->reset();
}

void CameraScreenViewModel::handleWindowState(Qt::ApplicationState state, bool minimized)
{
    // An inactive window that is not minimised gives away = false and is handed on as active; an
    // active but minimised one gives true and is handed on as suspended, which becomes the
    // background phase.
    const bool away = minimized || state == Qt::ApplicationHidden || state == Qt::ApplicationSuspended;
    // Focus moving between windows changes the application state but not
    // the phase: the store hears only real changes.
    if (windowAway_ == away)
        return;
    // Until the first call windowAway_ is empty and equals neither true nor false, so the first
    // state is handed on whatever it is.
    windowAway_ = away;
    handleApplicationState(away ? Qt::ApplicationSuspended : Qt::ApplicationActive);
}

void CameraScreenViewModel::screenDisappeared()
{
    if (idleTimer_)
        idleTimer_->reset();
}

} // namespace kestrel
