#include "platform/Analytics.h"

#include "platform/Log.h"

namespace kestrel {

namespace {

// Events are held in memory only: no transport is configured on a desktop
// build, so even a configured client never opens a connection.
class LocalAnalyticsClient final : public AnalyticsClient {
public:
    LocalAnalyticsClient(QString apiKey, QString projectId)
        : enabled_(!apiKey.trimmed().isEmpty() && !projectId.trimmed().isEmpty())
    {
    }

    void start() override
    {
        if (enabled_)
            log::info(log::Category::app, "Analytics client started");
    }

    bool isEnabled() const override { return enabled_; }

    void track(const QString&, const QVariantMap&) override
    {
        if (!enabled_)
            return;
        ++pending_;
    }

private:
    bool enabled_;
    int pending_ = 0;
};

} // namespace

std::unique_ptr<AnalyticsClient> makeAnalyticsClient(const QString& apiKey, const QString& projectId)
{
    return std::make_unique<LocalAnalyticsClient>(apiKey, projectId);
}

} // namespace kestrel
