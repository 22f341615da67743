#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace kestrel {

class Preferences;

// The settings' "Cameras and Microphone" section: which camera is the main
// picture, which is the second (or the screen, or none), which microphone,
// and each chosen camera's size and frame rate from what the device reports.
//
// Choices are stored as sources in the preferences mainCameraId,
// secondCameraId and microphoneId ("gst:<id>", "screen:", "none"; removed
// for auto) and cameraFormat.<unique id> ("1280x720@30"). The camera screen
// opens a new choice at once (AppServices::captureDevicesChanged).
//
// Each list holds {value, name, key}: `value` is the source, `name` what the
// system calls the device, `key` a localisation key for the entries that are
// not devices (automatic, the screen, none). A remembered device that is not
// connected stays in its list, marked `missing`. The lists follow devices
// being plugged in and out.
//
// Main thread only. Works on AppServices' preferences (the standard ones when
// there is none).
class DeviceSettingsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList mainCameras READ mainCameras NOTIFY devicesChanged FINAL)
    Q_PROPERTY(QVariantList secondCameras READ secondCameras NOTIFY devicesChanged FINAL)
    Q_PROPERTY(QVariantList microphones READ microphones NOTIFY devicesChanged FINAL)
    Q_PROPERTY(QString mainCamera READ mainCamera NOTIFY choicesChanged FINAL)
    Q_PROPERTY(QString secondCamera READ secondCamera NOTIFY choicesChanged FINAL)
    Q_PROPERTY(QString microphone READ microphone NOTIFY choicesChanged FINAL)
    // The sizes and rates of the chosen main and second cameras ({value,
    // name, key}; "auto" first); empty when the choice is not one camera.
    Q_PROPERTY(QVariantList mainFormats READ mainFormats NOTIFY choicesChanged FINAL)
    Q_PROPERTY(QVariantList secondFormats READ secondFormats NOTIFY choicesChanged FINAL)
    Q_PROPERTY(QString mainFormat READ mainFormat NOTIFY choicesChanged FINAL)
    Q_PROPERTY(QString secondFormat READ secondFormat NOTIFY choicesChanged FINAL)

public:
    explicit DeviceSettingsModel(QObject* parent = nullptr);
    DeviceSettingsModel(Preferences& preferences, QObject* parent = nullptr);
    ~DeviceSettingsModel() override;

    QVariantList mainCameras() const { return mainCameras_; }
    QVariantList secondCameras() const { return secondCameras_; }
    QVariantList microphones() const { return microphones_; }
    QString mainCamera() const;
    QString secondCamera() const;
    QString microphone() const;
    QVariantList mainFormats() const { return formatsOf(mainCamera()); }
    QVariantList secondFormats() const { return formatsOf(secondCamera()); }
    QString mainFormat() const { return formatOf(mainCamera()); }
    QString secondFormat() const { return formatOf(secondCamera()); }

    // role: "main", "second" or "microphone"; value: one of its list's values.
    Q_INVOKABLE void choose(const QString& role, const QString& value);
    // role: "main" or "second"; value: one of its formats' values.
    Q_INVOKABLE void chooseFormat(const QString& role, const QString& value);
    // Reads the devices and the choices again.
    Q_INVOKABLE void refresh();

signals:
    void devicesChanged();
    void choicesChanged();

private:
    struct Camera {
        QString value;
        QString name;
        QVariantList formats;
    };
    QString stored(const char* key) const;
    QVariantList formatsOf(const QString& camera) const;
    QString formatOf(const QString& camera) const;
    void rebuildLists();

    Preferences& preferences_;
    std::vector<Camera> cameras_;
    QVariantList cameraEntries_;
    QVariantList microphoneEntries_;
    bool screenAvailable_ = false;
    QVariantList mainCameras_, secondCameras_, microphones_;
    int listenerId_ = 0;
};

} // namespace kestrel
