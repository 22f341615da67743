/*
 * Prints the capture devices the program can find, then builds the sources chosen on the command
 * line and shows the session they would form. The static registration hands `setup` to the command
 * list, `setup` binds the options, and the subcommand's callback passes them to `run`. `run` lists
 * first, so the listing appears even when no sources can be built. With a probe time it also runs
 * the session, counts what arrives on three queues and can save the last preview pictures. The
 * order of stopping, draining and detaching in the probe matters, because the handlers write to
 * locals of `run`.
 */
#include "cli/CommandRegistry.h"
#include "cli/SourceOptions.h"
#include "core/capture/CaptureSessionCoordinator.h"
#include "platform/Preferences.h"
#include "platform/SerialQueue.h"
#include "platform/audio/GstMicrophone.h"
#include "platform/audio/QtMicrophone.h"
#include "platform/audio/SyntheticMicrophone.h"
#include "platform/camera/GstCamera.h"
#include "platform/camera/QtCamera.h"
#include "platform/camera/ScreenCamera.h"
#include "platform/camera/SyntheticCamera.h"

#include <CLI/CLI.hpp>
#include <QImage>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <thread>

namespace kestrel::cli::devices_command {
namespace {

// The zero and empty defaults switch the extras off: the command then only lists and configures.
// The snapshot directory is read after the probe, so it has no effect without a probe time.
struct DevicesOptions {
    SourceOptions sources;
    double probeSeconds = 0;
    std::string snapshotDirectory;
};

// A picture of a full-range NV12 frame, for a person to look at.
QImage toImage(const PixelBuffer& buffer)
{
    // RGB32 stores one QRgb per pixel, which is what allows each scan line to be written through a
    // QRgb pointer below.
    QImage image(buffer.width(), buffer.height(), QImage::Format_RGB32);
    // The conversion can leave the byte range: luma 255 with V at 127 gives a red of about 433,
    // held to 255. Fractions are cut off, not rounded.
    auto clamp = [](double v) { return static_cast<int>(v < 0 ? 0 : v > 255 ? 255 : v); };
    for (int y = 0; y < buffer.height(); ++y) {
        const std::uint8_t* luma = buffer.data(0) + static_cast<std::size_t>(y) * buffer.stride(0);
        // Chroma has half the rows of luma, so picture rows 4 and 5 both read chroma row 2.
        // Offsets use the stride, not the width, because rows may be padded.
        const std::uint8_t* chroma = buffer.data(1) + static_cast<std::size_t>(y / 2) * buffer.stride(1);
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < buffer.width(); ++x) {
            // U and V alternate in one plane and two neighbouring pixels share a pair: x = 6 and x
            // = 7 both read bytes 6 and 7. Subtracting 128 makes neutral chroma zero, so a grey
            // pixel keeps its luma in all three channels.
            const double Y = luma[x], U = chroma[(x / 2) * 2] - 128.0, V = chroma[(x / 2) * 2 + 1] - 128.0;
            out[x] = qRgb(clamp(Y + 1.402 * V), clamp(Y - 0.344136 * U - 0.714136 * V), clamp(Y + 1.772 * U));
        }
    }
    return image;
}

const char* facingName(QCameraDevice::Position position)
{
    switch (position) {
    case QCameraDevice::BackFace: return "back";
    case QCameraDevice::FrontFace: return "front";
    default: return "unspecified";
    }
}

// Asks the coordinator's own choosers instead of repeating their rules here. The frame rate is
// optional; without one the text stops at the size, such as 1280x720.
std::string choiceText(const std::vector<CameraFormat>& formats)
{
    const auto chosen = CaptureSessionCoordinator::chooseMultiCamFormat(formats);
    if (!chosen)
        return "none (no multi-camera format)";
    std::string text = std::to_string(chosen->width) + "x" + std::to_string(chosen->height);
    if (const auto rate = CaptureSessionCoordinator::multiCamFrameRate(*chosen))
        text += " at " + std::to_string(*rate) + " fps";
    return text;
}

void printFormats(const std::vector<CameraFormat>& formats)
{
    std::cout << "      formats:\n";
    for (const auto& format : formats)
        std::cout << "        " << format.toString() << "\n";
    std::cout << "      chosen: " << choiceText(formats) << "\n";
}

void listDevices()
{
    std::cout << "Cameras (GStreamer: PipeWire or V4L2; what auto uses):\n";
    const auto gstCameras = GstCamera::availableDevices();
    // An empty list has two causes, and the availability check tells a missing GStreamer from a
    // machine without cameras.
    if (gstCameras.empty())
        std::cout << (GstCamera::isAvailable() ? "  none found\n" : "  none (GStreamer is not installed)\n");
    for (const auto& device : gstCameras) {
        std::cout << "  gst:" << device.id << "  \"" << device.name << "\"  facing unspecified\n";
        printFormats(device.formats);
    }
    std::cout << "Cameras (Qt Multimedia):\n";
    const auto cameras = QtCamera::availableDevices();
    if (cameras.isEmpty())
        std::cout << "  none found\n";
    for (const auto& device : cameras) {
        std::cout << "  qt:" << device.id().toStdString() << "  \"" << device.description().toStdString() << "\"  facing "
                  << facingName(device.position()) << (device.isDefault() ? "  (default)" : "") << "\n";
        printFormats(QtCamera::formatsOf(device));
    }
    std::cout << "Screens (a picture for either camera):\n";
    const auto screens = ScreenCamera::available();
    if (screens.empty())
        std::cout << "  none on an X display (DISPLAY is " << (std::getenv("DISPLAY") ? "not answering" : "not set") << ")\n";
    for (const auto& screen : screens)
        std::cout << "  screen:" << screen.argument << "  \"" << screen.name << "\"  " << screen.width << "x" << screen.height
                  << ", or one window: screen:window=<X11 id>\n";
    // Printed unconditionally, since the choice is made in the dialog and there is nothing to
    // enumerate beforehand.
    std::cout << "  screen:portal  \"Screen or window chosen in the desktop's sharing dialog\"\n";
    std::cout << "Built-in cameras:\n";
    for (auto position : {CameraPosition::back, CameraPosition::front}) {
        // A short-lived instance, created just to ask for its properties.
        SyntheticCamera camera(SyntheticCamera::Options{position});
        std::cout << "  synthetic (" << cameraPositionName(position) << ")  \"" << camera.localizedName() << "\"  zoom "
                  << camera.minAvailableVideoZoomFactor() << "-" << camera.maxAvailableVideoZoomFactor() << "x, "
                  << (camera.hasTorch() ? "torch" : "no torch") << "\n";
        printFormats(camera.formats());
    }
    std::cout << "Microphones (GStreamer: PipeWire, PulseAudio or ALSA):\n";
    const auto gstMicrophones = GstMicrophone::availableDevices();
    if (gstMicrophones.empty())
        std::cout << (GstMicrophone::isAvailable() ? "  none found\n" : "  none (GStreamer is not installed)\n");
    for (const auto& device : gstMicrophones)
        std::cout << "  gst:" << device.id << "  \"" << device.name << "\"\n";
    std::cout << "Microphones (Qt Multimedia; what auto uses):\n";
    const auto microphones = QtMicrophone::availableDevices();
    const auto defaultId = QtMicrophone::defaultDevice().id();
    if (microphones.isEmpty())
        std::cout << "  none found\n";
    for (const auto& device : microphones) {
        std::cout << "  qt:" << device.id().toStdString() << "  \"" << device.description().toStdString() << "\""
                  << (device.id() == defaultId ? "  (default)" : "") << "\n";
    }
    std::cout << "Built-in microphone:\n"
              << "  synthetic  \"Synthetic Microphone\"  48000 Hz mono, " << SyntheticMicrophone::toneHz << " Hz tone\n";
}

// `listed` is the camera among the sources and `input` its place in the session. A null `listed`
// prints "none"; a camera without an input is still named, but marked as outside the session.
void describeCamera(const char* role, const std::shared_ptr<CaptureDeviceInput>& input, const std::shared_ptr<CameraSource>& listed)
{
    std::cout << "  " << role;
    if (!listed) {
        std::cout << "none\n";
        return;
    }
    std::cout << listed->uniqueId() << "  \"" << listed->localizedName() << "\"";
    if (input) {
        const auto format = input->camera()->activeFormat();
        const auto duration = input->camera()->activeVideoMinFrameDuration();
        // The rate is the inverse of the frame duration: 1/30 s gives 30. A zero duration prints 0
        // instead of dividing by zero.
        std::cout << "  " << format.width << "x" << format.height << " at "
                  << (duration.value > 0 ? duration.timescale / duration.value : 0) << " fps";
    } else {
        std::cout << "  (not in the session)";
    }
    std::cout << "\n";
}

void run(const DevicesOptions& options)
{
    listDevices();
    auto devices = buildSources(options.sources);
    if (!devices)
        return;
    CaptureSessionCoordinator coordinator(devices, Preferences::standard());
    const auto mode = coordinator.configure();
    std::cout << "\nSession (" << options.sources.describe() << "):\n";
    std::shared_ptr<CameraSource> back, front;
    // Any position other than front counts as back, and if several cameras share a side the last
    // one is described.
    for (const auto& camera : devices->cameras())
        (camera->position() == CameraPosition::front ? front : back) = camera;
    describeCamera("back camera:  ", coordinator.backInput(), back);
    describeCamera("front camera: ", coordinator.frontInput(), front);
    const auto microphone = devices->defaultMicrophone();
    std::cout << "  microphone:   "
              << (microphone ? microphone->uniqueId() + "  \"" + microphone->localizedName() + "\"" : std::string("none")) << "\n"
              << "  mode: " << captureModeName(mode) << "\n";
    if (options.probeSeconds <= 0)
        return;

    // Run the session for a moment: a camera that cannot run alongside the
    // other shows up here (the session falls back), and frames are counted.
    SerialQueue backQueue("back.frame.queue"), frontQueue("front.frame.queue"), audioQueue("pip.audio.queue");
    // Atomic because the handlers count on their queues while this thread reads the totals.
    std::atomic<int> backFrames{0}, frontFrames{0}, chunks{0};
    // Handlers are attached before the start so that the first frames are counted too.
    coordinator.backVideoOutput()->setSampleBufferHandler([&](const VideoFrame&) { ++backFrames; }, &backQueue);
    coordinator.frontVideoOutput()->setSampleBufferHandler([&](const VideoFrame&) { ++frontFrames; }, &frontQueue);
    coordinator.audioDataOutput()->setSampleBufferHandler([&](const AudioChunkRef&) { ++chunks; }, &audioQueue);
    coordinator.start();
    std::this_thread::sleep_for(std::chrono::duration<double>(options.probeSeconds));
    coordinator.stop();
    // An empty synchronous task on a serial queue returns once the tasks queued before it have
    // finished, so the counts are settled after these three calls.
    backQueue.sync([] {});
    frontQueue.sync([] {});
    audioQueue.sync([] {});
    // The handlers hold references to the counters and pointers to the queues, which are declared
    // after the coordinator and so destroyed before it. Detaching them keeps the coordinator from
    // holding dangling ones.
    coordinator.backVideoOutput()->setSampleBufferHandler(nullptr, nullptr);
    coordinator.frontVideoOutput()->setSampleBufferHandler(nullptr, nullptr);
    coordinator.audioDataOutput()->setSampleBufferHandler(nullptr, nullptr);
    if (!options.snapshotDirectory.empty()) {
        for (const auto& [name, layer] : {std::pair{"back", coordinator.backPreviewLayer()}, std::pair{"front", coordinator.frontPreviewLayer()}}) {
            // A missing layer or a camera that delivered nothing gives a frame without a buffer,
            // and no file is written for that side.
            const auto frame = layer ? layer->latestFrame() : VideoFrame{};
            if (!frame.buffer)
                continue;
            const auto path = QString::fromStdString(options.snapshotDirectory) + "/" + name + ".png";
            if (toImage(*frame.buffer).save(path))
                std::cout << "Saved " << path.toStdString() << "\n";
            else
                std::cerr << "kestrel-cli: cannot write " << path.toStdString() << "\n";
        }
    }
    // The mode is read again here because it may have changed since `configure` returned.
    std::cout << "Probe (" << options.probeSeconds << " s):\n"
              << "  back frames:  " << backFrames << " (" << coordinator.backVideoOutput()->droppedFrameCount() << " dropped)\n"
              << "  front frames: " << frontFrames << " (" << coordinator.frontVideoOutput()->droppedFrameCount() << " dropped)\n"
              << "  audio chunks: " << chunks << "\n"
              << "  mode: " << captureModeName(coordinator.mode()) << "\n";
}

void setup(CLI::App& app)
{
    auto* command = app.add_subcommand("devices", "List cameras and microphones, and the capture session they would make");
    // CLI11 writes into these fields during parsing, after `setup` has returned. The callback's
    // copy of the pointer keeps them alive until then.
    auto options = std::make_shared<DevicesOptions>();
    addSourceOptions(*command, options->sources);
    command->add_option("--probe", options->probeSeconds, "Also run the session this many seconds and count frames")
        ->check(CLI::Range(0.0, 60.0));
    command->add_option("--snapshot", options->snapshotDirectory, "With --probe: save each camera's preview as <dir>/back.png and front.png")
        ->check(CLI::ExistingDirectory);
    command->callback([options] { run(*options); });
}

const Registration registration{{"devices", setup}};

} // namespace
} // namespace kestrel::cli::devices_command
