#pragma once

#ifndef Q_MOC_RUN
#include "features/camera/CameraStore.h"
#endif

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace kestrel {

// The camera controls' view of a CameraStore: the store's capture mode,
// flash mode and zoom target as enums QML can name, and what follows from
// them — the shutter's look, identifier and spoken label, the flash symbol
// and text, the zoom target's label. Stateless beyond the store it reads.
//
// Main thread only (the store's thread). Holds the store weakly: when the
// store goes away the model reads as video / off / main and drops writes.
class HistoryStore;

class CameraControlsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(kestrel::CameraStore* store READ store WRITE setStore NOTIFY storeChanged FINAL)
    Q_PROPERTY(Mode mode READ mode WRITE setMode NOTIFY modeChanged FINAL)
    Q_PROPERTY(Flash flash READ flash NOTIFY flashChanged FINAL)
    Q_PROPERTY(ShutterLook shutterLook READ shutterLook NOTIFY shutterChanged FINAL)
    Q_PROPERTY(QString shutterIdentifier READ shutterIdentifier NOTIFY shutterChanged FINAL)
    Q_PROPERTY(QString shutterLabel READ shutterLabel NOTIFY shutterChanged FINAL)
    Q_PROPERTY(QString shutterHint READ shutterHint NOTIFY shutterChanged FINAL)
    Q_PROPERTY(QString flashSymbol READ flashSymbol NOTIFY flashChanged FINAL)
    Q_PROPERTY(QString flashTextKey READ flashTextKey NOTIFY flashChanged FINAL)
    Q_PROPERTY(bool isPipLayout READ isPipLayout WRITE setPipLayout NOTIFY layoutChanged FINAL)
    Q_PROPERTY(bool zoomTargetsPip READ zoomTargetsPip NOTIFY zoomTargetChanged FINAL)
    Q_PROPERTY(QString zoomTargetKey READ zoomTargetKey NOTIFY zoomTargetChanged FINAL)
    Q_PROPERTY(kestrel::HistoryStore* history READ history WRITE setHistory NOTIFY historyChanged FINAL)
    Q_PROPERTY(QUrl thumbnailSource READ thumbnailSource NOTIFY thumbnailSourceChanged FINAL)
public:
    enum class Mode { Video, Photo, Live };
    Q_ENUM(Mode)
    enum class Flash { Off, On, Auto };
    Q_ENUM(Flash)
    // RedDot: video or live, idle; RedSquare: video or live, recording; White: photo.
    enum class ShutterLook { RedDot, RedSquare, White };
    Q_ENUM(ShutterLook)

    // The shutter's accessibility contract for one mode and recording state.
    struct Shutter {
        const char* identifier;
        const char* label;
        const char* hint;
        ShutterLook look;
    };
    static Shutter shutterFor(Mode mode, bool isRecording);
    // The mode picker's item identifier: the mode's raw text ("VIDEO", ...).
    Q_INVOKABLE static QString modeIdentifier(kestrel::CameraControlsModel::Mode mode);
    // The localisation key of the mode's visible text ("camera.mode.video", ...).
    Q_INVOKABLE static QString modeTextKey(kestrel::CameraControlsModel::Mode mode);

    explicit CameraControlsModel(QObject* parent = nullptr);

    CameraStore* store() const { return store_; }
    void setStore(CameraStore* store);

    Mode mode() const;
    // Writes the store's capture mode.
    void setMode(Mode mode);
    Flash flash() const;
    ShutterLook shutterLook() const { return shutter().look; }
    QString shutterIdentifier() const { return QString::fromLatin1(shutter().identifier); }
    QString shutterLabel() const { return QString::fromLatin1(shutter().label); }
    QString shutterHint() const { return QString::fromLatin1(shutter().hint); }
    QString flashSymbol() const;
    QString flashTextKey() const;
    bool isPipLayout() const;
    // Writes the store's camera layout (which pushes it to the engine).
    void setPipLayout(bool pip);
    bool zoomTargetsPip() const;
    // "camera.zoom.target.main"/"pip" in the PiP layout, "top"/"bottom" in the split one.
    QString zoomTargetKey() const;

    HistoryStore* history() const;
    // Held weakly; its newest thumbnail becomes `thumbnailSource`.
    void setHistory(HistoryStore* history);
    // The newest entry's thumbnail file once the history has decoded one;
    // empty when the history holds none.
    QUrl thumbnailSource() const { return thumbnailSource_; }

signals:
    void storeChanged();
    void modeChanged();
    void flashChanged();
    void shutterChanged();
    void layoutChanged();
    void zoomTargetChanged();
    void historyChanged();
    void thumbnailSourceChanged();

private:
    Shutter shutter() const;
    void refreshThumbnail();

    QPointer<CameraStore> store_;
    QMetaObject::Connection connections_[7];
    QPointer<HistoryStore> history_;
    QMetaObject::Connection historyConnection_;
    QUrl thumbnailSource_;
};

} // namespace kestrel
