#include "app/KestrelMultiCamApp.h"
#include "platform/AppPaths.h"
#include "platform/Log.h"
#include "platform/Preferences.h"
#include "platform/camera/QtMediaThread.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

Q_IMPORT_QML_PLUGIN(KestrelPlugin)

namespace {

constexpr int usageExit = 2;

// The devices to open, from `kestrel [--back S] [--front S] [--mic S]`. Parsed
// before the application object exists, so a wrong argument is reported even
// without a display. Null after printing help, version or a usage error;
// `exitCode` says how to leave.
std::optional<kestrel::AppServicesOptions> parseArguments(int argc, char* argv[], int& exitCode)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const QString sourceHelp = QStringLiteral("auto, synthetic, none, gst:<camera id>, qt:<device id>, file:<path> or, for a camera, "
                                              "screen: (default auto: the device chosen in the settings)");
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Kestrel: two cameras, composed."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption back(QStringLiteral("back"), QStringLiteral("The back camera: ") + sourceHelp,
                                  QStringLiteral("source"), QStringLiteral("auto"));
    const QCommandLineOption front(QStringLiteral("front"), QStringLiteral("The front camera: ") + sourceHelp,
                                   QStringLiteral("source"), QStringLiteral("auto"));
    const QCommandLineOption mic(QStringLiteral("mic"), QStringLiteral("The microphone: ") + sourceHelp,
                                 QStringLiteral("source"), QStringLiteral("auto"));
    parser.addOptions({back, front, mic});

    // Without an application object the parser does not know the program's name.
    auto usage = [&] { return parser.helpText().replace(QStringLiteral("<executable_name>"), QStringLiteral("kestrel")); };
    auto fail = [&](const QString& message) {
        std::fprintf(stderr, "kestrel: %s\n\n%s", qPrintable(message), qPrintable(usage()));
        exitCode = usageExit;
        return std::nullopt;
    };
    if (!parser.parse(arguments))
        return fail(parser.errorText());
    if (parser.isSet(helpOption) || parser.isSet(QStringLiteral("help-all"))) {
        std::fputs(qPrintable(usage()), stdout);
        exitCode = EXIT_SUCCESS;
        return std::nullopt;
    }
    if (parser.isSet(versionOption)) {
        std::printf("kestrel %s\n", KESTREL_VERSION);
        exitCode = EXIT_SUCCESS;
        return std::nullopt;
    }
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().constFirst()));

    kestrel::AppServicesOptions options;
    const std::pair<const QCommandLineOption*, kestrel::SourceSpec*> roles[] = {
        {&back, &options.sources.back}, {&front, &options.sources.front}, {&mic, &options.sources.microphone}};
    for (const auto& [option, spec] : roles) {
        std::string error;
        const auto parsed = kestrel::SourceSpec::parse(parser.value(*option).toStdString(), error);
        if (!parsed)
            return fail(QStringLiteral("--%1: %2").arg(option->names().constFirst(), QString::fromStdString(error)));
        *spec = *parsed;
    }
    // A camera asked for that is not plugged in yet is waited for: the
    // screen says it is missing and takes it in once it is there.
    options.sources.missingCamera = kestrel::SourceFactory::Choice::MissingCamera::await;
    return options;
}

// Where OpenGL is a rasterizer on the CPU (Mesa's llvmpipe under Xvfb, a
// virtual machine without a GPU), Qt Quick's software renderer draws the
// same screens, camera previews included, for less CPU: choose it, unless the
// user picked a scene graph backend. Main thread, before the window exists.
void preferSoftwareSceneGraphWithoutGpu()
{
    // platformName() and the context below need the QGuiApplication to exist. Each early return in
    // this function leaves Qt's own choice of renderer in place.
    if (!qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") || !qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND")
        || QGuiApplication::platformName() == QLatin1String("offscreen"))
        return;
    QOpenGLContext context;
    if (!context.create())
        return;
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!context.makeCurrent(&surface))
        return;
    // The context must be current for this call. A null result becomes an empty name, which
    // matches none of the names below, and the text is copied before the context is released.
    const auto* name = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    const QByteArray renderer = name ? QByteArray(name) : QByteArray();
    context.doneCurrent();
    const QByteArray lower = renderer.toLower();
    if (lower.contains("llvmpipe") || lower.contains("softpipe") || lower.contains("swrast")
        || lower.contains("software rasterizer")) {
        kestrel::log::info(kestrel::log::Category::app, "OpenGL renders on the CPU (%{public}s): software scene graph",
                           renderer.constData());
        // Qt Quick accepts this only before its first window is created, hence the call in main
        // ahead of the shell and the engine.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }
}

} // namespace

int main(int argc, char* argv[])
{
    int exitCode = EXIT_SUCCESS;
    auto options = parseArguments(argc, argv, exitCode);
    if (!options)
        return exitCode;

    const bool platformChosen = qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
    if (!platformChosen && qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        std::fprintf(stderr, "kestrel: no display found. Use kestrel-cli for headless capture "
                             "(kestrel-cli --help), or set QT_QPA_PLATFORM=offscreen.\n");
        return 2;
    }
    if (!qEnvironmentVariableIsSet("QT_QUICK_CONTROLS_STYLE"))
        qputenv("QT_QUICK_CONTROLS_STYLE", "Basic");
    // Before Qt looks: started by hand over ssh or as root, there may be no login session.
    kestrel::paths::ensureRuntimeDirectory();

    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Kestrel"));
    QGuiApplication::setOrganizationName(QStringLiteral("Kestrel"));
    QGuiApplication::setApplicationVersion(QStringLiteral(KESTREL_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral(KESTREL_APP_ID));

    preferSoftwareSceneGraphWithoutGpu();
    kestrel::Kestrel_MultiCamApp shell(kestrel::Preferences::standard(), std::move(*options));
    QQmlApplicationEngine engine;
    if (!shell.loadWindow(engine)) {
        std::fprintf(stderr, "kestrel: the window could not be loaded\n");
        return EXIT_FAILURE;
    }
    const int code = app.exec();
    if (kestrel::qtmedia::audioThreadStuck())
        kestrel::qtmedia::exitNow(code); // Qt's sound backend cannot be torn down now
    return code;
}
