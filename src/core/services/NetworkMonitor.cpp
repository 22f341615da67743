/*
 * Turns updates of the network path into a status and a connection type that live on the main
 * thread. An update hops across three threads: the source's callback, the serial queue that runs
 * map(), and the main thread, where publish() compares it with the stored values, stores it, emits
 * the signals and posts the notification. Since publish() alone writes status_ and
 * connectionType_, and runs on the main thread, the two fields need no lock.
 */
#include "core/services/NetworkMonitor.h"

#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/network/NetlinkPathSource.h"

#include <QPointer>

namespace kestrel {

const NotificationName NetworkMonitor::pathDidChange{QStringLiteral("NetworkMonitorPathDidChange")};

NetworkMonitor::NetworkMonitor(QObject* parent)
    : NetworkMonitor(std::make_unique<network::NetlinkPathSource>(), parent)
{
}

NetworkMonitor::NetworkMonitor(std::unique_ptr<network::NetworkPathSource> monitor, QObject* parent)
    : QObject(parent)
    , queue_(std::string(KESTREL_APP_ID) + ".network.monitor")
    , monitor_(std::move(monitor))
{
    isMonitoring_ = true;
    // The source calls back on its own thread until cancel() returns (in the
    // destructor, before queue_ goes away). The queue maps the path and hands
    // the result to the main thread, where the guard drops it once this
    // monitor is gone.
    QPointer<NetworkMonitor> self(this);
    // The callback holds a plain pointer to the queue, which stays valid because the destructor
    // cancels the source first. `self` is only copied on the other threads; it is tested and used
    // on the main thread alone, where the object is also destroyed.
    SerialQueue* queue = &queue_;
    monitor_->start([queue, self](const network::NetworkPath& path) {
        queue->async([self, path] {
            const auto [status, type] = map(path);
            mainthread::post([self, status = status, type = type] {
                if (self)
                    self->publish(status, type);
            });
        });
    });
}

NetworkMonitor::~NetworkMonitor()
{
    if (isMonitoring_) {
        isMonitoring_ = false;
        // Must happen here and not be left to the members' own destruction: once cancel() has
        // returned, no callback can queue another job. Jobs already queued do no harm, since map()
        // is static and works on a copied path.
        monitor_->cancel();
    }
}

// Status and type are worked out separately, so the type alone does not tell whether the network
// is reachable: an unsatisfied path that still uses Wi-Fi gives {unsatisfied, wifi}.
std::pair<NetworkMonitor::Status, NetworkMonitor::ConnectionType> NetworkMonitor::map(const network::NetworkPath& path)
{
    using network::InterfaceType;
    Status status = Status::unsatisfied;
    switch (path.status) {
    case network::NetworkPath::Status::satisfied: status = Status::satisfied; break;
    case network::NetworkPath::Status::unsatisfied: status = Status::unsatisfied; break;
    case network::NetworkPath::Status::requiresConnection: status = Status::requiresConnection; break;
    // A status the source could not classify counts as no connection; `unknown` is kept for the
    // time before the first update.
    case network::NetworkPath::Status::unrecognized: status = Status::unsatisfied; break;
    }
    ConnectionType type;
    if (path.usesInterfaceType(InterfaceType::wifi))
        type = ConnectionType::wifi;
    else if (path.usesInterfaceType(InterfaceType::cellular))
        type = ConnectionType::cellular;
    else if (path.usesInterfaceType(InterfaceType::wiredEthernet))
        type = ConnectionType::wiredEthernet;
    else if (path.usesInterfaceType(InterfaceType::loopback))
        type = ConnectionType::loopback;
    else
        type = status == Status::satisfied ? ConnectionType::other : ConnectionType::unavailable;
    return {status, type};
}

void NetworkMonitor::publish(Status status, ConnectionType type)
{
    // The first update passes even on a machine that is offline, because status_ starts as
    // `unknown`: {unsatisfied, unavailable} then emits statusChanged() only, as the type was
    // already `unavailable`.
    if (status == status_ && type == connectionType_)
        return;
    const auto oldStatus = status_;
    const auto oldType = connectionType_;
    // Each signal follows the write of its own field, so a directly connected slot of
    // statusChanged() still reads the previous connectionType(). Observers that need both values
    // together get them from the notification, posted after both are stored.
    status_ = status;
    if (oldStatus != status)
        emit statusChanged();
    connectionType_ = type;
    if (oldType != type)
        emit connectionTypeChanged();
    log::notice(log::Category::network, "Path changed status=%{public}s->%{public}s type=%{public}s->%{public}s",
                rawValue(oldStatus).toStdString(), rawValue(status).toStdString(), rawValue(oldType).toStdString(),
                rawValue(type).toStdString());
    NotificationCenter::shared().post(pathDidChange, this,
                                      {{QStringLiteral("status"), rawValue(status)},
                                       {QStringLiteral("connectionType"), rawValue(type)},
                                       {QStringLiteral("isSatisfied"), status == Status::satisfied}});
}

QString NetworkMonitor::rawValue(Status status)
{
    switch (status) {
    case Status::unknown: return QStringLiteral("unknown");
    case Status::satisfied: return QStringLiteral("satisfied");
    case Status::unsatisfied: return QStringLiteral("unsatisfied");
    case Status::requiresConnection: return QStringLiteral("requiresConnection");
    }
    // Reached only by a value outside the enumerators; there is no default case, so the compiler
    // can warn when a new one is not handled.
    return QStringLiteral("unknown");
}

QString NetworkMonitor::rawValue(ConnectionType type)
{
    switch (type) {
    case ConnectionType::wifi: return QStringLiteral("wifi");
    case ConnectionType::cellular: return QStringLiteral("cellular");
    case ConnectionType::wiredEthernet: return QStringLiteral("wiredEthernet");
    case ConnectionType::loopback: return QStringLiteral("loopback");
    case ConnectionType::other: return QStringLiteral("other");
    case ConnectionType::unavailable: return QStringLiteral("unavailable");
    }
    return QStringLiteral("unavailable");
}

} // namespace kestrel
