/*
 * A virtual camera for the device rig: a PipeWire Video/Source node that
 * drives itself from a timer at the requested rate and stamps every buffer
 * (SPA header meta: monotonic pts and a sequence number), as a webcam does.
 *
 *   pw-virtual-camera NAME FORMAT WIDTH HEIGHT FPS [flash]
 *     FORMAT: YUY2, UYVY, NV12 or I420 (video range; BT.709 from 720 lines,
 *     BT.601 below, as cameras that do not say are taken to be)
 *     flash: frames fall on whole seconds of the monotonic clock (the timer
 *     is aligned to them) and the frame at each whole second is white below
 *     the counter rows, the picture half of the rig's A/V sync check (the
 *     virtual microphone beeps at the same instants).
 *
 * The picture is the 75 % colour bars scrolling left by 4 pixels a frame,
 * with the frame counter in the top 16 rows as 32 blocks of 16 × 16 pixels
 * (most significant bit first, white = 1, black = 0), so a recording can be
 * checked for its pattern and for dropped or repeated frames.
 *
 * Unlike a provide-mode pipewiresink, the node stays the same across clients:
 * it pauses when its last client leaves and streams again for the next one.
 * Stops on SIGTERM / SIGINT.
 */
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/param/buffers.h>
#include <spa/buffer/meta.h>

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define MAX_BUFFERS 16

struct data {
    struct pw_main_loop *loop;
    struct spa_source *timer;
    struct pw_stream *stream;
    struct spa_hook listener;
    uint32_t format;
    int width, height, fps;
    uint32_t counter;
    int flash;     /* flash on whole seconds */
    int flash_now; /* this frame is a flash */
    /* One period of the bars (8 bars, `width` pixels wide) as Y, U, V per pixel. */
    uint8_t *bar_y, *bar_u, *bar_v;
};

/* 75 % bars: white, yellow, cyan, green, magenta, red, blue, black, video
 * range, in the matrix GStreamer (like V4L2) assumes for a camera that does
 * not say: BT.601 below 720 lines, BT.709 from there. */
static void bar_colour(int index, int height, uint8_t *y, uint8_t *u, uint8_t *v)
{
    static const double rgb[8][3] = {{.75, .75, .75}, {.75, .75, 0}, {0, .75, .75}, {0, .75, 0},
                                     {.75, 0, .75},   {.75, 0, 0},   {0, 0, .75},   {0, 0, 0}};
    const double kr = height < 720 ? 0.299 : 0.2126, kb = height < 720 ? 0.114 : 0.0722;
    const double r = rgb[index][0], g = rgb[index][1], b = rgb[index][2];
    const double luma = kr * r + (1 - kr - kb) * g + kb * b;
    *y = (uint8_t)(16 + 219 * luma + 0.5);
    *u = (uint8_t)(128 + 224 * (b - luma) / (2 * (1 - kb)) + 0.5);
    *v = (uint8_t)(128 + 224 * (r - luma) / (2 * (1 - kr)) + 0.5);
}

static void pixel(const struct data *d, int x, int row, uint8_t *y, uint8_t *u, uint8_t *v)
{
    if (d->flash_now && row >= 16) {
        *y = 235;
        *u = *v = 128;
        return;
    }
    if (row < 16 && x < 32 * 16) {
        const int bit = 31 - x / 16;
        const int on = (d->counter >> bit) & 1;
        *y = on ? 235 : 16;
        *u = *v = 128;
        return;
    }
    const int at = (int)((x + 4u * d->counter) % (unsigned)d->width);
    *y = d->bar_y[at];
    *u = d->bar_u[at];
    *v = d->bar_v[at];
}

/* Rows 0-15 carry the counter, the rest repeat one row of bars: each kind of
 * row is built once per frame and copied, so 1080p costs a few memcpy. */
static void fill(const struct data *d, uint8_t *p, int stride)
{
    const int packed = d->format == SPA_VIDEO_FORMAT_YUY2 || d->format == SPA_VIDEO_FORMAT_UYVY;
    const int cstride = d->format == SPA_VIDEO_FORMAT_I420 ? stride / 2 : stride;
    uint8_t *luma = p;
    uint8_t *chroma = p + (size_t)stride * d->height;            /* NV12 UV, I420 U */
    uint8_t *cr = chroma + (size_t)cstride * (d->height / 2);    /* I420 V */
    for (int kind = 0; kind < 2; kind++) {
        const int row = kind == 0 ? 0 : 16; /* a counter row, then a bars row */
        const int first = row, last = kind == 0 ? 16 : d->height;
        uint8_t *line = packed ? p + (size_t)first * stride : luma + (size_t)first * stride;
        uint8_t *cline = chroma + (size_t)(first / 2) * cstride;
        uint8_t *vline = cr + (size_t)(first / 2) * cstride;
        for (int x = 0; x < d->width; x += 2) {
            uint8_t y0, y1, u, v, uu, vv;
            pixel(d, x, row, &y0, &u, &v);
            pixel(d, x + 1, row, &y1, &uu, &vv);
            if (d->format == SPA_VIDEO_FORMAT_YUY2) {
                line[2 * x] = y0; line[2 * x + 1] = u; line[2 * x + 2] = y1; line[2 * x + 3] = v;
            } else if (d->format == SPA_VIDEO_FORMAT_UYVY) {
                line[2 * x] = u; line[2 * x + 1] = y0; line[2 * x + 2] = v; line[2 * x + 3] = y1;
            } else {
                line[x] = y0;
                line[x + 1] = y1;
                if (d->format == SPA_VIDEO_FORMAT_NV12) {
                    cline[x] = u;
                    cline[x + 1] = v;
                } else {
                    cline[x / 2] = u;
                    vline[x / 2] = v;
                }
            }
        }
        for (int r = first + 1; r < last; r++) {
            memcpy((packed ? p : luma) + (size_t)r * stride, line, (size_t)stride);
            if (!packed && !(r & 1)) {
                memcpy(chroma + (size_t)(r / 2) * cstride, cline, (size_t)cstride);
                if (d->format == SPA_VIDEO_FORMAT_I420)
                    memcpy(cr + (size_t)(r / 2) * cstride, vline, (size_t)cstride);
            }
        }
    }
}

static int stride_of(const struct data *d)
{
    switch (d->format) {
    case SPA_VIDEO_FORMAT_YUY2:
    case SPA_VIDEO_FORMAT_UYVY: return SPA_ROUND_UP_N(d->width * 2, 4);
    default: return SPA_ROUND_UP_N(d->width, 4);
    }
}

static size_t frame_size(const struct data *d)
{
    const size_t stride = (size_t)stride_of(d);
    if (d->format == SPA_VIDEO_FORMAT_NV12 || d->format == SPA_VIDEO_FORMAT_I420)
        return stride * d->height + stride * (d->height / 2);
    return stride * d->height;
}

static void on_process(void *userdata)
{
    struct data *d = userdata;
    struct pw_buffer *b = pw_stream_dequeue_buffer(d->stream);
    if (b == NULL)
        return; /* the client holds every buffer: this tick is skipped */
    struct spa_buffer *buf = b->buffer;
    uint8_t *p = buf->datas[0].data;
    if (p == NULL || buf->datas[0].maxsize < frame_size(d)) {
        pw_stream_queue_buffer(d->stream, b);
        return;
    }
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (d->flash) {
        /* Within half a frame of a whole second. */
        const long half = 500000000L / d->fps;
        d->flash_now = now.tv_nsec < half || now.tv_nsec >= 1000000000L - half;
    }
    struct spa_meta_header *h = spa_buffer_find_meta_data(buf, SPA_META_Header, sizeof(*h));
    if (h) {
        h->pts = SPA_TIMESPEC_TO_NSEC(&now);
        h->flags = 0;
        h->seq = d->counter;
        h->dts_offset = 0;
    }
    fill(d, p, stride_of(d));
    buf->datas[0].chunk->offset = 0;
    buf->datas[0].chunk->size = (uint32_t)frame_size(d);
    buf->datas[0].chunk->stride = stride_of(d);
    d->counter++;
    pw_stream_queue_buffer(d->stream, b);
}

static void on_timeout(void *userdata, uint64_t expirations)
{
    struct data *d = userdata;
    (void)expirations;
    pw_stream_trigger_process(d->stream);
}

static void on_state_changed(void *userdata, enum pw_stream_state old, enum pw_stream_state state, const char *error)
{
    struct data *d = userdata;
    (void)old;
    fprintf(stderr, "pw-virtual-camera: %s%s%s\n", pw_stream_state_as_string(state), error ? ": " : "", error ? error : "");
    struct pw_loop *loop = pw_main_loop_get_loop(d->loop);
    if (state == PW_STREAM_STATE_STREAMING) {
        struct timespec interval = {0, 1000000000L / d->fps};
        if (d->flash) {
            /* Ticks on whole seconds: the flash frame is taken at the beep. */
            struct timespec first;
            clock_gettime(CLOCK_MONOTONIC, &first);
            first.tv_sec += 1;
            first.tv_nsec = 0;
            pw_loop_update_timer(loop, d->timer, &first, &interval, true);
        } else {
            struct timespec first = {0, 1};
            pw_loop_update_timer(loop, d->timer, &first, &interval, false);
        }
    } else {
        pw_loop_update_timer(loop, d->timer, NULL, NULL, false);
    }
    if (state == PW_STREAM_STATE_ERROR)
        pw_main_loop_quit(d->loop);
}

static void on_param_changed(void *userdata, uint32_t id, const struct spa_pod *param)
{
    struct data *d = userdata;
    if (param == NULL || id != SPA_PARAM_Format)
        return;
    uint8_t storage[1024];
    struct spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    const struct spa_pod *params[2];
    params[0] = spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers,
        SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(8, 2, MAX_BUFFERS),
        SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
        SPA_PARAM_BUFFERS_size, SPA_POD_Int((int)frame_size(d)),
        SPA_PARAM_BUFFERS_stride, SPA_POD_Int(stride_of(d)),
        SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr)));
    params[1] = spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta,
        SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(sizeof(struct spa_meta_header)));
    pw_stream_update_params(d->stream, params, 2);
}

static const struct pw_stream_events stream_events = {
    PW_VERSION_STREAM_EVENTS,
    .state_changed = on_state_changed,
    .param_changed = on_param_changed,
    .process = on_process,
};

static void quit(void *userdata, int signal_number)
{
    struct data *d = userdata;
    (void)signal_number;
    pw_main_loop_quit(d->loop);
}

int main(int argc, char *argv[])
{
    struct data d = {0};
    if (argc != 6 && !(argc == 7 && !strcmp(argv[6], "flash"))) {
        fprintf(stderr, "usage: %s NAME FORMAT WIDTH HEIGHT FPS [flash] (FORMAT: YUY2, UYVY, NV12, I420)\n", argv[0]);
        return 2;
    }
    d.flash = argc == 7;
    const char *name = argv[1];
    if (!strcmp(argv[2], "YUY2")) d.format = SPA_VIDEO_FORMAT_YUY2;
    else if (!strcmp(argv[2], "UYVY")) d.format = SPA_VIDEO_FORMAT_UYVY;
    else if (!strcmp(argv[2], "NV12")) d.format = SPA_VIDEO_FORMAT_NV12;
    else if (!strcmp(argv[2], "I420")) d.format = SPA_VIDEO_FORMAT_I420;
    else {
        fprintf(stderr, "pw-virtual-camera: unknown format %s\n", argv[2]);
        return 2;
    }
    d.width = atoi(argv[3]);
    d.height = atoi(argv[4]);
    d.fps = atoi(argv[5]);
    if (d.width < 64 || d.height < 64 || d.width > 4096 || d.height > 4096 || (d.width & 3) || (d.height & 1)
        || d.fps < 1 || d.fps > 120) {
        fprintf(stderr, "pw-virtual-camera: size must be 64..4096 (width a multiple of 4, height even), rate 1..120\n");
        return 2;
    }
    d.bar_y = malloc((size_t)d.width);
    d.bar_u = malloc((size_t)d.width);
    d.bar_v = malloc((size_t)d.width);
    for (int x = 0; x < d.width; x++)
        bar_colour(x * 8 / d.width, d.height, &d.bar_y[x], &d.bar_u[x], &d.bar_v[x]);

    pw_init(&argc, &argv);
    d.loop = pw_main_loop_new(NULL);
    struct pw_loop *loop = pw_main_loop_get_loop(d.loop);
    pw_loop_add_signal(loop, SIGINT, quit, &d);
    pw_loop_add_signal(loop, SIGTERM, quit, &d);
    d.timer = pw_loop_add_timer(loop, on_timeout, &d);

    struct pw_properties *props = pw_properties_new(
        PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_ROLE, "Camera", PW_KEY_NODE_NAME, name,
        PW_KEY_NODE_DESCRIPTION, name, PW_KEY_PRIORITY_SESSION, "100", NULL);
    d.stream = pw_stream_new_simple(loop, name, props, &stream_events, &d);

    uint8_t storage[1024];
    struct spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    const struct spa_pod *params[1];
    params[0] = spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat,
        SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
        SPA_FORMAT_VIDEO_format, SPA_POD_Id(d.format),
        SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&SPA_RECTANGLE((uint32_t)d.width, (uint32_t)d.height)),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&SPA_FRACTION((uint32_t)d.fps, 1)));
    int res = pw_stream_connect(d.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                                PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS, params, 1);
    if (res < 0) {
        fprintf(stderr, "pw-virtual-camera: cannot connect: %s\n", strerror(-res));
        return 1;
    }
    pw_main_loop_run(d.loop);
    pw_stream_destroy(d.stream);
    pw_main_loop_destroy(d.loop);
    pw_deinit();
    free(d.bar_y);
    free(d.bar_u);
    free(d.bar_v);
    return 0;
}
