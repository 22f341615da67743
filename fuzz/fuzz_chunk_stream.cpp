// Chunk-stream parser (and the command decoder behind it): bytes from a
// hostile server, split at arbitrary points, never crash or hang it, and the
// split does not change what comes out.
#include "core/streaming/rtmp/ChunkStream.h"
#include "core/streaming/rtmp/Commands.h"

#include <cstdlib>

using namespace kestrel::rtmp;

namespace {

struct Outcome {
    bool ok = true;
    std::vector<RtmpMessage> messages;
};

Outcome parse(std::span<const std::uint8_t> data, std::size_t step)
{
    ChunkReader reader;
    Outcome outcome;
    for (std::size_t offset = 0; offset < data.size() && outcome.ok; offset += step)
        outcome.ok = reader.feed(data.subspan(offset, std::min(step, data.size() - offset)), outcome.messages);
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::size_t step = 1 + data[0] % 17;
    const auto input = std::span(data + 1, size - 1);
    const Outcome whole = parse(input, input.size() + 1);
    const Outcome pieces = parse(input, step);
    if (whole.ok != pieces.ok || whole.messages.size() != pieces.messages.size())
        std::abort();
    for (std::size_t i = 0; i < whole.messages.size(); ++i) {
        const auto& a = whole.messages[i];
        const auto& b = pieces.messages[i];
        if (a.payload != b.payload || a.timestamp != b.timestamp || a.type != b.type || a.streamId != b.streamId)
            std::abort();
        std::string error;
        if (auto command = decodeCommand(a, error))
            (void)command->status();
    }
    return 0;
}
