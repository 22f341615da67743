#pragma once

#include "platform/NotificationCenter.h"

#include <cstdint>

// The system events a running camera cares about, as notifications on the
// NotificationCenter. Desktop sources post them (ApplicationStateNotifier,
// ThermalStateMonitor, AudioSessionEvents, CaptureSessionInterruptions); the
// capture lifecycle coordinator observes them. User-information values are
// unsigned numbers (qulonglong in the QVariantMap).
namespace kestrel::lifecycle {

// Application activity (sender: none).
inline const NotificationName applicationWillResignActive{QStringLiteral("ApplicationWillResignActiveNotification")};
inline const NotificationName applicationDidEnterBackground{QStringLiteral("ApplicationDidEnterBackgroundNotification")};
inline const NotificationName applicationWillEnterForeground{QStringLiteral("ApplicationWillEnterForegroundNotification")};
inline const NotificationName applicationDidBecomeActive{QStringLiteral("ApplicationDidBecomeActiveNotification")};

// Audio session (sender: the AudioSessionEvents object).
inline const NotificationName audioSessionInterruption{QStringLiteral("AudioSessionInterruptionNotification")};
inline const NotificationName audioSessionRouteChange{QStringLiteral("AudioSessionRouteChangeNotification")};
inline const QString interruptionTypeKey = QStringLiteral("AudioSessionInterruptionTypeKey");
inline const QString interruptionOptionKey = QStringLiteral("AudioSessionInterruptionOptionKey");
inline const QString routeChangeReasonKey = QStringLiteral("AudioSessionRouteChangeReasonKey");

enum class AudioInterruptionType : std::uint64_t { ended = 0, began = 1 };
// Bit set in the interruption options when capture may resume by itself.
inline constexpr std::uint64_t interruptionOptionShouldResume = 1;

enum class AudioRouteChangeReason : std::uint64_t {
    unknown = 0,
    newDeviceAvailable = 1,
    oldDeviceUnavailable = 2, // the input in use went away: capture must stop
    categoryChange = 3,
    routeOverride = 4,
    wakeFromSleep = 6,
    noSuitableRouteForCategory = 7,
    routeConfigurationChange = 8,
};

// Capture session (sender: the capture session whose camera stopped).
inline const NotificationName captureSessionWasInterrupted{QStringLiteral("CaptureSessionWasInterruptedNotification")};
inline const NotificationName captureSessionInterruptionEnded{QStringLiteral("CaptureSessionInterruptionEndedNotification")};
// Optional: the id of the camera source that stopped or returned (text).
inline const QString captureSourceKey = QStringLiteral("CaptureSessionSourceKey");

// Thermal state (sender: none); read the state from the ThermalStateProvider.
inline const NotificationName thermalStateDidChange{QStringLiteral("ThermalStateDidChangeNotification")};

} // namespace kestrel::lifecycle
