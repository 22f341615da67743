/*
 * Turns printf-style log lines into text and sends them to one spdlog logger per category, all
 * sharing a stderr sink. A line is expanded by format(), which hands each conversion to
 * appendPrintf(), and then goes through write(), which first copies it to the test capture buffer
 * if capture is on. The capture flag and buffer share one mutex; the loggers are built once, on
 * first use.
 */
#include "platform/Log.h"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace kestrel::log {

namespace {

// Indexed by the numeric value of Category, so the order must match the enum. The array size also
// fixes the number of loggers; a new category needs its name added here at the same position.
constexpr std::array<const char*, 8> kNames = {
    "app", "capture", "permissions", "network", "streaming", "settings", "history", "media"};

std::mutex captureMutex;
bool captureEnabled = false;
std::vector<std::string> captured;

std::shared_ptr<spdlog::logger> loggerFor(Category category)
{
    // A function-local static, so the loggers are built once even when several threads log first
    // at the same time.
    static std::array<std::shared_ptr<spdlog::logger>, kNames.size()> loggers = [] {
        std::array<std::shared_ptr<spdlog::logger>, kNames.size()> made;
        // Logs go to stderr so command-line output on stdout stays clean.
        auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
        auto level = spdlog::level::info;
        // Read only while the loggers are built; changing the variable later in the process has no
        // effect. spdlog maps an unknown level name to "off".
        if (const char* env = std::getenv("KESTREL_LOG_LEVEL"))
            level = spdlog::level::from_str(env);
        for (std::size_t i = 0; i < kNames.size(); ++i) {
            made[i] = std::make_shared<spdlog::logger>(std::string(KESTREL_APP_ID) + ":" + kNames[i], sink);
            made[i]->set_level(level);
            made[i]->set_pattern("%Y-%m-%d %H:%M:%S.%e [%n] %^%l%$ %v");
        }
        return made;
    }();
    return loggers[static_cast<std::size_t>(category)];
}

// Formats one argument by the conversion character, but takes the value from the field its kind
// names, so a mismatch such as "%d" with a double converts the value instead of misreading memory.
void appendPrintf(std::string& out, const std::string& spec, const Arg& arg)
{
    // `spec` is a plain printf conversion such as "%5.2f" or "%lld".
    char buffer[512];
    int n = 0;
    const char conv = spec.back();
    std::string flags = spec.substr(0, spec.size() - 1);
    // Drop length modifiers; the argument's own kind decides the C type.
    while (!flags.empty() && std::string_view("hlLqjzt").find(flags.back()) != std::string_view::npos)
        flags.pop_back();
    switch (conv) {
    case 'd': case 'i': case 'u': case 'x': case 'X': case 'o': case 'c': {
        std::int64_t v = arg.kind == Arg::Kind::integer ? arg.i
            : arg.kind == Arg::Kind::unsignedInteger ? static_cast<std::int64_t>(arg.u)
            : arg.kind == Arg::Kind::floating ? static_cast<std::int64_t>(arg.f) : 0;
        // Text given to a numeric conversion is appended whole, ignoring width and flags.
        if (arg.kind == Arg::Kind::string) { out += arg.s; return; }
        // The value is always passed as long long, so the length must be "ll" whatever the caller
        // wrote: "%5ld" loses its "l" and becomes "%5lld".
        const std::string f = flags + "ll" + conv;
        n = std::snprintf(buffer, sizeof buffer, f.c_str(), static_cast<long long>(v));
        break;
    }
    case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A': {
        double v = arg.kind == Arg::Kind::floating ? arg.f
            : arg.kind == Arg::Kind::integer ? static_cast<double>(arg.i)
            : static_cast<double>(arg.u);
        if (arg.kind == Arg::Kind::string) { out += arg.s; return; }
        const std::string f = flags + conv;
        n = std::snprintf(buffer, sizeof buffer, f.c_str(), v);
        break;
    }
    default: { // 's', '@' and anything else print the value as text
        if (arg.kind == Arg::Kind::string) {
            const std::string f = flags + 's';
            n = std::snprintf(buffer, sizeof buffer, f.c_str(), arg.s.c_str());
            // A result that doesn't fit the buffer is replaced by the full string, without width
            // or precision, so long messages are not cut.
            if (n >= static_cast<int>(sizeof buffer)) { out += arg.s; return; }
        } else if (arg.kind == Arg::Kind::floating) {
            n = std::snprintf(buffer, sizeof buffer, "%g", arg.f);
        } else if (arg.kind == Arg::Kind::integer) {
            n = std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(arg.i));
        } else {
            n = std::snprintf(buffer, sizeof buffer, "%llu", static_cast<unsigned long long>(arg.u));
        }
    }
    }
    // snprintf returns the length it needed, not what it stored, so the count is capped at 511
    // characters. A negative result, an encoding error, appends nothing.
    if (n > 0)
        out.append(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buffer - 1));
}

} // namespace

const char* categoryName(Category category)
{
    return kNames[static_cast<std::size_t>(category)];
}

// Copies plain text and expands each conversion in a single pass. For "%{public}5.2f" the marker
// is "public", k stops at "f" and the spec passed on is "%5.2f"; i then moves to the "f" so the
// loop resumes after it.
std::string format(std::string_view fmt, const std::vector<Arg>& args)
{
    std::string out;
    out.reserve(fmt.size() + 16);
    std::size_t next = 0;
    for (std::size_t i = 0; i < fmt.size(); ++i) {
        if (fmt[i] != '%') {
            out += fmt[i];
            continue;
        }
        if (i + 1 < fmt.size() && fmt[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        std::string_view marker;
        if (j < fmt.size() && fmt[j] == '{') {
            const auto close = fmt.find('}', j);
            // Without a closing brace there is no conversion to read, so the rest of the text is
            // copied unchanged.
            if (close == std::string_view::npos) {
                out.append(fmt.substr(i));
                break;
            }
            marker = fmt.substr(j + 1, close - j - 1);
            j = close + 1;
        }
        // flags, width, precision, length, then the conversion character
        std::size_t k = j;
        while (k < fmt.size() && std::string_view("-+ #0123456789.*hlLqjzt").find(fmt[k]) != std::string_view::npos)
            ++k;
        // The text ended before a conversion character: "50%" prints as "50%".
        if (k >= fmt.size()) {
            out.append(fmt.substr(i));
            break;
        }
        const std::string spec = "%" + std::string(fmt.substr(j, k - j + 1));
        i = k;
        if (next >= args.size()) {
            out += "(null)";
            continue;
        }
        // The argument is consumed before the marker is looked at, so a private value still uses
        // its place and later conversions stay aligned.
        const Arg& arg = args[next++];
        if (marker == "private") {
            out += "<private>";
        } else if (marker == "bool") {
            // makeArg() leaves the unused number fields at zero, so testing both i and u covers
            // signed and unsigned arguments. A string counts as true when it isn't empty.
            const bool v = arg.kind == Arg::Kind::string ? !arg.s.empty()
                : arg.kind == Arg::Kind::floating ? arg.f != 0
                : (arg.i != 0 || arg.u != 0);
            out += v ? "true" : "false";
        } else {
            appendPrintf(out, spec, arg);
        }
    }
    return out;
}

// Captures before the logger applies its level, so tests also see lines that the level filter
// would drop. The lock is released before the logger is called.
void write(Category category, Level level, const std::string& message)
{
    {
        std::lock_guard lock(captureMutex);
        if (captureEnabled)
            captured.push_back(std::string(categoryName(category)) + ": " + message);
    }
    auto logger = loggerFor(category);
    switch (level) {
    case Level::debug: logger->debug(message); break;
    case Level::info: logger->info(message); break;
    // spdlog has no notice level, so notices come out as info.
    case Level::notice: logger->info(message); break;
    case Level::error: logger->error(message); break;
    case Level::fault: logger->critical(message); break;
    }
}

void captureForTests(bool enabled)
{
    std::lock_guard lock(captureMutex);
    // Switching either way empties the buffer, so lines must be taken before capture is turned
    // off.
    captureEnabled = enabled;
    captured.clear();
}

std::vector<std::string> takeCaptured()
{
    std::lock_guard lock(captureMutex);
    return std::exchange(captured, {});
}

} // namespace kestrel::log

