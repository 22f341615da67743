// kestrel-cli platform select youtube|status: the live destination.
#include "cli/CommandRegistry.h"
#include "core/streaming/LivePlatformStore.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>
#include <string>

namespace kestrel::cli::platform_command {
namespace {

void setup(CLI::App& app)
{
    auto* platform = app.add_subcommand("platform", "Choose the live destination or show the live setup");
    platform->require_subcommand(1);

    // The accepted names come from the platform list itself, so a platform added there is accepted
    // by `select` with no change here.
    std::vector<std::string> names;
    for (auto p : allLivePlatforms)
        names.push_back(rawValue(p).toStdString());
    auto chosen = std::make_shared<std::string>();
    auto* select = platform->add_subcommand("select", "Select the live destination");
    select->add_option("platform", *chosen, "Destination")->required()->check(CLI::IsMember(names));
    select->callback([chosen] {
        LivePlatformStore store;
        // The optional is dereferenced without a test because the IsMember check above has already
        // refused names that are not a platform's raw value. Loosening that check means handling
        // an empty result here.
        store.selectPlatform(*livePlatformFromRawValue(QString::fromStdString(*chosen)));
        std::cout << "selected " << store.selectedPlatformRawValue().toStdString() << "\n";
    });

    platform->add_subcommand("status", "Print the selected destination, its setup state and what going live needs")
        ->callback([] {
            LivePlatformStore store;
            const auto selected = store.selectedPlatform();
            std::cout << "selected: " << (selected ? rawValue(*selected).toStdString() : std::string("none")) << "\n";
            for (auto p : allLivePlatforms)
                std::cout << rawValue(p).toStdString() << ": " << rawValue(store.setupState(p)).toStdString() << "\n";
            // Keep this call ahead of the two flag reads below: the next step is taken from the
            // store's own setup flow, not worked out from the states printed above.
            store.presentSetupIfNeeded();
            // The picker is tested first, so choosing a platform is named before storing a key.
            // "ready to go live" is what remains when neither flag is set.
            const char* next = store.showPlatformPicker() ? "select a platform (kestrel-cli platform select youtube)"
                : store.showKeySheetForYouTube()         ? "store the stream key (kestrel-cli key set)"
                                                         : "ready to go live";
            std::cout << "next: " << next << "\n";
        });
}

const Registration registration{{"platform", setup}};

} // namespace
} // namespace kestrel::cli::platform_command
