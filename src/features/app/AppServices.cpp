/*
 * Builds the services the screens share, publishes itself through a single global pointer, and
 * turns device preferences into the sources the camera screen opens. A changed device preference
 * resets the matching entry in the run's options and, through one queued signal, lets the screen
 * ask for a new camera store. Stores are tracked by weak pointers, so the quit path can stop them,
 * count their unfiled captures and hold the close until that count is zero. The same preferences
 * also carry the screen-with-camera layout and the saved window geometry.
 */
#include "features/app/AppServices.h"
#include "platform/camera/GstCamera.h"
#include "platform/camera/ScreenCamera.h"

#include "core/services/HistoryStore.h"
#include "core/services/IdleTimerManager.h"
#include "core/services/LanguageManager.h"
#include "core/services/MediaSaveService.h"
#include "core/services/NetworkMonitor.h"
#include "core/streaming/LivePlatformStore.h"
#include "features/camera/CameraStore.h"
#include "features/root/RootViewModel.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/Preferences.h"

#include <QCoreApplication>
#include <QJSEngine>
#include <QQmlEngine>

#include <cassert>

namespace kestrel {

namespace {
// Set by the constructor and cleared by the destructor. It has no lock, because construction and
// use belong to the main thread.
AppServices* liveInstance = nullptr;
}

AppServices::AppServices(Preferences& preferences, QObject* parent)
    : AppServices(preferences, Options{}, parent)
{
}

// Members are filled in a fixed order, and creationOrder_ gets each service's name right after
// that service is ready. The root model is built too but not listed there.
AppServices::AppServices(Preferences& preferences, Options options, QObject* parent)
    : QObject(parent)
    , preferences_(preferences)
    , options_(std::move(options))
{
    assert(mainthread::isCurrent());
    assert(!liveInstance && "one AppServices at a time");
    liveInstance = this;

    creationOrder_ << QStringLiteral("preferences");
    rootModel_ = std::make_unique<RootViewModel>(preferences_);

    languageManager_ = &LanguageManager::shared();
    creationOrder_ << QStringLiteral("languageManager");
    // Save failures describe themselves in the selected language (the
    // manager is process-wide, so the lookup never outlives it).
    MediaSaveError::setLocalizedStringLookup([languages = languageManager_](const QString& key,
                                                                           const QStringList& arguments) {
        // The lookup captures the manager's pointer and not this, so it stays usable after this
        // object is destroyed.
        QVariantList values;
        for (const QString& argument : arguments)
            values.append(argument);
        return languages->localized(key, values);
    });

    networkMonitor_ = std::make_unique<NetworkMonitor>();
    creationOrder_ << QStringLiteral("networkMonitor");

    historyStore_ = &HistoryStore::shared();
    creationOrder_ << QStringLiteral("historyStore");

    platformManager_ = std::make_unique<PlatformManager>(preferences_);
    creationOrder_ << QStringLiteral("platformManager");

    // Dereferences platformManager_, so the manager has to exist by now. It is also the
    // later-declared member of the two, so it is destroyed first.
    livePlatformStore_ = std::make_unique<LivePlatformStore>(Keychain(), *platformManager_);
    creationOrder_ << QStringLiteral("livePlatformStore");

    idleTimer_ = &IdleTimerManager::shared();
    creationOrder_ << QStringLiteral("idleTimerManager");

    mediaSaver_ = &MediaSaveService::shared();
    creationOrder_ << QStringLiteral("mediaSaveService");

    // A device chosen in the settings replaces what this run was started
    // with for that role, and the camera screen opens it at once.
    connect(&preferences_, &Preferences::changed, this, [this](const QString& key) {
        // Pairs each preference key with the role it controls. The pointers lead into options_, so
        // a reset below changes what the next store is built from.
        const std::pair<const char*, SourceSpec*> roles[] = {{prefs::mainCameraId, &options_.sources.back},
                                                             {prefs::secondCameraId, &options_.sources.front},
                                                             {prefs::microphoneId, &options_.sources.microphone}};
        // A format change announces new devices too, but leaves the chosen sources as they are.
        bool devices = key.startsWith(QLatin1String(prefs::cameraFormatPrefix));
        for (const auto& [name, spec] : roles) {
            if (key == QLatin1String(name)) {
                *spec = SourceSpec{};
                devices = true;
            }
        }
        // One announcement for the several keys a choice may write.
        if (devices && !devicesChangePending_) {
            devicesChangePending_ = true;
            // Queued, so the signal goes out after the code writing the preferences has returned
            // to the event loop. The flag is cleared before the emit, so a change made by a
            // receiver can queue a further announcement.
            QMetaObject::invokeMethod(this, [this] {
                devicesChangePending_ = false;
                emit captureDevicesChanged();
            }, Qt::QueuedConnection);
        }
    });
}

AppServices::~AppServices()
{
    // Clears the pointer only when it still refers to this object, so another instance's
    // registration is left alone.
    if (liveInstance == this)
        liveInstance = nullptr;
}

AppServices* AppServices::instance()
{
    return liveInstance;
}

Preferences& AppServices::currentPreferences()
{
    return liveInstance ? liveInstance->preferences() : Preferences::standard();
}

LanguageManager& AppServices::currentLanguages()
{
    return liveInstance ? *liveInstance->languageManager() : LanguageManager::shared();
}

AppServices* AppServices::create(QQmlEngine*, QJSEngine*)
{
    assert(liveInstance && "the application shell creates AppServices before loading QML");
    // Without C++ ownership the QML engine could delete the object the application shell owns.
    QJSEngine::setObjectOwnership(liveInstance, QJSEngine::CppOwnership);
    return liveInstance;
}

QString AppServices::appVersion() const
{
    return QStringLiteral(KESTREL_VERSION);
}

// Builds from the run's sources as they stand: unlike createCameraStore(), it neither applies
// remembered devices nor retries without a role that failed.
std::shared_ptr<CaptureDeviceDirectory> AppServices::buildCaptureDevices(std::string& error) const
{
    return SourceFactory::build(options_.sources, error);
}

// Works on a copy of the sources, so a role emptied here because its device failed is tried again
// by the next store.
CameraStore* AppServices::createCameraStore(QObject* owner)
{
    // A device that cannot be opened leaves its place empty: the screen opens
    // with the others and says which one is missing, instead of staying black.
    SourceFactory::Choice choice = options_.sources;
    QStringList missingRemembered;
    for (const auto& name : SourceFactory::applyRemembered(choice, preferences_))
        missingRemembered << QString::fromStdString(name);
    QStringList unavailable;
    std::shared_ptr<CaptureDeviceDirectory> devices;
    // Each failed attempt empties one of three roles, so four attempts cover the worst case: three
    // failures, then a build with no device at all. If only the back camera fails, the second
    // attempt already builds with the front camera and microphone.
    for (int attempt = 0; attempt < 4 && !devices; ++attempt) {
        std::string error;
        std::optional<SourceFactory::Role> failed;
        devices = SourceFactory::build(choice, error, &failed);
        if (devices)
            break;
        log::error(log::Category::capture, "A device could not be opened: %{public}s", error.c_str());
        // With no role named there is nothing to leave out, and another attempt would repeat the
        // same choice.
        if (!failed)
            return nullptr;
        SourceSpec& spec = *failed == SourceFactory::Role::back    ? choice.back
                           : *failed == SourceFactory::Role::front ? choice.front
                                                                   : choice.microphone;
        // The name has to be taken before the next line overwrites the spec.
        unavailable << QString::fromStdString(spec.argument.empty() ? spec.toString() : spec.argument);
        spec = SourceSpec{SourceSpec::Kind::none, {}};
    }
    if (!devices)
        return nullptr;
    CameraStoreEnvironment env;
    env.devices = std::move(devices);
    env.unavailableDevices = unavailable;
    env.missingRememberedDevices = missingRemembered;
    env.preferences = &preferences_;
    env.history = historyStore_;
    env.saver = *mediaSaver_;
    auto* store = new CameraStore(livePlatformStore_.get(), *networkMonitor_, std::move(env), owner);
    QJSEngine::setObjectOwnership(store, QJSEngine::CppOwnership);
    // Stores are deleted elsewhere, by their owner or by reopenCameraStore(), which leaves null
    // entries behind; they are dropped here.
    cameraStores_.removeAll(nullptr);
    cameraStores_.append(store);
    // Each change in a store's unfiled count rechecks whether a held quit can go ahead.
    connect(store, &CameraStore::unfiledCapturesChanged, this, &AppServices::quitOnceFiled);
    return store;
}

CameraStore* AppServices::reopenCameraStore(CameraStore* old, QObject* owner)
{
    // The old session lets go of its devices before the new one opens them;
    // one still capturing or filing is kept (the screen asks again later).
    if (old && (old->isRecording() || old->isStreaming() || old->unfiledCaptures() > 0))
        return old;
    // Deleted at once rather than with deleteLater(), which would keep the old devices open while
    // the new store opens its own. A null `old` is fine and simply leads to a new store.
    delete old;
    return createCameraStore(owner);
}

bool AppServices::screenCaptureAvailable() const
{
    // Asked once and cached, so the answer stays constant for the life of this object, as the
    // property promises.
    if (!screenCaptureAvailable_)
        screenCaptureAvailable_ = ScreenCamera::isCapturable(ScreenCamera::Target{});
    return *screenCaptureAvailable_;
}

void AppServices::useScreenWithCamera()
{
    // The camera: the one chosen as the main picture when it is here, else the first one.
    QString camera = preferences_.stringValue(QString::fromLatin1(prefs::mainCameraId)).value_or(QString());
    std::string error;
    const auto chosen = SourceSpec::parse(camera.toStdString(), error);
    // Only gst and qt sources count as a camera here. If the main picture is already the screen,
    // the first available camera is used instead.
    const bool usable = chosen && (chosen->kind == SourceSpec::Kind::gst || chosen->kind == SourceSpec::Kind::qt)
                        && SourceFactory::isPresent(*chosen, SourceFactory::Role::back);
    if (!usable) {
        camera = QStringLiteral("auto");
        if (const auto devices = GstCamera::availableDevices(); !devices.empty())
            camera = QStringLiteral("gst:") + QString::fromStdString(devices.front().id);
    }
    log::notice(log::Category::app, "Screen with camera: the screen and %{public}s in a landscape frame",
                camera.toStdString().c_str());
    // The device change is announced through a queued call, so the request is already set when the
    // screen reacts to it.
    screenLayoutRequested_ = true;
    preferences_.setString(QString::fromLatin1(prefs::frameOrientation), QStringLiteral("landscape"));
    preferences_.setString(QString::fromLatin1(prefs::mainCameraId), QStringLiteral("screen:"));
    // "auto" means no camera was listed. The second-camera key is then removed rather than set, so
    // no earlier choice lingers.
    if (camera == QLatin1String("auto"))
        preferences_.remove(QString::fromLatin1(prefs::secondCameraId));
    else
        preferences_.setString(QString::fromLatin1(prefs::secondCameraId), camera);
}

bool AppServices::takeScreenLayoutRequest()
{
    // Reads and clears in one step: after one useScreenWithCamera() the first call returns true
    // and the next false.
    return std::exchange(screenLayoutRequested_, false);
}

void AppServices::announceRecovery(int count)
{
    if (count <= 0)
        return;
    recoveryNotice_ = count == 1 ? languageManager_->localized(QStringLiteral("history.recovered.one"))
                                 : languageManager_->localized(QStringLiteral("history.recovered.other"), {count});
    emit recoveryNoticeChanged();
}

void AppServices::dismissRecoveryNotice()
{
    if (recoveryNotice_.isEmpty())
        return;
    recoveryNotice_.clear();
    emit recoveryNoticeChanged();
}

int AppServices::unfiledCaptures() const
{
    int count = 0;
    for (const auto& store : cameraStores_) {
        if (store)
            count += store->unfiledCaptures();
    }
    return count;
}

bool AppServices::holdQuitForCaptures()
{
    for (const auto& store : cameraStores_) {
        if (!store)
            continue;
        // Ending the stream ends its local recording as well.
        if (store->isStreaming())
            store->stopLive(false);
        if (store->isRecording())
            store->stopRecording(false);
    }
    // Counted after the stops above, so captures they leave to be filed are included.
    const int unfiled = unfiledCaptures();
    if (unfiled == 0)
        return false;
    log::notice(log::Category::app, "Quitting once %{public}d capture(s) are filed", unfiled);
    // A second close while still waiting returns true again without repeating the signal.
    if (!isFinishingCaptures_) {
        isFinishingCaptures_ = true;
        emit isFinishingCapturesChanged();
    }
    return true;
}

void AppServices::quitOnceFiled()
{
    // Stores report filings in normal use too; only a held close may turn one into a quit.
    if (!isFinishingCaptures_ || unfiledCaptures() > 0)
        return;
    log::notice(log::Category::app, "Every capture is filed; quitting");
    // Cleared before the quit is queued, so a further report cannot queue a second one.
    isFinishingCaptures_ = false;
    emit isFinishingCapturesChanged();
    // Queued: the store that reported it finishes its own step first.
    std::function<void()> quit = options_.quit;
    if (!quit)
        quit = [] { QCoreApplication::quit(); };
    QMetaObject::invokeMethod(this, quit, Qt::QueuedConnection);
}

QRect AppServices::savedWindowGeometry() const
{
    // A missing preference becomes an empty string, which splits into one part and so fails the
    // count check. "10,20,1280,720" gives a 1280 by 720 window at 10,20. Only the size is
    // range-checked; the position may be negative.
    const QStringList parts = preferences_.stringValue(QStringLiteral("window/geometry")).value_or(QString()).split(u',');
    if (parts.size() != 4)
        return {};
    int values[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = parts[i].trimmed().toInt(&ok);
        if (!ok)
            return {};
    }
    // A size no screen has is a damaged preference, not a window to restore.
    if (values[2] < 100 || values[3] < 100 || values[2] > 20000 || values[3] > 20000)
        return {};
    return {values[0], values[1], values[2], values[3]};
}

void AppServices::saveWindowGeometry(const QRect& geometry)
{
    // An empty rectangle is not stored, so the last usable geometry survives.
    if (geometry.width() <= 0 || geometry.height() <= 0)
        return;
    preferences_.setString(QStringLiteral("window/geometry"), QStringLiteral("%1,%2,%3,%4")
                                                                   .arg(geometry.x())
                                                                   .arg(geometry.y())
                                                                   .arg(geometry.width())
                                                                   .arg(geometry.height()));
}

} // namespace kestrel
