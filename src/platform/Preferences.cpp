/*
 * Keeps settings in an INI file through QSettings, with an in-memory layer of defaults beneath it.
 * Reads go through value(), which tries the stored entries first; boolValue() and stringValue()
 * only convert what it returns. The setters and remove() change the store and sync it under the
 * mutex, then emit changed() once it is released.
 */
#include "platform/Preferences.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace kestrel {

namespace {
bool toBool(const QVariant& v)
{
    // INI files give strings back: "true"/"false", "1"/"0".
    if (v.typeId() == QMetaType::QString) {
        // Text other than these three words counts as false, so "on" gives false here where
        // QVariant::toBool() would give true.
        const auto s = v.toString().trimmed().toLower();
        return s == QLatin1String("true") || s == QLatin1String("1") || s == QLatin1String("yes");
    }
    return v.toBool();
}
} // namespace

Preferences::Preferences(const QString& filePath, QObject* parent)
    : QObject(parent)
{
    QDir().mkpath(QFileInfo(filePath).absolutePath());
    settings_ = std::make_unique<QSettings>(filePath, QSettings::IniFormat);
}

Preferences::~Preferences()
{
    sync();
}

QString Preferences::standardFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/Kestrel/kestrel.ini");
}

Preferences& Preferences::standard()
{
    static Preferences instance(standardFilePath());
    return instance;
}

QString Preferences::filePath() const
{
    return settings_->fileName();
}

void Preferences::registerDefaults(const QVariantMap& defaults)
{
    std::lock_guard lock(mutex_);
    for (auto it = defaults.begin(); it != defaults.end(); ++it)
        defaults_.insert(it.key(), it.value());
}

QVariant Preferences::value(const QString& key) const
{
    std::lock_guard lock(mutex_);
    // The test is for presence, not for the value: a stored false must win over a default of true.
    if (settings_->contains(key))
        return settings_->value(key);
    return defaults_.value(key);
}

bool Preferences::contains(const QString& key) const
{
    std::lock_guard lock(mutex_);
    return settings_->contains(key);
}

bool Preferences::boolValue(const QString& key) const
{
    // value() locks the mutex itself; locking here too would deadlock, since std::mutex is not
    // recursive.
    const auto v = value(key);
    return v.isValid() ? toBool(v) : false;
}

std::optional<QString> Preferences::stringValue(const QString& key) const
{
    const auto v = value(key);
    if (!v.isValid())
        return std::nullopt;
    return v.toString();
}

void Preferences::setBool(const QString& key, bool value)
{
    {
        // The lock ends before changed() is emitted, so a directly connected slot can read the new
        // value without deadlocking.
        std::lock_guard lock(mutex_);
        settings_->setValue(key, value);
        settings_->sync();
    }
    emit changed(key);
}

void Preferences::setString(const QString& key, const QString& value)
{
    {
        std::lock_guard lock(mutex_);
        settings_->setValue(key, value);
        settings_->sync();
    }
    emit changed(key);
}

void Preferences::remove(const QString& key)
{
    {
        std::lock_guard lock(mutex_);
        settings_->remove(key);
        settings_->sync();
    }
    emit changed(key);
}

void Preferences::sync()
{
    std::lock_guard lock(mutex_);
    settings_->sync();
}

QVariantMap prefs::launchDefaults()
{
    // Keys left out, such as didOnboard, read as false or nullopt until stored.
    return {
        {autoSaveToPhotos, false},
        {noiseCancellationEnabled, false},
        {mirrorFrontCamera, true},
        {cameraSoundEnabled, true},
        {hapticsEnabled, true},
        {frameOrientation, QStringLiteral("portrait")},
    };
}

} // namespace kestrel
