/*
 * Collects the facts the built-in help, license and privacy pages show, and offers two actions on
 * them: opening a folder and copying the report. The constructor fills all the members, with
 * fallbacks where a service is absent, and nothing here changes them later. Each stored-data row
 * carries a path for display beside the real folder, since the shortened form cannot be opened.
 */
#include "features/settings/InfoPagesViewModel.h"

#include "core/services/HistoryStore.h"
#include "core/services/LanguageManager.h"
#include "features/app/AppServices.h"
#include "features/settings/MoreAppsViewModel.h"
#include "platform/AppPaths.h"
#include "platform/Log.h"
#include "platform/PhotoLibrary.h"
#include "platform/Preferences.h"
#include "platform/SystemLinks.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QSysInfo>
#include <QVariantMap>

namespace kestrel {

namespace {

// `path` is shortened for display while `folder` stays as given for openFolder(). A localisation
// key skips shownPath(), as it is no path.
QVariantMap storedRow(const char* title, const QString& path, const QString& folder, bool pathIsKey = false)
{
    return {{QStringLiteral("title"), QLatin1String(title)},
            {QStringLiteral("path"), pathIsKey ? path : InfoPagesViewModel::shownPath(path)},
            {QStringLiteral("folder"), folder},
            {QStringLiteral("pathIsKey"), pathIsKey}};
}

// Paragraphs are separated by blank lines; the line breaks inside one are
// the file's wrapping, not the text's.
QStringList paragraphsOf(const QString& text)
{
    QStringList paragraphs;
    // A line holding only spaces separates paragraphs too, and a run of blank lines counts as one
    // break. "a\nb\n \nc" gives "a b" and "c".
    for (const QString& block : text.split(QRegularExpression(QStringLiteral("\\n\\s*\\n")))) {
        // simplified() turns each line break and indent into one space; blocks left empty, as at
        // the end of the file, are dropped.
        const QString joined = block.simplified();
        if (!joined.isEmpty())
            paragraphs.append(joined);
    }
    return paragraphs;
}

// Unset and empty read alike, so the report never has a blank in that place.
QString environmentOrUnknown(const char* name)
{
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? QStringLiteral("unknown") : value;
}

} // namespace

InfoPagesViewModel::InfoPagesViewModel(QObject* parent)
    : QObject(parent)
    , copiedToast_(new ToastPresenter(this))
{
    copiedToast_->setDuration(1.2);
    copiedToast_->setEdge(ToastPresenter::Edge::Top);

    // May be null, or lack a store or language manager; the history folder and the language then
    // fall back to defaults.
    AppServices* services = AppServices::instance();
    const Preferences& preferences = AppServices::currentPreferences();
    const QString settingsFile = preferences.filePath();
    const QString history = services && services->historyStore() ? services->historyStore()->baseDirectory()
                                                                   : HistoryStore::defaultBaseDirectory();
    const PhotoLibrary& library = PhotoLibrary::shared();
    const QString temporary = paths::temporaryDirectory();
    // openFolder() addresses these rows by index. The settings row shows the file but opens the
    // directory around it; the last row has no folder, so there is nothing to open.
    storedData_ = {
        storedRow("common.settings", settingsFile, QFileInfo(settingsFile).absolutePath()),
        storedRow("settings.help.files.history", history, history),
        storedRow("settings.help.files.photos", library.picturesDirectory(), library.picturesDirectory()),
        storedRow("settings.help.files.videos", library.videosDirectory(), library.videosDirectory()),
        storedRow("settings.help.files.temporary", temporary, temporary),
        storedRow("settings.help.files.stream_key", QStringLiteral("settings.help.files.keyring"), QString(), true),
    };

    // Without the resource the paragraphs stay empty and the rest of the page data is still built.
    QFile license{QString::fromLatin1(licenseResource)};
    if (license.open(QIODevice::ReadOnly))
        licenseParagraphs_ = paragraphsOf(QString::fromUtf8(license.readAll()));
    else
        log::error(log::Category::settings, "The license is missing from the program's resources");

    const QString language = services && services->languageManager() ? services->languageManager()->effectiveCode()
                                                                      : QStringLiteral("en");
    reportDetails_ = QStringLiteral("Kestrel %1 (%2)\n").arg(QStringLiteral(KESTREL_VERSION), QStringLiteral(KESTREL_APP_ID))
        + QStringLiteral("Qt %1, %2\n").arg(QString::fromLatin1(qVersion()), QGuiApplication::platformName())
        + QStringLiteral("%1, %2 %3 (%4)\n")
              .arg(QSysInfo::prettyProductName(), QSysInfo::kernelType(), QSysInfo::kernelVersion(),
                   QSysInfo::currentCpuArchitecture())
        + QStringLiteral("Desktop: %1 (%2)\n").arg(environmentOrUnknown("XDG_CURRENT_DESKTOP"), environmentOrUnknown("XDG_SESSION_TYPE"))
        + QStringLiteral("Language: %1").arg(language);

    // The same function builds the address More Apps requests, so the host named here is the one
    // it would ask.
    if (const auto url = MoreAppsViewModel::suggestionsUrl(preferences))
        suggestionsHost_ = url->host();
}

QString InfoPagesViewModel::contactAddress() const
{
    return QStringLiteral(KESTREL_CONTACT_ADDRESS);
}

// With the home folder "/home/user", "/home/user/Videos" becomes "~/Videos". The slash is part of
// the match, so "/home/user2/Videos" is left whole.
QString InfoPagesViewModel::shownPath(const QString& path)
{
    const QString home = QDir::homePath();
    if (path == home)
        return QStringLiteral("~");
    if (path.startsWith(home + u'/'))
        return u'~' + path.mid(home.size());
    return path;
}

void InfoPagesViewModel::openFolder(int row)
{
    // The row comes from QML, so an index outside the list is ignored.
    if (row < 0 || row >= storedData_.size())
        return;
    const QString folder = storedData_.at(row).toMap().value(QStringLiteral("folder")).toString();
    if (folder.isEmpty())
        return;
    // mkpath() also succeeds when the folder already exists, so only a real failure to create it
    // stops here.
    if (!QDir().mkpath(folder)) {
        log::error(log::Category::settings, "Could not create %{private}s to show it", folder.toStdString());
        return;
    }
    systemlinks::openUrl(QUrl::fromLocalFile(folder));
}

void InfoPagesViewModel::copyReportDetails()
{
    if (auto* clipboard = QGuiApplication::clipboard())
        clipboard->setText(reportDetails_);
    // Taken down first, so that copying again while the toast is up presents it anew.
    copiedToast_->setPresented(false);
    copiedToast_->setPresented(true);
}

} // namespace kestrel
