#pragma once

namespace kestrel {

// Haptic feedback. A desktop has nothing to drive, so both calls do nothing;
// they stay so the call sites (and their "hapticsEnabled" checks) read as on
// a device that has a vibration motor. Main thread only.
class HapticsManager {
public:
    enum class ImpactStyle { light, medium, rigid };
    enum class NotificationType { success, warning, error };

    static HapticsManager& shared();

    void impact(ImpactStyle) {}
    void notify(NotificationType) {}
};

} // namespace kestrel
