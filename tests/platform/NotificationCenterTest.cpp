/*
 * Covers who receives a posted notification, how long a registration lasts and on which thread it
 * is delivered. An observer stays registered as long as its token lives, so the tests hold tokens
 * in named variables.
 */
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace kestrel;

namespace {
const NotificationName kPathChanged{"NetworkMonitorPathDidChange"};
const NotificationName kOther{"Other"};
} // namespace

TEST(NotificationCenter, SenderFilterAndNameSelectObservers)
{
    NotificationCenter center;
    int monitorA = 0, monitorB = 0;
    QStringList anySender;
    // Only the addresses matter: they serve as two distinct senders.
    const int a = 0, b = 0;
    auto t1 = center.addObserver(kPathChanged, &a, [&](const Notification&) { ++monitorA; });
    auto t2 = center.addObserver(kPathChanged, &b, [&](const Notification&) { ++monitorB; });
    // A null sender filter takes every post of this name, three here, while the two filtered
    // observers get one each. The kOther post must reach none of them.
    auto t3 = center.addObserver(kPathChanged, nullptr, [&](const Notification& n) {
        anySender << n.userInfo.value("status").toString();
    });

    center.post(kPathChanged, &a, {{"status", "satisfied"}});
    center.post(kPathChanged, &b, {{"status", "unsatisfied"}});
    center.post(kPathChanged, nullptr, {{"status", "none"}});
    center.post(kOther, &a);

    EXPECT_EQ(monitorA, 1);
    EXPECT_EQ(monitorB, 1);
    EXPECT_EQ(anySender, (QStringList{"satisfied", "unsatisfied", "none"}));
}

TEST(NotificationCenter, TokenUnregistersAndMovedTokenKeepsRegistration)
{
    NotificationCenter center;
    int calls = 0;
    ObserverToken kept;
    {
        auto token = center.addObserver(kOther, nullptr, [&](const Notification&) { ++calls; });
        kept = std::move(token);
    } // the moved-from token's destruction must not unregister
    center.post(kOther);
    EXPECT_EQ(calls, 1);
    // Resetting the token unregisters at once, so the count stays at 1.
    kept.reset();
    center.post(kOther);
    EXPECT_EQ(calls, 1);
}

TEST(NotificationCenter, PostsFromOtherThreadsArriveOnTheMainThread)
{
    NotificationCenter center;
    std::vector<bool> onMain;
    int removedCalls = 0;
    auto token = center.addObserver(kOther, nullptr, [&](const Notification&) { onMain.push_back(mainthread::isCurrent()); });
    auto removed = center.addObserver(kOther, nullptr, [&](const Notification&) { ++removedCalls; });

    // After the join the post has returned, but its delivery still waits for the main thread,
    // which handles events only in waitUntil below. That gap lets the reset come first.
    std::thread poster([&] { center.post(kOther); });
    poster.join();
    removed.reset(); // unregistered before the queued delivery runs

    ASSERT_TRUE(test::waitUntil([&] { return !onMain.empty(); }));
    // Exactly one element, and true: delivered once, on the main thread.
    EXPECT_EQ(onMain, std::vector<bool>{true});
    EXPECT_EQ(removedCalls, 0);
}
