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
    const int before = listed().size();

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

    const auto shown = cli({"history", "show", id.left(8).toLower()});
    EXPECT_EQ(shown.exitCode, 0);
    EXPECT_TRUE(shown.out.contains("front.mp4")) << shown.out.toStdString();

    const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation) + "/Kestrel";
    const int savedBefore = QDir(videos).entryList(QDir::Files).size();
    const auto saved = cli({"history", "save", id, "--item", "2"});
    EXPECT_EQ(saved.exitCode, 0) << saved.err.toStdString();
    const QStringList savedFiles = QDir(videos).entryList(QDir::Files);
    ASSERT_EQ(savedFiles.size(), savedBefore + 1);

    EXPECT_EQ(cli({"history", "delete", id}).exitCode, 0);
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
    const auto photo = cli(QStringList{"history", "import", "--photo", "--json"} + jpegs);
    ASSERT_EQ(photo.exitCode, 0) << photo.err.toStdString();
    const QJsonObject entry = QJsonDocument::fromJson(photo.out.toUtf8()).object();
    EXPECT_EQ(entry["kind"].toString(), "photo");
    EXPECT_EQ(entry["items"].toArray(), (QJsonArray{"composed.jpg", "full.jpg", "pip.jpg"}));
    EXPECT_EQ(cli({"history", "save", entry["id"].toString()}).exitCode, 0);

    struct Case {
        QStringList args;
        const char* mustContain; // in stderr
    };
    const Case cases[] = {
        {{"history"}, "Usage"},
        {{"history", "show"}, "id"},
        {{"history", "show", "FFFFFFFF-0000-0000-0000-000000000000"}, "no history entry"},
        {{"history", "show", "ab"}, "4 characters"},
        {{"history", "save", entry["id"].toString(), "--item", "9"}, "--item"},
        {{"history", "save", entry["id"].toString(), "--item", "0"}, "--item"},
        {{"history", "import", "--photo", jpegs[0]}, "three"},
        {{"history", "import", folder + "/nothing.mp4"}, "no such file"},
        {{"history", "import", "--photo", jpegs[0], jpegs[1], folder}, "no such file"},
    };
    for (const auto& c : cases) {
        const auto run = cli(c.args);
        const auto joined = c.args.join(' ').toStdString();
        ASSERT_NE(run.exitCode, -1) << joined << " crashed";
        EXPECT_NE(run.exitCode, 0) << joined;
        EXPECT_TRUE(run.err.contains(c.mustContain, Qt::CaseInsensitive)) << joined << "\n" << run.err.toStdString();
    }
}
