/*
 * Talks to the desktop portal over a private D-Bus connection to obtain a PipeWire stream of a
 * monitor or window. Opening a session connects to the bus, then runs one exchange that reads the
 * portal's capabilities, creates a session, selects sources, starts sharing and fetches the
 * PipeWire descriptor, in that order, under one shared deadline. Calls block, while answers come
 * as signals queued on a private main context that the same thread runs as it waits. On success
 * the connection and session handle stay in the object, because the stream depends on them; on
 * failure both are given up and the result carries only an outcome and its text.
 */
#include "platform/camera/ScreenCastPortal.h"

// GIO's introspection structures have a member named like Qt's `signals`
// keyword, which a Qt header compiled before this one may have defined.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#pragma pop_macro("signals")

#include "platform/Log.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

#include <unistd.h>

namespace kestrel {

namespace portal {
namespace {

constexpr const char* kBusName = "org.freedesktop.portal.Desktop";
constexpr const char* kObjectPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenCastInterface = "org.freedesktop.portal.ScreenCast";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
constexpr const char* kSessionInterface = "org.freedesktop.portal.Session";

// These are bits, combined into a mask: asking for both gives 3, and a portal that offers only
// monitors (1) reduces that to 1.
constexpr std::uint32_t kMonitor = 1, kWindow = 2;
constexpr std::uint32_t kCursorEmbedded = 2;
constexpr std::uint32_t kPersistUntilRevoked = 2;
// Restore tokens and persistence came with version 4 of the interface.
constexpr std::uint32_t kFirstPersistingVersion = 4;

// Closing a session and asking whether the portal is there: never longer.
constexpr int kShortCallMs = 1000;

constexpr const char* kCancelledText = "Screen sharing was cancelled";
// One text covers a missing session bus, a missing portal and a portal without the screen cast
// interface; the precise D-Bus reason for a missing bus goes to the log instead.
constexpr const char* kNoPortalText = "The desktop offers no screen sharing (no portal)";

using Clock = std::chrono::steady_clock;

// The end of the whole exchange.
class Deadline {
public:
    // A zero or negative budget becomes 1 ms. The steady clock keeps the end fixed when the system
    // time is changed.
    explicit Deadline(std::chrono::milliseconds budget) : end_(Clock::now() + std::max(budget, std::chrono::milliseconds(1))) {}
    bool passed() const { return Clock::now() >= end_; }
    // What is left for one call, in GDBus's terms (at least 1 ms).
    int remainingMs() const
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now()).count();
        // The lower bound matters because GDBus reads a timeout of -1 as its own default: a
        // deadline passed 1 ms ago would otherwise turn into a long wait. With 0.4 ms left the
        // cast gives 0, and the clamp makes it 1.
        return static_cast<int>(std::clamp<long long>(left, 1, G_MAXINT));
    }

private:
    Clock::time_point end_;
};

// unique_ptr does not call its deleter on a null pointer, so neither of these two deleters has to
// check for one.
struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct VariantFree {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using VariantPtr = std::unique_ptr<GVariant, VariantFree>;

// A main context of this call's own, the thread's default while it lives:
// GDBus hands the signals subscribed to meanwhile to it, and only this
// thread runs it, so waiting needs no event loop of the caller's.
class PrivateContext {
public:
    // Pushing the context ties this object to the creating thread: it has to be destroyed there,
    // in reverse order of any other pushes. Subscriptions made on it must go first, since their
    // destructor still runs the context.
    PrivateContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
    ~PrivateContext()
    {
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    PrivateContext(const PrivateContext&) = delete;
    PrivateContext& operator=(const PrivateContext&) = delete;
    GMainContext* get() const { return context_; }

    // Runs the context until `done` holds or the deadline passes; returns `done()`.
    template <typename Done>
    bool runUntil(Done done, const Deadline& deadline)
    {
        bool expired = false;
        // The blocking iteration below returns only once something is dispatched, so without this
        // timer a portal that stays silent would hold the thread for good.
        GSource* timer = g_timeout_source_new(static_cast<guint>(deadline.remainingMs()));
        g_source_set_callback(
            timer,
            [](gpointer flag) -> gboolean {
                *static_cast<bool*>(flag) = true;
                // The source fires once; the flag it sets stays true, which is what ends the loop.
                return G_SOURCE_REMOVE;
            },
            &expired, nullptr);
        g_source_attach(timer, context_);
        while (!done() && !expired)
            g_main_context_iteration(context_, TRUE);
        // The callback holds the address of a local variable, so the source has to leave the
        // context before this function returns, also when `done` came first.
        g_source_destroy(timer);
        g_source_unref(timer);
        // Asked once more rather than returning !expired, so that an answer dispatched in the same
        // round as the timer still counts.
        return done();
    }

private:
    GMainContext* context_;
};

// One signal subscription on the private context; the subscription's data
// is this object, which stays until GDBus has let go of it.
class Subscription {
public:
    using Handler = void (*)(GVariant* parameters, void* target);

    Subscription(GDBusConnection* bus, PrivateContext& context, const char* sender, const char* interface,
                 const char* member, const char* path, const char* arg0, Handler handler, void* target)
        : bus_(bus), context_(context), handler_(handler), target_(target)
    {
        // GDBus delivers the signal to the context that is the thread's default at this moment,
        // which is why a PrivateContext must exist already. A null arg0 matches every first
        // argument; a non-null one lets through only signals whose first argument equals it.
        id_ = g_dbus_connection_signal_subscribe(
            bus, sender, interface, member, path, arg0, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               gpointer self) {
                auto* s = static_cast<Subscription*>(self);
                s->handler_(parameters, s->target_);
            },
            this, [](gpointer self) { static_cast<Subscription*>(self)->released_ = true; });
    }
    ~Subscription()
    {
        g_dbus_connection_signal_unsubscribe(bus_, id_);
        // GDBus lets go of the data from the context it was subscribed in,
        // right away; a signal already queued there is dropped.
        for (int i = 0; i < 1000 && !released_; ++i) {
            // The release notice is itself dispatched through the context, so the context has to
            // be run for it to come. The loop is bounded: 1000 rounds with a 1 ms sleep when idle
            // make about a second at most if there is nothing to dispatch.
            if (!g_main_context_iteration(context_.get(), FALSE))
                g_usleep(1000);
        }
    }
    // GDBus keeps the address of this object as its user data, so it may be neither copied nor
    // moved; ask() replaces one through a unique_ptr instead.
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

private:
    GDBusConnection* bus_;
    PrivateContext& context_;
    Handler handler_;
    void* target_;
    guint id_ = 0;
    bool released_ = false;
};

// A Request object's answer.
struct Response {
    bool arrived = false;
    // Stays at "anything else" until a well-formed answer arrives, so an untouched Response cannot
    // pass for success.
    std::uint32_t code = 2; // 0 done, 1 cancelled by the user, 2 anything else
    VariantPtr results; // a{sv}

    static void take(GVariant* parameters, void* self)
    {
        auto* r = static_cast<Response*>(self);
        // The first answer wins. ask() may for a moment have two subscriptions writing to one
        // Response, and a second signal must not replace results already taken. A body of another
        // type is ignored, because g_variant_get requires the format to match.
        if (r->arrived || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})")))
            return;
        GVariant* results = nullptr;
        // The @ format hands over a new reference to the dictionary, which `results` then owns; it
        // stays valid after the signal's parameters are gone.
        g_variant_get(parameters, "(u@a{sv})", &r->code, &results);
        r->results.reset(results);
        r->arrived = true;
    }
};

// Whether the portal left the bus while we waited for it.
struct PortalPresence {
    bool gone = false;
    static void take(GVariant* parameters, void* self)
    {
        const gchar* name = nullptr;
        const gchar* oldOwner = nullptr;
        const gchar* newOwner = nullptr;
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)")))
            return;
        g_variant_get(parameters, "(&s&s&s)", &name, &oldOwner, &newOwner);
        // An empty new owner means that the name has left the bus. When the bus starts the portal
        // for our first call, the old owner is the empty one and the new one is something like
        // ":1.57", so that does not count as gone. Once set, the flag is not cleared, even if the
        // portal comes back.
        if (newOwner[0] == '\0')
            static_cast<PortalPresence*>(self)->gone = true;
    }
};

// A token unique to this process for handle_token and session_handle_token
// (an object path element: letters, digits and underscores).
std::string freshToken()
{
    // Atomic, so that captures opened from several threads get different numbers. The first call
    // gives "kestrel1_" followed by a random number.
    static std::atomic<unsigned> counter{0};
    return "kestrel" + std::to_string(++counter) + "_" + std::to_string(g_random_int());
}

// Where the portal puts the Request object for `token`: our unique name
// without the colon and with dots as underscores.
std::string requestPath(GDBusConnection* bus, const std::string& token)
{
    // For the unique name ":1.42" and the token "kestrel1_77" the path becomes
    // /org/freedesktop/portal/desktop/request/1_42/kestrel1_77. Knowing it beforehand lets ask()
    // subscribe before it makes the call.
    std::string sender = g_dbus_connection_get_unique_name(bus);
    if (!sender.empty() && sender.front() == ':')
        sender.erase(0, 1);
    std::replace(sender.begin(), sender.end(), '.', '_');
    return std::string(kObjectPath) + "/request/" + sender + "/" + token;
}

// A D-Bus error says no portal, or no screen cast in it.
bool meansNoPortal(const GError* error)
{
    // Error codes are plain numbers that repeat between domains, so the domain has to be checked
    // before the code means anything.
    if (!error || error->domain != G_DBUS_ERROR)
        return false;
    switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_UNKNOWN_METHOD:
    case G_DBUS_ERROR_UNKNOWN_INTERFACE:
    case G_DBUS_ERROR_UNKNOWN_OBJECT:
    case G_DBUS_ERROR_INVALID_ARGS: // GDBus's answer to properties of an interface it does not have
        return true;
    default:
        return false;
    }
}

// A timeout can show up in either domain: as a D-Bus error named by the bus or the peer, or as
// GIO's own error when the local wait runs out.
bool meansTimeout(const GError* error)
{
    return error
           && ((error->domain == G_DBUS_ERROR && (error->code == G_DBUS_ERROR_TIMEOUT || error->code == G_DBUS_ERROR_TIMED_OUT
                                                   || error->code == G_DBUS_ERROR_NO_REPLY))
               || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT));
}

// Changes the error it is given: the "GDBus.Error:name:" prefix is cut off in place, leaving only
// the readable part. Null is accepted and yields a stock phrase.
std::string messageOf(GError* error)
{
    if (!error)
        return "no reason given";
    if (g_dbus_error_is_remote_error(error))
        g_dbus_error_strip_remote_error(error);
    return error->message;
}

// A private connection to the session bus; null (with why) when there is none.
GDBusConnection* connectToSessionBus(std::string& why)
{
    // GLib wants the error pointer to be null on entry to each call, and the unique_ptr takes
    // ownership of what comes back, hence the raw variable beside it.
    GError* raw = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
    ErrorPtr error(raw);
    if (!address) {
        why = messageOf(error.get());
        return nullptr;
    }
    raw = nullptr;
    // A connection of its own, not the process-wide one from g_bus_get_sync, can be closed by this
    // code without cutting off other users of the bus. The message bus flag makes it say hello to
    // the bus, which gives it the unique name requestPath() needs.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                          | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw);
    g_free(address);
    error.reset(raw);
    if (!bus) {
        why = messageOf(error.get());
        return nullptr;
    }
    // Losing the bus must not end the whole process.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    // The caller owns this reference and gives it back through closeConnection().
    return bus;
}

void closeConnection(GDBusConnection* bus)
{
    if (!bus)
        return;
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
}

// One method call on the portal; null with `error` set when it failed.
// `parameters` is floating (consumed).
VariantPtr call(GDBusConnection* bus, const char* path, const char* interface, const char* method, GVariant* parameters,
                const char* replyType, int timeoutMs, ErrorPtr& error, GUnixFDList** fdsOut = nullptr)
{
    GError* raw = nullptr;
    // Blocks without running the private context, so signals that arrive meanwhile wait in its
    // queue until runUntil(). A reply whose type differs from `replyType` comes back as an error,
    // which lets callers unpack it without checking again. A list stored in `fdsOut` belongs to
    // the caller.
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        bus, kBusName, path, interface, method, parameters, G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, timeoutMs,
        nullptr, fdsOut, nullptr, &raw);
    error.reset(raw);
    return VariantPtr(reply);
}

// What the screen cast interface says of itself.
struct Capabilities {
    // Zero stands for "not reported"; readCapabilities() turns it into an unavailable portal.
    std::uint32_t version = 0;
    std::uint32_t sourceTypes = kMonitor; // what version 1 offered when the property is absent
    std::uint32_t cursorModes = 0;
};

} // namespace

// One open(): the portal's four steps in order, each answered through a Request object.
class Exchange {
public:
    // The deadline starts here and covers all the steps together, the user's time in the dialog
    // included. The request is kept by reference and must outlive this object.
    Exchange(GDBusConnection* bus, PrivateContext& context, const ScreenCastPortal::Request& request)
        : bus_(bus), context_(context), request_(request), deadline_(request.timeout)
    {
    }

    ScreenCastPortal::Result run(std::string& session)
    {
        using Outcome = ScreenCastPortal::Outcome;
        // The portal leaving the bus ends every wait at once.
        Subscription presence(bus_, context_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                              "/org/freedesktop/DBus", kBusName, &PortalPresence::take, &presence_);
        Capabilities caps;
        if (!readCapabilities(caps))
            return result_;

        std::uint32_t types = (request_.monitors ? kMonitor : 0) | (request_.windows ? kWindow : 0);
        if (types == 0)
            return fail(Outcome::failed, "Screen sharing was asked for neither a monitor nor a window");
        // Only what both sides know is asked for: monitors and windows (3) against a portal with
        // monitors alone (1) leaves 1, while windows alone (2) leaves 0 and fails with "no
        // window".
        types &= caps.sourceTypes;
        if (types == 0) {
            const char* what = request_.monitors && request_.windows ? "neither monitors nor windows"
                               : request_.monitors                   ? "no monitor"
                                                                     : "no window";
            return fail(Outcome::failed, std::string("The desktop's screen sharing offers ") + what + " to share");
        }

        // CreateSession
        const std::string sessionToken = freshToken();
        VariantPtr results;
        {
            GVariantBuilder options;
            g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
            const std::string token = freshToken();
            g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
            g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(sessionToken.c_str()));
            if (!ask("CreateSession", "create a session", token, g_variant_new("(a{sv})", &options), results))
                return result_;
        }
        // The handle is accepted as a string or as an object path. It points into `results`, which
        // the next ask() replaces, so it is copied into `session` before that.
        const gchar* handle = nullptr;
        if (!g_variant_lookup(results.get(), "session_handle", "&s", &handle)
            && !g_variant_lookup(results.get(), "session_handle", "&o", &handle))
            return fail(Outcome::failed, "Screen sharing failed: the portal gave no session");
        // g_variant_new with the "o" format, used in the steps below, requires a valid object
        // path, so anything else has to be stopped here.
        if (!g_variant_is_object_path(handle))
            return fail(Outcome::failed, "Screen sharing failed: the portal's session is not an object path");
        // Stored in the caller's string as soon as it is known, so that open() can close the
        // session even when a later step fails.
        session = handle;

        // SelectSources
        {
            GVariantBuilder options;
            g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
            const std::string token = freshToken();
            g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
            g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(types));
            g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(FALSE));
            // The modes are a bit mask as well. A portal that does not list this one is not asked
            // for it, and its own default applies.
            if (caps.cursorModes & kCursorEmbedded)
                g_variant_builder_add(&options, "{sv}", "cursor_mode", g_variant_new_uint32(kCursorEmbedded));
            if (caps.version >= kFirstPersistingVersion) {
                g_variant_builder_add(&options, "{sv}", "persist_mode", g_variant_new_uint32(kPersistUntilRevoked));
                // The token from an earlier run is sent only if there is one; a portal below the
                // persisting version gets neither of the two options.
                if (!request_.restoreToken.empty())
                    g_variant_builder_add(&options, "{sv}", "restore_token",
                                          g_variant_new_string(request_.restoreToken.c_str()));
            }
            if (!ask("SelectSources", "select what to share", token,
                     g_variant_new("(oa{sv})", session.c_str(), &options), results))
                return result_;
        }

        // Start: the user's dialog, unless the restore token still holds.
        {
            GVariantBuilder options;
            g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
            const std::string token = freshToken();
            g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
            if (!ask("Start", "start sharing", token, g_variant_new("(osa{sv})", session.c_str(), "", &options),
                     results))
                return result_;
        }
        ScreenCastPortal::Stream& stream = result_.stream;
        {
            // Gives null both when the entry is absent and when it has another type, so one test
            // covers both.
            VariantPtr streams(g_variant_lookup_value(results.get(), "streams", G_VARIANT_TYPE("a(ua{sv})")));
            if (!streams || g_variant_n_children(streams.get()) == 0)
                return fail(Outcome::failed, "Screen sharing failed: the portal shared no stream");
            // One source was asked for (multiple false): the first stream is it.
            GVariant* properties = nullptr;
            g_variant_get_child(streams.get(), 0, "(u@a{sv})", &stream.nodeId, &properties);
            VariantPtr props(properties);
            gint32 width = 0, height = 0;
            // A size is taken only when both sides are positive; otherwise the stream keeps the
            // values it started with, and a width is never stored without its height.
            if (g_variant_lookup(props.get(), "size", "(ii)", &width, &height) && width > 0 && height > 0) {
                stream.width = width;
                stream.height = height;
            }
            guint32 sourceType = 0;
            if (g_variant_lookup(props.get(), "source_type", "u", &sourceType))
                stream.sourceType = sourceType;
            const gchar* restoreToken = nullptr;
            // Optional: a portal that grants no persistence leaves it out. Assigning to the string
            // copies the text, which otherwise lives only as long as `results`.
            if (g_variant_lookup(results.get(), "restore_token", "&s", &restoreToken))
                stream.restoreToken = restoreToken;
        }

        // OpenPipeWireRemote
        {
            GVariantBuilder options;
            g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
            ErrorPtr error;
            GUnixFDList* rawFds = nullptr;
            // This method answers directly instead of through a Request object, so it uses call()
            // and not ask(). The descriptor travels beside the message; the "h" in the reply is
            // only an index into the list of descriptors.
            VariantPtr reply = call(bus_, kObjectPath, kScreenCastInterface, "OpenPipeWireRemote",
                                    g_variant_new("(oa{sv})", session.c_str(), &options), "(h)", deadline_.remainingMs(),
                                    error, &rawFds);
            if (!reply)
                return callFailed("open the PipeWire remote", error.get());
            gint32 index = -1;
            g_variant_get(reply.get(), "(h)", &index);
            gint count = 0;
            // Stealing makes this code the owner of the array and of each descriptor in it, so
            // each has to be kept or closed. With two descriptors and index 1, the first is closed
            // and the second becomes the stream's. An index outside the list closes them all.
            gint* fds = rawFds ? g_unix_fd_list_steal_fds(rawFds, &count) : nullptr;
            if (rawFds)
                g_object_unref(rawFds);
            for (gint i = 0; i < count; ++i) {
                if (i == index)
                    stream.fd = fds[i];
                else
                    ::close(fds[i]);
            }
            g_free(fds);
            if (stream.fd < 0)
                return fail(Outcome::failed, "Screen sharing failed: the portal sent no PipeWire remote");
        }
        result_.outcome = Outcome::ok;
        result_.error.clear();
        return result_;
    }

private:
    // Returns the stored result so that callers can write `return fail(...)`. It leaves the stream
    // as it is, possibly half filled; open() empties it on every outcome but ok.
    ScreenCastPortal::Result& fail(ScreenCastPortal::Outcome outcome, std::string why)
    {
        result_.outcome = outcome;
        result_.error = std::move(why);
        return result_;
    }

    std::string seconds() const
    {
        // The whole budget, not the time this step took: 120000 ms reads "120" and 1500 ms reads
        // "1.5".
        const auto s = std::chrono::duration_cast<std::chrono::duration<double>>(request_.timeout).count();
        char text[32];
        std::snprintf(text, sizeof text, "%g", s);
        return text;
    }

    // `step` is a bare verb phrase because it is set into sentences: "start sharing" gives "the
    // portal did not start sharing within 120 s". callFailed() uses the same phrases after "could
    // not".
    ScreenCastPortal::Result& timedOut(const char* step)
    {
        return fail(ScreenCastPortal::Outcome::failed,
                    std::string("Screen sharing failed: the portal did not ") + step + " within " + seconds() + " s");
    }

    ScreenCastPortal::Result& callFailed(const char* step, GError* error)
    {
        // Tested first, so that an absent portal is reported as unavailable and not as an ordinary
        // failure. The lost name counts too, since a call to a portal that has just left can fail
        // with some other error.
        if (meansNoPortal(error) || presence_.gone)
            return fail(ScreenCastPortal::Outcome::unavailable, kNoPortalText);
        if (meansTimeout(error))
            return timedOut(step);
        return fail(ScreenCastPortal::Outcome::failed,
                    std::string("Screen sharing failed: the portal could not ") + step + " (" + messageOf(error) + ")");
    }

    bool readCapabilities(Capabilities& caps)
    {
        ErrorPtr error;
        VariantPtr reply = call(bus_, kObjectPath, "org.freedesktop.DBus.Properties", "GetAll",
                                g_variant_new("(s)", kScreenCastInterface), "(a{sv})", deadline_.remainingMs(), error);
        if (!reply) {
            callFailed("answer", error.get());
            return false;
        }
        VariantPtr properties(g_variant_get_child_value(reply.get(), 0));
        guint32 value = 0;
        if (g_variant_lookup(properties.get(), "version", "u", &value))
            caps.version = value;
        if (g_variant_lookup(properties.get(), "AvailableSourceTypes", "u", &value))
            caps.sourceTypes = value;
        if (g_variant_lookup(properties.get(), "AvailableCursorModes", "u", &value))
            caps.cursorModes = value;
        // Without a usable version property there is no screen cast to talk to, even though the
        // object itself answered. The other two properties may be missing and then keep their
        // defaults.
        if (caps.version == 0) {
            fail(ScreenCastPortal::Outcome::unavailable, kNoPortalText);
            return false;
        }
        return true;
    }

    // Calls `method` and waits for its Request's Response; false with the
    // result set when it failed, was cancelled or timed out. `parameters`
    // is floating (consumed).
    bool ask(const char* method, const char* step, const std::string& token, GVariant* parameters, VariantPtr& results)
    {
        Response response;
        std::string path = requestPath(bus_, token);
        // Subscribed before the call: the answer may come before the call returns.
        auto subscription = std::make_unique<Subscription>(bus_, context_, kBusName, kRequestInterface, "Response",
                                                           path.c_str(), nullptr, &Response::take, &response);
        ErrorPtr error;
        VariantPtr reply = call(bus_, kObjectPath, kScreenCastInterface, method, parameters, "(o)",
                                deadline_.remainingMs(), error);
        if (!reply) {
            callFailed(step, error.get());
            return false;
        }
        const gchar* returned = nullptr;
        g_variant_get(reply.get(), "(&o)", &returned);
        if (path != returned && !response.arrived) {
            // A portal older than handle tokens names its own Request object.
            path = returned;
            // The new subscription is made before the assignment destroys the old one, so there is
            // no gap between them. Both write to the same Response, which takes only the first
            // answer.
            subscription = std::make_unique<Subscription>(bus_, context_, kBusName, kRequestInterface, "Response",
                                                          path.c_str(), nullptr, &Response::take, &response);
        }
        context_.runUntil([&] { return response.arrived || presence_.gone; }, deadline_);
        // Ends the signals before the answer is examined, so `response` cannot change between the
        // checks below.
        subscription.reset();
        if (!response.arrived) {
            // Counted as failed and not as unavailable, because the portal did answer before.
            // Nothing is closed, since nobody is left to take the call.
            if (presence_.gone) {
                fail(ScreenCastPortal::Outcome::failed, "Screen sharing failed: the portal stopped while asked to "
                                                            + std::string(step));
                return false;
            }
            // Takes the portal's dialog off the screen.
            ErrorPtr ignored;
            // The shared deadline has run out here, so this call has a short limit of its own.
            // `path` is by now the Request the portal really uses, its own name for it included.
            // An error is dropped: the step has timed out either way.
            call(bus_, path.c_str(), kRequestInterface, "Close", nullptr, "()", kShortCallMs, ignored);
            timedOut(step);
            return false;
        }
        if (response.code == 1) {
            fail(ScreenCastPortal::Outcome::cancelled, kCancelledText);
            return false;
        }
        if (response.code != 0) {
            fail(ScreenCastPortal::Outcome::failed, std::string("Screen sharing failed: the portal could not ") + step);
            return false;
        }
        // Handed over only on success; on the failure paths the caller's `results` keep what they
        // held.
        results = std::move(response.results);
        return true;
    }

    GDBusConnection* bus_;
    PrivateContext& context_;
    const ScreenCastPortal::Request& request_;
    Deadline deadline_;
    PortalPresence presence_;
    ScreenCastPortal::Result result_;
};

} // namespace portal

ScreenCastPortal::ScreenCastPortal() = default;

ScreenCastPortal::~ScreenCastPortal()
{
    close();
}

void ScreenCastPortal::close()
{
    // The session can be closed only while the connection is open, hence this order. A failed call
    // is merely logged, because closing the connection follows in any case. With nothing open, the
    // whole function has no effect.
    if (bus_ && !session_.empty()) {
        portal::ErrorPtr error;
        portal::call(bus_, session_.c_str(), portal::kSessionInterface, "Close", nullptr, "()", portal::kShortCallMs,
                     error);
        if (error)
            log::info(log::Category::capture, "Screen sharing: closing the portal session: %{public}s",
                      portal::messageOf(error.get()));
    }
    session_.clear();
    // The portal also ends whatever this connection still had open.
    portal::closeConnection(bus_);
    bus_ = nullptr;
}

ScreenCastPortal::Result ScreenCastPortal::open(const Request& request)
{
    // One object holds one session at a time: opening again ends the earlier one first, and with
    // it the sharing that was granted.
    close();
    std::string why;
    bus_ = portal::connectToSessionBus(why);
    if (!bus_) {
        log::notice(log::Category::capture, "Screen sharing: no session bus: %{public}s", why);
        return {Outcome::unavailable, {}, portal::kNoPortalText};
    }
    Result result;
    {
        // Declared before the exchange and so destroyed after it. The block ends both before the
        // result is handled, which restores the thread's former default context.
        portal::PrivateContext context;
        portal::Exchange exchange(bus_, context, request);
        result = exchange.run(session_);
    }
    switch (result.outcome) {
    case Outcome::ok:
        log::info(log::Category::capture,
                  "Screen sharing: the portal shares node %u (%dx%d, source type %u)%{public}s", result.stream.nodeId,
                  result.stream.width, result.stream.height, result.stream.sourceType,
                  result.stream.restoreToken.empty() ? "" : ", with a restore token");
        // The connection and session stay open on this path alone. The descriptor in the result
        // now belongs to the caller: neither close() nor the destructor touches it.
        return result;
    case Outcome::cancelled:
        log::info(log::Category::capture, "Screen sharing: the user cancelled the portal's dialog");
        break;
    case Outcome::unavailable:
        log::notice(log::Category::capture, "Screen sharing: %{public}s", result.error);
        break;
    case Outcome::failed:
        log::error(log::Category::capture, "Screen sharing: %{public}s", result.error);
        break;
    }
    // Nothing to keep: the session (if one was made) ends with it.
    if (result.stream.fd >= 0)
        ::close(result.stream.fd);
    // A late failure can leave details behind: if Start succeeded and the PipeWire step did not,
    // the node, size and restore token are already filled in. Callers must not see them with a
    // failed outcome.
    result.stream = {};
    close();
    return result;
}

bool ScreenCastPortal::isAvailable()
{
    std::string why;
    // Uses a connection of its own, so a session this class may have open elsewhere is not
    // disturbed.
    GDBusConnection* bus = portal::connectToSessionBus(why);
    if (!bus)
        return false;
    portal::ErrorPtr error;
    // Reading one property shows that the portal and its screen cast interface answer, without
    // creating a session or opening a dialog. The wait for this call is limited to a second.
    const portal::VariantPtr reply =
        portal::call(bus, portal::kObjectPath, "org.freedesktop.DBus.Properties", "Get",
                     g_variant_new("(ss)", portal::kScreenCastInterface, "version"), "(v)", portal::kShortCallMs, error);
    portal::closeConnection(bus);
    // Only whether a reply came matters; its value is not looked at. The reply is reference
    // counted and outlives the connection closed above.
    return reply != nullptr;
}

} // namespace kestrel
