/*
 * Turns a directory of small text files into ThermalZone records. The two helpers report a failed
 * read or parse as an empty optional, and readZones decides what each gap means: an empty type, an
 * absent temperature, a skipped trip point or the end of the list. Only the root path is kept
 * between calls, so each call lists the directory afresh.
 */
#include "platform/lifecycle/SysfsThermalZoneSource.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <system_error>

namespace kestrel {

namespace {

std::optional<std::string> readLine(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line))
        return std::nullopt;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

std::optional<int> readInt(const std::filesystem::path& path)
{
    const auto line = readLine(path);
    if (!line)
        return std::nullopt;
    int value = 0;
    const auto* begin = line->data();
    const auto* end = begin + line->size();
    // The whole line must be a number: "45000" is accepted, while "45000 mC", an empty line or a
    // value too large for int gives nothing.
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

} // namespace

SysfsThermalZoneSource::SysfsThermalZoneSource(std::filesystem::path root)
    : root_(std::move(root))
{
}

std::vector<ThermalZone> SysfsThermalZoneSource::readZones()
{
    std::vector<ThermalZone> zones;
    std::error_code ec;
    std::filesystem::directory_iterator it(root_, ec);
    if (ec)
        return zones;
    for (const auto& entry : it) {
        const auto name = entry.path().filename().string();
        if (name.rfind("thermal_zone", 0) != 0)
            continue;
        ThermalZone zone;
        zone.name = name;
        zone.type = readLine(entry.path() / "type").value_or(std::string());
        zone.temperatureMilliC = readInt(entry.path() / "temp");
        for (int n = 0; n < 64; ++n) {
            const auto prefix = "trip_point_" + std::to_string(n) + "_";
            const auto type = readLine(entry.path() / (prefix + "type"));
            // The first number without a readable type ends the list, so a gap at 2 hides 3 and
            // above; an unreadable temp drops only its own point.
            if (!type)
                break;
            if (const auto temperature = readInt(entry.path() / (prefix + "temp")))
                zone.tripPoints.push_back({*type, *temperature});
        }
        zones.push_back(std::move(zone));
    }
    // Directory order is unspecified, so sorting makes the result repeatable. The order is
    // textual: thermal_zone10 comes before thermal_zone2.
    std::sort(zones.begin(), zones.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return zones;
}

} // namespace kestrel
