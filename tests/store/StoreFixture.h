/*
 * Supplies a Google Test base class that runs a real camera store against fakes the test can steer
 * while it runs. SetUp builds what the store needs from outside, make() adds devices, history and
 * environment and creates the store, and the helpers then drive it and wait on its state. A test
 * must call make() before activate(), goLive() or any other helper that reads the store or
 * devices. The fakes stay reachable as fixture members, so changing one after make() still affects
 * the running store. TearDown takes things apart in a fixed order, because the store holds plain
 * pointers into the fixture.
 */
#pragma once

// A camera store on synthetic cameras and microphone, with a private
// preference file, notification centre, history folder and keyring, a
// scriptable RTMP client, scripted permissions, thermal state and network
// path, and every delay in milliseconds.

#include "features/camera/CameraStore.h"
#include "live/FakePublishingClient.h"

#include "core/services/HistoryStore.h"
#include "core/services/MediaStorageWorker.h"
#include "core/streaming/LivePlatformStore.h"
#include "features/camera/BlockingWork.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/Preferences.h"
#include "platform/audio/SyntheticMicrophone.h"
#include "platform/camera/CaptureDeviceDirectory.h"
#include "platform/camera/SyntheticCamera.h"
#include "platform/lifecycle/ThermalState.h"
#include "platform/network/NetworkPath.h"
#include "platform/secrets/MemorySecretStore.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QPromise>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace kestrel::test {

inline constexpr const char* kStreamKey = "live-key-7f3a";
// SetUp writes this into the preferences, so the platform objects built afterwards start with it
// in place.
inline constexpr const char* kIngestHost = "ingest.invalid:4443";

// Answers are read from the public fields at the moment of each call, so a test can change them
// between calls. A request does not update the matching status: after a granted camera request,
// `camera` keeps its old value unless the test sets it.
class FakePermissions final : public PermissionSource {
public:
    CameraAuthorization camera = CameraAuthorization::authorized;
    RecordPermission microphone = RecordPermission::granted;
    bool cameraAnswer = true;     // what a camera request answers
    bool microphoneAnswer = true; // what a microphone request answers
    // While true, a camera request returns a future that stays unfinished until the test adds a
    // result to `heldRequest` and finishes it.
    bool holdCameraRequest = false;
    int cameraReads = 0, microphoneReads = 0, cameraRequests = 0, microphoneRequests = 0;
    // Keeps only the latest held request. A second one replaces the first, and a QPromise
    // destroyed unfinished cancels its future.
    std::shared_ptr<QPromise<bool>> heldRequest;

    CameraAuthorization cameraAuthorization() override
    {
        ++cameraReads;
        return camera;
    }
    RecordPermission recordPermission() override
    {
        ++microphoneReads;
        return microphone;
    }
    QFuture<bool> requestCameraAccess() override
    {
        ++cameraRequests;
        // Shared rather than local, because a held promise must outlive this call.
        auto promise = std::make_shared<QPromise<bool>>();
        promise->start();
        auto future = promise->future();
        if (holdCameraRequest) {
            heldRequest = promise;
        } else {
            promise->addResult(cameraAnswer);
            promise->finish();
        }
        return future;
    }
    QFuture<bool> requestRecordAccess() override
    {
        ++microphoneRequests;
        // A local promise is enough here: it is finished before it is destroyed, and the future
        // keeps the result.
        QPromise<bool> promise;
        promise.start();
        promise.addResult(microphoneAnswer);
        promise.finish();
        return promise.future();
    }
};

class FakeThermal final : public ThermalStateProvider {
public:
    // Atomic, so a test can change it while another thread reads it.
    std::atomic<ThermalState> state{ThermalState::nominal};
    ThermalState thermalState() const override { return state.load(); }
};

class ScriptedPath final : public network::NetworkPathSource {
public:
    // Reports a satisfied path from inside start(), before it returns; the wait at the end of
    // SetUp relies on this first report.
    void start(Handler handler) override
    {
        handler_ = std::move(handler);
        send(network::NetworkPath::Status::satisfied);
    }
    void cancel() override { handler_ = nullptr; }
    void send(network::NetworkPath::Status status)
    {
        // A status sent before start() or after cancel() is dropped and is not replayed later.
        if (handler_)
            handler_(network::NetworkPath{status, {network::InterfaceType::wiredEthernet}});
    }

private:
    Handler handler_;
};

// A new, empty folder in the test sandbox.
inline QString freshTestFolder(const char* name)
{
    // One counter serves all names in the process, so folders never collide between tests: the
    // first two calls might give "store-0" and "history-1".
    static std::atomic<int> counter{0};
    const QString path = QString::fromStdString(sandbox()) + QStringLiteral("/%1-%2").arg(name).arg(counter++);
    QDir().mkpath(path);
    return path;
}

struct StoreOptions {
    bool withFront = true;
    bool historyWorks = true;
    bool savesFail = false;
    std::chrono::milliseconds photoFrameWait{3000};
    std::chrono::milliseconds missingAfter{1500};
    // none: every text is its key
    std::function<QString(const QString& key)> localized = nullptr;
};

class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        log::captureForTests(true);
        const QString folder = freshFolder("store");
        prefs = std::make_unique<Preferences>(folder + QStringLiteral("/prefs.ini"));
        prefs->registerDefaults(prefs::launchDefaults());
        prefs->setString(QString::fromLatin1(CameraStore::youTubeIngestHostPreferenceKey), QString::fromLatin1(kIngestHost));
        platformManager = std::make_unique<PlatformManager>(*prefs);
        platformStore = std::make_unique<LivePlatformStore>(Keychain(keyring), *platformManager,
                                                            QStringLiteral("kestrel.store.test"));
        platformStore->setYouTubeKey(QString::fromLatin1(kStreamKey));
        auto path = std::make_unique<ScriptedPath>();
        // Taken before the move, since the monitor owns the path from then on. The pointer is
        // valid only as long as `network` lives.
        networkPath = path.get();
        network = std::make_unique<NetworkMonitor>(std::move(path));
        waitUntil([&] { return network->status() == NetworkMonitor::Status::satisfied; });
    }

    void TearDown() override
    {
        // The fakes are released while the store still exists, then the store goes, then its
        // blocking work gets up to 20 seconds to end. History is destroyed last, because the store
        // was given a plain pointer to it and filings already begun may still use it.
        connection->connects.release();
        stream->publishes.release();
        stream->closes.release();
        store.reset();
        blockingWorkPool().waitForDone(20000);
        drainHistory();
        history.reset();
        log::captureForTests(false);
    }

    static QString freshFolder(const char* name) { return freshTestFolder(name); }

    // Call this once per test. A second call would replace the history while the first store still
    // pointed at it.
    void make(StoreOptions options = {})
    {
        // The back camera is always at index 0 and the front camera, when present, at index 1;
        // backCamera() and synthetic() depend on this order.
        std::vector<std::shared_ptr<CameraSource>> cameras{
            std::make_shared<SyntheticCamera>(SyntheticCamera::Options(CameraPosition::back))};
        if (options.withFront)
            cameras.push_back(std::make_shared<SyntheticCamera>(SyntheticCamera::Options(CameraPosition::front)));
        devices = std::make_shared<CaptureDeviceDirectory>(
            cameras, std::vector<std::shared_ptr<MicrophoneSource>>{std::make_shared<SyntheticMicrophone>()});

        QString historyFolder = freshFolder("history");
        if (!options.historyWorks) {
            // A file where the folder should be: nothing can be filed there.
            historyFolder += QStringLiteral("/blocked");
            // Opening for writing creates the empty file, which stays on disk after the QFile
            // closes at the end of this block.
            QFile blocker(historyFolder);
            blocker.open(QIODevice::WriteOnly);
        }
        history = std::make_unique<HistoryStore>(historyFolder);

        CameraStoreEnvironment env;
        env.devices = devices;
        env.preferences = prefs.get();
        env.notificationCenter = &center;
        env.thermalState = &thermal;
        env.permissions = permissions;
        // Each client made here shares the same connection and stream, so replies scripted by the
        // test also reach clients created later.
        env.publishingClientFactory = [this] { return RtmpPublishingClient{connection, stream}; };
        env.streamerOptions.connectTimeoutSeconds = 10;
        env.streamerOptions.publishTimeoutSeconds = 10;
        env.streamerOptions.retryPolicy.baseDelaySeconds = 0.01;
        env.streamerOptions.telemetryIntervalSeconds = 0.05;
        // A constant draw keeps retry delays the same from run to run.
        env.streamerOptions.jitterDraw = [] { return std::uint64_t{0}; };
        env.history = history.get();
        // Copied out because the saver's lambda outlives `options`.
        const bool fail = options.savesFail;
        env.saver = MediaSaveService([] { return PhotoAuthorizationStatus::authorized; },
                                     [](auto completion) { completion(PhotoAuthorizationStatus::authorized); },
                                     [this, fail](MediaSaveService::ChangeBlock block, auto completion) {
                                         PhotoLibraryChangeRequest request;
                                         block(request);
                                         // Counts attempts, not successes: with `savesFail` set,
                                         // the count still rises before the error is reported.
                                         ++savedAssets;
                                         completion(!fail, fail ? std::optional<PlatformError>(PlatformError{
                                                                      "library", 7, "disk full"})
                                                                : std::nullopt);
                                     });
        env.playSystemSound = [this](int id) { sounds.push_back(id); };
        env.localized = options.localized ? options.localized : [](const QString& key) { return key; };
        env.engineOptions.missingAfter = options.missingAfter;
        env.deviceCheckInterval = std::chrono::milliseconds(20);
        env.deviceToastDuration = std::chrono::milliseconds(300);
        env.engineOptions.finishDelaySeconds = 0.05;
        env.engineOptions.writer.speed = H264Encoder::Speed::ultrafast;
        env.savedToastDuration = std::chrono::milliseconds(150);
        env.shutterFlashDuration = std::chrono::milliseconds(20);
        env.recordingTimerInterval = std::chrono::milliseconds(20);
        env.photoFrameWait = options.photoFrameWait;
        // This time moves only when the test changes `clock`; real waiting does not advance it.
        // Adding two seconds to `clock` makes the store see exactly two seconds pass.
        env.now = [this] { return std::chrono::steady_clock::time_point{} + clock; };
        store = std::make_unique<CameraStore>(platformStore.get(), *network, std::move(env));
    }

    // Starts the session the way the screen does, and waits for pictures.
    void activate()
    {
        store->handleScenePhase(CameraStore::ScenePhase::active);
        // With two cameras both must have delivered a picture; with `withFront` false the back one
        // is enough. A failed ASSERT leaves only this helper, so the calling test carries on
        // unless it checks for a fatal failure.
        ASSERT_TRUE(waitUntil([&] {
            const auto s = store->engine().compositionState();
            return s.gotBack && (s.gotFront || !devices || devices->cameras().size() < 2);
        }, 20000)) << "the synthetic cameras delivered no picture";
    }

    // The writer starts on the first composed frame after a recording
    // starts; a stop before that discards the empty movie, so tests that
    // expect a finished movie wait for some frames to be written first.
    bool recordingHasFrames(long frames = 5)
    {
        return waitUntil([&] { return store->engine().writer().stats().framesAppended >= frames; }, 20000);
    }

    // The session queue runs start and stop after the call returns.
    bool sessionRunningBecomes(bool running)
    {
        return waitUntil([&] { return store->isSessionRunning() == running; }, 10000);
    }

    // Lets the history's queued work and the main-thread steps it posts run,
    // so a filing the store began no longer needs the history.
    void drainHistory()
    {
        if (!history)
            return;
        bool drained = false;
        // The job itself is empty; only its completion matters, as the sign that the worker has
        // reached it.
        history->worker().runWithResult([] {}, [&drained] { drained = true; });
        waitUntil([&] { return drained; }, 30000);
        settle(50);
    }

    void settle(int ms = 50)
    {
        // The condition is never true, so the wait always lasts the full `ms`.
        waitUntil([] { return false; }, ms);
    }

    std::vector<std::string>& lines()
    {
        // Newly captured lines are appended to those already collected, so earlier lines keep
        // their index and a position found once can be used in later searches.
        for (auto& l : log::takeCaptured())
            logged.push_back(std::move(l));
        return logged;
    }
    int count(const std::string& fragment)
    {
        const auto& all = lines();
        // Counts matching lines, not occurrences: a line holding the fragment twice adds one.
        return static_cast<int>(std::count_if(all.begin(), all.end(),
                                              [&](const std::string& l) { return l.find(fragment) != std::string::npos; }));
    }
    // Index of the first line holding `fragment` at or after `from`; -1 when none.
    int indexOf(const std::string& fragment, int from = 0)
    {
        const auto& all = lines();
        // `from` must not be negative. To check order, pass the index after an earlier match; if
        // that match was missing, -1 + 1 gives 0 and the search covers everything, so check the
        // first result separately.
        for (int i = from; i < static_cast<int>(all.size()); ++i)
            if (all[i].find(fragment) != std::string::npos)
                return i;
        return -1;
    }

    CameraSource* backCamera() const { return devices->cameras().front().get(); }
    // The cast is unchecked and holds because make() puts only synthetic cameras in the directory.
    // Index 1 throws when there is no front camera.
    SyntheticCamera* synthetic(std::size_t index) const { return static_cast<SyntheticCamera*>(devices->cameras().at(index).get()); }

    // Goes live through the fake client: connect and publish succeed.
    void goLive()
    {
        // Both replies are queued before startLive(), so they are ready whenever the client asks
        // for them.
        connection->connects.push(Scripted::status("NetConnection.Connect.Success"));
        stream->publishes.push(Scripted::status("NetStream.Publish.Start"));
        store->startLive();
        ASSERT_TRUE(waitUntil([&] { return store->isStreaming(); }, 10000));
    }

    secrets::MemorySecretStore keyring;
    std::unique_ptr<Preferences> prefs;
    std::unique_ptr<PlatformManager> platformManager;
    std::unique_ptr<LivePlatformStore> platformStore;
    ScriptedPath* networkPath = nullptr;
    std::unique_ptr<NetworkMonitor> network;
    NotificationCenter center;
    FakeThermal thermal;
    std::shared_ptr<FakePermissions> permissions = std::make_shared<FakePermissions>();
    std::shared_ptr<FakeConnection> connection = std::make_shared<FakeConnection>();
    std::shared_ptr<FakeStream> stream = std::make_shared<FakeStream>();
    std::shared_ptr<CaptureDeviceDirectory> devices;
    std::unique_ptr<HistoryStore> history;
    // Members declared below this one are destroyed before it, yet the store's callbacks use
    // `sounds`, `savedAssets` and `clock`. TearDown therefore resets the store explicitly instead
    // of leaving it to the destructor.
    std::unique_ptr<CameraStore> store;
    std::vector<int> sounds;
    std::atomic<int> savedAssets{0};
    std::chrono::steady_clock::duration clock{};
    std::vector<std::string> logged;
};

} // namespace kestrel::test
