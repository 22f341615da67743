#include "app/KestrelMultiCamApp.h"

#include "core/services/HistoryStore.h"
#include "core/services/RecordingRecovery.h"
#include "core/utilities/TempCleaner.h"
#include "features/history/HistoryThumbnailProvider.h"
#include "features/root/RootViewModel.h"
#include "features/shared/TextFieldAccessible.h"
#include "platform/Analytics.h"
#include "platform/AppPaths.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/Preferences.h"

#include <QDateTime>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQmlApplicationEngine>

#include <thread>

namespace kestrel {

namespace {
const char* phaseName(Qt::ApplicationState state)
{
    switch (state) {
    case Qt::ApplicationActive: return "active";
    case Qt::ApplicationInactive: return "inactive";
    default: return "background";
    }
}
} // namespace

Kestrel_MultiCamApp::Kestrel_MultiCamApp(Preferences& preferences, QObject* parent)
    : Kestrel_MultiCamApp(preferences, AppServicesOptions{}, parent)
{
}

Kestrel_MultiCamApp::Kestrel_MultiCamApp(Preferences& preferences, AppServicesOptions services, QObject* parent)
    : QObject(parent)
    , preferences_(preferences)
{
    // 1. Bind "didOnboard"; the process-wide services (language manager and
    // network monitor first) are created here, once, in order.
    services_ = std::make_unique<AppServices>(preferences_, std::move(services));
    // 2-3.
    log::notice(log::Category::app, "App initialization started");
    // 4. The five defaults, in one call.
    preferences_.registerDefaults(prefs::launchDefaults());
    // 5. Recordings left behind by a process that died (or could not file
    // them) are filed first; only then is the temporary folder emptied, and
    // that never deletes a movie. Share copies older than a day go too.
    const QDateTime launch = QDateTime::currentDateTimeUtc();
    std::thread([temporary = paths::temporaryDirectory(), history = HistoryStore::defaultBaseDirectory(),
                 keepAfter = launch.addSecs(-60), shares = paths::shareDirectory(),
                 keepSharesAfter = launch.addSecs(-std::chrono::seconds(TempCleaner::shareCopyLifetime).count())] {
        const auto recovered = RecordingRecovery::recover(temporary, history);
        if (!recovered.recoveredEntries.isEmpty()) {
            log::notice(log::Category::app, "%{public}s", RecordingRecovery::summary(recovered).toStdString());
            // Told once, in the interface language: the next launch finds nothing left.
            mainthread::post([count = static_cast<int>(recovered.recoveredEntries.size())] {
                HistoryStore::shared().reload();
                if (auto* services = AppServices::instance())
                    services->announceRecovery(count);
            });
        }
        TempCleaner::clean(temporary, keepAfter);
        if (QFileInfo(shares).isDir())
            TempCleaner::clean(shares, keepSharesAfter);
    }).detach();
    // 6. Disabled unless both identifiers are configured; never blocks.
    analyticsClient_ = makeAnalyticsClient(preferences_.stringValue(prefs::analyticsApiKey).value_or(QString()),
                                           preferences_.stringValue(prefs::analyticsProjectId).value_or(QString()));
    analyticsClient_->start();
    // 7.
    log::notice(log::Category::app, "App initialization finished");

    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::applicationStateChanged, this, &Kestrel_MultiCamApp::onApplicationStateChanged);
}

Kestrel_MultiCamApp::~Kestrel_MultiCamApp() = default;

bool Kestrel_MultiCamApp::loadWindow(QQmlApplicationEngine& engine)
{
    // The engine owns the provider; it decodes the history's row thumbnails
    // from the shared store's folder off the main thread.
    if (!engine.imageProvider(QLatin1String(HistoryThumbnailProvider::providerId)))
        engine.addImageProvider(QLatin1String(HistoryThumbnailProvider::providerId),
                                new HistoryThumbnailProvider(services_->historyStore()->baseDirectory()));
    installTextFieldAccessibility();
    engine.load(QUrl(QStringLiteral("qrc:/Kestrel/Main.qml")));
    return !engine.rootObjects().isEmpty();
}

RootViewModel& Kestrel_MultiCamApp::rootModel()
{
    return *services_->rootModel();
}

void Kestrel_MultiCamApp::onApplicationStateChanged(Qt::ApplicationState state)
{
    log::info(log::Category::app, "Scene phase changed to %{public}s", phaseName(state));
}

} // namespace kestrel
