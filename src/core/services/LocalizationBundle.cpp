/*
 * Reads one language's JSON table into a hash and answers lookups from it. load checks the code,
 * builds the path and, for built-in tables, consults a process-wide cache before handing over to
 * loadFile, which does the parsing and knows nothing of the cache. A lookup for a missing key
 * returns the key itself or an empty optional, depending on the method.
 */
#include "core/services/LocalizationBundle.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <mutex>

namespace kestrel {

QString LocalizationBundle::defaultRoot()
{
    return QStringLiteral(":/localization");
}

std::shared_ptr<const LocalizationBundle> LocalizationBundle::load(const QString& root, const QString& code,
                                                                   QString* error)
{
    // Codes come from our own option list, but never let one leave the folder.
    if (code.isEmpty() || code.contains(u'/') || code.contains(u'\\') || code.startsWith(u'.')) {
        if (error)
            *error = QStringLiteral("invalid language code");
        return nullptr;
    }
    const QString path = root + u'/' + code + QStringLiteral(".json");
    // Built-in tables never change: parse each once per process.
    const bool cacheable = path.startsWith(u':');
    // Guards only the cache map: parsing happens outside the lock, so two threads may read the
    // same table at once, and the later insert simply replaces an equal one.
    static std::mutex cacheMutex;
    static QHash<QString, std::shared_ptr<const LocalizationBundle>> cache;
    if (cacheable) {
        std::lock_guard lock(cacheMutex);
        if (auto it = cache.constFind(path); it != cache.cend())
            return it.value();
    }
    auto bundle = loadFile(path, error);
    // Failures are not cached, so a later call tries the file again.
    if (!bundle)
        return nullptr;
    if (cacheable) {
        std::lock_guard lock(cacheMutex);
        cache.insert(path, bundle);
    }
    return bundle;
}

std::shared_ptr<const LocalizationBundle> LocalizationBundle::loadFile(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot open %1: %2").arg(path, file.errorString());
        return nullptr;
    }
    QJsonParseError parseError;
    const auto document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        if (error)
            *error = QStringLiteral("%1 is not a JSON object of texts: %2").arg(path, parseError.errorString());
        return nullptr;
    }
    QHash<QString, QString> texts;
    const auto object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // Values that are not strings are skipped without an error; their keys then count as
        // missing.
        if (it.value().isString())
            texts.insert(it.key(), it.value().toString());
    }
    // completeBaseName drops only the last suffix, so zh-Hant.json gets the code zh-Hant.
    return std::make_shared<const LocalizationBundle>(QFileInfo(path).completeBaseName(), std::move(texts));
}

std::shared_ptr<const LocalizationBundle> LocalizationBundle::main()
{
    static const auto empty = std::make_shared<const LocalizationBundle>();
    return empty;
}

LocalizationBundle::LocalizationBundle(QString code, QHash<QString, QString> texts)
    : code_(std::move(code))
    , texts_(std::move(texts))
{
}

QString LocalizationBundle::localizedString(const QString& key) const
{
    const auto it = texts_.constFind(key);
    return it == texts_.cend() ? key : it.value();
}

// Unlike localizedString, tells a missing key from one whose text equals the key.
std::optional<QString> LocalizationBundle::text(const QString& key) const
{
    const auto it = texts_.constFind(key);
    if (it == texts_.cend())
        return std::nullopt;
    return it.value();
}

QStringList LocalizationBundle::keys() const
{
    QStringList all = texts_.keys();
    // QHash has no defined order; sorting makes the result repeatable.
    std::sort(all.begin(), all.end());
    return all;
}

} // namespace kestrel
