/*
 * Checks the order and the failure rules of audio session activation against a recording fake,
 * then the real session's state, then the noise suppressor on generated noise. The fake turns each
 * call into a short step name, so an expected sequence is a plain list of strings. The controller
 * drives whichever session it is given, and the same two calls, `activateForRecording` and
 * `deactivate`, are used on both the fake and the real one.
 */
#include "core/audio/AudioSessionController.h"
#include "platform/audio/NoiseSuppressor.h"

#include <gtest/gtest.h>

#include <random>

using namespace kestrel;

namespace {

// Records every call; fails the named step when asked.
class FakeSession : public AudioSessionInterface {
public:
    std::vector<std::string> calls;
    std::string failStep;
    Mode mode = Mode::defaultMode;

    // The name is recorded before the failure is decided, so a refused step is still the last
    // entry in `calls`.
    Result step(const std::string& name)
    {
        calls.push_back(name);
        if (name == failStep)
            return Error{name, "refused"};
        return std::nullopt;
    }
    // The options are checked on each activation, while the mode is kept for the test to compare,
    // since it depends on noise cancellation.
    Result setCategory(Category, Mode m, Options o) override
    {
        mode = m;
        EXPECT_TRUE(o.mixWithOthers && o.allowBluetooth && o.defaultToSpeaker);
        return step("category");
    }
    Result setPreferredSampleRate(double hz) override { EXPECT_EQ(hz, 48000); return step("sampleRate"); }
    Result setPreferredInputNumberOfChannels(int c) override { EXPECT_EQ(c, 1); return step("channels"); }
    Result setPreferredIOBufferDuration(double s) override { EXPECT_DOUBLE_EQ(s, 0.0029); return step("bufferDuration"); }
    Result setAllowHapticsAndSystemSoundsDuringRecording(bool a) override { return step(a ? "haptics:on" : "haptics:off"); }
    // `notify` matters only when deactivating; an activation is recorded as "active" either way.
    Result setActive(bool a, bool notify) override { return step(a ? "active" : (notify ? "inactive+notify" : "inactive")); }
    double sampleRate() const override { return 48000; }
    Category category() const override { return Category::playAndRecord; }
};

} // namespace

TEST(AudioSessionController, StepsWithAndWithoutNoiseCancellation)
{
    struct Case {
        bool noiseCancellation;
        AudioSessionInterface::Mode mode;
        std::vector<std::string> calls;
    };
    // Noise cancellation selects the voice chat mode and leaves out the buffer duration step; the
    // other steps keep their order.
    const Case cases[] = {
        {false, AudioSessionInterface::Mode::videoRecording,
         {"category", "sampleRate", "channels", "bufferDuration", "haptics:on", "active"}},
        {true, AudioSessionInterface::Mode::voiceChat, {"category", "sampleRate", "channels", "haptics:on", "active"}},
    };
    for (const auto& c : cases) {
        FakeSession session;
        AudioSessionController(session).activateForRecording(c.noiseCancellation);
        EXPECT_EQ(session.calls, c.calls);
        EXPECT_EQ(session.mode, c.mode);
    }
}

TEST(AudioSessionController, RequiredStepFailureStopsAndOptionalOneDoesNot)
{
    FakeSession optional;
    // The buffer duration is only a preference: its refusal is swallowed and activation still
    // reaches the last step.
    optional.failStep = "bufferDuration";
    EXPECT_NO_THROW(AudioSessionController(optional).activateForRecording(false));
    EXPECT_EQ(optional.calls.back(), "active");

    FakeSession required;
    required.failStep = "channels";
    EXPECT_THROW(AudioSessionController(required).activateForRecording(false), AudioSessionError);
    // The list ends with the refused step: neither haptics nor activation is tried after it.
    EXPECT_EQ(required.calls, (std::vector<std::string>{"category", "sampleRate", "channels"}));

    FakeSession deactivate;
    // Even when the session refuses to become inactive, haptics are still switched off and nothing
    // is thrown.
    deactivate.failStep = "inactive+notify";
    EXPECT_NO_THROW(AudioSessionController(deactivate).deactivate());
    EXPECT_EQ(deactivate.calls, (std::vector<std::string>{"inactive+notify", "haptics:off"}));
}

TEST(AudioSession, SecondActivationWinsAndDrivesNoiseSuppression)
{
    AudioSession session;
    AudioSessionController controller(session);
    controller.deactivate(); // not active yet: completes quietly
    controller.activateForRecording(true);
    EXPECT_TRUE(session.noiseSuppressionWanted());
    // Activated again without a deactivation in between; the later call has to replace the mode
    // and drop the wish for noise suppression.
    controller.activateForRecording(false);
    EXPECT_EQ(session.state().mode, AudioSessionInterface::Mode::videoRecording);
    EXPECT_FALSE(session.noiseSuppressionWanted());
    controller.deactivate();
    EXPECT_FALSE(session.state().active);
}

TEST(NoiseSuppressor, SuppressesSteadyNoise)
{
    if (!NoiseSuppressor::available())
        GTEST_SKIP() << "built without speexdsp";
    NoiseSuppressor suppressor(48000);
    // The fixed seed repeats the same noise on each run, so the energy limit below does not pass
    // or fail by chance.
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    double inEnergy = 0, outEnergy = 0;
    for (int chunk = 0; chunk < 300; ++chunk) { // 3 s in 10 ms chunks, odd sizes included
        // 480 samples are 10 ms at 48 kHz. Every seventh chunk, starting with the first, has 333,
        // so the suppressor must cope with input that does not fill a whole frame.
        std::vector<float> samples(chunk % 7 == 0 ? 333 : 480);
        for (auto& s : samples)
            s = noise(random);
        const bool measured = chunk >= 200; // after the noise estimate settles
        // The input energy is summed first because `process` overwrites the samples in place.
        for (float s : samples)
            inEnergy += measured ? s * s : 0;
        suppressor.process(samples.data(), static_cast<int>(samples.size()));
        for (float s : samples)
            outEnergy += measured ? s * s : 0;
    }
    // A quarter of the energy is a drop of about 6 dB, measured over the last 100 chunks only.
    EXPECT_LT(outEnergy, 0.25 * inEnergy);
}
