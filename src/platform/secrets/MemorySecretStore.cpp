/*
 * Keeps secrets in a hash keyed by the service and account pair, with one mutex guarding the
 * items, the injected errors, the hook and the write count. Reads, writes and removals check their
 * injected error before touching the hash, so a failing call changes nothing. Seeding skips that
 * check.
 */
#include "platform/secrets/MemorySecretStore.h"

namespace kestrel::secrets {

SecretReadResult MemorySecretStore::read(const QString& service, const QString& account)
{
    SecretReadResult result;
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        // Copied under the lock, since another thread may replace the hook while this read runs
        // it.
        hook = afterRead_;
        if (readError_) {
            result = {std::nullopt, readError_};
        } else if (const auto it = items_.constFind({service, account}); it != items_.cend()) {
            result = {*it, std::nullopt};
        }
    }
    // Called with the mutex released: it is not recursive, so a hook that writes to this store
    // would otherwise deadlock. Such a write doesn't alter the result already taken.
    if (hook)
        hook();
    return result;
}

std::optional<SecretStoreError> MemorySecretStore::write(const QString& service, const QString& account,
                                                         const QByteArray& data, const QString& protection)
{
    std::lock_guard lock(mutex_);
    if (writeError_)
        return writeError_;
    items_.insert({service, account}, SecretItem{data, protection});
    // Counts successful writes, not items: writing one address twice to an empty store gives
    // writeCount() 2 and size() 1.
    ++writes_;
    return std::nullopt;
}

std::optional<SecretStoreError> MemorySecretStore::remove(const QString& service, const QString& account)
{
    std::lock_guard lock(mutex_);
    if (removeError_)
        return removeError_;
    items_.remove({service, account});
    return std::nullopt;
}

void MemorySecretStore::seed(const QString& service, const QString& account, const SecretItem& item)
{
    std::lock_guard lock(mutex_);
    items_.insert({service, account}, item);
}

void MemorySecretStore::failReads(std::optional<SecretStoreError> error)
{
    std::lock_guard lock(mutex_);
    // Stays in force until replaced; nullopt lets reads succeed again.
    readError_ = std::move(error);
}

void MemorySecretStore::failWrites(std::optional<SecretStoreError> error)
{
    std::lock_guard lock(mutex_);
    writeError_ = std::move(error);
}

void MemorySecretStore::failRemovals(std::optional<SecretStoreError> error)
{
    std::lock_guard lock(mutex_);
    removeError_ = std::move(error);
}

void MemorySecretStore::afterRead(std::function<void()> hook)
{
    std::lock_guard lock(mutex_);
    afterRead_ = std::move(hook);
}

int MemorySecretStore::writeCount() const
{
    std::lock_guard lock(mutex_);
    return writes_;
}

std::size_t MemorySecretStore::size() const
{
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(items_.size());
}

} // namespace kestrel::secrets
