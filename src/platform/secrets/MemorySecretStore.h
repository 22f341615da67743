#pragma once

#include "platform/secrets/SecretStore.h"

#include <QHash>
#include <QPair>

#include <functional>
#include <mutex>

namespace kestrel::secrets {

// A secret store that lives in memory only, for tests. It records the
// protection each item was written with, so callers' handling of items with
// another protection can be exercised, and it can be told to fail.
class MemorySecretStore final : public SecretStore {
public:
    SecretReadResult read(const QString& service, const QString& account) override;
    std::optional<SecretStoreError> write(const QString& service, const QString& account, const QByteArray& data,
                                          const QString& protection) override;
    std::optional<SecretStoreError> remove(const QString& service, const QString& account) override;
    QString name() const override { return QStringLiteral("memory"); }

    // Places an item as some earlier writer left it (any protection, or none).
    void seed(const QString& service, const QString& account, const SecretItem& item);

    // While set, the given calls fail with `error`.
    void failReads(std::optional<SecretStoreError> error);
    void failWrites(std::optional<SecretStoreError> error);
    void failRemovals(std::optional<SecretStoreError> error);

    // Runs after each read has taken its copy, before it returns (on the
    // reading thread): a read can be held there to show what overtakes it.
    void afterRead(std::function<void()> hook);

    int writeCount() const;
    std::size_t size() const;

private:
    using Address = QPair<QString, QString>;
    mutable std::mutex mutex_;
    QHash<Address, SecretItem> items_;
    std::optional<SecretStoreError> readError_;
    std::optional<SecretStoreError> writeError_;
    std::optional<SecretStoreError> removeError_;
    std::function<void()> afterRead_;
    int writes_ = 0;
};

} // namespace kestrel::secrets
