#pragma once

#include <chrono>
#include <cstdint>
#include <string>

typedef struct _GDBusConnection GDBusConnection;

namespace kestrel {

// The desktop portal's screen cast (org.freedesktop.portal.ScreenCast on the
// session bus): CreateSession, SelectSources, Start, OpenPipeWireRemote.
//
// open() asks the portal for one monitor or window, the user choosing it in
// the portal's own dialog (or not at all, when an earlier run's restore token
// is still good), and hands back a PipeWire remote and the stream's node:
// `pipewiresrc fd=<fd> path=<node>` plays it. The stream lasts as long as the
// portal session, so keep this object while the picture is in use; its
// destructor closes the session and the portal stops the stream.
//
// Everything blocks the calling thread and needs no event loop: the portal's
// answers are waited for in a main context of the call's own, so open() may
// run on any thread (never the UI's: the user's dialog can take minutes).
// One object serves one caller at a time. It talks to the portal over a
// session-bus connection of its own, so the portal also ends the session
// when the object goes away without a word (its connection closing).
class ScreenCastPortal {
public:
    struct Request {
        bool monitors = true; // SelectSources types: 1 monitor, 2 window
        bool windows = true;
        std::string restoreToken; // from an earlier run; "" for none
        std::chrono::milliseconds timeout{120000}; // the whole exchange, the user's dialog included
    };
    struct Stream {
        int fd = -1; // the PipeWire remote; the caller owns it and closes it
        std::uint32_t nodeId = 0; // the stream's PipeWire node
        int width = 0, height = 0; // the stream's "size" when the portal gives it
        std::string restoreToken; // to keep for the next run ("" when none was given)
        std::uint32_t sourceType = 0; // 1 a monitor, 2 a window, 0 when the portal does not say
    };
    enum class Outcome { ok, cancelled, unavailable, failed };
    struct Result {
        Outcome outcome = Outcome::failed;
        Stream stream;
        std::string error; // for the user, when not ok
    };

    ScreenCastPortal();
    ~ScreenCastPortal(); // closes the portal session (org.freedesktop.portal.Session.Close)
    ScreenCastPortal(const ScreenCastPortal&) = delete;
    ScreenCastPortal& operator=(const ScreenCastPortal&) = delete;

    // Blocking, bounded by request.timeout; call off the main thread. A
    // second call first closes the session of the one before.
    Result open(const Request& request);
    // Closes the portal session now (the stream stops); open() may start another.
    void close();
    // Whether a portal with the ScreenCast interface answers on the session bus (bounded, ~1 s).
    static bool isAvailable();

private:
    GDBusConnection* bus_ = nullptr; // our own connection to the session bus, while a session is open
    std::string session_; // the open session's object path, "" when none
};

} // namespace kestrel
