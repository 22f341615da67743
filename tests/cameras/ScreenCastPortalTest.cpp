// The desktop portal's screen cast, asked through a stand-in portal
// (fakes/fake_screencast_portal.cpp) on a D-Bus daemon of each test's own:
// nothing activatable on it, no user session touched, and tests in parallel
// never meet. The stand-in logs every call with the options it received.
// The last case plays the portal's PipeWire remote from the virtual-device
// rig; it is named like the rig's conformance cases (.../Gst...), so it runs
// in their one serial process with their one rig.
#include "CameraBackends.h"

#include "platform/camera/ScreenCastPortal.h"
#include "support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTextStream>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace kestrel;
using namespace std::chrono_literals;

namespace {

constexpr auto kPortalBusName = "org.freedesktop.portal.Desktop";
constexpr auto kNoPortal = "The desktop offers no screen sharing (no portal)";

int uniqueNumber()
{
    static std::atomic<int> next{0};
    return ++next;
}

// A D-Bus daemon of this test's own, the session bus (for this process and
// what it starts) while the object lives.
class PrivateSessionBus {
public:
    PrivateSessionBus()
    {
        const QString dir = QString::fromStdString(test::sandbox()) + QStringLiteral("/portal-bus-%1").arg(uniqueNumber());
        QDir().mkpath(dir);
        QFile config(dir + "/bus.conf");
        if (!config.open(QIODevice::WriteOnly)) {
            why_ = "cannot write " + config.fileName().toStdString();
            return;
        }
        QTextStream(&config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
                                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                "<busconfig><type>session</type><listen>unix:path="
                             << dir << "/socket</listen><auth>EXTERNAL</auth>"
                                "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        config.close();
        // Its complaints (it cannot raise its descriptor limit in a sandbox) stay in its folder.
        daemon_.setStandardErrorFile(dir + "/daemon.log");
        daemon_.start(QStringLiteral("dbus-daemon"), {"--config-file=" + config.fileName(), "--nofork", "--print-address"});
        if (!daemon_.waitForStarted(5000)) {
            why_ = "dbus-daemon is not installed";
            return;
        }
        while (!daemon_.canReadLine() && daemon_.waitForReadyRead(5000)) {
        }
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
        if (address_.isEmpty()) {
            why_ = "dbus-daemon gave no address";
            return;
        }
        hadPrevious_ = qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS");
        previous_ = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8());
        connectionName_ = QStringLiteral("portal-test-%1").arg(uniqueNumber());
        if (!QDBusConnection::connectToBus(address_, connectionName_).isConnected())
            why_ = "cannot connect to the test's own bus";
    }
    ~PrivateSessionBus()
    {
        if (!connectionName_.isEmpty())
            QDBusConnection::disconnectFromBus(connectionName_);
        if (!address_.isEmpty()) {
            if (hadPrevious_)
                qputenv("DBUS_SESSION_BUS_ADDRESS", previous_);
            else
                qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
        if (daemon_.state() != QProcess::NotRunning) {
            daemon_.terminate();
            if (!daemon_.waitForFinished(5000)) {
                daemon_.kill();
                daemon_.waitForFinished(5000);
            }
        }
    }
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    bool ok() const { return why_.empty(); }
    const std::string& why() const { return why_; }

    // Whether someone owns the portal's name becomes `owned` within `ms`.
    bool waitForPortalName(bool owned, int ms) const
    {
        const auto bus = QDBusConnection(connectionName_);
        QElapsedTimer clock;
        clock.start();
        while (bus.interface()->isServiceRegistered(QString::fromLatin1(kPortalBusName)).value() != owned) {
            if (clock.elapsed() > ms)
                return false;
            QThread::msleep(10);
        }
        return true;
    }

private:
    QProcess daemon_;
    QString address_;
    QString connectionName_;
    QByteArray previous_;
    bool hadPrevious_ = false;
    std::string why_;
};

// The stand-in portal, started with `arguments` and ended (by its pid) with the object.
class FakePortal {
public:
    FakePortal(const PrivateSessionBus& bus, QStringList arguments)
        : bus_(bus), log_(QString::fromStdString(test::sandbox()) + QStringLiteral("/portal-%1.log").arg(uniqueNumber()))
    {
        QFile::remove(log_);
        arguments << "--log" << log_ << "--lifetime" << "120";
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral(KESTREL_FAKE_SCREENCAST_PORTAL), arguments);
        while (process_.state() != QProcess::NotRunning && !process_.canReadLine() && process_.waitForReadyRead(10000)) {
        }
        ready_ = process_.readLine().trimmed() == "ready";
    }
    ~FakePortal() { stop(); }
    FakePortal(const FakePortal&) = delete;
    FakePortal& operator=(const FakePortal&) = delete;

    bool ready() const { return ready_; }

    // Ends the portal and waits for its name to be free on the bus.
    void stop()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
        EXPECT_TRUE(bus_.waitForPortalName(false, 5000)) << "the portal's name stays taken";
    }

    // Every call the portal answered, in order: its name, then its options by name.
    struct Call {
        std::string name;
        std::map<std::string, std::string> options;
    };
    std::vector<Call> calls() const
    {
        std::vector<Call> calls;
        QFile file(log_);
        if (!file.open(QIODevice::ReadOnly))
            return calls;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QList<QByteArray> words = line.split(' ');
            if (line.isEmpty())
                continue;
            Call call{words.front().toStdString(), {}};
            for (qsizetype i = 1; i < words.size(); ++i) {
                const auto eq = words[i].indexOf('=');
                call.options[words[i].left(eq).toStdString()] = words[i].mid(eq + 1).toStdString();
            }
            calls.push_back(std::move(call));
        }
        return calls;
    }
    std::vector<std::string> callNames() const
    {
        std::vector<std::string> names;
        for (const auto& call : calls())
            names.push_back(call.name);
        return names;
    }
    // The options of the `nth` call named `name` (none when there is no such call).
    std::optional<std::map<std::string, std::string>> optionsOf(const std::string& name, int nth = 0) const
    {
        for (const auto& call : calls()) {
            if (call.name == name && nth-- == 0)
                return call.options;
        }
        return std::nullopt;
    }

private:
    const PrivateSessionBus& bus_;
    QString log_;
    QProcess process_;
    bool ready_ = false;
};

// Descriptors this process has open now.
int openDescriptors()
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

bool isSocket(int fd)
{
    struct stat info{};
    return fd >= 0 && ::fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
}

double secondsSince(const QElapsedTimer& clock)
{
    return static_cast<double>(clock.elapsed()) / 1000.0;
}

#define KESTREL_PRIVATE_BUS(name)                                                                                     \
    PrivateSessionBus name;                                                                                            \
    if (!name.ok())                                                                                                    \
    KESTREL_MISSING_REAL_PART() << name.why()

} // namespace

TEST(ScreenCastPortal, AWorkerThreadGetsTheChosenStreamItsRemoteAndANewRestoreToken)
{
    KESTREL_PRIVATE_BUS(bus);
    FakePortal fake(bus, {"--node", "57", "--size", "1920x1080", "--token", "fresh-token-1"});
    ASSERT_TRUE(fake.ready());

    auto portal = std::make_unique<ScreenCastPortal>();
    ScreenCastPortal::Result result;
    // A worker thread with no event loop of its own, as callers use it.
    std::thread worker([&] { result = portal->open({}); });
    worker.join();

    ASSERT_EQ(result.outcome, ScreenCastPortal::Outcome::ok) << result.error;
    EXPECT_TRUE(result.error.empty());
    EXPECT_TRUE(isSocket(result.stream.fd)) << "the PipeWire remote is a socket, fd " << result.stream.fd;
    EXPECT_EQ(result.stream.nodeId, 57u);
    EXPECT_EQ(result.stream.width, 1920);
    EXPECT_EQ(result.stream.height, 1080);
    EXPECT_EQ(result.stream.sourceType, 1u);
    EXPECT_EQ(result.stream.restoreToken, "fresh-token-1");

    EXPECT_EQ(fake.callNames(),
              (std::vector<std::string>{"CreateSession", "SelectSources", "Start", "OpenPipeWireRemote"}));
    const auto create = fake.optionsOf("CreateSession");
    const auto select = fake.optionsOf("SelectSources");
    const auto start = fake.optionsOf("Start");
    ASSERT_TRUE(create && select && start);
    EXPECT_TRUE(create->count("session_handle_token"));
    const std::set<std::string> tokens{create->at("handle_token"), select->at("handle_token"), start->at("handle_token")};
    EXPECT_EQ(tokens.size(), 3u) << "every request has a handle token of its own";

    // The stream lasts as long as the session: the object going away ends it.
    portal.reset();
    EXPECT_EQ(fake.callNames().back(), "Session.Close");
    ::close(result.stream.fd);
}

TEST(ScreenCastPortal, TheRestoreTokenOfOneRunIsSentOnTheNextAfterTheFirstSessionCloses)
{
    KESTREL_PRIVATE_BUS(bus);
    FakePortal fake(bus, {"--token", "token-A"});
    ASSERT_TRUE(fake.ready());

    ScreenCastPortal portal;
    const auto first = portal.open({});
    ASSERT_EQ(first.outcome, ScreenCastPortal::Outcome::ok) << first.error;
    ::close(first.stream.fd);
    ASSERT_EQ(first.stream.restoreToken, "token-A");

    ScreenCastPortal::Request again;
    again.restoreToken = first.stream.restoreToken;
    const auto second = portal.open(again);
    ASSERT_EQ(second.outcome, ScreenCastPortal::Outcome::ok) << second.error;
    ::close(second.stream.fd);

    EXPECT_FALSE(fake.optionsOf("SelectSources", 0)->count("restore_token")) << "the first run had none";
    EXPECT_EQ(fake.optionsOf("SelectSources", 1)->at("restore_token"), "token-A");
    EXPECT_EQ(fake.optionsOf("SelectSources", 1)->at("persist_mode"), "2");
    const auto names = fake.callNames();
    ASSERT_EQ(names.size(), 9u);
    EXPECT_EQ(names[4], "Session.Close") << "the first session ends before the second begins";
    EXPECT_EQ(names[5], "CreateSession");
}

TEST(ScreenCastPortal, SelectSourcesAsksOnlyForWhatThePortalOffers)
{
    KESTREL_PRIVATE_BUS(bus);
    using Expected = std::map<std::string, std::optional<std::string>>; // nullopt: not sent
    struct Case {
        const char* name;
        QStringList portal;
        bool monitors, windows;
        std::string token;
        Expected expected;
    };
    const std::vector<Case> cases = {
        {"version 4 with every cursor mode", {}, true, true, "kept",
         {{"types", "3"}, {"multiple", "false"}, {"cursor_mode", "2"}, {"persist_mode", "2"},
          {"restore_token", "kept"}}},
        {"version 3 knows no persistence", {"--version", "3"}, true, true, "kept",
         {{"types", "3"}, {"cursor_mode", "2"}, {"persist_mode", std::nullopt},
          {"restore_token", std::nullopt}}},
        {"no cursor drawn into the picture", {"--cursor-modes", "1"}, true, true, "",
         {{"cursor_mode", std::nullopt}, {"restore_token", std::nullopt}, {"persist_mode", "2"}}},
        {"monitors alone offered", {"--source-types", "1"}, true, true, "", {{"types", "1"}}},
        {"windows alone asked for", {}, false, true, "", {{"types", "2"}}},
        {"monitors alone asked for", {}, true, false, "", {{"types", "1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakePortal fake(bus, c.portal);
        ASSERT_TRUE(fake.ready());
        ScreenCastPortal::Request request;
        request.monitors = c.monitors;
        request.windows = c.windows;
        request.restoreToken = c.token;
        ScreenCastPortal portal;
        const auto result = portal.open(request);
        ASSERT_EQ(result.outcome, ScreenCastPortal::Outcome::ok) << result.error;
        ::close(result.stream.fd);
        const auto sent = fake.optionsOf("SelectSources");
        ASSERT_TRUE(sent);
        for (const auto& [key, value] : c.expected) {
            if (value)
                EXPECT_EQ(sent->count(key) ? sent->at(key) : "(not sent)", *value) << key;
            else
                EXPECT_FALSE(sent->count(key)) << key << " was sent: " << sent->at(key);
        }
    }
}

TEST(ScreenCastPortal, EachWayOfNotSharingSaysWhyPromptlyAndLeavesNothingOpen)
{
    KESTREL_PRIVATE_BUS(bus);
    using Outcome = ScreenCastPortal::Outcome;
    const std::string noSocket = test::sandbox() + "/no-pipewire-here";
    struct Case {
        const char* name;
        std::optional<QStringList> portal; // none: no portal on the bus
        bool monitors;
        std::chrono::milliseconds timeout;
        Outcome outcome;
        std::string error; // the whole message, or a part of it when `exact` is false
        bool exact;
        double withinSeconds; // far below the 30 to 60 s a wait that misses its answer would take
        bool available;
        std::vector<std::string> lastCalls; // what the portal was told at the end
    };
    const std::vector<Case> cases = {
        {"the user cancels", QStringList{"--cancel"}, true, 60s, Outcome::cancelled, "Screen sharing was cancelled", true,
         20, true, {"Start", "Session.Close"}},
        {"no portal on the bus", std::nullopt, true, 60s, Outcome::unavailable, kNoPortal, true, 20, false, {}},
        {"a portal without screen cast", QStringList{"--without-screencast"}, true, 60s, Outcome::unavailable,
         kNoPortal, true, 20, false, {}},
        {"the dialog outlasts the timeout", QStringList{"--start-delay", "30000"}, true, 800ms, Outcome::failed,
         "did not start sharing within 0.8 s", false, 20, true, {"Start", "Request.Close", "Session.Close"}},
        {"no monitor to share", QStringList{"--source-types", "2"}, true, 60s, Outcome::failed, "monitor", false, 20,
         true, {}},
        {"no PipeWire behind the portal", QStringList{"--pipewire-socket", QString::fromStdString(noSocket)}, true, 60s,
         Outcome::failed, "could not open the PipeWire remote", false, 20, true, {"OpenPipeWireRemote", "Session.Close"}},
    };
    // GLib's own worker thread and its descriptors come with the first use.
    (void)ScreenCastPortal::isAvailable();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<FakePortal> fake;
        if (c.portal) {
            fake.emplace(bus, *c.portal);
            ASSERT_TRUE(fake->ready());
        }
        const int descriptors = openDescriptors();
        ScreenCastPortal::Request request;
        request.monitors = c.monitors;
        request.windows = !c.monitors;
        request.timeout = c.timeout;
        QElapsedTimer clock;
        clock.start();
        // Still there: a failed open has already closed what it opened.
        ScreenCastPortal portal;
        const auto result = portal.open(request);
        EXPECT_LT(secondsSince(clock), c.withinSeconds);
        EXPECT_EQ(result.outcome, c.outcome) << result.error;
        if (c.exact)
            EXPECT_EQ(result.error, c.error);
        else
            EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
        EXPECT_EQ(result.stream.fd, -1);
        // GLib's worker thread lets go of a closed connection's last pieces a
        // moment later; a descriptor that is still open after that is left open.
        test::waitUntil([&] { return openDescriptors() <= descriptors; }, 2000);
        EXPECT_EQ(openDescriptors(), descriptors) << "a descriptor was left open";

        clock.restart();
        EXPECT_EQ(ScreenCastPortal::isAvailable(), c.available);
        EXPECT_LT(secondsSince(clock), 20.0);

        if (fake) {
            const auto names = fake->callNames();
            ASSERT_GE(names.size(), c.lastCalls.size());
            EXPECT_EQ(std::vector<std::string>(names.end() - static_cast<long>(c.lastCalls.size()), names.end()),
                      c.lastCalls);
            if (c.lastCalls.empty()) {
                EXPECT_TRUE(names.empty()) << "nothing was asked of the portal";
            }
        }
    }
}

TEST(ScreenCastPortal, ThePortalStoppingWhileTheDialogIsUpEndsTheWait)
{
    KESTREL_PRIVATE_BUS(bus);
    FakePortal fake(bus, {"--start-delay", "60000"});
    ASSERT_TRUE(fake.ready());
    ScreenCastPortal portal;
    std::atomic<bool> done{false};
    ScreenCastPortal::Result result;
    std::thread worker([&] {
        result = portal.open({});
        done = true;
    });
    const bool asked = test::waitUntil([&] {
        const auto names = fake.callNames();
        return !names.empty() && names.back() == "Start";
    }, 10000);
    QElapsedTimer clock;
    clock.start();
    fake.stop();
    const bool ended = test::waitUntil([&] { return done.load(); }, 10000);
    worker.join();
    ASSERT_TRUE(asked) << "the portal was never asked to start";
    ASSERT_TRUE(ended) << "open() went on waiting for a portal that had left";
    EXPECT_EQ(result.outcome, ScreenCastPortal::Outcome::failed);
    EXPECT_NE(result.error.find("stopped"), std::string::npos) << result.error;
}

namespace {

// The id of the PipeWire node named `name` (0 when there is none).
std::uint32_t pipewireNode(const QString& name)
{
    QProcess dump;
    dump.start(QStringLiteral("pw-dump"), {});
    if (!dump.waitForFinished(10000))
        return 0;
    // pw-dump may print more than one array when objects change meanwhile.
    const QByteArray text = dump.readAllStandardOutput();
    qsizetype from = 0;
    while (from < text.size()) {
        QJsonParseError error{};
        QByteArray rest = text.mid(from);
        auto document = QJsonDocument::fromJson(rest, &error);
        if (error.error == QJsonParseError::GarbageAtEnd) {
            document = QJsonDocument::fromJson(rest.left(error.offset), &error);
            from += error.offset > 0 ? error.offset : rest.size();
        } else {
            from = text.size();
        }
        for (const auto& value : document.array()) {
            const QJsonObject object = value.toObject();
            if (object["type"].toString() == "PipeWire:Interface:Node"
                && object["info"].toObject()["props"].toObject()["node.name"].toString() == name)
                return static_cast<std::uint32_t>(object["id"].toInt());
        }
    }
    return 0;
}

// What fakesink's handoff saw: the buffers and the size they came in.
struct FramesSeen {
    std::atomic<int> buffers{0};
    std::atomic<int> width{0}, height{0};

    static void take(GstElement*, GstBuffer*, GstPad* pad, gpointer self)
    {
        auto* seen = static_cast<FramesSeen*>(self);
        if (GstCaps* caps = gst_pad_get_current_caps(pad)) {
            int w = 0, h = 0;
            const GstStructure* structure = gst_caps_get_structure(caps, 0);
            gst_structure_get_int(structure, "width", &w);
            gst_structure_get_int(structure, "height", &h);
            seen->width = w;
            seen->height = h;
            gst_caps_unref(caps);
        }
        ++seen->buffers;
    }
};

class ScreenCastRemote : public ::testing::TestWithParam<int> {};

} // namespace

INSTANTIATE_TEST_SUITE_P(Rig, ScreenCastRemote, ::testing::Values(0),
                         [](const ::testing::TestParamInfo<int>&) { return std::string("GstUyvy"); });

// What a screen source does with the portal's answer: pipewiresrc on the
// remote and the node, here a rig camera standing in for the screen.
TEST_P(ScreenCastRemote, PipewiresrcOnThePortalsRemotePlaysTheChosenNode)
{
    std::string why;
    if (!test::startVirtualDevices(why))
        KESTREL_MISSING_REAL_PART() << why;
    // A size no other rig camera has: the picture is this node's.
    ASSERT_TRUE(test::plugVirtualCamera("PortalCam", "UYVY", 960, 540, why)) << why;
    std::uint32_t node = 0;
    ASSERT_TRUE(test::waitUntil([&] { return (node = pipewireNode("PortalCam")) != 0; }, 15000))
        << "the rig's camera has no node";

    KESTREL_PRIVATE_BUS(bus);
    const QString socket = qEnvironmentVariable("PIPEWIRE_RUNTIME_DIR") + "/pipewire-0";
    FakePortal fake(bus, {"--node", QString::number(node), "--pipewire-socket", socket});
    ASSERT_TRUE(fake.ready());
    ScreenCastPortal portal;
    const auto result = portal.open({});
    ASSERT_EQ(result.outcome, ScreenCastPortal::Outcome::ok) << result.error;
    ASSERT_EQ(result.stream.nodeId, node);

    gst_init(nullptr, nullptr);
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch("pipewiresrc name=src ! fakesink name=sink signal-handoffs=true sync=false", &error);
    ASSERT_TRUE(pipeline) << (error ? error->message : "no pipeline");
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    // pipewiresrc connects through its own copy of the descriptor.
    g_object_set(src, "fd", result.stream.fd, "path", std::to_string(node).c_str(), nullptr);
    // A real portal's remote shows only the shared node; this stand-in's shows
    // every rig camera, and the rig's linker takes the first camera for a
    // stream whose target it cannot match. The name leaves it no choice.
    g_object_set(src, "target-object", "PortalCam", nullptr);
    FramesSeen seen;
    g_signal_connect(sink, "handoff", G_CALLBACK(FramesSeen::take), &seen);
    // No PipeWire where pipewiresrc would look by itself: it has the portal's remote or nothing.
    const QByteArray runtimeDir = qgetenv("PIPEWIRE_RUNTIME_DIR");
    qputenv("PIPEWIRE_RUNTIME_DIR", QByteArray::fromStdString(test::sandbox() + "/no-pipewire"));
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* pipelineBus = gst_element_get_bus(pipeline);
    std::string failure;
    test::waitUntil([&] {
        if (GstMessage* message = gst_bus_pop_filtered(pipelineBus, GST_MESSAGE_ERROR)) {
            GError* e = nullptr;
            gst_message_parse_error(message, &e, nullptr);
            failure = e ? e->message : "an error";
            g_clear_error(&e);
            gst_message_unref(message);
        }
        return seen.buffers >= 10 || !failure.empty();
    }, 20000);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    qputenv("PIPEWIRE_RUNTIME_DIR", runtimeDir);
    gst_object_unref(pipelineBus);
    gst_object_unref(src);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    ::close(result.stream.fd);

    EXPECT_EQ(failure, "");
    EXPECT_GE(seen.buffers, 10) << "frames through the portal's remote";
    EXPECT_EQ(seen.width, 960);
    EXPECT_EQ(seen.height, 540);
}
