// A stand-in for the desktop portal's screen cast on a test's private session
// bus: owns org.freedesktop.portal.Desktop and answers
// org.freedesktop.portal.ScreenCast the way the portal does, with a Request
// object (and its Response signal) per call and a Session object per session,
// but no dialog: Start answers at once (or after --start-delay), as if the
// user had picked a monitor.
//
//   fake-screencast-portal [options]
//     --node ID               the PipeWire node Start hands out (default 42)
//     --size WxH              the stream's size (default 1280x720)
//     --pipewire-socket PATH  OpenPipeWireRemote returns a new connection to
//                             this unix socket (default: one end of a socket pair)
//     --cancel                Start's Response is 1 (the user cancelled)
//     --token NEW             the restore_token Start returns (default none)
//     --version N             the interface's version (default 4)
//     --source-types N        AvailableSourceTypes (default 3)
//     --cursor-modes N        AvailableCursorModes (default 7)
//     --start-delay MS        Start answers that much later (default 0)
//     --without-screencast    own the name, but offer no ScreenCast interface
//     --log FILE              append one line per call: its name and options
//     --lifetime S            exit after S seconds (default 120)
//
// Prints "ready" on stdout once it owns the name; exits on SIGTERM or SIGINT,
// when it loses the name, or at the end of its lifetime.
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <glib-unix.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr const char* kObjectPath = "/org/freedesktop/portal/desktop";

constexpr const char* kScreenCastXml = R"(
<node>
  <interface name="org.freedesktop.portal.ScreenCast">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="SelectSources">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="Start">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="OpenPipeWireRemote">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="h" name="fd" direction="out"/>
    </method>
    <property name="AvailableSourceTypes" type="u" access="read"/>
    <property name="AvailableCursorModes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)";

// Another portal interface, for a portal that has no screen cast.
constexpr const char* kOtherXml = R"(
<node>
  <interface name="org.freedesktop.portal.Settings">
    <property name="version" type="u" access="read"/>
  </interface>
</node>)";

constexpr const char* kRequestXml = R"(
<node>
  <interface name="org.freedesktop.portal.Request">
    <method name="Close"/>
    <signal name="Response">
      <arg type="u" name="response"/>
      <arg type="a{sv}" name="results"/>
    </signal>
  </interface>
</node>)";

constexpr const char* kSessionXml = R"(
<node>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
    <signal name="Closed">
      <arg type="a{sv}" name="details"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)";

struct Options {
    guint32 node = 42;
    gint32 width = 1280, height = 720;
    std::string pipewireSocket;
    bool cancel = false;
    std::string token;
    guint32 version = 4;
    guint32 sourceTypes = 3;
    guint32 cursorModes = 7;
    guint startDelayMs = 0;
    bool withoutScreenCast = false;
    std::string log;
    guint lifetimeS = 120;
};

Options options;
GMainLoop* loop = nullptr;
GDBusNodeInfo* requestInfo = nullptr;
GDBusNodeInfo* sessionInfo = nullptr;
int pairedEnd = -1; // the other end of the socket pair handed out without --pipewire-socket

// One line in the log: the call and its options (strings as they are, the rest as GVariant text).
void logCall(const char* call, GVariant* vardict)
{
    if (options.log.empty())
        return;
    std::string line = call;
    if (vardict) {
        GVariantIter iter;
        const gchar* key = nullptr;
        GVariant* value = nullptr;
        g_variant_iter_init(&iter, vardict);
        while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
            line += " ";
            line += key;
            line += "=";
            if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
                line += g_variant_get_string(value, nullptr);
            } else {
                gchar* text = g_variant_print(value, FALSE);
                line += text;
                g_free(text);
            }
            g_variant_unref(value);
        }
    }
    line += "\n";
    if (FILE* file = std::fopen(options.log.c_str(), "a")) {
        std::fputs(line.c_str(), file);
        std::fclose(file);
    }
}

// The sender's unique name as a path element: no colon, dots as underscores.
std::string senderElement(const gchar* sender)
{
    std::string s = sender[0] == ':' ? sender + 1 : sender;
    for (char& c : s) {
        if (c == '.')
            c = '_';
    }
    return s;
}

std::string tokenOf(GVariant* vardict, const char* key, const char* fallback)
{
    const gchar* token = nullptr;
    if (vardict && g_variant_lookup(vardict, key, "&s", &token))
        return token;
    return fallback;
}

// Close on a Request or a Session: logged, and the object goes away.
void onObjectClosed(GDBusConnection* bus, const gchar*, const gchar*, const gchar* interface, const gchar*, GVariant*,
                    GDBusMethodInvocation* invocation, gpointer registration)
{
    logCall((std::string(std::strrchr(interface, '.') + 1) + ".Close").c_str(), nullptr);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    g_dbus_connection_unregister_object(bus, *static_cast<guint*>(registration));
}

const GDBusInterfaceVTable closeVTable = {onObjectClosed, nullptr, nullptr, {}};

// Exports an object with a Close method (a Request or a Session); its
// registration id is the method's data, so Close can take it away.
void exportClosable(GDBusConnection* bus, const std::string& path, GDBusNodeInfo* info)
{
    auto* registration = new guint(0);
    GError* error = nullptr;
    *registration = g_dbus_connection_register_object(bus, path.c_str(), info->interfaces[0], &closeVTable,
                                                      registration, [](gpointer p) { delete static_cast<guint*>(p); },
                                                      &error);
    if (!*registration) {
        // Already there (a token used twice): the earlier object answers.
        std::fprintf(stderr, "fake-screencast-portal: cannot export %s: %s\n", path.c_str(), error->message);
        g_error_free(error);
    }
}

struct PendingResponse {
    GDBusConnection* bus;
    std::string destination;
    std::string path;
    guint32 code;
    GVariant* results; // floating until sent
};

gboolean sendResponse(gpointer data)
{
    auto* r = static_cast<PendingResponse*>(data);
    g_dbus_connection_emit_signal(r->bus, r->destination.c_str(), r->path.c_str(), "org.freedesktop.portal.Request",
                                  "Response", g_variant_new("(u@a{sv})", r->code, r->results), nullptr);
    g_object_unref(r->bus);
    delete r;
    return G_SOURCE_REMOVE;
}

// Answers a call with its Request object's path, and the Response after it.
void answerWithRequest(GDBusConnection* bus, GDBusMethodInvocation* invocation, GVariant* vardict, guint32 code,
                       GVariant* results, guint delayMs = 0)
{
    const gchar* sender = g_dbus_method_invocation_get_sender(invocation);
    const std::string path = std::string(kObjectPath) + "/request/" + senderElement(sender) + "/"
                             + tokenOf(vardict, "handle_token", "t0");
    exportClosable(bus, path, requestInfo);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
    auto* pending = new PendingResponse{G_DBUS_CONNECTION(g_object_ref(bus)), sender, path, code, g_variant_ref_sink(results)};
    if (delayMs)
        g_timeout_add(delayMs, sendResponse, pending);
    else
        g_idle_add(sendResponse, pending);
}

GVariant* emptyVardict()
{
    return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0);
}

// A new connection to the PipeWire socket, or one end of a socket pair.
int pipewireFd(std::string& why)
{
    if (options.pipewireSocket.empty()) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
            why = std::strerror(errno);
            return -1;
        }
        if (pairedEnd >= 0)
            ::close(pairedEnd);
        pairedEnd = pair[1];
        return pair[0];
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, options.pipewireSocket.c_str(), sizeof address.sun_path - 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        why = options.pipewireSocket + ": " + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

void onScreenCastCall(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer)
{
    const std::string name = method;
    if (name == "CreateSession") {
        GVariant* vardict = nullptr;
        g_variant_get(parameters, "(@a{sv})", &vardict);
        logCall("CreateSession", vardict);
        const std::string session = std::string(kObjectPath) + "/session/" + senderElement(sender) + "/"
                                    + tokenOf(vardict, "session_handle_token", "s0");
        exportClosable(bus, session, sessionInfo);
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(session.c_str()));
        answerWithRequest(bus, invocation, vardict, 0, g_variant_builder_end(&results));
        g_variant_unref(vardict);
    } else if (name == "SelectSources") {
        GVariant* vardict = nullptr;
        g_variant_get(parameters, "(&o@a{sv})", nullptr, &vardict);
        logCall("SelectSources", vardict);
        answerWithRequest(bus, invocation, vardict, 0, emptyVardict());
        g_variant_unref(vardict);
    } else if (name == "Start") {
        GVariant* vardict = nullptr;
        g_variant_get(parameters, "(&o&s@a{sv})", nullptr, nullptr, &vardict);
        logCall("Start", vardict);
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
        if (!options.cancel) {
            GVariantBuilder props;
            g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&props, "{sv}", "size", g_variant_new("(ii)", options.width, options.height));
            g_variant_builder_add(&props, "{sv}", "source_type", g_variant_new_uint32(1));
            GVariantBuilder streams;
            g_variant_builder_init(&streams, G_VARIANT_TYPE("a(ua{sv})"));
            g_variant_builder_add(&streams, "(ua{sv})", options.node, &props);
            g_variant_builder_add(&results, "{sv}", "streams", g_variant_builder_end(&streams));
            if (!options.token.empty())
                g_variant_builder_add(&results, "{sv}", "restore_token", g_variant_new_string(options.token.c_str()));
        }
        answerWithRequest(bus, invocation, vardict, options.cancel ? 1 : 0, g_variant_builder_end(&results),
                          options.startDelayMs);
        g_variant_unref(vardict);
    } else if (name == "OpenPipeWireRemote") {
        GVariant* vardict = nullptr;
        g_variant_get(parameters, "(&o@a{sv})", nullptr, &vardict);
        logCall("OpenPipeWireRemote", vardict);
        g_variant_unref(vardict);
        std::string why;
        const int fd = pipewireFd(why);
        if (fd < 0) {
            g_dbus_method_invocation_return_error(invocation, G_IO_ERROR, G_IO_ERROR_FAILED, "no PipeWire: %s",
                                                  why.c_str());
            return;
        }
        GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1); // takes the fd
        g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", 0), fds);
        g_object_unref(fds);
    } else {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s",
                                              method);
    }
}

GVariant* onScreenCastProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                               GError** error, gpointer)
{
    const std::string name = property;
    if (name == "AvailableSourceTypes")
        return g_variant_new_uint32(options.sourceTypes);
    if (name == "AvailableCursorModes")
        return g_variant_new_uint32(options.cursorModes);
    if (name == "version")
        return g_variant_new_uint32(options.version);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no property %s", property);
    return nullptr;
}

GVariant* onOtherProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**, gpointer)
{
    return g_variant_new_uint32(1);
}

const GDBusInterfaceVTable screenCastVTable = {onScreenCastCall, onScreenCastProperty, nullptr, {}};
const GDBusInterfaceVTable otherVTable = {nullptr, onOtherProperty, nullptr, {}};

gboolean quit(gpointer)
{
    g_main_loop_quit(loop);
    return G_SOURCE_REMOVE;
}

bool parse(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        auto number = [&](auto& into) {
            const char* v = value();
            if (!v)
                return false;
            into = static_cast<std::remove_reference_t<decltype(into)>>(std::strtoul(v, nullptr, 10));
            return true;
        };
        bool ok = true;
        if (arg == "--node")
            ok = number(options.node);
        else if (arg == "--version")
            ok = number(options.version);
        else if (arg == "--source-types")
            ok = number(options.sourceTypes);
        else if (arg == "--cursor-modes")
            ok = number(options.cursorModes);
        else if (arg == "--start-delay")
            ok = number(options.startDelayMs);
        else if (arg == "--lifetime")
            ok = number(options.lifetimeS);
        else if (arg == "--size") {
            const char* v = value();
            ok = v && std::sscanf(v, "%dx%d", &options.width, &options.height) == 2;
        } else if (arg == "--pipewire-socket" || arg == "--token" || arg == "--log") {
            const char* v = value();
            ok = v != nullptr;
            if (v)
                (arg == "--log" ? options.log : arg == "--token" ? options.token : options.pipewireSocket) = v;
        } else if (arg == "--cancel")
            options.cancel = true;
        else if (arg == "--without-screencast")
            options.withoutScreenCast = true;
        else
            ok = false;
        if (!ok) {
            std::fprintf(stderr, "fake-screencast-portal: bad argument %s\n", arg.c_str());
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (!parse(argc, argv))
        return 2;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::fprintf(stderr, "fake-screencast-portal: no session bus: %s\n", error->message);
        return 1;
    }
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    requestInfo = g_dbus_node_info_new_for_xml(kRequestXml, nullptr);
    sessionInfo = g_dbus_node_info_new_for_xml(kSessionXml, nullptr);
    GDBusNodeInfo* portalInfo = g_dbus_node_info_new_for_xml(options.withoutScreenCast ? kOtherXml : kScreenCastXml, nullptr);
    if (!g_dbus_connection_register_object(bus, kObjectPath, portalInfo->interfaces[0],
                                           options.withoutScreenCast ? &otherVTable : &screenCastVTable, nullptr,
                                           nullptr, &error)) {
        std::fprintf(stderr, "fake-screencast-portal: cannot export the portal: %s\n", error->message);
        return 1;
    }
    loop = g_main_loop_new(nullptr, FALSE);
    g_bus_own_name_on_connection(
        bus, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        [](GDBusConnection*, const gchar*, gpointer) {
            std::printf("ready\n");
            std::fflush(stdout);
        },
        [](GDBusConnection*, const gchar*, gpointer) {
            std::fprintf(stderr, "fake-screencast-portal: the portal's name is taken or lost\n");
            g_main_loop_quit(loop);
        },
        nullptr, nullptr);
    g_unix_signal_add(SIGTERM, quit, nullptr);
    g_unix_signal_add(SIGINT, quit, nullptr);
    g_timeout_add_seconds(options.lifetimeS, quit, nullptr);
    g_main_loop_run(loop);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    return 0;
}
