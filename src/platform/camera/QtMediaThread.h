#pragma once

#include <functional>

class QObject;

namespace kestrel::qtmedia {

// The thread every Qt Multimedia object of the camera and microphone
// backends lives on: a QThread with its own event loop, so capture works
// whether or not the main thread runs its loop (the command line does not
// while a command works). Started on first use; needs a QCoreApplication.

// Whether Qt Multimedia can be used (an application object exists).
bool isAvailable();
// An object living on that thread, to parent and connect to.
QObject* context();
// Runs `work` on that thread and waits for it (inline when already there).
void run(const std::function<void()>& work);
// Runs `work` on a second loop thread that only video sinks live on, and
// waits. Qt's GStreamer video sink asks its own thread to start the surface
// when the caps arrive and gives up after a second ("main thread blocked");
// on the media thread that request would wait behind QCamera::start(), which
// blocks while the pipeline negotiates.
void runOnSinkThread(const std::function<void()>& work);
// Runs `work` on a third loop thread, where the microphones' QAudioSource
// objects live, and waits at most `timeoutMs`. Qt's PulseAudio source waits
// without end for a stream the sound server never makes ready; then this
// returns false, the thread counts as stuck, and every later call returns
// false at once without running anything. `work` must therefore own what it
// uses (it may still run after a false return).
bool runOnAudioThread(std::function<void()> work, int timeoutMs);
// Whether that happened in this process. Qt's sound backend then cannot be
// torn down (its global state is held by the stuck thread and aborts on
// destruction): the program ends with exitNow() instead of returning from main.
bool audioThreadStuck();
// Flushes the standard streams and ends the process with `code`, without
// running static destructors.
[[noreturn]] void exitNow(int code);

// Qt's PulseAudio backend writes "PulseAudioService: pa_context_connect()
// failed" straight to the terminal whenever no sound server runs. Installed
// with the thread (any thread may call it again; idempotent): that one message
// becomes a single notice in the capture log per process; every other Qt
// message goes to the handler that was installed before, unchanged.
void installMessageFilter();

} // namespace kestrel::qtmedia
