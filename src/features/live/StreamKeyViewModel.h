#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "core/streaming/LivePlatformStore.h"

namespace kestrel {



// The platform picker's rows and actions over the live platform store.
// Main thread only; holds no state of its own.
class PlatformPickerModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(kestrel::LivePlatformStore* store READ store WRITE setStore NOTIFY storeChanged FINAL)
    // The destinations' raw values, in declaration order ("youtube").
    Q_PROPERTY(QStringList platforms READ platforms CONSTANT FINAL)
public:
    explicit PlatformPickerModel(QObject* parent = nullptr);
    LivePlatformStore* store() const { return store_; }
    void setStore(LivePlatformStore* store);
    QStringList platforms() const;
    // Persists the selection and raises the key sheet (also when a key is stored).
    Q_INVOKABLE void choose(const QString& platform);
signals:
    void storeChanged();

private:
    QPointer<LivePlatformStore> store_;
};

// The stream-key sheet: the entry field, its masked preview, the stored-key
// section and the copied toast.
//
// The key travels only between the field, this object and the store's
// keyring; it is never logged, never put in an error text and never written
// to a file. Main thread only. load() and remove() make blocking keyring
// calls bounded by the store's timeout. Each copy starts its own 1.2 s hide
// timer (children of this object: destroying it drops the pending hides).
class StreamKeyViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(kestrel::LivePlatformStore* store READ store WRITE setStore NOTIFY storeChanged FINAL)
    Q_PROPERTY(QString keyText READ keyText WRITE setKeyText NOTIFY keyTextChanged FINAL)
    Q_PROPERTY(bool isSecure READ isSecure WRITE setSecure NOTIFY isSecureChanged FINAL)
    // maskedKey(keyText), empty when it gives nothing.
    Q_PROPERTY(QString maskedPreview READ maskedPreview NOTIFY keyTextChanged FINAL)
    Q_PROPERTY(bool canSave READ canSave NOTIFY keyTextChanged FINAL)
    Q_PROPERTY(bool hasStoredKey READ hasStoredKey NOTIFY storedKeyChanged FINAL)
    Q_PROPERTY(QString storedKeyMasked READ storedKeyMasked NOTIFY storedKeyChanged FINAL)
    Q_PROPERTY(bool showCopiedToast READ showCopiedToast NOTIFY showCopiedToastChanged FINAL)
    Q_PROPERTY(QString ingestUrl READ ingestUrl CONSTANT FINAL)
    // Set when the keyring cannot be reached: no key can be saved.
    Q_PROPERTY(QString keyringAlert READ keyringAlert NOTIFY keyringAlertChanged FINAL)
public:
    static constexpr int copiedToastMs = 1200;
    static constexpr auto dashboardUrl = "https://studio.youtube.com/channel/UC/livestreaming";

    explicit StreamKeyViewModel(QObject* parent = nullptr);
    ~StreamKeyViewModel() override;

    LivePlatformStore* store() const { return store_; }
    void setStore(LivePlatformStore* store);
    QString keyText() const { return keyText_; }
    void setKeyText(const QString& text);
    bool isSecure() const { return secure_; }
    void setSecure(bool secure);
    QString maskedPreview() const;
    bool canSave() const;
    bool hasStoredKey() const { return !storedKeyMasked_.isEmpty(); }
    QString storedKeyMasked() const { return storedKeyMasked_; }
    bool showCopiedToast() const { return showCopiedToast_; }
    QString ingestUrl() const;
    QString keyringAlert() const { return keyringAlert_; }

    // The field starts from the stored key (empty without one).
    Q_INVOKABLE void load();
    // Stores keyText untrimmed; false (the sheet stays) when Save is disabled
    // or the keyring is unreachable.
    Q_INVOKABLE bool save();
    // Deletes the stored key (errors ignored) and clears the field.
    Q_INVOKABLE void remove();
    Q_INVOKABLE void copyIngestUrl();
    Q_INVOKABLE void openDashboard();
    Q_INVOKABLE void dismissKeyringAlert();

signals:
    void storeChanged();
    void keyTextChanged();
    void isSecureChanged();
    void storedKeyChanged();
    void showCopiedToastChanged();
    void keyringAlertChanged();

private:
    void setStoredKey(const QString& masked);
    void setShowCopiedToast(bool show);

    QPointer<LivePlatformStore> store_;
    QMetaObject::Connection alertConnection_;
    QString keyText_;
    bool secure_ = true;
    QString storedKeyMasked_;
    bool showCopiedToast_ = false;
    QString keyringAlert_;
};

} // namespace kestrel
