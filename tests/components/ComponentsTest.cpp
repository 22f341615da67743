/*
 * Tests the QML components and the C++ helpers behind them. Colours, slider snapping and the icon
 * table are called directly, while slider, toast, countdown, button and gallery are loaded from
 * QML into a real window. Scene serves that second group: it sets up preferences, services and
 * engine, then load or loadUrl creates the root item and waits for the window to be exposed. Tests
 * reach items by objectName and use their properties by name, so those strings must match the QML.
 * Timed behaviour is polled with waitUntil, and settle gives unwanted events time to show up.
 */
#include "core/services/LanguageManager.h"
#include "features/app/AppServices.h"
#include "features/shared/SliderSteps.h"
#include "features/shared/SymbolIcons.h"
#include "features/shared/Theme.h"
#include "platform/Preferences.h"
#include "support/TestSupport.h"

#include <QAccessible>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QRawFont>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QSet>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include <memory>

// References the statically linked QML module; without this the linker could drop it and "import
// Kestrel" would not resolve.
Q_IMPORT_QML_PLUGIN(KestrelPlugin)

using namespace kestrel;

namespace {

// A window showing one QML document that imports Kestrel, with the app's
// services in place (the views reach the language manager through them).
class Scene {
public:
    // The name becomes part of the preferences file name, so scenes with different names do not
    // see each other's settings.
    explicit Scene(const char* name)
        : preferences_(QString::fromStdString(test::sandbox()) + "/components-" + name + ".ini")
        , services_(preferences_)
    {
        // Qt Quick Controls takes its style before the first QML that imports it is loaded, hence
        // here and not in show. A style set in the environment wins.
        if (qEnvironmentVariableIsEmpty("QT_QUICK_CONTROLS_STYLE"))
            QQuickStyle::setStyle(QStringLiteral("Basic"));
    }

    ~Scene()
    {
        // setParentItem gives the window no ownership of the root, so it is deleted by hand, while
        // its window and engine still exist. After a failed load root_ is null and the delete does
        // nothing.
        delete root_;
        window_.reset();
    }

    bool load(const QByteArray& qml, QSize size = {480, 360})
    {
        QQmlComponent component(&engine_);
        // The text comes from qml; the URL only serves as the base for relative references and as
        // the file name in error messages.
        component.setData(qml, QUrl(QStringLiteral("qrc:/test/Scene.qml")));
        return show(component, size);
    }

    bool loadUrl(const QString& url, QSize size, const QVariantMap& properties = {})
    {
        // A qrc URL loads synchronously, so the component is already ready or in error when show
        // looks at it.
        QQmlComponent component(&engine_, QUrl(url));
        return show(component, size, properties);
    }

    // Valid only after show has created the window; before that window_ is null.
    QQuickWindow& window() { return *window_; }
    QQuickItem* root() const { return root_; }
    template <typename T = QObject>
    T* find(const char* objectName) const
    {
        // findChild searches descendants only, so the root itself is not found by its own
        // objectName. Without a loaded root the result is null.
        return root_ ? root_->findChild<T*>(QLatin1String(objectName)) : nullptr;
    }

private:
    bool show(QQmlComponent& component, QSize size, const QVariantMap& properties = {})
    {
        // Syntax errors and unknown types end up here, before anything is created; the component's
        // own error text goes into the test report.
        if (!component.isReady()) {
            ADD_FAILURE() << component.errorString().toStdString();
            return false;
        }
        QObject* object = component.createWithInitialProperties(properties);
        root_ = qobject_cast<QQuickItem*>(object);
        // Creation can fail, giving a null object, or succeed with a root that is not a visual
        // item. In the second case nothing else owns the object, so it is deleted here; deleting
        // null is harmless.
        if (!root_) {
            ADD_FAILURE() << component.errorString().toStdString();
            delete object;
            return false;
        }
        window_ = std::make_unique<QQuickWindow>();
        window_->resize(size);
        root_->setSize(size);
        root_->setParentItem(window_->contentItem());
        window_->show();
        // Clicks and grabs need a window that is really on screen. A timeout gives false, which
        // the callers' ASSERT_TRUE turns into a failure.
        return test::waitUntil([this] { return window_->isExposed(); });
    }

    // The order matters: services_ is built from preferences_, and members are destroyed in
    // reverse, so the engine goes before the services its views use.
    Preferences preferences_;
    AppServices services_;
    QQmlEngine engine_;
    std::unique_ptr<QQuickWindow> window_;
    QQuickItem* root_ = nullptr;
};

// Spins the event loop for `ms`, for checks that something does NOT happen.
void settle(int ms)
{
    // The condition never holds, so waitUntil runs to its bound; the false it returns is expected
    // and ignored.
    test::waitUntil([] { return false; }, ms);
}

} // namespace

TEST(ColorFromHex, ReadsSixDigitHexAndFallsBackToBlack)
{
    struct Case {
        const char* text;
        int red, green, blue;
    };
    // Short values are padded on the left, not stretched: "12345G" reads as 0x012345, so red is
    // 0x01. The seven digits 0x1234567 lose their top digit and leave 0x234567, so red is 0x23.
    const Case cases[] = {
        {"#ff8000", 255, 128, 0},
        {"ff8000", 255, 128, 0},
        {"  #FF8000\n", 255, 128, 0},
        {"\t8D54E8 ", 0x8D, 0x54, 0xE8},
        {"#0x1a2b3c", 0x1A, 0x2B, 0x3C}, // the scanner's own prefix
        {"##ff8000", 0, 0, 0},           // only one '#' is dropped
        {"12345G", 0x01, 0x23, 0x45},    // reads the hex digits in front
        {"1234567", 0x23, 0x45, 0x67},   // wider values keep their low 24 bits
        {"", 0, 0, 0},
        {"orange", 0, 0, 0},
        {"#", 0, 0, 0},
    };
    for (const auto& c : cases) {
        const QColor colour = Theme::colorFromHex(QString::fromUtf8(c.text));
        EXPECT_EQ(colour.red(), c.red) << c.text;
        EXPECT_EQ(colour.green(), c.green) << c.text;
        EXPECT_EQ(colour.blue(), c.blue) << c.text;
        // The black fallback is opaque too, so unreadable text gives a visible colour and not a
        // transparent one.
        EXPECT_EQ(colour.alpha(), 255) << c.text;
    }
    // The second argument sets the alpha. QColor keeps integer channels, so 0.5 cannot be stored
    // exactly and the alpha check needs a tolerance.
    const QColor half = Theme::colorFromHex(QStringLiteral("#ff8000"), 0.5);
    EXPECT_DOUBLE_EQ(half.redF(), 1.0);
    EXPECT_NEAR(half.greenF(), 128.0 / 255.0, 1e-6);
    EXPECT_DOUBLE_EQ(half.blueF(), 0.0);
    EXPECT_NEAR(half.alphaF(), 0.5, 1e-3);
}

TEST(NamedColours, EveryNameHasALightAndADarkVariant)
{
    Theme theme;
    for (const char* name : {"onboardingBackgroundColor", "primaryBackgroundColor", "primaryButtonLabelColor",
                             "primaryLabelColor", "secondaryLabelColor", "themeLabelColor"}) {
        EXPECT_TRUE(theme.color(QLatin1String(name), false).isValid()) << name;
        EXPECT_TRUE(theme.color(QLatin1String(name), true).isValid()) << name;
    }
    // An unknown name gives an invalid colour, unlike colorFromHex, which falls back to black.
    EXPECT_FALSE(theme.color(QStringLiteral("noSuchColor"), true).isValid());

    // Labels stay readable on the backgrounds of their own scheme.
    for (bool dark : {false, true}) {
        const int background = theme.color(QStringLiteral("primaryBackgroundColor"), dark).lightness();
        const int label = theme.color(QStringLiteral("primaryLabelColor"), dark).lightness();
        // Lightness runs from 0 to 255, so a gap above 180 forces the two towards opposite ends.
        EXPECT_GT(std::abs(background - label), 180) << "dark=" << dark;
    }

    // The scheme is set explicitly, so the result does not depend on the desktop's setting. The
    // property must then agree with a lookup by name for that scheme.
    theme.setScheme(Theme::Scheme::Dark);
    EXPECT_TRUE(theme.isDark());
    EXPECT_EQ(theme.primaryLabelColor(), theme.color(QStringLiteral("primaryLabelColor"), true));
    theme.setScheme(Theme::Scheme::Light);
    EXPECT_FALSE(theme.isDark());
    EXPECT_EQ(theme.primaryLabelColor(), theme.color(QStringLiteral("primaryLabelColor"), false));
}

TEST(SliderSteps, SnapsToTheNearestMultipleOfStepInsideTheRange)
{
    struct Case {
        double value, from, to, step, expected;
    };
    // For 0.333 with step 0.05 the quotient is 6.66, which rounds to 7 and gives 0.35; 0.324 gives
    // 6.48, so 6 and 0.30. For 0.9 with step 2 the nearest multiple is 0, below the lower bound
    // 0.5, so the result is 2, the first multiple inside.
    const Case cases[] = {
        {0.333, 0, 1, 0.05, 0.35},
        {0.324, 0, 1, 0.05, 0.30},
        {0.333, 0, 1, 0, 0.333},         // no step: unchanged
        {1.7, 0, 1, 0.05, 1.0},          // clamped first
        {-0.2, 0, 1, 0.05, 0.0},
        {0.12345, 0, 1, 0.001, 0.123},
        {2.46, 0, 5, 0.01, 2.46},
        {1.04, 0, 1.04, 0.05, 1.0},      // the nearest multiple (1.05) lies outside: the one inside
        {0.9, 0.5, 5, 2, 2.0},           // multiples of step from zero, not from the lower bound
        {0.6, 0.5, 0.7, 2, 0.6},         // no multiple in range: the clamped value
        {0.333, 1, 0, 0.05, 0.35},       // bounds in either order
    };
    // EXPECT_DOUBLE_EQ allows a few units in the last place, since a product such as 7 * 0.05 need
    // not equal the literal 0.35 bit for bit.
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(SliderSteps::snapped(c.value, c.from, c.to, c.step), c.expected)
            << c.value << " in " << c.from << "…" << c.to << " step " << c.step;
}

// A click where the value would be 0.4 lands on the nearest step.
TEST(TintedSlider, AClickSnapsToTheStepBeforeItIsReported)
{
    Scene scene("slider");
    ASSERT_TRUE(scene.load(R"(
        import QtQuick
        import Kestrel
        Item {
            TintedSlider { objectName: "slider"; width: 222; from: 0; to: 1; step: 0.25; value: 0 }
        }
    )"));
    auto* slider = scene.find<QQuickItem>("slider");
    ASSERT_NE(slider, nullptr);
    // valueEdited is looked up by its text signature at run time, as the slider is only known here
    // as a QQuickItem.
    QSignalSpy edited(slider, SIGNAL(valueEdited(double)));
    // The handle is 22 px wide, so positions run from x = 11 to x = 211.
    const QPoint at(11 + 80, static_cast<int>(slider->height() / 2));
    // x = 91 lies 80 px into the 200 px of travel, which is 0.4. Divided by the step 0.25 that is
    // 1.6, so the nearest step is 2 * 0.25 = 0.5.
    QTest::mouseClick(&scene.window(), Qt::LeftButton, {}, at);
    EXPECT_DOUBLE_EQ(slider->property("value").toDouble(), 0.5);
    ASSERT_FALSE(edited.isEmpty());
    // One click may report more than one edit; the last one must carry the snapped value, not the
    // raw 0.4.
    EXPECT_DOUBLE_EQ(edited.last().at(0).toDouble(), 0.5);
}

TEST(Toast, HidesAfterItsDurationAndNeverWithDurationZero)
{
    Scene scene("toast");
    ASSERT_TRUE(scene.load(R"(
        import QtQuick
        import Kestrel
        Item {
            Toast { objectName: "staying"; text: "Stays"; presenter: ToastPresenter { objectName: "stayingPresenter"; duration: 0; isPresented: true } }
            Toast { objectName: "leaving"; text: "Leaves"; presenter: ToastPresenter { objectName: "leavingPresenter"; duration: 0.2 } }
        }
    )"));
    auto* staying = scene.find("staying");
    auto* leaving = scene.find("leaving");
    auto* stayingPresenter = scene.find("stayingPresenter");
    auto* leavingPresenter = scene.find("leavingPresenter");
    ASSERT_TRUE(staying && leaving && stayingPresenter && leavingPresenter);
    EXPECT_TRUE(staying->property("visible").toBool());
    // Duration 0 must not even start a countdown, which is a stronger check than seeing the toast
    // still there.
    EXPECT_FALSE(stayingPresenter->property("autoHidePending").toBool());

    // The timed one leaves on its own, through the shorter hide animation.
    leavingPresenter->setProperty("isPresented", true);
    EXPECT_TRUE(leaving->property("visible").toBool());
    EXPECT_TRUE(leavingPresenter->property("autoHidePending").toBool());
    // isPresented goes false when the countdown ends, but the toast stays visible until its hide
    // animation is over, so the two are awaited separately.
    ASSERT_TRUE(test::waitUntil([&] { return !leavingPresenter->property("isPresented").toBool(); }));
    EXPECT_TRUE(leavingPresenter->property("autoHiding").toBool());
    EXPECT_TRUE(test::waitUntil([&] { return !leaving->property("visible").toBool(); }));

    // Twice the other toast's 0.2 s, so a countdown wrongly shared with the staying toast would
    // have run out by now.
    settle(400);
    EXPECT_TRUE(stayingPresenter->property("isPresented").toBool());
    EXPECT_TRUE(staying->property("opened").toBool());

    // Clearing the binding is what hides it.
    stayingPresenter->setProperty("isPresented", false);
    EXPECT_TRUE(test::waitUntil([&] { return !staying->property("visible").toBool(); }));

    // Shown again, the timed one starts a fresh countdown and leaves the
    // ordinary way.
    leavingPresenter->setProperty("isPresented", true);
    // The flag left over from the first, timed exit must be cleared as soon as the toast is shown
    // again.
    EXPECT_FALSE(leavingPresenter->property("autoHiding").toBool());
    EXPECT_TRUE(leavingPresenter->property("autoHidePending").toBool());
    EXPECT_TRUE(test::waitUntil([&] { return !leavingPresenter->property("isPresented").toBool(); }));
}

TEST(CircularCountdown, FinishesOnceUnlessItGoesAwayFirst)
{
    Scene scene("countdown");
    // The countdowns start when the page shows them; the page is hidden
    // until the test has them all in hand, so no timer can run out early.
    ASSERT_TRUE(scene.load(R"(
        import QtQuick
        import Kestrel
        Item {
            visible: false
            property int leftAlone: 0
            property int hidden: 0
            property int removed: 0
            CircularCountdown { objectName: "leftAloneCountdown"; duration: 0.25; onFinished: leftAlone++ }
            CircularCountdown { objectName: "hiddenCountdown"; duration: 0.25; onFinished: hidden++ }
            Loader {
                objectName: "loader"
                sourceComponent: CircularCountdown { duration: 0.25; onFinished: removed++ }
            }
        }
    )"));
    // The finish counters are properties of the root item, raised by the onFinished handlers and
    // read back below.
    auto* root = scene.root();
    auto* leftAloneCountdown = scene.find<QQuickItem>("leftAloneCountdown");
    auto* hiddenCountdown = scene.find<QQuickItem>("hiddenCountdown");
    auto* loader = scene.find("loader");
    ASSERT_TRUE(leftAloneCountdown && hiddenCountdown && loader);
    EXPECT_FALSE(leftAloneCountdown->property("running").toBool()) << "not shown yet";

    // From here to the check after the loader is switched off no event loop runs, so none of the
    // 0.25 s countdowns can finish before two of them are taken away.
    root->setVisible(true);
    EXPECT_TRUE(leftAloneCountdown->property("running").toBool());
    EXPECT_TRUE(hiddenCountdown->property("running").toBool());
    hiddenCountdown->setVisible(false);
    // An inactive Loader destroys its item, which covers removal as opposed to hiding.
    loader->setProperty("active", false);
    EXPECT_FALSE(hiddenCountdown->property("running").toBool());

    ASSERT_TRUE(test::waitUntil([&] { return root->property("leftAlone").toInt() == 1; }));
    // Two further durations: enough for a second finish, or a late one from the hidden or removed
    // countdown, to be counted.
    settle(500);
    EXPECT_EQ(root->property("leftAlone").toInt(), 1);
    EXPECT_EQ(root->property("hidden").toInt(), 0);
    EXPECT_EQ(root->property("removed").toInt(), 0);
}

// What a screen reader hears comes from the string tables, and follows the
// button's state.
TEST(PrimaryButton, AccessibleHintFollowsTheEnabledState)
{
    Scene scene("button");
    ASSERT_TRUE(scene.load(R"(
        import QtQuick
        import Kestrel
        Column {
            PrimaryButton { objectName: "ready"; title: "Continue" }
            PrimaryButton { objectName: "disabled"; title: "Continue"; isDisabled: true }
            PrimaryButton { objectName: "loading"; title: "Continue"; isLoading: true }
            CircularCountdown { objectName: "countdown" }
        }
    )"));
    auto* languages = AppServices::instance()->languageManager();
    const QString acts = languages->localized(QStringLiteral("common.primary_action"));
    const QString disabled = languages->localized(QStringLiteral("common.disabled"));
    // A missing key comes back as the key itself, so without this check button and test could
    // agree on an untranslated key.
    ASSERT_NE(acts, QStringLiteral("common.primary_action")) << "key missing from the tables";
    ASSERT_NE(disabled, QStringLiteral("common.disabled")) << "key missing from the tables";

    // ASSERT macros need a function returning void, so this lambda records a missing item with
    // EXPECT and returns an empty string. An item without an accessible interface gives an empty
    // string too, which fails the comparison below.
    const auto describe = [&](const char* name, QAccessible::Text text) {
        auto* item = scene.find<QQuickItem>(name);
        EXPECT_NE(item, nullptr) << name;
        QAccessibleInterface* accessible = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
        return accessible ? accessible->text(text) : QString();
    };
    EXPECT_EQ(describe("ready", QAccessible::Description), acts);
    EXPECT_EQ(describe("ready", QAccessible::Name), QStringLiteral("Continue"));
    EXPECT_EQ(describe("disabled", QAccessible::Description), disabled);
    // Loading blocks the button just as isDisabled does, so it is described with the same text.
    EXPECT_EQ(describe("loading", QAccessible::Description), disabled);
    EXPECT_FALSE(scene.find<QQuickItem>("loading")->isEnabled());
    EXPECT_EQ(describe("countdown", QAccessible::Name), languages->localized(QStringLiteral("onboarding.countdown")));
}

TEST(SymbolIcons, EveryMappedGlyphIsInTheIconFont)
{
    ASSERT_TRUE(QFile::exists(SymbolIcons::fontPath())) << SymbolIcons::fontPath().toStdString();
    const QRawFont font(SymbolIcons::fontPath(), 24);
    ASSERT_TRUE(font.isValid());
    EXPECT_TRUE(SymbolIcons::fontAvailable());

    QSet<QString> seen;
    for (const auto& entry : SymbolIcons::table()) {
        // Built from pointer and length, so the name needs no terminating zero.
        const QString symbol = QString::fromLatin1(entry.symbol.data(), static_cast<qsizetype>(entry.symbol.size()));
        EXPECT_FALSE(symbol.isEmpty());
        EXPECT_FALSE(seen.contains(symbol)) << "listed twice: " << symbol.toStdString();
        seen.insert(symbol);
        EXPECT_TRUE(font.supportsCharacter(static_cast<uint>(entry.codepoint)))
            << symbol.toStdString() << " → " << entry.material << " U+" << std::hex << static_cast<uint>(entry.codepoint);
        // Looked up by name, every entry is found (the table is searched in sorted order).
        EXPECT_EQ(SymbolIcons::glyph(symbol), QString::fromUcs4(&entry.codepoint, 1)) << symbol.toStdString();
    }
    EXPECT_TRUE(SymbolIcons::glyph(QStringLiteral("no.such.symbol")).isEmpty());
}

// The screens name their icons in QML; a name missing from the table would
// draw nothing.
TEST(SymbolIcons, EverySymbolTheViewsNameIsMapped)
{
    // Matches string literals given to symbol, symbolName or iconName, and to name inside an Icon.
    // For Icon { name: "star.fill" } it captures star.fill. The Icon part stops at any brace, so a
    // name after a nested block is not seen, nor is one chosen by an expression.
    const QRegularExpression use(QStringLiteral(
        R"re((?:\bIcon\s*\{[^{}]*?\bname|\bsymbol|\bsymbolName|\biconName)\s*:\s*"([a-z0-9]+(?:\.[a-z0-9]+)*)")re"));
    QDirIterator files(QStringLiteral(KESTREL_SOURCE_DIR "/qml"), {QStringLiteral("*.qml")}, QDir::Files,
        QDirIterator::Subdirectories);
    int uses = 0;
    while (files.hasNext()) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        for (auto it = use.globalMatch(text); it.hasNext();) {
            const QString symbol = it.next().captured(1);
            ++uses;
            EXPECT_TRUE(SymbolIcons::contains(symbol)) << symbol.toStdString() << " in " << file.fileName().toStdString();
        }
    }
    // Without this, a moved folder or a pattern that no longer matches would let the test pass
    // having checked nothing.
    EXPECT_GT(uses, 0);
}

TEST(ComponentGallery, RendersInLightAndDark)
{
    const QString dir = QStringLiteral(KESTREL_BINARY_DIR "/screenshots");
    QDir().mkpath(dir);
    for (bool dark : {false, true}) {
        Scene scene(dark ? "gallery-dark" : "gallery-light");
        ASSERT_TRUE(scene.loadUrl(QStringLiteral("qrc:/Kestrel/components/ComponentGallery.qml"), {1120, 860},
            {{QStringLiteral("dark"), dark}}));
        // Leaves time for further frames before the grab, so the picture does not show the page's
        // first moment.
        settle(300);
        const QImage image = scene.window().grabWindow();
        ASSERT_FALSE(image.isNull());
        EXPECT_TRUE(image.save(dir + (dark ? "/components-dark.png" : "/components-light.png")));
        // The page follows the scheme.
        const QColor corner = image.pixelColor(4, 4);
        // The pixel near the corner stands for the page background; lightness below 128, half the
        // range, counts as dark and must agree with the scheme asked for.
        EXPECT_EQ(dark, corner.lightness() < 128) << corner.name().toStdString();
    }
}
