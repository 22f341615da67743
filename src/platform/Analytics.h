#pragma once

#include <QString>
#include <QVariantMap>

#include <memory>

namespace kestrel {

// The analytics events client started at launch. It is configured from two
// preferences ("analytics/apiKey", "analytics/projectId"), both empty by
// default, which leaves it disabled: nothing is collected or sent. The
// system sends no events of its own; start() never blocks the launch.
class AnalyticsClient {
public:
    virtual ~AnalyticsClient() = default;
    virtual void start() = 0;
    virtual bool isEnabled() const = 0;
    virtual void track(const QString& event, const QVariantMap& properties = {}) = 0;
};

std::unique_ptr<AnalyticsClient> makeAnalyticsClient(const QString& apiKey, const QString& projectId);

} // namespace kestrel
