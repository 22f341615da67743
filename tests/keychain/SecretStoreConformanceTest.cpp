// Every secret store must pass this suite: the in-memory store the unit tests
// use and the desktop keyring (Secret Service) the product uses.
#include "KeyringTestSupport.h"

#include "platform/secrets/MemorySecretStore.h"
#include "platform/secrets/SecretServiceStore.h"

#include <memory>

namespace kestrel::test {
namespace {

using secrets::SecretStore;

// A backend is a type with two static functions: unusable() gives the reason it cannot run here,
// or nothing, and make() builds a new store. The fixture needs no more than that, so another store
// joins the suite with a struct like this and an entry in Backends.
struct MemoryBackend {
    static std::optional<std::string> unusable() { return std::nullopt; }
    static std::unique_ptr<SecretStore> make() { return std::make_unique<secrets::MemorySecretStore>(); }
};

struct SecretServiceBackend {
    static std::optional<std::string> unusable() { return realKeyringUnusable(); }
    static std::unique_ptr<SecretStore> make() { return std::make_unique<secrets::SecretServiceStore>(); }
};

// Runs each test once per backend. The desktop keyring outlives a test, so the fixture uses its
// own service names and removes what the tests may have written.
template <typename Backend>
class SecretStoreConformance : public SecretsStayOutOfLogs {
protected:
    void SetUp() override
    {
        SecretsStayOutOfLogs::SetUp();
        // Asked before make(), so that the reason is reported before a store is built.
        if (auto why = Backend::unusable())
            KESTREL_MISSING_REAL_PART() << *why;
        store = Backend::make();
        // The account carries the name of the running test, for example
        // conformance.MissingItemIsNeitherAnItemNorAnError, so an item left by one test cannot be
        // found by another.
        account = QStringLiteral("conformance.%1")
                      .arg(QString::fromUtf8(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    }
    void TearDown() override
    {
        // The store is null when SetUp ended before building it, and then there is nothing to
        // remove.
        if (store) {
            // Covers all four pairs of service and account, whichever of them the test used. This
            // works because removing a missing item is a success.
            for (const auto& service : {kTestService, otherService})
                for (const auto& a : {account, otherAccount()})
                    EXPECT_FALSE(store->remove(service, a).has_value());
        }
        // Comes last so that log lines written by the removals are searched for secrets too.
        SecretsStayOutOfLogs::TearDown();
    }
    QString otherAccount() const { return account + QStringLiteral(".other"); }

    std::unique_ptr<SecretStore> store;
    QString account;
    const QString otherService = kTestService + QStringLiteral(".other");
};

using Backends = ::testing::Types<MemoryBackend, SecretServiceBackend>;
// GoogleTest calls GetName for each type and puts the result in the suite's name, so failures read
// Memory or SecretService instead of a type index.
class BackendNames {
public:
    template <typename T>
    static std::string GetName(int)
    {
        return std::is_same_v<T, MemoryBackend> ? "Memory" : "SecretService";
    }
};
TYPED_TEST_SUITE(SecretStoreConformance, Backends, BackendNames);

TYPED_TEST(SecretStoreConformance, MissingItemIsNeitherAnItemNorAnError)
{
    // The base class depends on the template parameter, so its members are found only through
    // this->.
    const auto read = this->store->read(kTestService, this->account);
    // The streamed text is evaluated only when the check fails, that is, when there is an error to
    // dereference.
    EXPECT_FALSE(read.error.has_value()) << read.error->reason.toStdString();
    EXPECT_FALSE(read.item.has_value());
    EXPECT_FALSE(this->store->remove(kTestService, this->account).has_value());
}

TYPED_TEST(SecretStoreConformance, KeepsEveryByteAndReportsTheProtection)
{
    // The length 17 is 3 for nul, 1 for the zero byte and 13 for the rest; without it the array
    // would stop at the zero byte and hold 3 bytes. The last value is empty and must still come
    // back as an item, unlike a missing one.
    const QByteArray values[] = {
        this->secret(QStringLiteral("xk7q-9mrt-a4pe-zz81")).toUtf8(),
        this->secret(QStringLiteral("  padded-secret-value \n")).toUtf8(),
        this->secret(QStringLiteral("ключ-🔑-секрет")).toUtf8(),
        QByteArray("nul\0inside-secret", 17),
        QByteArray(),
    };
    for (const auto& value : values) {
        const auto written = this->store->write(kTestService, this->account, value,
                                                QString::fromLatin1(secrets::protectionWhenUnlockedThisDeviceOnly));
        ASSERT_FALSE(written.has_value()) << written->reason.toStdString();
        const auto read = this->store->read(kTestService, this->account);
        ASSERT_FALSE(read.error.has_value()) << read.error->reason.toStdString();
        ASSERT_TRUE(read.item.has_value()) << "value of " << value.size() << " bytes";
        EXPECT_EQ(read.item->data, value) << "value of " << value.size() << " bytes";
        EXPECT_EQ(read.item->protection, QString::fromLatin1(secrets::protectionWhenUnlockedThisDeviceOnly));
    }
}

TYPED_TEST(SecretStoreConformance, ItemsAreAddressedByServiceAndAccountAndReplacedInPlace)
{
    const auto protection = QString::fromLatin1(secrets::protectionWhenUnlockedThisDeviceOnly);
    ASSERT_FALSE(this->store->write(kTestService, this->account, "first-secret-a", protection));
    ASSERT_FALSE(this->store->write(kTestService, this->otherAccount(), "second-secret-b", protection));
    ASSERT_FALSE(this->store->write(this->otherService, this->account, "third-secret-c", protection));
    // The same pair as the first write, so it must replace that item rather than add a second one
    // beside it.
    ASSERT_FALSE(this->store->write(kTestService, this->account, "replaced-secret-d", protection));

    const auto dataAt = [this](const QString& service, const QString& account) {
        const auto read = this->store->read(service, account);
        EXPECT_FALSE(read.error.has_value());
        return read.item ? read.item->data : QByteArray("<none>");
    };
    EXPECT_EQ(dataAt(kTestService, this->account), "replaced-secret-d");
    EXPECT_EQ(dataAt(kTestService, this->otherAccount()), "second-secret-b");
    EXPECT_EQ(dataAt(this->otherService, this->account), "third-secret-c");

    ASSERT_FALSE(this->store->remove(kTestService, this->account));
    EXPECT_EQ(dataAt(kTestService, this->account), "<none>");
    EXPECT_EQ(dataAt(kTestService, this->otherAccount()), "second-secret-b");
    EXPECT_EQ(dataAt(this->otherService, this->account), "third-secret-c");
}

} // namespace
} // namespace kestrel::test

namespace kestrel::test {
namespace {

// A keyring that does not answer in time gives an error instead of a hang, and
// the abandoned call does not wedge the calls after it.
TEST(SecretServiceStore, CallsAreBoundedInTime)
{
    // With a limit of zero the call has no time in which an answer could arrive.
    secrets::SecretServiceStore impatient(std::chrono::milliseconds(0));
    const auto read = impatient.read(kTestService, QStringLiteral("bounded.read"));
    ASSERT_TRUE(read.error.has_value());
    EXPECT_EQ(read.error->code, secrets::SecretStoreErrorCode::timedOut);
    EXPECT_TRUE(secrets::describe(*read.error).contains(QStringLiteral("did not answer in time")));

    secrets::SecretServiceStore patient;
    const auto again = patient.read(kTestService, QStringLiteral("bounded.read"));
    // Other errors are accepted, as there may be no keyring to answer. What matters is that the
    // normal limit applies again after the abandoned call.
    EXPECT_TRUE(!again.error || again.error->code != secrets::SecretStoreErrorCode::timedOut);
    EXPECT_FALSE(again.item.has_value());
}

} // namespace
} // namespace kestrel::test
