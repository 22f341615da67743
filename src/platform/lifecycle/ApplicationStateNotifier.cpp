/*
 * Translates Qt application state changes into foreground and activity notifications. Each state
 * is mapped to a level from 0 to 2, and handleStateChange() walks from the old level to the new
 * one, posting one notification per step. The shared notifier subscribes to the running
 * application's signal.
 */
#include "platform/lifecycle/ApplicationStateNotifier.h"

#include "platform/NotificationCenter.h"
#include "platform/lifecycle/LifecycleNotifications.h"

#include <QGuiApplication>

namespace kestrel {

namespace {
// Three levels: background (hidden or suspended), inactive, active.
int level(Qt::ApplicationState state)
{
    switch (state) {
    case Qt::ApplicationActive: return 2;
    case Qt::ApplicationInactive: return 1;
    default: return 0;
    }
}
} // namespace

ApplicationStateNotifier::ApplicationStateNotifier(NotificationCenter& notificationCenter,
                                                   Qt::ApplicationState initialState)
    : notificationCenter_(notificationCenter)
    , state_(initialState)
{
}

ApplicationStateNotifier::~ApplicationStateNotifier()
{
    QObject::disconnect(connection_);
}

ApplicationStateNotifier& ApplicationStateNotifier::shared()
{
    // Created once on first use and never deleted, so its destructor does not run during static
    // teardown at exit. Without a QGuiApplication it starts as active and stays unconnected until
    // attachToApplication() is called again.
    static ApplicationStateNotifier* notifier = [] {
        auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
        auto* made = new ApplicationStateNotifier(NotificationCenter::shared(),
                                                  app ? QGuiApplication::applicationState() : Qt::ApplicationActive);
        made->attachToApplication();
        return made;
    }();
    return *notifier;
}

void ApplicationStateNotifier::attachToApplication()
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    // A live connection tests true, so a repeated call cannot subscribe twice and post everything
    // double.
    if (!app || connection_)
        return;
    connection_ = QObject::connect(app, &QGuiApplication::applicationStateChanged, app,
                                   [this](Qt::ApplicationState state) { handleStateChange(state); });
}

void ApplicationStateNotifier::handleStateChange(Qt::ApplicationState state)
{
    int from = level(state_);
    const int to = level(state);
    // Stored before posting, so an observer that asks state() already gets the new value.
    state_ = state;
    // From hidden to active, level 0 to 2: reaching 1 posts the foreground notification, reaching
    // 2 the active one.
    while (from < to) {
        ++from;
        notificationCenter_.post(from == 1 ? lifecycle::applicationWillEnterForeground
                                           : lifecycle::applicationDidBecomeActive);
    }
    while (from > to) {
        --from;
        notificationCenter_.post(from == 1 ? lifecycle::applicationWillResignActive
                                           : lifecycle::applicationDidEnterBackground);
    }
}

} // namespace kestrel
