// kestrel-cli history, run as a user would.
#include "HistoryTestSupport.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

namespace {

using Run = kestrel::test::CliRun;
using kestrel::test::cli;

// Goes through the command line, so it sees what a user would. If the output is not valid JSON the
// array is empty, and the callers' counts then fail.
QJsonArray listed()
{
    const auto run = cli({"history", "list", "--json"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    return QJsonDocument::fromJson(run.out.toUtf8()).array();
}

} // namespace

TEST(HistoryCli, ImportListShowSaveDelete)
{
    using kestrel::test::makeMovie;
    const QString folder = kestrel::test::freshFolder("cli");
    const QString composed = makeMovie(folder + "/composed.mp4", 128, 96);
    const QString front = makeMovie(folder + "/front.mp4", 64, 48);
    // Other tests may have left entries in the same history, so counts are compared with this
    // number and not with zero.
    const int before = listed().size();

    // The dash leaves the back movie's place empty: the third argument still becomes front.mp4,
    // and no back.mp4 is listed.
    const auto imported = cli({"history", "import", composed, "-", front, "--json"});
    ASSERT_EQ(imported.exitCode, 0) << imported.err.toStdString();
    const QJsonObject entry = QJsonDocument::fromJson(imported.out.toUtf8()).object();
    const QString id = entry["id"].toString();
    EXPECT_EQ(entry["items"].toArray(), (QJsonArray{"pip.mp4", "front.mp4"}));
    EXPECT_TRUE(QFileInfo(entry["thumbnailFile"].toString()).isFile());
    EXPECT_TRUE(QFileInfo::exists(composed)) << "files given by hand stay";

    const auto plainImport = cli({"history", "import", front});
    ASSERT_EQ(plainImport.exitCode, 0);
    EXPECT_TRUE(QFileInfo(plainImport.out.trimmed()).isDir()) << "prints the entry's folder";

    const QJsonArray all = listed();
    ASSERT_EQ(all.size(), before + 2);
    EXPECT_GE(all[0].toObject()["createdAt"].toDouble(), all[1].toObject()["createdAt"].toDouble()) << "newest first";
    EXPECT_TRUE(cli({"history", "list"}).out.contains(id));

    // The first eight characters in lower case are enough to find the entry, so ids match by
    // prefix and without regard to case.
    const auto shown = cli({"history", "show", id.left(8).toLower()});
    EXPECT_EQ(shown.exitCode, 0);
    EXPECT_TRUE(shown.out.contains("front.mp4")) << shown.out.toStdString();

    const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation) + "/Kestrel";
    const int savedBefore = QDir(videos).entryList(QDir::Files).size();
    // Items count from 1, so 2 is front.mp4, and exactly one new file must appear in the videos
    // folder.
    const auto saved = cli({"history", "save", id, "--item", "2"});
    EXPECT_EQ(saved.exitCode, 0) << saved.err.toStdString();
    const QStringList savedFiles = QDir(videos).entryList(QDir::Files);
    ASSERT_EQ(savedFiles.size(), savedBefore + 1);

    EXPECT_EQ(cli({"history", "delete", id}).exitCode, 0);
    // The entry from the plain import remains, hence one more than at the start.
    EXPECT_EQ(listed().size(), before + 1);
    EXPECT_FALSE(QFileInfo::exists(entry["folder"].toString()));
}

TEST(HistoryCli, PhotoImportAndWrongArguments)
{
    const QString folder = kestrel::test::freshFolder("cli-photo");
    QStringList jpegs;
    for (const char* name : {"composed", "full", "pip"}) {
        jpegs.push_back(folder + "/" + name + ".jpg");
        QImage image(60, 40, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        ASSERT_TRUE(image.save(jpegs.back()));
    }
    // The order of the three pictures decides their names in the entry: composed, full, pip.
    const auto photo = cli(QStringList{"history", "import", "--photo", "--json"} + jpegs);
    ASSERT_EQ(photo.exitCode, 0) << photo.err.toStdString();
    const QJsonObject entry = QJsonDocument::fromJson(photo.out.toUtf8()).object();
    EXPECT_EQ(entry["kind"].toString(), "photo");
    EXPECT_EQ(entry["items"].toArray(), (QJsonArray{"composed.jpg", "full.jpg", "pip.jpg"}));
    // Saves the whole photo while it is intact, which shows that the failure below comes from the
    // damage.
    EXPECT_EQ(cli({"history", "save", entry["id"].toString()}).exitCode, 0);
    {
        // A damaged image: the error is told in words, not as a string-table key.
        QFile damaged(entry["folder"].toString() + "/full.jpg");
        // The block closes the file, so the new bytes are on disk before another process reads
        // them.
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
        damaged.write("garbage");
    }
    const auto damagedSave = cli({"history", "save", entry["id"].toString(), "--item", "2"});
    EXPECT_NE(damagedSave.exitCode, 0);
    EXPECT_FALSE(damagedSave.err.contains("media.save.")) << damagedSave.err.toStdString();

    const QString textMovie = folder + "/text.mp4";
    {
        QFile text(textMovie);
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        text.write("not movie\n");
    }
    struct Case {
        QStringList args;
        const char* mustContain; // in stderr
    };
    // The entry has three items, so 9 and 0 lie on either side of the valid numbers. The last case
    // passes a folder as the third picture, which counts as a missing file.
    const Case cases[] = {
        {{"history"}, "Usage"},
        {{"history", "show"}, "id"},
        {{"history", "show", "FFFFFFFF-0000-0000-0000-000000000000"}, "no history entry"},
        {{"history", "show", "ab"}, "4 characters"},
        {{"history", "save", entry["id"].toString(), "--item", "9"}, "--item"},
        {{"history", "save", entry["id"].toString(), "--item", "0"}, "--item"},
        {{"history", "import", "--photo", jpegs[0]}, "three"},
        {{"history", "import", folder + "/nothing.mp4"}, "no such file"},
        {{"history", "import", textMovie}, "not a playable movie"},
        {{"history", "import", "--photo", jpegs[0], jpegs[1], folder}, "no such file"},
    };
    for (const auto& c : cases) {
        const auto run = cli(c.args);
        const auto joined = c.args.join(' ').toStdString();
        // An exit code of -1 marks a crash, kept apart from an ordinary refusal, which must also
        // be non-zero but explain itself on stderr.
        ASSERT_NE(run.exitCode, -1) << joined << " crashed";
        EXPECT_NE(run.exitCode, 0) << joined;
        EXPECT_TRUE(run.err.contains(c.mustContain, Qt::CaseInsensitive)) << joined << "\n" << run.err.toStdString();
    }
}

// A history folder that was tampered with: nothing outside it is read or
// copied, no entry is listed under a folder that is not its own, names reach
// the terminal escaped, and the good entry survives every command.
TEST(HistoryCli, TamperedHistoryIsNeverTrusted)
{
    using kestrel::HistoryEntry;
    using kestrel::test::makeMovie;
    const QString work = kestrel::test::freshFolder("hostile");
    const QString outside = work + "/outside";
    QDir().mkpath(outside);
    const QString secretMovie = makeMovie(outside + "/secret.mp4", 64, 48);
    const auto good = cli({"history", "import", makeMovie(work + "/good.mp4", 64, 48), "--json"});
    ASSERT_EQ(good.exitCode, 0) << good.err.toStdString();
    const QString goodId = QJsonDocument::fromJson(good.out.toUtf8()).object()["id"].toString();
    const QString base = cli({"history", "path"}).out.trimmed();
    const QString goodFolder = base + "/" + goodId;
    // Taken after the good import and before anything is planted; the cleanup at the end removes
    // only names that are not in this list.
    const QStringList before = QDir(base).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);

    // Writes a well-formed record into a folder. Folder and id are separate arguments so that a
    // record can name a folder other than its own.
    auto plant = [&](const QString& folder, const QString& id, const QStringList& items) {
        QDir().mkpath(folder);
        HistoryEntry entry;
        entry.id = QUuid::fromString(id);
        entry.createdAt = HistoryEntry::referenceSecondsNow() + 10; // listed before the good one
        entry.items = items;
        QFile record(folder + "/meta.json");
        EXPECT_TRUE(record.open(QIODevice::WriteOnly));
        record.write(entry.encode());
        return entry.idString();
    };
    auto freshId = [] { return HistoryEntry::canonicalId(QUuid::createUuid()); };

    // An item and a thumbnail linked to files outside.
    const QString linkedId = freshId();
    // The record itself is genuine and names its own folder, so this entry is listed; only its
    // item, a link, must be refused.
    plant(base + "/" + linkedId, linkedId, {"pip.mp4"});
    QFile::link(secretMovie, base + "/" + linkedId + "/pip.mp4");
    // A record linked in from outside.
    const QString linkedRecordId = freshId();
    // The folder is real and the record names it correctly, so the link in place of meta.json is
    // the only reason to leave it out.
    QDir().mkpath(base + "/" + linkedRecordId);
    plant(outside + "/record", linkedRecordId, {"pip.mp4"});
    QFile::link(outside + "/record/meta.json", base + "/" + linkedRecordId + "/meta.json");
    // A record naming another folder, which is a link to the outside.
    const QString linkedFolderId = freshId();
    QFile::link(outside, base + "/" + linkedFolderId);
    // Puts a real movie where the record's id and item name lead through the link, so a save that
    // followed them would succeed and be noticed.
    QFile::copy(secretMovie, outside + "/pip.mp4");
    plant(base + "/" + freshId(), linkedFolderId, {"pip.mp4"});
    // A copy of the good entry's folder (its record still names the good id).
    const QString copyFolder = base + "/" + freshId();
    QDir().mkpath(copyFolder);
    for (const QString& name : QDir(goodFolder).entryList(QDir::Files))
        QFile::copy(goodFolder + "/" + name, copyFolder + "/" + name);
    // Control characters in an item's name.
    const QString noisyId = freshId();
    // The name holds a line feed and the escape character that starts a terminal colour code; the
    // output must show them as the plain text \x0a and \x1b.
    plant(base + "/" + noisyId, noisyId, {QStringLiteral("a\nb\x1b[31mred.mp4")});

    const QJsonArray all = listed();
    QStringList ids;
    for (const auto& value : all)
        ids << value.toObject()["id"].toString();
    EXPECT_EQ(ids.count(goodId), 1) << "a copied folder is not a second entry";
    EXPECT_FALSE(ids.contains(linkedRecordId)) << "a linked record is not read";
    EXPECT_FALSE(ids.contains(linkedFolderId)) << "a record naming another folder is not an entry";
    EXPECT_TRUE(ids.contains(linkedId));

    const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation) + "/Kestrel";
    const int savedBefore = QDir(videos).entryList(QDir::Files).size();
    const auto save = cli({"history", "save", linkedId});
    EXPECT_NE(save.exitCode, 0);
    EXPECT_TRUE(save.err.contains("not a regular file")) << save.err.toStdString();
    EXPECT_NE(cli({"history", "save", linkedFolderId}).exitCode, 0);
    // Compares the folder before and after both refused saves, so a file copied before the error
    // was reported would also be caught.
    EXPECT_EQ(QDir(videos).entryList(QDir::Files).size(), savedBefore) << "nothing from outside was copied";
    EXPECT_TRUE(cli({"history", "show", linkedId}).out.contains("not a regular file"));

    const auto noisy = cli({"history", "show", noisyId});
    EXPECT_EQ(noisy.exitCode, 0);
    EXPECT_TRUE(noisy.out.contains("a\\x0ab\\x1b[31mred.mp4")) << noisy.out.toStdString();
    EXPECT_FALSE(noisy.out.contains(QChar(0x1b)));

    EXPECT_EQ(cli({"history", "delete", linkedId}).exitCode, 0);
    EXPECT_TRUE(QFileInfo::exists(secretMovie)) << "deleting a linked item removes the link only";
    EXPECT_TRUE(QFileInfo::exists(goodFolder + "/meta.json"));

    // The copied folder's record names this same id. Deletion has to go by the folder that was
    // listed, or the copy would vanish too.
    EXPECT_EQ(cli({"history", "delete", goodId}).exitCode, 0);
    EXPECT_FALSE(QFileInfo::exists(goodFolder));
    EXPECT_TRUE(QFileInfo::exists(copyFolder + "/meta.json")) << "only the listed folder is deleted";
    EXPECT_TRUE(QFileInfo::exists(outside + "/pip.mp4"));
    EXPECT_TRUE(QFileInfo::exists(outside + "/record/meta.json"));

    for (const QString& name : QDir(base).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)) {
        const QFileInfo planted(base + "/" + name);
        if (before.contains(name))
            continue;
        // A link is removed as a file, because removeRecursively() on its path would empty the
        // folder it points to.
        if (planted.isSymLink())
            QFile::remove(planted.filePath());
        else
            QDir(planted.filePath()).removeRecursively();
    }
}
