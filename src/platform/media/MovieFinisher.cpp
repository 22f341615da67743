/*
 * Turns a fragmented recording into a regular movie with its index in front, and inspects movies
 * for length and form. Finishing copies the encoded packets without re-encoding: one pass finds
 * the time of the first picture, a second moves every track back by that much and repairs
 * durations on the way into a temporary file. That file replaces the recording only after it has
 * been completed and synced, so a failure before then leaves the recording as it was.
 */
#include "platform/media/MovieFinisher.h"
#include "platform/media/FfmpegLog.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace kestrel::movie {

namespace {

std::string avError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

struct InputCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
using Input = std::unique_ptr<AVFormatContext, InputCloser>;

struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using Packet = std::unique_ptr<AVPacket, PacketFree>;

Input openInput(const std::string& path)
{
    quietFfmpegLog();
    AVFormatContext* raw = nullptr;
    // On failure FFmpeg frees the context itself and leaves the pointer null, so ownership passes
    // to the smart pointer only after success.
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0)
        return nullptr;
    Input input(raw);
    // Packets read here to work out the stream parameters are buffered by FFmpeg and still come
    // out of av_read_frame() later, so callers see the file from its start.
    if (avformat_find_stream_info(input.get(), nullptr) < 0)
        return nullptr;
    return input;
}

// True when a top-level "moof" box follows the header: the recording form.
// Walks box headers only, so it costs a seek per fragment.
bool hasFragments(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    bool found = false;
    // The cap on boxes bounds the walk on a damaged file made of countless tiny boxes.
    for (int boxes = 0; boxes < 1'000'000 && !found; ++boxes) {
        unsigned char header[16];
        if (std::fread(header, 1, 8, file) != 8)
            break;
        // A box starts with a big-endian 32-bit size that counts the header too, then a
        // four-character type. Bytes 00 00 01 00 mean 256, so 248 bytes remain to skip after an
        // 8-byte header.
        std::uint64_t size = (std::uint64_t{header[0]} << 24) | (std::uint64_t{header[1]} << 16)
            | (std::uint64_t{header[2]} << 8) | header[3];
        std::uint64_t headerSize = 8;
        // A size of 1 says the real size follows the type as a 64-bit number, which makes the
        // header 16 bytes long.
        if (size == 1) {
            if (std::fread(header + 8, 1, 8, file) != 8)
                break;
            size = 0;
            for (int i = 8; i < 16; ++i)
                size = (size << 8) | header[i];
            headerSize = 16;
        }
        found = std::equal(header + 4, header + 8, "moof");
        // A size below the header's would wrap around in the subtraction below. This also ends the
        // walk at size 0, which marks a box that runs to the end of the file. The type is tested
        // first, so a fragment with such a size still counts.
        if (size < headerSize || size > static_cast<std::uint64_t>(std::numeric_limits<long>::max()))
            break;
        if (std::fseek(file, static_cast<long>(size - headerSize), SEEK_CUR) != 0)
            break;
    }
    std::fclose(file);
    return found;
}

// The first video packet's presentation time (the key frame that opens the
// movie) in seconds, or 0. While recording, the fragmenting muxer cannot write
// the edit list that hides the encoder's reordering delay, so it shifts every
// track later by that delay instead; finishing shifts them back.
AVRational firstVideoTime(const std::string& path)
{
    // Opens the file separately, so the caller's own input keeps its read position at the first
    // packet.
    Input input = openInput(path);
    if (!input)
        return {0, 1};
    const int video = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    Packet packet(av_packet_alloc());
    while (video >= 0 && packet && av_read_frame(input.get(), packet.get()) >= 0) {
        const bool found = packet->stream_index == video && packet->pts != AV_NOPTS_VALUE;
        const std::int64_t pts = packet->pts;
        av_packet_unref(packet.get());
        if (found) {
            const AVRational base = input->streams[video]->time_base;
            // The time is returned as a fraction, not a double, so it converts exactly where the
            // track's time base allows: pts 40 in 1/600 gives 40/600. The numerator is capped
            // because AVRational holds plain ints.
            return {static_cast<int>(std::min<std::int64_t>(pts * base.num, INT32_MAX)), base.den};
        }
    }
    return {0, 1};
}

} // namespace

Probe probe(const std::string& path)
{
    Probe result;
    Input input = openInput(path);
    if (!input)
        return result;
    const int video = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video < 0)
        return result;
    const AVRational timeBase = input->streams[video]->time_base;
    std::int64_t first = AV_NOPTS_VALUE, end = AV_NOPTS_VALUE;
    Packet packet(av_packet_alloc());
    while (packet && av_read_frame(input.get(), packet.get()) >= 0) {
        // Packets cut short at the end of a killed recording are flagged corrupt and count neither
        // as pictures nor towards the length.
        if (packet->stream_index == video && !(packet->flags & AV_PKT_FLAG_CORRUPT) && packet->pts != AV_NOPTS_VALUE) {
            ++result.videoPackets;
            // Packets arrive in decoding order, so the first and last displayed pictures must be
            // found by minimum and maximum. With pts 0, 40, 20 and durations of 20, the span is 0
            // to 60, or 0.1 s in a time base of 1/600.
            first = first == AV_NOPTS_VALUE ? packet->pts : std::min(first, packet->pts);
            const std::int64_t packetEnd = packet->pts + std::max<std::int64_t>(packet->duration, 0);
            end = end == AV_NOPTS_VALUE ? packetEnd : std::max(end, packetEnd);
        }
        av_packet_unref(packet.get());
    }
    result.playable = result.videoPackets > 0;
    if (result.playable)
        result.durationSeconds = static_cast<double>(end - first) * av_q2d(timeBase);
    result.fragmented = hasFragments(path);
    return result;
}

bool finishInPlace(const std::string& path, std::string* error)
{
    auto fail = [error](const std::string& why) {
        if (error)
            *error = why;
        return false;
    };
    Input input = openInput(path);
    if (!input)
        return fail("not a movie FFmpeg can read");
    // The temporary file sits beside the recording, so the rename at the end stays within one file
    // system and can replace it in a single step.
    const std::string temporary = path + ".finishing.mp4";
    AVFormatContext* output = nullptr;
    if (avformat_alloc_output_context2(&output, nullptr, "mp4", temporary.c_str()) < 0 || !output)
        return fail("could not create the finished movie");
    // The flag tells whether avio_open() succeeded; before that there is no output file to close,
    // only the context to free.
    auto closeOutput = [&output](bool opened) {
        if (opened)
            avio_closep(&output->pb);
        avformat_free_context(output);
        output = nullptr;
    };

    // Maps input stream index to output stream index; -1 marks tracks that are neither video nor
    // audio and are dropped.
    std::vector<int> map(input->nb_streams, -1);
    int videoOut = -1;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* in = input->streams[i];
        const auto type = in->codecpar->codec_type;
        if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO)
            continue;
        AVStream* out = avformat_new_stream(output, nullptr);
        if (!out || avcodec_parameters_copy(out->codecpar, in->codecpar) < 0) {
            closeOutput(false);
            return fail("could not copy a track");
        }
        // Clearing the tag lets the MP4 muxer pick its own for the codec.
        out->codecpar->codec_tag = 0;
        // Only a request: writing the header may change the time base, which is why packets are
        // later rescaled to the one read back from the output stream.
        out->time_base = in->time_base;
        av_dict_copy(&out->metadata, in->metadata, 0);
        map[i] = out->index;
        if (type == AVMEDIA_TYPE_VIDEO && videoOut < 0)
            videoOut = out->index;
    }
    if (videoOut < 0) {
        closeOutput(false);
        return fail("the movie has no video track");
    }
    av_dict_copy(&output->metadata, input->metadata, 0);
    int rc = avio_open(&output->pb, temporary.c_str(), AVIO_FLAG_WRITE);
    if (rc < 0) {
        closeOutput(false);
        return fail("could not create " + temporary + ": " + avError(rc));
    }
    AVDictionary* options = nullptr;
    // The muxer moves the index to the front while the trailer is written, so the file is complete
    // only after that call.
    av_dict_set(&options, "movflags", "+faststart", 0);
    rc = avformat_write_header(output, &options);
    av_dict_free(&options);
    bool ok = rc >= 0;
    std::string why = ok ? std::string() : "could not write the header: " + avError(rc);

    long videoPackets = 0;
    const AVRational offset = firstVideoTime(path);
    // One packet held back per track: a fragment does not store its last
    // sample's duration, so a held packet takes its duration from the next
    // one's time (the last one from the one before), or the movie's edit list
    // would end before its last frame.
    std::vector<Packet> held(output->nb_streams);
    std::vector<std::int64_t> lastDuration(output->nb_streams, 0);
    std::vector<bool> first(output->nb_streams, true); // the track's first packet is held
    // Sends out the track's held packet, if there is one. A packet still without a duration gets
    // the track's previous one, which is how the last packet of a track is completed. Only the
    // first error is kept.
    auto write = [&](int target) {
        Packet& pending = held[static_cast<std::size_t>(target)];
        if (!pending)
            return;
        if (pending->duration <= 0)
            pending->duration = lastDuration[static_cast<std::size_t>(target)];
        rc = av_interleaved_write_frame(output, pending.get());
        pending.reset();
        if (rc < 0 && ok) {
            ok = false;
            why = "could not write the finished movie: " + avError(rc);
        }
    };
    Packet packet(av_packet_alloc());
    // The end of a killed recording is its cut last fragment: a packet that
    // is not whole is left out.
    while (ok && packet && av_read_frame(input.get(), packet.get()) >= 0) {
        // Streams discovered while reading have no entry in the map, so their packets are skipped.
        const int target = packet->stream_index < static_cast<int>(map.size()) ? map[packet->stream_index] : -1;
        if (target < 0 || (packet->flags & AV_PKT_FLAG_CORRUPT)) {
            av_packet_unref(packet.get());
            continue;
        }
        if (target == videoOut)
            ++videoPackets;
        const AVRational inBase = input->streams[packet->stream_index]->time_base;
        // The video offset is converted to this track's own ticks, so picture and sound move by
        // the same time: 40/600 s is 3200 ticks at 1/48000.
        const std::int64_t shift = offset.num == 0
            ? 0
            : av_rescale_q_rnd(1, offset, inBase, static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
        if (packet->pts != AV_NOPTS_VALUE)
            packet->pts -= shift;
        if (packet->dts != AV_NOPTS_VALUE)
            packet->dts -= shift;
        av_packet_rescale_ts(packet.get(), inBase, output->streams[target]->time_base);
        packet->stream_index = target;
        packet->pos = -1;
        Packet& pending = held[static_cast<std::size_t>(target)];
        // The step between decoding times serves as duration, since presentation times can go
        // backwards with reordered frames. It is used only when it is positive.
        if (pending && packet->dts != AV_NOPTS_VALUE && pending->dts != AV_NOPTS_VALUE && packet->dts > pending->dts) {
            std::int64_t step = packet->dts - pending->dts;
            // The sound's first packet (the encoder's priming) opens the
            // track, but fragments cannot start a track before zero, so it
            // may sit earlier than its own length before the next packet.
            // Stretched over that gap, the edit list would skip the wrong
            // amount of decoded sound and play the whole track early.
            const AVCodecParameters* par = output->streams[target]->codecpar;
            if (first[static_cast<std::size_t>(target)] && par->codec_type == AVMEDIA_TYPE_AUDIO && par->frame_size > 0
                && par->sample_rate > 0) {
                const std::int64_t length
                    = av_rescale_q(par->frame_size, AVRational{1, par->sample_rate}, output->streams[target]->time_base);
                // With 1024-sample frames at 1/48000, a first packet at 0 and the next at 3072
                // give a step of 3072. The first packet moves to 2048 and lasts 1024, so it ends
                // where the next begins.
                if (step > length) {
                    pending->pts = pending->pts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : pending->pts + (step - length);
                    pending->dts += step - length;
                    step = length;
                    pending->duration = 0;
                }
            }
            first[static_cast<std::size_t>(target)] = false;
            if (pending->duration <= 0)
                pending->duration = step;
            lastDuration[static_cast<std::size_t>(target)] = pending->duration;
        }
        // The held packet must go out before the new one takes its place. The clone keeps its own
        // reference to the data, so the reading packet can be cleared and reused.
        write(target);
        held[static_cast<std::size_t>(target)].reset(av_packet_clone(packet.get()));
        av_packet_unref(packet.get());
    }
    for (unsigned target = 0; target < output->nb_streams; ++target)
        write(static_cast<int>(target));
    if (ok && videoPackets == 0) {
        ok = false;
        why = "the movie holds no video";
    }
    if (ok && (rc = av_write_trailer(output)) < 0) {
        ok = false;
        why = "could not finish the movie: " + avError(rc);
    }
    // Closing flushes what is still buffered, so it has to come before the sync below.
    closeOutput(true);
    input.reset();

    if (ok) {
        const int fd = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
        // The data must reach the disk before the rename; otherwise a power cut could leave the
        // recording's name on a file with missing contents.
        ok = fd >= 0 && ::fsync(fd) == 0;
        if (fd >= 0)
            ::close(fd);
        if (!ok)
            why = "could not sync the finished movie";
    }
    if (ok && std::rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        why = "could not replace the recording with its finished form";
    }
    // The recording is still in place under its own name here, so only the temporary file is
    // removed and finishing can be tried again.
    if (!ok) {
        std::remove(temporary.c_str());
        return fail(why);
    }
    return true;
}

} // namespace kestrel::movie
