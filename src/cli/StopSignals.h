#pragma once

// SIGINT, SIGTERM and SIGHUP all ask a running recording or stream to stop
// cleanly (finish and file the movie, close the stream); a second one of
// any of them ends the process at once, as the signal's default would.
//
// Main thread: construct around the capture; the handler only sets a flag,
// which the command's spin loop reads. The destructor restores the previous
// handlers.

#include <atomic>
#include <csignal>

namespace kestrel::cli {

class StopSignals {
public:
    StopSignals()
    {
        requested().store(0);
        struct sigaction action {};
        action.sa_handler = &StopSignals::onSignal;
        action.sa_flags = SA_RESTART; // as std::signal did: reads and waits resume
        sigemptyset(&action.sa_mask);
        for (int i = 0; i < count; ++i)
            sigaction(kHandled[i], &action, &previous_[i]);
    }
    ~StopSignals()
    {
        for (int i = 0; i < count; ++i)
            sigaction(kHandled[i], &previous_[i], nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    bool stopRequested() const { return requested().load() != 0; }
    // The signal that asked, or 0.
    int signalNumber() const { return requested().load(); }

private:
    static constexpr int count = 3;
    static constexpr int kHandled[count] = {SIGINT, SIGTERM, SIGHUP};

    static std::atomic<int>& requested()
    {
        static std::atomic<int> value{0};
        return value;
    }
    static void onSignal(int number)
    {
        int expected = 0;
        if (requested().compare_exchange_strong(expected, number))
            return;
        std::signal(number, SIG_DFL);
        std::raise(number);
    }

    struct sigaction previous_[count] {};
};

} // namespace kestrel::cli
