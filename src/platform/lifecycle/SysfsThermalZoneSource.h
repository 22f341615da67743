#pragma once

#include "platform/lifecycle/ThermalZoneSource.h"

#include <filesystem>

namespace kestrel {

// Thermal zones from the Linux thermal sysfs class: every
// `<root>/thermal_zone*/` with its `type`, `temp` and
// `trip_point_<n>_type` / `trip_point_<n>_temp` files (millidegrees Celsius).
// Unreadable files are skipped; a missing root gives no zones. Cheap enough
// to call every few seconds (a few small reads per zone).
class SysfsThermalZoneSource : public ThermalZoneSource {
public:
    explicit SysfsThermalZoneSource(std::filesystem::path root = "/sys/class/thermal");
    std::vector<ThermalZone> readZones() override;

private:
    std::filesystem::path root_;
};

} // namespace kestrel
