/*
 * Checks the guarantees callers build on: work runs one piece at a time in order on the queue's
 * own thread, sync may be nested, and destruction finishes what is queued. The tests use an empty
 * sync as a barrier, since it returns only after all earlier work has run.
 */
#include "platform/SerialQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

using namespace kestrel;

TEST(SerialQueue, RunsWorkInSubmissionOrderOnOneThread)
{
    SerialQueue queue("test.order");
    // Needs no lock: only the queue's thread writes it, and the test reads it after the barrier.
    std::vector<int> seen;
    std::set<std::thread::id> threads;
    for (int i = 0; i < 1000; ++i)
        queue.async([&, i] {
            seen.push_back(i);
            threads.insert(std::this_thread::get_id());
        });
    queue.sync([] {});
    ASSERT_EQ(seen.size(), 1000u);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(seen[i], i);
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST(SerialQueue, SyncFromTheQueueRunsInlineAndReturnsValues)
{
    SerialQueue queue("test.inline");
    EXPECT_FALSE(queue.isCurrent());
    const int result = queue.sync([&] {
        EXPECT_TRUE(queue.isCurrent());
        EXPECT_EQ(SerialQueue::current(), &queue);
        // Nested sync on the same queue must not deadlock.
        return queue.sync([&] { return queue.sync([] { return 41; }) + 1; });
    });
    EXPECT_EQ(result, 42);
}

TEST(SerialQueue, IsCurrentIsPerQueue)
{
    SerialQueue a("test.a");
    SerialQueue b("test.b");
    const bool bFromA = a.sync([&] { return b.isCurrent(); });
    // Only the innermost queue counts as current: inside b, a is not, although a is waiting for
    // this call.
    const bool bInsideB = a.sync([&] { return b.sync([&] { return b.isCurrent() && !a.isCurrent(); }); });
    EXPECT_FALSE(bFromA);
    EXPECT_TRUE(bInsideB);
}

TEST(SerialQueue, DestructionRunsWorkAlreadyQueued)
{
    std::atomic<int> ran{0};
    {
        SerialQueue queue("test.drain");
        // The sleep holds up the 50 jobs behind it, so destruction starts with work still queued.
        queue.async([] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
        for (int i = 0; i < 50; ++i)
            queue.async([&] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 50);
}

TEST(SerialQueue, ManyProducersKeepEachProducersOrder)
{
    SerialQueue queue("test.producers");
    std::vector<std::pair<int, int>> seen;
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p)
        producers.emplace_back([&, p] {
            for (int i = 0; i < 200; ++i)
                queue.async([&, p, i] { seen.emplace_back(p, i); });
        });
    // All producers must be done before the barrier, or it could run ahead of some of the 800
    // items.
    for (auto& t : producers)
        t.join();
    queue.sync([] {});
    ASSERT_EQ(seen.size(), 800u);
    // Starting at -1 lets each producer's first item, 0, pass. Producers may interleave freely;
    // only each one's own numbers have to rise.
    int last[4] = {-1, -1, -1, -1};
    for (auto [p, i] : seen) {
        ASSERT_GT(i, last[p]);
        last[p] = i;
    }
}
