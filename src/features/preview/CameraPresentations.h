#pragma once

#ifndef Q_MOC_RUN
#include "features/app/CoreQmlTypes.h"
#endif
#include "features/preview/ReviewRequestHelper.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace kestrel {

class CameraStore;

// What the camera screen's sheets and alerts do when they close, and the
// review prompt they schedule: closing either preview clears what the store
// held for it and asks the review helper for its alert 2 s later (once per
// launch); closing an alert clears the store's item. Also routes "open the
// app's settings" to the settings sheet while it exists.
//
// Main thread only. Owns the review helper (one per camera screen) and its
// timers; destruction drops a pending alert and uninstalls the settings
// route.
class CameraPresentations : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(kestrel::CameraStore* store READ store WRITE setStore NOTIFY storeChanged FINAL)
    Q_PROPERTY(kestrel::ReviewRequestHelper* reviewHelper READ reviewHelper CONSTANT FINAL)
    // Seconds from closing a preview to the review alert (2).
    Q_PROPERTY(double reviewDelay READ reviewDelay WRITE setReviewDelay NOTIFY reviewDelayChanged FINAL)
public:
    // The preference naming the page a positive review answer opens
    // (unset by default: the answer is only remembered).
    static constexpr auto reviewPageUrlKey = "reviewPageURL";

    explicit CameraPresentations(QObject* parent = nullptr);
    ~CameraPresentations() override;

    CameraStore* store() const { return store_; }
    void setStore(CameraStore* store);
    ReviewRequestHelper* reviewHelper() { return &reviewHelper_; }
    double reviewDelay() const { return reviewDelay_; }
    void setReviewDelay(double seconds);

    // The video preview closed: the store's flag, pending preview and URLs
    // are cleared; the review alert is scheduled.
    Q_INVOKABLE void videoPreviewDismissed();
    // The photo preview closed: the store's flag and photo are cleared; the
    // review alert is scheduled.
    Q_INVOKABLE void photoPreviewDismissed();
    Q_INVOKABLE void liveAlertDismissed();
    Q_INVOKABLE void saveAlertDismissed();
    // The store's photo as pages: composed, full, PiP (those present), as
    // images sharing the store's pixels.
    Q_INVOKABLE QVariantList photoImages() const;

signals:
    void storeChanged();
    void reviewDelayChanged();
    // Something asked for the app's settings (a save alert's Settings button).
    void appSettingsRequested();

private:
    QPointer<CameraStore> store_;
    ReviewRequestHelper reviewHelper_;
    double reviewDelay_ = 2.0;
};

} // namespace kestrel
