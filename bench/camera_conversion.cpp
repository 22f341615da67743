// What the GStreamer camera path does to every 1920×1080 camera picture, for
// the two formats webcams send: the picture goes through the same elements as
// in GstCamera (capsfilter, decodebin, videoconvert to plain NV12 in the
// camera's own colours, appsink with the same settings), then the copy into
// one of our pooled buffers turns it into full-range BT.709 with
// ToFullRange709, made from the picture's colorimetry as the camera makes it.
//   - YUY2, BT.709 video range (raw webcam format);
//   - MJPEG quality 85, 4:2:2, full-range JPEG (BT.601 matrix, as JFIF says).
// The pictures are moving 75% colour bars, 30 distinct ones made once. One
// iteration pushes one picture through appsrc and waits for its converted
// copy. "CPU" is the whole process: decodebin and videoconvert run on appsrc's
// streaming thread, not on the benchmark's. A third benchmark times
// ToFullRange709::apply alone on BT.709 video-range NV12 pictures, the share
// of the copy in the YUY2 figure.
//
//   bench_camera_conversion [--report-wrong-output] [benchmark options]
//                                           run the benchmarks; the first
//                                           picture out of each is checked,
//                                           a wrong one stops the run unless
//                                           --report-wrong-output
//   bench_camera_conversion --export DIR    write the pictures (frames.yuy2,
//                                           raw; frames.mjpeg, JPEGs end to
//                                           end) for bench/camera-conversion-vs-ffmpeg.sh
#include "platform/camera/ColourConversion.h"
#include "platform/media/PixelBuffer.h"

#include <benchmark/benchmark.h>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <memory>
#include <string>
#include <vector>

using namespace kestrel;

namespace {

constexpr int kW = 1920;
constexpr int kH = 1080;
constexpr int kPictures = 30;
constexpr GstClockTime kFrameDuration = GST_SECOND / 30;

// What v4l2src hands over for each format.
constexpr const char* kYuy2Caps = "video/x-raw,format=YUY2,width=1920,height=1080,framerate=30/1,colorimetry=bt709,"
                                  "pixel-aspect-ratio=1/1,interlace-mode=progressive";
constexpr const char* kMjpegCaps = "image/jpeg,width=1920,height=1080,framerate=30/1,pixel-aspect-ratio=1/1";
// videotestsrc draws video range whatever range the caps ask for.
constexpr const char* kBars = "videotestsrc num-buffers=30 pattern=smpte75 horizontal-speed=16 ! "
                              "video/x-raw,format=YUY2,width=1920,height=1080,framerate=30/1,colorimetry=bt709";

[[noreturn]] void fail(const std::string& why)
{
    std::fprintf(stderr, "bench_camera_conversion: %s\n", why.c_str());
    std::exit(1);
}

std::string busError(GstElement* pipeline)
{
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    std::string text = "no error on the bus";
    if (message) {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        text = error ? error->message : "unknown error";
        if (error)
            g_error_free(error);
        gst_message_unref(message);
    }
    gst_object_unref(bus);
    return text;
}

// Every buffer a pipeline description ending in "appsink name=out" makes;
// `input`, if any, is pushed into its "appsrc name=in" first.
std::vector<GstBuffer*> collect(const std::string& description, const std::vector<GstBuffer*>& input = {})
{
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch((description + " ! appsink name=out sync=false").c_str(), &error);
    if (!pipeline || error)
        fail("cannot build \"" + description + "\": " + (error ? error->message : "unknown error"));
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    if (GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline), "in")) {
        GstClockTime pts = 0;
        for (GstBuffer* b : input) {
            GstBuffer* copy = gst_buffer_copy(b);
            GST_BUFFER_PTS(copy) = pts;
            GST_BUFFER_DURATION(copy) = kFrameDuration;
            pts += kFrameDuration;
            gst_app_src_push_buffer(GST_APP_SRC(source), copy);
        }
        gst_app_src_end_of_stream(GST_APP_SRC(source));
        gst_object_unref(source);
    }
    std::vector<GstBuffer*> buffers;
    while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND)) {
        buffers.push_back(gst_buffer_ref(gst_sample_get_buffer(sample)));
        gst_sample_unref(sample);
    }
    if (buffers.size() != kPictures)
        fail("\"" + description + "\" made " + std::to_string(buffers.size()) + " pictures: " + busError(pipeline));
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return buffers;
}

std::uint8_t clamped(double v)
{
    return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

// A BT.709 video-range YUY2 picture as JPEG wants it: BT.601 full range, 4:2:2
// planar. Done here in floating point (videoconvert's own conversion is a few
// levels off), so the JPEGs hold the exact picture a webcam's encoder would get.
GstBuffer* toJpegYuv(GstBuffer* yuy2)
{
    GstVideoInfo info;
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_Y42B, kW, kH);
    GstBuffer* out = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
    GstVideoFrame frame;
    GstMapInfo in;
    if (!gst_buffer_map(yuy2, &in, GST_MAP_READ) || !gst_video_frame_map(&frame, &info, out, GST_MAP_WRITE))
        fail("cannot map a picture to make its JPEG");
    for (int y = 0; y < kH; ++y) {
        const std::uint8_t* row = in.data + std::size_t(y) * kW * 2;
        auto planeRow = [&](int plane) {
            return static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, plane))
                   + y * GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane);
        };
        std::uint8_t* outY = planeRow(0);
        std::uint8_t* outU = planeRow(1);
        std::uint8_t* outV = planeRow(2);
        for (int x = 0; x < kW; x += 2) {
            const std::uint8_t* p = row + x * 2; // Y0 U Y1 V
            const double cb = (p[1] - 128) / 224.0, cr = (p[3] - 128) / 224.0;
            for (int i = 0; i < 2; ++i) {
                const double luma = (p[i * 2] - 16) / 219.0;
                const double r = luma + 1.5748 * cr, g = luma - 0.187324 * cb - 0.468124 * cr, b = luma + 1.8556 * cb;
                const double y601 = 0.299 * r + 0.587 * g + 0.114 * b;
                outY[x + i] = clamped(y601 * 255);
                if (i == 0) {
                    outU[x / 2] = clamped((b - y601) / 1.772 * 255 + 128);
                    outV[x / 2] = clamped((r - y601) / 1.402 * 255 + 128);
                }
            }
        }
    }
    gst_video_frame_unmap(&frame);
    gst_buffer_unmap(yuy2, &in);
    return out;
}

struct Pictures {
    std::vector<GstBuffer*> yuy2;
    std::vector<GstBuffer*> mjpeg;
    std::size_t mjpegBytes = 0;
};

const Pictures& pictures()
{
    static const Pictures made = [] {
        Pictures p;
        p.yuy2 = collect(kBars);
        // The input really is video range: the first bar (75% white) at Y = 180.
        GstMapInfo map;
        if (gst_buffer_get_size(p.yuy2[0]) != std::size_t(kW) * kH * 2 || !gst_buffer_map(p.yuy2[0], &map, GST_MAP_READ))
            fail("the YUY2 pictures are not 1920x1080");
        const int y = map.data[(100 * kW + 100) * 2];
        gst_buffer_unmap(p.yuy2[0], &map);
        if (y < 179 || y > 181)
            fail("the YUY2 75% white bar is at Y=" + std::to_string(y) + ", not at 180 (video range)");
        std::vector<GstBuffer*> planar;
        for (GstBuffer* b : p.yuy2)
            planar.push_back(toJpegYuv(b));
        p.mjpeg = collect("appsrc name=in format=time caps=video/x-raw,format=Y42B,width=1920,height=1080,framerate=30/1,"
                          "colorimetry=(string)1:4:0:0 ! jpegenc quality=85",
                          planar);
        for (GstBuffer* b : planar)
            gst_buffer_unref(b);
        for (GstBuffer* b : p.mjpeg)
            p.mjpegBytes += gst_buffer_get_size(b);
        return p;
    }();
    return made;
}

// GstCamera's pipeline with appsrc in place of the device.
class CameraPath {
public:
    explicit CameraPath(const char* sourceCaps)
    {
        pipeline_ = gst_pipeline_new(nullptr);
        source_ = gst_element_factory_make("appsrc", nullptr);
        GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
        GstElement* decode = gst_element_factory_make("decodebin", nullptr);
        GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
        GstElement* nv12 = gst_element_factory_make("capsfilter", nullptr);
        sink_ = gst_element_factory_make("appsink", nullptr);
        if (!pipeline_ || !source_ || !filter || !decode || !convert || !nv12 || !sink_)
            fail("GStreamer lacks appsrc, capsfilter, decodebin, videoconvert or appsink");
        GstCaps* caps = gst_caps_from_string(sourceCaps);
        g_object_set(source_, "caps", caps, "format", GST_FORMAT_TIME, "is-live", TRUE, nullptr);
        gst_caps_unref(caps);
        GstCaps* want = gst_caps_from_string("video/x-raw,width=1920,height=1080,framerate=30/1; "
                                             "image/jpeg,width=1920,height=1080,framerate=30/1; "
                                             "video/x-raw,width=1920,height=1080; image/jpeg,width=1920,height=1080");
        g_object_set(filter, "caps", want, nullptr);
        gst_caps_unref(want);
        GstCaps* out = gst_caps_from_string("video/x-raw,format=NV12");
        g_object_set(nv12, "caps", out, nullptr);
        gst_caps_unref(out);
        g_object_set(sink_, "max-buffers", 2u, "drop", TRUE, "sync", FALSE, "enable-last-sample", FALSE, nullptr);
        gst_bin_add_many(GST_BIN(pipeline_), source_, filter, decode, convert, nv12, sink_, nullptr);
        if (!gst_element_link_many(source_, filter, decode, nullptr) || !gst_element_link_many(convert, nv12, sink_, nullptr))
            fail(std::string("cannot link the camera path for ") + sourceCaps);
        g_signal_connect(decode, "pad-added", G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer convertElement) {
                             GstPad* target = gst_element_get_static_pad(GST_ELEMENT(convertElement), "sink");
                             if (!gst_pad_is_linked(target))
                                 gst_pad_link(pad, target);
                             gst_object_unref(target);
                         }),
                         convert);
        if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
            fail("the camera path does not start: " + busError(pipeline_));
    }

    ~CameraPath()
    {
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(pipeline_);
    }

    CameraPath(const CameraPath&) = delete;
    CameraPath& operator=(const CameraPath&) = delete;

    // Pushes one picture and returns our copy of what comes out.
    PixelBufferRef convert(GstBuffer* picture)
    {
        GstBuffer* buffer = gst_buffer_copy(picture); // shares the memory, own timestamps
        GST_BUFFER_PTS(buffer) = pts_;
        GST_BUFFER_DURATION(buffer) = kFrameDuration;
        pts_ += kFrameDuration;
        if (gst_app_src_push_buffer(GST_APP_SRC(source_), buffer) != GST_FLOW_OK)
            fail("appsrc refused a picture: " + busError(pipeline_));
        GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink_), 5 * GST_SECOND);
        if (!sample)
            fail("no picture came out of the camera path: " + busError(pipeline_));
        auto copy = copyOut(sample);
        gst_sample_unref(sample);
        return copy;
    }

    // The colorimetry of the last picture out of videoconvert, as GStreamer writes it.
    const std::string& colorimetry() const { return colorimetryName_; }

private:
    // What GstCamera::handleSample does with the picture: its colours made
    // full-range BT.709 while copying, by a conversion made again only when
    // the colorimetry changes.
    PixelBufferRef copyOut(GstSample* sample)
    {
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstCaps* caps = gst_sample_get_caps(sample);
        GstVideoInfo info;
        if (!buffer || !caps || !gst_video_info_from_caps(&info, caps))
            fail("a picture without a described format");
        const int width = GST_VIDEO_INFO_WIDTH(&info);
        const int height = GST_VIDEO_INFO_HEIGHT(&info);
        if (GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_NV12 || width != kW || height != kH)
            fail("a picture of an unexpected format or size");
        auto target = pool_.acquire();
        if (!target)
            fail("the pool ran dry");
        GstVideoFrame frame;
        if (!gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ))
            fail("a picture shorter than its format");
        if (!colours_ || !gst_video_colorimetry_is_equal(&colorimetry_, &info.colorimetry)) {
            colorimetry_ = info.colorimetry;
            colours_ = std::make_unique<ToFullRange709>(matrixOf(info.colorimetry),
                                                        info.colorimetry.range == GST_VIDEO_COLOR_RANGE_0_255);
            gchar* name = gst_video_colorimetry_to_string(&info.colorimetry);
            colorimetryName_ = name ? name : "?";
            g_free(name);
        }
        const std::uint8_t* planes[2] = {static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
                                         static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 1))};
        const int strides[2] = {GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0), GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 1)};
        colours_->copy(planes, strides, *target, width, height);
        gst_video_frame_unmap(&frame);
        return target;
    }

    static ToFullRange709::Matrix matrixOf(const GstVideoColorimetry& c)
    {
        switch (c.matrix) {
        case GST_VIDEO_COLOR_MATRIX_BT601:
        case GST_VIDEO_COLOR_MATRIX_FCC:
            return ToFullRange709::Matrix::bt601;
        case GST_VIDEO_COLOR_MATRIX_SMPTE240M:
            return ToFullRange709::Matrix::smpte240m;
        case GST_VIDEO_COLOR_MATRIX_BT2020:
            return ToFullRange709::Matrix::bt2020;
        default:
            return ToFullRange709::Matrix::bt709;
        }
    }

    GstElement* pipeline_ = nullptr;
    GstElement* source_ = nullptr;
    GstElement* sink_ = nullptr;
    GstClockTime pts_ = 0;
    PixelBufferPool pool_{PixelFormat::nv12, kW, kH, 6};
    GstVideoColorimetry colorimetry_{};
    std::unique_ptr<ToFullRange709> colours_;
    std::string colorimetryName_;
};

// Set by --report-wrong-output: a picture that fails the check below is
// reported on stderr and measured anyway, instead of stopping the run.
bool reportWrongOutput = false;

// What is wrong with Y, Cb, Cr of the output at (x, y), compared with `want`.
std::string pixelError(const PixelBuffer& b, int x, int y, const int (&want)[3], const std::string& what)
{
    constexpr int tolerance = 3;
    const std::uint8_t* uv = b.data(1) + (y / 2) * b.stride(1) + (x / 2) * 2;
    const int got[3] = {b.data(0)[y * b.stride(0) + x], uv[0], uv[1]};
    for (int i = 0; i < 3; ++i)
        if (std::abs(got[i] - want[i]) > tolerance)
            return what + " came out at Y/Cb/Cr " + std::to_string(got[0]) + "/" + std::to_string(got[1]) + "/"
                   + std::to_string(got[2]) + ", full-range BT.709 is " + std::to_string(want[0]) + "/"
                   + std::to_string(want[1]) + "/" + std::to_string(want[2]);
    return {};
}

// The first picture out, checked: 75% white (Y 180 in video range) must come
// out at 191, and 75% red at full-range BT.709's values, so the range (and,
// for JPEG's BT.601, the matrix) conversion really happens.
void checkFirst(benchmark::State& state, const PixelBuffer& out, const char* name)
{
    state.counters["white_Y"] = out.data(0)[100 * out.stride(0) + 100];
    std::string errors;
    for (const auto& e : {pixelError(out, 100, 100, {191, 128, 128}, std::string(name) + " 75% white bar"),
                          pixelError(out, kW * 11 / 14, 100, {41, 106, 224}, std::string(name) + " 75% red bar")})
        if (!e.empty())
            errors += (errors.empty() ? "" : "; ") + e;
    if (errors.empty())
        return;
    if (!reportWrongOutput)
        fail(errors);
    static std::set<std::string> reported; // once, not on every run the library makes
    if (reported.insert(name).second)
        std::fprintf(stderr, "bench_camera_conversion: WRONG OUTPUT, measured anyway: %s\n", errors.c_str());
}

// Labels the row with the colorimetry videoconvert put out (what the
// conversion was made from), after `extra` if any.
void run(benchmark::State& state, const char* caps, const std::vector<GstBuffer*>& input, const char* name,
         const std::string& extra = {})
{
    CameraPath path(caps);
    checkFirst(state, *path.convert(input[0]), name);
    std::size_t i = 1, bytes = 0;
    for (auto _ : state) {
        GstBuffer* picture = input[i++ % input.size()];
        bytes += gst_buffer_get_size(picture);
        auto out = path.convert(picture);
        benchmark::DoNotOptimize(out->data(0));
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    // No comma: the script reads the CSV by field.
    state.SetLabel((extra.empty() ? "" : extra + "; ") + "from " + path.colorimetry());
}

void BM_GstYuy2ToNv12_1080p(benchmark::State& state)
{
    run(state, kYuy2Caps, pictures().yuy2, "YUY2");
}

void BM_GstMjpegToNv12_1080p(benchmark::State& state)
{
    const auto& p = pictures();
    run(state, kMjpegCaps, p.mjpeg, "MJPEG", std::to_string(p.mjpegBytes / p.mjpeg.size() / 1000) + " kB per JPEG");
}

// The YUY2 pictures as videoconvert hands them over: NV12, still BT.709 video range.
const std::vector<GstBuffer*>& nv12Pictures()
{
    static const auto made = collect(std::string("appsrc name=in format=time caps=") + kYuy2Caps
                                         + " ! videoconvert ! video/x-raw,format=NV12",
                                     pictures().yuy2);
    return made;
}

// ToFullRange709::apply alone, BT.709 video range in, into a pooled buffer;
// the pictures are mapped beforehand.
void BM_ToFullRange709Apply_1080p(benchmark::State& state)
{
    const auto& input = nv12Pictures();
    GstVideoInfo info;
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_NV12, kW, kH);
    std::vector<GstVideoFrame> frames(input.size());
    for (std::size_t i = 0; i < input.size(); ++i)
        if (!gst_video_frame_map(&frames[i], &info, input[i], GST_MAP_READ))
            fail("an NV12 picture shorter than its format");
    const ToFullRange709 colours(ToFullRange709::Matrix::bt709, false);
    PixelBufferPool pool(PixelFormat::nv12, kW, kH, 6);
    auto convert = [&](GstVideoFrame& frame) {
        const std::uint8_t* planes[2] = {static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
                                         static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 1))};
        const int strides[2] = {GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0), GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 1)};
        auto target = pool.acquire();
        if (!target)
            fail("the pool ran dry");
        colours.apply(planes, strides, *target, kW, kH);
        return target;
    };
    checkFirst(state, *convert(frames[0]), "NV12 BT.709 video range");
    std::size_t i = 1;
    for (auto _ : state) {
        auto out = convert(frames[i++ % frames.size()]);
        benchmark::DoNotOptimize(out->data(0));
    }
    for (auto& frame : frames)
        gst_video_frame_unmap(&frame);
    state.SetItemsProcessed(state.iterations());
}

bool writeAll(const std::string& path, const std::vector<GstBuffer*>& buffers)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = true;
    for (GstBuffer* b : buffers) {
        GstMapInfo map;
        if (!gst_buffer_map(b, &map, GST_MAP_READ))
            return std::fclose(f), false;
        ok = ok && std::fwrite(map.data, 1, map.size, f) == map.size;
        gst_buffer_unmap(b, &map);
    }
    return std::fclose(f) == 0 && ok;
}

} // namespace

BENCHMARK(BM_GstYuy2ToNv12_1080p)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_GstMjpegToNv12_1080p)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ToFullRange709Apply_1080p)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

int main(int argc, char** argv)
{
    gst_init(nullptr, nullptr);
    // Ours, taken out before the library sees the rest.
    const auto end = std::remove_if(argv + 1, argv + argc,
                                    [](const char* a) { return std::strcmp(a, "--report-wrong-output") == 0; });
    reportWrongOutput = end != argv + argc;
    argc = static_cast<int>(end - argv);
    argv[argc] = nullptr;
    if (argc == 3 && std::strcmp(argv[1], "--export") == 0) {
        const std::string dir = argv[2];
        const auto& p = pictures();
        if (!writeAll(dir + "/frames.yuy2", p.yuy2) || !writeAll(dir + "/frames.mjpeg", p.mjpeg))
            fail("cannot write the pictures into " + dir);
        std::printf("FRAMES=%d\nJPEG_BYTES=%zu\n", kPictures, p.mjpegBytes / p.mjpeg.size());
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
