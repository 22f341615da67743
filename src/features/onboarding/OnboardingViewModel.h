#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

namespace kestrel {

class PermissionSource;

// Where the onboarding and the permission screen learn whether the camera and
// the microphone can be used, and why not. By default the run's devices (built
// by AppServices on first use and kept while anyone holds them); a test
// installs its own source. Main thread only.
namespace deviceaccess {
// The reason a device of `kind` ("camera" / "microphone") cannot be opened,
// empty when one opens.
using ReasonFn = std::function<QString(const QString& kind)>;
struct Access {
    std::shared_ptr<PermissionSource> source;
    ReasonFn reason;
};
// The installed override, else the run's devices; a null source when even
// the devices cannot be built (then `reason` says why).
Access current();
// Replaces the default for the rest of the process (null source: back to it).
void install(std::shared_ptr<PermissionSource> source, ReasonFn reason);
} // namespace deviceaccess

// The first-run pages: the current page, the camera and microphone steps with
// their three outcomes (granted → next page; not yet asked → ask, then next
// page or the permission screen; refused → the permission screen), skip and
// finish (both set "didOnboard").
//
// Main thread only. A pending permission request's answer is dropped when the
// model is destroyed first.
class OnboardingViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int currentPage READ currentPage WRITE goTo NOTIFY currentPageChanged FINAL)
    Q_PROPERTY(int totalPages READ totalPages CONSTANT FINAL)
    // "", "camera" or "microphone": the permission screen covering the pages.
    Q_PROPERTY(QString permissionSheet READ permissionSheet NOTIFY permissionSheetChanged FINAL)
    // True while a permission request is outstanding.
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged FINAL)
public:
    static constexpr int pageCount = 5;

    explicit OnboardingViewModel(QObject* parent = nullptr);
    ~OnboardingViewModel() override;

    int currentPage() const { return currentPage_; }
    int totalPages() const { return pageCount; }
    QString permissionSheet() const { return permissionSheet_; }
    bool busy() const { return busy_; }

    // Moves to page `page` (0…4).
    void goTo(int page);
    // The continue button of `page`: 0 runs the camera step, 1 the
    // microphone step, 2 and 3 move on.
    Q_INVOKABLE void continueFrom(int page);
    // Skip and finish: set "didOnboard" and emit finished().
    Q_INVOKABLE void skip();
    Q_INVOKABLE void finish();
    // The permission screen found the device usable after all: it closes and
    // the step's next page shows.
    Q_INVOKABLE void accessGranted();

signals:
    void currentPageChanged();
    void permissionSheetChanged();
    void busyChanged();
    void finished();

private:
    void runStep(const QString& kind);
    void setPermissionSheet(const QString& kind);
    void setBusy(bool busy);
    void complete();

    int currentPage_ = 0;
    QString permissionSheet_;
    bool busy_ = false;
};

// The permission screen's check: whether a device of `kind` can be opened now
// and, when not, why. Main thread only; check() opens the devices on it.
class DeviceAccessModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString kind READ kind WRITE setKind NOTIFY kindChanged FINAL)
    Q_PROPERTY(QString reason READ reason NOTIFY checked FINAL)
    Q_PROPERTY(bool granted READ granted NOTIFY checked FINAL)
public:
    explicit DeviceAccessModel(QObject* parent = nullptr);
    QString kind() const { return kind_; }
    void setKind(const QString& kind);
    QString reason() const { return reason_; }
    bool granted() const { return granted_; }
    Q_INVOKABLE void check();
signals:
    void kindChanged();
    void checked();

private:
    QString kind_;
    QString reason_;
    bool granted_ = false;
};

} // namespace kestrel
