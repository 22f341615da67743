/*
 * Stops the desktop's screen saver from starting by calling Inhibit on the session bus, and gives
 * the hold back with UnInhibit. The cookie returned by the first call is both the argument of the
 * second and the record of state: non-zero means inhibited.
 */
#include "platform/IdleTimerSwitch.h"

#include "platform/Log.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>

namespace kestrel {

namespace {

constexpr auto kService = "org.freedesktop.ScreenSaver";
constexpr auto kPath = "/org/freedesktop/ScreenSaver";

class ScreenSaverInhibitor final : public IdleTimerSwitch {
public:
    void setIdleTimerDisabled(bool disabled) override
    {
        // Repeating the current state does nothing, so one hold is kept at a time. After a failed
        // Inhibit the cookie stays 0, and the next request to disable tries again.
        if (disabled == (cookie_ != 0))
            return;
        auto bus = QDBusConnection::sessionBus();
        if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(QString::fromLatin1(kService))) {
            // Logged once per object, as each later request would repeat it.
            if (!warned_) {
                log::info(log::Category::app, "Screen-saver inhibit unavailable; idle timer left to the desktop");
                warned_ = true;
            }
            return;
        }
        QDBusInterface screenSaver(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                   QString::fromLatin1(kService), bus);
        if (disabled) {
            QDBusReply<uint> reply = screenSaver.call(QStringLiteral("Inhibit"), QStringLiteral("Kestrel"),
                                                      QStringLiteral("Recording or streaming"));
            if (reply.isValid())
                cookie_ = reply.value();
            else
                log::error(log::Category::app, "Screen-saver inhibit failed: %{public}s", reply.error().message().toStdString());
        } else {
            screenSaver.call(QStringLiteral("UnInhibit"), cookie_);
            cookie_ = 0;
        }
    }

    ~ScreenSaverInhibitor() override
    {
        if (cookie_ != 0)
            setIdleTimerDisabled(false);
    }

private:
    uint cookie_ = 0;
    bool warned_ = false;
};

} // namespace

std::unique_ptr<IdleTimerSwitch> makeScreenSaverInhibitor()
{
    return std::make_unique<ScreenSaverInhibitor>();
}

} // namespace kestrel
