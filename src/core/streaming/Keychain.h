#pragma once

#include "platform/secrets/SecretStore.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace kestrel {

// A failed keychain call. `unhandled` carries the store's result code (the raw
// value of secrets::SecretStoreErrorCode) and its reason; a missing item is never
// an error of the operations below, so `notFound` exists only for callers that
// want to say so themselves.
struct KCError {
    enum class Kind { unhandled, notFound };

    Kind kind = Kind::unhandled;
    std::int32_t status = 0;
    QString reason;

    static KCError unhandled(std::int32_t status, QString reason) { return {Kind::unhandled, status, std::move(reason)}; }
    static KCError notFound() { return {Kind::notFound, 0, {}}; }

    // True when no secret store could be reached at all: nothing can be stored.
    bool isStoreUnavailable() const
    {
        return kind == Kind::unhandled
            && status == static_cast<std::int32_t>(secrets::SecretStoreErrorCode::unavailable);
    }
    // A sentence for the user; it never contains secret data.
    QString message() const;
};

// A stored item: its bytes and its protection ("accessibility") attribute.
struct KeychainItem {
    QByteArray data;
    std::optional<QString> accessibility;
};

struct KeychainReadResult {
    std::optional<KeychainItem> item; // none: no such item
    std::optional<KCError> error;
};

struct KeychainLoadResult {
    std::optional<QByteArray> data; // none: no such item
    std::optional<KCError> error;
};

// Generic-password items addressed by (account, service) in a secret store (the
// desktop keyring unless a test gives another). Holds no state of its own; calls are
// synchronous, bounded by the store's timeout, and may come from any thread.
class Keychain {
public:
    // The protection every item is written with.
    static QString requiredAccessibility() { return QString::fromLatin1(secrets::protectionWhenUnlockedThisDeviceOnly); }

    explicit Keychain(secrets::SecretStore& store = secrets::SecretStore::system());

    KeychainReadResult readItem(const QString& account, const QString& service) const;
    // Creates the item or replaces its data, always with the required protection.
    std::optional<KCError> saveItem(const QByteArray& data, const QString& account, const QString& service) const;
    // readItem, and an item with another (or no) protection is saved again with the
    // same data; a failure of that save is reported.
    KeychainLoadResult loadItem(const QString& account, const QString& service) const;
    // Deleting a missing item succeeds.
    std::optional<KCError> deleteItem(const QString& account, const QString& service) const;

    secrets::SecretStore& store() const { return *store_; }

private:
    secrets::SecretStore* store_;
};

} // namespace kestrel
