// Saving to the photo library: the logic through fake hooks, and the desktop
// library (Pictures/Videos folders) for real.
#include "HistoryTestSupport.h"

#include "core/services/JpegCodec.h"
#include "core/services/MediaSaveService.h"
#include "platform/Log.h"
#include "platform/PhotoLibrary.h"
#include "platform/SystemLinks.h"

using namespace kestrel;
using test::await;
using Status = PhotoAuthorizationStatus;

namespace {

// Hooks that record how they were used and answer as told, synchronously.
struct FakeLibrary {
    // What the status hook answers; the prompt's answer never changes it, so a service that reads
    // it again after prompting still sees the old value.
    Status status = Status::authorized;
    Status granted = Status::authorized; // what the prompt answers
    // Passed to the change completion side by side with error and independent of it, so a failure
    // that carries no error can be played too.
    bool succeed = true;
    std::optional<PlatformError> error;
    // Makes the prompt and change hooks call their completion a second time, to show that a
    // repeated call has no effect.
    bool completeTwice = false;
    int prompts = 0;
    int statusReads = 0;
    int transactions = 0;
    // Grows over all transactions of this library, including those that are told to fail, in the
    // order they ran.
    std::vector<PhotoLibraryChangeRequest::Asset> assets;

    // The hooks hold this pointer, so the library must stay in place for as long as the service or
    // a save it began is in use. Services made by repeated calls share the same counters and
    // answers.
    MediaSaveService service()
    {
        return MediaSaveService(
            [this] {
                ++statusReads;
                return status;
            },
            [this](std::function<void(Status)> completion) {
                ++prompts;
                completion(granted);
                if (completeTwice)
                    completion(Status::denied);
            },
            [this](MediaSaveService::ChangeBlock block, std::function<void(bool, std::optional<PlatformError>)> completion) {
                ++transactions;
                PhotoLibraryChangeRequest request;
                // The block only fills in the request; what it asked for is copied out afterwards
                // because the request ends with this call.
                block(request);
                assets.insert(assets.end(), request.assets().begin(), request.assets().end());
                completion(succeed, error);
                // The second call contradicts the first: after a failure it reports success with
                // no error.
                if (completeTwice)
                    completion(!succeed, std::nullopt);
            });
    }
};

// Matches a substring, so the text may stand anywhere within a captured line.
bool logged(const std::vector<std::string>& lines, const std::string& text)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

QString existingMovie()
{
    // Made once per process, so each call returns the same path and tests can compare a saved path
    // with a fresh call. The file is written again if it has gone.
    static const QString path = test::freshFolder("save-src") + "/clip.mp4";
    if (!QFileInfo::exists(path))
        test::writeFile(path, QByteArray(4096, 'm'));
    return path;
}

} // namespace

TEST(MediaSave, AuthorisationDecidesWhetherToSave)
{
    // Where no prompt is expected, granted holds the opposite outcome to status. In the denied
    // row, for example, a prompt shown by mistake would answer authorized and the capture would be
    // saved, failing the row.
    struct Case {
        const char* what;
        Status status;
        Status granted;
        bool prompts;
        bool saves;
    };
    const Case cases[] = {
        {"authorised", Status::authorized, Status::denied, false, true},
        {"limited", Status::limited, Status::denied, false, true},
        {"not determined, user grants limited", Status::notDetermined, Status::limited, true, true},
        {"not determined, user declines", Status::notDetermined, Status::denied, true, false},
        {"denied", Status::denied, Status::authorized, false, false},
        {"restricted", Status::restricted, Status::authorized, false, false},
    };
    for (const auto& c : cases) {
        // Both kinds of capture must follow the same rules, so the six rows make twelve runs, each
        // with a new library whose counters start at zero.
        for (const bool video : {false, true}) {
            FakeLibrary library;
            library.status = c.status;
            library.granted = c.granted;
            log::captureForTests(true);
            // The temporary service lives until the end of the full expression, so it outlasts the
            // wait inside await.
            const auto result = video ? await(library.service().saveVideo(existingMovie()))
                                      : await(library.service().saveImage(test::solidImage(8, 8, 9, 9, 9)));
            const auto lines = log::takeCaptured();
            log::captureForTests(false);
            EXPECT_EQ(library.prompts, c.prompts ? 1 : 0) << c.what;
            EXPECT_EQ(result.succeeded(), c.saves) << c.what;
            EXPECT_EQ(library.transactions, c.saves ? 1 : 0) << c.what;
            if (!c.saves) {
                EXPECT_EQ(result.error->kind(), MediaSaveError::Kind::permissionDenied) << c.what;
            }
            // The log must show the status that decided the outcome: the prompt's answer if there
            // was one, otherwise the status read. For "user grants limited" that is the number of
            // limited, not of notDetermined.
            const int shown = static_cast<int>(c.prompts ? c.granted : c.status);
            EXPECT_TRUE(logged(lines, "Photos authorization status=" + std::to_string(shown))) << c.what;
            // Compared with c.saves rather than just expected, so a refused save must also not log
            // success.
            EXPECT_EQ(logged(lines, video ? "Save video succeeded" : "Save image succeeded"), c.saves) << c.what;
        }
    }
}

TEST(MediaSave, WhatTheTransactionCreates)
{
    // One library serves both saves, so the video is asset 0 and the image asset 1.
    FakeLibrary library;
    EXPECT_TRUE(await(library.service().saveVideo(existingMovie())).succeeded());
    EXPECT_TRUE(await(library.service().saveImage(test::solidImage(20, 10, 200, 0, 0))).succeeded());
    // Stops here if an asset is missing, as the lines below index both.
    ASSERT_EQ(library.assets.size(), 2u);
    EXPECT_EQ(library.assets[0].kind, PhotoLibraryChangeRequest::Asset::Kind::video);
    EXPECT_EQ(library.assets[0].filePath, existingMovie());
    EXPECT_EQ(library.assets[1].kind, PhotoLibraryChangeRequest::Asset::Kind::image);
    // JPEG is lossy, so the bytes are decoded instead of compared. The source is 20 by 10, which
    // makes swapped sides show up in the width.
    const auto decoded = jpeg::decode(library.assets[1].jpegData);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width(), 20);
}

TEST(MediaSave, MissingVideoFailsBeforeAnyAuthorisation)
{
    FakeLibrary library;
    // With this status an authorisation would both read the status and prompt, so a check made too
    // early would be counted.
    library.status = Status::notDetermined;
    log::captureForTests(true);
    const auto result = await(library.service().saveVideo(test::freshFolder("none") + "/deleted.mp4"));
    const auto lines = log::takeCaptured();
    log::captureForTests(false);
    ASSERT_FALSE(result.succeeded());
    EXPECT_EQ(result.error->kind(), MediaSaveError::Kind::invalidVideo);
    // The counters only go up, so a sum of zero means that none of the three hooks ran.
    EXPECT_EQ(library.statusReads + library.prompts + library.transactions, 0);
    EXPECT_TRUE(logged(lines, "Save video failed: source file missing"));
}

TEST(MediaSave, FailedTransactionsBecomeSaveFailed)
{
    struct Case {
        const char* what;
        // Empty when the platform gives no reason; the first row then expects the service's own
        // domain and code -1 in the log and the message.
        std::optional<PlatformError> error;
        bool completeTwice;
        const char* logLine;
        const char* message;
    };
    const Case cases[] = {
        {"failure without an error", std::nullopt, false, "Save video failed domain=MediaSaveService code=-1",
         "MediaSaveService error -1"},
        {"failure with the platform's error", PlatformError{"PhotoLibrary", 5, "Disk full."}, false,
         "Save video failed domain=PhotoLibrary code=5", "Disk full."},
        {"completion called twice", PlatformError{"PhotoLibrary", 7, "First."}, true,
         "Save video failed domain=PhotoLibrary code=7", "First."},
    };
    for (const auto& c : cases) {
        FakeLibrary library;
        library.succeed = false;
        library.error = c.error;
        library.completeTwice = c.completeTwice;
        log::captureForTests(true);
        const auto result = await(library.service().saveVideo(existingMovie()));
        const auto lines = log::takeCaptured();
        log::captureForTests(false);
        ASSERT_FALSE(result.succeeded()) << c.what;
        EXPECT_EQ(result.error->kind(), MediaSaveError::Kind::saveFailed) << c.what;
        EXPECT_TRUE(result.error->message().contains(c.message)) << c.what << ": " << result.error->message().toStdString();
        EXPECT_TRUE(logged(lines, c.logLine)) << c.what;
        // Exactly two lines: the request and the failure. If the second completion were acted on,
        // its outcome would add a third.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("Save video") != std::string::npos; }), 2)
            << c.what << ": requested + one outcome";
    }
}

TEST(MediaSave, DescriptionsGoThroughTheLookup)
{
    // With no lookup set, the description is the bare key, and saveFailed's argument does not
    // appear in it.
    EXPECT_EQ(MediaSaveError::permissionDenied().localizedDescription(), "media.save.permission_denied");
    EXPECT_EQ(MediaSaveError::invalidVideo().localizedDescription(), "media.save.invalid_video");
    EXPECT_EQ(MediaSaveError::saveFailed("x").localizedDescription(), "media.save.could_not_save");

    MediaSaveError::setLocalizedStringLookup([](const QString& key, const QStringList& args) {
        // The question mark shows that a key went through the lookup; value(0) gives an empty
        // string rather than failing when there are no arguments.
        return key == "media.save.could_not_save" ? QStringLiteral("Could not save: %1").arg(args.value(0)) : "?" + key;
    });
    EXPECT_EQ(MediaSaveError::saveFailed("Disk full.").localizedDescription(), "Could not save: Disk full.");
    EXPECT_EQ(MediaSaveError::invalidVideo().localizedDescription(), "?media.save.invalid_video");
    // The lookup is static and would otherwise carry over into later tests in the same process.
    MediaSaveError::setLocalizedStringLookup({});
}

TEST(PhotoLibraryFolders, SavesUnderFreeNamesAndNeverOverwrites)
{
    const QString root = test::freshFolder("library");
    PhotoLibrary library(root + "/Pictures/Kestrel", root + "/Videos/Kestrel");
    const auto service = MediaSaveService::forLibrary(library);
    EXPECT_EQ(await(service.ensureReadWriteAuthorization()), Status::authorized);

    // Files already there under the names this second (and the next) would get stay as they are.
    const QDateTime now = QDateTime::currentDateTime();
    QStringList precious;
    for (int s = 0; s < 2; ++s) {
        // The quotes keep "at" literal, since both letters have a meaning in Qt date formats. At
        // 12:30:05 local time on 20 November 2024 the two names end in "2024-11-20 at
        // 12.30.05.mp4" and "2024-11-20 at 12.30.06.mp4".
        precious.push_back(root + "/Videos/Kestrel/Kestrel " + now.addSecs(s).toString("yyyy-MM-dd 'at' HH.mm.ss") + ".mp4");
        test::writeFile(precious.back(), "precious");
    }
    const QString movie = existingMovie();
    // Saves in quick succession can fall within the same second, so they compete with each other
    // for a name as well as with the planted files.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(await(service.saveVideo(movie)).succeeded());
    ASSERT_TRUE(await(service.saveImage(test::solidImage(32, 24, 0, 255, 0))).succeeded());

    // Hidden files are listed too, so a leftover with a dot name would raise the count above two
    // planted plus three saved.
    const QStringList videos = QDir(root + "/Videos/Kestrel").entryList(QDir::Files | QDir::Hidden);
    ASSERT_EQ(videos.size(), 5) << videos.join(", ").toStdString() << " (no temporary files left)";
    for (const auto& name : videos) {
        const QString path = root + "/Videos/Kestrel/" + name;
        EXPECT_TRUE(name.endsWith(".mp4"));
        // Planted files must keep their contents, and each other file must be a complete copy of
        // the movie.
        EXPECT_EQ(test::readFile(path), precious.contains(path) ? QByteArray("precious") : test::readFile(movie)) << name.toStdString();
    }
    const QStringList pictures = QDir(root + "/Pictures/Kestrel").entryList(QDir::Files | QDir::Hidden);
    ASSERT_EQ(pictures.size(), 1);
    EXPECT_TRUE(jpeg::decodeFile(root + "/Pictures/Kestrel/" + pictures[0]));
}

TEST(PhotoLibraryFolders, UnwritableFolderIsDeniedAndCannotBeOpened)
{
    // A plain file where the folder should be: it can neither exist nor be made.
    const QString root = test::freshFolder("blocked");
    test::writeFile(root + "/Pictures", "not a folder");
    PhotoLibrary library(root + "/Pictures/Kestrel", root + "/Videos/Kestrel");
    const auto service = MediaSaveService::forLibrary(library);
    EXPECT_EQ(await(service.ensureReadWriteAuthorization()), Status::denied);
    const auto result = await(service.saveImage(test::solidImage(8, 8, 0, 0, 0)));
    ASSERT_FALSE(result.succeeded());
    EXPECT_EQ(result.error->kind(), MediaSaveError::Kind::permissionDenied);
    // Also holds if the folder was never created.
    EXPECT_TRUE(QDir(root + "/Videos/Kestrel").isEmpty());

    // Opening the (shared, sandboxed) library's folders: nothing while one
    // cannot be made, the file manager on that very folder once it can.
    QList<QUrl> opened;
    // The opener refers to a local list, so it is cleared at the end, before that list goes out of
    // scope.
    systemlinks::setUrlOpener([&opened](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    const struct {
        systemlinks::LibraryFolder which;
        QString folder;
    } folders[] = {{systemlinks::LibraryFolder::pictures, PhotoLibrary::shared().picturesDirectory()},
                   {systemlinks::LibraryFolder::videos, PhotoLibrary::shared().videosDirectory()}};
    // If the two were the same folder, the loop could not tell whether the right one was opened.
    ASSERT_NE(folders[0].folder, folders[1].folder);
    for (const auto& [which, shared] : folders) {
        SCOPED_TRACE(shared.toStdString());
        // Each folder is checked for exactly one opening, so the previous round's URL has to go
        // first.
        opened.clear();
        // Must come before the recursive removal: a folder outside the sandbox ends the test
        // before anything is deleted.
        ASSERT_TRUE(shared.startsWith(QString::fromStdString(test::sandbox())));
        // The folder has to go before a plain file can take its path.
        QDir(shared).removeRecursively();
        test::writeFile(shared, "in the way");
        systemlinks::openPhotosApp(which);
        EXPECT_TRUE(opened.isEmpty());
        // Frees the path again, so that the next call can create the folder and open it.
        QFile::remove(shared);
        systemlinks::openPhotosApp(which);
        ASSERT_EQ(opened.size(), 1);
        EXPECT_EQ(opened[0], QUrl::fromLocalFile(shared));
    }
    systemlinks::setUrlOpener({});
}
