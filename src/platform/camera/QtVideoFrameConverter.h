#pragma once

#include "platform/media/PixelBuffer.h"

#include <cstdint>
#include <vector>

class QVideoFrame;

namespace kestrel::qtvideoframe {

// Converts a Qt video frame into an NV12 buffer of the same size in one
// pass straight from the mapped frame (no intermediate copy for the YUV and
// RGB formats cameras deliver; the other CPU formats go through QImage).
// Before any pixel is read, every plane the format needs is checked against
// the mapped frame: pointer present, stride at least one row, and
// stride × (rows − 1) + row within the plane's mapped byte count. A frame
// that fails (short buffer, odd stride, zero or renegotiated size, a format
// with no known layout) is refused, never read past its end.
// Returns false when refused; `whyNot` (optional) then names the reason as
// a static string. Any thread; no allocation for the YUV formats.
//
// With `staging`, the planes are first copied into it by a read that fails
// instead of faulting (process_vm_readv on the process itself): PipeWire's
// GStreamer source unmaps its buffers when the stream renegotiates even while
// a frame still refers to them, so a frame's memory may be gone by the time
// it is converted. Such a frame is refused. `staging` only grows (to the
// largest frame seen), so steady streaming allocates nothing.
bool toNV12(const QVideoFrame& frame, PixelBuffer& target, const char** whyNot = nullptr,
            std::vector<std::uint8_t>* staging = nullptr);

} // namespace kestrel::qtvideoframe
