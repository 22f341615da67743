#include "features/camera/BlockingWork.h"

namespace kestrel {

QThreadPool& blockingWorkPool()
{
    static QThreadPool pool;
    static const bool configured = [] {
        // Few calls at once, but each may wait on the network for seconds.
        pool.setMaxThreadCount(8);
        return true;
    }();
    (void)configured;
    return pool;
}

} // namespace kestrel
