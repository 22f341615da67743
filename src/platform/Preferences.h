#pragma once

#include <QObject>
#include <QSettings>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <mutex>
#include <optional>

namespace kestrel {

// The per-user key-value store (one INI file).
//
// Registered defaults live in memory only and sit below stored values:
// registering never overwrites what the user stored. Reads go to the store
// at the moment of use; nothing is cached by callers. Thread-safe; the
// `changed` signal is emitted on the writing thread (queued to receivers on
// other threads by Qt).
class Preferences : public QObject {
    Q_OBJECT
public:
    // The store at `filePath` (created on first write).
    explicit Preferences(const QString& filePath, QObject* parent = nullptr);
    ~Preferences() override;

    // The application's store, in the configuration location
    // (~/.config/Kestrel/kestrel.ini on Linux).
    static Preferences& standard();
    static QString standardFilePath();

    QString filePath() const;

    void registerDefaults(const QVariantMap& defaults);

    // Stored value, else registered default, else false.
    bool boolValue(const QString& key) const;
    // Stored value, else registered default, else nothing.
    std::optional<QString> stringValue(const QString& key) const;
    QVariant value(const QString& key) const;
    bool contains(const QString& key) const;

    void setBool(const QString& key, bool value);
    void setString(const QString& key, const QString& value);
    void remove(const QString& key);

    // Writes pending changes to disk now (also happens on destruction).
    void sync();

signals:
    void changed(const QString& key);

private:
    mutable std::mutex mutex_;
    std::unique_ptr<QSettings> settings_;
    QVariantMap defaults_;
};

// Keys and the defaults registered at every launch.
namespace prefs {
inline constexpr auto autoSaveToPhotos = "autoSaveToPhotos";
inline constexpr auto noiseCancellationEnabled = "noiseCancellationEnabled";
inline constexpr auto mirrorFrontCamera = "mirrorFrontCamera";
inline constexpr auto cameraSoundEnabled = "cameraSoundEnabled";
inline constexpr auto hapticsEnabled = "hapticsEnabled";
inline constexpr auto didOnboard = "didOnboard";
// "portrait" (the default) or "landscape": the composed frame's shape.
inline constexpr auto frameOrientation = "frameOrientation";
// The devices chosen in the settings, as sources ("gst:<id>", "screen:",
// "none", …; absent: auto), and each camera's picture size and rate under
// cameraFormat.<unique id> ("1280x720@30").
inline constexpr auto mainCameraId = "mainCameraId";
inline constexpr auto secondCameraId = "secondCameraId";
inline constexpr auto microphoneId = "microphoneId";
inline constexpr auto cameraFormatPrefix = "cameraFormat.";
// The desktop portal's permission to cast the screen, from the last run.
inline constexpr auto screenCastRestoreToken = "screenCastRestoreToken";
inline constexpr auto languageSelection = "app.language.selection";
inline constexpr auto selectedLivePlatform = "live.selectedPlatform.v1";
inline constexpr auto analyticsApiKey = "analytics/apiKey";
inline constexpr auto analyticsProjectId = "analytics/projectId";

QVariantMap launchDefaults();
} // namespace prefs

} // namespace kestrel
