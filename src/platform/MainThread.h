#pragma once

#include <functional>

namespace kestrel::mainthread {

// The main thread is the thread of the Qt application object.

// True on the Qt main thread (or when no application object exists yet and
// the caller is the process's first thread).
bool isCurrent();

// Queues `work` on the main thread's event loop; returns at once. Work posted
// before the event loop runs waits for it; work posted after the application
// object is gone is dropped.
void post(std::function<void()> work);

// Runs `work` now when already on the main thread, else posts it.
void run(std::function<void()> work);

} // namespace kestrel::mainthread
