/*
 * Keeps a list of observers and delivers each posted notification to those matching its name and
 * sender. A post from the main thread is delivered before it returns; from another thread it is
 * queued there. Tokens and queued posts hold only a weak pointer to the center, so either may
 * outlive it. The mutex guards the entry list and is never held while a handler runs.
 */
#include "platform/NotificationCenter.h"

#include "platform/MainThread.h"

#include <algorithm>
#include <utility>

namespace kestrel {

ObserverToken::ObserverToken(std::weak_ptr<NotificationCenter*> center, std::uint64_t id)
    : center_(std::move(center))
    , id_(id)
{
}

// The source's id becomes 0, the inactive value, so its destructor doesn't unregister the observer
// that was just transferred.
ObserverToken::ObserverToken(ObserverToken&& other) noexcept
    : center_(std::move(other.center_))
    , id_(std::exchange(other.id_, 0))
{
}

ObserverToken& ObserverToken::operator=(ObserverToken&& other) noexcept
{
    if (this != &other) {
        // Drops the registration held so far; overwriting the id first would leave that observer
        // registered with no token to remove it.
        reset();
        center_ = std::move(other.center_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

ObserverToken::~ObserverToken()
{
    reset();
}

void ObserverToken::reset()
{
    if (id_ == 0)
        return;
    // After the center is destroyed the lock fails, and the token only clears its id.
    if (auto center = center_.lock())
        (*center)->remove(id_);
    id_ = 0;
}

NotificationCenter::NotificationCenter()
    : self_(std::make_shared<NotificationCenter*>(this))
{
}

NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::shared()
{
    static NotificationCenter center;
    return center;
}

ObserverToken NotificationCenter::addObserver(const NotificationName& name, const void* sender, Handler handler)
{
    std::lock_guard lock(mutex_);
    const auto id = nextId_++;
    // The handler is shared so that a delivery's snapshot keeps it alive even if it removes its
    // own registration while running.
    entries_.push_back(Entry{id, name, sender, std::make_shared<Handler>(std::move(handler))});
    return ObserverToken(self_, id);
}

void NotificationCenter::remove(std::uint64_t id)
{
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [id](const Entry& e) { return e.id == id; });
}

bool NotificationCenter::isRegistered(std::uint64_t id)
{
    std::lock_guard lock(mutex_);
    return std::any_of(entries_.begin(), entries_.end(), [id](const Entry& e) { return e.id == id; });
}

void NotificationCenter::post(const NotificationName& name, const void* sender, QVariantMap userInfo)
{
    Notification notification{name, sender, std::move(userInfo)};
    if (mainthread::isCurrent()) {
        deliver(notification);
        return;
    }
    std::weak_ptr<NotificationCenter*> weakSelf = self_;
    mainthread::post([weakSelf, notification = std::move(notification)] {
        if (auto self = weakSelf.lock())
            (*self)->deliver(notification);
    });
}

void NotificationCenter::deliver(const Notification& notification)
{
    // Snapshot the matching observers so a handler may add or remove observers.
    std::vector<std::pair<std::uint64_t, std::shared_ptr<Handler>>> targets;
    {
        std::lock_guard lock(mutex_);
        for (const auto& e : entries_) {
            if (e.name == notification.name && (e.sender == nullptr || e.sender == notification.sender))
                targets.emplace_back(e.id, e.handler);
        }
    }
    // Runs without the lock, since handlers may call addObserver() or reset a token, which take
    // the same non-recursive mutex. The check before each call skips an observer that an earlier
    // handler removed; one added during delivery isn't in the snapshot.
    for (auto& [id, handler] : targets) {
        if (isRegistered(id))
            (*handler)(notification);
    }
}

} // namespace kestrel
