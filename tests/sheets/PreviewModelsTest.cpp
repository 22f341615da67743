// The rules behind the capture previews and the review prompt, without a
// window: which title a movie gets, where a seek lands, what the end of a
// movie changes, that a late duration reaches the right page, what a save
// hands the library (once per item), what Copy puts on the clipboard, and
// that the review alert is scheduled once per launch, and only with a review
// page.

#include "core/services/MediaSaveService.h"
#include "features/preview/MediaShare.h"
#include "features/preview/PhotoPreviewViewModel.h"
#include "features/preview/ReviewRequestHelper.h"
#include "features/preview/VideoPreviewViewModel.h"
#include "platform/AppPaths.h"
#include "platform/SystemLinks.h"
#include "support/TestSupport.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace kestrel;

namespace {

QString touch(const QTemporaryDir& dir, const QString& name)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("movie");
    return path;
}

// A library that grants access and records what each change would create;
// `deferred`: it answers a moment later, as the real one does from its queue.
struct FakeLibrary {
    std::vector<PhotoLibraryChangeRequest::Asset> assets;
    PhotoAuthorizationStatus status = PhotoAuthorizationStatus::authorized;
    bool deferred = false;

    MediaSaveService service()
    {
        return MediaSaveService([this] { return status; },
                                [this](std::function<void(PhotoAuthorizationStatus)> done) { done(status); },
                                [this](MediaSaveService::ChangeBlock block,
                                       std::function<void(bool, std::optional<PlatformError>)> done) {
                                    PhotoLibraryChangeRequest request;
                                    block(request);
                                    for (const auto& asset : request.assets())
                                        assets.push_back(asset);
                                    if (deferred)
                                        QTimer::singleShot(50, [done] { done(true, std::nullopt); });
                                    else
                                        done(true, std::nullopt);
                                });
    }
};

} // namespace

TEST(VideoPreviewTitle, PipBeforeBackBeforeFrontInTheFileNameOnly)
{
    const struct {
        const char* path;
        const char* key; // empty: the file name is the title
    } cases[] = {
        {"/tmp/x/pip.mp4", "export.title.combined"},
        {"/tmp/x/BACK_PiP_1712.mov", "export.title.combined"}, // both words: pip wins
        {"/tmp/x/Back.mp4", "export.title.back_camera"},
        {"/tmp/x/front-back.mp4", "export.title.back_camera"}, // back before front
        {"/tmp/x/FRONT.mp4", "export.title.front_camera"},
        {"/tmp/pipeline/front.mp4", "export.title.front_camera"}, // folders do not count
        {"/tmp/x/holiday.mp4", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VideoPreviewViewModel::titleKey(QString::fromLatin1(c.path)), QString::fromLatin1(c.key)) << c.path;
}

TEST(VideoPreview, AMissingFileLeavesTwoPagesTitledByTheirNames)
{
    QTemporaryDir dir;
    const QString composed = touch(dir, "pip.mp4");
    const QString front = touch(dir, "front.mp4");
    VideoPreviewViewModel vm;
    vm.setUrls({QUrl::fromLocalFile(composed).toString(), dir.filePath("back.mp4"), front});
    vm.prepareClips();
    ASSERT_EQ(vm.count(), 2);
    EXPECT_EQ(vm.currentTitleKey(), "export.title.combined");
    vm.selectPage(1);
    EXPECT_EQ(vm.currentTitleKey(), "export.title.front_camera");
    EXPECT_EQ(vm.currentPath(), front) << "the second page shares the front movie";

    // A name with no camera word is shown as it is, extension included.
    VideoPreviewViewModel other;
    other.setUrls({touch(dir, "holiday.mp4")});
    other.prepareClips();
    EXPECT_EQ(other.currentTitleKey(), "");
    EXPECT_EQ(other.currentFileName(), "holiday.mp4");
}

TEST(VideoPreview, SeeksClampToTheLoadedDurationAndTheEndStopsPlaying)
{
    QTemporaryDir dir;
    VideoPreviewViewModel vm;
    vm.setUrls({touch(dir, "pip.mp4"), touch(dir, "back.mp4")});
    vm.prepareClips();
    QSignalSpy seeks(&vm, &VideoPreviewViewModel::seekRequested);

    // Before the duration is known every seek lands on 0.
    vm.seekCurrent(5);
    ASSERT_EQ(seeks.size(), 1);
    EXPECT_EQ(seeks.last().at(1).toLongLong(), 0);
    EXPECT_EQ(vm.currentTime(), 0);

    vm.setDuration(0, 10);
    const struct {
        double asked, landed;
    } table[] = {{-3, 0}, {4.25, 4.25}, {10, 10}, {25, 10}};
    for (const auto& row : table) {
        if (!vm.currentPlaying())
            vm.togglePlayback();
        vm.seekCurrent(row.asked);
        EXPECT_DOUBLE_EQ(vm.currentTime(), row.landed) << row.asked;
        EXPECT_EQ(seeks.last().at(0).toInt(), 0);
        EXPECT_EQ(seeks.last().at(1).toLongLong(), qint64(row.landed * 1000)) << row.asked;
        EXPECT_EQ(vm.currentPlaying(), row.landed < 10 - 0.01) << "a seek to the end stops playing, asked " << row.asked;
    }

    // A position report at the end stops playing too; one of a hidden page is ignored.
    vm.seekCurrent(0);
    vm.togglePlayback();
    ASSERT_TRUE(vm.currentPlaying());
    vm.tick(1, 9.995);
    EXPECT_TRUE(vm.currentPlaying());
    EXPECT_EQ(vm.currentTime(), 0);
    vm.tick(0, 9.995);
    EXPECT_FALSE(vm.currentPlaying());
    EXPECT_DOUBLE_EQ(vm.currentTime(), 9.995);
}

TEST(VideoPreview, TheEndOfAHiddenPageChangesNothingAndTheShownOneOnlyPauses)
{
    QTemporaryDir dir;
    VideoPreviewViewModel vm;
    vm.setUrls({touch(dir, "pip.mp4"), touch(dir, "back.mp4"), touch(dir, "front.mp4")});
    vm.prepareClips();
    for (int i = 0; i < 3; ++i)
        vm.setDuration(i, 8);
    vm.selectPage(1);
    vm.togglePlayback();
    vm.tick(1, 3);
    const auto snapshot = [&] {
        std::vector<std::tuple<double, double, bool>> state;
        for (const auto& clip : vm.clips())
            state.emplace_back(clip.duration, clip.currentTime, clip.isPlaying);
        return std::make_pair(vm.selection(), state);
    };
    const auto before = snapshot();

    vm.itemDidEnd(0);
    vm.itemDidEnd(2);
    EXPECT_EQ(snapshot(), before) << "the end of a page that is not shown";

    vm.itemDidEnd(1);
    EXPECT_FALSE(vm.currentPlaying());
    EXPECT_EQ(vm.selection(), 1) << "no advance to the next page";
    EXPECT_DOUBLE_EQ(vm.currentTime(), 3) << "no rewind";
}

TEST(VideoPreview, ADurationArrivingAfterASwipeLandsOnItsOwnClip)
{
    QTemporaryDir dir;
    VideoPreviewViewModel vm;
    vm.setUrls({touch(dir, "pip.mp4"), touch(dir, "back.mp4")});
    vm.prepareClips();
    vm.selectPage(1);
    vm.setDuration(0, 4.5);
    EXPECT_DOUBLE_EQ(vm.clips()[0].duration, 4.5);
    EXPECT_EQ(vm.clips()[1].duration, 0);
    EXPECT_EQ(vm.currentDuration(), 0);
    vm.setDuration(7, 3); // a page that is gone
    vm.setDuration(1, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(vm.currentDuration(), 0);

    // Hiding drops the clips; showing again builds fresh ones from the same list.
    const QUuid first = vm.clips()[0].id;
    vm.teardownClips();
    EXPECT_EQ(vm.count(), 0);
    vm.setDuration(0, 4); // a report racing the teardown
    vm.prepareClips();
    ASSERT_EQ(vm.count(), 2);
    EXPECT_NE(vm.clips()[0].id, first);
    EXPECT_EQ(vm.clips()[0].duration, 0);
    EXPECT_EQ(vm.selection(), 0);
}

TEST(VideoPreview, SavingTheShownMovieSavesThatFileOnceAndShowsTheToastOrTheError)
{
    QTemporaryDir dir;
    FakeLibrary library;
    const MediaSaveService saver = library.service();
    VideoPreviewViewModel vm;
    vm.setMediaSaver(&saver);
    const QString composed = touch(dir, "pip.mp4");
    const QString back = touch(dir, "back.mp4");
    vm.setUrls({composed, back});
    vm.prepareClips();
    vm.selectPage(1);
    vm.saveCurrentClip();
    ASSERT_TRUE(test::waitUntil([&] { return vm.showSavedToast(); }));
    EXPECT_EQ(vm.saveOutcome(), VideoPreviewViewModel::SaveOutcome::Saved);
    ASSERT_EQ(library.assets.size(), 1u);
    EXPECT_EQ(library.assets[0].filePath, back);
    EXPECT_TRUE(test::waitUntil([&] { return !vm.showSavedToast(); })) << "the toast hides by itself";

    // The same movie again: the toast says it is saved already, and nothing is written.
    vm.saveCurrentClip();
    ASSERT_TRUE(test::waitUntil([&] { return vm.showSavedToast(); }));
    EXPECT_EQ(vm.saveOutcome(), VideoPreviewViewModel::SaveOutcome::AlreadySaved);
    EXPECT_EQ(library.assets.size(), 1u);

    // The file went away meanwhile: the error alert, and nothing saved.
    vm.selectPage(0);
    QFile::remove(composed);
    vm.saveCurrentClip();
    ASSERT_TRUE(test::waitUntil([&] { return vm.showSaveError(); }));
    EXPECT_FALSE(vm.saveErrorMessage().isEmpty());
    EXPECT_EQ(library.assets.size(), 1u);

    // Back again, and Save pressed twice before the first save ends: one copy;
    // a save that failed does not count as saved.
    vm.setShowSaveError(false);
    touch(dir, "pip.mp4");
    library.deferred = true;
    ASSERT_TRUE(test::waitUntil([&] { return !vm.showSavedToast(); }));
    vm.saveCurrentClip();
    vm.saveCurrentClip();
    ASSERT_TRUE(test::waitUntil([&] { return vm.showSavedToast(); }));
    EXPECT_EQ(vm.saveOutcome(), VideoPreviewViewModel::SaveOutcome::Saved);
    ASSERT_EQ(library.assets.size(), 2u);
    EXPECT_EQ(library.assets[1].filePath, composed);
    EXPECT_FALSE(vm.showSaveError());
}

TEST(PhotoPreview, TitlesFollowThePositionAndSaveTakesTheShownImage)
{
    const struct {
        int page;
        const char* key;
    } titles[] = {{0, "export.title.composited"},
                  {1, "export.title.fullscreen"},
                  {2, "export.title.pip"},
                  {3, "export.title.photo"}};
    for (const auto& t : titles)
        EXPECT_EQ(PhotoPreviewViewModel::titleKeyAt(t.page), QString::fromLatin1(t.key));

    // The full image is missing: the PiP image shows on page 1 under its title.
    QImage composed(64, 48, QImage::Format_RGB32);
    composed.fill(Qt::red);
    QImage pip(32, 24, QImage::Format_RGB32);
    pip.fill(Qt::blue);
    FakeLibrary library;
    const MediaSaveService saver = library.service();
    PhotoPreviewViewModel vm;
    vm.setMediaSaver(&saver);
    vm.setImages({composed, QImage(), pip});
    ASSERT_EQ(vm.count(), 2);
    vm.setSelection(1);
    EXPECT_EQ(vm.titleKey(), "export.title.fullscreen");

    vm.saveCurrent();
    ASSERT_TRUE(test::waitUntil([&] { return vm.showSavedToast(); }));
    EXPECT_EQ(vm.saveOutcome(), PhotoPreviewViewModel::SaveOutcome::Saved);
    ASSERT_EQ(library.assets.size(), 1u);
    const QImage saved = QImage::fromData(library.assets[0].jpegData, "JPEG");
    EXPECT_EQ(saved.size(), pip.size()) << "the shown (PiP) image was saved";
    EXPECT_GT(qBlue(saved.pixel(10, 10)), 200);

    // The same page again: said to be saved already, nothing written.
    vm.saveCurrent();
    ASSERT_TRUE(test::waitUntil([&] { return vm.saveOutcome() == PhotoPreviewViewModel::SaveOutcome::AlreadySaved; }));
    EXPECT_TRUE(vm.showSavedToast());
    EXPECT_EQ(library.assets.size(), 1u);

    // Denied access: the alert with the permission text, nothing saved.
    library.status = PhotoAuthorizationStatus::denied;
    vm.setSelection(0);
    vm.saveCurrent();
    ASSERT_TRUE(test::waitUntil([&] { return vm.showSaveError(); }));
    EXPECT_EQ(library.assets.size(), 1u);
    EXPECT_EQ(vm.saveErrorMessage(), MediaSaveError::permissionDenied().localizedDescription());

    PhotoPreviewViewModel empty;
    empty.setImages({});
    empty.saveCurrent();
    EXPECT_EQ(empty.currentFile(), "");
    EXPECT_FALSE(empty.copyCurrent());
}

TEST(Share, CopyPutsTheFilesUriAndForAPhotoItsImageOnTheClipboard)
{
    QTemporaryDir dir;
    const QString movie = touch(dir, "pip.mp4");
    MediaShare share;
    ASSERT_TRUE(share.copyFile(QUrl::fromLocalFile(movie).toString()));
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(data->hasFormat("text/uri-list"));
    EXPECT_EQ(data->urls(), QList<QUrl>{QUrl::fromLocalFile(movie)});
    EXPECT_FALSE(data->hasImage());

    // A photo held in memory is written once to a file, which is what is copied.
    QImage photo(40, 30, QImage::Format_RGB32);
    photo.fill(Qt::green);
    PhotoPreviewViewModel vm;
    vm.setImages({photo});
    ASSERT_TRUE(vm.copyCurrent());
    const QString file = vm.currentFile();
    EXPECT_TRUE(QFileInfo(file).isFile());
    EXPECT_TRUE(file.startsWith(paths::shareDirectory() + "/")) << "where the launch cleans up";
    EXPECT_EQ(vm.currentFile(), file) << "written once";
    data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->urls(), QList<QUrl>{QUrl::fromLocalFile(file)});
    EXPECT_TRUE(data->hasImage());
}

TEST(ReviewRequest, TwoDismissalsScheduleOneAlertAndAnswersFollowTheirRules)
{
    ReviewRequestHelper helper;
    int reviews = 0;
    helper.setRequestReviewAction([&] { ++reviews; });
    helper.setReviewRequestDelay(std::chrono::milliseconds(20));
    QSignalSpy shown(&helper, &ReviewRequestHelper::showRatingAlertChanged);

    helper.triggerAfterDelay(0.05);
    helper.triggerAfterDelay(0.05);
    ASSERT_TRUE(test::waitUntil([&] { return helper.showRatingAlert(); }));
    helper.setShowRatingAlert(false); // "not now"
    helper.triggerAfterDelay(0); // a later dismissal in the same launch
    QTest::qWait(100);
    EXPECT_FALSE(helper.showRatingAlert());
    EXPECT_EQ(shown.size(), 2) << "shown once, closed once";
    EXPECT_EQ(reviews, 0);
    EXPECT_FALSE(helper.hasRatedOrDismissed());

    // "Love it": the flag, then the review a moment later; no new prompt.
    ReviewRequestHelper loved;
    loved.setRequestReviewAction([&] { ++reviews; });
    loved.setReviewRequestDelay(std::chrono::milliseconds(20));
    loved.answerPositively();
    EXPECT_TRUE(loved.hasRatedOrDismissed());
    EXPECT_EQ(reviews, 0) << "not at once";
    ASSERT_TRUE(test::waitUntil([&] { return reviews == 1; }));
    loved.triggerAfterDelay(0);
    QTest::qWait(50);
    EXPECT_FALSE(loved.showRatingAlert());

    // No review page configured: the answer only sets the flag.
    ReviewRequestHelper plain;
    plain.setReviewRequestDelay(std::chrono::milliseconds(1));
    plain.answerPositively();
    QTest::qWait(30);
    EXPECT_TRUE(plain.hasRatedOrDismissed());
}

TEST(ReviewRequest, AsksOnlyWhenThePositiveAnswerLeadsToAReviewPage)
{
    struct Case {
        const char* page;
        bool asks;
    };
    const Case cases[] = {
        {"", false},
        {"ftp://store.invalid/kestrel", false}, // not a web page
        {"  https://store.invalid/kestrel/review  ", true},
    };
    std::vector<QUrl> opened;
    systemlinks::setUrlOpener([&](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    for (const auto& c : cases) {
        opened.clear();
        ReviewRequestHelper helper;
        helper.setReviewPageUrl(QLatin1String(c.page));
        helper.setReviewRequestDelay(std::chrono::milliseconds(1));
        EXPECT_EQ(helper.canRequestReview(), c.asks) << c.page;
        helper.triggerAfterDelay(0.01);
        if (!c.asks) {
            QTest::qWait(80);
            EXPECT_FALSE(helper.showRatingAlert()) << c.page;
            EXPECT_FALSE(helper.didTrigger()) << c.page;
            continue;
        }
        ASSERT_TRUE(test::waitUntil([&] { return helper.showRatingAlert(); })) << c.page;
        helper.answerPositively();
        ASSERT_TRUE(test::waitUntil([&] { return !opened.empty(); })) << c.page;
        EXPECT_EQ(opened, std::vector<QUrl>{QUrl("https://store.invalid/kestrel/review")});
    }
    systemlinks::setUrlOpener([](const QUrl&) { return true; });
}
