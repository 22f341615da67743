/*
 * Maps a secret store's answers onto three outcomes: an error, a value, or neither, which means
 * the item does not exist. Reading, saving and deleting make one store call each; loadItem builds
 * on them, reading first and saving again when the protection differs. Callers pass the account
 * first, while the store takes the service first.
 */
#include "core/streaming/Keychain.h"

namespace kestrel {

namespace {
KCError toKCError(const secrets::SecretStoreError& error)
{
    // The code is kept as a plain number here, and message() casts it back to the store's enum.
    return KCError::unhandled(static_cast<std::int32_t>(error.code), error.reason);
}
} // namespace

QString KCError::message() const
{
    if (kind == Kind::notFound)
        return QStringLiteral("The keychain item does not exist.");
    return secrets::describe({static_cast<secrets::SecretStoreErrorCode>(status), reason});
}

Keychain::Keychain(secrets::SecretStore& store)
    : store_(&store)
{
}

KeychainReadResult Keychain::readItem(const QString& account, const QString& service) const
{
    auto result = store_->read(service, account);
    if (result.error)
        return {std::nullopt, toKCError(*result.error)};
    if (!result.item)
        return {};
    return {KeychainItem{std::move(result.item->data), std::move(result.item->protection)}, std::nullopt};
}

std::optional<KCError> Keychain::saveItem(const QByteArray& data, const QString& account, const QString& service) const
{
    // The store creates or replaces in one call, so there is no separate
    // look-up to decide between adding and updating.
    if (auto error = store_->write(service, account, data, requiredAccessibility()))
        return toKCError(*error);
    return std::nullopt;
}

KeychainLoadResult Keychain::loadItem(const QString& account, const QString& service) const
{
    auto read = readItem(account, service);
    if (read.error)
        return {std::nullopt, read.error};
    if (!read.item)
        return {};
    // An item without a protection attribute compares unequal too, so it is rewritten as well. If
    // that save fails, the data just read is withheld.
    if (read.item->accessibility != requiredAccessibility()) {
        if (auto error = saveItem(read.item->data, account, service))
            return {std::nullopt, error};
    }
    return {std::move(read.item->data), std::nullopt};
}

std::optional<KCError> Keychain::deleteItem(const QString& account, const QString& service) const
{
    if (auto error = store_->remove(service, account))
        return toKCError(*error);
    return std::nullopt;
}

} // namespace kestrel
