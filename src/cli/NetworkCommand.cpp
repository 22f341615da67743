// kestrel-cli network watch [--seconds N]: prints every reachability change
// ("satisfied wifi", "unsatisfied unavailable", …) as it happens.
#include "cli/CommandRegistry.h"
#include "core/services/NetworkMonitor.h"

#include <CLI/CLI.hpp>
#include <QCoreApplication>
#include <QTimer>

#include <iostream>
#include <memory>

namespace kestrel::cli::network_command {
namespace {

void setup(CLI::App& app)
{
    auto* network = app.add_subcommand("network", "Watch the network path");
    network->require_subcommand(1);
    // CLI11 writes the parsed number into this double after setup has returned, so it lives on the
    // heap and the callback's copy of the pointer keeps it alive.
    auto seconds = std::make_shared<double>(0);
    auto* watch = network->add_subcommand("watch", "Print every reachability change until interrupted");
    watch->add_option("--seconds", *seconds, "Stop after this many seconds (default: run until interrupted)")
        ->check(CLI::NonNegativeNumber);
    watch->callback([seconds] {
        NetworkMonitor monitor;
        // Both monitor and token are locals of the callback and last as long as exec() blocks
        // below. The token is declared second, so it is destroyed before the monitor it observes.
        auto token = NotificationCenter::shared().addObserver(
            NetworkMonitor::pathDidChange, &monitor, [](const Notification& note) {
                std::cout << note.userInfo.value(QStringLiteral("status")).toString().toStdString() << " "
                          << note.userInfo.value(QStringLiteral("connectionType")).toString().toStdString()
                          << std::endl;
            });
        // Zero, the default, sets no timer and the event loop runs until the process is
        // interrupted. A value of 2.5 quits after 2500 ms.
        if (*seconds > 0)
            QTimer::singleShot(static_cast<int>(*seconds * 1000), QCoreApplication::instance(), &QCoreApplication::quit);
        QCoreApplication::exec();
    });
}

const Registration registration{{"network", setup}};

} // namespace
} // namespace kestrel::cli::network_command
