#pragma once

#include "platform/secrets/SecretStore.h"

#include <chrono>

namespace kestrel::secrets {

// Secrets in the desktop keyring through the freedesktop Secret Service
// (GNOME Keyring, KWallet, KeePassXC, …), reached with qtkeychain.
//
// The keyring itself gives every item the protection we ask for: items live
// in the user's login collection, readable only while it is unlocked, and
// never leave this machine. There is no per-item protection attribute, so
// read() reports `protectionWhenUnlockedThisDeviceOnly` for every item and
// write() ignores the protection it is given.
//
// There is no fallback: without a reachable Secret Service every call fails
// with `unavailable`, and nothing is ever written to a plain file.
//
// Calls block the calling thread until the keyring answers or `timeout`
// passes (a keyring that never answers would otherwise hang the caller). The
// default leaves a user time to answer the keyring's own unlock prompt, which
// a locked keyring shows during the call. The keyring work itself runs on one
// process-wide worker thread; a call that timed out may still complete there
// later.
class SecretServiceStore final : public SecretStore {
public:
    explicit SecretServiceStore(std::chrono::milliseconds timeout = std::chrono::seconds(30));

    SecretReadResult read(const QString& service, const QString& account) override;
    std::optional<SecretStoreError> write(const QString& service, const QString& account, const QByteArray& data,
                                          const QString& protection) override;
    std::optional<SecretStoreError> remove(const QString& service, const QString& account) override;
    QString name() const override { return QStringLiteral("Secret Service"); }

    // Whether a Secret Service answers on the session bus (or can be started
    // there); when it does not, `why` says what is missing. Bounded in time.
    static bool isReachable(QString* why = nullptr);

private:
    std::chrono::milliseconds timeout_;
};

} // namespace kestrel::secrets
