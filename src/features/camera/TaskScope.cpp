#include "features/camera/TaskScope.h"

#include <algorithm>

namespace kestrel {

TaskScope::TaskScope() : cancelled_(std::make_shared<bool>(false)) {}

TaskScope::~TaskScope()
{
    cancel();
    // Dropping a suspended task detaches it: its frame is freed when it
    // finishes, which the cancelled guard makes its next resume.
    tasks_.clear();
}

void TaskScope::start(QCoro::Task<> task)
{
    prune();
    if (!task.isReady())
        tasks_.push_back(std::move(task));
}

void TaskScope::cancel()
{
    *cancelled_ = true;
    cancelled_ = std::make_shared<bool>(false);
}

std::size_t TaskScope::running()
{
    prune();
    return tasks_.size();
}

void TaskScope::prune()
{
    tasks_.erase(std::remove_if(tasks_.begin(), tasks_.end(), [](const QCoro::Task<>& t) { return t.isReady(); }),
                 tasks_.end());
}

} // namespace kestrel
