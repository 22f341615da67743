// The rtnetlink path source on a real kernel, inside a network namespace of the
// test's own with one veth link, so the machine's own network is never touched.
#include "support/TestSupport.h"

#include "core/services/NetworkMonitor.h"
#include "platform/network/NetlinkPathSource.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrel::test {
namespace {

// `ok` starts out false, so a result counts as success only when set so explicitly. `output` holds
// standard output and standard error together, ready for a failure message.
struct Command {
    bool ok = false;
    std::string output;
};

Command run(const QStringList& args)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("ip"), args);
    // A program that could not be started also makes waitForFinished return false, so a missing
    // `ip` and one still running after ten seconds end up here alike.
    if (!process.waitForFinished(10000))
        return {false, "ip did not finish (or is not installed)"};
    // An exit code means something only after a normal exit, so a crash counts as failure whatever
    // the code says.
    return {process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
            process.readAll().toStdString()};
}

// A named network namespace that exists for the fixture's lifetime.
class NetlinkInNamespace : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes running at the same time from colliding on one name.
        name = QStringLiteral("kestrel-test-%1").arg(::getpid());
        const auto added = run({"netns", "add", name});
        if (!added.ok)
            GTEST_SKIP() << "network namespaces are not permitted here (ip netns add: " << added.output
                         << "); the rtnetlink source is tested only where they are";
        // Set only once the namespace exists. TearDown runs even after a skip in SetUp, and this
        // flag keeps it from deleting a namespace that was not created here.
        created = true;
        // A veth end has a carrier only while its peer is up too. The peer is raised here and
        // kveth0 stays down, so the test controls the link through kveth0 alone.
        for (const auto& args : {QStringList{"link", "add", "kveth0", "type", "veth", "peer", "name", "kveth1"},
                                 QStringList{"link", "set", "kveth1", "up"}}) {
            const auto done = ip(args);
            ASSERT_TRUE(done.ok) << done.output;
        }
    }
    void TearDown() override
    {
        if (created)
            run({"netns", "del", name});
    }
    Command ip(QStringList args)
    {
        // The two prepends run in reverse, so "link set kveth1 up" becomes "ip -n <name> link set
        // kveth1 up".
        args.prepend(name);
        args.prepend(QStringLiteral("-n"));
        return run(args);
    }
    // Runs `make` with this thread inside the namespace: sockets it opens stay there.
    template <typename Make>
    auto insideNamespace(Make make)
    {
        // Opened before the switch, because it is the way back to the original namespace.
        const int home = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        const int target = ::open(("/run/netns/" + name.toStdString()).c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(home, 0);
        EXPECT_GE(target, 0);
        // setns moves the calling thread only, and CLONE_NEWNET makes the kernel refuse a
        // descriptor of another namespace type.
        EXPECT_EQ(::setns(target, CLONE_NEWNET), 0) << std::strerror(errno);
        // A socket stays in the namespace it was created in, so `make` must have opened its
        // sockets by the time it returns; threads started in it inherit the namespace.
        auto made = make();
        EXPECT_EQ(::setns(home, CLONE_NEWNET), 0) << std::strerror(errno);
        ::close(home);
        ::close(target);
        return made;
    }

    QString name;
    bool created = false;
};

TEST_F(NetlinkInNamespace, LinkWithAddressAndDefaultRouteIsSatisfiedWiredAndDownIsUnavailable)
{
    std::vector<QString> seen;
    auto monitor = insideNamespace([] { return std::make_unique<NetworkMonitor>(); });
    auto token = NotificationCenter::shared().addObserver(NetworkMonitor::pathDidChange, monitor.get(),
                                                          [&](const Notification& n) {
                                                              seen.push_back(n.userInfo.value("status").toString() + " "
                                                                             + n.userInfo.value("connectionType").toString());
                                                          });
    const auto latest = [&] { return seen.empty() ? QString() : seen.back(); };

    // kveth0 is still down and has no address or route, so the first report must be that there is
    // no path.
    ASSERT_TRUE(waitUntil([&] { return latest() == "unsatisfied unavailable"; }, 5000)) << latest().toStdString();

    for (const auto& args : {QStringList{"addr", "add", "10.231.0.1/24", "dev", "kveth0"},
                             QStringList{"link", "set", "kveth0", "up"},
                             QStringList{"route", "add", "default", "via", "10.231.0.2", "dev", "kveth0"}}) {
        const auto done = ip(args);
        ASSERT_TRUE(done.ok) << done.output;
    }
    EXPECT_TRUE(waitUntil([&] { return latest() == "satisfied wiredEthernet"; }, 5000)) << latest().toStdString();

    ASSERT_TRUE(ip({"link", "set", "kveth0", "down"}).ok);
    EXPECT_TRUE(waitUntil([&] { return latest() == "unsatisfied unavailable"; }, 5000)) << latest().toStdString();

    // Up again but without a default route: still no path out.
    ASSERT_TRUE(ip({"link", "set", "kveth0", "up"}).ok);
    // The expected value is already the latest one, so waitUntil would succeed at once. A fixed
    // pause followed by event processing gives a wrong update time to show up.
    QThread::msleep(200);
    QCoreApplication::processEvents();
    EXPECT_EQ(latest(), "unsatisfied unavailable");
    // Taking the link down dropped its routes but kept its IPv4 address, so restoring the route is
    // enough.
    ASSERT_TRUE(ip({"route", "add", "default", "via", "10.231.0.2", "dev", "kveth0"}).ok);
    EXPECT_TRUE(waitUntil([&] { return latest() == "satisfied wiredEthernet"; }, 5000)) << latest().toStdString();
}

} // namespace
} // namespace kestrel::test
