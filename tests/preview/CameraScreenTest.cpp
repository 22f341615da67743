// The camera screen over two synthetic cameras: both previews come alive, the
// PiP window sits where the store puts it, and the picture shows up in the window.

#include "app/KestrelMultiCamApp.h"
#include "features/camera/CameraPreviewItem.h"
#include "platform/Preferences.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(KestrelPlugin)

using namespace kestrel;

namespace {

// How far a pixel is from black, 0-255.
int brightness(const QImage& image, QPointF point)
{
    const QColor c = image.pixelColor(point.toPoint());
    return std::max({c.red(), c.green(), c.blue()});
}

} // namespace

TEST(CameraScreen, ShowsBothCamerasWhereTheStorePlacesThem)
{
    const auto file = QString::fromStdString(test::sandbox()) + "/screen.ini";
    QFile::remove(file);
    Preferences prefs(file);
    prefs.setBool(prefs::didOnboard, true);
    const AppServicesOptions options = AppServicesOptions::synthetic();
    Kestrel_MultiCamApp shell(prefs, options);
    QQmlApplicationEngine engine;
    ASSERT_TRUE(shell.loadWindow(engine));
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
    ASSERT_NE(window, nullptr);

    CameraPreviewItem* main = nullptr;
    CameraPreviewItem* pip = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        main = window->findChild<CameraPreviewItem*>("mainPreview");
        pip = window->findChild<CameraPreviewItem*>("pipPreview");
        return main && pip && main->hasFrame() && pip->hasFrame();
    }, 20000)) << "both cameras deliver to their previews";
    EXPECT_EQ(main->gravity(), CameraPreviewItem::Gravity::AspectFill);
    EXPECT_EQ(pip->gravity(), CameraPreviewItem::Gravity::AspectFill);
    EXPECT_NE(main->previewLayer(), pip->previewLayer());

    auto* screen = window->findChild<QQuickItem*>("cameraScreen");
    ASSERT_NE(screen, nullptr);
    auto* store = screen->property("store").value<QObject*>();
    ASSERT_NE(store, nullptr);
    // A portrait window (the store's default shape) of the store's size in
    // layout points, drawn at the frame's scale on screen, inside the frame.
    auto* pipWindow = window->findChild<QQuickItem*>("pipWindow");
    auto* frame = window->findChild<QQuickItem*>("framePreview");
    ASSERT_TRUE(pipWindow && frame);
    const double unit = pipWindow->property("unit").toDouble();
    EXPECT_NEAR(unit, frame->width() / 390, 1e-9) << "the frame is 390 layout points wide";
    const double size = store->property("pipSize").toDouble();
    EXPECT_NEAR(pip->height(), size * unit, 1e-9);
    EXPECT_NEAR(pip->width(), size * 0.5625 * unit, 1e-9);
    const QRectF pipRect = pip->mapRectToScene(pip->boundingRect());
    const QRectF mainRect = main->mapRectToScene(main->boundingRect());
    EXPECT_EQ(mainRect, frame->mapRectToScene(frame->boundingRect())) << "the main camera fills the frame";
    EXPECT_NEAR(mainRect.width() / mainRect.height(), 1080.0 / 1920, 1e-3) << "the frame's own aspect";
    ASSERT_TRUE(test::waitUntil([&] {
        const QRectF now = pip->mapRectToScene(pip->boundingRect());
        return mainRect.contains(now);
    })) << "PiP window at " << pipRect.x() << ", " << pipRect.y();

    // Both previews draw a picture, not black.
    QImage image;
    ASSERT_TRUE(test::waitUntil([&] {
        image = window->grabWindow();
        const QRectF pipNow = pip->mapRectToScene(pip->boundingRect());
        return brightness(image, pipNow.center()) > 30 && brightness(image, mainRect.center()) > 30;
    }, 10000));
    const QString dir = QStringLiteral(KESTREL_BINARY_DIR "/screenshots");
    QDir().mkpath(dir);
    image.save(dir + "/camera-screen.png");
}
