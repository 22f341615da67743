#include "platform/secrets/SecretServiceStore.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QThread>
#include <qt6keychain/keychain.h>

#include <functional>
#include <future>
#include <memory>

namespace kestrel::secrets {

namespace {

constexpr auto kSecretServiceName = "org.freedesktop.secrets";
constexpr int kProbeTimeoutMs = 2000;

// qtkeychain jobs are asynchronous and finish through the event loop of the
// thread that started them (D-Bus replies arrive through that thread's GLib
// main context). All of them run on this one thread: qtkeychain's job queue
// is a process-wide object bound to the thread that first used it, so a
// second thread would strand jobs. Callers wait on a future with a timeout
// instead of spinning a nested event loop.
class KeyringThread {
public:
    static KeyringThread& instance()
    {
        // Never destroyed: a job that timed out may still hold the thread.
        // The thread is stopped when the application object goes away.
        static KeyringThread* worker = new KeyringThread;
        return *worker;
    }

    void run(std::function<void()> work)
    {
        QMetaObject::invokeMethod(context_, std::move(work), Qt::QueuedConnection);
    }

private:
    KeyringThread()
    {
        thread_ = new QThread;
        thread_->setObjectName(QStringLiteral("keyring"));
        context_ = new QObject;
        context_->moveToThread(thread_);
        thread_->start();
        if (QCoreApplication::instance()) {
            qAddPostRoutine([] {
                auto& self = instance();
                self.thread_->quit();
                self.thread_->wait(1000);
            });
        }
    }

    QThread* thread_ = nullptr;
    QObject* context_ = nullptr;
};

struct JobOutcome {
    QKeychain::Error error = QKeychain::NoError;
    QString errorString;
    QByteArray data;
};

// Starts the job `make` creates on the keyring thread and waits for it.
// No value when it did not finish within `timeout`.
std::optional<JobOutcome> runJob(std::function<QKeychain::Job*()> make, std::chrono::milliseconds timeout)
{
    auto promise = std::make_shared<std::promise<JobOutcome>>();
    auto future = promise->get_future();
    KeyringThread::instance().run([make = std::move(make), promise] {
        QKeychain::Job* job = make();
        job->setAutoDelete(true);
        job->setInsecureFallback(false); // never a plain file
        QObject::connect(job, &QKeychain::Job::finished, job, [promise](QKeychain::Job* finished) {
            JobOutcome outcome{finished->error(), finished->errorString(), {}};
            if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(finished))
                outcome.data = read->binaryData();
            promise->set_value(std::move(outcome));
        });
        job->start();
    });
    if (future.wait_for(timeout) != std::future_status::ready)
        return std::nullopt;
    return future.get();
}

SecretStoreError timedOut(std::chrono::milliseconds timeout)
{
    return {SecretStoreErrorCode::timedOut,
            QStringLiteral("the keyring did not answer within %1 ms").arg(timeout.count())};
}

// Turns a failed job into our error. qtkeychain reports most Secret Service
// trouble as "other error"; whether the service is there at all decides
// between "unavailable" and "failed".
SecretStoreError classify(const JobOutcome& outcome)
{
    switch (outcome.error) {
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
        return {SecretStoreErrorCode::locked, outcome.errorString};
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        return {SecretStoreErrorCode::unavailable, outcome.errorString};
    default:
        break;
    }
    QString why;
    if (!SecretServiceStore::isReachable(&why))
        return {SecretStoreErrorCode::unavailable, why};
    return {SecretStoreErrorCode::failed, outcome.errorString};
}

} // namespace

SecretServiceStore::SecretServiceStore(std::chrono::milliseconds timeout)
    : timeout_(timeout)
{
}

SecretReadResult SecretServiceStore::read(const QString& service, const QString& account)
{
    const auto outcome = runJob([service, account]() -> QKeychain::Job* {
        auto* job = new QKeychain::ReadPasswordJob(service);
        job->setKey(account);
        return job;
    }, timeout_);
    if (!outcome)
        return {std::nullopt, timedOut(timeout_)};
    if (outcome->error == QKeychain::EntryNotFound)
        return {};
    if (outcome->error != QKeychain::NoError)
        return {std::nullopt, classify(*outcome)};
    return {SecretItem{outcome->data, QString::fromLatin1(protectionWhenUnlockedThisDeviceOnly)}, std::nullopt};
}

std::optional<SecretStoreError> SecretServiceStore::write(const QString& service, const QString& account,
                                                          const QByteArray& data, const QString& /*protection*/)
{
    // Binary data keeps every byte as given (qtkeychain stores it base64-encoded).
    const auto outcome = runJob([service, account, data]() -> QKeychain::Job* {
        auto* job = new QKeychain::WritePasswordJob(service);
        job->setKey(account);
        job->setBinaryData(data);
        return job;
    }, timeout_);
    if (!outcome)
        return timedOut(timeout_);
    if (outcome->error != QKeychain::NoError)
        return classify(*outcome);
    return std::nullopt;
}

std::optional<SecretStoreError> SecretServiceStore::remove(const QString& service, const QString& account)
{
    const auto outcome = runJob([service, account]() -> QKeychain::Job* {
        auto* job = new QKeychain::DeletePasswordJob(service);
        job->setKey(account);
        return job;
    }, timeout_);
    if (!outcome)
        return timedOut(timeout_);
    if (outcome->error != QKeychain::NoError && outcome->error != QKeychain::EntryNotFound)
        return classify(*outcome);
    return std::nullopt;
}

bool SecretServiceStore::isReachable(QString* why)
{
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        if (why)
            *why = QStringLiteral("no D-Bus session bus (%1)").arg(bus.lastError().message());
        return false;
    }
    const auto ask = [&bus](const char* method, const QVariantList& args) {
        auto message = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                      QStringLiteral("/org/freedesktop/DBus"),
                                                      QStringLiteral("org.freedesktop.DBus"),
                                                      QString::fromLatin1(method));
        message.setArguments(args);
        return bus.call(message, QDBus::Block, kProbeTimeoutMs);
    };
    const auto owner = ask("NameHasOwner", {QString::fromLatin1(kSecretServiceName)});
    if (owner.type() == QDBusMessage::ReplyMessage && !owner.arguments().isEmpty() && owner.arguments().first().toBool())
        return true;
    const auto activatable = ask("ListActivatableNames", {});
    if (activatable.type() == QDBusMessage::ReplyMessage && !activatable.arguments().isEmpty()
        && activatable.arguments().first().toStringList().contains(QString::fromLatin1(kSecretServiceName)))
        return true;
    if (why)
        *why = QStringLiteral("no Secret Service (%1) on the D-Bus session bus").arg(QString::fromLatin1(kSecretServiceName));
    return false;
}

SecretStore& SecretStore::system()
{
    static SecretServiceStore store;
    return store;
}

QString describe(const SecretStoreError& error)
{
    switch (error.code) {
    case SecretStoreErrorCode::unavailable:
        return QStringLiteral("No Secret Service is reachable: the desktop keyring (GNOME Keyring, KWallet, "
                              "KeePassXC, …) is not running or there is no D-Bus session, so secrets can be "
                              "neither stored nor read. Nothing is written to a plain file instead. (%1)")
            .arg(error.reason);
    case SecretStoreErrorCode::locked:
        return QStringLiteral("The desktop keyring is locked or refused access; unlock it and try again. (%1)")
            .arg(error.reason);
    case SecretStoreErrorCode::timedOut:
        return QStringLiteral("The desktop keyring did not answer in time (%1).").arg(error.reason);
    case SecretStoreErrorCode::failed:
        break;
    }
    return QStringLiteral("The desktop keyring reported an error: %1").arg(error.reason);
}

} // namespace kestrel::secrets
