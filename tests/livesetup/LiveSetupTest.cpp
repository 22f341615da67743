/*
 * Drives the key sheet and the platform picker with synthetic clicks and key presses, then checks
 * the outcome on screen, in the store and in the files on disk. Each test first creates `app`,
 * because the store is built on its preferences, then a secret store, then the platform store,
 * whose raw pointer goes to the QML scene as a property. Results are read back through the store,
 * the scene's `viewModel` or the properties of named items. One test talks to the desktop keyring;
 * the others use an in-memory store, so they need no session service.
 */
#include "keychain/KeyringTestSupport.h"
#include "settings/QmlScene.h"

#include "core/streaming/LivePlatformStore.h"
#include "features/live/StreamKeyViewModel.h"
#include "platform/SystemLinks.h"
#include "platform/secrets/MemorySecretStore.h"
#include "platform/secrets/SecretServiceStore.h"

#include <QClipboard>
#include <QDirIterator>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <QtQml/qqmlextensionplugin.h>

// Registers the statically linked QML module with Qt. Without this reference a linker may leave
// the plugin out, and its module could not be imported.
Q_IMPORT_QML_PLUGIN(KestrelPlugin)

using namespace kestrel;
using namespace kestrel::test;

namespace {

// The key sheet or the picker over its own store (the test's keychain
// service), with the URL opener recording instead of starting a browser.
class LiveSetup : public SecretsStayOutOfLogs {
protected:
    void SetUp() override
    {
        SecretsStayOutOfLogs::SetUp();
        systemlinks::setUrlOpener([this](const QUrl& url) {
            opened.push_back(url);
            return true;
        });
    }
    void TearDown() override
    {
        // The recording opener captured `this`, which would dangle once the fixture is destroyed.
        // Its replacement captures nothing and opens nothing.
        systemlinks::setUrlOpener([](const QUrl&) { return true; });
        SecretsStayOutOfLogs::TearDown();
    }
    // Needs `app` to be set. The manager stays in the fixture while the caller owns the store, so
    // a second call in one test would destroy the manager that the first store was built on. The
    // tests declare the keychain before the store, so it also outlives the store.
    std::unique_ptr<LivePlatformStore> makeStore(secrets::SecretStore& keychain)
    {
        manager = std::make_unique<PlatformManager>(app->preferences());
        return std::make_unique<LivePlatformStore>(Keychain(keychain), *manager, kTestService);
    }
    // Types into the key field as a user would (select all, then the text).
    static void type(QmlScene& scene, const QString& text)
    {
        QQuickItem* field = scene.waitFor(QStringLiteral("streamKeyField"));
        // A failed ASSERT returns from this helper only; the calling test carries on.
        ASSERT_NE(field, nullptr);
        scene.click(field);
        QTest::keyClick(&scene.window(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(&scene.window(), Qt::Key_Backspace);
        // toLatin1() yields 0 for a character outside Latin-1, so pass only text within that
        // range. Empty text sends no further keys and leaves the field cleared, which is what the
        // first row of the entry table relies on.
        for (QChar c : text)
            QTest::keyClick(&scene.window(), c.toLatin1());
    }
    // An absent item, a hidden one and a visible one with empty text all give an empty string, so
    // callers can compare with QString() for "no preview".
    static QString preview(QmlScene& scene)
    {
        QQuickItem* item = scene.items(QStringLiteral("streamKeyPreview")).value(0);
        return item && item->isVisible() ? item->property("text").toString() : QString();
    }
    static bool saveEnabled(QmlScene& scene)
    {
        // Call this only on a scene that already holds the button, since the first match is
        // dereferenced directly.
        return scene.items(QStringLiteral("streamKeySave")).value(0)->isEnabled();
    }

    // Declared before `manager` so that it is destroyed after it: the manager is built on this
    // object's preferences.
    std::unique_ptr<AppFixture> app;
    std::unique_ptr<PlatformManager> manager;
    std::vector<QUrl> opened;
};

// Every file below the test's sandbox (HOME, XDG folders, preferences) that holds `needle`.
QStringList filesHolding(const QByteArray& needle)
{
    QStringList found;
    // Hidden files must be asked for explicitly, as Qt leaves them out by default, and settings
    // often live in dot files.
    QDirIterator it(QString::fromStdString(sandbox()), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        // The match is on raw bytes, so it finds a key written as plain UTF-8 but not one stored
        // in an encoded form. A file that cannot be opened is skipped.
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(needle))
            found << file.fileName();
    }
    return found;
}

} // namespace

// Uses two scenes in turn over one store. The first is destroyed at the end of its block, so
// whatever the second shows must have come from the store and not from state left in the sheet.
TEST_F(LiveSetup, KeySheetSavesRevealsAndRemovesThroughTheDesktopKeyring)
{
    if (auto why = realKeyringUnusable())
        KESTREL_MISSING_REAL_PART() << *why;
    app = std::make_unique<AppFixture>("livesetup", "keyring");
    secrets::SecretServiceStore keyring;
    auto store = makeStore(keyring);
    // A real keyring outlives the process, so a key left by an earlier run is cleared here; the
    // "nothing stored yet" check depends on it.
    store->setYouTubeKey(std::nullopt);
    // The blanks on both sides tell the two forms apart: the stored value must keep them, while
    // the masked text must ignore them.
    const QString key = secret(QStringLiteral("  kx7q-29fa-mm3p-0zzt  "));

    {
        QmlScene scene("live/StreamKeySheet.qml", {{QStringLiteral("store"), QVariant::fromValue(store.get())}});
        // The string form looks the signal up by name at run time, so renaming it in the QML shows
        // up here as a failed connection and not as a compile error.
        QSignalSpy closed(scene.root(), SIGNAL(closeRequested()));
        EXPECT_EQ(scene.item(QStringLiteral("storedKeySection")), nullptr) << "nothing stored yet";

        // Save is off for blank input; the preview follows the trimmed text.
        struct Entry {
            QString text;
            bool canSave;
            QString preview;
        };
        // A ten-character key shows its first four and last two characters around three dots,
        // while "abc" shows none of its own. The last row has a blank on each side and must give
        // the same preview as the row before it.
        const Entry entries[] = {
            {QString(), false, QString()},
            {QStringLiteral("    "), false, QString()},
            {QStringLiteral("abc"), true, QStringLiteral("••••")},
            {QStringLiteral("abcdefghij"), true, QStringLiteral("abcd•••ij")},
            {QStringLiteral(" abcdefghij "), true, QStringLiteral("abcd•••ij")},
        };
        for (const auto& entry : entries) {
            type(scene, entry.text);
            // The view model keeps the text exactly as typed, blanks included; only the preview
            // and the Save check look past them.
            EXPECT_EQ(scene.root()->property("viewModel").value<StreamKeyViewModel*>()->keyText(), entry.text);
            EXPECT_EQ(saveEnabled(scene), entry.canSave) << entry.text.toStdString();
            EXPECT_EQ(preview(scene), entry.preview) << entry.text.toStdString();
        }
        auto* vm = scene.root()->property("viewModel").value<StreamKeyViewModel*>();
        // Set directly on the view model, because a newline or tab pressed as a key is not
        // ordinary text input for a single-line field.
        vm->setKeyText(QStringLiteral("\n \t"));
        EXPECT_FALSE(saveEnabled(scene)) << "newlines and tabs are blank too";

        // Masked while typing; the eye reveals it.
        type(scene, key);
        QQuickItem* field = scene.waitFor(QStringLiteral("streamKeyField"));
        EXPECT_EQ(field->property("echoMode").toInt(), 2) << "TextInput.Password";
        scene.save(QStringLiteral("stream-key-masked"));
        scene.click(QStringLiteral("streamKeyReveal"));
        EXPECT_EQ(field->property("echoMode").toInt(), 0) << "TextInput.Normal";
        scene.click(QStringLiteral("streamKeyReveal"));

        scene.click(QStringLiteral("streamKeySave"));
        EXPECT_EQ(closed.count(), 1) << "saving closes the sheet";
    }
    EXPECT_EQ(store->loadYouTubeKey(), key) << "stored untrimmed, in the keyring";
    EXPECT_TRUE(filesHolding(key.trimmed().toUtf8()).isEmpty()) << "never in a file of ours";

    {
        QmlScene scene("live/StreamKeySheet.qml", {{QStringLiteral("store"), QVariant::fromValue(store.get())}});
        QSignalSpy closed(scene.root(), SIGNAL(closeRequested()));
        QQuickItem* section = scene.waitFor(QStringLiteral("storedKeySection"));
        ASSERT_NE(section, nullptr) << "the stored key shows on the next opening";
        // Masked from the trimmed key: "kx7q" and "zt" are its ends. Masking the stored text as it
        // is would have begun with the two blanks.
        EXPECT_EQ(scene.item(QStringLiteral("storedKeyMasked"))->property("text").toString(), QStringLiteral("kx7q•••zt"));
        EXPECT_EQ(scene.root()->property("viewModel").value<StreamKeyViewModel*>()->keyText(), key);
        scene.save(QStringLiteral("stream-key-stored"));

        scene.click(QStringLiteral("removeStreamKey"));
        scene.click(QStringLiteral("removeKeyAlertDefaultButton"));
        EXPECT_EQ(closed.count(), 0) << "remove keeps the sheet open";
        EXPECT_EQ(scene.item(QStringLiteral("storedKeySection")), nullptr);
        // The field was filled from the stored key when the sheet opened, so removal has to empty
        // it too; otherwise Save would stay enabled and could put the removed key back.
        EXPECT_TRUE(scene.root()->property("viewModel").value<StreamKeyViewModel*>()->keyText().isEmpty());
        EXPECT_FALSE(saveEnabled(scene));
    }
    EXPECT_EQ(store->loadYouTubeKey(), std::nullopt);
    EXPECT_FALSE(store->hasYouTubeKey());
}

TEST_F(LiveSetup, RemovingTheStoredKeyAsksFirstAndOnlyRemoveRemovesIt)
{
    app = std::make_unique<AppFixture>("livesetup", "confirm");
    secrets::MemorySecretStore keychain;
    auto store = makeStore(keychain);
    const QString key = secret(QStringLiteral("rm42-conf-irm7-key0"));
    store->setYouTubeKey(key);
    QmlScene scene("live/StreamKeySheet.qml", {{QStringLiteral("store"), QVariant::fromValue(store.get())}});
    QObject* alert = scene.root()->findChild<QObject*>(QStringLiteral("removeKeyAlert"));
    ASSERT_NE(alert, nullptr);
    ASSERT_NE(scene.waitFor(QStringLiteral("storedKeySection")), nullptr);
    // Opening and closing are watched through different properties: this waits for `isOpen` to
    // become true, `answered` for `isShown` to become false. Both wait, as the change need not be
    // complete when the click returns.
    const auto ask = [&] {
        scene.click(QStringLiteral("removeStreamKey"));
        return waitUntil([&] { return alert->property("isOpen").toBool(); });
    };
    const auto answered = [&] { return waitUntil([&] { return !alert->property("isShown").toBool(); }); };

    ASSERT_TRUE(ask());
    EXPECT_EQ(scene.item(QStringLiteral("removeKeyAlertTitle"))->property("text").toString(),
              QStringLiteral("Remove Stream Key?"));
    EXPECT_EQ(scene.item(QStringLiteral("removeKeyAlertMessage"))->property("text").toString(),
              QStringLiteral("The stream key will be deleted from the keyring. You will need to enter it again to go live."));
    QQuickItem* cancel = scene.item(QStringLiteral("removeKeyAlertCancelButton"));
    QQuickItem* remove = scene.item(QStringLiteral("removeKeyAlertDefaultButton"));
    ASSERT_TRUE(cancel && remove);
    EXPECT_EQ(cancel->property("text").toString(), QStringLiteral("Cancel"));
    EXPECT_EQ(remove->property("text").toString(), QStringLiteral("Remove"));
    EXPECT_LT(scene.centre(cancel).x(), scene.centre(remove).x()) << "Cancel, then the destructive Remove";
    EXPECT_TRUE(cancel->hasActiveFocus()) << "a stray Enter must not remove";
    scene.save(QStringLiteral("stream-key-remove-confirm"));

    // Every way of declining keeps the key.
    struct Decline {
        const char* how;
        std::function<void()> act;
    };
    // Enter counts as declining because Cancel holds the focus, as checked above. Moving the
    // default focus to Remove would make the first row delete the key.
    const Decline declines[] = {
        {"Enter", [&] { QTest::keyClick(&scene.window(), Qt::Key_Return); }},
        {"Esc", [&] { QTest::keyClick(&scene.window(), Qt::Key_Escape); }},
        {"Cancel clicked", [&] { scene.click(QStringLiteral("removeKeyAlertCancelButton")); }},
    };
    for (const auto& decline : declines) {
        SCOPED_TRACE(decline.how);
        // On the first pass the alert is still open from the checks above; each later pass has to
        // open it again after the previous answer closed it.
        if (!alert->property("isOpen").toBool()) {
            ASSERT_TRUE(ask());
        }
        decline.act();
        ASSERT_TRUE(answered());
        EXPECT_EQ(store->loadYouTubeKey(), key);
        EXPECT_NE(scene.item(QStringLiteral("storedKeySection")), nullptr);
    }

    ASSERT_TRUE(ask());
    scene.click(QStringLiteral("removeKeyAlertDefaultButton"));
    ASSERT_TRUE(answered());
    EXPECT_EQ(store->loadYouTubeKey(), std::nullopt);
    EXPECT_EQ(scene.item(QStringLiteral("storedKeySection")), nullptr);
    EXPECT_TRUE(scene.root()->property("viewModel").value<StreamKeyViewModel*>()->keyText().isEmpty());
    EXPECT_TRUE(scene.waitFor(QStringLiteral("streamKeyField"))->hasActiveFocus()) << "the keyboard is not lost";
}

// Pins down that each copy starts a hide timer of its own. With two quick copies the toast ends
// when the first timer fires, although the second is still running.
TEST_F(LiveSetup, CopiesTheIngestAddressEachCopyHidingItsOwnToastAndOpensTheDashboard)
{
    app = std::make_unique<AppFixture>("livesetup", "copy");
    secrets::MemorySecretStore keychain;
    auto store = makeStore(keychain);
    QmlScene scene("live/StreamKeySheet.qml", {{QStringLiteral("store"), QVariant::fromValue(store.get())}});
    auto* vm = scene.root()->property("viewModel").value<StreamKeyViewModel*>();

    QGuiApplication::clipboard()->clear();
    scene.click(QStringLiteral("copyIngestUrl"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("rtmps://a.rtmps.youtube.com/live2"));
    EXPECT_TRUE(vm->showCopiedToast());
    scene.click(QStringLiteral("copyIngestUrl"));
    // Two hides pending: the second copy did not restart the first one.
    const auto hides = vm->findChildren<QTimer*>(QStringLiteral("copiedToastHide"));
    // Children are listed in the order they were added, so index 0 is the first copy's timer and
    // index 1 the second's.
    ASSERT_EQ(hides.size(), 2);
    EXPECT_TRUE(hides.at(0)->isActive() && hides.at(1)->isActive());
    // A QPointer turns null if the timer is deleted after firing; the waits below treat null as
    // finished.
    QPointer<QTimer> second = hides.at(1);
    bool hiddenWhileSecondPending = false;
    // Qt calls slots in connection order, so a hide handler connected when the timer was made has
    // already run when this lambda reads the flag. It is connected before the waits below, or the
    // first timeout could pass unseen.
    QObject::connect(hides.at(0), &QTimer::timeout, vm, [&] {
        hiddenWhileSecondPending = !vm->showCopiedToast() && second && second->isActive();
    });
    scene.save(QStringLiteral("stream-key-copied"));
    ASSERT_TRUE(waitUntil([&] { return !vm->showCopiedToast(); }));
    EXPECT_TRUE(hiddenWhileSecondPending) << "the first copy's own hide ended the toast";
    // Waits out the second timer as well, to show that its late hide leaves the toast hidden.
    ASSERT_TRUE(waitUntil([&] { return !second || !second->isActive(); }));
    EXPECT_FALSE(vm->showCopiedToast());

    scene.click(QStringLiteral("openControlRoom"));
    // Exactly one recorded URL also proves that the two copy clicks opened nothing.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.at(0), QUrl(QLatin1String(StreamKeyViewModel::dashboardUrl)));
}

TEST_F(LiveSetup, AnUnreachableKeyringShowsAnAlertKeepsTheSheetAndWritesNothing)
{
    app = std::make_unique<AppFixture>("livesetup", "unreachable");
    secrets::MemorySecretStore keychain;
    // Set before the sheet exists, so the Save click is what meets the failing write.
    keychain.failWrites(secrets::SecretStoreError{secrets::SecretStoreErrorCode::unavailable,
                                                  QStringLiteral("no Secret Service on the session bus")});
    auto store = makeStore(keychain);
    const QString key = secret(QStringLiteral("zz91-unreachable-key"));
    QmlScene scene("live/StreamKeySheet.qml", {{QStringLiteral("store"), QVariant::fromValue(store.get())}});
    QSignalSpy closed(scene.root(), SIGNAL(closeRequested()));
    type(scene, key);
    scene.click(QStringLiteral("streamKeySave"));

    EXPECT_EQ(closed.count(), 0);
    QObject* alert = scene.root()->findChild<QObject*>(QStringLiteral("keyringAlert"));
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(waitUntil([&] { return alert->property("visible").toBool(); }));
    auto* vm = scene.root()->property("viewModel").value<StreamKeyViewModel*>();
    // The alert text is shown to the user, so the error must not quote the key that failed to
    // save.
    EXPECT_FALSE(vm->keyringAlert().contains(key));
    scene.save(QStringLiteral("stream-key-keyring-unavailable"));
    // A failed write must not fall back to a plain file. This key has no blanks around it, so it
    // is searched for untrimmed.
    EXPECT_TRUE(filesHolding(key.toUtf8()).isEmpty());
}

TEST_F(LiveSetup, PickerRowShowsTheSetupStateAndChoosingItOpensTheKeySheet)
{
    app = std::make_unique<AppFixture>("livesetup", "picker");
    secrets::MemorySecretStore keychain;
    auto store = makeStore(keychain);
    QmlScene scene("live/PlatformPickerSheet.qml", {{QStringLiteral("store"), QVariant::fromValue(store.get())}});
    ASSERT_TRUE(waitUntil([&] { return scene.item(QStringLiteral("platformStatus")) != nullptr; }));
    EXPECT_EQ(scene.item(QStringLiteral("platformStatus"))->property("text").toString(), QStringLiteral("Setup required"));
    EXPECT_EQ(scene.item(QStringLiteral("platformSelectedMark")), nullptr);
    scene.save(QStringLiteral("platform-picker"));

    // The key is set behind the open picker's back; the row has to follow the store's change
    // without being reopened.
    store->setYouTubeKey(secret(QStringLiteral("pick-er12-key9")));
    ASSERT_TRUE(waitUntil([&] {
        return scene.item(QStringLiteral("platformStatus"))->property("text").toString() == QStringLiteral("Connected");
    }));
    QSignalSpy keySheet(store.get(), &LivePlatformStore::showKeySheetForYouTubeChanged);
    scene.click(QStringLiteral("platformRow_youtube"));
    // Choosing the row raises a flag on the store; the picker scene itself does not show the key
    // sheet. The choice is also written to the preferences, checked next.
    EXPECT_TRUE(store->showKeySheetForYouTube()) << "even with a key stored";
    EXPECT_EQ(app->preferences().stringValue(QLatin1String(prefs::selectedLivePlatform)), QStringLiteral("youtube"));
    EXPECT_NE(scene.waitFor(QStringLiteral("platformSelectedMark")), nullptr);
    scene.save(QStringLiteral("platform-picker-selected"));
}

TEST_F(LiveSetup, SheetsMirrorInArabic)
{
    app = std::make_unique<AppFixture>("livesetup", "arabic", "ar");
    secrets::MemorySecretStore keychain;
    auto store = makeStore(keychain);
    {
        QmlScene scene("live/StreamKeySheet.qml", {{QStringLiteral("store"), QVariant::fromValue(store.get())}});
        type(scene, QStringLiteral("abcd-efgh-ijkl"));
        EXPECT_LT(scene.centre(scene.waitFor(QStringLiteral("streamKeySave"))).x(), 390 / 2) << "Save on the leading (left) side";
        EXPECT_GT(scene.centre(scene.waitFor(QStringLiteral("streamKeyClose"))).x(), 390 / 2);
        scene.save(QStringLiteral("stream-key-ar"));
    }
    QmlScene picker("live/PlatformPickerSheet.qml", {{QStringLiteral("store"), QVariant::fromValue(store.get())}});
    // With mirroring on, `horizontalAlignment` keeps the value it was given and only the effective
    // property reports the side really used, so the latter is read here.
    EXPECT_EQ(picker.waitFor(QStringLiteral("platformStatus"))->property("effectiveHorizontalAlignment").toInt(),
              int(Qt::AlignRight)) << "text starts on the right";
    EXPECT_GT(picker.centre(picker.waitFor(QStringLiteral("platformPickerClose"))).x(), 390 / 2);
    picker.save(QStringLiteral("platform-picker-ar"));
}
