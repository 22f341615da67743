#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace kestrel::secrets {

// The protection every secret of ours carries: readable only while the
// user's keyring is unlocked, never copied to another device. A store that
// cannot record a protection class reports this value for every item,
// because its items have exactly that protection by construction.
inline constexpr auto protectionWhenUnlockedThisDeviceOnly = "whenUnlockedThisDeviceOnly";

// One stored secret: its bytes and the protection it was written with
// (absent when the store kept none).
struct SecretItem {
    QByteArray data;
    std::optional<QString> protection;
};

// Why a store call failed. The raw values are stable: they are the result
// codes `Keychain` reports.
enum class SecretStoreErrorCode : std::int32_t {
    unavailable = 1, // no secret store reachable (no D-Bus session, no Secret Service)
    locked = 2,      // the keyring is locked or refused access
    timedOut = 3,    // the store did not answer in time
    failed = 4,      // anything else; `reason` says what
};

// `reason` is the store's own explanation; it never contains secret data.
struct SecretStoreError {
    SecretStoreErrorCode code = SecretStoreErrorCode::failed;
    QString reason;
};

// The outcome of a read: an error, or an item, or neither (no such item).
struct SecretReadResult {
    std::optional<SecretItem> item;
    std::optional<SecretStoreError> error;
};

// A per-user store of small secrets, addressed by (service, account). At most
// one item exists per address. Calls are synchronous and bounded in time; any
// thread may call them.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // A missing item is not an error: the result holds neither item nor error.
    virtual SecretReadResult read(const QString& service, const QString& account) = 0;

    // Creates the item or replaces its data and protection.
    virtual std::optional<SecretStoreError> write(const QString& service, const QString& account,
                                                  const QByteArray& data, const QString& protection) = 0;

    // Deleting an item that does not exist succeeds.
    virtual std::optional<SecretStoreError> remove(const QString& service, const QString& account) = 0;

    // A short name for messages ("Secret Service", "memory").
    virtual QString name() const = 0;

    // The desktop's store (the freedesktop Secret Service), process-wide.
    static SecretStore& system();
};

// A sentence a user can act on, for an error of any store.
QString describe(const SecretStoreError& error);

} // namespace kestrel::secrets
