#pragma once

#ifndef Q_MOC_RUN
#include "features/app/CoreQmlTypes.h"
#include "features/camera/CameraStore.h"
#include "platform/camera/SourceFactory.h"
#endif

#include <QObject>
#include <QRect>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

class QJSEngine;
class QQmlEngine;

namespace kestrel {

class VideoPreviewLayer;
using PreviewLayerRef = std::shared_ptr<VideoPreviewLayer>;

class CameraStore;
class HistoryStore;
class IdleTimerManager;
class LanguageManager;
class LivePlatformStore;
class MediaSaveService;
class NetworkMonitor;
class PlatformManager;
class Preferences;
class RootViewModel;

// The process-wide services the screens share, created once, in start-up
// order (preferences, language manager, network monitor, history store,
// platform manager, live platform store, idle-timer manager, media save
// service), and handed to QML as the `AppServices` singleton.
//
// Main thread only. One instance at a time: the application shell creates it
// before the window loads and destroys it after the window is gone. Every
// property is CONSTANT; the services publish their own changes.
class AppServices : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(kestrel::RootViewModel* root READ rootModel CONSTANT FINAL)
    Q_PROPERTY(kestrel::LanguageManager* languageManager READ languageManager CONSTANT FINAL)
    Q_PROPERTY(kestrel::NetworkMonitor* networkMonitor READ networkMonitor CONSTANT FINAL)
    Q_PROPERTY(kestrel::HistoryStore* historyStore READ historyStore CONSTANT FINAL)
    Q_PROPERTY(kestrel::LivePlatformStore* livePlatformStore READ livePlatformStore CONSTANT FINAL)
    Q_PROPERTY(QString appVersion READ appVersion CONSTANT FINAL)
    Q_PROPERTY(QStringList creationOrder READ creationOrder CONSTANT FINAL)
    // "1 recording recovered" (in the interface language) after the launch
    // filed movies a previous run left behind; empty once dismissed.
    Q_PROPERTY(QString recoveryNotice READ recoveryNotice NOTIFY recoveryNoticeChanged FINAL)
    // True while quitting waits for stopped captures to be filed.
    Q_PROPERTY(bool isFinishingCaptures READ isFinishingCaptures NOTIFY isFinishingCapturesChanged FINAL)
    // No camera picture: what a preview shows while its screen has no store.
    Q_PROPERTY(kestrel::PreviewLayerRef noPreviewLayer READ noPreviewLayer CONSTANT FINAL)
    // Whether the screen can be a picture in this session (an X display, or the desktop portal).
    Q_PROPERTY(bool screenCaptureAvailable READ screenCaptureAvailable CONSTANT FINAL)
public:
    struct Options {
        // The cameras and microphone the camera screen opens: the machine's
        // own, else the built-in synthetic ones.
        SourceFactory::Choice sources;
        // Ends the application once every capture is filed after a held
        // close; none: QCoreApplication::quit.
        std::function<void()> quit;

        // Both cameras and the microphone from the built-in synthetic sources.
        static Options synthetic()
        {
            Options options;
            options.sources.back.kind = SourceSpec::Kind::synthetic;
            options.sources.front.kind = SourceSpec::Kind::synthetic;
            options.sources.microphone.kind = SourceSpec::Kind::synthetic;
            return options;
        }
    };

    explicit AppServices(Preferences& preferences, Options options, QObject* parent = nullptr);
    explicit AppServices(Preferences& preferences, QObject* parent = nullptr);
    ~AppServices() override;

    // The live instance, or null.
    static AppServices* instance();
    // The live instance's preferences and languages, or the process-wide ones
    // when there is none (a view model made on its own, as in a test).
    static Preferences& currentPreferences();
    static LanguageManager& currentLanguages();
    // The QML singleton's factory: the live instance, owned by C++.
    static AppServices* create(QQmlEngine* qmlEngine, QJSEngine* jsEngine);

    Preferences& preferences() const { return preferences_; }
    RootViewModel* rootModel() const { return rootModel_.get(); }
    LanguageManager* languageManager() const { return languageManager_; }
    NetworkMonitor* networkMonitor() const { return networkMonitor_.get(); }
    HistoryStore* historyStore() const { return historyStore_; }
    const PlatformManager& platformManager() const { return *platformManager_; }
    LivePlatformStore* livePlatformStore() const { return livePlatformStore_.get(); }
    IdleTimerManager& idleTimer() const { return *idleTimer_; }
    const MediaSaveService& mediaSaver() const { return *mediaSaver_; }
    QString appVersion() const;
    // The services' names in the order they were created.
    QStringList creationOrder() const { return creationOrder_; }

    // A camera store for a camera screen, owned by `owner` (the screen), over
    // the run's cameras. Null, with an error logged, when the devices cannot
    // be built.
    Q_INVOKABLE kestrel::CameraStore* createCameraStore(QObject* owner);
    // `old` closed, and a store over the devices chosen now in its place
    // (captureDevicesChanged said they changed). Not while `old` records or
    // streams: the screen waits for that to end.
    Q_INVOKABLE kestrel::CameraStore* reopenCameraStore(kestrel::CameraStore* old, QObject* owner);
    // The commonest desktop set-up in one step: the screen as the main
    // picture, a camera (the main one chosen so far, else the first one) as
    // the second, in a landscape frame. The screen opens it at once
    // (captureDevicesChanged); takeScreenLayoutRequest() then says to put the
    // camera in a circle in a lower corner.
    Q_INVOKABLE void useScreenWithCamera();
    Q_INVOKABLE bool takeScreenLayoutRequest();
    bool screenCaptureAvailable() const;
    PreviewLayerRef noPreviewLayer() const { return {}; }
    // The run's cameras and microphone, unopened, for a check of whether they
    // can be opened (the onboarding, the device-access help). Null, with
    // `error`, when they cannot be built.
    std::shared_ptr<CaptureDeviceDirectory> buildCaptureDevices(std::string& error) const;

    // Announces, once, that the launch filed `count` left-behind recordings.
    void announceRecovery(int count);
    QString recoveryNotice() const { return recoveryNotice_; }
    Q_INVOKABLE void dismissRecoveryNotice();

    // The window is closing: ends every camera store's stream and recording.
    // True when captures still have to be filed: the close is to be held;
    // isFinishingCaptures is then true until they are, and the application
    // quits by itself. False: nothing to wait for, close now.
    Q_INVOKABLE bool holdQuitForCaptures();

    // The window's size and place when it last closed (the "window/geometry"
    // preference); an empty rectangle when none is stored or it is unreadable.
    Q_INVOKABLE QRect savedWindowGeometry() const;
    Q_INVOKABLE void saveWindowGeometry(const QRect& geometry);
    bool isFinishingCaptures() const { return isFinishingCaptures_; }

signals:
    void recoveryNoticeChanged();
    // A camera, the microphone or a camera's format was chosen in the settings.
    void captureDevicesChanged();
    void isFinishingCapturesChanged();

private:
    int unfiledCaptures() const;
    void quitOnceFiled();

    Preferences& preferences_;
    Options options_;
    QStringList creationOrder_;
    std::unique_ptr<RootViewModel> rootModel_;
    LanguageManager* languageManager_ = nullptr;
    std::unique_ptr<NetworkMonitor> networkMonitor_;
    HistoryStore* historyStore_ = nullptr;
    std::unique_ptr<PlatformManager> platformManager_;
    std::unique_ptr<LivePlatformStore> livePlatformStore_;
    IdleTimerManager* idleTimer_ = nullptr;
    const MediaSaveService* mediaSaver_ = nullptr;
    QList<QPointer<CameraStore>> cameraStores_;
    QString recoveryNotice_;
    bool isFinishingCaptures_ = false;
    bool devicesChangePending_ = false;
    bool screenLayoutRequested_ = false;
    mutable std::optional<bool> screenCaptureAvailable_;
};

} // namespace kestrel
