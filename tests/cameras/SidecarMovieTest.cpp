// The per-camera movie output, when attached in singleBack, records a real MP4
// with that camera's portrait frames and the microphone.

#include "core/capture/CaptureSessionCoordinator.h"
#include "platform/Preferences.h"
#include "platform/audio/SyntheticMicrophone.h"
#include "platform/camera/SyntheticCamera.h"
#include "support/TestSupport.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <thread>

using namespace kestrel;

TEST(SidecarMovie, SingleBackRecordsTheBackCameraAndMicrophone)
{
    Preferences prefs(QString::fromStdString(test::sandbox() + "/sidecar.ini"));
    // With a back camera and no front one, configure() is expected to settle on singleBack.
    auto devices = std::make_shared<CaptureDeviceDirectory>(
        std::vector<std::shared_ptr<CameraSource>>{std::make_shared<SyntheticCamera>(SyntheticCamera::Options{CameraPosition::back})},
        std::vector<std::shared_ptr<MicrophoneSource>>{std::make_shared<SyntheticMicrophone>()});
    CaptureSessionCoordinator coordinator(devices, prefs);
    // Set ahead of configure(), after which the movie output must already be attached.
    coordinator.setAllowSidecarMovieInSingleCamera(true);
    ASSERT_EQ(coordinator.configure(), CaptureSessionCoordinator::Mode::singleBack);
    ASSERT_TRUE(coordinator.isBackMovieAttached());
    coordinator.start();
    const std::string path = test::sandbox() + "/back-sidecar.mp4";
    // The "-" marks a handler that has not run: had `finishedError` started empty, the check for
    // no error would pass without any callback.
    std::string finishedPath = "-", finishedError = "-";
    ASSERT_TRUE(coordinator.backMovieOutput()->startRecording(path, [&](const std::string& p, const std::string& e) {
        finishedPath = p;
        finishedError = e;
    }));
    EXPECT_FALSE(coordinator.backMovieOutput()->startRecording(path, nullptr)) << "already recording";
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    coordinator.backMovieOutput()->stopRecording();
    coordinator.stop();
    // Read straight after stop() without a wait or a lock, so the test relies on the completion
    // handler having finished by then.
    EXPECT_EQ(finishedPath, path);
    EXPECT_EQ(finishedError, "");

    QProcess probe;
    // Needs ffprobe on the PATH; if it cannot start, waitForFinished returns false. The compact
    // writer prints one line per stream with key=value fields joined by "|", the form the checks
    // below search for.
    probe.start("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name,width,height,sample_rate,channels", "-of",
                            "compact=p=0:nk=0", QString::fromStdString(path)});
    ASSERT_TRUE(probe.waitForFinished(30000));
    const QString out = QString::fromUtf8(probe.readAllStandardOutput());
    EXPECT_TRUE(out.contains("codec_name=h264|width=1080|height=1920")) << out.toStdString();
    EXPECT_TRUE(out.contains("codec_name=aac|sample_rate=48000|channels=1")) << out.toStdString();
}
