// What the screen shows is what is recorded: the PiP window styled through
// the flyouts (circle, red border) and dragged into a corner with the mouse
// is found, red-ringed, at the same place in the recorded movie.

#include "CameraScreenFixture.h"
#include "core/capture/GeometryMapper.h"
#include "core/services/HistoryStore.h"
#include "features/app/AppServices.h"

#include <QImage>
#include <QProcess>
#include <QtMath>

using namespace kestrel;

namespace {

using CameraScreenRecording = test::CameraScreenFixture;

constexpr int kMovieW = 1080;
constexpr int kMovieH = 1920;

// One frame of the movie at `seconds`, as packed RGB.
QByteArray frameAt(const QString& movie, double seconds)
{
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-v", "error", "-ss", QString::number(seconds), "-i", movie, "-frames:v", "1", "-f",
                            "rawvideo", "-pix_fmt", "rgb24", "-"});
    if (!ffmpeg.waitForFinished(60000))
        return {};
    return ffmpeg.readAllStandardOutput();
}

TEST_F(CameraScreenRecording, TheRecordedWindowIsWhereAndAsTheScreenShowedIt)
{
    // Circle and red through the flyouts, the thickest border.
    click("pipSettingsButton");
    click("pipSettingsShapeRow");
    ASSERT_TRUE(test::waitUntil([&] { return item("pipShapeRow0")->isVisible(); }));
    click("pipShapeRow0");
    click("pipSettingsButton");
    ASSERT_TRUE(test::waitUntil([&] { return item("pipSettingsBorderColorRow")->isVisible(); }));
    click("pipSettingsBorderColorRow");
    ASSERT_TRUE(test::waitUntil([&] { return item("pipBorderSwatch3")->isVisible(); }));
    click("pipBorderSwatch3");
    store->setPipBorderWidth(5);
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_EQ(store->pipShape(), PipLayoutState::PipShape::circle);
    ASSERT_EQ(store->pipBorderColor(), QColor(Qt::red));

    // Dragged into the top-left corner.
    ASSERT_TRUE(settled());
    const QPoint start = pipCentre();
    QTest::mousePress(window, Qt::LeftButton, {}, start);
    for (int i = 1; i <= 10; ++i)
        QTest::mouseMove(window, start + (QPoint(2, 2) - start) * i / 10);
    QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(2, 2));
    ASSERT_TRUE(settled());
    ASSERT_EQ(store->pipOffset(), store->clampedPipOffset(QSizeF(-10000, -10000)));

    // Three seconds from the shutter, then the preview of what was filed.
    QQuickItem* shutter = item("recordButton");
    ASSERT_NE(shutter, nullptr);
    click("recordButton");
    ASSERT_TRUE(test::waitUntil([&] { return store->isRecording(); }, 10000));
    QTest::qWait(3000);
    // Where the screen shows the window while recording, within the frame
    // on screen, in the movie's pixels.
    auto* frame = item("framePreview");
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(settled());
    const QRectF shown = pip->mapRectToItem(frame, QRectF(0, 0, pip->width(), pip->height()));
    const double scale = kMovieW / frame->width();
    EXPECT_NEAR(frame->height() * scale, kMovieH, 1) << "the frame is shown at the movie's aspect";
    const double cx = shown.center().x() * scale;
    const double cy = shown.center().y() * scale; // rows run down
    const double radius = shown.width() / 2 * scale;

    test::saveScreenshot(window, "camera-recording-circle-corner");
    click("recordButton");
    HistoryStore* history = AppServices::instance()->historyStore();
    ASSERT_TRUE(test::waitUntil([&] {
        const QStringList urls = store->previewURLs();
        return !urls.isEmpty() && urls.front().startsWith(history->baseDirectory());
    }, 60000)) << "the composed movie is filed";
    const QString movie = store->previewURLs().front();

    const QByteArray rgb = frameAt(movie, 1.5);
    ASSERT_EQ(rgb.size(), kMovieW * kMovieH * 3) << movie.toStdString();
    QImage(reinterpret_cast<const uchar*>(rgb.constData()), kMovieW, kMovieH, kMovieW * 3, QImage::Format_RGB888)
        .save(QStringLiteral(KESTREL_BINARY_DIR "/screenshots/camera-recording-frame.png"));
    SCOPED_TRACE(testing::Message() << "window centre " << cx << "," << cy << " radius " << radius);
    auto pixel = [&](double x, double y) {
        const int ix = std::clamp(int(std::lround(x)), 0, kMovieW - 1), iy = std::clamp(int(std::lround(y)), 0, kMovieH - 1);
        const auto* p = reinterpret_cast<const unsigned char*>(rgb.constData()) + (std::size_t(iy) * kMovieW + ix) * 3;
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    // The border straddles the circle's edge: red all the way round.
    for (int degrees = 0; degrees < 360; degrees += 45) {
        const double a = qDegreesToRadians(double(degrees));
        const auto [r, g, b] = pixel(cx + radius * std::cos(a), cy + radius * std::sin(a));
        EXPECT_GT(r, 170) << degrees << "°: " << r << "," << g << "," << b;
        EXPECT_LT(g, 90) << degrees << "°";
        EXPECT_LT(b, 90) << degrees << "°";
    }
}

} // namespace
