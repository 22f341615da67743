#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace kestrel {

// Why saving to the photo library failed, with the text the user reads.
class MediaSaveError {
public:
    enum class Kind { saveFailed, permissionDenied, invalidVideo };

    static MediaSaveError saveFailed(QString message) { return MediaSaveError(Kind::saveFailed, std::move(message)); }
    static MediaSaveError permissionDenied() { return MediaSaveError(Kind::permissionDenied, {}); }
    static MediaSaveError invalidVideo() { return MediaSaveError(Kind::invalidVideo, {}); }

    Kind kind() const { return kind_; }
    // saveFailed's message (the platform's description); empty otherwise.
    const QString& message() const { return message_; }

    // The localisation key of the description:
    // "media.save.could_not_save" (with the message as its one argument),
    // "media.save.permission_denied", "media.save.invalid_video".
    QString descriptionKey() const;
    // The description in the selected language, through the lookup below.
    QString localizedDescription() const;

    bool operator==(const MediaSaveError&) const = default;

    // The localised-string lookup: key and its arguments → text. Until the
    // language manager installs its own, the key itself is returned.
    using LocalizedStringLookup = std::function<QString(const QString& key, const QStringList& arguments)>;
    static void setLocalizedStringLookup(LocalizedStringLookup lookup);
    static QString localizedString(const QString& key, const QStringList& arguments = {});

private:
    MediaSaveError(Kind kind, QString message)
        : kind_(kind)
        , message_(std::move(message))
    {
    }

    Kind kind_;
    QString message_;
};

} // namespace kestrel
