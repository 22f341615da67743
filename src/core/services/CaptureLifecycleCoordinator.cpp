/*
 * Subscribes to nine system notifications and turns them into Event values for one callback.
 * startObserving() registers a table of names and senders and gives each handler its row number;
 * handle() switches on that number, logs, reads the payload where it needs one, and passes the
 * event to send(). Handlers reach the coordinator through a weak pointer, which expires with the
 * destructor. The table in startObserving() and the cases in handle() have to stay in step.
 */
#include "core/services/CaptureLifecycleCoordinator.h"

#include "platform/Log.h"
#include "platform/lifecycle/ApplicationStateNotifier.h"
#include "platform/lifecycle/AudioSessionEvents.h"
#include "platform/lifecycle/LifecycleNotifications.h"
#include "platform/lifecycle/ThermalStateMonitor.h"

namespace kestrel {

namespace {

using Kind = CaptureLifecycleCoordinator::Event::Kind;

// An unsigned number under `key`; nothing when absent or not a number.
std::optional<std::uint64_t> unsignedValue(const QVariantMap& userInfo, const QString& key)
{
    const auto it = userInfo.constFind(key);
    if (it == userInfo.cend())
        return std::nullopt;
    // The stored type is checked instead of calling toULongLong() at once, because QVariant would
    // also convert a string such as "5"; here a string counts as no number.
    switch (it->typeId()) {
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::Long: case QMetaType::ULong:
    case QMetaType::LongLong: case QMetaType::ULongLong: case QMetaType::Short: case QMetaType::UShort:
    case QMetaType::Bool:
        return it->toULongLong();
    // The cast cuts off the fraction, so 2.0 and 2.7 both give 2.
    case QMetaType::Double: case QMetaType::Float:
        return static_cast<std::uint64_t>(it->toDouble());
    default:
        return std::nullopt;
    }
}

} // namespace

const char* toString(Kind kind)
{
    // There is no default case, so a compiler can warn when a new Kind has no name here; the final
    // return covers values outside the enum.
    switch (kind) {
    case Kind::audioInterruptionEnded: return "audioInterruptionEnded";
    case Kind::audioRouteChanged: return "audioRouteChanged";
    case Kind::thermalStateChanged: return "thermalStateChanged";
    case Kind::appWillResignActive: return "appWillResignActive";
    case Kind::appDidEnterBackground: return "appDidEnterBackground";
    case Kind::appWillEnterForeground: return "appWillEnterForeground";
    case Kind::appDidBecomeActive: return "appDidBecomeActive";
    case Kind::audioInterruptionBegan: return "audioInterruptionBegan";
    case Kind::captureSessionInterrupted: return "captureSessionInterrupted";
    case Kind::captureSessionInterruptionEnded: return "captureSessionInterruptionEnded";
    }
    return "?";
}

CaptureLifecycleCoordinator::CaptureLifecycleCoordinator()
    : CaptureLifecycleCoordinator(NotificationCenter::shared(), ThermalStateMonitor::shared())
{
    // Make sure the desktop's activity changes are being posted.
    ApplicationStateNotifier::shared();
}

// self_ wraps the address of this object and does not own it. A copied coordinator would share the
// address of the first one, and its handlers would call the wrong object.
CaptureLifecycleCoordinator::CaptureLifecycleCoordinator(NotificationCenter& notificationCenter,
                                                         const ThermalStateProvider& processInfo,
                                                         const void* audioSession)
    : notificationCenter_(notificationCenter)
    , processInfo_(processInfo)
    , audioSession_(audioSession ? audioSession : AudioSessionEvents::shared().sender())
    , self_(std::make_shared<CaptureLifecycleCoordinator*>(this))
{
}

CaptureLifecycleCoordinator::~CaptureLifecycleCoordinator()
{
    // Registrations go first, then the stored address, so that a handler still held elsewhere
    // fails to lock and returns.
    stopObserving();
    self_.reset();
}

void CaptureLifecycleCoordinator::startObserving(const void* session)
{
    stopObserving();
    log::info(log::Category::app, "Capture lifecycle observing started");

    struct Row {
        const NotificationName& name;
        const void* sender;
    };
    // Position matters: the rows are numbered from 1 and handle() switches on that number.
    // captureSessionWasInterrupted stands seventh and is handled by case 7, so a row put in the
    // middle shifts the cases after it.
    const Row rows[] = {
        {lifecycle::applicationWillResignActive, nullptr},
        {lifecycle::applicationDidEnterBackground, nullptr},
        {lifecycle::applicationWillEnterForeground, nullptr},
        {lifecycle::applicationDidBecomeActive, nullptr},
        {lifecycle::audioSessionInterruption, audioSession_},
        {lifecycle::audioSessionRouteChange, audioSession_},
        {lifecycle::captureSessionWasInterrupted, session},
        {lifecycle::captureSessionInterruptionEnded, session},
        {lifecycle::thermalStateDidChange, nullptr},
    };
    // A shared_ptr captured here would keep the address reachable after the destructor has run,
    // and the handler would call a dead object.
    std::weak_ptr<CaptureLifecycleCoordinator*> weakSelf = self_;
    int index = 0;
    for (const auto& row : rows) {
        const int number = ++index;
        observers_.push_back(notificationCenter_.addObserver(row.name, row.sender, [weakSelf, number](const Notification& n) {
            if (auto self = weakSelf.lock())
                (*self)->handle(n, number);
        }));
    }
}

void CaptureLifecycleCoordinator::stopObserving()
{
    for (auto& token : observers_)
        token.reset();
    observers_.clear();
    // startObserving() and the destructor also come through here, so this line is logged even when
    // nothing was registered.
    log::info(log::Category::app, "Capture lifecycle observing stopped");
}

void CaptureLifecycleCoordinator::send(const Event& event)
{
    if (onEvent)
        onEvent(event);
}

void CaptureLifecycleCoordinator::handle(const Notification& notification, int row)
{
    switch (row) {
    case 1:
        log::info(log::Category::app, "App event willResignActive");
        send(Event::of(Kind::appWillResignActive));
        return;
    case 2:
        log::info(log::Category::app, "App event didEnterBackground");
        send(Event::of(Kind::appDidEnterBackground));
        return;
    case 3:
        log::info(log::Category::app, "App event willEnterForeground");
        send(Event::of(Kind::appWillEnterForeground));
        return;
    case 4:
        log::info(log::Category::app, "App event didBecomeActive");
        send(Event::of(Kind::appDidBecomeActive));
        return;
    case 5: {
        if (notification.userInfo.isEmpty())
            return;
        // An interruption without a readable type is dropped before the log line, as is one whose
        // type is neither began nor ended.
        const auto type = unsignedValue(notification.userInfo, lifecycle::interruptionTypeKey);
        if (!type)
            return;
        if (*type == std::uint64_t(lifecycle::AudioInterruptionType::began)) {
            log::notice(log::Category::app, "Audio interruption began");
            send(Event::of(Kind::audioInterruptionBegan));
        } else if (*type == std::uint64_t(lifecycle::AudioInterruptionType::ended)) {
            // Missing options count as 0, which means do not resume. The mask below tests one
            // flag, so other bits set alongside it make no difference.
            const auto options = unsignedValue(notification.userInfo, lifecycle::interruptionOptionKey).value_or(0);
            const bool shouldResume = (options & lifecycle::interruptionOptionShouldResume) != 0;
            log::notice(log::Category::app, "Audio interruption ended shouldResume=%{bool}d", shouldResume);
            send(Event::audioInterruptionEnded(shouldResume));
        }
        return;
    }
    case 6: {
        if (notification.userInfo.isEmpty())
            return;
        const auto reason = unsignedValue(notification.userInfo, lifecycle::routeChangeReasonKey);
        if (!reason)
            return;
        // The reason goes out as the raw number, with no check against known values.
        log::info(log::Category::app, "Audio route changed reason=%lu", *reason);
        send(Event::audioRouteChanged(*reason));
        return;
    }
    case 7:
        log::notice(log::Category::app, "Capture session interrupted");
        send(Event::of(Kind::captureSessionInterrupted));
        return;
    case 8:
        log::notice(log::Category::app, "Capture session interruption ended");
        send(Event::of(Kind::captureSessionInterruptionEnded));
        return;
    case 9:
        // The state comes from processInfo_, not from the notification, so the event carries the
        // value at delivery.
        log::notice(log::Category::app, "Thermal state changed raw=%ld", static_cast<long>(processInfo_.thermalState()));
        send(Event::thermalStateChanged(processInfo_.thermalState()));
        return;
    default:
        return;
    }
}

} // namespace kestrel
