// kestrel-cli key set|status|remove: the YouTube stream key in the desktop keyring.
//
// The key is read from standard input only, never from the command line (where
// other users could see it in the process list), and never printed: status shows
// the masked form.
#include "cli/CommandRegistry.h"
#include "core/streaming/LivePlatformStore.h"

#include <CLI/CLI.hpp>

#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <iterator>
#include <string>

namespace kestrel::cli::key_command {
namespace {

// The whole of standard input, without the one line ending that terminates the
// typed or piped line. On a terminal the key is read as one line, unechoed.
std::string readKeyFromStdin()
{
    std::string text;
    if (::isatty(STDIN_FILENO)) {
        std::cerr << "Paste the stream key and press Enter (it is not shown): " << std::flush;
        termios saved{};
        const bool haveTerminal = ::tcgetattr(STDIN_FILENO, &saved) == 0;
        if (haveTerminal) {
            termios quiet = saved;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        }
        std::getline(std::cin, text);
        if (haveTerminal)
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::cerr << "\n";
        return text;
    }
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
    }
    return text;
}

void reportFailure(const KCError& error, const char* what)
{
    std::cerr << "kestrel-cli: " << what << ": " << error.message().toStdString() << "\n";
    if (error.isStoreUnavailable())
        std::cerr << "kestrel-cli: start the desktop keyring (for example gnome-keyring-daemon or KWallet) "
                     "in this session and try again.\n";
}

void setKey()
{
    const auto input = QString::fromUtf8(readKeyFromStdin());
    if (input.trimmed().isEmpty()) {
        std::cerr << "kestrel-cli: no stream key on standard input; nothing was changed "
                     "(use \"kestrel-cli key remove\" to remove the stored key)\n";
        setExitCode(2);
        return;
    }
    LivePlatformStore store;
    if (auto error = store.setYouTubeKey(input)) {
        reportFailure(*error, "the stream key was not saved");
        setExitCode(1);
        return;
    }
    std::cout << "saved " << maskedKey(input).value_or(QString()).toStdString() << "\n";
}

void keyStatus()
{
    LivePlatformStore store;
    // Read through the keychain first so an unreachable keyring is reported as
    // such rather than as a missing key.
    const auto loaded = Keychain().loadItem(store.youtubeAccount, store.service);
    if (loaded.error) {
        std::cout << rawValue(PlatformSetupState::notConfigured).toStdString() << "\n";
        reportFailure(*loaded.error, "cannot read the stream key");
        setExitCode(1);
        return;
    }
    const auto state = store.setupState(LivePlatform::youtube);
    std::cout << rawValue(state).toStdString() << "\n";
    if (const auto key = store.loadYouTubeKey())
        std::cout << maskedKey(*key).value_or(QStringLiteral("•••••")).toStdString() << "\n";
}

void removeKey()
{
    LivePlatformStore store;
    if (auto error = store.setYouTubeKey(std::nullopt)) {
        reportFailure(*error, "the stream key was not removed");
        setExitCode(1);
        return;
    }
    std::cout << "removed\n";
}

void setup(CLI::App& app)
{
    auto* key = app.add_subcommand("key", "Store, inspect or remove the YouTube stream key (desktop keyring)");
    key->require_subcommand(1);
    key->add_subcommand("set", "Save the stream key read from standard input")->callback(setKey);
    key->add_subcommand("status", "Print the setup state and the masked key")->callback(keyStatus);
    key->add_subcommand("remove", "Delete the stored stream key")->callback(removeKey);
}

const Registration registration{{"key", setup}};

} // namespace
} // namespace kestrel::cli::key_command
