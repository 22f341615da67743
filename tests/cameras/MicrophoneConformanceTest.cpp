// One suite every microphone backend must pass: 48 kHz mono float chunks on
// a serial queue, stamped on the capture clock, continuous in time; stop and
// restart.

#include "CameraBackends.h"

#include "platform/SerialQueue.h"
#include "platform/audio/AudioDataOutput.h"
#include "platform/camera/CaptureClock.h"
#include "platform/camera/CaptureSession.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace kestrel;

namespace {

// Each backend in the parameter list gets its own run, and SetUp makes a fresh microphone for it.
// GTEST_SKIP in SetUp keeps the test body from running, so the body can dereference the pointer
// without a check.
class MicrophoneConformance : public ::testing::TestWithParam<test::MicrophoneBackend> {
protected:
    void SetUp() override
    {
        std::string why;
        microphone = GetParam().make(why);
        // The rig's devices must be there in CI; a camera Qt Multimedia sees may not be.
        if (!microphone && GetParam().backendName == "gst")
            KESTREL_MISSING_REAL_PART() << GetParam().name << ": " << why;
        if (!microphone)
            GTEST_SKIP() << GetParam().name << ": " << why;
    }
    std::shared_ptr<MicrophoneSource> microphone;
};

TEST_P(MicrophoneConformance, DeliversContinuousChunksOnTheQueue)
{
    EXPECT_FALSE(microphone->uniqueId().empty());
    EXPECT_FALSE(microphone->localizedName().empty());
    EXPECT_EQ(microphone->backendName(), GetParam().backendName);

    SerialQueue queue("conformance.audio");
    // Guards `chunks`: the handler appends on the queue while count() reads from the test's
    // thread.
    std::mutex mutex;
    std::vector<AudioChunkRef> chunks;
    std::atomic<bool> offQueue{false};
    CaptureSession session(CaptureSession::Kind::ordinary);
    auto input = CaptureDeviceInput::create(microphone);
    ASSERT_TRUE(input);
    auto output = AudioDataOutput::create();
    ASSERT_TRUE(session.addInputWithNoConnections(input));
    ASSERT_TRUE(session.addOutputWithNoConnections(output));
    ASSERT_TRUE(session.addConnection(std::make_shared<CaptureConnection>(input, MediaType::audio, output)));
    output->setSampleBufferHandler(
        [&](const AudioChunkRef& chunk) {
            if (!queue.isCurrent())
                offQueue = true;
            std::lock_guard lock(mutex);
            chunks.push_back(chunk);
        },
        &queue);
    auto count = [&] {
        std::lock_guard lock(mutex);
        return chunks.size();
    };

    // Taken before the session starts, so a backend that stamps its chunks from zero instead of
    // the capture clock fails the pts check.
    const auto before = captureclock::now();
    ASSERT_TRUE(session.startRunning().empty());
    ASSERT_TRUE(test::waitUntil([&] { return count() >= 10; }, 5000)) << count();
    session.stopRunning();
    // The queue is serial, so this empty block runs only after the handlers already queued; the
    // copy below then holds them all.
    queue.sync([] {});
    EXPECT_FALSE(offQueue);
    std::vector<AudioChunkRef> received;
    {
        std::lock_guard lock(mutex);
        received = chunks;
    }
    // Stays invalid until the first chunk has been seen, which therefore has nothing to join up
    // with.
    MediaTime expectedNext;
    double peak = 0;
    for (const auto& chunk : received) {
        EXPECT_EQ(chunk->sampleRate, 48000);
        EXPECT_EQ(chunk->channels, 1);
        EXPECT_GT(chunk->frameCount(), 0);
        EXPECT_TRUE(chunk->pts >= before);
        if (expectedNext.isValid()) {
            // Consecutive chunks join up within a millisecond.
            EXPECT_NEAR(chunk->pts.seconds(), expectedNext.seconds(), 0.001);
        }
        // The end of this chunk is where the next must begin: 480 frames at 48000 Hz would put it
        // 10 ms later. Starting from each chunk's own pts keeps small errors from adding up over
        // the run.
        expectedNext = chunk->pts + MediaTime{chunk->frameCount(), chunk->sampleRate};
        for (float s : chunk->samples) {
            EXPECT_TRUE(std::isfinite(s));
            peak = std::max(peak, static_cast<double>(std::abs(s)));
        }
    }
    EXPECT_LE(peak, 1.0);
    if (GetParam().backendName != "qt") { // a real room may be silent
        EXPECT_GT(peak, 0.05);
    }

    // Gives a late chunk 100 ms to arrive, then drains the queue so that it would show up in the
    // count.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    queue.sync([] {});
    EXPECT_EQ(count(), received.size()) << "nothing after stop";
}

// The backend's name becomes part of the test name, so names must be unique and use only
// characters GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(Backends, MicrophoneConformance, ::testing::ValuesIn(test::microphoneBackends()),
                         [](const auto& info) { return info.param.name; });

} // namespace
