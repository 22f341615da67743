#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace kestrel {

// One language's "Localizable" string table: key → text.
//
// Tables are JSON objects of strings, one file per language code, built into
// the program as resources under ":/localization/<code>.json". A bundle that
// could not be loaded is empty: every lookup then gives back its key, which is
// also what the main bundle does. Immutable after loading; safe to share
// between threads.
class LocalizationBundle {
public:
    // Where the built-in tables live.
    static QString defaultRoot();

    // The table for `code` under `root`; nullptr when the file is missing,
    // unreadable or not a JSON object. `error` (optional) says why.
    static std::shared_ptr<const LocalizationBundle> load(const QString& root, const QString& code,
                                                          QString* error = nullptr);
    // A table read from any file (for tests and tools).
    static std::shared_ptr<const LocalizationBundle> loadFile(const QString& path, QString* error = nullptr);

    // The bundle used when a language has no table: it has no texts.
    static std::shared_ptr<const LocalizationBundle> main();

    explicit LocalizationBundle(QString code = {}, QHash<QString, QString> texts = {});

    // The text of `key`, or `key` itself when the table has none.
    QString localizedString(const QString& key) const;
    std::optional<QString> text(const QString& key) const;

    QStringList keys() const; // sorted
    QString code() const { return code_; }
    bool isEmpty() const { return texts_.isEmpty(); }

private:
    QString code_;
    QHash<QString, QString> texts_;
};

} // namespace kestrel
