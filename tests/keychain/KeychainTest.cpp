/*
 * Checks how Keychain reads, loads, saves and deletes items over an in-memory store that the tests
 * seed and can make fail on demand. Loading is more than a read: an item without the required
 * protection is written back with it, so a load can fail on the write as well. Failures come back
 * in the returned values, and a missing item is not one of them.
 */
#include "KeyringTestSupport.h"

#include "core/streaming/Keychain.h"
#include "platform/secrets/MemorySecretStore.h"

namespace kestrel::test {
namespace {

using secrets::SecretStoreError;
using secrets::SecretStoreErrorCode;

class KeychainTest : public SecretsStayOutOfLogs {
protected:
    secrets::MemorySecretStore store;
    Keychain keychain{store};
    const QString account = QStringLiteral("youtube.streamKey");
};

TEST_F(KeychainTest, LoadRewritesItemsWithAnotherProtectionAndKeepsTheirData)
{
    struct Case {
        std::optional<QString> stored;
        bool rewritten;
    };
    const Case cases[] = {
        {std::nullopt, true},
        {QStringLiteral("afterFirstUnlock"), true},
        {Keychain::requiredAccessibility(), false},
    };
    for (const auto& c : cases) {
        store.seed(kTestService, account, {"legacy-key-1234", c.stored});
        // Counted after the seed, so the difference below holds just the writes that loadItem
        // made: 1 for a rewrite, 0 when the protection already fits.
        const int writesBefore = store.writeCount();
        const auto loaded = keychain.loadItem(account, kTestService);
        ASSERT_FALSE(loaded.error.has_value());
        EXPECT_EQ(loaded.data, QByteArray("legacy-key-1234"));
        EXPECT_EQ(store.writeCount() - writesBefore, c.rewritten ? 1 : 0) << c.stored.value_or("<none>").toStdString();
        EXPECT_EQ(keychain.readItem(account, kTestService).item->accessibility, Keychain::requiredAccessibility());
    }
}

TEST_F(KeychainTest, FailuresBecomeUnhandledWithTheStoreCodeAndReason)
{
    const SecretStoreError locked{SecretStoreErrorCode::locked, QStringLiteral("collection is locked")};

    store.failReads(locked);
    const auto read = keychain.readItem(account, kTestService);
    ASSERT_TRUE(read.error.has_value());
    EXPECT_EQ(read.error->kind, KCError::Kind::unhandled);
    EXPECT_EQ(read.error->status, static_cast<std::int32_t>(SecretStoreErrorCode::locked));
    EXPECT_TRUE(read.error->message().contains(QStringLiteral("collection is locked")));
    EXPECT_FALSE(read.error->isStoreUnavailable());
    EXPECT_TRUE(keychain.loadItem(account, kTestService).error.has_value());
    // Reads must work again here, or the load below would fail on its read and never reach the
    // rewrite.
    store.failReads(std::nullopt);

    // A rewrite that fails makes the load fail too.
    store.seed(kTestService, account, {"legacy-key-1234", std::nullopt});
    store.failWrites(SecretStoreError{SecretStoreErrorCode::unavailable, QStringLiteral("no bus")});
    const auto loaded = keychain.loadItem(account, kTestService);
    ASSERT_TRUE(loaded.error.has_value());
    EXPECT_TRUE(loaded.error->isStoreUnavailable());
    // The read itself succeeded, but the data is withheld once the rewrite has failed.
    EXPECT_FALSE(loaded.data.has_value());
    EXPECT_TRUE(keychain.saveItem("new", account, kTestService).has_value());
    store.failWrites(std::nullopt);

    store.failRemovals(locked);
    EXPECT_EQ(keychain.deleteItem(account, kTestService)->status, static_cast<std::int32_t>(SecretStoreErrorCode::locked));
}

TEST_F(KeychainTest, MissingItemIsNoValueAndDeletingItSucceeds)
{
    // Nothing was seeded: the fixture, and the store in it, is built anew for each test. "No item"
    // therefore shows as both fields being empty.
    const auto read = keychain.readItem(account, kTestService);
    EXPECT_FALSE(read.error.has_value());
    EXPECT_FALSE(read.item.has_value());
    const auto loaded = keychain.loadItem(account, kTestService);
    EXPECT_FALSE(loaded.error.has_value());
    EXPECT_FALSE(loaded.data.has_value());
    EXPECT_FALSE(keychain.deleteItem(account, kTestService).has_value());
}

} // namespace
} // namespace kestrel::test
