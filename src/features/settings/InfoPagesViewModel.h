#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "features/shared/ToastPresenter.h"

namespace kestrel {

// What the pages shipped with the app show, the ones the settings open for
// Support, Terms of Use and Privacy Policy when no link is configured: where
// Kestrel keeps what it stores (help and privacy statement), what a problem
// report should carry and where it goes (help), and the license.
//
// Everything is read once, at construction: the folders from the app's
// services and the platform's standard locations, the license from the
// program's resources. Main thread only; nothing is pending on destruction
// but the copied toast's timer, which dies with it.
class InfoPagesViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // {title (localisation key), path (shown, "~" for the home folder; for the
    // stream key a localisation key instead), folder (what openFolder opens;
    // empty for the keyring), pathIsKey}.
    Q_PROPERTY(QVariantList storedData READ storedData CONSTANT FINAL)
    // The license's paragraphs, each unwrapped into one line.
    Q_PROPERTY(QStringList licenseParagraphs READ licenseParagraphs CONSTANT FINAL)
    // Version, Qt and system: what a problem report should carry. No paths
    // and no user names.
    Q_PROPERTY(QString reportDetails READ reportDetails CONSTANT FINAL)
    Q_PROPERTY(QString contactAddress READ contactAddress CONSTANT FINAL)
    // The host More Apps asks for its list, or empty when none is configured
    // (then Kestrel asks nobody).
    Q_PROPERTY(QString suggestionsHost READ suggestionsHost CONSTANT FINAL)
    // "Copied" after copyReportDetails().
    Q_PROPERTY(kestrel::ToastPresenter* copiedToast READ copiedToast CONSTANT FINAL)

public:
    static constexpr auto licenseResource = ":/kestrel/LICENSE";

    explicit InfoPagesViewModel(QObject* parent = nullptr);

    QVariantList storedData() const { return storedData_; }
    QStringList licenseParagraphs() const { return licenseParagraphs_; }
    QString reportDetails() const { return reportDetails_; }
    QString contactAddress() const;
    QString suggestionsHost() const { return suggestionsHost_; }
    ToastPresenter* copiedToast() const { return copiedToast_; }

    // Opens the row's folder in the file manager (for the settings, the
    // folder holding the file), creating it first: a folder not made yet
    // (nothing saved so far) still opens.
    Q_INVOKABLE void openFolder(int row);
    // Puts reportDetails on the clipboard and shows the copied toast.
    Q_INVOKABLE void copyReportDetails();

    // `path` with the home folder written "~".
    static QString shownPath(const QString& path);

private:
    QVariantList storedData_;
    QStringList licenseParagraphs_;
    QString reportDetails_;
    QString suggestionsHost_;
    ToastPresenter* copiedToast_;
};

} // namespace kestrel
