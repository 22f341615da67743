#pragma once

#include "platform/camera/CaptureConnection.h"
#include "platform/camera/CaptureOutput.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kestrel {

class CaptureSessionInterruptions;

// The capture graph: device inputs, outputs and the connections between
// them, and running it. A multi-camera session takes two cameras at once; an
// ordinary one a single camera. Either takes one microphone.
//
// Connections are explicit: adding an input or output wires nothing;
// addConnection() wires an input's port to an output, and from then on every
// frame (or audio chunk) of the input reaches the output on the source's
// capture thread. The graph may change while the session runs.
//
// Devices come and go while the session runs. A device start is bounded
// (`startTimeout`): one that has not answered by then counts as failed, and
// is stopped again should it answer later. An input whose device fails to
// start, stops delivering or leaves the system is recovered on the
// session's own recovery thread while the session runs: it is started again
// after 0.5 s, 1 s, 2 s, … up to 10 s between attempts, and not at all while
// its device is known to be gone; a device that is back starts the delays
// over. The other inputs run on meanwhile.
//
// Thread-safe; configuration normally runs on one session queue. No device
// is started or stopped under the graph's lock, so the graph's readers
// (isRunning, inputs, outputs) never wait for a device.
class CaptureSession {
public:
    enum class Kind { ordinary, multiCam };

    struct Options {
        std::chrono::milliseconds startTimeout{5000};
        std::chrono::milliseconds firstRetryDelay{500};
        std::chrono::milliseconds longestRetryDelay{10000};
    };

    explicit CaptureSession(Kind kind);
    CaptureSession(Kind kind, Options options);
    ~CaptureSession();

    Kind kind() const { return kind_; }

    // Grouping of configuration changes (kept for the shape of the code; a
    // change takes effect at once).
    void beginConfiguration();
    void commitConfiguration();

    bool canAddInput(const std::shared_ptr<CaptureDeviceInput>& input) const;
    bool addInputWithNoConnections(const std::shared_ptr<CaptureDeviceInput>& input);
    void removeInput(const std::shared_ptr<CaptureDeviceInput>& input);

    bool canAddOutput(const std::shared_ptr<CaptureOutput>& output) const;
    bool addOutputWithNoConnections(const std::shared_ptr<CaptureOutput>& output);
    void removeOutput(const std::shared_ptr<CaptureOutput>& output);

    bool canAddConnection(const std::shared_ptr<CaptureConnection>& connection) const;
    bool addConnection(const std::shared_ptr<CaptureConnection>& connection);

    std::vector<std::shared_ptr<CaptureDeviceInput>> inputs() const;
    std::vector<std::shared_ptr<CaptureOutput>> outputs() const;
    std::vector<std::shared_ptr<CaptureConnection>> connections() const;
    bool containsOutput(const CaptureOutput* output) const;

    // Starts every input's device. Devices that fail are listed with their
    // error; the session runs when at least one input started, and recovers
    // the others (see above) until stopped, even when none started.
    struct StartFailure {
        std::shared_ptr<CaptureDeviceInput> input;
        std::string error;
    };
    std::vector<StartFailure> startRunning();
    void stopRunning();
    bool isRunning() const;

    // Whether a camera or microphone of this session has stopped delivering
    // or left the system and not come back. The first such source posts
    // "capture session was interrupted" (sender: this session), the last one
    // back "capture session interruption ended".
    bool isInterrupted() const;

    // Attempts the recovery thread has made to start a device again, and
    // how many of them succeeded. For tests and logs.
    struct RecoveryCounts {
        int attempts = 0;
        int successes = 0;
    };
    RecoveryCounts recoveryCounts() const;

private:
    class Recovery;

    void unwire(const std::shared_ptr<CaptureConnection>& connection);
    bool canAddConnectionLocked(const std::shared_ptr<CaptureConnection>& connection) const;

    void watch(const std::shared_ptr<CaptureDeviceInput>& input);

    const Kind kind_;
    const Options options_;
    // Declared before the graph: destroyed after it has been stopped.
    std::shared_ptr<Recovery> recovery_;
    // Shared with the sources' event handlers, which may outlive the session.
    std::shared_ptr<CaptureSessionInterruptions> interruptions_;
    mutable std::recursive_mutex mutex_;
    std::vector<std::shared_ptr<CaptureDeviceInput>> inputs_;
    std::vector<std::shared_ptr<CaptureOutput>> outputs_;
    std::vector<std::shared_ptr<CaptureConnection>> connections_;
    bool running_ = false;      // at least one device runs
    bool wantsRunning_ = false; // started and not stopped: its devices are recovered
};

} // namespace kestrel
