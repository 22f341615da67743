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

    // Whether there is something to drive. No desktop has it today, so the
    // settings leave out the haptics switch; the "hapticsEnabled" preference
    // stays, for a machine whose backend reports a device.
    bool hasHapticDevice() const { return hasHapticDevice_; }
    // For such a backend (and tests); the settings read it when they open.
    void setHasHapticDevice(bool has) { hasHapticDevice_ = has; }

private:
    bool hasHapticDevice_ = false;
};

} // namespace kestrel
