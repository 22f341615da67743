#include "cli/CommandRegistry.h"
#include "core/services/HistoryStore.h"
#include "core/services/LanguageManager.h"
#include "core/services/MediaSaveError.h"
#include "core/services/RecordingRecovery.h"
#include "platform/camera/QtMediaThread.h"
#include "platform/AppPaths.h"
#include "platform/Preferences.h"

#include <CLI/CLI.hpp>
#include <QCoreApplication>
#include <QGuiApplication>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace kestrel::cli {

// The list is created on the first call, so code that runs during static initialisation can add to
// it whatever order the source files are initialised in.
std::vector<Command>& commands()
{
    static std::vector<Command> all;
    return all;
}

namespace {
int code = 0;
}
// The last call wins: a later 0 would wipe out an earlier failure.
void setExitCode(int c) { code = c; }
int exitCode() { return code; }

namespace {

// Commands that record or read the history first file what a killed or
// failed earlier run left behind in the temporary folder, and say so once.
void recoverLeftBehindRecordings(int argc, char* argv[])
{
    if (argc < 2)
        return;
    // CLI11 has not parsed anything yet, so the raw first argument decides, and a command name
    // further along does not count.
    const char* command = argv[1];
    const bool touchesCaptures = std::strcmp(command, "record") == 0 || std::strcmp(command, "photo") == 0
        || std::strcmp(command, "live") == 0 || std::strcmp(command, "history") == 0
        || std::strcmp(command, "session") == 0;
    if (!touchesCaptures)
        return;
    const auto report = RecordingRecovery::recover(paths::temporaryDirectory(), HistoryStore::defaultBaseDirectory());
    if (!report.recoveredEntries.isEmpty()) {
        std::cerr << RecordingRecovery::summary(report).toStdString() << " into the history:\n";
        for (const auto& folder : report.recoveredEntries)
            std::cerr << "  " << folder.toStdString() << "\n";
    }
    for (const auto& kept : report.keptMovies)
        std::cerr << "kestrel-cli: an unfiled recording could not be recovered and stays at " << kept.toStdString()
                  << "\n";
}

} // namespace

} // namespace kestrel::cli

int main(int argc, char* argv[])
{
    // Headless by default: nothing here needs a window system, and image work
    // (QImage, fonts) still needs a QGuiApplication.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Before Qt looks: a run over ssh, as root or in CI has no login session.
    kestrel::paths::ensureRuntimeDirectory();
    QGuiApplication qtApp(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Kestrel"));
    QCoreApplication::setOrganizationName(QStringLiteral("Kestrel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KESTREL_VERSION));

    kestrel::Preferences::standard().registerDefaults(kestrel::prefs::launchDefaults());

    // Save errors are told in the user's language, never as string-table keys.
    kestrel::MediaSaveError::setLocalizedStringLookup([](const QString& key, const QStringList& arguments) {
        QVariantList values;
        for (const auto& argument : arguments)
            values << argument;
        return kestrel::LanguageManager::shared().localized(key, values);
    });
    kestrel::cli::recoverLeftBehindRecordings(argc, argv);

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
    const int code = kestrel::cli::exitCode();
    if (kestrel::qtmedia::audioThreadStuck())
        kestrel::qtmedia::exitNow(code); // Qt's sound backend cannot be torn down now
    return code;
}
