// The scope that owns the camera screen's coroutines: it keeps them while
// they run and makes each end quietly at its next resume once it is gone.
#include "features/camera/BlockingWork.h"
#include "features/camera/TaskScope.h"
#include "support/TestSupport.h"

#include <QPromise>
#include <gtest/gtest.h>

#include <memory>

using namespace kestrel;
using namespace kestrel::test;

namespace {

struct Progress {
    bool resumed = false;   // got past its await
    bool continued = false; // did the work after it (its owner was alive)
};

// Waits for `future`, then does its "work" only while the guard holds; the
// frame owns `alive`, so its expiry shows the frame was freed.
QCoro::Task<> waitThenWork(TaskScope::Guard guard, QFuture<int> future, std::shared_ptr<Progress> progress,
                           std::shared_ptr<int> alive)
{
    auto result = resultOf(std::move(future));
    co_await result;
    progress->resumed = true;
    if (!guard)
        co_return;
    progress->continued = true;
    (void)alive;
}

} // namespace

TEST(TaskScope, KeepsRunningTasksAndDropsFinishedOnes)
{
    TaskScope scope;
    QPromise<int> promise;
    promise.start();
    auto progress = std::make_shared<Progress>();
    scope.start(waitThenWork(scope.guard(), promise.future(), progress, std::make_shared<int>(0)));
    EXPECT_EQ(scope.running(), 1u);

    QPromise<int> ready;
    ready.start();
    ready.addResult(1);
    ready.finish();
    scope.start(waitThenWork(scope.guard(), ready.future(), std::make_shared<Progress>(), std::make_shared<int>(0)));

    promise.addResult(7);
    promise.finish();
    ASSERT_TRUE(waitUntil([&] { return progress->resumed; }));
    EXPECT_TRUE(progress->continued);
    EXPECT_EQ(scope.running(), 0u);
}

// The owner goes away while its task waits: when the wait ends the task sees
// the cancelled guard, skips its work and its frame is freed.
TEST(TaskScope, DestructionEndsSuspendedTasksQuietly)
{
    QPromise<int> promise;
    promise.start();
    auto progress = std::make_shared<Progress>();
    auto alive = std::make_shared<int>(0);
    std::weak_ptr<int> frame = alive;
    {
        TaskScope scope;
        scope.start(waitThenWork(scope.guard(), promise.future(), progress, std::move(alive)));
        EXPECT_FALSE(frame.expired());
    }
    EXPECT_FALSE(progress->resumed) << "nothing resumes the task before its wait ends";
    promise.addResult(7);
    promise.finish();
    ASSERT_TRUE(waitUntil([&] { return progress->resumed; }));
    EXPECT_FALSE(progress->continued);
    EXPECT_TRUE(waitUntil([&] { return frame.expired(); })) << "the finished frame is freed";
}

TEST(TaskScope, CancelAffectsOnlyGuardsHandedOutBefore)
{
    TaskScope scope;
    const auto before = scope.guard();
    EXPECT_TRUE(before);
    scope.cancel();
    EXPECT_FALSE(before);
    EXPECT_TRUE(scope.guard());
    EXPECT_FALSE(TaskScope::Guard()) << "a guard from no scope never holds";
}
