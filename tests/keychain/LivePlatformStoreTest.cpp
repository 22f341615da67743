#include "KeyringTestSupport.h"
#include "support/TestSupport.h"

#include "core/streaming/LivePlatformStore.h"
#include "platform/Preferences.h"
#include "platform/secrets/MemorySecretStore.h"

#include <QSignalSpy>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace kestrel::test {
namespace {

using secrets::SecretStoreError;
using secrets::SecretStoreErrorCode;

// Lets results posted to the main thread arrive.
void settleEvents()
{
    // The condition never holds, so the wait runs to its limit of 50 instead of ending early.
    waitUntil([] { return false; }, 50);
}

// A fresh install per test: an empty preferences file and an empty keychain.
class LivePlatformStoreTest : public SecretsStayOutOfLogs {
protected:
    void SetUp() override
    {
        // The override hides the base version, which turns on the log capture that the inherited
        // TearDown reads.
        SecretsStayOutOfLogs::SetUp();
        static int counter = 0;
        // The counter is static because the fixture is rebuilt for each test: the first gets
        // live-1.ini, the next live-2.ini, so no selection leaks from one test to another within a
        // run.
        prefs = std::make_unique<Preferences>(QString::fromStdString(sandbox()) + QStringLiteral("/live-%1.ini").arg(++counter));
        manager = std::make_unique<PlatformManager>(*prefs);
    }
    // Each call gives a new store over the same preferences and keychain, so whatever a second one
    // knows must have been persisted by the first.
    std::unique_ptr<LivePlatformStore> makeStore()
    {
        return std::make_unique<LivePlatformStore>(Keychain(keychainStore), *manager, kTestService);
    }
    // Asks the memory store directly, past both Keychain and the cache under test. A failed read
    // gives nothing too, just like a missing item.
    std::optional<QByteArray> storedKey()
    {
        const auto read = keychainStore.read(kTestService, QStringLiteral("youtube.streamKey"));
        return read.item ? std::optional(read.item->data) : std::nullopt;
    }

    secrets::MemorySecretStore keychainStore;
    // Members are destroyed in reverse order, so the manager goes before the preferences it was
    // built on. Keep prefs declared first.
    std::unique_ptr<Preferences> prefs;
    std::unique_ptr<PlatformManager> manager;
};

TEST_F(LivePlatformStoreTest, FreshInstallRaisesThePickerThenTheKeySheetThenNothing)
{
    auto store = makeStore();
    EXPECT_FALSE(store->selectedPlatform().has_value());
    EXPECT_FALSE(store->hasYouTubeKey());
    QSignalSpy pickerSpy(store.get(), &LivePlatformStore::showPlatformPickerChanged);
    // With no platform chosen the picker comes first, and the key sheet stays down although the
    // key is missing as well.
    store->presentSetupIfNeeded();
    EXPECT_TRUE(store->showPlatformPicker());
    EXPECT_FALSE(store->showKeySheetForYouTube());
    EXPECT_EQ(pickerSpy.count(), 1);

    store->setShowPlatformPicker(false);
    store->selectPlatform(LivePlatform::youtube);
    EXPECT_EQ(prefs->stringValue(QStringLiteral("live.selectedPlatform.v1")), QStringLiteral("youtube"));
    EXPECT_EQ(store->selectedPlatformRawValue(), QStringLiteral("youtube"));
    // The same call now takes the next step: a platform is selected but has no key, so the sheet
    // is raised instead of the picker.
    store->presentSetupIfNeeded();
    EXPECT_FALSE(store->showPlatformPicker());
    EXPECT_TRUE(store->showKeySheetForYouTube());
    EXPECT_EQ(store->setupState(LivePlatform::youtube), PlatformSetupState::notConfigured);

    // A later launch reads the selection back; with a key nothing is raised.
    auto relaunched = makeStore();
    EXPECT_EQ(relaunched->selectedPlatform(), LivePlatform::youtube);
    relaunched->setYouTubeKey(secret(QStringLiteral("live-key-7f3a-9b2c")));
    relaunched->presentSetupIfNeeded();
    EXPECT_FALSE(relaunched->showPlatformPicker());
    EXPECT_FALSE(relaunched->showKeySheetForYouTube());
    EXPECT_EQ(relaunched->setupState(LivePlatform::youtube), PlatformSetupState::configuredActive);
}

TEST_F(LivePlatformStoreTest, AnyOtherStoredStringCountsAsNoSelection)
{
    // The stored text must match exactly. A capital letter, a leading space or a trailing newline
    // is enough to lose the selection, and the empty string counts as none.
    for (const char* stored : {"YouTube", "twitch", "", " youtube", "youtube\n"}) {
        prefs->setString(QStringLiteral("live.selectedPlatform.v1"), QString::fromUtf8(stored));
        auto store = makeStore();
        EXPECT_FALSE(store->selectedPlatform().has_value()) << '"' << stored << '"';
        store->presentSetupIfNeeded();
        EXPECT_TRUE(store->showPlatformPicker()) << '"' << stored << '"';
    }
}

TEST_F(LivePlatformStoreTest, KeyIsStoredByteForByteAndBlankKeysDeleteIt)
{
    struct Case {
        std::optional<QString> key;
        std::optional<QByteArray> stored; // none: the item is deleted
    };
    // Blankness is judged on the whole text, but a key that is not blank keeps its padding: the
    // first one is stored with its two leading spaces and its final space and newline. Entries
    // with a key and entries without one alternate, so each set turns the previous answer around.
    const Case cases[] = {
        {secret(QStringLiteral("  abcd-efgh-ijkl-mnop \n")), QByteArray("  abcd-efgh-ijkl-mnop \n")},
        {QStringLiteral(" \n\t \r\n "), std::nullopt},
        {secret(QStringLiteral("ünï-cödé-kéy-42")), QStringLiteral("ünï-cödé-kéy-42").toUtf8()},
        {QString(), std::nullopt},
        {secret(QStringLiteral("zz-second-key-99")), QByteArray("zz-second-key-99")},
        {std::nullopt, std::nullopt},
    };
    auto store = makeStore();
    QSignalSpy changed(store.get(), &LivePlatformStore::youTubeKeyChanged);
    int expectedSignals = 0;
    for (const auto& c : cases) {
        // Seeding an old key first makes a deletion visible: if the set left the item alone,
        // storedKey would still return previous-key-0000.
        keychainStore.seed(kTestService, QStringLiteral("youtube.streamKey"), {"previous-key-0000", std::nullopt});
        EXPECT_FALSE(store->setYouTubeKey(c.key).has_value());
        EXPECT_EQ(changed.count(), ++expectedSignals);
        EXPECT_EQ(storedKey(), c.stored);
        EXPECT_EQ(store->hasYouTubeKey(), c.stored.has_value()); // the cache, right after the set
        EXPECT_EQ(store->checkYouTubeKey(), c.stored.has_value());
        // The loaded text is compared with the untrimmed key. For the blank text and the null
        // string the expected result is no value, not an empty string.
        EXPECT_EQ(store->loadYouTubeKey(), c.stored ? c.key : std::nullopt);
    }
    // Deleting when nothing is stored succeeds.
    EXPECT_FALSE(store->setYouTubeKey(std::nullopt).has_value());
}

// A key set while the background check is re-protecting the stored one (an
// item written with another protection) is the key that stays: the check
// does not save the old key over it.
TEST_F(LivePlatformStoreTest, AKeySetWhileTheBackgroundCheckReprotectsTheOldOneStays)
{
    keychainStore.seed(kTestService, QStringLiteral("youtube.streamKey"), {"old-key-1111", std::nullopt});
    std::atomic<int> reads{0};
    std::atomic<bool> taken{false}, hold{true};
    // The store's first read is its background check: held after reading the old key.
    keychainStore.afterRead([&] {
        if (reads++ != 0)
            return;
        taken = true;
        while (hold)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    auto store = makeStore();
    ASSERT_TRUE(waitUntil([&] { return taken.load(); }, 5000)) << "the background check never read the key";
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        hold = false;
    });
    EXPECT_FALSE(store->setYouTubeKey(secret(QStringLiteral("new-key-2222"))).has_value());
    release.join();
    keychainStore.afterRead({});
    waitUntil([] { return false; }, 300); // the checks' results reach the store
    EXPECT_EQ(storedKey(), QByteArray("new-key-2222"));
    EXPECT_EQ(store->loadYouTubeKey(), QStringLiteral("new-key-2222"));
    EXPECT_TRUE(store->hasYouTubeKey());
}

TEST_F(LivePlatformStoreTest, UnusableItemsCountAsNoKey)
{
    // The two flags are separate because checking and loading ask different things. Bytes that are
    // not UTF-8 count as a key when checked, yet cannot be loaded as text; an item of zero bytes
    // fails both.
    struct Case {
        const char* name;
        secrets::SecretItem item;
        bool hasKey;
        bool loads;
    };
    const Case cases[] = {
        {"zero bytes", {QByteArray(), Keychain::requiredAccessibility()}, false, false},
        {"not UTF-8", {QByteArray("\xff\xfe-key"), Keychain::requiredAccessibility()}, true, false},
        {"older protection", {QByteArray("legacy-key-5555"), QStringLiteral("always")}, true, true},
    };
    auto store = makeStore();
    for (const auto& c : cases) {
        keychainStore.seed(kTestService, QStringLiteral("youtube.streamKey"), c.item);
        EXPECT_EQ(store->checkYouTubeKey(), c.hasKey) << c.name;
        EXPECT_EQ(store->loadYouTubeKey().has_value(), c.loads) << c.name;
    }

    // An item with an older protection whose rewrite fails counts as missing.
    keychainStore.seed(kTestService, QStringLiteral("youtube.streamKey"), {"legacy-key-5555", std::nullopt});
    // The seeded item has no protection, so using it needs a rewrite. With writes failing the load
    // ends in an error, and the check, the load and the setup state all treat that as no key.
    keychainStore.failWrites(SecretStoreError{SecretStoreErrorCode::locked, QStringLiteral("locked")});
    EXPECT_FALSE(store->checkYouTubeKey());
    EXPECT_FALSE(store->loadYouTubeKey().has_value());
    EXPECT_EQ(store->setupState(LivePlatform::youtube), PlatformSetupState::notConfigured);
}

TEST_F(LivePlatformStoreTest, KeychainFailuresAreSilentExceptAnUnreachableStore)
{
    auto store = makeStore();
    QSignalSpy unavailable(store.get(), &LivePlatformStore::keyringUnavailable);
    const auto key = secret(QStringLiteral("fail-key-3141-5926"));

    // A locked store is reported to the caller through the return value, without the
    // keyringUnavailable signal.
    keychainStore.failWrites(SecretStoreError{SecretStoreErrorCode::locked, QStringLiteral("locked")});
    EXPECT_TRUE(store->setYouTubeKey(key).has_value());
    EXPECT_EQ(unavailable.count(), 0);

    // The unavailable code is the one that also raises the signal, once for this failed set.
    keychainStore.failWrites(SecretStoreError{SecretStoreErrorCode::unavailable, QStringLiteral("no bus")});
    const auto error = store->setYouTubeKey(key);
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->isStoreUnavailable());
    ASSERT_EQ(unavailable.count(), 1);
    // The first argument of the first emission is the text of the message, which must name the
    // cause but not contain the key.
    const auto message = unavailable.first().first().toString();
    EXPECT_TRUE(message.contains(QStringLiteral("No Secret Service"))) << message.toStdString();
    EXPECT_FALSE(message.contains(key.trimmed()));
    EXPECT_EQ(keychainStore.size(), 0u);

    // A read that times out looks the same to the caller as a missing key: false from the check
    // and no value from the load.
    keychainStore.failReads(SecretStoreError{SecretStoreErrorCode::timedOut, QStringLiteral("slow")});
    EXPECT_FALSE(store->checkYouTubeKey());
    EXPECT_FALSE(store->loadYouTubeKey().has_value());
}

// A store over the memory store that counts reads by thread and can hold
// reads: a held read answers what was stored when it began, like a keyring
// whose answer is still on its way.
class CountingSecretStore final : public secrets::SecretStore {
public:
    secrets::SecretReadResult read(const QString& service, const QString& account) override
    {
        // Fetched before the gate, so a held read carries the old answer even if the item is
        // removed while it waits. Reading after the wait would take away the stale answer that the
        // race test needs.
        auto result = inner.read(service, account);
        std::unique_lock lock(mutex_);
        // Counted before the wait, so a test can see that a read has started while it is still
        // held. The thread of qApp is the main thread here.
        ++(QThread::currentThread() == qApp->thread() ? mainThreadReads_ : otherThreadReads_);
        // Waiting gives up the mutex, so the counters, further reads and releaseReads can still
        // get in. The condition is tested first, so a read passes straight through when nothing is
        // held.
        gate_.wait(lock, [this] { return !holdReads_; });
        return result;
    }
    std::optional<secrets::SecretStoreError> write(const QString& service, const QString& account,
                                                   const QByteArray& data, const QString& protection) override
    {
        return inner.write(service, account, data, protection);
    }
    // Writes and removals skip the gate: the main thread can change the item while a read is held,
    // which is how a check gets overtaken.
    std::optional<secrets::SecretStoreError> remove(const QString& service, const QString& account) override
    {
        return inner.remove(service, account);
    }
    QString name() const override { return QStringLiteral("counting"); }

    void holdReads()
    {
        std::lock_guard lock(mutex_);
        holdReads_ = true;
    }
    // The flag changes under the mutex that the waiting reads test it with, so a wake-up cannot be
    // lost. All of them are woken, since several may be held at once.
    void releaseReads()
    {
        std::lock_guard lock(mutex_);
        holdReads_ = false;
        gate_.notify_all();
    }
    int mainThreadReads() const
    {
        std::lock_guard lock(mutex_);
        return mainThreadReads_;
    }
    int otherThreadReads() const
    {
        std::lock_guard lock(mutex_);
        return otherThreadReads_;
    }

    // Public so that tests can seed items without passing through the counted read.
    secrets::MemorySecretStore inner;

private:
    mutable std::mutex mutex_;
    std::condition_variable gate_;
    bool holdReads_ = false;
    int mainThreadReads_ = 0;
    int otherThreadReads_ = 0;
};

// Views bind to hasYouTubeKey and maskedYouTubeKey and re-read them on every
// evaluation: reading them must never reach the keyring, and what they say
// must follow the store's own sets and removals at once.
// Until the first check answers, the store says it does not know yet rather
// than "no key"; the answer is announced even when it is "no key".
TEST_F(LivePlatformStoreTest, TheKeyIsUnknownUntilTheFirstCheckAnswers)
{
    for (const bool stored : {false, true}) {
        SCOPED_TRACE(stored ? "a key is stored" : "no key is stored");
        secrets::MemorySecretStore keychain;
        if (stored)
            keychain.seed(kTestService, QStringLiteral("youtube.streamKey"),
                          {"known-key-3141", Keychain::requiredAccessibility()});
        std::atomic<bool> taken{false}, hold{true};
        keychain.afterRead([&] {
            taken = true;
            while (hold)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        LivePlatformStore store(Keychain(keychain), *manager, kTestService);
        QSignalSpy changed(&store, &LivePlatformStore::youTubeKeyChanged);
        ASSERT_TRUE(waitUntil([&] { return taken.load(); }, 5000)) << "the background check never read the key";
        EXPECT_FALSE(store.property("youTubeKeyKnown").toBool());
        EXPECT_FALSE(store.hasYouTubeKey());
        hold = false;
        ASSERT_TRUE(waitUntil([&] { return store.youTubeKeyKnown(); }, 5000));
        EXPECT_EQ(store.hasYouTubeKey(), stored);
        EXPECT_EQ(changed.count(), 1);
        keychain.afterRead({});
    }
}

// Views bind to hasYouTubeKey and maskedYouTubeKey and re-read them on every
// evaluation: reading them must never reach the keyring, and what they say
// must follow the store's own sets and removals at once.
TEST_F(LivePlatformStoreTest, KeyPropertiesAnswerFromACacheThatFollowsSetAndRemove)
{
    CountingSecretStore counting;
    const auto key = secret(QStringLiteral("cache-key-2718-2818"));
    counting.inner.seed(kTestService, QStringLiteral("youtube.streamKey"), {key.toUtf8(), Keychain::requiredAccessibility()});
    // Built after counting and so destroyed before it, as the Keychain in the store still reads
    // from counting.
    auto store = std::make_unique<LivePlatformStore>(Keychain(counting), *manager, kTestService);
    QSignalSpy changed(store.get(), &LivePlatformStore::youTubeKeyChanged);

    // The first answer comes from a check off the main thread.
    ASSERT_TRUE(waitUntil([&] { return store->hasYouTubeKey(); }));
    EXPECT_EQ(store->maskedYouTubeKey(), maskedKey(key));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(counting.mainThreadReads(), 0);
    EXPECT_EQ(counting.otherThreadReads(), 1);

    // Reads by property name go through the meta-object system, as bindings do. These 100 reads
    // must leave the total at the single read made by the first check.
    for (int i = 0; i < 50; ++i) {
        EXPECT_TRUE(store->property("hasYouTubeKey").toBool());
        EXPECT_EQ(store->property("maskedYouTubeKey").toString(), maskedKey(key));
    }
    EXPECT_EQ(counting.mainThreadReads() + counting.otherThreadReads(), 1);

    // A removal and a new key show at once, before any background check reports.
    ASSERT_FALSE(store->setYouTubeKey(std::nullopt).has_value());
    EXPECT_FALSE(store->property("hasYouTubeKey").toBool());
    EXPECT_TRUE(store->maskedYouTubeKey().isEmpty());
    const auto second = secret(QStringLiteral("next-key-1618-0339"));
    ASSERT_FALSE(store->setYouTubeKey(second).has_value());
    EXPECT_TRUE(store->property("hasYouTubeKey").toBool());
    EXPECT_EQ(store->maskedYouTubeKey(), maskedKey(second));
    EXPECT_EQ(counting.mainThreadReads(), 0);
    // The background checks after each change agree and change nothing.
    ASSERT_TRUE(waitUntil([&] { return counting.otherThreadReads() >= 2; }));
    // The count rises when a read starts, before its result reaches the main thread, so the events
    // need time to settle before the state is compared.
    settleEvents();
    EXPECT_TRUE(store->hasYouTubeKey());
    EXPECT_EQ(changed.count(), 3); // the first answer and one per set

    // A change behind the store's back shows only once someone asks the keychain.
    ASSERT_FALSE(counting.remove(kTestService, QStringLiteral("youtube.streamKey")).has_value());
    EXPECT_TRUE(store->hasYouTubeKey());
    EXPECT_FALSE(store->checkYouTubeKey());
    EXPECT_FALSE(store->hasYouTubeKey());
    EXPECT_EQ(changed.count(), 4);
}

// A background check that was overtaken by a removal must not bring the old
// answer back; a store destroyed while its check runs is not touched afterwards.
TEST_F(LivePlatformStoreTest, AnOvertakenBackgroundCheckIsDropped)
{
    CountingSecretStore counting;
    const auto key = secret(QStringLiteral("race-key-5772-1566"));
    counting.inner.seed(kTestService, QStringLiteral("youtube.streamKey"), {key.toUtf8(), Keychain::requiredAccessibility()});
    // Must come before the store is built, because construction starts the first check.
    counting.holdReads();
    auto store = std::make_unique<LivePlatformStore>(Keychain(counting), *manager, kTestService);
    // Keeps the answer given at each announcement, not just their number: a stale result would
    // show up as a true in the list.
    std::vector<bool> announced;
    QObject::connect(store.get(), &LivePlatformStore::youTubeKeyChanged,
                     [&] { announced.push_back(store->hasYouTubeKey()); });
    ASSERT_TRUE(waitUntil([&] { return counting.otherThreadReads() == 1; })); // held, would answer "a key"

    // The item is removed while the first read still holds the old key. That read is then
    // released, and the removal's own check follows as read number 2, which finds nothing.
    ASSERT_FALSE(store->setYouTubeKey(std::nullopt).has_value());
    counting.releaseReads();
    ASSERT_TRUE(waitUntil([&] { return counting.otherThreadReads() == 2; }));
    settleEvents();
    EXPECT_FALSE(store->hasYouTubeKey());
    EXPECT_EQ(announced, std::vector<bool>{false}); // only the removal's own announcement

    // Destroyed with a check held in the keyring: the destructor waits for it,
    // and its answer is never delivered.
    counting.inner.seed(kTestService, QStringLiteral("youtube.streamKey"), {key.toUtf8(), Keychain::requiredAccessibility()});
    counting.holdReads();
    store->setYouTubeKey(key);
    ASSERT_TRUE(waitUntil([&] { return counting.otherThreadReads() == 3; }));
    // The reset below blocks this thread until the held read ends, so another thread has to
    // release it or the test would hang. The short sleep lets the reset begin first.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        counting.releaseReads();
    });
    store.reset();
    // Joined before counting and the lambda's captures go out of scope; destroying a std::thread
    // that is still joinable would end the program.
    releaser.join();
    // Runs the event loop once more, so that a result still queued for the destroyed store would
    // be delivered now rather than go unnoticed.
    settleEvents();
}

TEST(MaskedKey, ShowsTheEndsOfLongKeysOnly)
{
    struct Case {
        const char* text;
        std::optional<QString> masked;
    };
    // The text is trimmed, then its first four and last two characters are shown around three
    // bullets. With five characters the two ends overlap: abcde gives abcd and de, so the d
    // appears twice. Four characters or fewer become four bullets, whatever their number, and
    // blank text has no mask at all.
    const Case cases[] = {
        {"abcd123456", QStringLiteral("abcd•••56")},
        {"  abcd123456 \n", QStringLiteral("abcd•••56")},
        {"abcde", QStringLiteral("abcd•••de")},
        {"abcd", QStringLiteral("••••")},
        {"abc", QStringLiteral("••••")},
        {" \n ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(maskedKey(QString::fromUtf8(c.text)), c.masked) << '"' << c.text << '"';
}

// The same store on the desktop keyring: the key survives a new store (a restart).
class LivePlatformStoreOnDesktopKeyring : public LivePlatformStoreTest {
protected:
    void SetUp() override
    {
        // The base part runs first, so log capture, preferences and manager exist even when the
        // keyring turns out to be unusable.
        LivePlatformStoreTest::SetUp();
        if (auto why = realKeyringUnusable())
            KESTREL_MISSING_REAL_PART() << *why;
    }
    std::unique_ptr<LivePlatformStore> makeRealStore()
    {
        return std::make_unique<LivePlatformStore>(Keychain(secrets::SecretStore::system()), *manager, kTestService);
    }
};

TEST_F(LivePlatformStoreOnDesktopKeyring, KeySurvivesARestartAndBlankKeyDeletesIt)
{
    const auto key = secret(QStringLiteral("  desk-9k2m-77qp-x0x0 \n"));
    {
        // The inner scope destroys the first store before the second is built, so the key can
        // reach the second through the keyring alone.
        auto store = makeRealStore();
        ASSERT_FALSE(store->setYouTubeKey(key).has_value());
    }
    auto store = makeRealStore();
    EXPECT_TRUE(waitUntil([&] { return store->hasYouTubeKey(); })); // the check at construction
    EXPECT_TRUE(store->checkYouTubeKey());
    EXPECT_EQ(store->loadYouTubeKey(), key);
    EXPECT_EQ(store->setupState(LivePlatform::youtube), PlatformSetupState::configuredActive);

    // Whitespace with newlines counts as blank and deletes the item, which also leaves the keyring
    // without this test's key.
    ASSERT_FALSE(store->setYouTubeKey(QStringLiteral("\n   \n")).has_value());
    EXPECT_FALSE(store->hasYouTubeKey());
    EXPECT_FALSE(store->checkYouTubeKey());
    EXPECT_FALSE(store->loadYouTubeKey().has_value());
    EXPECT_FALSE(store->setYouTubeKey(std::nullopt).has_value()); // nothing left to delete
}

} // namespace
} // namespace kestrel::test
