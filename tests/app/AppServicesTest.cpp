#include "app/KestrelMultiCamApp.h"
#include "core/services/HistoryStore.h"
#include "core/services/LanguageManager.h"
#include "features/app/AppServices.h"
#include "platform/Preferences.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <gtest/gtest.h>

using namespace kestrel;

namespace {

// What a screen sees when it asks the singleton from QML.
QObject* singletonSeenByQml(QQmlEngine& engine, const char* property)
{
    QQmlComponent component(&engine);
    component.setData(QByteArray("import QtQml\nimport Kestrel\nQtObject { property var value: AppServices.") + property
                          + "\n}",
                      QUrl(QStringLiteral("qrc:/probe.qml")));
    std::unique_ptr<QObject> probe(component.create());
    if (!probe) {
        ADD_FAILURE() << component.errorString().toStdString();
        return nullptr;
    }
    return probe->property("value").value<QObject*>();
}

} // namespace

TEST(AppServices, CreatesEachServiceOnceInStartUpOrderAndHandsTheSameOnesToQml)
{
    Preferences prefs(test::freshPreferencesFile("services", "order"));
    {
        Kestrel_MultiCamApp shell(prefs);
        AppServices& services = shell.services();
        EXPECT_EQ(AppServices::instance(), &services);
        EXPECT_EQ(services.creationOrder(),
                  (QStringList{"preferences", "languageManager", "networkMonitor", "historyStore", "platformManager",
                               "livePlatformStore", "idleTimerManager", "mediaSaveService"}));
        // Process-wide services are the shared ones, not copies.
        EXPECT_EQ(services.languageManager(), &LanguageManager::shared());
        EXPECT_EQ(services.historyStore(), &HistoryStore::shared());
        EXPECT_EQ(&services.preferences(), &prefs);

        QQmlApplicationEngine engine;
        EXPECT_EQ(singletonSeenByQml(engine, "languageManager"), services.languageManager());
        EXPECT_EQ(singletonSeenByQml(engine, "networkMonitor"), services.networkMonitor());
        EXPECT_EQ(singletonSeenByQml(engine, "livePlatformStore"), services.livePlatformStore());
        EXPECT_EQ(singletonSeenByQml(engine, "root"), services.rootModel());
    }
    EXPECT_EQ(AppServices::instance(), nullptr) << "the instance goes with its shell";

    // A later shell (tests make several) builds its own services over the same shared ones.
    Kestrel_MultiCamApp again(prefs);
    EXPECT_EQ(again.services().languageManager(), &LanguageManager::shared());
}
