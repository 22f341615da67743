#include "core/services/HistoryStore.h"
#include "core/services/LanguageManager.h"
#include "features/app/AppServices.h"
#include "features/history/HistoryListModel.h"
#include "features/history/HistoryThumbnailProvider.h"
#include "features/history/HistoryViewModel.h"
#include "features/preview/PhotoPreviewViewModel.h"
#include "history/HistoryTestSupport.h"
#include "platform/Preferences.h"
#include "support/TestSupport.h"

#include <QAccessible>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include <memory>

// A statically linked QML plugin is registered only if something refers to it. This macro makes
// that reference, and it has to stand outside any namespace.
Q_IMPORT_QML_PLUGIN(KestrelPlugin)

using namespace kestrel;

namespace {

// Fixed UTC instants keep the planted records the same on every machine. The times used lie
// between 12:00 and 12:30, so the calendar day stays the same in zones from UTC-12 to UTC+11.
QDateTime utc(int year, int month, int day, int hour, int minute)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::UTC);
}

// A JPEG thumbnail: a diagonal gradient between two colours, so a screenshot
// shows real pictures of distinct captures.
void writeThumbnail(const QString& path, QColor from, QColor to)
{
    // QImage leaves its pixels uninitialised here; the gradient fill below covers the whole
    // rectangle, so none of them reach the file.
    QImage image(320, 240, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 320, 240);
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    painter.fillRect(image.rect(), gradient);
    painter.setBrush(QColor(255, 255, 255, 90));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(200, 110), 60, 60);
    // Painting ends explicitly because the painter would otherwise still be active on the image
    // while save() reads it.
    painter.end();
    // ASSERT_TRUE can only be used in a function returning void, and it leaves just this helper:
    // plant() carries on and still returns its entry after a failed save.
    ASSERT_TRUE(image.save(path, "JPEG", 90));
}

// A record (and optionally a thumbnail) written straight into the history
// folder, as an earlier run of the app would have left it.
HistoryEntry plant(const QString& base, CaptureKind kind, const QDateTime& created, const QStringList& items,
                   std::optional<std::pair<QColor, QColor>> thumbnail)
{
    HistoryEntry entry;
    // A random id gives each planted record a folder of its own, so repeated calls on the same
    // base do not collide.
    entry.id = QUuid::createUuid();
    entry.createdAt = HistoryEntry::referenceSeconds(created);
    entry.kind = kind;
    entry.items = items;
    const QString folder = base + QLatin1Char('/') + entry.idString();
    QDir().mkpath(folder);
    QFile meta(folder + QStringLiteral("/meta.json"));
    EXPECT_TRUE(meta.open(QIODevice::WriteOnly));
    meta.write(entry.encode());
    // Closing flushes the record to disk, so a store created afterwards reads complete JSON.
    meta.close();
    // The picture is saved under the name the entry itself carries, which the model test expects
    // to be thumb.jpg. Without a thumbnail the entry still names that file; it is just absent from
    // the folder.
    if (thumbnail)
        writeThumbnail(folder + QLatin1Char('/') + entry.thumbnail, thumbnail->first, thumbnail->second);
    return entry;
}

// Three captures planted out of order: a video with a thumbnail (newest), a
// photo without one, and an older photo with one.
struct PlantedHistory {
    // Members are initialised in declaration order, so the base folder has to stay first: the
    // three plant() calls below write into it.
    QString base = test::freshFolder("history-screen");
    HistoryEntry older = plant(base, CaptureKind::photo, utc(2024, 3, 5, 12, 7),
                               {"composed.jpg", "full.jpg", "pip.jpg"}, std::pair{QColor("#ff9f0a"), QColor("#bf5af2")});
    HistoryEntry newest = plant(base, CaptureKind::video, utc(2024, 11, 20, 12, 30),
                                {"pip.mp4", "back.mp4", "front.mp4"}, std::pair{QColor("#0a84ff"), QColor("#30d158")});
    HistoryEntry middle = plant(base, CaptureKind::photo, utc(2024, 7, 14, 12, 0), {"composed.jpg", "full.jpg"},
                                std::nullopt);
};

// Waits for an exact count, so an extra entry fails as well as a missing one. The result is
// returned rather than asserted here, because an assertion in a helper would not stop the calling
// test.
bool loaded(const HistoryStore& store, qsizetype count)
{
    return test::waitUntil([&] { return store.entries().size() == count; }, 10000);
}

// The app's services (the language manager) for view models and views.
class Services {
public:
    explicit Services(const char* name, const char* language = "en")
        : preferences_(test::freshPreferencesFile("historyscreen", name))
        , services_(preferences_)
    {
        // Selecting a language explicitly keeps the expected titles and dates independent of the
        // machine's locale.
        languages().selectCode(QLatin1String(language));
    }
    LanguageManager& languages() { return *services_.languageManager(); }

private:
    // Declared before the services because they are constructed from it; in reverse order of
    // destruction it also outlives them.
    Preferences preferences_;
    AppServices services_;
};

// Reads a role through data(), as a view does. An invalid QVariant turns into an empty string, so
// a role without a value shows up as a failed comparison.
QString role(const HistoryListModel& model, int row, HistoryListModel::Role r)
{
    return model.data(model.index(row), r).toString();
}

} // namespace

TEST(HistoryListModel, ListsThePlantedEntriesNewestFirstWithTheirRoles)
{
    Services services("model");
    PlantedHistory planted;
    HistoryStore store(planted.base);
    ASSERT_TRUE(loaded(store, 3));

    HistoryViewModel vm;
    vm.setLanguageManager(&services.languages());
    vm.setStore(&store);
    const HistoryListModel& model = *vm.model();
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_FALSE(vm.isEmpty());

    struct Row {
        // A reference is enough, since the planted history lives longer than the table of expected
        // rows.
        const HistoryEntry& entry;
        HistoryListModel::Kind kind;
        const char* title;
        // Just the beginning of the text: the check uses startsWith, so whatever follows the date
        // is left open.
        const char* date;
        int items;
    };
    // Newest first means 20 November, 14 July, 5 March, although they were planted as March,
    // November, July. The item counts 3, 2 and 3 are the lengths of the planted file lists.
    const Row rows[] = {
        {planted.newest, HistoryListModel::Video, "Video", "11/20/24", 3},
        {planted.middle, HistoryListModel::Photo, "Photo", "7/14/24", 2},
        {planted.older, HistoryListModel::Photo, "Photo", "3/5/24", 3},
    };
    for (int i = 0; i < 3; ++i) {
        const Row& r = rows[i];
        // Adds the row number to any failure in this pass of the loop, which would otherwise look
        // the same for all three rows.
        SCOPED_TRACE(i);
        EXPECT_EQ(role(model, i, HistoryListModel::IdRole), r.entry.idString());
        EXPECT_EQ(model.data(model.index(i), HistoryListModel::KindRole).toInt(), r.kind);
        EXPECT_EQ(role(model, i, HistoryListModel::TitleRole), QLatin1String(r.title));
        EXPECT_TRUE(role(model, i, HistoryListModel::DateTextRole).startsWith(QLatin1String(r.date)))
            << role(model, i, HistoryListModel::DateTextRole).toStdString();
        EXPECT_EQ(model.data(model.index(i), HistoryListModel::ItemCountRole).toInt(), r.items);
        // The middle row has no picture on disk, yet the same form of URL is expected for it.
        // Whether the file exists matters only once the URL is loaded.
        EXPECT_EQ(role(model, i, HistoryListModel::ThumbnailUrlRole),
                  QStringLiteral("image://kestrel-thumb/%1/thumb.jpg").arg(r.entry.idString()));
    }
    // The QML names of the roles the screen binds to.
    const auto names = model.roleNames().values();
    for (const char* name : {"entryId", "kind", "title", "dateText", "itemCount", "thumbnailUrl"})
        EXPECT_TRUE(names.contains(QByteArray(name))) << name;

    // Dates and titles follow the effective language, not the system locale.
    QSignalSpy changed(vm.model(), &QAbstractItemModel::dataChanged);
    // The language changes while the model is live, so the model has to announce new texts for
    // rows it already shows. How many signals it uses for that is left open, hence the check for
    // at least one.
    ASSERT_TRUE(services.languages().selectCode(QStringLiteral("de")));
    EXPECT_GE(changed.count(), 1);
    // Row 2 is the oldest capture, 5 March 2024: "3/5/24" in English becomes "05.03.24" in German.
    EXPECT_TRUE(role(model, 2, HistoryListModel::DateTextRole).startsWith(QLatin1String("05.03.24")))
        << role(model, 2, HistoryListModel::DateTextRole).toStdString();
    EXPECT_EQ(role(model, 1, HistoryListModel::TitleRole), QStringLiteral("Foto"));
}

TEST(HistoryViewModel, DeletingARowRemovesTheCaptureAndTheRowOnceTheStoreReloads)
{
    PlantedHistory planted;
    HistoryStore store(planted.base);
    ASSERT_TRUE(loaded(store, 3));
    HistoryViewModel vm;
    vm.setStore(&store);
    // The spies are attached after setStore, so the initial filling of the list is not counted in
    // the totals checked below.
    QSignalSpy emptied(&vm, &HistoryViewModel::emptyChanged);
    QSignalSpy resets(vm.model(), &QAbstractItemModel::modelReset);
    QSignalSpy removals(vm.model(), &QAbstractItemModel::rowsRemoved);

    // A reload that finds the same records leaves the rows (and the view's
    // delegates, current row and swipe state) alone.
    QSignalSpy published(&store, &HistoryStore::entriesChanged);
    store.reload();
    // wait() succeeds only for a signal emitted after it starts, so this relies on reload()
    // reporting back through the event loop and not from within the call.
    ASSERT_TRUE(published.wait(10000));
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(removals.count(), 0);

    // With three rows the valid indexes are 0 to 2, so -1 and 3 lie just outside either end. They
    // must be ignored: the later checks allow exactly one removal, that of row 1.
    vm.deleteRow(-1);
    vm.deleteRow(3);
    vm.deleteRow(1); // the middle photo
    ASSERT_TRUE(test::waitUntil([&] { return vm.model()->rowCount() == 2; }, 10000));
    EXPECT_EQ(role(*vm.model(), 0, HistoryListModel::IdRole), planted.newest.idString());
    EXPECT_EQ(role(*vm.model(), 1, HistoryListModel::IdRole), planted.older.idString());
    EXPECT_FALSE(QFileInfo::exists(planted.base + QLatin1Char('/') + planted.middle.idString()));
    // The row went away as a removal, not a rebuilt list.
    EXPECT_EQ(resets.count(), 0);
    // rowsRemoved carries the parent, the first row and the last row, so argument 1 is the first
    // removed row. Exactly one removal at row 1 matches the middle photo.
    ASSERT_EQ(removals.count(), 1);
    EXPECT_EQ(removals.first().at(1).toInt(), 1);

    // Two deletes in quick succession both land; the list ends empty.
    vm.deleteRow(0);
    // Index 1 still means the older photo because no events run between the two calls and the
    // first delete has not yet taken its row away. If deleteRow shortened the list at once, a
    // single row would be left and 1 would be out of range.
    vm.deleteRow(1);
    ASSERT_TRUE(test::waitUntil([&] { return vm.isEmpty(); }, 10000));
    // The list passes from filled to empty once, so one signal is expected however the two deletes
    // are spread over reloads.
    EXPECT_EQ(emptied.count(), 1);
    EXPECT_TRUE(QDir(planted.base).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
}

TEST(HistoryViewModel, EachOpeningIsANewPreviewOnTheEntrysFilesInOrder)
{
    PlantedHistory planted;
    HistoryStore store(planted.base);
    ASSERT_TRUE(loaded(store, 3));
    HistoryViewModel vm;
    vm.setStore(&store);
    QSignalSpy previews(&vm, &HistoryViewModel::previewChanged);

    // Row 7 does not exist among the three; opening it must neither show a preview nor emit a
    // change.
    vm.open(7);
    EXPECT_FALSE(vm.previewOpen());
    EXPECT_EQ(previews.count(), 0);

    vm.open(2);
    ASSERT_TRUE(vm.previewOpen());
    const int first = vm.previewId();
    EXPECT_EQ(vm.previewKind(), HistoryListModel::Photo);
    // The expected URLs follow the order in which the older photo's items were planted, since the
    // preview has to keep the record's order and not sort it some other way.
    QStringList expected;
    for (const char* item : {"composed.jpg", "full.jpg", "pip.jpg"})
        expected << QUrl::fromLocalFile(planted.base + "/" + planted.older.idString() + "/" + item).toString();
    EXPECT_EQ(vm.previewUrls(), expected);

    vm.open(2); // the same row again: a new sheet
    // The id is what tells two openings of the same row apart, as kind and URLs are identical both
    // times.
    EXPECT_NE(vm.previewId(), first);
    vm.open(0);
    EXPECT_EQ(vm.previewKind(), HistoryListModel::Video);
    // The video was planted with pip.mp4 as its first item, so that file has to lead the preview
    // too.
    EXPECT_TRUE(vm.previewUrls().first().endsWith(QLatin1String("/pip.mp4")));
    vm.closePreview();
    EXPECT_FALSE(vm.previewOpen());
    EXPECT_TRUE(vm.previewUrls().isEmpty());
}

TEST(HistoryViewModel, TheToastUndoesTheNewestDeleteWhileItShows)
{
    PlantedHistory planted;
    const QString trash = test::trashFolder();
    HistoryStore store(planted.base);
    ASSERT_TRUE(loaded(store, 3));
    HistoryViewModel vm;
    vm.setDeleteToastSeconds(0.3);
    vm.setStore(&store);
    const auto inHistory = [&](const HistoryEntry& entry) {
        return QFileInfo::exists(planted.base + "/" + entry.idString() + "/meta.json");
    };
    QSignalSpy resets(vm.model(), &QAbstractItemModel::modelReset);
    QSignalSpy insertions(vm.model(), &QAbstractItemModel::rowsInserted);

    vm.deleteRow(2); // the older photo
    ASSERT_TRUE(test::waitUntil([&] { return vm.canUndo() && vm.model()->rowCount() == 2; }, 10000));
    EXPECT_TRUE(vm.deleteToastShown());
    EXPECT_TRUE(vm.deleteToastMovedToTrash());
    vm.deleteRow(0); // the newest video
    ASSERT_TRUE(test::waitUntil([&] { return vm.model()->rowCount() == 1; }, 10000));
    ASSERT_TRUE(vm.canUndo());
    EXPECT_FALSE(inHistory(planted.older));
    EXPECT_FALSE(inHistory(planted.newest));

    // Undo puts back the newest delete, in its place, as an inserted row;
    // the toast goes and the earlier delete stays in the Trash.
    vm.undoDelete();
    EXPECT_FALSE(vm.deleteToastShown());
    EXPECT_FALSE(vm.canUndo());
    ASSERT_TRUE(test::waitUntil([&] { return vm.model()->rowCount() == 2; }, 10000));
    EXPECT_EQ(role(*vm.model(), 0, HistoryListModel::IdRole), planted.newest.idString());
    EXPECT_EQ(role(*vm.model(), 1, HistoryListModel::IdRole), planted.middle.idString());
    EXPECT_TRUE(inHistory(planted.newest));
    EXPECT_FALSE(inHistory(planted.older));
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(insertions.count(), 1);
    vm.undoDelete(); // no toast: nothing to undo
    vm.shown();      // the screen shown again rereads the records
    test::settle(store);
    EXPECT_EQ(vm.model()->rowCount(), 2);
    EXPECT_FALSE(inHistory(planted.older));

    // Held (pointer or keyboard on the toast) it stays past its time; once
    // let go it hides after its time, and then nothing can be undone.
    vm.deleteRow(1);
    ASSERT_TRUE(test::waitUntil([&] { return vm.canUndo(); }, 10000));
    vm.holdDeleteToast(true);
    QTest::qWait(600);
    EXPECT_TRUE(vm.canUndo());
    vm.holdDeleteToast(false);
    ASSERT_TRUE(test::waitUntil([&] { return !vm.deleteToastShown(); }, 2000));
    vm.undoDelete();
    test::settle(store);
    EXPECT_FALSE(inHistory(planted.middle));
    EXPECT_EQ(vm.model()->rowCount(), 1);
}

TEST(HistoryThumbnailProvider, DecodesOffTheCallingThreadAndCapsAHugeThumbnail)
{
    const QString base = test::freshFolder("history-thumbs");
    // The folder takes the canonical spelling of the id, the form the provider accepts; a
    // lower-case spelling is refused further down.
    const QString id = HistoryEntry::canonicalId(QUuid::createUuid());
    QDir().mkpath(base + "/" + id);
    // 8192×8192 in colour: decoding it whole would need 256 MiB, twice the
    // reader's allocation limit, so only a decode scaled on the way passes.
    ASSERT_TRUE(test::runTool(QStringLiteral("ffmpeg"),
                              {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0x3366cc:s=8192x8192", "-frames:v",
                               "1", "-q:v", "5", base + "/" + id + "/thumb.jpg"}));

    HistoryThumbnailProvider provider(base);
    // The caller owns the returned response, and likewise the texture factory taken from it below,
    // so both go into smart pointers.
    std::unique_ptr<QQuickImageResponse> response(
        provider.requestImageResponse(id + QStringLiteral("/thumb.jpg"), QSize()));
    QSignalSpy finished(response.get(), &QQuickImageResponse::finished);
    ASSERT_TRUE(finished.wait(30000));
    std::unique_ptr<QQuickTextureFactory> factory(response->textureFactory());
    ASSERT_NE(factory, nullptr);
    const QImage image = factory->image();
    ASSERT_FALSE(image.isNull());
    // An empty requested size leaves the provider's own cap in force: 8192 is reduced 32 times to
    // 256 on both sides.
    EXPECT_EQ(image.size(), QSize(256, 256)); // capped
    // The null check comes first because a null thread also differs from the current one; without
    // it the next line would pass even if no decode had been recorded.
    EXPECT_NE(provider.lastDecodeThread(), nullptr);
    EXPECT_NE(provider.lastDecodeThread(), QThread::currentThread());
    EXPECT_NE(qRed(image.pixel(10, 10)), 0); // a real picture, not a black fill
    const QRgb pixel = image.pixel(128, 128);
    // JPEG is lossy, so the blue of the source colour, 0xcc or 204, may come back anywhere from
    // 192 to 216.
    EXPECT_NEAR(qBlue(pixel), 0xcc, 12);
    // A 16:9 picture keeps its aspect under the cap.
    ASSERT_TRUE(test::runTool(QStringLiteral("ffmpeg"),
                              {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0x3366cc:s=1920x1080", "-frames:v",
                               "1", "-q:v", "5", base + "/" + id + "/wide.jpg"}));
    // The long side is cut to 256 and the short one follows: 1080 × 256 / 1920 = 144.
    EXPECT_EQ(provider.load(id + "/wide.jpg", {}).size(), QSize(256, 144)); // aspect kept

    // A smaller request is honoured; a repeated one comes from the cache.
    EXPECT_EQ(provider.load(id + "/thumb.jpg", QSize(64, 64)).size(), QSize(64, 64));
    // The count is taken after the first 64×64 load, so that load's decode is already included and
    // the second one must leave the number unchanged.
    const int decodes = provider.decodeCount();
    EXPECT_EQ(provider.load(id + "/thumb.jpg", QSize(64, 64)).size(), QSize(64, 64));
    EXPECT_EQ(provider.decodeCount(), decodes);

    // Only one canonical folder and one plain file name resolve.
    QFile outside(base + "/secret.jpg");
    // A real JPEG is placed beside the id folder, so a null result for the paths leading to it
    // means they were refused and not that the file was absent.
    ASSERT_TRUE(QFile::copy(base + "/" + id + "/thumb.jpg", outside.fileName()));
    // The list covers climbing out with "..", before and after a valid id, a name without a
    // folder, a lower-case id, an empty file name, and a well-formed path to a file that does not
    // exist.
    for (const QString& bad : {QStringLiteral("../secret.jpg"), id + "/../../secret.jpg", QStringLiteral("secret.jpg"),
                               id.toLower() + "/thumb.jpg", id + "/", id + "/missing.jpg"})
        EXPECT_TRUE(provider.load(bad, {}).isNull()) << bad.toStdString();
}

namespace {

// The history screen in a window of its own, on `store`, with the thumbnail
// provider the shell registers.
class ScreenScene {
public:
    // `document`: QML whose root has the screen's `store`, `viewModel` and
    // closed(); the screen alone when null.
    ScreenScene(const char* name, HistoryStore& store, const char* language = "en", const char* document = nullptr)
        : services_(name, language)
    {
        if (qEnvironmentVariableIsEmpty("QT_QUICK_CONTROLS_STYLE"))
            QQuickStyle::setStyle(QStringLiteral("Basic"));
        engine_.addImageProvider(QLatin1String(HistoryThumbnailProvider::providerId),
                                 new HistoryThumbnailProvider(store.baseDirectory()));
        QQmlComponent component(&engine_);
        if (document)
            component.setData(document, QUrl(QStringLiteral("qrc:/test/HistoryScene.qml")));
        else
            component.loadUrl(QUrl(QStringLiteral("qrc:/Kestrel/history/HistoryScreen.qml")));
        QObject* object = component.createWithInitialProperties(
            {{QStringLiteral("store"), QVariant::fromValue(&store)}});
        root_ = qobject_cast<QQuickItem*>(object);
        if (!root_) {
            ADD_FAILURE() << component.errorString().toStdString();
            delete object;
            return;
        }
        window_ = std::make_unique<QQuickWindow>();
        window_->resize(560, 640);
        root_->setSize(QSizeF(560, 640));
        root_->setParentItem(window_->contentItem());
        window_->show();
        window_->requestActivate();
        EXPECT_TRUE(test::waitUntil([this] { return window_->isExposed(); }));
    }
    ~ScreenScene()
    {
        delete root_;
        window_.reset();
    }

    QQuickItem* root() const { return root_; }
    QQuickWindow& window() { return *window_; }
    HistoryViewModel* viewModel() const { return root_->property("viewModel").value<HistoryViewModel*>(); }
    // Walks the visual tree: list delegates are not QObject children of the screen.
    QList<QQuickItem*> items(const char* name) const
    {
        QList<QQuickItem*> found;
        // From the window's content: popups live in its overlay, beside the screen.
        QList<QQuickItem*> pending{window_->contentItem()};
        // Taking from the front and appending children at the back walks the tree level by level.
        // Siblings come in child order, which need not be the order of the rows on screen.
        while (!pending.isEmpty()) {
            QQuickItem* item = pending.takeFirst();
            if (item->objectName() == QLatin1String(name))
                found.append(item);
            pending.append(item->childItems());
        }
        return found;
    }
    // Searches the QObject tree and gives null if nothing matches. It suits items declared in the
    // screen itself; list delegates and popup contents need items().
    QQuickItem* item(const char* name) const { return root_->findChild<QQuickItem*>(QLatin1String(name)); }

    void save(const char* file)
    {
        const QString dir = QStringLiteral(KESTREL_BINARY_DIR "/screenshots");
        QDir().mkpath(dir);
        EXPECT_TRUE(window_->grabWindow().save(dir + "/" + file));
    }

private:
    // Declared before the engine so that the language is already selected when the screen is
    // built, and so that the services are destroyed after the engine.
    Services services_;
    QQmlEngine engine_;
    std::unique_ptr<QQuickWindow> window_;
    QQuickItem* root_ = nullptr;
};

} // namespace

TEST(HistoryScreen, ShowsTheRowsWithThumbnailsAndDeletesWithTheKeyboard)
{
    PlantedHistory planted;
    HistoryStore store(planted.base);
    ASSERT_TRUE(loaded(store, 3));
    ScreenScene scene("screen-list", store);
    ASSERT_NE(scene.root(), nullptr);
    HistoryViewModel* vm = scene.viewModel();
    ASSERT_NE(vm, nullptr);

    ASSERT_TRUE(test::waitUntil([&] { return scene.items("historyThumbnail").size() == 3; }));
    // The two planted thumbnails arrive through the provider; the third row shows the placeholder.
    ASSERT_TRUE(test::waitUntil([&] {
        // Each comparison adds 0 or 1. With pictures for the newest and the oldest capture but not
        // the middle one, the sum is 1 + 0 + 1 = 2, and a third Ready would fail the wait.
        int ready = 0;
        for (QQuickItem* image : scene.items("historyThumbnail"))
            ready += image->property("status").toInt() == 1; // Image.Ready
        return ready == 2;
    }, 10000)) << [&] {
        // This text is built only if the wait fails, since a streamed message is evaluated on
        // failure alone. It lists the source and status of each thumbnail.
        std::string states;
        for (QQuickItem* image : scene.items("historyThumbnail"))
            states += image->property("source").toString().toStdString() + " status "
                + std::to_string(image->property("status").toInt()) + "\n";
        return states;
    }();
    EXPECT_FALSE(scene.item("historyEmptyState")->isVisible());
    EXPECT_TRUE(scene.item("historyList")->isVisible());
    scene.save("history-list.png");

    // The list has focus: Down selects the second row, Delete removes it.
    QQuickItem* list = scene.item("historyList");
    // Focus arrives after the window is activated, and key presses sent before that would not
    // reach the list.
    ASSERT_TRUE(test::waitUntil([&] { return list->hasActiveFocus(); }));
    QTest::keyClick(&scene.window(), Qt::Key_Down);
    // The list starts on row 0, so one Down gives 1, which is the middle photo whose folder is
    // checked after Delete.
    EXPECT_EQ(list->property("currentIndex").toInt(), 1);
    QTest::keyClick(&scene.window(), Qt::Key_Delete);
    ASSERT_TRUE(test::waitUntil([&] { return vm->model()->rowCount() == 2; }, 10000));
    EXPECT_FALSE(QFileInfo::exists(planted.base + "/" + planted.middle.idString()));

    // Enter opens the current row's preview; Esc closes the screen.
    QTest::keyClick(&scene.window(), Qt::Key_Return);
    EXPECT_TRUE(vm->previewOpen());
    // The signal is named with SIGNAL() because it belongs to the QML screen and has no C++ member
    // function to point to.
    QSignalSpy closed(scene.root(), SIGNAL(closed()));
    QTest::keyClick(&scene.window(), Qt::Key_Escape);
    EXPECT_EQ(closed.count(), 1);
}

TEST(HistoryScreen, AnEmptyHistoryShowsTheEmptyStateInsteadOfTheList)
{
    HistoryStore store(test::freshFolder("history-empty"));
    ScreenScene scene("screen-empty", store);
    ASSERT_NE(scene.root(), nullptr);
    QQuickItem* empty = scene.item("historyEmptyState");
    ASSERT_NE(empty, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return empty->isVisible(); }));
    EXPECT_FALSE(scene.item("historyList")->isVisible());
    EXPECT_EQ(scene.item("historyEmptyText")->property("text").toString(), QStringLiteral("No captures yet"));
    scene.save("history-empty.png");

    QSignalSpy closed(scene.root(), SIGNAL(closed()));
    // Emits the button's clicked signal directly, so this checks what the button does and not
    // where it lies or whether a mouse press reaches it.
    QMetaObject::invokeMethod(scene.item("historyCloseButton"), "clicked");
    EXPECT_EQ(closed.count(), 1);
}

TEST(HistoryScreen, TheContextMenuDeletesTheRowItWasOpenedOn)
{
    PlantedHistory planted;
    HistoryStore store(planted.base);
    ASSERT_TRUE(loaded(store, 3));
    ScreenScene scene("screen-menu", store);
    ASSERT_NE(scene.root(), nullptr);
    // Delegates are created as the list needs them, so the row has to exist before its position
    // can be computed.
    ASSERT_TRUE(test::waitUntil([&] { return scene.items("historyRow2").size() == 1; }));

    QQuickItem* row = scene.items("historyRow2").first();
    const QPoint onRow = row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint();
    QTest::mouseClick(&scene.window(), Qt::RightButton, {}, onRow);
    QQuickItem* action = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        // The menu's item may not exist yet, so it is looked up again on each poll. Requiring a
        // width above zero means it has been laid out, and its middle is then a usable click
        // position.
        const auto found = scene.items("historyDeleteAction");
        action = found.isEmpty() ? nullptr : found.first();
        return action && action->isVisible() && action->width() > 0;
    }));
    EXPECT_EQ(action->property("text").toString(), QStringLiteral("Delete"));
    const QPoint onAction = action->mapToScene(QPointF(action->width() / 2, action->height() / 2)).toPoint();
    QTest::mouseClick(&scene.window(), Qt::LeftButton, {}, onAction);
    ASSERT_TRUE(test::waitUntil([&] { return scene.viewModel()->model()->rowCount() == 2; }, 10000));
    // The oldest capture, the row clicked, must go while the newest stays. The newest is row 0,
    // where the list starts, so deleting the current row instead would be caught.
    EXPECT_FALSE(QFileInfo::exists(planted.base + "/" + planted.older.idString()));
    EXPECT_TRUE(QFileInfo::exists(planted.base + "/" + planted.newest.idString()));
}

TEST(HistoryScreen, InArabicTheRowsReadFromTheRight)
{
    PlantedHistory planted;
    HistoryStore store(planted.base);
    ASSERT_TRUE(loaded(store, 3));
    ScreenScene scene("screen-ar", store, "ar");
    ASSERT_NE(scene.root(), nullptr);
    ASSERT_TRUE(test::waitUntil([&] {
        int ready = 0;
        for (QQuickItem* image : scene.items("historyThumbnail"))
            ready += image->property("status").toInt() == 1;
        return ready == 2;
    }, 10000));
    QQuickItem* title = scene.item("historyTitle");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->property("text").toString(), QStringLiteral("السجل"));
    QQuickItem* thumbnail = scene.items("historyThumbnail").first();
    EXPECT_GT(thumbnail->mapToScene(QPointF(0, 0)).x(), scene.window().width() / 2.0);
    scene.save("history-list-ar.png");

    // The delete toast reads from the right too: its Undo comes last, on the left.
    test::trashFolder();
    scene.viewModel()->deleteRow(0);
    QQuickItem* toast = scene.item("historyDeleteToast");
    ASSERT_TRUE(test::waitUntil([&] { return toast->opacity() == 1.0; }, 10000));
    QQuickItem* text = scene.item("historyDeleteToastText");
    QQuickItem* undo = scene.item("historyUndoButton");
    EXPECT_EQ(text->property("text").toString(), QStringLiteral("نُقل إلى المهملات"));
    EXPECT_LT(undo->mapToScene(QPointF(0, 0)).x(), text->mapToScene(QPointF(0, 0)).x());
    scene.save("history-delete-toast-ar.png");
}

// The touch idiom: dragging a row towards the leading edge reveals its delete
// action; pressing the action deletes that capture.
TEST(HistoryScreen, ASwipeRevealsTheDeleteAction)
{
    PlantedHistory planted;
    HistoryStore store(planted.base);
    ASSERT_TRUE(loaded(store, 3));
    ScreenScene scene("screen-swipe", store);
    ASSERT_NE(scene.root(), nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return scene.items("historyRow0").size() == 1; }));
    QQuickItem* row = scene.items("historyRow0").first();

    const QPointF start = row->mapToScene(QPointF(row->width() - 40, row->height() / 2));
    QTest::mousePress(&scene.window(), Qt::LeftButton, {}, start.toPoint());
    // Twenty steps of 15 pixels move the pointer 300 to the left, the point where the button is
    // released. The short waits let events run in between, so the row sees a gradual drag and not
    // one jump.
    for (int step = 1; step <= 20; ++step) {
        QTest::mouseMove(&scene.window(), (start - QPointF(step * 15, 0)).toPoint());
        QTest::qWait(5);
    }
    QTest::mouseRelease(&scene.window(), Qt::LeftButton, {}, (start - QPointF(300, 0)).toPoint());
    // The swipe group is reached as a plain QObject through the property system, because its C++
    // class is not part of Qt's public API.
    QObject* swipe = row->property("swipe").value<QObject*>();
    ASSERT_NE(swipe, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return swipe->property("complete").toBool(); }))
        << "position " << swipe->property("position").toDouble();
    EXPECT_EQ(scene.viewModel()->model()->rowCount(), 3) << "revealing alone deletes nothing";
    scene.save("history-swipe.png");

    // Aims half a row height in from the right edge, the centre of a square as tall as the row:
    // for a row 80 high, 40 from the edge.
    const QPoint action = row->mapToScene(QPointF(row->width() - row->height() / 2, row->height() / 2)).toPoint();
    QTest::mouseClick(&scene.window(), Qt::LeftButton, {}, action);
    ASSERT_TRUE(test::waitUntil([&] { return scene.viewModel()->model()->rowCount() == 2; }, 10000));
    EXPECT_FALSE(QFileInfo::exists(planted.base + "/" + planted.newest.idString()));
}

namespace {

// The screen with the preview sheet over it as the camera screen's sheets
// present it: open while the view model's preview is, Esc closes it through
// closePreview(), and closing hands the keyboard back to where it was.
constexpr auto withPreviewSheet = R"(
import QtQuick
import Kestrel
Item {
    id: root
    property alias store: screen.store
    readonly property HistoryViewModel viewModel: screen.viewModel
    signal closed()
    HistoryScreen {
        id: screen
        anchors.fill: parent
        onClosed: root.closed()
    }
    Sheet {
        objectName: "previewStandIn"
        open: screen.viewModel.previewOpen
        onClosed: screen.viewModel.closePreview()
        Rectangle { color: "#333"; focus: true }
    }
}
)";

// The row delegates drawn focused.
QStringList rowsDrawnFocused(const ScreenScene& scene)
{
    QStringList rows;
    for (int row = 0; row < 3; ++row) {
        const auto found = scene.items(("historyRow" + std::to_string(row)).c_str());
        if (!found.isEmpty() && found.first()->property("showsFocus").toBool())
            rows << found.first()->objectName();
    }
    return rows;
}

} // namespace

// Coming back from a preview the list has the keyboard again, but no row is
// the keyboard's: Delete (and Enter) do nothing until the user moves to one.
TEST(HistoryScreen, TheDeleteKeyActsOnlyOnTheRowDrawnFocused)
{
    PlantedHistory planted;
    test::trashFolder();
    HistoryStore store(planted.base);
    ASSERT_TRUE(loaded(store, 3));
    ScreenScene scene("screen-armed", store, "en", withPreviewSheet);
    ASSERT_NE(scene.root(), nullptr);
    HistoryViewModel* vm = scene.viewModel();
    QQuickItem* list = scene.item("historyList");
    QQuickItem* sheet = scene.item("previewStandIn");
    ASSERT_TRUE(vm && list && sheet);
    ASSERT_TRUE(test::waitUntil([&] { return scene.items("historyRow1").size() == 1 && list->hasActiveFocus(); }));
    const auto inHistory = [&](const HistoryEntry& entry) {
        return QFileInfo::exists(planted.base + "/" + entry.idString());
    };
    // Opens the row's preview with a click and leaves it with Esc.
    const auto openAndReturn = [&](int row) {
        QQuickItem* item = scene.items(("historyRow" + std::to_string(row)).c_str()).first();
        QTest::mouseClick(&scene.window(), Qt::LeftButton, {},
                          item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
        ASSERT_TRUE(vm->previewOpen());
        ASSERT_TRUE(test::waitUntil([&] { return sheet->property("isOpen").toBool(); }));
        QTest::keyClick(&scene.window(), Qt::Key_Escape);
        EXPECT_FALSE(vm->previewOpen());
        ASSERT_TRUE(test::waitUntil([&] { return !sheet->property("isShown").toBool() && list->hasActiveFocus(); }));
    };

    openAndReturn(1);
    EXPECT_EQ(list->property("currentIndex").toInt(), 1);
    EXPECT_TRUE(rowsDrawnFocused(scene).isEmpty());
    QTest::keyClick(&scene.window(), Qt::Key_Delete);
    QTest::keyClick(&scene.window(), Qt::Key_Return);
    test::settle(store);
    EXPECT_FALSE(vm->previewOpen()) << "Enter opened a row not drawn focused";
    EXPECT_EQ(vm->model()->rowCount(), 3);
    EXPECT_TRUE(inHistory(planted.middle));
    EXPECT_FALSE(vm->deleteToastShown());

    // An arrow key moves to a row, which is then drawn focused and deleted.
    QTest::keyClick(&scene.window(), Qt::Key_Down);
    EXPECT_EQ(rowsDrawnFocused(scene), QStringList{"historyRow2"});
    QTest::keyClick(&scene.window(), Qt::Key_Delete);
    ASSERT_TRUE(test::waitUntil([&] { return vm->model()->rowCount() == 2; }, 10000));
    EXPECT_FALSE(inHistory(planted.older));
    EXPECT_TRUE(inHistory(planted.middle));

    // So does coming back to the list with the Tab key.
    openAndReturn(0);
    EXPECT_TRUE(rowsDrawnFocused(scene).isEmpty());
    QTest::keyClick(&scene.window(), Qt::Key_Tab);
    ASSERT_FALSE(list->hasActiveFocus());
    QTest::keyClick(&scene.window(), Qt::Key_Backtab);
    ASSERT_TRUE(list->hasActiveFocus());
    EXPECT_EQ(rowsDrawnFocused(scene), QStringList{"historyRow0"});
    QTest::keyClick(&scene.window(), Qt::Key_Delete);
    ASSERT_TRUE(test::waitUntil([&] { return vm->model()->rowCount() == 1; }, 10000));
    EXPECT_FALSE(inHistory(planted.newest));
    EXPECT_TRUE(inHistory(planted.middle));
}

TEST(HistoryScreen, TheDeleteToastsUndoPutsTheCaptureBackFromTheMouseAndTheKeyboard)
{
    PlantedHistory planted;
    test::trashFolder();
    HistoryStore store(planted.base);
    ASSERT_TRUE(loaded(store, 3));
    ScreenScene scene("screen-undo", store);
    ASSERT_NE(scene.root(), nullptr);
    HistoryViewModel* vm = scene.viewModel();
    QQuickItem* list = scene.item("historyList");
    QQuickItem* toast = scene.item("historyDeleteToast");
    QQuickItem* text = scene.item("historyDeleteToastText");
    QQuickItem* undo = scene.item("historyUndoButton");
    ASSERT_TRUE(vm && list && toast && text && undo);
    ASSERT_TRUE(test::waitUntil([&] {
        int ready = 0;
        for (QQuickItem* image : scene.items("historyThumbnail"))
            ready += image->property("status").toInt() == 1;
        return ready == 2 && list->hasActiveFocus();
    }, 10000));
    EXPECT_FALSE(toast->isVisible());
    const QString folder = planted.base + "/" + planted.newest.idString();
    // Deletes the first row with the keyboard; waits for the toast in place.
    const auto deleteFirstRow = [&] {
        QTest::keyClick(&scene.window(), Qt::Key_Up);
        QTest::keyClick(&scene.window(), Qt::Key_Delete);
        ASSERT_TRUE(test::waitUntil([&] { return vm->model()->rowCount() == 2 && toast->opacity() == 1.0; }, 10000));
        ASSERT_FALSE(QFileInfo::exists(folder));
    };
    // Back in the history, in the rows, and in the view: that takes the
    // inserted row in with its next frame, the current row staying current
    // one lower (keys pressed before would act on the old layout).
    const auto restored = [&] {
        return test::waitUntil([&] {
            return vm->model()->rowCount() == 3 && QFileInfo::exists(folder)
                && list->property("currentIndex").toInt() == 1;
        }, 10000) && role(*vm->model(), 0, HistoryListModel::IdRole) == planted.newest.idString();
    };

    deleteFirstRow();
    EXPECT_EQ(text->property("text").toString(), QStringLiteral("Moved to Trash"));
    EXPECT_TRUE(undo->isVisible());
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(undo);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Button);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Undo"));
    scene.save("history-delete-toast.png");
    // The pointer resting on the toast keeps it.
    QTest::mouseMove(&scene.window(), toast->mapToScene(QPointF(10, toast->height() / 2)).toPoint());
    const QPoint onUndo = undo->mapToScene(QPointF(undo->width() / 2, undo->height() / 2)).toPoint();
    QTest::mouseClick(&scene.window(), Qt::LeftButton, {}, onUndo);
    ASSERT_TRUE(restored());
    ASSERT_TRUE(test::waitUntil([&] { return !toast->isVisible(); }));

    // Tab from the list reaches Undo; Space presses it and the keyboard goes back to the list.
    deleteFirstRow();
    QTest::keyClick(&scene.window(), Qt::Key_Tab);
    ASSERT_TRUE(undo->hasActiveFocus());
    QTest::keyClick(&scene.window(), Qt::Key_Space);
    ASSERT_TRUE(restored());
    EXPECT_TRUE(list->hasActiveFocus());

    // Ctrl+Z while the toast shows.
    deleteFirstRow();
    QTest::keyClick(&scene.window(), Qt::Key_Z, Qt::ControlModifier);
    ASSERT_TRUE(restored());

    // Without a Trash the toast says the capture is gone for good, with no Undo.
    {
        test::RefusingTrash refusing;
        deleteFirstRow();
    }
    EXPECT_EQ(text->property("text").toString(), QStringLiteral("Permanently deleted"));
    EXPECT_FALSE(undo->isVisible());
    EXPECT_FALSE(vm->canUndo());
    scene.save("history-delete-toast-no-trash.png");
}

// A stored photo entry whose files are partly missing or broken opens the
// photo preview on the images that decode, each under the title of the image
// it shows; with none left it says there is nothing to show. No blank page.
TEST(HistoryPhotoPreview, LeavesOutMissingAndUndecodableImagesAndTitlesTheRestByWhatTheyShow)
{
    enum class File { good, missing, garbage, cutShort };
    const struct Case {
        const char* what;
        File composed, full, pip;
        QStringList titles; // of the pages shown, in order
    } cases[] = {
        {"full image missing", File::good, File::missing, File::good, {"Composite", "Picture in Picture"}},
        {"composed image not a picture", File::garbage, File::good, File::good, {"Full Screen", "Picture in Picture"}},
        {"composed cut short, full missing", File::cutShort, File::missing, File::good, {"Picture in Picture"}},
        {"nothing decodes", File::garbage, File::missing, File::cutShort, {}},
    };
    const QString base = test::freshFolder("history-photo-preview");
    HistoryStore store(base);
    for (std::size_t i = 0; i < std::size(cases); ++i)
        plant(base, CaptureKind::photo, QDateTime::currentDateTimeUtc(), {"composed.jpg", "full.jpg", "pip.jpg"}, std::nullopt);
    ASSERT_TRUE(loaded(store, std::size(cases)));
    Services services("photo-preview");
    HistoryViewModel history;
    history.setStore(&store);
    QQmlEngine engine;
    QQuickWindow window;
    window.resize(480, 640);
    window.show();

    for (int row = 0; row < static_cast<int>(std::size(cases)); ++row) {
        const Case& c = cases[row];
        SCOPED_TRACE(c.what);
        history.open(row);
        ASSERT_TRUE(history.previewOpen());
        const QStringList urls = history.previewUrls();
        ASSERT_EQ(urls.size(), 3);
        const File files[] = {c.composed, c.full, c.pip};
        for (int i = 0; i < 3; ++i) {
            const QString path = QUrl(urls[i]).toLocalFile();
            QFile::remove(path);
            if (files[i] == File::missing)
                continue;
            QImage image(96, 64, QImage::Format_RGB32);
            image.fill(QColor::fromHsv(i * 100, 200, 220));
            QByteArray jpeg;
            QBuffer buffer(&jpeg);
            ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "JPEG", 90));
            if (files[i] == File::garbage)
                jpeg = QByteArray(2000, 'x');
            if (files[i] == File::cutShort)
                jpeg.truncate(20); // the JPEG marker and a little of its header
            test::writeFile(path, jpeg);
        }

        QQmlComponent component(&engine);
        component.setData("import Kestrel\nPhotoPreviewScreen { }", QUrl(QStringLiteral("qrc:/test/PhotoPreview.qml")));
        std::unique_ptr<QQuickItem> preview(qobject_cast<QQuickItem*>(
            component.createWithInitialProperties({{QStringLiteral("images"), urls}})));
        ASSERT_NE(preview, nullptr) << component.errorString().toStdString();
        preview->setParentItem(window.contentItem());
        preview->setSize(window.size());
        auto* vm = preview->property("viewModel").value<PhotoPreviewViewModel*>();
        ASSERT_NE(vm, nullptr);
        ASSERT_TRUE(test::waitUntil([&] { return !vm->loading(); }, 10000));

        QStringList shown;
        for (int page = 0; page < vm->count(); ++page)
            shown << services.languages().localized(
                vm->data(vm->index(page), PhotoPreviewViewModel::TitleKeyRole).toString());
        EXPECT_EQ(shown, c.titles);
        auto* title = preview->findChild<QQuickItem*>("previewTitle");
        auto* nothing = preview->findChild<QQuickItem*>("noPhotos");
        ASSERT_TRUE(title && nothing);
        EXPECT_EQ(nothing->isVisible(), c.titles.isEmpty());
        for (int page = 0; page < vm->count(); ++page) {
            vm->setSelection(page);
            EXPECT_EQ(title->property("text").toString(), c.titles[page]) << "page " << page;
        }
        if (row == 0) {
            vm->setSelection(0);
            QTest::qWait(300);
            const QString dir = QStringLiteral(KESTREL_BINARY_DIR "/screenshots");
            QDir().mkpath(dir);
            EXPECT_TRUE(window.grabWindow().save(dir + "/history-photo-preview-missing-full.png"));
        }
        history.closePreview();
    }
}
