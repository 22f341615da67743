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

} // namespace kestrel::qtmedia
