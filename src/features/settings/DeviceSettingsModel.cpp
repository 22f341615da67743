/*
 * Turns the cameras, microphones and screen found on this system into the lists the settings show,
 * and writes the user's choices to the preferences. refresh() reads the devices into cameras_,
 * screenAvailable_ and microphoneEntries_; rebuildLists() then joins these with the stored
 * choices. choose() and chooseFormat() only write preferences: the lists follow through the
 * Preferences::changed handler, so a choice changed elsewhere takes the same path. A missing or
 * empty preference means "auto" throughout.
 */
#include "features/settings/DeviceSettingsModel.h"

#include "features/app/AppServices.h"
#include "platform/Log.h"
#include "platform/Preferences.h"
#include "platform/audio/GstMicrophone.h"
#include "platform/camera/GstCamera.h"
#include "platform/camera/GstDevices.h"
#include "platform/camera/QtCamera.h"
#include "platform/camera/ScreenCamera.h"
#include "platform/camera/SourceFactory.h"

#include <QPointer>
#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <set>

namespace kestrel {

namespace {

// One list row as QML reads it. Devices pass a `name`; fixed entries leave it empty and pass a
// localisation key instead.
QVariantMap entry(const QString& value, const QString& name, const char* key = "", bool missing = false)
{
    return {{QStringLiteral("value"), value},
            {QStringLiteral("name"), name},
            {QStringLiteral("key"), QString::fromLatin1(key)},
            {QStringLiteral("missing"), missing}};
}

// A camera's sizes, largest first, each at the fastest rate of each of its
// ranges and at 30 fps where a range allows it.
QVariantList formatEntries(const std::vector<CameraFormat>& formats)
{
    struct Choice {
        int width, height, rate;
    };
    std::vector<Choice> choices;
    for (const auto& format : formats) {
        // A set, because several ranges of one format can end in the same rate. A range of 15 to
        // 60 fps gives 30 and 60; one of 5 to 29.97 gives just 30, by rounding.
        std::set<int> rates;
        for (const auto& range : format.videoSupportedFrameRateRanges) {
            // At least 1, so that a range reported with a maximum near zero does not yield a size
            // "at 0 fps".
            rates.insert(std::max(1, static_cast<int>(std::lround(range.maxFrameRate))));
            if (range.minFrameRate <= 30 && range.maxFrameRate >= 30)
                rates.insert(30);
        }
        // The same size and rate can come from more than one format of the device; it is offered
        // once, since the stored value ("1280x720@30") could not tell them apart.
        for (int rate : rates) {
            if (std::none_of(choices.begin(), choices.end(), [&](const Choice& c) {
                    return c.width == format.width && c.height == format.height && c.rate == rate;
                }))
                choices.push_back({format.width, format.height, rate});
        }
    }
    // Larger area first, then the faster rate. 1280x720 and 960x960 both cover 921600 pixels, so
    // their rates decide; with equal rates too, the stable sort keeps the order the device
    // reported.
    std::stable_sort(choices.begin(), choices.end(), [](const Choice& a, const Choice& b) {
        const long areaA = static_cast<long>(a.width) * a.height, areaB = static_cast<long>(b.width) * b.height;
        return areaA != areaB ? areaA > areaB : a.rate > b.rate;
    });
    // "auto" is there even for a camera that reports no formats, so the result is never empty.
    // formatOf() relies on this: an empty list there means the camera is not in cameras_.
    QVariantList list{entry(QStringLiteral("auto"), {}, "settings.devices.automatic")};
    for (const auto& c : choices)
        list.append(entry(QStringLiteral("%1x%2@%3").arg(c.width).arg(c.height).arg(c.rate),
                          QStringLiteral("%1 × %2, %3 fps").arg(c.width).arg(c.height).arg(c.rate)));
    return list;
}

// The preference that holds a role's choice, or null for an unknown role, which choose() uses to
// reject the call.
const char* keyOf(const QString& role)
{
    if (role == QLatin1String("main"))
        return prefs::mainCameraId;
    if (role == QLatin1String("second"))
        return prefs::secondCameraId;
    if (role == QLatin1String("microphone"))
        return prefs::microphoneId;
    return nullptr;
}

} // namespace

DeviceSettingsModel::DeviceSettingsModel(QObject* parent)
    : DeviceSettingsModel(AppServices::currentPreferences(), parent)
{
}

DeviceSettingsModel::DeviceSettingsModel(Preferences& preferences, QObject* parent)
    : QObject(parent)
    , preferences_(preferences)
{
    // A device plugged in or out: the lists again, on the main thread.
    QPointer<DeviceSettingsModel> self(this);
    // The callback does no reading itself: it queues refresh() to the thread this object lives in,
    // where the lists and signals belong. The id is kept for the destructor.
    listenerId_ = gstdevices::addListener([self](GstDevice*, bool) {
        QMetaObject::invokeMethod(
            self.data(), [self] {
                if (self)
                    self->refresh();
            },
            Qt::QueuedConnection);
    });
    // Format keys end in the camera's source, hence the prefix match. The devices are not read
    // again here: rebuildLists() works from what the last refresh() found.
    connect(&preferences_, &Preferences::changed, this, [this](const QString& key) {
        if (key == QLatin1String(prefs::mainCameraId) || key == QLatin1String(prefs::secondCameraId)
            || key == QLatin1String(prefs::microphoneId) || key.startsWith(QLatin1String(prefs::cameraFormatPrefix))) {
            rebuildLists();
            emit choicesChanged();
        }
    });
    // Fills the lists before the constructor returns, so the first property reads already find
    // them.
    refresh();
}

DeviceSettingsModel::~DeviceSettingsModel()
{
    // The id starts at 0, which stands for no listener to remove.
    if (listenerId_)
        gstdevices::removeListener(listenerId_);
}

// Reads a choice back as choose() writes it: "auto" is stored by removing the key, so an absent
// value and an empty one both come back as "auto".
QString DeviceSettingsModel::stored(const char* key) const
{
    const auto value = preferences_.stringValue(QString::fromLatin1(key));
    return value && !value->isEmpty() ? *value : QStringLiteral("auto");
}

QString DeviceSettingsModel::mainCamera() const
{
    return stored(prefs::mainCameraId);
}

QString DeviceSettingsModel::secondCamera() const
{
    return stored(prefs::secondCameraId);
}

QString DeviceSettingsModel::microphone() const
{
    return stored(prefs::microphoneId);
}

// Finds the camera by its full source, prefix included. "auto", "none", "screen:" and a camera
// that is not connected match nothing and give an empty list.
QVariantList DeviceSettingsModel::formatsOf(const QString& camera) const
{
    for (const auto& c : cameras_)
        if (c.value == camera)
            return c.formats;
    return {};
}

QString DeviceSettingsModel::formatOf(const QString& camera) const
{
    // A camera that is not listed reads as "auto" even if a format is stored for it. The stored
    // value stays untouched and shows again once the camera is back.
    if (formatsOf(camera).isEmpty())
        return QStringLiteral("auto");
    const QString id = camera;
    const auto value = preferences_.stringValue(QString::fromLatin1(prefs::cameraFormatPrefix) + id);
    return value && !value->isEmpty() ? *value : QStringLiteral("auto");
}

void DeviceSettingsModel::refresh()
{
    cameras_.clear();
    const auto gst = GstCamera::availableDevices();
    // The prefix makes the value a complete source, the form in which it is stored and compared.
    for (const auto& d : gst)
        cameras_.push_back({QStringLiteral("gst:") + QString::fromStdString(d.id), QString::fromStdString(d.name),
                            formatEntries(d.formats)});
    // Qt's cameras are a fallback for when GStreamer finds none. Listing both would show one
    // camera twice, under a "gst:" and a "qt:" source.
    if (gst.empty()) {
        for (const auto& d : QtCamera::availableDevices())
            cameras_.push_back({QStringLiteral("qt:") + d.id(), d.description(), formatEntries(QtCamera::formatsOf(d))});
    }
    screenAvailable_ = ScreenCamera::isCapturable(ScreenCamera::Target{});
    microphoneEntries_.clear();
    for (const auto& d : GstMicrophone::availableDevices())
        microphoneEntries_.append(entry(QStringLiteral("gst:") + QString::fromStdString(d.id), QString::fromStdString(d.name)));
    // Needs the cameras, the screen flag and the microphones from above, so it comes after them;
    // the signals come last, so that whoever reads on them gets the new lists.
    rebuildLists();
    emit devicesChanged();
    emit choicesChanged();
}

// Builds the three lists from the last device reading and the stored choices, without asking the
// devices. Order in each: automatic, devices, then the fixed entries, then a missing choice if
// there is one.
void DeviceSettingsModel::rebuildLists()
{
    QVariantList cameras;
    for (const auto& c : cameras_)
        cameras.append(entry(c.value, c.name));
    const QVariantMap screen = entry(QStringLiteral("screen:"), {}, "settings.devices.screen");
    // A remembered choice that is not here now is still shown, as missing.
    auto withMissing = [](QVariantList list, const QString& chosen) {
        const bool listed = std::any_of(list.begin(), list.end(), [&](const QVariant& v) {
            return v.toMap().value(QStringLiteral("value")).toString() == chosen;
        });
        // The device cannot be asked for its name now, so the source's argument stands in for it,
        // or the whole stored text when it does not parse or has no argument. "auto" is in every
        // list and never ends up here.
        if (!listed) {
            std::string parseError;
            const auto spec = SourceSpec::parse(chosen.toStdString(), parseError);
            const QString name = spec && !spec->argument.empty() ? QString::fromStdString(spec->argument) : chosen;
            list.append(entry(chosen, name, "", true));
        }
        return list;
    };
    QVariantList main{entry(QStringLiteral("auto"), {}, "settings.devices.automatic")};
    main += cameras;
    if (screenAvailable_)
        main.append(screen);
    mainCameras_ = withMissing(main, mainCamera());

    QVariantList second{entry(QStringLiteral("auto"), {}, "settings.devices.automatic")};
    second += cameras;
    if (screenAvailable_)
        second.append(screen);
    // Only the second picture and the microphone offer "none"; the main list has no such entry.
    second.append(entry(QStringLiteral("none"), {}, "settings.devices.none"));
    secondCameras_ = withMissing(second, secondCamera());

    QVariantList microphones{entry(QStringLiteral("auto"), {}, "settings.devices.system_default")};
    microphones += microphoneEntries_;
    microphones.append(entry(QStringLiteral("none"), {}, "settings.devices.none"));
    microphones_ = withMissing(microphones, microphone());
}

// Stores a role's choice. An unknown role or a value that does not parse as a source is logged and
// changes nothing; repeating the current choice writes nothing.
void DeviceSettingsModel::choose(const QString& role, const QString& value)
{
    const char* key = keyOf(role);
    std::string error;
    if (!key || !SourceSpec::parse(value.toStdString(), error)) {
        log::error(log::Category::app, "Not a device choice: %{public}s = %{public}s", role.toStdString().c_str(),
                   value.toStdString().c_str());
        return;
    }
    if (stored(key) == value)
        return;
    log::notice(log::Category::app, "Setting changed %{public}s=%{public}s", key, value.toStdString().c_str());
    // One camera cannot be both pictures: the other role gives way to auto.
    const char* otherKey = role == QLatin1String("main") ? prefs::secondCameraId
                           : role == QLatin1String("second") ? prefs::mainCameraId
                                                              : nullptr;
    // With main on "gst:a" and second on "gst:b", choosing "gst:b" for main first removes the
    // second choice, which then reads as "auto". This applies to "screen:" as well; "auto" and
    // "none" may be held by both. Clearing the other role before storing this one means no change
    // handler sees both on the same source.
    if (otherKey && value != QLatin1String("auto") && value != QLatin1String("none") && stored(otherKey) == value)
        preferences_.remove(QString::fromLatin1(otherKey));
    if (value == QLatin1String("auto"))
        preferences_.remove(QString::fromLatin1(key));
    else
        preferences_.setString(QString::fromLatin1(key), value);
}

void DeviceSettingsModel::chooseFormat(const QString& role, const QString& value)
{
    // Any other role gives an empty camera, which is turned away below.
    const QString camera = role == QLatin1String("main") ? mainCamera() : role == QLatin1String("second") ? secondCamera() : QString();
    const auto formats = formatsOf(camera);
    // Only a format in the camera's own list is accepted. "auto" is in the list of each connected
    // camera; a choice without formats, such as "screen:", offers nothing.
    const bool offered = std::any_of(formats.begin(), formats.end(), [&](const QVariant& v) {
        return v.toMap().value(QStringLiteral("value")).toString() == value;
    });
    if (camera.isEmpty() || !offered || formatOf(camera) == value)
        return;
    // The key holds the camera, not the role, so a camera moved from main to second keeps its
    // format.
    const QString key = QString::fromLatin1(prefs::cameraFormatPrefix) + camera;
    log::notice(log::Category::app, "Setting changed %{public}s=%{public}s", key.toStdString().c_str(),
                value.toStdString().c_str());
    if (value == QLatin1String("auto"))
        preferences_.remove(key);
    else
        preferences_.setString(key, value);
}

} // namespace kestrel
