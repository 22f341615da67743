/*
 * Samples a zone source on a timer, reduces the readings to one ThermalState and announces
 * changes. Both start and the timer go through poll, which swaps the newly classified state into
 * the atomic that thermalState reads from other threads. The notification is posted without the
 * state, so observers read it back from the provider.
 */
#include "platform/lifecycle/ThermalStateMonitor.h"

#include "platform/NotificationCenter.h"
#include "platform/lifecycle/LifecycleNotifications.h"
#include "platform/lifecycle/SysfsThermalZoneSource.h"

#include <algorithm>
#include <limits>

namespace kestrel {

namespace {
constexpr int marginMilliC = 10'000;
constexpr int unset = std::numeric_limits<int>::max();
} // namespace

ThermalStateMonitor::ThermalStateMonitor(NotificationCenter& notificationCenter,
                                         std::unique_ptr<ThermalZoneSource> source, std::chrono::milliseconds interval)
    : notificationCenter_(notificationCenter)
    , source_(std::move(source))
{
    timer_.setInterval(interval);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { poll(); });
}

ThermalStateMonitor::~ThermalStateMonitor() = default;

ThermalStateMonitor& ThermalStateMonitor::shared()
{
    // Lives until exit; its timer belongs to the main thread.
    static ThermalStateMonitor* monitor = [] {
        auto* made = new ThermalStateMonitor(NotificationCenter::shared(), std::make_unique<SysfsThermalZoneSource>());
        made->start();
        return made;
    }();
    return *monitor;
}

void ThermalStateMonitor::start()
{
    // Polling before the timer starts makes the state current when start returns, instead of one
    // interval later.
    poll();
    timer_.start();
}

void ThermalStateMonitor::stop()
{
    timer_.stop();
}

void ThermalStateMonitor::poll()
{
    const auto next = classify(source_->readZones());
    // The new state is stored before posting, so an observer that reads it in its handler gets the
    // new one. A first poll that finds nominal posts nothing, as that is the initial value.
    if (state_.exchange(next) != next)
        notificationCenter_.post(lifecycle::thermalStateDidChange);
}

ThermalState ThermalStateMonitor::classify(const ThermalZone& zone)
{
    if (!zone.temperatureMilliC)
        return ThermalState::nominal;
    int active = unset, passive = unset, hot = unset;
    for (const auto& trip : zone.tripPoints) {
        if (trip.temperatureMilliC <= 0)
            continue;
        if (trip.type == "active")
            active = std::min(active, trip.temperatureMilliC);
        else if (trip.type == "passive")
            passive = std::min(passive, trip.temperatureMilliC);
        else if (trip.type == "hot" || trip.type == "critical")
            hot = std::min(hot, trip.temperatureMilliC);
    }
    const int temperature = *zone.temperatureMilliC;
    // A passive point wins when there is one. Without it, a hot point at 100000 gives serious from
    // 90000 and fair from 80000.
    const int serious = passive != unset ? passive : hot != unset ? hot - marginMilliC : unset;
    // Tested from hottest down because the ranges overlap: a reading above the hot point usually
    // passes the later tests too.
    if (hot != unset && temperature >= hot)
        return ThermalState::critical;
    if (serious != unset && temperature >= serious)
        return ThermalState::serious;
    if ((active != unset && temperature >= active) || (serious != unset && temperature >= serious - marginMilliC))
        return ThermalState::fair;
    return ThermalState::nominal;
}

ThermalState ThermalStateMonitor::classify(const std::vector<ThermalZone>& zones)
{
    ThermalState hottest = ThermalState::nominal;
    // Taking the maximum relies on the enumerators rising from coolest to hottest. With no zones
    // the result stays nominal.
    for (const auto& zone : zones)
        hottest = std::max(hottest, classify(zone));
    return hottest;
}

} // namespace kestrel
