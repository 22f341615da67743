// The camera screen when a camera stops sending pictures: the notice names
// it, the other camera fills the frame with no window over it, and when the
// camera is back the window returns with "Camera reconnected"; in English and
// in Arabic.
#include "CameraScreenFixture.h"
#include "core/services/LanguageManager.h"
#include "features/app/AppServices.h"
#include "platform/camera/SyntheticCamera.h"

using namespace kestrel;

namespace {
using CameraScreenDevices = test::CameraScreenFixture;
} // namespace

TEST_F(CameraScreenDevices, AMissingCameraIsNamedAndTheOtherFillsTheFrameUntilItIsBack)
{
    LanguageManager* languages = AppServices::instance()->languageManager();
    for (const char* code : {"en", "ar"}) {
        SCOPED_TRACE(code);
        ASSERT_TRUE(languages->selectCode(QString::fromLatin1(code)));
        auto* back = dynamic_cast<SyntheticCamera*>(store->coordinator().backInput()->camera().get());
        ASSERT_NE(back, nullptr);
        QQuickItem* notice = item("deviceNotice");
        ASSERT_NE(notice, nullptr);
        EXPECT_FALSE(notice->isVisible());

        back->simulateInterruption();
        ASSERT_TRUE(test::waitUntil([&] { return notice->isVisible(); }, 10000));
        const QString name = QString::fromStdString(back->localizedName());
        EXPECT_TRUE(notice->property("text").toString().contains(name)) << notice->property("text").toString().toStdString();
        EXPECT_FALSE(notice->property("text").toString().startsWith(QStringLiteral("camera."))) << "a translated text";
        ASSERT_TRUE(test::waitUntil([&] { return !pip->isVisible(); })) << "no window over the one camera";
        auto* main = window->findChild<CameraPreviewItem*>("mainPreview");
        ASSERT_NE(main, nullptr);
        EXPECT_EQ(main->previewLayer(), store->frontPreviewLayer()) << "the camera that sends pictures fills the frame";
        QTest::qWait(300);
        test::saveScreenshot(window, QStringLiteral("camera-missing-%1").arg(QString::fromLatin1(code)));

        back->resumeAfterInterruption();
        ASSERT_TRUE(test::waitUntil([&] { return !notice->isVisible() && pip->isVisible(); }, 10000));
        EXPECT_EQ(main->previewLayer(), store->backPreviewLayer());
        EXPECT_FALSE(store->deviceToast().isEmpty());
        QTest::qWait(500); // the toast slides in
        test::saveScreenshot(window, QStringLiteral("camera-reconnected-%1").arg(QString::fromLatin1(code)));
        ASSERT_TRUE(test::waitUntil([&] { return store->deviceToast().isEmpty(); }, 10000));
    }
}
