#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;

namespace kestrel {

class Preferences;

// One suggested app as the suggestions server describes it.
struct MoreApp {
    QString appName;      // "app_name"
    QString bundleId;     // "bundle_id"
    QString appId;        // "app_id"
    QString description;  // "description"
    QString appStoreLink; // "app_store_link"
    std::optional<QString> logoURL; // "logo", may be absent
    QString rating;       // "rating", may be empty

    QJsonObject toJson() const;
    // Strict: every field but "logo" must be present and a string; else nothing.
    static std::optional<MoreApp> fromJson(const QJsonValue& value);
    // The store product number: the app id's decimal digits, when any.
    std::optional<qint64> productId() const;
};

// A body of {"message": string, "data": [MoreApp]}; nothing (with `error`)
// when it is not JSON or any record is malformed.
std::optional<std::vector<MoreApp>> decodeSuggestions(const QByteArray& body, QString* error = nullptr);

// The last list fetched per app id, in the preferences as JSON {"apps": [...],
// "fetchedAt": seconds since 2001-01-01}. Main thread (the preferences are
// thread-safe, but one writer keeps the order of saves).
class MoreAppsCache {
public:
    explicit MoreAppsCache(Preferences& preferences) : preferences_(preferences) {}
    static QString key(const QString& appId);
    // Nothing when absent or undecodable.
    std::optional<std::vector<MoreApp>> load(const QString& appId) const;
    void save(const std::vector<MoreApp>& apps, const QString& appId, const QDateTime& now = QDateTime::currentDateTimeUtc());

private:
    Preferences& preferences_;
};

// The more-apps list: the cached list at once, then the server's answer
// (GET <base>/api/v1/apps/<id>/suggestions, 60 s timeout). A failure shows
// the error text, in the interface language, only when no list is shown; the
// network's own (English) description goes to the log. Without a configured
// base URL it shows its error state and makes no request (the settings hide
// the row that opens it then).
//
// Main thread only. The request in flight is aborted on destruction.
class MoreAppsViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // Rows: {appName, description, rating ("(4.8)" or "—"), logo (url or ""), storeLink}.
    Q_PROPERTY(QVariantList apps READ apps NOTIFY appsChanged FINAL)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged FINAL)
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged FINAL)
public:
    static constexpr auto baseUrlKey = "moreApps/baseURL";
    static constexpr auto appIdKey = "moreApps/appId";
    static constexpr int timeoutMs = 60000;

    // Why no list could be had, as the user is told.
    enum class Failure { notConfigured, unreachable, timedOut, serverError, unreadable };

    // The suggestions address the preferences configure for this app, or
    // nothing when the base URL is unset or not an absolute URL.
    static std::optional<QUrl> suggestionsUrl(const Preferences& preferences);
    // The error text shown for `failure` (two lines), in the interface language.
    static QString errorText(Failure failure);

    explicit MoreAppsViewModel(QObject* parent = nullptr);
    ~MoreAppsViewModel() override;

    QVariantList apps() const;
    bool loading() const { return loading_; }
    QString errorText() const { return errorText_; }
    const std::vector<MoreApp>& records() const { return apps_; }

    // Shows the cached list and starts the fetch (once the view is complete).
    Q_INVOKABLE void start();
    // Opens the row's store page in the browser.
    Q_INVOKABLE void open(int row);

signals:
    void appsChanged();
    void loadingChanged();
    void errorTextChanged();

private:
    void finish(QNetworkReply* reply);
    // `detail` is the network's or the decoder's own description, for the log.
    void fail(Failure failure, const QString& detail);
    void setApps(std::vector<MoreApp> apps);
    void setLoading(bool loading);

    Preferences& preferences_;
    QNetworkAccessManager* network_;
    QPointer<QNetworkReply> reply_;
    std::vector<MoreApp> apps_;
    bool loading_ = false;
    QString errorText_;
};

} // namespace kestrel
