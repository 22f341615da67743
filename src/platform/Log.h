#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kestrel::log {

// One logger per area; the subsystem is the application identifier.
enum class Category { app, capture, permissions, network, streaming, settings, history, media };
enum class Level { debug, info, notice, error, fault };

const char* categoryName(Category category);

// One formatted argument. Strings are copied; numbers keep their kind so
// "%d", "%u", "%f" and "%{bool}d" format as they read.
struct Arg {
    enum class Kind { integer, unsignedInteger, floating, string } kind = Kind::string;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double f = 0;
    std::string s;
};

template <typename T>
Arg makeArg(const T& value)
{
    using D = std::decay_t<T>;
    Arg arg;
    if constexpr (std::is_same_v<D, bool>) {
        arg.kind = Arg::Kind::integer;
        arg.i = value ? 1 : 0;
    } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
        arg.kind = Arg::Kind::integer;
        arg.i = static_cast<std::int64_t>(value);
    } else if constexpr (std::is_integral_v<D> || std::is_enum_v<D>) {
        arg.kind = Arg::Kind::unsignedInteger;
        arg.u = static_cast<std::uint64_t>(value);
    } else if constexpr (std::is_floating_point_v<D>) {
        arg.kind = Arg::Kind::floating;
        arg.f = static_cast<double>(value);
    } else {
        arg.s = std::string(std::string_view(value));
    }
    return arg;
}

// printf-style formatting with the privacy markers the log lines are written
// with: "%{public}s" prints the value, "%{private}s" prints "<private>",
// "%{bool}d" prints true/false. Missing arguments print as "(null)"; surplus
// ones are ignored. Never throws.
std::string format(std::string_view fmt, const std::vector<Arg>& args);

void write(Category category, Level level, const std::string& message);

template <typename... Args>
void message(Category category, Level level, std::string_view fmt, const Args&... args)
{
    write(category, level, format(fmt, {makeArg(args)...}));
}

// "default" level in the log lines is notice here.
template <typename... Args>
void notice(Category c, std::string_view fmt, const Args&... args) { message(c, Level::notice, fmt, args...); }
template <typename... Args>
void info(Category c, std::string_view fmt, const Args&... args) { message(c, Level::info, fmt, args...); }
template <typename... Args>
void debug(Category c, std::string_view fmt, const Args&... args) { message(c, Level::debug, fmt, args...); }
template <typename... Args>
void error(Category c, std::string_view fmt, const Args&... args) { message(c, Level::error, fmt, args...); }
template <typename... Args>
void fault(Category c, std::string_view fmt, const Args&... args) { message(c, Level::fault, fmt, args...); }

// Developer traces: never formatted, never written anywhere.
template <typename... Args>
inline void trace(std::string_view, const Args&...) {}

// Lines written since the last call, for tests (kept only after captureForTests(true)).
void captureForTests(bool enabled);
std::vector<std::string> takeCaptured();

} // namespace kestrel::log
