/*
 * Checks how network paths become a status and a connection type, how changes are published, and
 * how interfaces are classified, without using the machine's network. The fixture keeps a block of
 * state shared with a fake path source, and deliver() calls the handler stored there from another
 * thread. The monitor passes the result on through the event loop, so tests run waitUntil or
 * processEvents before reading the notes, log lines and signal counts. The classification test
 * reads a small sysfs tree that it writes itself.
 */
#include "support/TestSupport.h"

#include "core/services/NetworkMonitor.h"
#include "platform/Log.h"
#include "platform/network/NetlinkPathSource.h"

#include <gtest/gtest.h>

#include <linux/if.h>
#include <linux/if_arp.h>

#include <filesystem>
#include <fstream>

#include <QSignalSpy>

#include <atomic>
#include <mutex>
#include <thread>

namespace kestrel::test {
namespace {

using network::InterfaceType;
using network::NetworkPath;
using Status = NetworkMonitor::Status;
using Type = NetworkMonitor::ConnectionType;

// The types form a set, so the order in which a case lists them has no influence on the result.
NetworkPath path(NetworkPath::Status status, std::set<InterfaceType> types = {})
{
    return {status, std::move(types)};
}

TEST(NetworkMonitorMapping, StatusAndFirstMatchingInterface)
{
    using S = NetworkPath::Status;
    struct Case {
        NetworkPath path;
        Status status;
        Type type;
    };
    // The first match wins in the order wifi, cellular, wiredEthernet, loopback: {cellular, wifi}
    // gives wifi and {wiredEthernet, cellular} gives cellular. With no match the status decides: a
    // satisfied path gives other, the rest give unavailable. An unrecognized status is reported as
    // unsatisfied but keeps its matched type.
    const Case cases[] = {
        {path(S::satisfied, {InterfaceType::wifi}), Status::satisfied, Type::wifi},
        {path(S::satisfied, {InterfaceType::cellular, InterfaceType::wifi}), Status::satisfied, Type::wifi},
        {path(S::satisfied, {InterfaceType::wiredEthernet, InterfaceType::cellular}), Status::satisfied, Type::cellular},
        {path(S::satisfied, {InterfaceType::loopback, InterfaceType::wiredEthernet}), Status::satisfied, Type::wiredEthernet},
        {path(S::unsatisfied, {InterfaceType::loopback}), Status::unsatisfied, Type::loopback},
        {path(S::satisfied, {InterfaceType::other}), Status::satisfied, Type::other},
        {path(S::satisfied), Status::satisfied, Type::other},
        {path(S::unsatisfied, {InterfaceType::other}), Status::unsatisfied, Type::unavailable},
        {path(S::requiresConnection), Status::requiresConnection, Type::unavailable},
        {path(S::unrecognized, {InterfaceType::cellular}), Status::unsatisfied, Type::cellular},
    };
    for (const auto& c : cases) {
        const auto [status, type] = NetworkMonitor::map(c.path);
        EXPECT_EQ(status, c.status) << network::describe(c.path);
        EXPECT_EQ(type, c.type) << network::describe(c.path);
    }
}

TEST(NetworkMonitorMapping, RawValues)
{
    // These words also fill the notifications and log lines checked further down, so changing one
    // changes what observers receive.
    EXPECT_EQ(NetworkMonitor::rawValue(Status::requiresConnection), "requiresConnection");
    EXPECT_EQ(NetworkMonitor::rawValue(Status::unknown), "unknown");
    EXPECT_EQ(NetworkMonitor::rawValue(Type::wiredEthernet), "wiredEthernet");
    EXPECT_EQ(NetworkMonitor::rawValue(Type::unavailable), "unavailable");
}

// A path source driven by the test, delivering from a thread of its own as a
// real source does.
class FakePathSource final : public network::NetworkPathSource {
public:
    // Owned jointly by the fixture and the source, so a test can still read it after the monitor
    // has destroyed its source.
    struct Shared {
        std::mutex mutex;
        Handler handler;
        // Atomic because the tests read it without taking the mutex.
        std::atomic<bool> cancelled{false};
    };
    explicit FakePathSource(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    void start(Handler handler) override
    {
        // Starting only stores the handler and reports no path, so the monitor stays in its
        // initial state until deliver() is called.
        std::lock_guard lock(shared_->mutex);
        shared_->handler = std::move(handler);
    }
    void cancel() override
    {
        // Taking the mutex makes cancel wait for a delivery in progress; once it returns, the
        // cleared handler keeps later deliveries from reaching the monitor.
        std::lock_guard lock(shared_->mutex);
        shared_->cancelled = true;
        shared_->handler = nullptr;
    }

private:
    std::shared_ptr<Shared> shared_;
};

class NetworkMonitorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        log::captureForTests(true);
        monitor = std::make_unique<NetworkMonitor>(std::make_unique<FakePathSource>(source));
        // Registered for this monitor object, right after its construction and before any path is
        // delivered, so `notes` holds its notifications from the first one on.
        token = NotificationCenter::shared().addObserver(NetworkMonitor::pathDidChange, monitor.get(),
                                                         [this](const Notification& n) { notes.push_back(n.userInfo); });
    }
    void TearDown() override { log::captureForTests(false); }

    // Delivers paths one after another from a source thread.
    void deliver(std::vector<NetworkPath> paths)
    {
        // The join means that all paths have been handed over when deliver() returns, but the
        // observers have not necessarily heard of them yet.
        std::thread([this, paths = std::move(paths)] {
            // Held for the whole batch, so a handler must not call start or cancel on the source:
            // the mutex is not recursive and the thread would block itself.
            std::lock_guard lock(source->mutex);
            for (const auto& p : paths) {
                if (source->handler)
                    source->handler(p);
            }
        }).join();
    }
    std::vector<std::string> pathLogLines()
    {
        std::vector<std::string> lines;
        // Other captured lines are left out, so unrelated logging does not upset the exact
        // comparisons.
        for (auto& line : log::takeCaptured()) {
            if (line.find("Path changed") != std::string::npos)
                lines.push_back(line);
        }
        return lines;
    }

    // Created by its initializer, so it already exists when SetUp hands it to the fake source.
    std::shared_ptr<FakePathSource::Shared> source = std::make_shared<FakePathSource::Shared>();
    std::unique_ptr<NetworkMonitor> monitor;
    ObserverToken token;
    std::vector<QVariantMap> notes;
};

TEST_F(NetworkMonitorTest, PublishesChangesOnceEachWithLogLineAndNotification)
{
    using S = NetworkPath::Status;
    // No start call is made here: construction alone sets the monitor going, with unknown and
    // unavailable as its values until a path arrives.
    EXPECT_TRUE(monitor->isMonitoring());
    EXPECT_EQ(monitor->status(), Status::unknown);
    EXPECT_EQ(monitor->connectionType(), Type::unavailable);
    QSignalSpy statusSpy(monitor.get(), &NetworkMonitor::statusChanged);
    QSignalSpy typeSpy(monitor.get(), &NetworkMonitor::connectionTypeChanged);

    // Identical updates, even queued back to back, collapse into one change.
    deliver({path(S::satisfied, {InterfaceType::wifi}), path(S::satisfied, {InterfaceType::wifi}),
             path(S::satisfied, {InterfaceType::wifi})});
    ASSERT_TRUE(waitUntil([&] { return notes.size() >= 1; }));
    // A type-only change: Wi-Fi to cellular while satisfied.
    deliver({path(S::satisfied, {InterfaceType::cellular})});
    ASSERT_TRUE(waitUntil([&] { return notes.size() >= 2; }));
    deliver({path(S::unsatisfied), path(S::unsatisfied)});
    ASSERT_TRUE(waitUntil([&] { return notes.size() >= 3; }));
    // Runs whatever is still queued, so that a surplus notification from the repeated path would
    // be counted by the exact check that follows.
    QCoreApplication::processEvents();

    ASSERT_EQ(notes.size(), 3u);
    const QVariantMap expected[] = {
        {{"status", "satisfied"}, {"connectionType", "wifi"}, {"isSatisfied", true}},
        {{"status", "satisfied"}, {"connectionType", "cellular"}, {"isSatisfied", true}},
        {{"status", "unsatisfied"}, {"connectionType", "unavailable"}, {"isSatisfied", false}},
    };
    for (std::size_t i = 0; i < notes.size(); ++i)
        EXPECT_EQ(notes[i], expected[i]) << i;
    // The first line starts from the initial unknown and unavailable. The second repeats its
    // status, because a change of type alone is logged too.
    EXPECT_EQ(pathLogLines(), (std::vector<std::string>{
                                  "network: Path changed status=unknown->satisfied type=unavailable->wifi",
                                  "network: Path changed status=satisfied->satisfied type=wifi->cellular",
                                  "network: Path changed status=satisfied->unsatisfied type=cellular->unavailable",
                              }));
    // The status changed twice, from unknown to satisfied to unsatisfied. The type changed three
    // times, from unavailable to wifi to cellular and back to unavailable.
    EXPECT_EQ(statusSpy.count(), 2);
    EXPECT_EQ(typeSpy.count(), 3);
    EXPECT_EQ(monitor->status(), Status::unsatisfied);
    EXPECT_EQ(monitor->connectionType(), Type::unavailable);
}

TEST_F(NetworkMonitorTest, NothingIsPublishedBeforeTheFirstPathOrAfterDestruction)
{
    QCoreApplication::processEvents();
    EXPECT_TRUE(notes.empty());

    // An update still queued when the monitor goes away never reaches observers.
    deliver({path(NetworkPath::Status::satisfied, {InterfaceType::wiredEthernet})});
    // The event loop has not run since the delivery, so the update is still waiting when the
    // monitor is destroyed.
    monitor.reset();
    EXPECT_TRUE(source->cancelled);
    QCoreApplication::processEvents();
    // The pause and the second round of events give a late delivery the chance to appear before
    // the notes are checked.
    QThread::msleep(20);
    QCoreApplication::processEvents();
    EXPECT_TRUE(notes.empty());
    EXPECT_TRUE(pathLogLines().empty());
}

TEST(InterfaceKinds, ComeFromSysfsWhenItDescribesTheSameInterface)
{
    // A sysfs tree of our own: /sys/class/net/<name>/{ifindex,uevent,wireless}.
    const std::string root = sandbox() + "/sysfs-net";
    // The streams are temporaries that close at the end of their statements, so the files are
    // complete before classifyInterface reads them.
    const auto make = [&](const std::string& name, int index, const std::string& uevent, bool wireless) {
        const auto dir = std::filesystem::path(root) / name;
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "ifindex") << index << "\n";
        std::ofstream(dir / "uevent") << "INTERFACE=" << name << "\n" << uevent;
        if (wireless)
            std::filesystem::create_directories(dir / "wireless");
    };
    make("wlp2s0", 3, "DEVTYPE=wlan\n", true);
    // Has no DEVTYPE, so the wireless folder alone must be enough to make it Wi-Fi.
    make("wlan1", 4, "", true);
    make("wwan0", 5, "DEVTYPE=wwan\n", false);
    make("enp0s31f6", 2, "", false);
    make("stale0", 99, "DEVTYPE=wlan\n", true); // belongs to another namespace

    struct Case {
        const char* name;
        int index;
        unsigned linkType;
        unsigned flags;
        InterfaceType expected;
    };
    // A sysfs entry counts only if its ifindex matches: stale0 has 99 there but is asked about as
    // 7, so its wlan type is ignored and the Ethernet link type makes it wired. wwan0 and wg0
    // share ARPHRD_NONE, and the wwan entry in sysfs is what makes the first one cellular. The
    // name ".." would lead to the folder above the root, and its answer has to come from the link
    // type.
    const Case cases[] = {
        {"lo", 1, ARPHRD_LOOPBACK, IFF_LOOPBACK | IFF_UP, InterfaceType::loopback},
        {"wlp2s0", 3, ARPHRD_ETHER, IFF_UP, InterfaceType::wifi},
        {"wlan1", 4, ARPHRD_ETHER, IFF_UP, InterfaceType::wifi},
        {"wwan0", 5, ARPHRD_NONE, IFF_UP, InterfaceType::cellular},
        {"enp0s31f6", 2, ARPHRD_ETHER, IFF_UP, InterfaceType::wiredEthernet},
        {"stale0", 7, ARPHRD_ETHER, IFF_UP, InterfaceType::wiredEthernet},
        {"veth-only-in-netns", 8, ARPHRD_ETHER, IFF_UP, InterfaceType::wiredEthernet},
        {"wg0", 9, ARPHRD_NONE, IFF_UP, InterfaceType::other},
        {"..", 10, ARPHRD_ETHER, IFF_UP, InterfaceType::wiredEthernet},
    };
    for (const auto& c : cases)
        EXPECT_EQ(network::classifyInterface(root, c.name, c.index, c.linkType, c.flags), c.expected) << c.name;
}

} // namespace
} // namespace kestrel::test
