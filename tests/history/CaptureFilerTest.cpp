// Filing finished captures the way the camera store and the command line do.
#include "HistoryTestSupport.h"

#include "core/services/CaptureFiler.h"
#include "core/services/JpegCodec.h"

using namespace kestrel;
using test::await;
using test::settle;

namespace {

// A photo library that keeps what it is asked to save; fails when told to.
struct RecordingLibrary {
    std::vector<PhotoLibraryChangeRequest::Asset> assets;
    bool fail = false;

    MediaSaveService service()
    {
        return MediaSaveService([] { return PhotoAuthorizationStatus::authorized; },
                                [](auto completion) { completion(PhotoAuthorizationStatus::authorized); },
                                [this](MediaSaveService::ChangeBlock block, auto completion) {
                                    PhotoLibraryChangeRequest request;
                                    block(request);
                                    assets.insert(assets.end(), request.assets().begin(), request.assets().end());
                                    completion(!fail, std::nullopt);
                                });
    }
};

class Filing : public ::testing::Test {
protected:
    static void SetUpTestSuite() { movie = test::makeMovie(test::freshFolder("filer-movies") + "/m.mp4", 96, 64); }

    // Temporary recordings as the engine leaves them.
    QStringList recordings(int count)
    {
        const QString folder = test::freshFolder("tmp-recordings");
        QStringList paths;
        for (int i = 0; i < count; ++i) {
            paths.push_back(folder + QStringLiteral("/rec-%1.mp4").arg(i));
            QFile::copy(movie, paths.back());
        }
        return paths;
    }

    HistoryStore store{test::freshFolder("History")};
    static inline QString movie;
};

} // namespace

TEST_F(Filing, MoviesAreFiledSavedAndTheTemporariesRemoved)
{
    RecordingLibrary library;
    CaptureFiler filer(store, library.service());
    const QStringList temporaries = recordings(3);
    const auto filed = await(filer.fileMovies(temporaries, CaptureFiler::AutoSave::on));

    ASSERT_TRUE(filed.entry);
    EXPECT_EQ(filed.entry->items, (QStringList{"pip.mp4", "back.mp4", "front.mp4"}));
    EXPECT_EQ(filed.files, store.fileURLs(*filed.entry));
    for (const auto& file : filed.files)
        EXPECT_EQ(test::readFile(file), test::readFile(movie));
    // Auto-save takes the history's copies, composed movie first.
    ASSERT_EQ(library.assets.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(library.assets[i].filePath, filed.files[i]);
    EXPECT_FALSE(filed.firstSaveFailure);
    EXPECT_EQ(filed.removedSources, temporaries);
    for (const auto& temporary : temporaries)
        EXPECT_FALSE(QFileInfo::exists(temporary));
    settle(store);
    EXPECT_EQ(store.entries().size(), 1);
}

TEST_F(Filing, ARecordingThatCannotBeCopiedIsNotFiledAndEverySourceIsKept)
{
    RecordingLibrary library;
    library.fail = true;
    CaptureFiler filer(store, library.service());
    QStringList temporaries = recordings(3);
    // The back recording cannot be copied (a folder stands in its place).
    QFile::remove(temporaries[1]);
    QDir().mkpath(temporaries[1]);

    const auto filed = await(filer.fileMovies(temporaries, CaptureFiler::AutoSave::on));
    // No entry that lacks a movie it was given: nothing is filed, nothing
    // removed, and no half-made folder is left in the history.
    EXPECT_FALSE(filed.entry);
    EXPECT_TRUE(filed.removedSources.isEmpty());
    EXPECT_TRUE(QFileInfo(temporaries[0]).isFile());
    EXPECT_TRUE(QFileInfo(temporaries[1]).isDir());
    EXPECT_TRUE(QFileInfo(temporaries[2]).isFile());
    EXPECT_TRUE(QDir(store.baseDirectory()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    ASSERT_TRUE(filed.firstSaveFailure);
    EXPECT_EQ(filed.firstSaveFailure->kind(), MediaSaveError::Kind::saveFailed);
}

TEST_F(Filing, FilesGivenByHandAreKeptAndMissingSlotsLeaveGaps)
{
    RecordingLibrary library;
    CaptureFiler filer(store, library.service());
    const QStringList sources = recordings(2);
    const auto filed = await(filer.fileMovies({sources[0], QString(), sources[1]}, CaptureFiler::AutoSave::off,
                                              CaptureFiler::Sources::keep));
    ASSERT_TRUE(filed.entry);
    EXPECT_EQ(filed.entry->items, (QStringList{"pip.mp4", "front.mp4"}));
    EXPECT_TRUE(library.assets.empty());
    EXPECT_TRUE(filed.removedSources.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(sources[0]) && QFileInfo::exists(sources[1]));

    // Nothing to file: no entry, and nothing removed.
    const auto none = await(filer.fileMovies({}, CaptureFiler::AutoSave::on));
    EXPECT_FALSE(none.entry);
    EXPECT_TRUE(none.files.isEmpty());
}

TEST_F(Filing, PhotoIsFiledAndSavedFullPipComposed)
{
    RecordingLibrary library;
    CaptureFiler filer(store, library.service());
    const auto composed = test::solidImage(40, 40, 255, 0, 0);
    const auto full = test::solidImage(40, 40, 0, 255, 0);
    const auto pip = test::solidImage(40, 40, 0, 0, 255);
    const auto filed = await(filer.filePhoto(composed, full, pip, CaptureFiler::AutoSave::on));
    ASSERT_TRUE(filed.entry);
    EXPECT_EQ(filed.entry->items, (QStringList{"composed.jpg", "full.jpg", "pip.jpg"}));
    ASSERT_EQ(library.assets.size(), 3u);
    // BGRA bytes of the first pixel tell which image was saved: green, blue, red.
    const int expectedChannel[] = {1, 0, 2};
    for (int i = 0; i < 3; ++i) {
        const auto image = jpeg::decode(library.assets[i].jpegData);
        ASSERT_TRUE(image);
        EXPECT_GT(image->data(0)[expectedChannel[i]], 200) << "save #" << i;
    }
}
