// A capture session with devices that come and go: a start that hangs is
// bounded and never holds up the graph's readers, a device that fails is
// started again after growing delays, and a device that is gone waits for
// its return.
#include "platform/camera/CaptureDeviceInput.h"
#include "platform/camera/CaptureSession.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using namespace kestrel;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// A camera that can be unplugged and plugged in, refuse a number of starts,
// or hang in its start until released. It never streams.
class PluggableCamera : public CameraSource {
public:
    explicit PluggableCamera(std::string id)
        : CameraSource({id, id, "test", CameraPosition::back, CameraDeviceType::builtInWideAngleCamera},
                       {{CameraFormat{1280, 720, true, {{30, 30}}}}, 0, 1, 1, false})
    {
    }

    bool isPresent() const override { return present.load(); }
    bool reconnects() const override { return true; }

    void unplug()
    {
        present = false;
        reportEvent(SourceEvent::disappeared);
    }
    void plugIn()
    {
        present = true;
        reportEvent(SourceEvent::returned);
    }
    void fail() { reportEvent(SourceEvent::stoppedDelivering); }

    void release()
    {
        std::lock_guard lock(mutex_);
        released_ = true;
        wake_.notify_all();
    }

    std::vector<Clock::time_point> startTimes() const
    {
        std::lock_guard lock(mutex_);
        return startTimes_;
    }
    int starts() const { return static_cast<int>(startTimes().size()); }

    std::atomic<bool> present{true};
    std::atomic<int> refusals{0};  // starts still to refuse
    std::atomic<bool> hangs{false}; // starts wait for release()
    std::atomic<bool> inStart{false};

protected:
    SourceStatus startDevice() override
    {
        {
            std::lock_guard lock(mutex_);
            startTimes_.push_back(Clock::now());
        }
        if (!present)
            return SourceStatus::failure(localizedName() + " is not connected");
        if (hangs) {
            inStart = true;
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return released_; });
            inStart = false;
        }
        if (refusals > 0) {
            --refusals;
            return SourceStatus::failure("busy");
        }
        return SourceStatus::ok();
    }
    void stopDevice() override {}

private:
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool released_ = false;
    std::vector<Clock::time_point> startTimes_;
};

struct Rig {
    explicit Rig(CaptureSession::Options options, int cameraCount = 2)
        : session(CaptureSession::Kind::multiCam, options)
    {
        for (int i = 0; i < cameraCount; ++i) {
            cameras.push_back(std::make_shared<PluggableCamera>("cam" + std::to_string(i)));
            inputs.push_back(CaptureDeviceInput::create(cameras.back()));
            EXPECT_TRUE(session.addInputWithNoConnections(inputs.back()));
        }
    }
    CaptureSession session;
    std::vector<std::shared_ptr<PluggableCamera>> cameras;
    std::vector<std::shared_ptr<CaptureDeviceInput>> inputs;
};

void settle(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

CaptureSession::Options fastOptions()
{
    CaptureSession::Options options;
    options.startTimeout = 2000ms;
    options.firstRetryDelay = 20ms;
    options.longestRetryDelay = 80ms;
    return options;
}

} // namespace

TEST(CaptureSessionRecovery, AHangingStartIsBoundedAndTheGraphStaysReadable)
{
    auto options = fastOptions();
    options.startTimeout = 150ms;
    Rig rig(options);
    rig.cameras[1]->hangs = true;
    auto started = std::async(std::launch::async, [&] { return rig.session.startRunning(); });
    ASSERT_TRUE(test::waitUntil([&] { return rig.cameras[1]->inStart.load(); }, 5000));
    // The graph answers while the device is stuck in its start.
    auto reader = std::async(std::launch::async, [&] { return std::make_pair(rig.session.isRunning(), rig.session.inputs().size()); });
    ASSERT_EQ(reader.wait_for(2s), std::future_status::ready) << "a reader waited for a device";
    EXPECT_EQ(reader.get().second, 2u);

    ASSERT_EQ(started.wait_for(5s), std::future_status::ready);
    const auto failures = started.get();
    EXPECT_TRUE(rig.cameras[1]->inStart) << "the start returned before the device answered";
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].input, rig.inputs[1]);
    EXPECT_EQ(failures[0].error, "cam1 did not start within 0.15 s");
    EXPECT_TRUE(rig.session.isRunning()) << "the other camera runs";
    rig.cameras[1]->release();
    // Answering late, it is taken in by the next attempt.
    EXPECT_TRUE(test::waitUntil([&] { return rig.cameras[1]->isRunning(); }, 5000));
    rig.session.stopRunning();
}

TEST(CaptureSessionRecovery, AFailingDeviceIsStartedAgainAfterGrowingDelays)
{
    Rig rig(fastOptions());
    rig.cameras[1]->refusals = 4; // the first start and three more attempts fail
    const auto failures = rig.session.startRunning();
    ASSERT_EQ(failures.size(), 1u);
    // Counted once the attempt is over, just after the device runs.
    ASSERT_TRUE(test::waitUntil([&] { return rig.session.recoveryCounts().successes == 1; }, 5000));
    EXPECT_TRUE(rig.cameras[1]->isRunning());
    const auto times = rig.cameras[1]->startTimes();
    ASSERT_EQ(times.size(), 5u);
    // 20, 40, 80 ms, then no longer than the longest, 80 ms.
    const std::chrono::milliseconds least[] = {20ms, 40ms, 80ms, 80ms};
    for (std::size_t i = 1; i < times.size(); ++i)
        EXPECT_GE(times[i] - times[i - 1], least[i - 1]) << "attempt " << i;
    const auto counts = rig.session.recoveryCounts();
    EXPECT_EQ(counts.attempts, 4);
    EXPECT_EQ(counts.successes, 1);

    // Stopped delivering while running: it is stopped and started again.
    rig.cameras[1]->fail();
    EXPECT_TRUE(test::waitUntil([&] { return rig.session.recoveryCounts().successes == 2; }, 5000));
    EXPECT_TRUE(rig.cameras[1]->isRunning());
    rig.session.stopRunning();
}

TEST(CaptureSessionRecovery, AnUnpluggedDeviceWaitsForItsReturnAndThenRetriesUntilItStarts)
{
    Rig rig(fastOptions());
    rig.session.startRunning();
    ASSERT_TRUE(rig.cameras[1]->isRunning());
    rig.cameras[1]->unplug();
    rig.cameras[1]->fail(); // its pipeline errors as well
    settle(300);
    EXPECT_EQ(rig.session.recoveryCounts().attempts, 0) << "no attempt while the device is gone";

    // Back, but not ready at once: the first starts after the return fail.
    rig.cameras[1]->refusals = 2;
    rig.cameras[1]->plugIn();
    ASSERT_TRUE(test::waitUntil([&] { return rig.session.recoveryCounts().successes == 1; }, 5000));
    EXPECT_EQ(rig.session.recoveryCounts().attempts, 3);
    EXPECT_TRUE(rig.cameras[1]->isRunning());
    EXPECT_TRUE(rig.cameras[0]->isRunning()) << "the other camera ran on";
    rig.session.stopRunning();
}

TEST(CaptureSessionRecovery, ASessionWithNothingConnectedTakesTheDeviceWhenItAppears)
{
    Rig rig(fastOptions(), 1);
    rig.cameras[0]->present = false;
    const auto failures = rig.session.startRunning();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].error, "cam0 is not connected");
    EXPECT_FALSE(rig.session.isRunning());
    rig.cameras[0]->plugIn();
    ASSERT_TRUE(test::waitUntil([&] { return rig.session.isRunning(); }, 5000));
    EXPECT_TRUE(rig.cameras[0]->isRunning());

    // Once stopped, a device that comes back is left alone.
    rig.session.stopRunning();
    rig.cameras[0]->unplug();
    rig.cameras[0]->plugIn();
    settle(200);
    EXPECT_FALSE(rig.cameras[0]->isRunning());
    EXPECT_FALSE(rig.session.isRunning());
}
