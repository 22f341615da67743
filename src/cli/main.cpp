#include "cli/CommandRegistry.h"
#include "platform/Preferences.h"

#include <CLI/CLI.hpp>
#include <QCoreApplication>
#include <QGuiApplication>

#include <algorithm>
#include <cstdio>

namespace kestrel::cli {

std::vector<Command>& commands()
{
    static std::vector<Command> all;
    return all;
}

namespace {
int code = 0;
}
void setExitCode(int c) { code = c; }
int exitCode() { return code; }

} // namespace kestrel::cli

int main(int argc, char* argv[])
{
    // Headless by default: nothing here needs a window system, and image work
    // (QImage, fonts) still needs a QGuiApplication.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication qtApp(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Kestrel"));
    QCoreApplication::setOrganizationName(QStringLiteral("Kestrel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KESTREL_VERSION));

    kestrel::Preferences::standard().registerDefaults(kestrel::prefs::launchDefaults());

    CLI::App app{"Kestrel: dual-camera capture, recording and live streaming from the command line.", "kestrel-cli"};
    app.set_version_flag("--version", std::string("kestrel-cli ") + KESTREL_VERSION);
    app.require_subcommand(1);
    app.fallthrough();

    auto& all = kestrel::cli::commands();
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    for (auto& command : all)
        command.setup(app);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        std::fputs("\n", stderr);
        std::fputs(app.help().c_str(), stderr);
        return e.get_exit_code() == 0 ? 2 : e.get_exit_code();
    }
    return kestrel::cli::exitCode();
}
