// Cost of handing work to a serial queue: the per-frame hop every camera
// frame takes from its delivery queue to the composition queue.
#include "platform/SerialQueue.h"

#include <benchmark/benchmark.h>

#include <atomic>

static void BM_SerialQueueAsync(benchmark::State& state)
{
    kestrel::SerialQueue queue("bench.async");
    std::atomic<long> done{0};
    for (auto _ : state)
        queue.async([&] { done.fetch_add(1, std::memory_order_relaxed); });
    queue.sync([] {});
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SerialQueueAsync);

static void BM_SerialQueueSyncRoundTrip(benchmark::State& state)
{
    kestrel::SerialQueue queue("bench.sync");
    for (auto _ : state)
        benchmark::DoNotOptimize(queue.sync([] { return 1; }));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SerialQueueSyncRoundTrip);

BENCHMARK_MAIN();
