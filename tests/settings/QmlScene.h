#pragma once

// One QML view of the Kestrel module in a window of its own, on a fresh
// preferences file and the app's services, driven with real mouse and key
// events. Shared by the settings, onboarding and live-setup tests.

#include "core/services/LanguageManager.h"
#include "features/app/AppServices.h"
#include "features/shared/Theme.h"
#include "platform/Preferences.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QQmlComponent>
#include <QtQml/qqml.h>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace kestrel::test {

// A fresh preferences file and the app's services over it; the language is
// reset (the language manager is process-wide).
class AppFixture {
public:
    explicit AppFixture(const char* folder, const char* name, const char* language = "en")
        : preferences_(freshPreferencesFile(folder, name))
        , services_(preferences_, AppServices::Options::synthetic())
    {
        preferences_.registerDefaults(prefs::launchDefaults());
        services_.languageManager()->selectCode(QLatin1String(language));
    }
    ~AppFixture() { services_.languageManager()->selectCode(QStringLiteral("en")); }
    Preferences& preferences() { return preferences_; }
    AppServices& services() { return services_; }
    LanguageManager& languages() { return *services_.languageManager(); }

private:
    Preferences preferences_;
    AppServices services_;
};

class QmlScene {
public:
    // The screens are shown dark (over the camera screen) unless `dark` is false.
    QmlScene(const char* path, const QVariantMap& initial = {}, QSize size = QSize(390, 780), bool dark = true)
    {
        if (qEnvironmentVariableIsEmpty("QT_QUICK_CONTROLS_STYLE"))
            QQuickStyle::setStyle(QStringLiteral("Basic"));
        QQmlComponent component(&engine_, QUrl(QStringLiteral("qrc:/Kestrel/") + QLatin1String(path)));
        QObject* object = component.createWithInitialProperties(initial);
        // The module's types are registered once the component has imported it.
        const int themeType = qmlTypeId("Kestrel", 1, 0, "Theme");
        if (auto* theme = themeType >= 0 ? engine_.singletonInstance<Theme*>(themeType) : nullptr)
            theme->setScheme(dark ? Theme::Scheme::Dark : Theme::Scheme::Light);
        root_ = qobject_cast<QQuickItem*>(object);
        if (!root_) {
            ADD_FAILURE() << component.errorString().toStdString();
            delete object;
            return;
        }
        window_ = std::make_unique<QQuickWindow>();
        window_->setColor(Qt::black);
        window_->resize(size);
        root_->setSize(QSizeF(size));
        root_->setParentItem(window_->contentItem());
        root_->forceActiveFocus();
        window_->show();
        window_->requestActivate();
        EXPECT_TRUE(waitUntil([this] { return window_->isExposed(); }));
    }
    ~QmlScene()
    {
        delete root_;
        window_.reset();
    }

    QQuickItem* root() const { return root_; }
    QQuickWindow& window() { return *window_; }

    // Every item called `name` in the window (popups included), in tree order.
    QList<QQuickItem*> items(const QString& name) const
    {
        QList<QQuickItem*> found;
        QList<QQuickItem*> pending{window_->contentItem()};
        while (!pending.isEmpty()) {
            QQuickItem* item = pending.takeFirst();
            if (item->objectName() == name)
                found.append(item);
            pending.append(item->childItems());
        }
        return found;
    }
    // The first item called `name` that is visible inside the window, or null.
    QQuickItem* item(const QString& name) const
    {
        // Pages a StackView let go are deleted later; drop them first.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const QRectF bounds(QPointF(0, 0), window_->size());
        for (QQuickItem* item : items(name)) {
            const QRectF rect = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
            if (item->isVisible() && item->opacity() > 0 && bounds.intersects(rect))
                return item;
        }
        return nullptr;
    }
    // Waits until a visible item called `name` exists.
    QQuickItem* waitFor(const QString& name, int timeoutMs = 5000) const
    {
        QQuickItem* found = nullptr;
        waitUntil([&] { return (found = item(name)) != nullptr; }, timeoutMs);
        return found;
    }
    // Lets animations and queued work settle.
    static void settle(int ms = 400)
    {
        waitUntil([] { return false; }, ms);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QPoint centre(QQuickItem* item) const
    {
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }
    // A left click in the middle of `item`.
    void click(QQuickItem* item)
    {
        ASSERT_NE(item, nullptr);
        QTest::mouseMove(window_.get(), centre(item));
        QTest::mouseClick(window_.get(), Qt::LeftButton, {}, centre(item));
    }
    void click(const QString& name)
    {
        QQuickItem* target = waitFor(name);
        ASSERT_NE(target, nullptr) << name.toStdString();
        click(target);
    }

    void save(const QString& file)
    {
        const QString dir = QStringLiteral(KESTREL_BINARY_DIR "/screenshots");
        QDir().mkpath(dir);
        settle(450);
        EXPECT_TRUE(window_->grabWindow().save(dir + QLatin1Char('/') + file + QStringLiteral(".png")));
    }

private:
    QQmlEngine engine_;
    std::unique_ptr<QQuickWindow> window_;
    QQuickItem* root_ = nullptr;
};

} // namespace kestrel::test
