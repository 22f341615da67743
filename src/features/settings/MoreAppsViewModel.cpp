/*
 * Loads the suggested apps from the configured server and keeps the last good answer in the
 * preferences. start() shows the cached list at once, then sends a request whose answer replaces
 * both the list and the cache. A missing server address, a network error and an unreadable body
 * all end in fail(), which shows an error only when there are no apps to show. MoreApp's JSON form
 * serves the server's answer and the cache alike, so a change to it affects both.
 */
#include "features/settings/MoreAppsViewModel.h"

#include "core/services/LanguageManager.h"
#include "features/app/AppServices.h"
#include "platform/Log.h"
#include "platform/Preferences.h"
#include "platform/SystemLinks.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimeZone>

namespace kestrel {

namespace {


// The zero point of the cache's `fetchedAt`, which counts seconds from here. It is in UTC, so the
// count does not depend on the local time zone.
const QDateTime& referenceDate()
{
    static const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    return reference;
}

// The id stored in the preferences, or the one built into the program when none is stored. It goes
// into both the request's path and the cache's key.
QString appIdOf(const Preferences& preferences)
{
    return preferences.stringValue(QLatin1String(MoreAppsViewModel::appIdKey)).value_or(QStringLiteral(KESTREL_APP_ID));
}

// Sorts Qt's many network errors into the few the page has texts for: timeouts, errors in which a
// server did answer, and the rest.
MoreAppsViewModel::Failure failureOf(QNetworkReply::NetworkError error)
{
    using Failure = MoreAppsViewModel::Failure;
    switch (error) {
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError: // the transfer timeout ends a request this way
        return Failure::timedOut;
    case QNetworkReply::ContentAccessDenied:
    case QNetworkReply::ContentOperationNotPermittedError:
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::AuthenticationRequiredError:
    case QNetworkReply::ContentReSendError:
    case QNetworkReply::ContentConflictError:
    case QNetworkReply::ContentGoneError:
    case QNetworkReply::UnknownContentError:
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::InternalServerError:
    case QNetworkReply::OperationNotImplementedError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
        return Failure::serverError;
    // No usable connection, such as an unknown host or a refused connection, and any error not
    // listed above.
    default:
        return Failure::unreachable;
    }
}

} // namespace

// Writes the names fromJson() reads; the two must change together, or cached lists stop loading.
QJsonObject MoreApp::toJson() const
{
    QJsonObject object{{"app_name", appName}, {"bundle_id", bundleId}, {"app_id", appId},
                       {"description", description}, {"app_store_link", appStoreLink}, {"rating", rating}};
    // Left out when there is none, which fromJson() reads back as no logo.
    if (logoURL)
        object.insert(QStringLiteral("logo"), *logoURL);
    return object;
}

// Strict about types: each of the six text fields must be present and a string, though it may be
// empty. One wrong field rejects the whole record.
std::optional<MoreApp> MoreApp::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    bool ok = true;
    // Notes a bad field in `ok` and carries on, so a single check at the end covers all of them.
    const auto field = [&](const char* name) {
        const QJsonValue v = object.value(QLatin1String(name));
        if (!v.isString())
            ok = false;
        return v.toString();
    };
    MoreApp app;
    app.appName = field("app_name");
    app.bundleId = field("bundle_id");
    app.appId = field("app_id");
    app.description = field("description");
    app.appStoreLink = field("app_store_link");
    app.rating = field("rating");
    // A logo may be a string, null or absent; any other type rejects the record.
    const QJsonValue logo = object.value(QStringLiteral("logo"));
    if (logo.isString())
        app.logoURL = logo.toString();
    else if (!logo.isUndefined() && !logo.isNull())
        ok = false;
    return ok ? std::optional(app) : std::nullopt;
}

// Gathers the digits of the app id, wherever they stand: "id12-34" gives 1234. No digits at all,
// or a number too large for 64 bits, gives nothing.
std::optional<qint64> MoreApp::productId() const
{
    QString digits;
    for (QChar c : appId) {
        // isDigit() accepts the digits of other scripts too; the second test keeps only ASCII
        // ones.
        if (c.isDigit() && c.unicode() < 128)
            digits += c;
    }
    bool ok = false;
    const qint64 number = digits.toLongLong(&ok);
    return ok ? std::optional(number) : std::nullopt;
}

// Decodes all or nothing: one bad record fails the whole answer, so a partial list is never shown
// or cached. An empty `data` array is a valid answer with no apps. `error` may be null.
std::optional<std::vector<MoreApp>> decodeSuggestions(const QByteArray& body, QString* error)
{
    QJsonParseError parse{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parse);
    const auto failed = [&](const QString& why) -> std::optional<std::vector<MoreApp>> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    if (parse.error != QJsonParseError::NoError)
        return failed(parse.errorString());
    const QJsonObject root = document.object();
    // `message` has to be a string for the answer to count as well formed, although its text is
    // not used.
    if (!document.isObject() || !root.value(QStringLiteral("message")).isString()
        || !root.value(QStringLiteral("data")).isArray())
        return failed(QStringLiteral("The data couldn’t be read because it isn’t in the correct format."));
    std::vector<MoreApp> apps;
    for (const QJsonValue& record : root.value(QStringLiteral("data")).toArray()) {
        auto app = MoreApp::fromJson(record);
        if (!app)
            return failed(QStringLiteral("The data couldn’t be read because it is missing."));
        apps.push_back(std::move(*app));
    }
    return apps;
}

// One cache entry for each app id, so changing the id does not bring up the list of another.
QString MoreAppsCache::key(const QString& appId)
{
    return QStringLiteral("moreApps.cachedSuggestions.") + appId;
}

// Nothing stored, damaged JSON and a bad record all give nullopt, so the caller treats them as no
// cache. `fetchedAt` must be a number, but the list is returned whatever its age.
std::optional<std::vector<MoreApp>> MoreAppsCache::load(const QString& appId) const
{
    const auto stored = preferences_.stringValue(key(appId));
    if (!stored)
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(stored->toUtf8());
    if (!document.isObject() || !document.object().value(QStringLiteral("apps")).isArray()
        || !document.object().value(QStringLiteral("fetchedAt")).isDouble())
        return std::nullopt;
    std::vector<MoreApp> apps;
    for (const QJsonValue& record : document.object().value(QStringLiteral("apps")).toArray()) {
        auto app = MoreApp::fromJson(record);
        if (!app)
            return std::nullopt;
        apps.push_back(std::move(*app));
    }
    return apps;
}

void MoreAppsCache::save(const std::vector<MoreApp>& apps, const QString& appId, const QDateTime& now)
{
    QJsonArray array;
    for (const auto& app : apps)
        array.append(app.toJson());
    // Seconds with a fraction, to the millisecond: a list saved one day after the reference date
    // gets 86400.
    const double fetchedAt = static_cast<double>(referenceDate().msecsTo(now)) / 1000.0;
    const QJsonObject cached{{"apps", array}, {"fetchedAt", fetchedAt}};
    preferences_.setString(key(appId), QString::fromUtf8(QJsonDocument(cached).toJson(QJsonDocument::Compact)));
}

MoreAppsViewModel::MoreAppsViewModel(QObject* parent)
    : QObject(parent)
    , preferences_(AppServices::currentPreferences())
    , network_(new QNetworkAccessManager(this))
{
}

MoreAppsViewModel::~MoreAppsViewModel()
{
    if (reply_)
        reply_->abort();
}

// Rows for QML, in the order of apps_, because open() takes the row as an index into it. A rating
// of "4.8" is shown as "(4.8)" and an empty one as a dash; an absent logo becomes an empty string.
QVariantList MoreAppsViewModel::apps() const
{
    QVariantList rows;
    for (const auto& app : apps_) {
        rows.append(QVariantMap{
            {QStringLiteral("appName"), app.appName},
            {QStringLiteral("description"), app.description},
            {QStringLiteral("rating"), app.rating.isEmpty() ? QStringLiteral("—") : u'(' + app.rating + u')'},
            {QStringLiteral("logo"), app.logoURL.value_or(QString())},
        });
    }
    return rows;
}

std::optional<QUrl> MoreAppsViewModel::suggestionsUrl(const Preferences& preferences)
{
    const QString base = preferences.stringValue(QLatin1String(baseUrlKey)).value_or(QString()).trimmed();
    // resolved() replaces whatever follows the last slash. Without the added one, a base path of
    // "/shop" would give "/api/v1/apps/…" and lose "shop".
    const QUrl baseUrl(base.endsWith(u'/') ? base : base + u'/');
    const QUrl url =
        baseUrl.resolved(QUrl(QStringLiteral("api/v1/apps/") + appIdOf(preferences) + QStringLiteral("/suggestions")));
    // `base` is tested itself because the added slash turns an empty setting into "/", which is
    // not empty. The relative test turns away text without a scheme.
    if (base.isEmpty() || !baseUrl.isValid() || baseUrl.isRelative() || !url.isValid())
        return std::nullopt;
    return url;
}

// Two localised parts: a common first line, ending in the line break, and the reason below it.
QString MoreAppsViewModel::errorText(Failure failure)
{
    const char* key = "settings.more_apps.error.unreachable";
    switch (failure) {
    case Failure::notConfigured: key = "settings.more_apps.error.not_configured"; break;
    case Failure::unreachable: key = "settings.more_apps.error.unreachable"; break;
    case Failure::timedOut: key = "settings.more_apps.error.timed_out"; break;
    case Failure::serverError: key = "settings.more_apps.error.server"; break;
    case Failure::unreadable: key = "settings.more_apps.error.unreadable"; break;
    }
    const LanguageManager& languages = AppServices::currentLanguages();
    return languages.localized(QStringLiteral("Couldn’t load apps.\n")) + languages.localized(QLatin1String(key));
}

// Loads the list anew. The cached apps go up before the request, so the page has content while
// waiting and keeps it if the request fails. An empty cached list is passed over.
void MoreAppsViewModel::start()
{
    const QString appId = appIdOf(preferences_);
    if (auto cached = MoreAppsCache(preferences_).load(appId); cached && !cached->empty())
        setApps(std::move(*cached));
    // An error from an earlier attempt goes before the new one begins.
    if (!errorText_.isEmpty()) {
        errorText_.clear();
        emit errorTextChanged();
    }
    const std::optional<QUrl> url = suggestionsUrl(preferences_);
    if (!url) {
        fail(Failure::notConfigured, QStringLiteral("no suggestions server is configured (%1)").arg(QLatin1String(baseUrlKey)));
        return;
    }
    setLoading(true);
    QNetworkRequest request(*url);
    request.setTransferTimeout(timeoutMs);
    if (reply_)
        reply_->abort();
    reply_ = network_->get(request);
    // The app id is captured, so the answer is cached under the id it was requested for even if
    // the preference changes meanwhile.
    connect(reply_, &QNetworkReply::finished, this, [this, reply = reply_.data(), appId] {
        // Deleted later, because the reply is still emitting the signal this runs in.
        reply->deleteLater();
        if (reply != reply_)
            return;
        setLoading(false);
        if (reply->error() != QNetworkReply::NoError) {
            fail(failureOf(reply->error()), reply->errorString());
            return;
        }
        QString error;
        auto apps = decodeSuggestions(reply->readAll(), &error);
        if (!apps) {
            fail(Failure::unreadable, error);
            return;
        }
        // Saved before the next line moves the list away; the other way round, an emptied list
        // would be cached. Failed answers return earlier and leave the cache as it was.
        MoreAppsCache(preferences_).save(*apps, appId);
        setApps(std::move(*apps));
    });
}

// The common end of each failed load. The detail goes to the log, while the page gets only the
// general text for `failure`.
void MoreAppsViewModel::fail(Failure failure, const QString& detail)
{
    setLoading(false);
    log::info(log::Category::network, "More apps could not be loaded: %{public}s", detail.toStdString());
    // Apps already listed, from the cache or an earlier load, stay up and no error text is set.
    if (!apps_.empty())
        return;
    errorText_ = errorText(failure);
    emit errorTextChanged();
}

void MoreAppsViewModel::setApps(std::vector<MoreApp> apps)
{
    apps_ = std::move(apps);
    emit appsChanged();
}

void MoreAppsViewModel::setLoading(bool loading)
{
    // Signals real changes only: a failed reply ends loading in its handler and again in fail(),
    // but QML hears of it once.
    if (loading_ == loading)
        return;
    loading_ = loading;
    emit loadingChanged();
}

void MoreAppsViewModel::open(int row)
{
    // Compared as signed numbers, so that a negative row is caught before the cast to an unsigned
    // index.
    if (row < 0 || row >= static_cast<int>(apps_.size()))
        return;
    const MoreApp& app = apps_[static_cast<std::size_t>(row)];
    // A desktop has no store product sheet: the product number only decides
    // which path a phone would take; both end at the store page here.
    if (const auto product = app.productId())
        log::info(log::Category::settings, "More apps: product %{public}s, opening its store page",
                  std::to_string(*product));
    else
        log::info(log::Category::settings, "More apps: no product number in the app id, opening its store page");
    systemlinks::openUrl(QUrl(app.appStoreLink));
}

} // namespace kestrel
