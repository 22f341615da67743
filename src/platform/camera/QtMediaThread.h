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

// Qt's PulseAudio backend writes "PulseAudioService: pa_context_connect()
// failed" straight to the terminal whenever no sound server runs. Installed
// with the thread (any thread may call it again; idempotent): that one message
// becomes a single notice in the capture log per process; every other Qt
// message goes to the handler that was installed before, unchanged.
void installMessageFilter();

} // namespace kestrel::qtmedia
