#pragma once

#include <QObject>
#include <QPointer>

#include <optional>
#include <QtQml/qqmlregistration.h>

namespace kestrel {

class CameraStore;
class IdleTimerManaging;

// The camera screen's presentation state that is not capture state: which
// flyout is open (at most one), the store's PiP shape and layout as values
// QML can name, and the idle-timer reasons the screen holds while the store
// records ("camera.recording") or streams ("camera.live").
//
// Main thread only. Holds no timers or tasks; destruction (the screen going
// away) releases every idle-timer reason.
class CameraScreenViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(kestrel::CameraStore* store READ store WRITE setStore NOTIFY storeChanged FINAL)
    Q_PROPERTY(Flyout flyout READ flyout NOTIFY flyoutChanged FINAL)
    Q_PROPERTY(bool anyFlyoutOpen READ anyFlyoutOpen NOTIFY flyoutChanged FINAL)
    Q_PROPERTY(bool isCircle READ isCircle NOTIFY layoutChanged FINAL)
    Q_PROPERTY(bool isPortrait READ isPortrait NOTIFY layoutChanged FINAL)
    Q_PROPERTY(bool isSplit READ isSplit NOTIFY layoutChanged FINAL)
    // The two sheets the screen opens itself (top bar, thumbnail); the
    // sheets write false back when they close.
    Q_PROPERTY(bool showSettingsSheet READ showSettingsSheet WRITE setShowSettingsSheet NOTIFY showSettingsSheetChanged FINAL)
    Q_PROPERTY(bool showHistorySheet READ showHistorySheet WRITE setShowHistorySheet NOTIFY showHistorySheetChanged FINAL)
public:
    enum class Flyout { None, PipSettings, Shape, Opacity, BorderWidth, BorderColor };
    Q_ENUM(Flyout)

    static constexpr auto recordingReason = "camera.recording";
    static constexpr auto liveReason = "camera.live";

    // From QML: the application's idle-timer manager (none outside the app).
    explicit CameraScreenViewModel(QObject* parent = nullptr);
    // `idleTimer` outlives this.
    explicit CameraScreenViewModel(IdleTimerManaging* idleTimer, QObject* parent = nullptr);
    ~CameraScreenViewModel() override;

    CameraStore* store() const;
    // Follows the store's recording, streaming, shape and layout; the store
    // outlives this or is reset first.
    void setStore(CameraStore* store);

    Flyout flyout() const { return flyout_; }
    bool anyFlyoutOpen() const { return flyout_ != Flyout::None; }
    bool isCircle() const;
    bool isPortrait() const;
    bool isSplit() const;

    bool showSettingsSheet() const { return showSettingsSheet_; }
    void setShowSettingsSheet(bool show);
    bool showHistorySheet() const { return showHistorySheet_; }
    void setShowHistorySheet(bool show);

    // The settings flyout toggles; the others open. Either closes any other.
    Q_INVOKABLE void togglePipSettingsFlyout();
    Q_INVOKABLE void openFlyout(kestrel::CameraScreenViewModel::Flyout flyout);
    Q_INVOKABLE void dismissFlyouts();

    // Recording or streaming changed: hold or release its reason.
    void recordingChanged(bool recording);
    void streamingChanged(bool streaming);
    // The window's application state: handed to the store as its scene
    // phase; any state but active releases every reason.
    Q_INVOKABLE void handleApplicationState(Qt::ApplicationState state);
    // The desktop window's state, as the screen sees it: a window that is
    // shown counts as active even without the keyboard focus (a desktop
    // user records in one window and works in another), a minimised or
    // hidden one as in the background. Hands the phase on as above.
    Q_INVOKABLE void handleWindowState(Qt::ApplicationState state, bool minimized);
    // The screen went away: every reason is released.
    Q_INVOKABLE void screenDisappeared();

signals:
    void storeChanged();
    void flyoutChanged();
    void layoutChanged();
    void showSettingsSheetChanged();
    void showHistorySheetChanged();

private:
    void setFlyout(Flyout flyout);
    void holdReason(const char* reason, bool hold);

    IdleTimerManaging* idleTimer_ = nullptr;
    QPointer<CameraStore> store_;
    QList<QMetaObject::Connection> storeConnections_;
    Flyout flyout_ = Flyout::None;
    bool showSettingsSheet_ = false;
    bool showHistorySheet_ = false;
    std::optional<bool> windowAway_; // the last window state handed on
};

} // namespace kestrel
