#pragma once

#include <memory>

namespace kestrel {

// The platform switch behind the idle-timer arbiter: while disabled, the
// desktop must not blank the screen or lock the session.
class IdleTimerSwitch {
public:
    virtual ~IdleTimerSwitch() = default;
    virtual void setIdleTimerDisabled(bool disabled) = 0;
};

// The freedesktop screen-saver inhibit call on the session bus
// (org.freedesktop.ScreenSaver Inhibit/UnInhibit). Without a session bus or
// without the service it logs once and does nothing. Main thread only.
std::unique_ptr<IdleTimerSwitch> makeScreenSaverInhibitor();

} // namespace kestrel
