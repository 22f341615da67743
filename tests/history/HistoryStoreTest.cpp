// Filing captures, loading the history and the newest thumbnail, with real
// movies made by the ffmpeg tool.
#include "HistoryTestSupport.h"

#include "core/services/JpegCodec.h"
#include "platform/Log.h"

#include <QDirIterator>
#include <QImage>
#include <QUrl>

#include <functional>

using namespace kestrel;
using test::await;
using test::settle;

namespace {

// The movies are made once for the suite because each one needs a run of ffmpeg, so tests must
// treat them as read-only. Stores are not shared: each test gets its own on a new folder.
class History : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const QString folder = test::freshFolder("movies");
        // The sizes differ on purpose. A thumbnail keeps its movie's size, so 160 × 120 or 320 ×
        // 240 tells which movie it was taken from.
        small = test::makeMovie(folder + "/small.mp4", 160, 120);
        large = test::makeMovie(folder + "/large.mp4", 320, 240);
        rotated = test::makeMovie(folder + "/rotated.mp4", 320, 240, 90);
    }

    // A store on a fresh folder whose first (empty) load has been published.
    std::unique_ptr<HistoryStore> newStore()
    {
        auto store = std::make_unique<HistoryStore>(test::freshFolder("History"));
        // Without this, the result of the first load could arrive in the middle of a test, for
        // example in one that counts entriesChanged signals.
        settle(*store);
        return store;
    }

    static QString folderOf(const HistoryStore& store, const HistoryEntry& entry) { return store.folderPath(entry); }

    // Static, because SetUpTestSuite runs before any fixture object exists and the paths must
    // outlive each single test.
    static inline QString small, large, rotated;
};

// A null image gives 0 × 0, so a missing thumbnail fails as a readable size mismatch instead of a
// null dereference.
std::pair<int, int> sizeOf(const ConstPixelBufferRef& image)
{
    return image ? std::pair{image->width(), image->height()} : std::pair{0, 0};
}

} // namespace

// A source's position in the list decides its file name, and a missing source does not move the
// later ones up. With {small, missing, large} the third movie is still front.mp4, and back.mp4 is
// left out.
TEST_F(History, VideoItemsAreNamedBySlotAndKeepGaps)
{
    struct Case {
        const char* what;
        QStringList sources;
        QStringList items;
    };
    // The folder is created but the file is not, so this path is well formed and simply has
    // nothing behind it.
    const QString missing = test::freshFolder("gone") + "/missing.mp4";
    const Case cases[] = {
        {"three, second missing", {small, missing, large}, {"pip.mp4", "front.mp4"}},
        {"five present", {small, large, small, large, small},
         {"pip.mp4", "back.mp4", "front.mp4", "extra_3.mp4", "extra_4.mp4"}},
        {"first missing", {missing, large}, {"back.mp4"}},
    };
    auto store = newStore();
    for (const auto& c : cases) {
        const auto entry = await(store->recordVideo(c.sources));
        ASSERT_TRUE(entry) << c.what;
        EXPECT_EQ(entry->items, c.items) << c.what;
        EXPECT_EQ(entry->kind, CaptureKind::video);
        EXPECT_EQ(entry->thumbnail, "thumb.jpg");
        // The copies are byte-for-byte the sources, in the entry's folder.
        const QStringList files = store->fileURLs(*entry);
        // Files and expected items are read in parallel, which relies on fileURLs keeping the
        // order of the entry's items.
        for (int i = 0; i < files.size(); ++i) {
            EXPECT_TRUE(files[i].startsWith(folderOf(*store, *entry) + "/"));
            // Turns an item name back into its index in the sources, since after a gap the two
            // lists no longer line up. In the first case item 1 is front.mp4, which gives slot 2,
            // the large movie. For extra_3.mp4 the character at position 6 is the slot number, 3;
            // this reads one digit, enough for the slots used here.
            const int slot = c.items[i] == "pip.mp4" ? 0 : c.items[i] == "back.mp4" ? 1 : c.items[i] == "front.mp4" ? 2
                                                                                        : c.items[i].mid(6, 1).toInt();
            EXPECT_EQ(test::readFile(files[i]), test::readFile(c.sources[slot])) << c.what << " " << c.items[i].toStdString();
        }
        // Thumbnail: the first item's still at its full size.
        const auto thumb = jpeg::decodeFile(store->thumbnailPath(*entry));
        // Where the first source is missing, the first item is the large movie; in the other cases
        // it is the small one.
        const auto expected = c.sources[0] == missing ? std::pair{320, 240} : std::pair{160, 120};
        EXPECT_EQ(sizeOf(thumb), expected) << c.what;
    }
}

// An empty list and a list of missing files are different requests: the first gives no entry and
// no folder, the second gives an entry without items that still appears in the history.
TEST_F(History, NothingToRecordMakesNoFolderButAllMissingMakesAnEmptyEntry)
{
    auto store = newStore();
    EXPECT_FALSE(await(store->recordVideo({})));
    EXPECT_TRUE(QDir(store->baseDirectory()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());

    const auto older = await(store->recordVideo({large}));
    const auto empty = await(store->recordVideo({"/nonexistent/a.mp4", ""}));
    ASSERT_TRUE(older && empty);
    EXPECT_TRUE(empty->items.isEmpty());
    // The record names a thumbnail even though none was written, so a thumbnail name in an entry
    // does not mean that the file exists.
    EXPECT_EQ(empty->thumbnail, "thumb.jpg");
    EXPECT_FALSE(QFileInfo::exists(store->thumbnailPath(*empty)));
    settle(*store);

    // The newest entry has no thumbnail: the lookup falls through to the older one.
    ASSERT_EQ(store->entries().size(), 2);
    // Entries are listed newest first, so the one recorded last is at index 0.
    EXPECT_EQ(store->entries()[0].id, empty->id);
    EXPECT_EQ(sizeOf(store->latestThumbnail()), (std::pair{320, 240}));
}

TEST_F(History, VideoThumbnailIsUprightLikeFfmpegShowsIt)
{
    auto store = newStore();
    const auto entry = await(store->recordVideo({rotated}));
    ASSERT_TRUE(entry);
    const QImage ours(store->thumbnailPath(*entry));

    const QString reference = test::freshFolder("reference") + "/frame.png";
    // The ffmpeg tool applies the display rotation itself when it decodes, which makes its frame
    // the reference. The picture does not change over time, so it does not matter exactly which
    // frame each side picks.
    ASSERT_TRUE(test::runTool("ffmpeg", {"-v", "error", "-y", "-ss", "0.1", "-i", rotated, "-frames:v", "1", reference}));
    const QImage theirs(reference);
    ASSERT_FALSE(theirs.isNull());
    // Fatal on a mismatch, because the sample points below are only valid inside a picture of the
    // upright size.
    ASSERT_EQ(ours.size(), theirs.size()) << "rotation not applied";
    // Comparing with the reference is not enough: if the movie had lost its rotation tag, both
    // pictures would be 320 × 240 and agree.
    EXPECT_EQ(ours.size(), QSize(240, 320));
    // The red and blue halves end up where FFmpeg puts them.
    for (const QPoint p : {QPoint(120, 40), QPoint(120, 280), QPoint(40, 100), QPoint(200, 220)}) {
        // After the quarter turn the halves lie above and below y = 160. Two of the points are in
        // the upper half (y = 40 and 100) and two in the lower (y = 280 and 220), so a turn the
        // wrong way swaps the colours and fails.
        const QColor a = ours.pixelColor(p), b = theirs.pixelColor(p);
        // The tolerance is for JPEG loss: our picture was stored as a JPEG, the reference as a
        // PNG.
        EXPECT_NEAR(a.red(), b.red(), 40) << p.x() << "," << p.y();
        EXPECT_NEAR(a.blue(), b.blue(), 40) << p.x() << "," << p.y();
    }
}

// The images left out in these cases are the null ones. An NV12 image is encoded like a BGRA one
// and gets its place in the items.
TEST_F(History, PhotoEntryLeavesOutAnImageThatCannotBeEncoded)
{
    auto store = newStore();
    auto nv12 = std::make_shared<PixelBuffer>(PixelFormat::nv12, 64, 48);
    // A value of 128 in both luma and chroma is a plain mid grey, so the encoder gets defined
    // content. One fill from plane 0 covers the buffer only as long as the planes follow each
    // other in one block.
    std::memset(nv12->data(0), 128, nv12->byteSize());
    struct Case {
        ConstPixelBufferRef composed, full, pip;
        QStringList items;
        // Whether a thumbnail file is expected. In these cases it goes with the composed image:
        // the entry that has just a pip image gets none.
        bool thumbnail;
    };
    const Case cases[] = {
        {test::solidImage(108, 192, 255, 0, 0), test::solidImage(90, 160, 0, 255, 0), nullptr,
         {"composed.jpg", "full.jpg"}, true},
        {test::solidImage(108, 192, 255, 0, 0), nv12, test::solidImage(30, 40, 0, 0, 255),
         {"composed.jpg", "full.jpg", "pip.jpg"}, true},
        {nullptr, nullptr, test::solidImage(30, 40, 0, 0, 255), {"pip.jpg"}, false},
    };
    for (const auto& c : cases) {
        const auto entry = await(store->recordPhoto(c.composed, c.full, c.pip));
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->kind, CaptureKind::photo);
        EXPECT_EQ(entry->items, c.items);
        for (const auto& file : store->fileURLs(*entry))
            EXPECT_TRUE(jpeg::decodeFile(file)) << file.toStdString();
        EXPECT_EQ(QFileInfo::exists(store->thumbnailPath(*entry)), c.thumbnail);
    }
    // Colours survive the round trip (BGRA order is not swapped).
    const auto first = jpeg::decodeFile(store->fileURLs(*await(store->recordPhoto(
        test::solidImage(16, 16, 255, 0, 0), nullptr, nullptr)))[0]);
    ASSERT_TRUE(first);
    // Pixels are stored B, G, R, A, so pure red has its 255 at index 2. Swapped channels would put
    // it at index 0 and fail both checks; the margins leave room for JPEG rounding.
    EXPECT_GT(first->data(0)[2], 240); // red
    EXPECT_LT(first->data(0)[0], 20);  // blue
}

TEST_F(History, ReloadSkipsBrokenAndMaliciousRecordsAndTouchesNothingOutside)
{
    auto store = newStore();
    const auto good = await(store->recordVideo({small}));
    ASSERT_TRUE(good);
    const QString base = store->baseDirectory();

    // A folder outside the history that must survive everything below.
    const QString outside = test::freshFolder("outside");
    test::writeFile(outside + "/precious.txt", "keep me");
    // A valid picture under the usual thumbnail name, so that the outside folder looks like an
    // entry folder to code that follows the link.
    test::writeFile(outside + "/thumb.jpg", test::readFile(store->thumbnailPath(*good)));

    // The folder does not have to exist, as writeFile creates the parents of the file it writes.
    const auto plant = [&](const QString& folder, const QByteArray& json) { test::writeFile(base + "/" + folder + "/meta.json", json); };
    // The planted records start from a real one, so they stay well formed and differ from it in a
    // chosen field. The exception is the one that is not JSON at all.
    const QByteArray goodJson = good->encode();
    QByteArray noThumbnail = goodJson;
    noThumbnail.replace(",\"thumbnail\":\"thumb.jpg\"", "");
    // QByteArray::replace does nothing when the text is not found. This stops the test if the
    // encoder's key order or spacing changes and the thumbnail field is no longer removed.
    ASSERT_NE(noThumbnail, goodJson);
    QByteArray wrongKind = goodJson;
    wrongKind.replace("\"video\"", "\"audio\"");
    QByteArray escapingId = goodJson;
    // Joined to the base folder as it stands, this id would climb out of the history.
    escapingId.replace(good->idString().toUtf8(), "../../outside");
    QByteArray escapingItem = goodJson;
    escapingItem.replace("\"pip.mp4\"", "\"../../../../../../../../etc/passwd\"");
    QByteArray absoluteItem = goodJson;
    absoluteItem.replace("\"pip.mp4\"", "\"/etc/passwd\"");
    plant("A-no-thumbnail", noThumbnail);
    plant("B-wrong-kind", wrongKind);
    plant("C-escaping-id", escapingId);
    plant("D-escaping-item", escapingItem);
    plant("E-absolute-item", absoluteItem);
    plant("F-not-json", "garbage");
    plant(".hidden", goodJson);
    test::writeFile(base + "/stray-file.txt", "not a folder");
    QDir().mkpath(base + "/G-no-record");
    // A link in the history pointing outside is not an entry folder.
    ASSERT_TRUE(QFile::link(outside, base + "/0F8C2A4E-1B3D-4E5F-8A9B-C0D1E2F3A4B5"));
    // The id in this record is the link's name, so a path built from the id would lead through the
    // link into the outside folder.
    QByteArray linked = goodJson;
    linked.replace(good->idString().toUtf8(), "0F8C2A4E-1B3D-4E5F-8A9B-C0D1E2F3A4B5");
    plant("H-addresses-the-link", linked);

    store->reload();
    settle(*store);
    // The record naming the link is in a folder of another name: not an entry.
    ASSERT_EQ(store->entries().size(), 1) << "only the real entry";
    // A copy: each delete reloads the store, which replaces its list.
    const QList<HistoryEntry> entries = store->entries();
    // Deleting whatever was loaded is the real trial: had a planted record been accepted, its
    // delete is what could reach files outside the entry's folder.
    for (const auto& entry : entries) {
        for (const auto& file : store->fileURLs(entry))
            EXPECT_TRUE(file.startsWith(base + "/" + entry.idString() + "/")) << file.toStdString();
        await(store->deleteEntry(entry));
    }
    settle(*store);
    EXPECT_EQ(test::readFile(outside + "/precious.txt"), "keep me");
    EXPECT_TRUE(QFileInfo::exists(outside + "/thumb.jpg"));
    EXPECT_TRUE(QFileInfo::exists("/etc/passwd"));
    // Shows that the delete really ran, so the outside files did not survive merely because
    // nothing was done.
    EXPECT_FALSE(QFileInfo::exists(folderOf(*store, *good)));
}

// Two loads overlap here: the first sees an empty history, the second sees one photo. The result
// of the first must be dropped when it reaches the main thread, because a newer reload has been
// requested by then.
TEST_F(History, OnlyTheNewestOfTwoQuickReloadsPublishes)
{
    auto store = newStore();
    int published = 0;
    // Connected after newStore has settled, so the initial load is not counted.
    QObject::connect(store.get(), &HistoryStore::entriesChanged, [&] { ++published; });
    log::captureForTests(true);
    // Throws away lines captured earlier, because the checks below count exact numbers of lines.
    log::takeCaptured();

    store->reload();
    // The first load finishes on the worker; its result waits for the main thread.
    store->worker().queue().sync([] {});
    // The photo is added through the worker and not with recordPhoto, because recording through
    // the store brings a reload of its own and would upset the count of two requests below.
    const auto added = store->worker().queue().sync([&] { return store->worker().addPhotoEntry(test::solidImage(8, 8, 1, 2, 3), nullptr, nullptr); });
    ASSERT_TRUE(added);
    store->reload();
    settle(*store);

    EXPECT_EQ(published, 1);
    ASSERT_EQ(store->entries().size(), 1);
    EXPECT_EQ(store->entries()[0].id, added->id);
    const auto lines = log::takeCaptured();
    log::captureForTests(false);
    // The load that found the photo is the one that reports count=1; the first load ran before the
    // photo was added.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("History reload completed count=1") != std::string::npos; }), 1);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("History reload requested token=") != std::string::npos; }), 2);
}

// Sorting by time must be stable: entries with the same createdAt stay in the order in which the
// folder listing gives them.
TEST_F(History, EqualTimesKeepTheListingOrder)
{
    auto store = newStore();
    MediaStorageWorker& worker = store->worker();
    for (int i = 0; i < 6; ++i) {
        HistoryEntry entry;
        entry.id = QUuid::createUuid();
        // The newer entry is written last, so a load that did not sort by time would be unlikely
        // to put it first by chance of creation order.
        entry.createdAt = i == 5 ? 200.0 : 100.0; // one newer entry, five equal
        entry.kind = CaptureKind::photo;
        // The record is written directly because the test needs chosen times. The work goes
        // through the worker's queue, and sync makes it fine to capture the loop's local entry by
        // reference.
        worker.queue().sync([&] {
            QDir().mkpath(worker.folderPath(entry.id));
            worker.writeRecord(entry, worker.folderPath(entry.id));
        });
    }
    // The expected order comes from the file system, which promises no particular one. It is
    // therefore read after the last folder is made, and no folder may be added or removed before
    // the reload.
    QStringList listing;
    QDirIterator it(store->baseDirectory(), QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    while (it.hasNext())
        listing.push_back(QFileInfo(it.next()).fileName());

    store->reload();
    settle(*store);
    ASSERT_EQ(store->entries().size(), 6);
    EXPECT_EQ(store->entries()[0].createdAt, 200.0);
    QStringList loaded;
    for (int i = 1; i < 6; ++i)
        loaded.push_back(store->entries()[i].idString());
    // Folder names are the entry ids, so taking out the newest leaves the five equal ones to
    // compare in order.
    listing.removeAll(store->entries()[0].idString());
    EXPECT_EQ(loaded, listing);
}

TEST_F(History, NewestThumbnailIsCachedAndFollowsDeletes)
{
    auto store = newStore();
    EXPECT_FALSE(store->latestThumbnail());
    const auto older = await(store->recordVideo({large}));
    const auto newer = await(store->recordVideo({small}));
    ASSERT_TRUE(older && newer);
    settle(*store);
    ASSERT_EQ(sizeOf(store->latestThumbnail()), (std::pair{160, 120}));

    // Same newest entry: the cached picture is published again, not decoded again.
    const auto cached = store->latestThumbnail();
    store->reload();
    settle(*store);
    // This compares pointers, not pixels: a second decode would give an equal picture in another
    // buffer and fail.
    EXPECT_EQ(store->latestThumbnail(), cached);

    // Deleting the newest entry brings the next one's thumbnail.
    await(store->deleteEntry(*newer));
    settle(*store);
    ASSERT_EQ(store->entries().size(), 1);
    EXPECT_EQ(sizeOf(store->latestThumbnail()), (std::pair{320, 240}));

    // An empty history publishes no entries and no thumbnail.
    await(store->deleteEntry(*older));
    settle(*store);
    EXPECT_TRUE(store->entries().isEmpty());
    EXPECT_FALSE(store->latestThumbnail());
}

TEST_F(History, ADeleteGoesToTheTrashAndUndoPutsItBackInPlace)
{
    auto store = newStore();
    // Called before the delete because it also creates the data folder in which the Trash is made.
    const QString trash = test::trashFolder();
    const auto kept = await(store->recordPhoto(test::solidImage(8, 8, 10, 20, 30), nullptr, nullptr));
    const auto trashed = await(store->recordPhoto(test::solidImage(8, 8, 200, 100, 0), nullptr, nullptr));
    ASSERT_TRUE(kept && trashed);
    settle(*store);
    // A copy of the list in its original order. The undo must bring back the same entries in the
    // same places, which works because the time they are sorted by comes back with the record.
    const QList<HistoryEntry> both = store->entries();
    ASSERT_EQ(both.size(), 2);
    const QString folder = folderOf(*store, *trashed);
    // Read before the move, so that the bytes can be compared both in the Trash and after the
    // undo.
    const QByteArray record = test::readFile(folder + "/meta.json");
    const QByteArray photo = test::readFile(folder + "/composed.jpg");
    ASSERT_FALSE(photo.isEmpty());

    const EntryDeletion deletion = await(store->moveEntryToTrash(*trashed));
    ASSERT_EQ(deletion.outcome, EntryDeletion::Outcome::movedToTrash);
    EXPECT_EQ(deletion.entry, *trashed);
    EXPECT_FALSE(QFileInfo::exists(folder));
    // The whole folder, in the desktop's Trash with the note that lets the
    // desktop's own Trash view put it back too.
    EXPECT_TRUE(deletion.pathInTrash.startsWith(trash + "/files/")) << deletion.pathInTrash.toStdString();
    EXPECT_EQ(test::readFile(deletion.pathInTrash + "/meta.json"), record);
    EXPECT_EQ(test::readFile(deletion.pathInTrash + "/composed.jpg"), photo);
    // The note is found by the folder's name in the Trash, not by the entry id, since a Trash may
    // rename what it takes in to avoid a clash.
    const QString note = trash + "/info/" + QFileInfo(deletion.pathInTrash).fileName() + ".trashinfo";
    // The Trash format stores the original path percent-encoded with the slashes kept, hence the
    // exclusion of "/".
    EXPECT_TRUE(test::readFile(note).contains("Path=" + QUrl::toPercentEncoding(folder, "/"))) << test::readFile(note).toStdString();

    // Neither the delete's own reload nor a later one brings it back.
    settle(*store);
    ASSERT_EQ(store->entries(), QList<HistoryEntry>{*kept});
    store->reload();
    settle(*store);
    ASSERT_EQ(store->entries(), QList<HistoryEntry>{*kept});

    ASSERT_TRUE(await(store->restoreEntry(deletion)));
    settle(*store);
    EXPECT_EQ(store->entries(), both);
    EXPECT_EQ(test::readFile(folder + "/meta.json"), record);
    EXPECT_EQ(test::readFile(folder + "/composed.jpg"), photo);
    EXPECT_FALSE(QFileInfo::exists(deletion.pathInTrash));
    EXPECT_FALSE(QFileInfo::exists(note));
    store->reload();
    settle(*store);
    EXPECT_EQ(store->entries(), both) << "a reload after the undo changes nothing";

    // Put back once: a second undo finds nothing in the Trash.
    EXPECT_FALSE(await(store->restoreEntry(deletion)));
    // The failed second undo must also leave the restored folder as it was.
    EXPECT_EQ(test::readFile(folder + "/meta.json"), record);
}

// The way back is the entry's own folder; what is in the Trash at the
// remembered place must still be that entry's real folder, and nothing in
// the history is replaced.
TEST_F(History, ARestoreMovesOnlyTheEntrysOwnFolderAndNeverOverAnother)
{
    auto store = newStore();
    // Called for its side effect of creating the data folder; the returned path is not needed.
    test::trashFolder();
    const QString elsewhere = test::freshFolder("elsewhere");
    struct Case {
        const char* what;
        // Changes the deletion or the files after the move to the Trash.
        std::function<void(EntryDeletion&, const QString& folder)> tamper;
    };
    const Case cases[] = {
        {"the folder is back in the history already",
         [](EntryDeletion&, const QString& folder) { test::writeFile(folder + "/meta.json", "{}"); }},
        {"the Trash was emptied and the name taken by another capture's folder",
         [](EntryDeletion& d, const QString&) {
             QDir(d.pathInTrash).removeRecursively();
             HistoryEntry other = d.entry;
             // A new id makes this a valid record of another entry, so the place is right and the
             // content is what gives it away.
             other.id = QUuid::createUuid();
             test::writeFile(d.pathInTrash + "/meta.json", other.encode());
         }},
        {"a link in the Trash to the folder, moved elsewhere",
         [&](EntryDeletion& d, const QString&) {
             // The link leads to the right folder with the right record, so it can be told apart
             // only by being a link.
             const QString moved = elsewhere + "/" + d.entry.idString();
             ASSERT_TRUE(QDir().rename(d.pathInTrash, moved));
             ASSERT_TRUE(QFile::link(moved, d.pathInTrash));
         }},
        {"a place outside any Trash",
         [&](EntryDeletion& d, const QString&) {
             // Here the folder is real and its name and record are right; what rules it out is
             // that the path is not in a Trash.
             const QString moved = elsewhere + "/copy/" + d.entry.idString();
             QDir().mkpath(elsewhere + "/copy");
             ASSERT_TRUE(QDir().rename(d.pathInTrash, moved));
             d.pathInTrash = moved;
         }},
        {"removed for good", [](EntryDeletion& d, const QString&) { d.outcome = EntryDeletion::Outcome::removed; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto entry = await(store->recordPhoto(test::solidImage(4, 4, 1, 2, 3), nullptr, nullptr));
        ASSERT_TRUE(entry);
        const QString folder = folderOf(*store, *entry);
        EntryDeletion deletion = await(store->moveEntryToTrash(*entry));
        ASSERT_EQ(deletion.outcome, EntryDeletion::Outcome::movedToTrash);
        c.tamper(deletion, folder);
        // Read after the tampering. In the first case this is "{}", which must not be overwritten.
        // In the others there is no file and readFile gives empty bytes, so the later comparison
        // shows that nothing was put there.
        const QByteArray before = test::readFile(folder + "/meta.json");

        EXPECT_FALSE(await(store->restoreEntry(deletion)));
        EXPECT_EQ(test::readFile(folder + "/meta.json"), before);
        // QFileInfo::exists follows links and is false for one whose target is gone, so a link is
        // accepted separately.
        EXPECT_TRUE(QFileInfo::exists(deletion.pathInTrash) || QFileInfo(deletion.pathInTrash).isSymLink())
            << "what is in the Trash stays there";
        // Clears what the first case wrote into the history, so that the list at the end can be
        // expected to be empty.
        QDir(folder).removeRecursively();
    }
    settle(*store);
    EXPECT_TRUE(store->entries().isEmpty());
}

TEST_F(History, WithoutAUsableTrashADeleteRemovesTheFolderForGood)
{
    auto store = newStore();
    const auto entry = await(store->recordPhoto(test::solidImage(8, 8, 9, 9, 9), nullptr, nullptr));
    ASSERT_TRUE(entry);
    const QString folder = folderOf(*store, *entry);
    // Declared outside the block so that the result outlives the refusing Trash. The Trash works
    // again by the time the restore is tried, so the refusal there comes from the deletion's own
    // outcome.
    EntryDeletion deletion;
    {
        test::RefusingTrash refusing;
        deletion = await(store->moveEntryToTrash(*entry));
    }
    EXPECT_EQ(deletion.outcome, EntryDeletion::Outcome::removed);
    EXPECT_TRUE(deletion.pathInTrash.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_FALSE(await(store->restoreEntry(deletion)));
    settle(*store);
    EXPECT_TRUE(store->entries().isEmpty());
}

TEST_F(History, AHugeThumbnailIsDecodedScaledDown)
{
    // 8192 × 8192 would take 256 MiB as BGRA; the decoder's 1/8 scaling
    // brings it to 1024 × 1024. A linked thumbnail is not read at all.
    auto store = newStore();
    const auto older = await(store->recordVideo({large}));
    const auto newer = await(store->recordVideo({small}));
    ASSERT_TRUE(older && newer);
    const QString huge = test::freshFolder("huge") + "/huge.jpg";
    ASSERT_TRUE(test::runTool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=green:s=8192x8192",
                                         "-frames:v", "1", huge}));
    // A new store on the same folder each time: the store caches the newest thumbnail by entry.
    auto reopened = [&] {
        auto again = std::make_unique<HistoryStore>(store->baseDirectory());
        settle(*again);
        return again;
    };
    // QFile::copy and QFile::link do not replace an existing file, so the old thumbnail has to go
    // first, here and below.
    QFile::remove(store->thumbnailPath(*newer));
    ASSERT_TRUE(QFile::copy(huge, store->thumbnailPath(*newer)));
    EXPECT_EQ(sizeOf(reopened()->latestThumbnail()), (std::pair{1024, 1024}));

    QFile::remove(store->thumbnailPath(*newer));
    ASSERT_TRUE(QFile::link(store->thumbnailPath(*older), store->thumbnailPath(*newer)));
    EXPECT_EQ(sizeOf(reopened()->latestThumbnail()), (std::pair{320, 240})) << "the link is skipped, not followed";
}

TEST_F(History, RemoveFilesSkipsMissingAndStopsWhenCancelled)
{
    const QString folder = test::freshFolder("remove");
    // The missing file stands in the middle, so the removal of b.mp4 shows that a missing one does
    // not end the run.
    const QStringList files = {folder + "/a.mp4", folder + "/missing.mp4", folder + "/b.mp4"};
    test::writeFile(files[0], "a");
    test::writeFile(files[2], "b");

    std::stop_source cancelled;
    // Stopped before the call, which makes the outcome certain: no file may be removed, whatever
    // the timing.
    cancelled.request_stop();
    await(HistoryStore::removeFiles(files, cancelled.get_token()));
    EXPECT_TRUE(QFileInfo::exists(files[0]) && QFileInfo::exists(files[2]));

    await(HistoryStore::removeFiles(files));
    EXPECT_FALSE(QFileInfo::exists(files[0]) || QFileInfo::exists(files[2]));
}

TEST_F(History, RecordingLogsItsOutcome)
{
    auto store = newStore();
    log::captureForTests(true);
    log::takeCaptured();
    await(store->recordVideo({small}));
    // The empty list is what gives the success=false line expected below.
    await(store->recordVideo({}));
    await(store->recordPhoto(test::solidImage(4, 4, 0, 0, 0), nullptr, nullptr));
    const auto lines = log::takeCaptured();
    log::captureForTests(false);
    const auto has = [&lines](const char* text) {
        // Matches part of a line, so the rest of the message may change without breaking the test.
        return std::any_of(lines.begin(), lines.end(), [text](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(has("History record video success=true"));
    EXPECT_TRUE(has("History record video success=false"));
    EXPECT_TRUE(has("History record photo success=true"));
}
