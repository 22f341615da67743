/*
 * Drives the scripts/rtmp-peers shell script from test code and reads back what the servers
 * produced. start has to run first: it checks the installed tools, starts the servers and loads
 * peers.env into one process-wide map, from which value then answers. Shell work goes through
 * runCommand, where an empty optional means failure and an empty string still means success.
 * probeMedia builds on ffprobeJson to describe a media file, and publishPattern feeds an encoded
 * pattern to a stream one packet at a time.
 */
#include "RtmpPeers.h"

#include "support/TestSupport.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace kestrel::test {

namespace {
const std::string kScript = std::string(KESTREL_SOURCE_DIR) + "/scripts/rtmp-peers";
}

std::optional<std::string> runCommand(const std::string& command)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return std::nullopt;
    std::array<char, 4096> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe))
        output += buffer.data();
    // The output has to be read to its end before pclose, which waits for the shell and gives its
    // status. Any non-zero status discards what was printed.
    const int status = pclose(pipe);
    if (status != 0)
        return std::nullopt;
    return output;
}

std::optional<std::string> ffprobeJson(const std::string& path)
{
    return runCommand("ffprobe -v error -count_frames -show_entries "
                      "stream=codec_type,codec_name,profile,width,height,nb_read_frames,sample_rate,channels,bit_rate:"
                      "format=duration:format_tags -of json '" +
                      path + "'");
}

const nlohmann::json* MediaProbe::stream(const std::string& type) const
{
    for (const auto& s : streams)
        if (s.value("codec_type", "") == type)
            return &s;
    return nullptr;
}

std::optional<MediaProbe> probeMedia(const std::string& path)
{
    auto text = ffprobeJson(path);
    if (!text)
        return std::nullopt;
    // The false turns parse exceptions off, so text that is not JSON comes back as a discarded
    // value and leads to nullopt.
    auto json = nlohmann::json::parse(*text, nullptr, false);
    if (json.is_discarded())
        return std::nullopt;
    return MediaProbe{json.value("streams", nlohmann::json::array()), json.value("format", nlohmann::json::object())};
}

std::map<std::string, std::string>& RtmpPeers::env()
{
    static std::map<std::string, std::string> values;
    return values;
}

std::string RtmpPeers::directory()
{
    return sandbox() + "/rtmp-peers";
}

std::string RtmpPeers::start()
{
    if (!runCommand("command -v nginx >/dev/null && test -f /usr/lib/nginx/modules/ngx_rtmp_module.so"))
        return "nginx with the RTMP module is not installed (apt-get install nginx libnginx-mod-rtmp libnginx-mod-stream)";
    if (!runCommand("command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null"))
        return "ffmpeg/ffprobe are not installed";
    if (!runCommand("'" + kScript + "' start '" + directory() + "' >/dev/null 2>&1"))
        return "scripts/rtmp-peers start failed (see " + directory() + ")";
    std::ifstream file(directory() + "/peers.env");
    std::string line;
    while (std::getline(file, line)) {
        // Only the first '=' splits the line: A=b=c stores b=c under A, and a line without one is
        // skipped.
        const auto equals = line.find('=');
        if (equals != std::string::npos)
            env()[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return {};
}

void RtmpPeers::stop()
{
    runCommand("'" + kScript + "' stop '" + directory() + "' >/dev/null 2>&1");
}

std::string RtmpPeers::value(const std::string& key)
{
    const auto found = env().find(key);
    return found == env().end() ? std::string() : found->second;
}

bool RtmpPeers::restartFfmpeg()
{
    return runCommand("'" + kScript + "' restart-ffmpeg '" + directory() + "' >/dev/null 2>&1").has_value();
}

int RtmpPeers::ffmpegPid()
{
    // Read anew on each call, because a restart gives another process. A missing file leaves 0,
    // which callers must rule out before they pass the pid to kill.
    std::ifstream file(directory() + "/ffmpeg.pid");
    int pid = 0;
    file >> pid;
    return pid;
}

int publishPattern(rtmp::RtmpStream& stream, const EncodedTestPattern& pattern, bool realtime,
                   std::chrono::milliseconds stopAfter)
{
    const auto started = std::chrono::steady_clock::now();
    int appended = 0;
    const double firstTime = pattern.packets.empty() ? 0 : pattern.packets.front().dts.seconds();
    for (const auto& packet : pattern.packets) {
        if (std::chrono::steady_clock::now() - started > stopAfter)
            break;
        if (realtime) {
            // Times count from the first packet's dts: with a first dts of 0.5 s, a packet at 2.0
            // s is due 1.5 s after the start.
            const auto due = started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                           std::chrono::duration<double>(packet.dts.seconds() - firstTime));
            std::this_thread::sleep_until(due);
        }
        Completion<bool> written;
        // The stream's completion carries no result, so true means only that the append finished,
        // and the returned count says nothing about delivery.
        auto done = [callback = written.callback()] { callback(true); };
        if (packet.isVideo)
            stream.appendVideoSample(rtmp::RtmpVideoSample{packet.data, packet.pts, packet.dts, packet.keyframe}, done);
        else
            stream.appendAudioBuffer(packet.data, packet.pts, done);
        if (!written.wait(std::chrono::seconds(15)))
            break; // an append that never completes: the caller's assertions report it
        ++appended;
    }
    return appended;
}

} // namespace kestrel::test
