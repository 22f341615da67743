/*
 * Decides whether the camera and microphone are usable and moves the first-run pages accordingly.
 * deviceaccess::current() supplies a permission source together with a function that explains
 * failures, and both the onboarding steps and the permission screen's check ask it anew each time.
 * A step either advances, raises the permission screen, or starts a request whose answer arrives
 * later through a future watcher. While that request runs, busy_ keeps another step from starting.
 */
#include "features/onboarding/OnboardingViewModel.h"

#include "core/services/LanguageManager.h"
#include "features/app/AppServices.h"
#include "features/camera/PermissionSource.h"
#include "features/root/RootViewModel.h"
#include "platform/Log.h"
#include "platform/Preferences.h"
#include "platform/camera/CaptureDeviceDirectory.h"

#include <QFutureWatcher>

#include <algorithm>

namespace kestrel {

namespace deviceaccess {

namespace {

// The one override slot that current() reads and install() writes, created empty on first use.
Access& installed()
{
    static Access access;
    return access;
}

QString localized(const char* key)
{
    return AppServices::currentLanguages().localized(QLatin1String(key));
}

// Why none of `devices` opens: each device's own error, one per line.
template <typename Devices>
QString openFailures(const Devices& devices, const char* noneKey)
{
    // An empty list has no device error to report, so the caller's own "none found" text is used.
    if (devices.empty())
        return localized(noneKey);
    QStringList errors;
    for (const auto& device : devices) {
        if (!device)
            continue;
        // This really opens the device. The first success ends the loop with an empty result,
        // which means there is nothing to explain.
        const auto status = device->open();
        if (status)
            return {};
        errors << QString::fromStdString(status.error);
    }
    // Two devices that both fail with "busy" give one line, not two.
    errors.removeDuplicates();
    return errors.join(QLatin1Char('\n'));
}

} // namespace

Access current()
{
    if (installed().source)
        return installed();
    auto* services = AppServices::instance();
    // This text remains the reason when AppServices is missing; otherwise buildCaptureDevices()
    // receives it to report its own failure.
    std::string error = "no application services";
    auto devices = services ? services->buildCaptureDevices(error) : nullptr;
    if (!devices) {
        const QString why = QString::fromStdString(error);
        return {nullptr, [why](const QString&) { return why; }};
    }
    // The devices stay open only while this access is held: the camera
    // screen opens its own afterwards.
    return {std::make_shared<DevicePermissionSource>(devices), [devices](const QString& kind) {
                // Anything other than "microphone" is treated as the camera. The captured pointer
                // keeps the devices alive for as long as this function exists, even if the source
                // is dropped first.
                return kind == QLatin1String("microphone")
                    ? openFailures(devices->microphones(), "onboarding.permission.no_microphone")
                    : openFailures(devices->cameras(), "onboarding.permission.no_camera");
            }};
}

void install(std::shared_ptr<PermissionSource> source, ReasonFn reason)
{
    // Source and reason are replaced together. With a null source, current() skips this slot
    // entirely, so the reason given with it is not used either.
    installed() = Access{std::move(source), std::move(reason)};
}

} // namespace deviceaccess

OnboardingViewModel::OnboardingViewModel(QObject* parent)
    : QObject(parent)
{
}

OnboardingViewModel::~OnboardingViewModel() = default;

void OnboardingViewModel::goTo(int page)
{
    // Out-of-range pages go to the nearest end: with five pages, 7 becomes 4 and -1 becomes 0.
    page = std::clamp(page, 0, pageCount - 1);
    if (page == currentPage_)
        return;
    currentPage_ = page;
    emit currentPageChanged();
}

void OnboardingViewModel::continueFrom(int page)
{
    switch (page) {
    case 0:
        runStep(QStringLiteral("camera"));
        break;
    case 1:
        runStep(QStringLiteral("microphone"));
        break;
    default:
        // From page 4 this asks for 5, which goTo() clamps back to 4, so nothing changes.
        goTo(page + 1);
        break;
    }
}

void OnboardingViewModel::runStep(const QString& kind)
{
    if (busy_)
        return;
    const bool camera = kind == QLatin1String("camera");
    // Fixed by the step rather than counted from currentPage_: the camera leads to page 1, the
    // microphone to page 2.
    const int next = camera ? 1 : 2;
    const auto access = deviceaccess::current();
    if (!access.source) {
        setPermissionSheet(kind);
        return;
    }
    bool granted = false;
    bool undecided = false;
    if (camera) {
        const auto status = access.source->cameraAuthorization();
        log::info(log::Category::permissions, "Onboarding camera authorization %{public}s",
                  cameraAuthorizationName(status));
        granted = status == CameraAuthorization::authorized;
        undecided = status == CameraAuthorization::notDetermined;
    } else {
        const auto status = access.source->recordPermission();
        log::info(log::Category::permissions, "Onboarding record permission %{public}s", recordPermissionName(status));
        granted = status == RecordPermission::granted;
        undecided = status == RecordPermission::undetermined;
    }
    if (granted) {
        goTo(next);
        return;
    }
    if (!undecided) {
        setPermissionSheet(kind);
        return;
    }
    // Not yet asked: ask, and follow the answer on the main thread. The
    // watcher (and so the answer) dies with this model.
    auto* watcher = new QFutureWatcher<bool>(this);
    // Connected before setFuture() so that a future which finishes at once is not missed. The
    // captured source outlives the local access object and stays alive until the watcher goes.
    connect(watcher, &QFutureWatcher<bool>::finished, this, [this, watcher, kind, next, source = access.source] {
        watcher->deleteLater();
        setBusy(false);
        // A cancelled request can finish without a result, and reading one would then be invalid;
        // it counts as a refusal.
        const bool answer = watcher->future().isValid() && watcher->future().resultCount() > 0 && watcher->result();
        if (answer)
            goTo(next);
        else
            setPermissionSheet(kind);
    });
    setBusy(true);
    watcher->setFuture(camera ? access.source->requestCameraAccess() : access.source->requestRecordAccess());
}

void OnboardingViewModel::accessGranted()
{
    // Copied first, because closing the sheet clears the member that says which step was waiting.
    const QString kind = permissionSheet_;
    if (kind.isEmpty())
        return;
    setPermissionSheet({});
    goTo(kind == QLatin1String("camera") ? 1 : 2);
}

void OnboardingViewModel::skip()
{
    complete();
}

void OnboardingViewModel::finish()
{
    complete();
}

void OnboardingViewModel::complete()
{
    // Stored before finished() is emitted, so whoever reacts to the signal already finds the
    // preference set. Without services only the signal is sent.
    if (auto* services = AppServices::instance())
        services->preferences().setBool(QLatin1String(prefs::didOnboard), true);
    emit finished();
}

void OnboardingViewModel::setPermissionSheet(const QString& kind)
{
    if (permissionSheet_ == kind)
        return;
    permissionSheet_ = kind;
    emit permissionSheetChanged();
}

void OnboardingViewModel::setBusy(bool busy)
{
    if (busy_ == busy)
        return;
    busy_ = busy;
    emit busyChanged();
}

DeviceAccessModel::DeviceAccessModel(QObject* parent)
    : QObject(parent)
{
}

void DeviceAccessModel::setKind(const QString& kind)
{
    if (kind_ == kind)
        return;
    kind_ = kind;
    emit kindChanged();
}

void DeviceAccessModel::check()
{
    const auto access = deviceaccess::current();
    const bool microphone = kind_ == QLatin1String("microphone");
    if (!access.source)
        granted_ = false;
    else if (microphone)
        granted_ = access.source->recordPermission() == RecordPermission::granted;
    else
        granted_ = access.source->cameraAuthorization() == CameraAuthorization::authorized;
    // The reason is asked for only after a refusal, since the default function opens devices to
    // find it. A null source still gets its explanation here.
    reason_ = granted_ || !access.reason ? QString() : access.reason(kind_);
    // Emitted after every check, even with an unchanged outcome, so the screen can tell that a
    // retry has finished.
    emit checked();
}

} // namespace kestrel
