#include "features/app/AppServices.h"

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

#include <QJSEngine>
#include <QQmlEngine>

#include <cassert>

namespace kestrel {

namespace {
AppServices* liveInstance = nullptr;
}

AppServices::AppServices(Preferences& preferences, QObject* parent)
    : AppServices(preferences, Options{}, parent)
{
}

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

    livePlatformStore_ = std::make_unique<LivePlatformStore>(Keychain(), *platformManager_);
    creationOrder_ << QStringLiteral("livePlatformStore");

    idleTimer_ = &IdleTimerManager::shared();
    creationOrder_ << QStringLiteral("idleTimerManager");

    mediaSaver_ = &MediaSaveService::shared();
    creationOrder_ << QStringLiteral("mediaSaveService");
}

AppServices::~AppServices()
{
    if (liveInstance == this)
        liveInstance = nullptr;
}

AppServices* AppServices::instance()
{
    return liveInstance;
}

AppServices* AppServices::create(QQmlEngine*, QJSEngine*)
{
    assert(liveInstance && "the application shell creates AppServices before loading QML");
    QJSEngine::setObjectOwnership(liveInstance, QJSEngine::CppOwnership);
    return liveInstance;
}

QString AppServices::appVersion() const
{
    return QStringLiteral(KESTREL_VERSION);
}

std::shared_ptr<CaptureDeviceDirectory> AppServices::buildCaptureDevices(std::string& error) const
{
    return SourceFactory::build(options_.sources, error);
}

CameraStore* AppServices::createCameraStore(QObject* owner)
{
    std::string error;
    auto devices = SourceFactory::build(options_.sources, error);
    if (!devices) {
        log::error(log::Category::capture, "The cameras could not be opened: %{public}s", error.c_str());
        return nullptr;
    }
    CameraStoreEnvironment env;
    env.devices = std::move(devices);
    env.preferences = &preferences_;
    env.history = historyStore_;
    env.saver = *mediaSaver_;
    auto* store = new CameraStore(livePlatformStore_.get(), *networkMonitor_, std::move(env), owner);
    QJSEngine::setObjectOwnership(store, QJSEngine::CppOwnership);
    return store;
}

} // namespace kestrel
