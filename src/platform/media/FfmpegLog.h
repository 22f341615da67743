#pragma once

extern "C" {
#include <libavutil/log.h>
}

namespace kestrel {

// Encoder chatter (x264's settings banner, AAC statistics) is not ours to
// show: FFmpeg logs errors only, unless something already asked for less.
// Once per process; call before opening a codec.
inline void quietFfmpegLog()
{
    static const bool quiet = [] {
        if (av_log_get_level() > AV_LOG_ERROR)
            av_log_set_level(AV_LOG_ERROR);
        return true;
    }();
    (void)quiet;
}

} // namespace kestrel
