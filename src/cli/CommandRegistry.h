#pragma once

#include <functional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace kestrel::cli {

// A top-level command of kestrel-cli. Each command lives in its own file and
// registers itself with a static `Registration`, so adding one touches no
// other file. `setup` adds the subcommand and its options to `app` and
// arranges for the command to run (CLI11 callback), returning nothing.
// A command file keeps its helpers in a namespace of its own
// (`kestrel::cli::<name>_command`): the program compiles in batches of files,
// where two files' anonymous namespaces would meet.
// A command reports its outcome through `exitCode()` / setExitCode().
struct Command {
    std::string name;
    std::function<void(CLI::App& app)> setup;
};

std::vector<Command>& commands();

struct Registration {
    explicit Registration(Command command) { commands().push_back(std::move(command)); }
};

// Exit code set by the command that ran (0 unless it says otherwise).
void setExitCode(int code);
int exitCode();

} // namespace kestrel::cli
