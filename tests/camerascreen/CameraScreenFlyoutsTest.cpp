// The camera screen's flyouts, layout choice and shortcuts under real clicks
// and keys: one flyout at a time, the auto-hide restarted by every change,
// the values written to the store and shown back as the rows say them, and
// the mode switch to live opening the platform setup at once.

#include "CameraScreenFixture.h"
#include "core/services/LanguageManager.h"
#include "core/streaming/LivePlatformStore.h"
#include "features/app/AppServices.h"
#include "features/camera/CameraScreenViewModel.h"
#include "features/camera/PipFlyoutModel.h"

#include <QElapsedTimer>

#include <algorithm>

using namespace kestrel;

namespace {

class CameraScreenFlyouts : public test::CameraScreenFixture {
protected:
    void SetUp() override
    {
        CameraScreenFixture::SetUp();
        if (HasFatalFailure())
            return;
        viewModel = window->findChild<QQuickItem*>("cameraScreen")
                        ->property("viewModel")
                        .value<CameraScreenViewModel*>();
        ASSERT_NE(viewModel, nullptr);
    }

    bool shown(const char* name) const
    {
        QQuickItem* card = item(name);
        return card && card->property("shown").toBool();
    }

    using Flyout = CameraScreenViewModel::Flyout;
    CameraScreenViewModel* viewModel = nullptr;
};

TEST_F(CameraScreenFlyouts, OneFlyoutAtATimeThroughTheButtonsRowsAndAClickOutside)
{
    click("pipSettingsButton");
    EXPECT_EQ(viewModel->flyout(), Flyout::PipSettings);
    ASSERT_TRUE(test::waitUntil([&] { return item("pip_settings_flyout")->opacity() == 1; }));
    test::saveScreenshot(window, "camera-flyout-settings");

    // Each row opens its flyout in place of the settings one.
    const struct {
        const char* row;
        const char* flyout;
        Flyout expected;
    } rows[] = {
        {"pipSettingsShapeRow", "pip_shape_flyout", Flyout::Shape},
        {"pipSettingsOpacityRow", "pipOpacityFlyout", Flyout::Opacity},
        {"pipSettingsBorderWidthRow", "pipBorderWidthFlyout", Flyout::BorderWidth},
        {"pipSettingsBorderColorRow", "pipBorderColorFlyout", Flyout::BorderColor},
    };
    for (const auto& row : rows) {
        viewModel->openFlyout(Flyout::PipSettings);
        ASSERT_TRUE(test::waitUntil([&] { return item(row.row)->isVisible(); }));
        click(row.row);
        EXPECT_EQ(viewModel->flyout(), row.expected) << row.row;
        EXPECT_TRUE(shown(row.flyout));
        EXPECT_FALSE(shown("pip_settings_flyout")) << row.row;
        ASSERT_TRUE(test::waitUntil([&] { return item(row.flyout)->opacity() == 1; }));
        test::saveScreenshot(window, QStringLiteral("camera-flyout-%1").arg(row.flyout));
    }

    // A click outside the flyouts closes the open one and reaches nothing else.
    const QSizeF offset = store->pipOffset();
    QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(40, window->height() / 2));
    EXPECT_EQ(viewModel->flyout(), Flyout::None);
    EXPECT_EQ(store->pipOffset(), offset);

    // The PiP settings button toggles; Escape closes.
    click("pipSettingsButton");
    click("pipSettingsButton");
    EXPECT_EQ(viewModel->flyout(), Flyout::None) << "a second click closes the settings flyout";
    click("pipSettingsButton");
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_EQ(viewModel->flyout(), Flyout::None) << "Escape closes the open flyout";

    // A click on the top bar closes it too: on its background, the flash, the layout button.
    QQuickItem* bar = item("cameraTopBar");
    QQuickItem* layoutButton = item("layoutButton");
    const QPointF gap = bar->mapToScene(QPointF((layoutButton->x() + layoutButton->parentItem()->x()) / 2, bar->height() / 2));
    for (const char* where : {"background", "flashToggleButton", "layoutButton"}) {
        SCOPED_TRACE(where);
        viewModel->openFlyout(Flyout::PipSettings);
        if (QByteArray(where) == "background")
            QTest::mouseClick(window, Qt::LeftButton, {}, gap.toPoint());
        else
            click(where);
        EXPECT_EQ(viewModel->flyout(), Flyout::None);
    }
    QTest::keyClick(window, Qt::Key_Escape); // the layout choice the last click opened
}

namespace {
// Rec. 709 luma of a pixel, 0…255.
double luma(QRgb pixel)
{
    return 0.2126 * qRed(pixel) + 0.7152 * qGreen(pixel) + 0.0722 * qBlue(pixel);
}
QRectF sceneRect(QQuickItem* at)
{
    return at->mapRectToScene(QRectF(0, 0, at->width(), at->height()));
}
// How bright the bright parts of the picture in `area` still are once
// something is drawn over it: of the pixels that were bright before (luma
// over 150) and are darker now (not the white text drawn over them), the
// 95th percentile of their luma now. -1 when there are too few such pixels.
double brightPartsAfter(const QImage& before, const QImage& after, const QRectF& area, double scale)
{
    std::vector<double> values;
    const QRect pixels = QRectF(area.topLeft() * scale, area.size() * scale).toAlignedRect() & before.rect();
    for (int y = pixels.top(); y <= pixels.bottom(); ++y)
        for (int x = pixels.left(); x <= pixels.right(); ++x) {
            const double was = luma(before.pixel(x, y));
            const double now = luma(after.pixel(x, y));
            if (was > 150 && now < was)
                values.push_back(now);
        }
    if (values.size() < 50)
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() * 95 / 100];
}
} // namespace

// The flyouts and the layout choice open over the PiP window (it starts in
// the top trailing corner, where they are): the picture's bright parts show
// through their card as no more than a dark tint, and their values are drawn
// over it.
TEST_F(CameraScreenFlyouts, ThePipWindowNeverHidesTheFlyoutsAndTheLayoutChoice)
{
    const double scale = window->effectiveDevicePixelRatio();
    const QImage before = window->grabWindow();

    click("pipSettingsButton");
    QQuickItem* card = item("pip_settings_flyout");
    ASSERT_TRUE(test::waitUntil([&] { return card->opacity() == 1; }));
    QTest::qWait(100);
    const QRectF overlap = sceneRect(card) & sceneRect(pip);
    ASSERT_GT(overlap.width() * overlap.height(), 1000) << "the window lies under the card";
    QImage shot = window->grabWindow();
    const double under = brightPartsAfter(before, shot, overlap, scale);
    ASSERT_GE(under, 0) << "the window shows a bright picture under the card";
    EXPECT_LT(under, 70) << "the picture under the card is dimmed to a dark background";
    // The values sit in the right-hand column, over the window: white text on it.
    for (const char* value : {"pipSettingsOpacityValue", "pipSettingsBorderWidthValue"}) {
        SCOPED_TRACE(value);
        const QRect text = QRectF(sceneRect(item(value)).topLeft() * scale, sceneRect(item(value)).size() * scale)
                               .toAlignedRect() & shot.rect();
        double brightest = 0;
        for (int y = text.top(); y <= text.bottom(); ++y)
            for (int x = text.left(); x <= text.right(); ++x)
                brightest = std::max(brightest, luma(shot.pixel(x, y)));
        EXPECT_GT(brightest, 200) << "the value is drawn";
    }
    viewModel->dismissFlyouts();
    ASSERT_TRUE(test::waitUntil([&] { return !card->isVisible(); }));

    auto* dialog = window->findChild<QObject*>("cameraLayoutDialog");
    click("layoutButton");
    ASSERT_TRUE(test::waitUntil([&] { return dialog->property("opened").toBool(); }));
    QTest::qWait(250); // the choice fades in
    QQuickItem* pipOption = item("layoutOptionPip");
    ASSERT_NE(pipOption, nullptr);
    QQuickItem* menu = pipOption->parentItem()->parentItem();
    const QRectF menuOverlap = sceneRect(menu) & sceneRect(pip);
    ASSERT_GT(menuOverlap.width() * menuOverlap.height(), 1000) << "the window lies under the choice";
    shot = window->grabWindow();
    test::saveScreenshot(window, "camera-layout-over-pip");
    const double underMenu = brightPartsAfter(before, shot, menuOverlap, scale);
    ASSERT_GE(underMenu, 0) << "the window shows a bright picture under the choice";
    EXPECT_LT(underMenu, 70);
    QTest::keyClick(window, Qt::Key_Escape);
}

// Tab walks the screen from the top: the bar, then the picture's window,
// then the controls under it.
TEST_F(CameraScreenFlyouts, TabFollowsTheScreenFromTopToBottom)
{
    window->contentItem()->forceActiveFocus();
    std::vector<QString> order;
    for (int i = 0; i < 12; ++i) {
        QTest::keyClick(window, Qt::Key_Tab);
        if (QQuickItem* focused = window->activeFocusItem())
            order.push_back(focused->objectName());
    }
    const auto place = [&](const char* name) {
        return std::find(order.begin(), order.end(), QString::fromLatin1(name)) - order.begin();
    };
    const char* expected[] = {"flashToggleButton", "layoutButton", "pipSettingsButton", "settingsButton",
                              "pipWindow",         "zoomTargetButton", "VIDEO",       "recordButton"};
    for (std::size_t i = 1; i < std::size(expected); ++i)
        EXPECT_LT(place(expected[i - 1]), place(expected[i]))
            << expected[i - 1] << " before " << expected[i] << "; order: " << order.size() << " stops";
}

TEST_F(CameraScreenFlyouts, ChangesWriteTheStoreAndRestartTheAutoHide)
{
    // Shorter than the 3 s the screen uses, so the test does not idle; the
    // restart logic is the same.
    constexpr int autoHideMs = 1200;
    for (const char* name : {"pip_shape_flyout", "pipOpacityFlyout", "pipBorderWidthFlyout", "pipBorderColorFlyout"}) {
        ASSERT_DOUBLE_EQ(item(name)->property("autoHideAfter").toDouble(), 3.0) << name;
        item(name)->setProperty("autoHideAfter", autoHideMs / 1000.0);
    }

    // A drag on the opacity slider, late in the countdown, keeps it open.
    viewModel->openFlyout(Flyout::Opacity);
    QQuickItem* slider = item("pipOpacitySlider");
    ASSERT_TRUE(test::waitUntil([&] { return slider->isVisible() && item("pipOpacityFlyout")->opacity() == 1; }));
    QTest::qWait(autoHideMs * 2 / 3);
    const QPoint right = slider->mapToScene(QPointF(slider->width() - 2, slider->height() / 2)).toPoint();
    QTest::mousePress(window, Qt::LeftButton, {}, right);
    QElapsedTimer sinceChange;
    sinceChange.start();
    const QPoint middle = slider->mapToScene(QPointF(slider->width() / 2, slider->height() / 2)).toPoint();
    for (int i = 1; i <= 5; ++i)
        QTest::mouseMove(window, right + (middle - right) * i / 5);
    QTest::mouseRelease(window, Qt::LeftButton, {}, middle);
    EXPECT_NEAR(store->pipOpacity(), 0.5, 0.02);
    EXPECT_EQ(item("pipSettingsOpacityValue")->property("text").toString(),
              QString::number(PipFlyoutModel::percentFor(store->pipOpacity())) + "%");
    QTest::qWait(autoHideMs * 2 / 3);
    if (sinceChange.elapsed() < autoHideMs) {
        EXPECT_EQ(viewModel->flyout(), Flyout::Opacity) << "closed although the slider moved";
    }
    ASSERT_TRUE(test::waitUntil([&] { return viewModel->flyout() == Flyout::None; }, 5000))
        << "the flyout closes by itself after the last change";

    // Shape: the chosen row writes the store; choosing it again still counts.
    viewModel->openFlyout(Flyout::Shape);
    ASSERT_TRUE(test::waitUntil([&] { return item("pipShapeRow0")->isVisible(); }));
    click("pipShapeRow0");
    EXPECT_EQ(store->pipShape(), PipLayoutState::PipShape::circle);
    test::saveScreenshot(window, "camera-flyout-shape-circle");

    // Colour: red is the fourth swatch; the settings row shows it.
    viewModel->openFlyout(Flyout::BorderColor);
    ASSERT_TRUE(test::waitUntil([&] { return item("pipBorderSwatch3")->isVisible(); }));
    click("pipBorderSwatch3");
    EXPECT_EQ(store->pipBorderColor(), QColor(Qt::red));
    click("pipBorderSwatch6");
    EXPECT_EQ(store->pipBorderColor(), QColor::fromRgbF(1, 1, 1, 0.5)) << "white at half alpha";

    // Width: the keyboard moves the slider; the rows read "%.1f".
    store->setPipBorderWidth(2);
    EXPECT_EQ(item("pipSettingsBorderWidthValue")->property("text").toString(), "2.0");
    viewModel->openFlyout(Flyout::BorderWidth);
    QQuickItem* width = item("pipBorderWidthSlider");
    ASSERT_TRUE(test::waitUntil([&] { return width->isVisible(); }));
    width->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Right);
    EXPECT_NEAR(store->pipBorderWidth(), 2.1, 1e-9);
    EXPECT_EQ(item("pipSettingsBorderWidthValue")->property("text").toString(), "2.1");
}

TEST(PipFlyoutTexts, OpacityIsTruncatedAndWidthHasOneDecimal)
{
    const struct {
        double opacity;
        int percent;
    } opacities[] = {{0.999, 99}, {1.0, 100}, {0.0, 0}, {0.29, 29}, {0.005, 0}, {0.57, 57}};
    for (const auto& row : opacities)
        EXPECT_EQ(PipFlyoutModel::percentFor(row.opacity), row.percent) << row.opacity;
    EXPECT_EQ(PipFlyoutModel::widthText(2), "2.0");
    EXPECT_EQ(PipFlyoutModel::widthText(4.96), "5.0");
    EXPECT_EQ(PipFlyoutModel::widthText(0.04), "0.0");
}

TEST_F(CameraScreenFlyouts, TheLayoutChoiceOpensFromTheButtonAndEscapeCancelsIt)
{
    auto* dialog = window->findChild<QObject*>("cameraLayoutDialog");
    ASSERT_NE(dialog, nullptr);
    click("layoutButton");
    ASSERT_TRUE(test::waitUntil([&] { return dialog->property("opened").toBool(); }));
    QTest::qWait(250); // the choice fades in
    test::saveScreenshot(window, "camera-layout-dialog");
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(test::waitUntil([&] { return !dialog->property("visible").toBool(); }));
    EXPECT_EQ(store->cameraLayout(), CameraLayout::pip);

    click("layoutButton");
    ASSERT_TRUE(test::waitUntil([&] { return dialog->property("opened").toBool(); }));
    click("layoutOptionSplit");
    EXPECT_EQ(store->cameraLayout(), CameraLayout::split);
    ASSERT_TRUE(test::waitUntil([&] { return !dialog->property("visible").toBool(); }));
    EXPECT_FALSE(item("pipSettingsButton")->isVisible()) << "no PiP settings over the split";
}

TEST_F(CameraScreenFlyouts, ShortcutsOpenSettingsAndLiveOpensItsSetupAtOnce)
{
    QTest::keyClick(window, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_TRUE(viewModel->showSettingsSheet());
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_FALSE(viewModel->showSettingsSheet()) << "Escape closes the sheet";
    QTest::qWait(400); // the sheet slides away

    // No destination chosen yet: choosing live asks for one before any shutter press.
    LivePlatformStore& platforms = store->platformStore();
    ASSERT_FALSE(platforms.showPlatformPicker());
    click("LIVE");
    EXPECT_EQ(store->captureMode(), CaptureActions::CaptureMode::live);
    EXPECT_TRUE(platforms.showPlatformPicker() || platforms.showKeySheetForYouTube());

    // The platform button shows the generic antenna until a destination is chosen, then its icon.
    QQuickItem* platform = item("platformButton");
    ASSERT_NE(platform, nullptr);
    EXPECT_EQ(platform->property("symbol").toString(), "antenna.radiowaves.left.and.right");
    platforms.selectPlatform(LivePlatform::youtube);
    EXPECT_EQ(platform->property("symbol").toString(), "play.rectangle.fill");
    EXPECT_EQ(platform->property("symbolColor").value<QColor>(), QColor("#ff3b30"));
}

TEST_F(CameraScreenFlyouts, ArabicMirrorsTheBarsAndFlyoutsButNotThePictures)
{
    LanguageManager* languages = AppServices::instance()->languageManager();
    ASSERT_TRUE(languages->selectCode("ar"));
    const QSizeF offset = store->pipOffset();
    // The window's place as a share of the frame: the frame's scale on
    // screen may change with the texts' sizes, the share may not.
    const auto pipShare = [&] { return pip->x() / pip->parentItem()->width(); };
    const double pipX = pipShare();
    viewModel->openFlyout(Flyout::PipSettings);
    QQuickItem* flyout = item("pip_settings_flyout");
    ASSERT_TRUE(test::waitUntil([&] { return flyout->opacity() == 1; }));

    auto sceneX = [](QQuickItem* at) { return at->mapToScene(QPointF(at->width() / 2, 0)).x(); };
    const double middle = window->width() / 2.0;
    EXPECT_GT(sceneX(item("flashToggleButton")), middle) << "flash at the leading (right) edge";
    EXPECT_LT(sceneX(item("settingsButton")), middle);
    EXPECT_LT(sceneX(flyout), middle) << "flyouts at the trailing (left) corner";
    EXPECT_EQ(store->pipOffset(), offset);
    EXPECT_NEAR(pipShare(), pipX, 1e-9) << "the window stays where the recording has it";
    test::saveScreenshot(window, "camera-rtl-arabic-flyout");
    viewModel->dismissFlyouts();
    ASSERT_TRUE(test::waitUntil([&] { return !flyout->isVisible(); }));
    click("layoutButton");
    QTest::qWait(250); // the choice fades in
    test::saveScreenshot(window, "camera-rtl-arabic-layout");
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(languages->selectCode("en"));
}

} // namespace
