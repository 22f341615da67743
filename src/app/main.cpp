#include "app/KestrelMultiCamApp.h"
#include "platform/Preferences.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <cstdlib>

Q_IMPORT_QML_PLUGIN(KestrelPlugin)

int main(int argc, char* argv[])
{
    const bool platformChosen = qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
    if (!platformChosen && qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        std::fprintf(stderr, "kestrel: no display found. Use kestrel-cli for headless capture "
                             "(kestrel-cli --help), or set QT_QPA_PLATFORM=offscreen.\n");
        return 2;
    }
    if (!qEnvironmentVariableIsSet("QT_QUICK_CONTROLS_STYLE"))
        qputenv("QT_QUICK_CONTROLS_STYLE", "Basic");

    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Kestrel"));
    QGuiApplication::setOrganizationName(QStringLiteral("Kestrel"));
    QGuiApplication::setApplicationVersion(QStringLiteral(KESTREL_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral(KESTREL_APP_ID));

    kestrel::Kestrel_MultiCamApp shell(kestrel::Preferences::standard());
    QQmlApplicationEngine engine;
    if (!shell.loadWindow(engine)) {
        std::fprintf(stderr, "kestrel: the window could not be loaded\n");
        return EXIT_FAILURE;
    }
    return app.exec();
}
