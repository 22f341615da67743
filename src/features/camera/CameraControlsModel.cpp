/*
 * Turns the state of one camera store and one history store into what the camera controls show:
 * texts, symbols, identifiers and a thumbnail address. Apart from the thumbnail, values are
 * computed from the store when asked for, and the store's signals are passed on as this object's
 * own. Setters only forward to the store, so a change comes back through those signals. Without a
 * store the getters fall back to video mode, flash off and the picture-in-picture layout.
 */
#include "features/camera/CameraControlsModel.h"

#include "core/services/HistoryStore.h"

#include <QFileInfo>

namespace kestrel {

CameraControlsModel::Shutter CameraControlsModel::shutterFor(Mode mode, bool isRecording)
{
    // Photo ignores the recording flag. Live and video share it and differ in wording: Live with
    // true gives "Stop Live Stream" and a red square, Video with false gives "Start Recording" and
    // a red dot.
    switch (mode) {
    case Mode::Photo:
        return {"photoButton", "Take Photo", "Captures a photo.", ShutterLook::White};
    case Mode::Live:
        return isRecording ? Shutter{"liveButton", "Stop Live Stream", "Stops live streaming.", ShutterLook::RedSquare}
                           : Shutter{"liveButton", "Start Live Stream", "Starts live streaming.", ShutterLook::RedDot};
    case Mode::Video:
        break;
    }
    return isRecording ? Shutter{"recordButton", "Stop Recording", "Stops video recording.", ShutterLook::RedSquare}
                       : Shutter{"recordButton", "Start Recording", "Starts video recording.", ShutterLook::RedDot};
}

QString CameraControlsModel::modeIdentifier(Mode mode)
{
    switch (mode) {
    case Mode::Photo: return QStringLiteral("PHOTO");
    case Mode::Live: return QStringLiteral("LIVE");
    case Mode::Video: break;
    }
    return QStringLiteral("VIDEO");
}

QString CameraControlsModel::modeTextKey(Mode mode)
{
    switch (mode) {
    case Mode::Photo: return QStringLiteral("camera.mode.photo");
    case Mode::Live: return QStringLiteral("camera.mode.live");
    case Mode::Video: break;
    }
    return QStringLiteral("camera.mode.video");
}

CameraControlsModel::CameraControlsModel(QObject* parent)
    : QObject(parent)
{
}

void CameraControlsModel::setStore(CameraStore* store)
{
    if (store_ == store)
        return;
    // The old store's signals must be cut before the slots are reused, or it would go on driving
    // the controls. A slot that was never connected is harmless to disconnect.
    for (auto& connection : connections_)
        disconnect(connection);
    store_ = store;
    if (store) {
        // The shutter's texts depend on the mode, so a mode change has to announce both.
        auto modeChange = [this] {
            emit modeChanged();
            emit shutterChanged();
        };
        connections_[0] = connect(store, &CameraStore::captureModeChanged, this, modeChange);
        connections_[1] = connect(store, &CameraStore::isRecordingChanged, this, &CameraControlsModel::shutterChanged);
        connections_[2] = connect(store, &CameraStore::flashModeChanged, this, &CameraControlsModel::flashChanged);
        // The zoom target's text names a place in the layout, so it changes with the layout even
        // when the target itself does not.
        connections_[3] = connect(store, &CameraStore::cameraLayoutChanged, this, [this] {
            emit layoutChanged();
            emit zoomTargetChanged();
        });
        connections_[4] = connect(store, &CameraStore::zoomTargetChanged, this, &CameraControlsModel::zoomTargetChanged);
        // destroyed is sent from the QObject destructor, when the CameraStore part is already
        // gone, so the handler calls nothing on the store and only passes null.
        connections_[5] = connect(store, &QObject::destroyed, this, [this] { setStore(nullptr); });
        // Turning the frame swaps left and right for top and bottom in the split layout's zoom
        // text.
        connections_[6] = connect(store, &CameraStore::frameOrientationChanged, this, &CameraControlsModel::zoomTargetChanged);
    }
    // Every getter may answer differently with another store, or fall back to its default with
    // none, so all are announced, after store_ has changed.
    emit storeChanged();
    emit modeChanged();
    emit flashChanged();
    emit shutterChanged();
    emit layoutChanged();
    emit zoomTargetChanged();
}

CameraControlsModel::Mode CameraControlsModel::mode() const
{
    if (!store_)
        return Mode::Video;
    switch (store_->captureMode()) {
    case CameraStore::CaptureMode::photo: return Mode::Photo;
    case CameraStore::CaptureMode::live: return Mode::Live;
    case CameraStore::CaptureMode::video: break;
    }
    return Mode::Video;
}

void CameraControlsModel::setMode(Mode mode)
{
    if (!store_)
        return;
    // Nothing is emitted here: modeChanged follows from the store's captureModeChanged.
    switch (mode) {
    case Mode::Video: store_->setCaptureMode(CameraStore::CaptureMode::video); break;
    case Mode::Photo: store_->setCaptureMode(CameraStore::CaptureMode::photo); break;
    case Mode::Live: store_->setCaptureMode(CameraStore::CaptureMode::live); break;
    }
}

CameraControlsModel::Flash CameraControlsModel::flash() const
{
    if (!store_)
        return Flash::Off;
    switch (store_->flashMode()) {
    case FlashMode::on: return Flash::On;
    case FlashMode::automatic: return Flash::Auto;
    case FlashMode::off: break;
    }
    return Flash::Off;
}

CameraControlsModel::Shutter CameraControlsModel::shutter() const
{
    // Without a store this is the video shutter at rest, "Start Recording" with a red dot.
    return shutterFor(mode(), store_ && store_->isRecording());
}

QString CameraControlsModel::flashSymbol() const
{
    switch (flash()) {
    case Flash::On: return QStringLiteral("bolt.fill");
    case Flash::Auto: return QStringLiteral("bolt.badge.automatic");
    case Flash::Off: break;
    }
    return QStringLiteral("bolt.slash.fill");
}

QString CameraControlsModel::flashTextKey() const
{
    switch (flash()) {
    case Flash::On: return QStringLiteral("camera.flash.on");
    case Flash::Auto: return QStringLiteral("camera.flash.auto");
    case Flash::Off: break;
    }
    return QStringLiteral("camera.flash.off");
}

bool CameraControlsModel::isPipLayout() const
{
    return !store_ || store_->cameraLayout() == CameraLayout::pip;
}

void CameraControlsModel::setPipLayout(bool pip)
{
    if (store_)
        store_->setCameraLayout(pip ? CameraLayout::pip : CameraLayout::split);
}

bool CameraControlsModel::zoomTargetsPip() const
{
    return store_ && store_->zoomTarget() == CameraStore::ZoomTarget::pip;
}

QString CameraControlsModel::zoomTargetKey() const
{
    const bool pip = zoomTargetsPip();
    // The key depends on layout, orientation and target. With the pip target chosen, the pip
    // layout gives "pip", a split landscape frame "right" and a split portrait frame "bottom";
    // otherwise they give "main", "left" and "top".
    if (isPipLayout())
        return pip ? QStringLiteral("camera.zoom.target.pip") : QStringLiteral("camera.zoom.target.main");
    // A landscape frame splits side by side: the main camera on the left.
    if (store_ && store_->isLandscapeFrame())
        return pip ? QStringLiteral("camera.zoom.target.right") : QStringLiteral("camera.zoom.target.left");
    return pip ? QStringLiteral("camera.zoom.target.bottom") : QStringLiteral("camera.zoom.target.top");
}

HistoryStore* CameraControlsModel::history() const
{
    return history_;
}

void CameraControlsModel::setHistory(HistoryStore* history)
{
    if (history_ == history)
        return;
    disconnect(historyConnection_);
    history_ = history;
    if (history)
        historyConnection_ = connect(history, &HistoryStore::latestThumbnailChanged, this,
                                     &CameraControlsModel::refreshThumbnail);
    emit historyChanged();
    // The connection above reports only later changes, so a thumbnail the new history already
    // holds is picked up here; a null history empties the address.
    refreshThumbnail();
}

void CameraControlsModel::refreshThumbnail()
{
    QUrl source;
    // The history publishes the decoded image of the newest entry that has a
    // thumbnail file; the view loads that same file.
    if (history_ && history_->latestThumbnail()) {
        // The first entry whose file exists wins, so the order of entries() decides: if the first
        // one's file is missing and the second one's is there, the second is shown.
        for (const HistoryEntry& entry : history_->entries()) {
            const QString path = history_->thumbnailPath(entry);
            if (QFileInfo::exists(path)) {
                source = QUrl::fromLocalFile(path);
                break;
            }
        }
    }
    // Only the address is compared, so a history change that leads to the same file sends no
    // signal.
    if (source == thumbnailSource_)
        return;
    thumbnailSource_ = source;
    emit thumbnailSourceChanged();
}

} // namespace kestrel
