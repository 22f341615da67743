/*
 * Converts a history record to and from JSON, and its time between Qt, the system clock and
 * seconds counted from 2001. Ids leave through canonicalId() and must pass isCanonicalId() on
 * their return. decode() first checks that the fields exist and have the right types, then their
 * values, and gives up on the whole record at the first failure. encode() does not check the
 * names, so an entry with a bad one is written but not read back.
 */
#include "core/services/HistoryEntry.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>

namespace kestrel {

namespace {
// 2001-01-01 00:00:00 UTC in seconds since the Unix epoch.
constexpr std::int64_t referenceEpochUnixSeconds = 978307200;
} // namespace

QString HistoryEntry::canonicalId(const QUuid& id)
{
    // QUuid prints lower-case digits, which isCanonicalId() refuses, so the upper-casing is needed
    // for a record to be read back.
    return id.toString(QUuid::WithoutBraces).toUpper();
}

QString HistoryEntry::idString() const { return canonicalId(id); }

bool HistoryEntry::isCanonicalId(const QString& text)
{
    // 32 hex digits and 4 hyphens make 36 characters.
    if (text.size() != 36)
        return false;
    for (int i = 0; i < 36; ++i) {
        const QChar c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-')
                return false;
        } else if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'))) {
            return false;
        }
    }
    return true;
}

bool HistoryEntry::isPlainFileName(const QString& name)
{
    // The limit counts UTF-8 bytes, not characters: a name of 128 times é is 256 bytes and is
    // refused.
    if (name.isEmpty() || name == u"." || name == u".." || name.toUtf8().size() > 255)
        return false;
    for (const QChar c : name) {
        if (c == u'/' || c == u'\\' || c == QChar(0))
            return false;
    }
    return true;
}

double HistoryEntry::referenceSeconds(const QDateTime& moment)
{
    // Subtracting in whole milliseconds keeps the difference exact before the division:
    // 978307201500 ms becomes 1500 and then 1.5.
    const std::int64_t ms = moment.toMSecsSinceEpoch() - referenceEpochUnixSeconds * 1000;
    return static_cast<double>(ms) / 1000.0;
}

double HistoryEntry::referenceSecondsNow()
{
    using namespace std::chrono;
    const auto sinceUnix = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    return static_cast<double>(sinceUnix - referenceEpochUnixSeconds * 1'000'000) / 1e6;
}

QDateTime HistoryEntry::createdAtDateTime() const
{
    // Rounded below, not truncated, since the floating-point result may land just under a whole
    // millisecond. 1.5 gives 978307201500; finer fractions are lost.
    const double unixMs = (createdAt + static_cast<double>(referenceEpochUnixSeconds)) * 1000.0;
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(unixMs)), Qt::UTC);
}

QByteArray HistoryEntry::encode() const
{
    nlohmann::json items = nlohmann::json::array();
    for (const auto& item : this->items)
        items.push_back(item.toStdString());
    const nlohmann::json record = {
        {"id", idString().toStdString()},
        {"createdAt", createdAt},
        {"kind", std::string(captureKindName(kind))},
        {"items", std::move(items)},
        {"thumbnail", thumbnail.toStdString()},
    };
    // Compact, UTF-8 as is; a name that is not valid UTF-8 cannot occur (the
    // names come from QString) but must never throw here.
    const std::string text = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return QByteArray::fromStdString(text);
}

std::optional<HistoryEntry> HistoryEntry::decode(const QByteArray& json)
{
    // With exceptions off, bad input gives a discarded value, which is not an object and so fails
    // the next check.
    const auto record = nlohmann::json::parse(json.constBegin(), json.constEnd(), nullptr, /*allow_exceptions=*/false);
    if (!record.is_object())
        return std::nullopt;

    const auto field = [&record](const char* key) -> const nlohmann::json* {
        const auto it = record.find(key);
        return it == record.end() ? nullptr : &*it;
    };
    const auto* id = field("id");
    const auto* createdAt = field("createdAt");
    const auto* kind = field("kind");
    const auto* items = field("items");
    const auto* thumbnail = field("thumbnail");
    // Types are settled here because the get calls below would throw on a mismatch.
    if (!id || !id->is_string() || !createdAt || !createdAt->is_number() || !kind || !kind->is_string()
        || !items || !items->is_array() || !thumbnail || !thumbnail->is_string())
        return std::nullopt;

    HistoryEntry entry;
    const QString idText = QString::fromStdString(id->get<std::string>());
    if (!isCanonicalId(idText))
        return std::nullopt;
    entry.id = QUuid::fromString(idText);
    // fromString() returns a null id on failure, but the all-zero text is a valid null id too;
    // comparing the text tells the two apart.
    if (entry.id.isNull() && idText != QStringLiteral("00000000-0000-0000-0000-000000000000"))
        return std::nullopt;

    entry.createdAt = createdAt->get<double>();
    if (!std::isfinite(entry.createdAt))
        return std::nullopt;

    const auto parsedKind = captureKindFromName(kind->get<std::string>());
    if (!parsedKind)
        return std::nullopt;
    entry.kind = *parsedKind;

    // One bad name rejects the record instead of being skipped; an empty list passes.
    for (const auto& item : *items) {
        if (!item.is_string())
            return std::nullopt;
        const QString name = QString::fromStdString(item.get<std::string>());
        if (!isPlainFileName(name))
            return std::nullopt;
        entry.items.push_back(name);
    }

    entry.thumbnail = QString::fromStdString(thumbnail->get<std::string>());
    if (!isPlainFileName(entry.thumbnail))
        return std::nullopt;
    return entry;
}

} // namespace kestrel
