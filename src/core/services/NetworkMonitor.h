#pragma once

#include "platform/NotificationCenter.h"
#include "platform/SerialQueue.h"
#include "platform/network/NetworkPath.h"

#include <QObject>
#include <QString>

#include <memory>
#include <utility>

namespace kestrel {

// Coarse reachability of the machine and the kind of interface in use.
//
// Monitoring runs from construction to destruction. Path updates arrive on the
// monitor's own serial queue, where they are mapped; the published values are
// written on the main thread only, where an update equal to the current values
// is dropped (so duplicates collapse even when several were queued). Each real
// change is logged and posted as "NetworkMonitorPathDidChange" (object = this
// monitor; user info "status", "connectionType", "isSatisfied").
//
// Create and destroy on the main thread. After destruction no update of this
// monitor reaches observers.
class NetworkMonitor : public QObject {
    Q_OBJECT
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)
    Q_PROPERTY(ConnectionType connectionType READ connectionType NOTIFY connectionTypeChanged)
    Q_PROPERTY(bool isSatisfied READ isSatisfied NOTIFY statusChanged)
public:
    enum class Status { unknown, satisfied, unsatisfied, requiresConnection };
    Q_ENUM(Status)
    enum class ConnectionType { wifi, cellular, wiredEthernet, loopback, other, unavailable };
    Q_ENUM(ConnectionType)

    static const NotificationName pathDidChange;

    // Watches the machine's network path (rtnetlink).
    explicit NetworkMonitor(QObject* parent = nullptr);
    explicit NetworkMonitor(std::unique_ptr<network::NetworkPathSource> monitor, QObject* parent = nullptr);
    ~NetworkMonitor() override;

    Status status() const { return status_; }
    ConnectionType connectionType() const { return connectionType_; }
    bool isSatisfied() const { return status_ == Status::satisfied; }
    bool isMonitoring() const { return isMonitoring_; }

    static QString rawValue(Status status);
    static QString rawValue(ConnectionType type);

    // What a path publishes: its status, and its interface kind by first match
    // (Wi-Fi, cellular, wired, loopback; otherwise "other" while satisfied and
    // "unavailable" while not).
    static std::pair<Status, ConnectionType> map(const network::NetworkPath& path);

signals:
    void statusChanged();
    void connectionTypeChanged();

private:
    void publish(Status status, ConnectionType type);

    Status status_ = Status::unknown;
    ConnectionType connectionType_ = ConnectionType::unavailable;
    SerialQueue queue_;
    std::unique_ptr<network::NetworkPathSource> monitor_;
    bool isMonitoring_ = false;
};

} // namespace kestrel
