#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kestrel {

// One thermal zone as the kernel describes it: its temperature and its trip
// points (temperatures at which the kernel or user space is meant to act).
struct ThermalZone {
    struct TripPoint {
        std::string type; // "active", "passive", "hot", "critical"
        int temperatureMilliC = 0;
    };
    std::string name;
    std::string type; // e.g. "x86_pkg_temp", "acpitz"
    std::optional<int> temperatureMilliC;
    std::vector<TripPoint> tripPoints;
};

// Reads the machine's thermal zones. Implementations: SysfsThermalZoneSource
// (Linux /sys/class/thermal); tests use a fake or a fake sysfs tree.
class ThermalZoneSource {
public:
    virtual ~ThermalZoneSource() = default;
    virtual std::vector<ThermalZone> readZones() = 0;
};

} // namespace kestrel
