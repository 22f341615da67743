/*
 * Forwards a request to the switch only when a reason is actually added or removed, so beginning
 * the same reason twice needs a single end.
 */
#include "core/services/IdleTimerManager.h"

namespace kestrel {

IdleTimerManager::IdleTimerManager(std::unique_ptr<IdleTimerSwitch> platformSwitch)
    : switch_(std::move(platformSwitch))
{
}

IdleTimerManager& IdleTimerManager::shared()
{
    static IdleTimerManager instance(makeScreenSaverInhibitor());
    return instance;
}

void IdleTimerManager::begin(const QString& reason)
{
    if (reasons_.insert(reason).second)
        switch_->setIdleTimerDisabled(!reasons_.empty());
}

void IdleTimerManager::end(const QString& reason)
{
    if (reasons_.erase(reason) > 0)
        switch_->setIdleTimerDisabled(!reasons_.empty());
}

void IdleTimerManager::reset()
{
    reasons_.clear();
    // Sent even when no reason was held, unlike in begin and end.
    switch_->setIdleTimerDisabled(false);
}

} // namespace kestrel
