#pragma once

#include "core/streaming/Keychain.h"

#include <functional>
#include <QObject>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace kestrel {

class Preferences;
class SerialQueue;

// A live destination. Stored and encoded as its raw value.
enum class LivePlatform { youtube };

inline constexpr std::array<LivePlatform, 1> allLivePlatforms{LivePlatform::youtube};
QString rawValue(LivePlatform platform);
// Only an exact raw value names a platform.
std::optional<LivePlatform> livePlatformFromRawValue(const QString& raw);

enum class PlatformSetupState { notConfigured, configuredInactive, configuredActive };
QString rawValue(PlatformSetupState state);

// The key sheet's masked preview of a stream key: trimmed; nothing when empty;
// four characters or fewer → "••••"; otherwise the first four characters, "•••"
// and the last two.
std::optional<QString> maskedKey(const QString& text);

// Where the selected destination is kept: one string under `selectedKey` in
// the user's preferences.
class PlatformManager {
public:
    explicit PlatformManager(Preferences& defaults);
    static const PlatformManager& shared(); // over Preferences::standard()

    const QString selectedKey = QStringLiteral("live.selectedPlatform.v1");

    // An absent key or any other string than a platform's raw value: none.
    std::optional<LivePlatform> loadSelectedPlatform() const;
    Preferences& defaults() const { return *defaults_; }

private:
    Preferences* defaults_;
};

// The live destination and its stream key, shared by the camera screen, the
// platform picker and the key sheet.
//
// Main thread only. The explicit keychain operations (checkYouTubeKey,
// loadYouTubeKey, setYouTubeKey, setupState, presentSetupIfNeeded) are
// synchronous, bounded by the store's timeout. The properties views bind to
// (hasYouTubeKey, maskedYouTubeKey) never touch the keychain: they answer from
// a cache that a worker thread refreshes at construction and after every set
// or removal, and that every blocking check and successful set updates at once.
// Keychain failures never reach the user from here: reads answer "no key",
// writes are dropped, and the next check shows the real outcome. The one
// exception is a store that cannot be reached at all: keyringUnavailable()
// says so, because then no key can ever be saved.
class LivePlatformStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString selectedPlatform READ selectedPlatformRawValue NOTIFY selectedPlatformChanged)
    Q_PROPERTY(bool showPlatformPicker READ showPlatformPicker WRITE setShowPlatformPicker NOTIFY showPlatformPickerChanged)
    Q_PROPERTY(bool showKeySheetForYouTube READ showKeySheetForYouTube WRITE setShowKeySheetForYouTube NOTIFY showKeySheetForYouTubeChanged)
    Q_PROPERTY(bool hasYouTubeKey READ hasYouTubeKey NOTIFY youTubeKeyChanged FINAL)
    Q_PROPERTY(QString maskedYouTubeKey READ maskedYouTubeKey NOTIFY youTubeKeyChanged FINAL)
    Q_PROPERTY(bool youTubeKeyKnown READ youTubeKeyKnown NOTIFY youTubeKeyChanged FINAL)
public:
    explicit LivePlatformStore(QObject* parent = nullptr);
    // `service` is the keychain service of the key item (the application identifier
    // unless a test keeps its items apart). Starts the first background check.
    LivePlatformStore(Keychain keychain, const PlatformManager& manager,
                      QString service = QStringLiteral(KESTREL_APP_ID), QObject* parent = nullptr);
    // Waits for a background check already running (bounded by the keychain's
    // timeout); checks still queued are skipped and results not yet delivered
    // are dropped.
    ~LivePlatformStore() override;

    const QString service;
    const QString youtubeAccount = QStringLiteral("youtube.streamKey");

    std::optional<LivePlatform> selectedPlatform() const { return selectedPlatform_; }
    QString selectedPlatformRawValue() const;
    bool showPlatformPicker() const { return showPlatformPicker_; }
    void setShowPlatformPicker(bool show);
    bool showKeySheetForYouTube() const { return showKeySheetForYouTube_; }
    void setShowKeySheetForYouTube(bool show);

    // Selects the destination and remembers it (there is only YouTube).
    void selectPlatform(LivePlatform platform);

    // The last known answer of checkYouTubeKey(), without a keychain call: for
    // bindings. False until the first background check has reported.
    bool hasYouTubeKey() const { return hasYouTubeKey_; }
    // Whether the cache holds the keychain's answer yet: false until the first
    // check (background or blocking) or set has reported, while a view should
    // say it is still looking rather than "no key".
    bool youTubeKeyKnown() const { return youTubeKeyKnown_; }
    // The masked preview (maskedKey) of the stored key as last known; empty
    // when there is none or it is not text.
    QString maskedYouTubeKey() const { return maskedYouTubeKey_; }
    // Asks the keychain now, blocking: whether a non-empty key is stored (an
    // item with an outdated protection is rewritten first; when that fails the
    // key counts as missing). Updates the cache, announcing youTubeKeyChanged()
    // when the answer differs; background checks started earlier are dropped.
    bool checkYouTubeKey();
    // The stored key exactly as saved; none when missing, empty, not UTF-8, or unreadable.
    std::optional<QString> loadYouTubeKey();
    // Saves the key byte for byte when it holds anything but whitespace, otherwise
    // deletes the item. On success the cache holds the outcome when this
    // returns. Announces youTubeKeyChanged() either way and starts a background
    // check. Returns the keychain's failure for callers that report it (the
    // command line); views ignore it.
    std::optional<KCError> setYouTubeKey(const std::optional<QString>& key);

    // The picker's rule: configuredActive with a key, notConfigured without
    // (asks the keychain: checkYouTubeKey).
    PlatformSetupState setupState(LivePlatform platform);

    // Raises the sheet the user needs next before going live: the picker without
    // a destination, the key sheet without a key, nothing when complete.
    void presentSetupIfNeeded();

signals:
    void selectedPlatformChanged();
    void showPlatformPickerChanged();
    void showKeySheetForYouTubeChanged();
    void youTubeKeyChanged();
    // The key could not be saved because no secret store is reachable.
    void keyringUnavailable(const QString& message);

private:
    struct KeyCheck {
        bool hasKey = false;
        QString masked;
    };
    // Any thread: the keychain's answer (the body of checkYouTubeKey).
    static KeyCheck runKeyCheck(const Keychain& keychain, const QString& account, const QString& service,
                                const std::function<bool()>& stillCurrent = {});
    // Main thread. Queues a check on the worker; its result is applied only if
    // no newer check, set or removal happened in between.
    void refreshInBackground();
    // Main thread: stores `check` as the cache; announces when it changed and `announce` is set.
    void storeKeyCheck(const KeyCheck& check, bool announce);
    void setSelectedPlatform(std::optional<LivePlatform> platform);

    Keychain keychain_;
    const PlatformManager* manager_;
    std::optional<LivePlatform> selectedPlatform_;
    bool showPlatformPicker_ = false;
    bool showKeySheetForYouTube_ = false;

    // The cache (main thread).
    bool hasYouTubeKey_ = false;
    bool youTubeKeyKnown_ = false;
    QString maskedYouTubeKey_;
    // Bumped on the main thread by every check, set and removal; a background
    // check whose number is no longer current is skipped or its result dropped.
    // The destructor bumps it too, so queued checks do not run.
    std::atomic<std::uint64_t> keyGeneration_{0};
    // Declared last: destroyed (and joined) first, while every other member is alive.
    std::unique_ptr<SerialQueue> keyQueue_;
};

} // namespace kestrel
