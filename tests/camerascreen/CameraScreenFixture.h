#pragma once

// The app's window on the camera screen over two synthetic cameras, for tests
// that drive it with real input events.

#include "app/KestrelMultiCamApp.h"
#include "features/camera/CameraPreviewItem.h"
#include "features/camera/CameraStore.h"
#include "platform/Preferences.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

namespace kestrel::test {

inline void saveScreenshot(QQuickWindow* window, const QString& name)
{
    const QString dir = QStringLiteral(KESTREL_BINARY_DIR "/screenshots");
    QDir().mkpath(dir);
    EXPECT_TRUE(window->grabWindow().save(dir + "/" + name + ".png"));
}

// The app's window on the camera screen, with the PiP window placed and
// showing the other camera.
class CameraScreenFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        prefs = std::make_unique<Preferences>(test::freshPreferencesFile("camerascreen", "gestures"));
        prefs->setBool(prefs::didOnboard, true);
        const AppServicesOptions options = AppServicesOptions::synthetic();
        shell = std::make_unique<Kestrel_MultiCamApp>(*prefs, options);
        ASSERT_TRUE(shell->loadWindow(engine));
        window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

        ASSERT_TRUE(test::waitUntil([&] {
            auto* screen = window->findChild<QQuickItem*>("cameraScreen");
            store = screen ? qobject_cast<CameraStore*>(screen->property("store").value<QObject*>()) : nullptr;
            pip = window->findChild<QQuickItem*>("pipWindow");
            auto* preview = window->findChild<CameraPreviewItem*>("pipPreview");
            return store && pip && preview && preview->hasFrame() && store->didPlaceInitialPip();
        }, 20000)) << "the PiP window shows the other camera";
        ASSERT_TRUE(settled());
    }

    // On-screen pixels per layout point: the frame's scale on screen.
    double unit() const { return pip->property("unit").toDouble(); }

    // The window sits where the store's size and offset put it, scaled to the
    // frame on screen (no move under way).
    bool settled()
    {
        return test::waitUntil([&] {
            auto* area = pip->parentItem();
            const QSizeF offset = store->pipOffset() * unit();
            const double height = store->pipSize() * unit() * (store->isLandscapeFrame() ? 0.5625 : 1);
            return std::abs(pip->x() - ((area->width() - pip->width()) / 2 + offset.width())) < 1e-6
                   && std::abs(pip->y() - ((area->height() - pip->height()) / 2 + offset.height())) < 1e-6
                   && std::abs(pip->height() - height) < 1e-6;
        });
    }

    // By object name through the visual tree too: a Repeater's items are not
    // the QObject children of anything the window owns.
    QQuickItem* item(const char* name) const { return findItem(window->contentItem(), QString::fromLatin1(name)); }
    static QQuickItem* findItem(QQuickItem* from, const QString& name)
    {
        if (from->objectName() == name)
            return from;
        for (QQuickItem* child : from->childItems()) {
            if (QQuickItem* found = findItem(child, name))
                return found;
        }
        return nullptr;
    }

    // A left click in the middle of the named item.
    void click(const char* name)
    {
        QQuickItem* target = item(name);
        ASSERT_NE(target, nullptr) << name;
        // A flyout fades in: wait until it shows fully.
        auto shownOpacity = [target] {
            double opacity = 1;
            for (QQuickItem* at = target; at; at = at->parentItem())
                opacity *= at->opacity();
            return opacity;
        };
        ASSERT_TRUE(waitUntil([&] { return target->isVisible() && shownOpacity() > 0.99; })) << name;
        const QPoint at = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
        QTest::mouseClick(window, Qt::LeftButton, {}, at);
    }

    QPoint pipCentre() const { return pip->mapToScene(QPointF(pip->width() / 2, pip->height() / 2)).toPoint(); }

    // Each notch over the window's current centre.
    void wheel(int notches, Qt::KeyboardModifiers modifiers)
    {
        for (int i = 0; i < std::abs(notches); ++i) {
            const QPoint at = pipCentre();
            QWheelEvent event(at, window->mapToGlobal(at), QPoint(), QPoint(0, notches > 0 ? 120 : -120),
                              Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(window, &event);
        }
    }

    std::unique_ptr<Preferences> prefs;
    std::unique_ptr<Kestrel_MultiCamApp> shell;
    QQmlApplicationEngine engine;
    QQuickWindow* window = nullptr;
    CameraStore* store = nullptr;
    QQuickItem* pip = nullptr;
};

} // namespace kestrel::test
