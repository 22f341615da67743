#pragma once

#include "platform/IdleTimerSwitch.h"

#include <QString>

#include <memory>
#include <set>

namespace kestrel {

class IdleTimerManaging {
public:
    virtual ~IdleTimerManaging() = default;
    virtual void begin(const QString& reason) = 0;
    virtual void end(const QString& reason) = 0;
    virtual void reset() = 0;
};

// The idle-timer arbiter: the platform idle timer is disabled exactly while
// at least one reason ("camera.recording", "camera.live") is held.
// Main thread only.
class IdleTimerManager final : public IdleTimerManaging {
public:
    explicit IdleTimerManager(std::unique_ptr<IdleTimerSwitch> platformSwitch);

    // The process-wide instance, driving the desktop's screen-saver inhibit.
    static IdleTimerManager& shared();

    void begin(const QString& reason) override;
    void end(const QString& reason) override;
    void reset() override;

    const std::set<QString>& reasons() const { return reasons_; }

private:
    std::unique_ptr<IdleTimerSwitch> switch_;
    std::set<QString> reasons_;
};

} // namespace kestrel
