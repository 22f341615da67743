/*
 * Repackages encoded H.264 and AAC frames as FLV tag bodies, putting a sequence header in front of
 * the first frame and after each configuration change. Both tracks follow the same path: find or
 * update the configuration, drop the frame if it cannot be used yet, take a timestamp, append the
 * header if it is due, then append the frame. They share one time base, set by the first frame of
 * either track to reach the timestamp step. Configuration may come through the setters or from the
 * stream itself.
 */
#include "core/streaming/rtmp/FlvPackager.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace kestrel::rtmp {
namespace {

// NAL unit types, compared with the low five bits of a unit's first byte.
constexpr std::uint8_t kNalIdr = 5;
constexpr std::uint8_t kNalSps = 7;
constexpr std::uint8_t kNalPps = 8;
constexpr std::uint8_t kNalAud = 9;

// FLV AAC audio byte: sound format 10 (AAC), 44 kHz, 16-bit, stereo. For AAC
// the player reads the real values from the AudioSpecificConfig.
constexpr std::uint8_t kAacTagHeader = 0xAF;

bool looksAnnexB(std::span<const std::uint8_t> data)
{
    return (data.size() >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1) ||
           (data.size() >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1);
}

// Length-prefixed (4-byte) NAL units; empty when the lengths do not add up.
std::vector<std::span<const std::uint8_t>> splitLengthPrefixed(std::span<const std::uint8_t> data)
{
    // The returned spans point into `data`, which must outlive them. For example, 00 00 00 02 65
    // 88 yields one unit, 65 88.
    std::vector<std::span<const std::uint8_t>> units;
    std::size_t pos = 0;
    while (pos + 4 <= data.size()) {
        const std::uint32_t length = readBE32(data.data() + pos);
        pos += 4;
        // Comparing with the bytes left, rather than adding length to pos, cannot overflow.
        if (length > data.size() - pos)
            return {};
        units.push_back(data.subspan(pos, length));
        pos += length;
    }
    // One to three leftover bytes cannot hold a length, so the whole buffer is rejected rather
    // than partly used.
    if (pos != data.size())
        return {};
    return units;
}

// Order matters: a rate's position is the index written into the AudioSpecificConfig, so 48000 is
// 3 and 44100 is 4.
constexpr int kAacSampleRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                   22050, 16000, 12000, 11025, 8000,  7350};

} // namespace

std::vector<std::span<const std::uint8_t>> splitAnnexB(std::span<const std::uint8_t> data)
{
    std::vector<std::span<const std::uint8_t>> units;
    std::size_t i = 0;
    // npos means no start code seen yet; bytes before the first one are skipped, and input without
    // any gives an empty list.
    std::size_t start = std::string::npos;
    const std::size_t n = data.size();
    while (i + 3 <= n) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            if (start != std::string::npos) {
                // A unit ends where the next start code begins, less any zeros before it. In 00 00
                // 00 01 67 42 00 00 00 01 68 the second code matches at offset 7, end moves back
                // to 6, and the unit is 67 42. Empty units are left out, so callers may read
                // unit[0].
                std::size_t end = i;
                while (end > start && data[end - 1] == 0)
                    --end; // trailing zeros belong to a 4-byte start code
                if (end > start)
                    units.push_back(data.subspan(start, end - start));
            }
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    if (start != std::string::npos && start < n)
        units.push_back(data.subspan(start));
    return units;
}

void FlvPackager::reset()
{
    // The parameter sets and audio configuration are kept, so a new publish can send its headers
    // without being configured again.
    videoHeaderSent_ = false;
    audioHeaderSent_ = false;
    sawKeyframe_ = false;
    base_ = MediaTime::invalid();
    lastVideo_.reset();
    lastAudio_.reset();
}

void FlvPackager::resendSequenceHeaders()
{
    // Unlike reset(), this keeps the time base and last timestamps, so times go on increasing.
    // Video then waits for the next keyframe.
    videoHeaderSent_ = false;
    audioHeaderSent_ = false;
    sawKeyframe_ = false;
}

bool FlvPackager::setVideoConfig(std::span<const std::uint8_t> extradata)
{
    // Parsed into locals first, so a failure leaves the stored configuration untouched. Only the
    // first SPS and first PPS are kept.
    std::vector<std::uint8_t> sps;
    std::vector<std::uint8_t> pps;
    if (looksAnnexB(extradata)) {
        for (auto unit : splitAnnexB(extradata)) {
            if ((unit[0] & 0x1F) == kNalSps && sps.empty())
                sps.assign(unit.begin(), unit.end());
            else if ((unit[0] & 0x1F) == kNalPps && pps.empty())
                pps.assign(unit.begin(), unit.end());
        }
    } else if (extradata.size() >= 8 && extradata[0] == 1) {
        // avcC: version, profile, compat, level, lengthSize, numSps, [len sps]…, numPps, [len pps]…
        std::size_t pos = 5;
        // The count is in the low five bits; the upper three are reserved.
        const int spsCount = extradata[pos++] & 0x1F;
        for (int i = 0; i < spsCount && pos + 2 <= extradata.size(); ++i) {
            const std::size_t length = (std::size_t(extradata[pos]) << 8) | extradata[pos + 1];
            pos += 2;
            if (length > extradata.size() - pos)
                return false;
            if (sps.empty())
                sps.assign(extradata.begin() + pos, extradata.begin() + pos + length);
            pos += length;
        }
        if (pos < extradata.size()) {
            const int ppsCount = extradata[pos++];
            for (int i = 0; i < ppsCount && pos + 2 <= extradata.size(); ++i) {
                const std::size_t length = (std::size_t(extradata[pos]) << 8) | extradata[pos + 1];
                pos += 2;
                if (length > extradata.size() - pos)
                    return false;
                if (pps.empty())
                    pps.assign(extradata.begin() + pos, extradata.begin() + pos + length);
                pos += length;
            }
        }
    }
    // The configuration record reads SPS bytes 1 to 3, hence the minimum of four.
    if (sps.size() < 4 || pps.empty())
        return false;
    // Setting identical parameter sets again does not trigger another header.
    if (sps != sps_ || pps != pps_) {
        sps_ = std::move(sps);
        pps_ = std::move(pps);
        videoHeaderSent_ = false;
    }
    return true;
}

void FlvPackager::setAudioConfig(std::span<const std::uint8_t> audioSpecificConfig)
{
    std::vector<std::uint8_t> config(audioSpecificConfig.begin(), audioSpecificConfig.end());
    // An empty configuration replaces the stored one too; packAudio then drops frames until
    // another is set or an ADTS header supplies it.
    if (config != audioConfig_) {
        audioConfig_ = std::move(config);
        audioHeaderSent_ = false;
    }
}

std::optional<std::uint32_t> FlvPackager::timestampFor(MediaTime time, std::optional<std::uint32_t>& last,
                                                       Track track)
{
    // Callers get here only after their configuration and keyframe checks, so frames dropped by
    // those never set the base.
    if (!base_.isValid())
        base_ = time;
    const double ms = std::round((time - base_).seconds() * 1000.0);
    // Written as !(ms >= 0) so that NaN is refused as well as negative times.
    if (track == Track::audio && (!(ms >= 0) || (last && ms <= *last)))
        return std::nullopt;
    // Video from before the base is pulled up to 0. If the last value was 40, another video frame
    // at 40 becomes 41, while audio at 40 was already dropped above.
    auto value = static_cast<std::uint32_t>(std::clamp(ms, 0.0, 4294967294.0));
    if (last && value <= *last)
        value = *last + 1;
    last = value;
    return value;
}

bool FlvPackager::packVideo(std::span<const std::uint8_t> data, MediaTime pts, MediaTime dts, bool keyframe,
                            std::vector<FlvTag>& out)
{
    if (!pts.isValid())
        return false;
    if (!dts.isValid())
        dts = pts;

    // The units are views into `data`; nothing is copied until the payload is built.
    std::vector<std::span<const std::uint8_t>> units =
        looksAnnexB(data) ? splitAnnexB(data) : splitLengthPrefixed(data);
    if (units.empty())
        return false;

    // Parameter sets in band (Annex B encoders repeat them at keyframes).
    std::span<const std::uint8_t> inSps;
    std::span<const std::uint8_t> inPps;
    bool idr = false;
    for (auto unit : units) {
        const std::uint8_t type = unit[0] & 0x1F;
        if (type == kNalSps && inSps.empty())
            inSps = unit;
        else if (type == kNalPps && inPps.empty())
            inPps = unit;
        else if (type == kNalIdr)
            idr = true;
    }
    // In-band sets matter only when they differ from the stored ones. A change requires both a new
    // header and a new keyframe, since frames predicted from the old stream do not fit the new
    // sets.
    if (inSps.size() >= 4 && !inPps.empty() &&
        (!std::equal(inSps.begin(), inSps.end(), sps_.begin(), sps_.end()) ||
         !std::equal(inPps.begin(), inPps.end(), pps_.begin(), pps_.end()))) {
        sps_.assign(inSps.begin(), inSps.end());
        pps_.assign(inPps.begin(), inPps.end());
        videoHeaderSent_ = false;
        sawKeyframe_ = false;
    }
    keyframe = keyframe || idr;
    // SPS and PPS are always stored together, so checking one is enough.
    if (sps_.empty())
        return false;
    if (!sawKeyframe_ && !keyframe)
        return false;

    const std::uint32_t timestamp = *timestampFor(dts, lastVideo_, Track::video);
    if (!videoHeaderSent_) {
        FlvTag header{MessageType::video, timestamp, {0x17, 0x00, 0, 0, 0}};
        const auto record = avcDecoderConfigurationRecord(sps_, pps_);
        header.payload.insert(header.payload.end(), record.begin(), record.end());
        out.push_back(std::move(header));
        videoHeaderSent_ = true;
    }
    sawKeyframe_ = true;

    // The composition offset is a signed 24-bit field, hence the clamp. A pts 40 ms after dts is
    // written as 00 00 28, and an offset of -1 as FF FF FF.
    double ctsMs = std::round((pts - dts).seconds() * 1000.0);
    ctsMs = std::clamp(ctsMs, -8388608.0, 8388607.0);
    const auto cts = static_cast<std::int32_t>(ctsMs);

    FlvTag tag{MessageType::video, timestamp, {}};
    // Five bytes of tag header, then each unit with its length. Units skipped below are counted
    // too, so this is an upper bound for reserve().
    std::size_t size = 5;
    for (auto unit : units)
        size += 4 + unit.size();
    tag.payload.reserve(size);
    tag.payload.push_back(keyframe ? 0x17 : 0x27);
    tag.payload.push_back(0x01);
    putBE24(tag.payload, static_cast<std::uint32_t>(cts) & 0xFFFFFF);
    for (auto unit : units) {
        const std::uint8_t type = unit[0] & 0x1F;
        // Parameter sets travel in the sequence header, and access unit delimiters are not needed
        // in FLV.
        if (type == kNalSps || type == kNalPps || type == kNalAud)
            continue;
        putBE32(tag.payload, static_cast<std::uint32_t>(unit.size()));
        tag.payload.insert(tag.payload.end(), unit.begin(), unit.end());
    }
    // Only the tag header was written, so the input held no picture data.
    if (tag.payload.size() == 5)
        return false;
    out.push_back(std::move(tag));
    return true;
}

bool FlvPackager::packAudio(std::span<const std::uint8_t> data, MediaTime pts, std::vector<FlvTag>& out)
{
    if (!pts.isValid() || data.empty())
        return false;
    // ADTS: strip the header; it carries the configuration too.
    if (data.size() >= 7 && data[0] == 0xFF && (data[1] & 0xF0) == 0xF0) {
        // A clear bit means a CRC follows, adding two bytes to the header.
        const bool hasCrc = (data[1] & 0x01) == 0;
        const std::size_t headerSize = hasCrc ? 9 : 7;
        // ADTS stores the object type minus one. With header bytes 2 and 3 as 50 80, profile is 2,
        // rateIndex 4 and channels 2, which gives the configuration 12 10.
        const int profile = ((data[2] >> 6) & 0x3) + 1;
        const int rateIndex = (data[2] >> 2) & 0xF;
        const int channels = ((data[2] & 0x1) << 2) | (data[3] >> 6);
        if (audioConfig_.empty() && rateIndex < 13) {
            audioConfig_ = {static_cast<std::uint8_t>((profile << 3) | (rateIndex >> 1)),
                            static_cast<std::uint8_t>(((rateIndex & 1) << 7) | (channels << 3))};
            audioHeaderSent_ = false;
        }
        if (data.size() <= headerSize)
            return false;
        data = data.subspan(headerSize);
    }
    if (audioConfig_.empty())
        return false;
    // Taken before the header is appended, so a frame dropped for its time sends nothing and
    // leaves the header pending.
    const std::optional<std::uint32_t> stamp = timestampFor(pts, lastAudio_, Track::audio);
    if (!stamp)
        return false;
    const std::uint32_t timestamp = *stamp;
    if (!audioHeaderSent_) {
        FlvTag header{MessageType::audio, timestamp, {kAacTagHeader, 0x00}};
        header.payload.insert(header.payload.end(), audioConfig_.begin(), audioConfig_.end());
        out.push_back(std::move(header));
        audioHeaderSent_ = true;
    }
    FlvTag tag{MessageType::audio, timestamp, {kAacTagHeader, 0x01}};
    tag.payload.insert(tag.payload.end(), data.begin(), data.end());
    out.push_back(std::move(tag));
    return true;
}

std::vector<std::uint8_t> FlvPackager::avcDecoderConfigurationRecord(std::span<const std::uint8_t> sps,
                                                                     std::span<const std::uint8_t> pps)
{
    std::vector<std::uint8_t> record;
    // An SPS too short to supply the profile and level bytes gives an empty record.
    if (sps.size() < 4)
        return record;
    record.push_back(1);      // configurationVersion
    record.push_back(sps[1]); // AVCProfileIndication
    record.push_back(sps[2]); // profile_compatibility
    record.push_back(sps[3]); // AVCLevelIndication
    record.push_back(0xFF);   // 6 reserved bits + lengthSizeMinusOne = 3
    record.push_back(0xE1);   // 3 reserved bits + one SPS
    // Both sizes are 16-bit big-endian. A 10-byte SPS and a 4-byte PPS make a record of 25 bytes,
    // 11 of them fixed.
    putBE16(record, static_cast<std::uint32_t>(sps.size()));
    record.insert(record.end(), sps.begin(), sps.end());
    record.push_back(1); // one PPS
    putBE16(record, static_cast<std::uint32_t>(pps.size()));
    record.insert(record.end(), pps.begin(), pps.end());
    return record;
}

std::vector<std::uint8_t> FlvPackager::aacAudioSpecificConfig(int sampleRate, int channels)
{
    int index = 4; // 44.1 kHz when the rate is not in the table
    for (int i = 0; i < 13; ++i)
        if (kAacSampleRates[i] == sampleRate)
            index = i;
    const int objectType = 2; // AAC LC
    // Without the upper limit, a count of 16 or more would spill into the rate index bit. For
    // 48000 Hz stereo the result is 11 90.
    channels = std::clamp(channels, 1, 7);
    return {static_cast<std::uint8_t>((objectType << 3) | (index >> 1)),
            static_cast<std::uint8_t>(((index & 1) << 7) | (channels << 3))};
}

} // namespace kestrel::rtmp
