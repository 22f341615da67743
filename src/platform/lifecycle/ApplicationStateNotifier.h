#pragma once

#include <QMetaObject>
#include <Qt>

namespace kestrel {

class NotificationCenter;

// Turns the desktop application's state (QGuiApplication::applicationState:
// active = a window of ours has focus, inactive = none has, hidden/suspended =
// not shown) into the four activity notifications, in the order a phone app
// sees them:
//
//   active → inactive           will resign active
//   inactive → hidden/suspended did enter background
//   hidden/suspended → inactive will enter foreground
//   inactive → active           did become active
//
// A jump over a step posts the skipped one too (active → hidden posts "will
// resign active" then "did enter background"; hidden → active posts "will
// enter foreground" then "did become active"). Hidden ↔ suspended posts
// nothing. Main thread only.
class ApplicationStateNotifier {
public:
    ApplicationStateNotifier(NotificationCenter& notificationCenter, Qt::ApplicationState initialState);
    ~ApplicationStateNotifier();

    // The process's notifier, following the running QGuiApplication.
    static ApplicationStateNotifier& shared();

    // Follows QGuiApplication::applicationStateChanged (no-op without one).
    void attachToApplication();

    // Posts the notifications for a change to `state`.
    void handleStateChange(Qt::ApplicationState state);

    Qt::ApplicationState state() const { return state_; }

private:
    NotificationCenter& notificationCenter_;
    Qt::ApplicationState state_;
    QMetaObject::Connection connection_;
};

} // namespace kestrel
