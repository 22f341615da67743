#pragma once

#include "platform/lifecycle/ThermalState.h"
#include "platform/lifecycle/ThermalZoneSource.h"

#include <QTimer>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

namespace kestrel {

class NotificationCenter;

// The desktop's thermal state: polls the thermal zones at a modest rate,
// keeps the current state for any reader, and posts "thermal state did
// change" (lifecycle::thermalStateDidChange) on the notification centre when
// it changes.
//
// A zone's state comes from its trip points (millidegrees Celsius; trip
// points at or below 0 are ignored as unset):
//   critical  temperature at or above a "hot" or "critical" trip point;
//   serious   at or above the lowest "passive" trip point (the kernel
//             throttles), or 10 °C under the lowest hot/critical one when the
//             zone has no passive trip point;
//   fair      at or above the lowest "active" trip point (fans running), or
//             within 10 °C under the serious threshold;
//   nominal   otherwise, and for zones without trip points or temperature.
// The machine's state is its hottest zone's.
//
// Created, started and stopped on the main thread; `thermalState()` may be
// read from any thread.
class ThermalStateMonitor : public ThermalStateProvider {
public:
    static constexpr std::chrono::milliseconds defaultInterval{5000};

    ThermalStateMonitor(NotificationCenter& notificationCenter, std::unique_ptr<ThermalZoneSource> source,
                        std::chrono::milliseconds interval = defaultInterval);
    ~ThermalStateMonitor() override;

    // The process's monitor over /sys/class/thermal, polling from first use.
    static ThermalStateMonitor& shared();

    ThermalState thermalState() const override { return state_.load(); }

    // Polls at once, then every interval.
    void start();
    void stop();
    bool isRunning() const { return timer_.isActive(); }

    // Reads the zones now; posts when the state changed.
    void poll();

    static ThermalState classify(const std::vector<ThermalZone>& zones);
    static ThermalState classify(const ThermalZone& zone);

private:
    NotificationCenter& notificationCenter_;
    std::unique_ptr<ThermalZoneSource> source_;
    std::atomic<ThermalState> state_{ThermalState::nominal};
    QTimer timer_;
};

} // namespace kestrel
