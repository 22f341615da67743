// AMF0 decoder: any input is either decoded or rejected, never a crash, and
// what decodes re-encodes to bytes that decode to the same thing.
#include "core/streaming/rtmp/Amf0.h"

#include <cstdlib>

using namespace kestrel::rtmp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto first = amfDecodeAll(std::span(data, size));
    auto* values = std::get_if<std::vector<AmfValue>>(&first);
    if (!values)
        return 0;
    for (const auto& value : *values)
        (void)value.describe();
    // Byte-stable after one round (short strings sent as long ones, NaN
    // payloads and ECMA counts are normalised by the first round).
    const auto once = amfEncodeAll(*values);
    auto second = amfDecodeAll(once);
    auto* again = std::get_if<std::vector<AmfValue>>(&second);
    if (!again)
        std::abort();
    if (amfEncodeAll(*again) != once)
        std::abort();
    return 0;
}
