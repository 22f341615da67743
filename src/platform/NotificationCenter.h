#pragma once

#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace kestrel {

// A name the system posts under ("NetworkMonitorPathDidChange", …).
struct NotificationName {
    QString value;
    bool operator==(const NotificationName&) const = default;
};

struct Notification {
    NotificationName name;
    const void* sender = nullptr; // identity only, never dereferenced
    QVariantMap userInfo;
};

class NotificationCenter;

// Keeps an observer registered for as long as it lives; destroying or
// resetting it unregisters. Moving transfers the registration.
class ObserverToken {
public:
    ObserverToken() = default;
    ObserverToken(ObserverToken&& other) noexcept;
    ObserverToken& operator=(ObserverToken&& other) noexcept;
    ~ObserverToken();
    void reset();
    bool isActive() const { return id_ != 0; }

private:
    friend class NotificationCenter;
    ObserverToken(std::weak_ptr<NotificationCenter*> center, std::uint64_t id);
    std::weak_ptr<NotificationCenter*> center_;
    std::uint64_t id_ = 0;
};

// Process-wide notifications. post() may be called from any thread; observers
// always run on the main thread (synchronously when the poster is already
// there, else queued). An observer removed before a queued delivery runs is
// not called.
class NotificationCenter {
public:
    NotificationCenter();
    ~NotificationCenter();

    static NotificationCenter& shared();

    using Handler = std::function<void(const Notification&)>;

    // `sender` nullptr observes every sender; otherwise only that one.
    [[nodiscard]] ObserverToken addObserver(const NotificationName& name, const void* sender, Handler handler);

    void post(const NotificationName& name, const void* sender = nullptr, QVariantMap userInfo = {});

private:
    friend class ObserverToken;
    struct Entry {
        std::uint64_t id;
        NotificationName name;
        const void* sender;
        std::shared_ptr<Handler> handler;
    };
    void remove(std::uint64_t id);
    void deliver(const Notification& notification);
    bool isRegistered(std::uint64_t id);

    std::shared_ptr<NotificationCenter*> self_;
    std::mutex mutex_;
    std::vector<Entry> entries_;
    std::uint64_t nextId_ = 1;
};

} // namespace kestrel
