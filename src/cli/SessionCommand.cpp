// `session`: the camera screen without a window. Runs a CameraStore on the
// chosen sources and reads commands from standard input, one per line;
// prints every published property change of the store (alerts, toasts and
// previews are properties too) and of the live platform store on standard
// output. End of input is `quit`. Logs go to standard error.
//
// Stand-ins for what a window and the system would report: `background` /
// `activate` post the application-activity notifications (and `activate`
// also reports the active scene phase, which checks permissions and starts
// the session, as the screen appearing does); `thermal N` sets the thermal
// state the lifecycle coordinator reads and announces it; `interrupt` /
// `resume` act out audio and camera interruptions; `network down|up` forces
// the network path unsatisfied, then returns to the machine's real one.

#include "cli/CommandRegistry.h"
#include "cli/EventLoop.h"
#include "cli/SourceOptions.h"
#include "core/streaming/LivePlatformStore.h"
#include "core/streaming/RtmpPublishingClient.h"
#include "features/camera/CameraStore.h"
#include "platform/NotificationCenter.h"
#include "platform/Preferences.h"
#include "platform/lifecycle/AudioSessionEvents.h"
#include "platform/lifecycle/LifecycleNotifications.h"
#include "platform/network/NetlinkPathSource.h"

#include <CLI/CLI.hpp>
#include <QCoreApplication>
#include <QMetaProperty>
#include <QTimer>

#include <atomic>
#include <deque>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

namespace kestrel::cli::session_command {
namespace {

// Values CLI11 writes while parsing; Shell takes its own copy, so a running session does not
// depend on this object. An empty string means the option was not given.
struct SessionOptions {
    SourceOptions sources;
    std::string frame; // empty: the preference
    std::string ingestHost;
    std::string caFile;
    bool echo = false;
};

// The thermal state as the shell sets it.
class ShellThermalState final : public ThermalStateProvider {
public:
    // Atomic because the shell writes it on the main thread while the holder of the provider
    // pointer may read it from another one.
    std::atomic<ThermalState> state{ThermalState::nominal};
    ThermalState thermalState() const override { return state.load(); }
};

// The machine's network path, unless the shell forces it down.
class SwitchablePathSource final : public network::NetworkPathSource {
public:
    // The handler is stored before the real source starts, so the first report already finds it.
    // The lock is released in between: the callback below takes the same non-recursive mutex, and
    // a report made from inside real_.start would otherwise deadlock.
    void start(Handler handler) override
    {
        {
            std::lock_guard lock(mutex_);
            handler_ = std::move(handler);
        }
        real_.start([this](const network::NetworkPath& path) {
            std::lock_guard lock(mutex_);
            // Remembered even while forced down, so that lifting the override delivers the newest
            // real path and not the one from before it.
            last_ = path;
            // The handler runs with mutex_ held, which keeps real reports and forced ones in
            // order. It must therefore not call back into forceDown or cancel, which lock the same
            // mutex.
            if (!forcedDown_ && handler_)
                handler_(path);
        });
    }
    void cancel() override
    {
        // Stopped before the lock is taken: a report in progress may need mutex_ to finish, and
        // waiting for it with the mutex held would deadlock.
        real_.cancel();
        std::lock_guard lock(mutex_);
        handler_ = nullptr;
    }
    // Sets the override and tells the handler at once instead of waiting for the next real change.
    // Down reports an unsatisfied path with no interfaces; up replays last_. Without a handler
    // just the flag changes, and it still holds back real reports after a later start.
    void forceDown(bool down)
    {
        std::lock_guard lock(mutex_);
        forcedDown_ = down;
        if (!handler_)
            return;
        if (down)
            handler_(network::NetworkPath{network::NetworkPath::Status::unsatisfied, {}});
        else
            handler_(last_);
    }

private:
    network::NetlinkPathSource real_;
    std::mutex mutex_;
    Handler handler_;
    // What `network up` reports if the real source has not delivered a path yet: satisfied, over
    // loopback.
    network::NetworkPath last_{network::NetworkPath::Status::satisfied, {network::InterfaceType::loopback}};
    bool forcedDown_ = false;
};

// Turns a property value into the text printed after the equals sign. Enum properties go first
// because the property itself knows their key names; then come the project's own value types, and
// last Qt's built-in types through the switch.
QString describe(const QMetaProperty& property, const QVariant& value)
{
    const int type = value.userType();
    if (property.isEnumType())
        return QString::fromLatin1(property.enumerator().valueToKey(value.toInt()));
    if (type == qMetaTypeId<FlashMode>())
        return QString::fromLatin1(flashModeRawValue(value.value<FlashMode>()));
    if (type == qMetaTypeId<CameraLayout>())
        return QString::fromLatin1(cameraLayoutName(value.value<CameraLayout>()));
    if (type == qMetaTypeId<LiveAlertItem>()) {
        const auto alert = value.value<LiveAlertItem>();
        // An invalid item is how the store expresses that no alert is showing, so it prints as
        // none instead of two empty strings.
        return alert.isValid() ? QStringLiteral("\"%1\": \"%2\"").arg(alert.title, alert.message) : QStringLiteral("none");
    }
    if (type == qMetaTypeId<ZoomRange>()) {
        const auto range = value.value<ZoomRange>();
        return QStringLiteral("%1…%2").arg(range.lower).arg(range.upper);
    }
    if (type == qMetaTypeId<PhotoTriple>()) {
        const auto triple = value.value<PhotoTriple>();
        return triple.composed ? QStringLiteral("3 images %1x%2").arg(triple.composed->width()).arg(triple.composed->height())
                               : QStringLiteral("none");
    }
    if (type == qMetaTypeId<PreviewLayerRef>())
        return value.value<PreviewLayerRef>() ? QStringLiteral("layer") : QStringLiteral("none");
    switch (type) {
    case QMetaType::Bool: return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    // Six significant digits keep the output short and stable: 0.333333333 prints as 0.333333, and
    // 844.0 as 844.
    case QMetaType::Double: return QString::number(value.toDouble(), 'g', 6);
    case QMetaType::QSizeF: {
        const QSizeF s = value.toSizeF();
        return QStringLiteral("(%1, %2)").arg(s.width(), 0, 'g', 6).arg(s.height(), 0, 'g', 6);
    }
    case QMetaType::QColor: return value.value<QColor>().name(QColor::HexArgb);
    case QMetaType::QStringList: {
        const QStringList list = value.toStringList();
        return list.isEmpty() ? QStringLiteral("[]") : QStringLiteral("[") + list.join(QStringLiteral(", ")) + u']';
    }
    case QMetaType::QString:
        // A null string and an empty one are kept apart: null prints none, while an empty string
        // prints a pair of quotes.
        return value.toString().isNull() ? QStringLiteral("none") : u'"' + value.toString() + u'"';
    // Covers integers and other types QVariant can convert; a type without a string conversion
    // prints as nothing after the equals sign, so a new property type may need its own branch
    // above.
    default: return value.toString();
    }
}

// Prints the properties announced by a change signal of `object`, by the signal's name.
void printChanged(const QObject* object, const char* prefix, const char* signalName)
{
    // Starting at propertyOffset leaves out inherited properties such as QObject's objectName.
    const QMetaObject* meta = object->metaObject();
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        // Several properties may share one notify signal, so the loop goes on after a match and
        // prints them all. The name is compared without parameters, which is the form the
        // KESTREL_WATCH macros pass.
        if (property.hasNotifySignal() && property.notifySignal().name() == signalName)
            std::cout << prefix << property.name() << " = " << describe(property, property.read(object)).toStdString()
                      << std::endl;
    }
}

// Connects the change signals to printChanged. A property whose signal is not listed here still
// shows up in `state`, but its changes are not printed, so a new signal needs a line of its own.
void watch(CameraStore& store)
{
    auto* s = &store;
// One argument serves as both the member pointer and the text to look up, so the two cannot drift
// apart and a renamed signal fails to compile. With the store as context object, the connection
// ends when the store does.
#define KESTREL_WATCH(signal) \
    QObject::connect(s, &CameraStore::signal, s, [s] { printChanged(s, "", #signal); })
    KESTREL_WATCH(missingPermissionChanged);
    KESTREL_WATCH(isFrontFullScreenChanged);
    KESTREL_WATCH(pipShapeChanged);
    KESTREL_WATCH(pipSizeChanged);
    KESTREL_WATCH(pipOffsetChanged);
    KESTREL_WATCH(pipOpacityChanged);
    KESTREL_WATCH(pipBorderWidthChanged);
    KESTREL_WATCH(pipBorderColorChanged);
    KESTREL_WATCH(cameraLayoutChanged);
    KESTREL_WATCH(splitRatioChanged);
    KESTREL_WATCH(captureModeChanged);
    KESTREL_WATCH(flashModeChanged);
    KESTREL_WATCH(isRecordingChanged);
    KESTREL_WATCH(showPreviewChanged);
    KESTREL_WATCH(previewURLsChanged);
    KESTREL_WATCH(showPhotoPreviewChanged);
    KESTREL_WATCH(photoTripleChanged);
    KESTREL_WATCH(showSavedToastChanged);
    KESTREL_WATCH(saveAlertChanged);
    KESTREL_WATCH(backPreviewLayerChanged);
    KESTREL_WATCH(frontPreviewLayerChanged);
    KESTREL_WATCH(isStreamingChanged);
    KESTREL_WATCH(liveAlertChanged);
    KESTREL_WATCH(bottomInsetChanged);
    KESTREL_WATCH(recordingTimeTextChanged);
    KESTREL_WATCH(shutterFlashVisibleChanged);
    KESTREL_WATCH(backZoomChanged);
    KESTREL_WATCH(frontZoomChanged);
    KESTREL_WATCH(backZoomRangeChanged);
    KESTREL_WATCH(frontZoomRangeChanged);
    KESTREL_WATCH(zoomTargetChanged);
#undef KESTREL_WATCH
    // The same for the platform store, with a prefix so its lines can be told from the camera
    // store's. The context is still the camera store, so these connections end when either object
    // goes.
    auto* platform = &store.platformStore();
#define KESTREL_WATCH(signal) \
    QObject::connect(platform, &LivePlatformStore::signal, s, [platform] { printChanged(platform, "platform.", #signal); })
    KESTREL_WATCH(showPlatformPickerChanged);
    KESTREL_WATCH(showKeySheetForYouTubeChanged);
#undef KESTREL_WATCH
}

// Kept in step with the branches of Shell::run by hand: a command added there has to be described
// here too. Lines starting with # are skipped as comments, which lets a script be annotated.
const char* const helpText = R"(commands:
  shutter                       the shutter button of the current mode
  mode video|photo|live         capture mode
  flash                         cycle the flash: off, on, auto
  swap                          swap the main and the PiP camera
  layout pip|split              camera layout
  frame portrait|landscape      the composed frame's shape (not while recording or live)
  shape circle|square|portrait  PiP shape
  size N | opacity X | border N | ratio X | offset X,Y
  zoom +D | zoom -D | zoom Z    step the target zoom, or set it
  zoom-target                   zoom the main or the PiP camera
  viewport WxH | inset N        measurements the screen would report
  background | activate         the application leaves / comes back
  thermal 0..3                  thermal state (nominal, fair, serious, critical)
  interrupt audio|camera        an interruption begins
  resume audio|camera           it ends (capture may resume)
  route-lost                    the audio input device went away
  network down|up               force the network path down / back to the real one
  dismiss                       close alerts and previews
  wait SECONDS                  pause before the next command
  state                         print the store's state
  quit                          stop and leave (also at end of input)
)";

// The interactive shell around one store. Lines from standard input are
// queued and run one at a time on the main thread.
class Shell {
public:
    Shell(const SessionOptions& options, std::shared_ptr<CaptureDeviceDirectory> devices) : options_(options)
    {
        auto path = std::make_unique<SwitchablePathSource>();
        // The monitor takes ownership in the next statement; this plain pointer stays behind for
        // the `network` command and is valid as long as monitor_ lives.
        path_ = path.get();
        monitor_ = std::make_unique<NetworkMonitor>(std::move(path));
        CameraStoreEnvironment env;
        env.devices = std::move(devices);
        // The store gets the address of a member, so thermal_ must outlive store_; its place ahead
        // of store_ in the class ensures that.
        env.thermalState = &thermal_;
        // Without the option the field keeps its default, and the host is chosen the way the
        // option's help text describes.
        if (!options.ingestHost.empty())
            env.youTubeIngestHost = QString::fromStdString(options.ingestHost);
        rtmp::RtmpConnectionSettings settings;
        settings.extraCaFile = options.caFile;
        // The settings are captured by value because the factory can be called long after this
        // constructor has returned.
        env.publishingClientFactory = [settings] { return makeRtmpPublishingClient(settings); };
        store_ = std::make_unique<CameraStore>(nullptr, *monitor_, std::move(env));
        // Applied before watch connects, so changes made during setup are not printed; the output
        // starts with what happens afterwards.
        if (!options.frame.empty())
            store_->layout().setFrameOrientation(frameOrientation(options.frame));
        watch(*store_);
    }

    ~Shell()
    {
        // The store was built on a reference to the monitor, so it goes first. Resetting both here
        // fixes that order whatever the order of the members.
        store_.reset();
        monitor_.reset();
    }

    void begin()
    {
        // What the screen does when it appears: measure, then become active.
        store_->updateViewportSize(390, 844);
        store_->updateBottomInset(120);
        store_->handleScenePhase(CameraStore::ScenePhase::active);
        // std::getline blocks, so reading needs its own thread while the main one runs the event
        // loop. The thread does not run commands itself; it hands each line to enqueue.
        std::thread([this] {
            std::string line;
            while (std::getline(std::cin, line))
                enqueue(QString::fromStdString(line));
            // End of input takes its place behind the lines already read, so a piped script runs
            // to its end: `shutter`, `wait 5` and end of input record for about five seconds in
            // video mode before the session stops.
            enqueue(QStringLiteral("quit"));
        }).detach();
    }

private:
    // Called on the reader thread; the posted lambda runs on the main one. lines_ and busy_ are
    // touched there alone and need no mutex. If a command is running or its delay is pending, the
    // line is just queued, and the pending call of next picks it up.
    void enqueue(QString line)
    {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [this, line] {
            lines_.push_back(line);
            if (!busy_)
                next();
        }, Qt::QueuedConnection);
    }

    // Runs one queued line and schedules itself for the following one, so commands keep their
    // order and the event loop gets a turn between them.
    void next()
    {
        if (lines_.empty() || finished_) {
            // Going idle has to clear the flag, or the next enqueue would not start the queue
            // again.
            busy_ = false;
            return;
        }
        // Stays set through the command and the delay after it. After `wait 2`, a line typed one
        // second later is queued and runs when the two seconds are over.
        busy_ = true;
        const QString line = lines_.front().trimmed();
        lines_.pop_front();
        int delayMs = 0;
        // Skipping blank lines also guards run, which takes the first word without checking that
        // there is one.
        if (!line.isEmpty() && !line.startsWith(u'#')) {
            if (options_.echo)
                std::cout << "> " << line.toStdString() << std::endl;
            delayMs = run(line);
        }
        // After quit no further call is scheduled, and lines still queued are dropped.
        if (finished_)
            return;
        // Even a delay of 0 goes through the event loop, so signals and timers set off by one
        // command can be handled before the next one runs.
        QTimer::singleShot(delayMs, QCoreApplication::instance(), [this] { next(); });
    }

    // Fails on an empty string, so a command given without its number falls through to usage. The
    // whole text must be a number with a decimal point, whatever the locale; a leading plus is
    // accepted, which `zoom +0.5` relies on.
    static bool parseNumber(const QString& text, double& value)
    {
        bool ok = false;
        value = text.toDouble(&ok);
        return ok;
    }

    void usage(const QString& line)
    {
        std::cout << "? " << line.toStdString() << " (type help)" << std::endl;
    }

    // Runs one command; returns how long to wait before the next one.
    int run(const QString& line)
    {
        const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
        const QString command = words.front();
        // Words after the second are ignored, so pairs must be written without a space: `offset
        // 10, 20` leaves `10,` as the argument and is answered with the usage line.
        const QString arg = words.size() > 1 ? words[1] : QString();
        CameraStore& s = *store_;
        double number = 0;
        // The conditions check the argument along with the command name, so a known command with a
        // bad argument ends in the same usage answer as an unknown one. parseNumber runs after the
        // name has matched, which lets the branches share one variable.
        if (command == "help") {
            std::cout << helpText;
        } else if (command == "shutter") {
            s.shutterTapped();
        } else if (command == "mode" && (arg == "video" || arg == "photo" || arg == "live")) {
            s.setCaptureMode(arg == "video" ? CameraStore::CaptureMode::video
                             : arg == "photo" ? CameraStore::CaptureMode::photo : CameraStore::CaptureMode::live);
        } else if (command == "flash") {
            s.cycleFlash();
        } else if (command == "swap") {
            s.swapCameras();
        } else if (command == "frame" && (arg == "portrait" || arg == "landscape")) {
            if (!s.layout().setFrameOrientation(frameOrientation(arg.toStdString())))
                std::cerr << "frame: not while recording or live\n";
        } else if (command == "layout" && (arg == "pip" || arg == "split")) {
            s.setCameraLayout(arg == "pip" ? CameraLayout::pip : CameraLayout::split);
        } else if (command == "shape" && (arg == "circle" || arg == "square" || arg == "portrait")) {
            s.setPipShape(arg == "circle" ? CameraStore::PipShape::circle
                          : arg == "square" ? CameraStore::PipShape::square : CameraStore::PipShape::portrait);
        } else if (command == "size" && parseNumber(arg, number) && number > 0) {
            s.setPipSize(number);
        } else if (command == "opacity" && parseNumber(arg, number)) {
            s.setPipOpacity(number);
        } else if (command == "border" && parseNumber(arg, number)) {
            s.setPipBorderWidth(number);
        } else if (command == "ratio" && parseNumber(arg, number)) {
            s.setSplitRatio(number);
        } else if (command == "offset" && arg.count(u',') == 1) {
            // `offset -20,15` gives x = -20 and y = 15. The comma count was checked already, but a
            // side may still be empty or not a number.
            double x = 0, y = 0;
            if (!parseNumber(arg.section(u',', 0, 0), x) || !parseNumber(arg.section(u',', 1, 1), y))
                usage(line);
            else
                s.setPipOffset(QSizeF(x, y));
        } else if (command == "zoom" && parseNumber(arg, number)) {
            // The sign, not the value, picks the meaning: `zoom +0.5` raises the current zoom by a
            // step of 0.5, while `zoom 2` sets it to 2.
            if (arg.startsWith(u'+') || arg.startsWith(u'-'))
                s.stepZoom(number);
            else
                s.setTargetZoom(number);
        } else if (command == "zoom-target") {
            s.toggleZoomTarget();
        } else if (command == "viewport" && arg.count(u'x') == 1) {
            // `viewport 390x844` gives a width of 390 and a height of 844; the separator is a
            // lower-case x.
            double w = 0, h = 0;
            if (!parseNumber(arg.section(u'x', 0, 0), w) || !parseNumber(arg.section(u'x', 1, 1), h))
                usage(line);
            else
                s.updateViewportSize(w, h);
        } else if (command == "inset" && parseNumber(arg, number)) {
            s.updateBottomInset(number);
        } else if (command == "background") {
            NotificationCenter::shared().post(lifecycle::applicationWillResignActive);
            NotificationCenter::shared().post(lifecycle::applicationDidEnterBackground);
        } else if (command == "activate") {
            NotificationCenter::shared().post(lifecycle::applicationWillEnterForeground);
            NotificationCenter::shared().post(lifecycle::applicationDidBecomeActive);
            s.handleScenePhase(CameraStore::ScenePhase::active);
        } else if (command == "thermal" && parseNumber(arg, number) && number >= 0 && number <= 3) {
            // The range check comes before the cast, so the result is a state from 0 to 3; a
            // fraction is cut off, 2.7 becoming 2. The state is stored before the notification
            // goes out, because listeners read it back through the provider.
            thermal_.state = static_cast<ThermalState>(static_cast<int>(number));
            NotificationCenter::shared().post(lifecycle::thermalStateDidChange);
        } else if ((command == "interrupt" || command == "resume") && arg == "audio") {
            if (command == "interrupt")
                AudioSessionEvents::shared().interruptionBegan();
            else
                AudioSessionEvents::shared().interruptionEnded(true);
        } else if ((command == "interrupt" || command == "resume") && arg == "camera") {
            // The coordinator's session goes along as the object concerned, so that a listener can
            // tell which session was interrupted.
            NotificationCenter::shared().post(command == "interrupt" ? lifecycle::captureSessionWasInterrupted
                                                                     : lifecycle::captureSessionInterruptionEnded,
                                              &s.coordinator().session());
        } else if (command == "route-lost") {
            AudioSessionEvents::shared().routeChanged(lifecycle::AudioRouteChangeReason::oldDeviceUnavailable);
        } else if (command == "network" && (arg == "down" || arg == "up")) {
            path_->forceDown(arg == "down");
        } else if (command == "dismiss") {
            // Clears whatever might be open without asking what is; a change that a setter
            // publishes is printed like any other.
            s.setLiveAlertValue({});
            s.setSaveAlertValue({});
            s.setShowPreview(false);
            s.setShowPhotoPreview(false);
            s.platformStore().setShowKeySheetForYouTube(false);
            s.platformStore().setShowPlatformPicker(false);
        } else if (command == "wait" && parseNumber(arg, number) && number >= 0) {
            // Not a sleep: next uses the value as a timer delay, so recording, streaming and
            // printing go on meanwhile. `wait 1.5` returns 1500.
            return static_cast<int>(number * 1000);
        } else if (command == "state") {
            printState();
        } else if (command == "quit" || command == "exit") {
            quit();
        } else {
            usage(line);
        }
        return 0;
    }

    // Unlike printChanged, this lists properties without a notify signal as well, then adds values
    // that are reachable through plain getters and not as properties.
    void printState()
    {
        CameraStore& s = *store_;
        const QMetaObject* meta = s.metaObject();
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            const QMetaProperty property = meta->property(i);
            std::cout << "  " << property.name() << " = " << describe(property, property.read(&s)).toStdString() << "\n";
        }
        std::cout << "  session = " << (s.isSessionRunning() ? "running" : "stopped")
                  << " (" << captureModeName(s.coordinator().mode()) << ")"
                  << "\n  lastSessionStopReason = " << sessionStopReasonName(s.lastSessionStopReason())
                  << "\n  shouldAutoResumeSession = " << (s.shouldAutoResumeSession() ? "true" : "false")
                  << "\n  liveState = " << liveStateName(s.liveState().kind);
        if (s.liveState().message)
            std::cout << " \"" << s.liveState().message->toStdString() << "\"";
        std::cout << "\n  network = " << NetworkMonitor::rawValue(monitor_->status()).toStdString()
                  << "\n  ingest = " << s.youTubeIngestURL().toStdString()
                  << "\n  streamer = " << s.liveStreamer().state().name() << std::endl;
    }

    // Ends a stream and a recording, waits until every capture that was
    // taken or stopped is in the history (a recording stopped just before is
    // still being finished and filed), then leaves.
    void quit()
    {
        // Set first because the waits below let the event loop run: a call of next during them
        // returns at once instead of starting another command.
        finished_ = true;
        CameraStore& s = *store_;
        if (s.liveState().kind == CameraStore::LiveState::Case::starting
            || s.liveState().kind == CameraStore::LiveState::Case::live) {
            s.stopLive(false);
            // The wait is bounded and its result is not looked at, so a stream that is slow to
            // close does not keep the session from leaving.
            spinUntil([&] { return s.liveState().kind != CameraStore::LiveState::Case::stopping; }, 30000);
        }
        if (s.isRecording())
            s.stopRecording(false);
        // Read after stopRecording, so that a recording ended just above can be counted. The
        // number serves for the message; the wait asks the store afresh.
        if (const int unfiled = s.unfiledCaptures(); unfiled > 0) {
            std::cout << "quit: waiting for " << unfiled << (unfiled == 1 ? " capture" : " captures")
                      << " to be filed" << std::endl;
            if (spinUntil([&] { return s.unfiledCaptures() == 0; }, 120000))
                std::cout << "quit: filed" << std::endl;
            else
                std::cerr << "kestrel-cli: a capture was not filed in time; a stopped recording is filed at the "
                             "next launch\n";
        }
        // Makes exec return in the subcommand's callback, where the Shell then goes out of scope
        // and takes the store down.
        QCoreApplication::quit();
    }

    const SessionOptions options_;
    // Declared before store_, which holds its address, and so destroyed after it.
    ShellThermalState thermal_;
    SwitchablePathSource* path_ = nullptr;
    std::unique_ptr<NetworkMonitor> monitor_;
    std::unique_ptr<CameraStore> store_;
    std::deque<QString> lines_;
    // True from the start of a command until the queue is found empty, including the delay after a
    // command.
    bool busy_ = false;
    bool finished_ = false;
};

void setup(CLI::App& app)
{
    // Shared because setup returns before the command line is parsed: the options write into this
    // object later, and the callback's copy of the pointer keeps it alive until then.
    auto options = std::make_shared<SessionOptions>();
    auto* command = app.add_subcommand(
        "session", "Run the camera screen's store headless; commands on standard input (type help), changes on standard output");
    addSourceOptions(*command, options->sources);
    addFrameOption(*command, options->frame);
    command->add_option("--ingest-host", options->ingestHost,
                        "Live ingest host[:port] for this run (default: the live.youtube.ingestHost setting, "
                        "else the platform's primary host)");
    // ExistingFile rejects a wrong path during parsing, before any source is opened.
    command->add_option("--ca-file", options->caFile, "PEM file trusted in addition to the system's CA store")
        ->check(CLI::ExistingFile);
    command->add_flag("--echo", options->echo, "Print each command before running it");
    command->callback([options] {
        auto devices = buildSources(options->sources);
        // Without sources there is nothing to run, so the command ends before a store is created.
        if (!devices)
            return;
        std::cout << "session: type help for the commands" << std::endl;
        // Lives on the stack around exec, so the store and the monitor are gone before the
        // callback returns. Lines read before exec starts wait in the event queue.
        Shell shell(*options, devices);
        shell.begin();
        QCoreApplication::exec();
    });
}

// A namespace-scope object, constructed at program start, which ties the name of the command to
// its setup function.
const Registration registration{{"session", setup}};

} // namespace
} // namespace kestrel::cli::session_command
