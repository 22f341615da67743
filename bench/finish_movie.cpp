// What stopping a recording costs: a movie recorded as fragmented MPEG-4 is
// rewritten as a regular one with the index in front (no re-encode).
//   bench_finish_movie FRAGMENTED.mp4
// Works on a copy next to the file; prints the wall and CPU time, the size and
// the peak memory. bench/finish-cost.sh makes a long movie and runs this side
// by side with FFmpeg's remux.

#include "BenchSupport.h"
#include "platform/media/MovieFinisher.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FRAGMENTED.mp4\n", argv[0]);
        return 2;
    }
    namespace fs = std::filesystem;
    const fs::path source = argv[1];
    std::error_code ec;
    const auto bytes = fs::file_size(source, ec);
    if (ec) {
        std::fprintf(stderr, "%s: %s\n", argv[1], ec.message().c_str());
        return 1;
    }
    const fs::path copy = source.parent_path() / ("finishing-" + source.filename().string());
    fs::copy_file(source, copy, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        std::fprintf(stderr, "could not copy %s: %s\n", argv[1], ec.message().c_str());
        return 1;
    }
    const auto before = kestrel::movie::probe(copy.string());
    const double cpuBefore = kestrel::bench::cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    const bool ok = kestrel::movie::finishInPlace(copy.string(), &error);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = kestrel::bench::cpuSeconds() - cpuBefore;
    const auto after = kestrel::movie::probe(copy.string());
    fs::remove(copy, ec);
    if (!ok) {
        std::fprintf(stderr, "finishing failed: %s\n", error.c_str());
        return 1;
    }
    std::printf("movie: %.1f s, %.0f MB, %ld video packets, fragmented=%d\n", before.durationSeconds,
        bytes / 1e6, before.videoPackets, before.fragmented ? 1 : 0);
    std::printf("finished: %.1f s, %ld video packets, fragmented=%d\n", after.durationSeconds, after.videoPackets,
        after.fragmented ? 1 : 0);
    std::printf("finishing took %.2f s wall, %.2f s CPU, peak %ld MB\n", wall, cpu, kestrel::bench::peakMegabytes());
    return after.videoPackets == before.videoPackets ? 0 : 1;
}
