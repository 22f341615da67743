/*
 * A virtual microphone for the device rig: a PipeWire Audio/Source node,
 * 48 kHz mono float, that drives its graph as a sound card does: a cycle
 * each time a quantum's worth of samples has been "captured", the buffer
 * holding exactly that quantum and stamped with the monotonic time of its
 * first sample (SPA header meta).
 *
 *   pw-virtual-mic NAME
 *
 * The sound is a quiet 440 Hz sine (amplitude 0.1) with a loud 1 kHz beep
 * (amplitude 0.6, 100 ms) starting at every whole second of the monotonic
 * clock. A virtual camera started with `flash` shows a white picture at the
 * same instants, so a recording of both can be checked for A/V sync.
 * Stops on SIGTERM / SIGINT.
 */
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/param/buffers.h>
#include <spa/buffer/meta.h>

#include <errno.h>
#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define RATE 48000

struct data {
    struct pw_main_loop *loop;
    struct spa_source *timer;
    struct pw_stream *stream;
    int64_t next_ns; /* monotonic time of the next buffer's first sample; 0 before the first */
    int64_t period;  /* samples per cycle the timer is set for */
};

static int64_t now_ns(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return SPA_TIMESPEC_TO_NSEC(&now);
}

static float sample_at(int64_t index, int64_t start_ns)
{
    /* Whole nanoseconds keep the second boundaries exact. */
    const int64_t t_ns = start_ns + index * 1000000000LL / RATE;
    const double t = (double)t_ns / 1e9;
    const int64_t into_second = t_ns % 1000000000LL;
    float v = (float)(0.1 * sin(2 * M_PI * 440 * t));
    if (into_second < 100000000LL)
        v += (float)(0.6 * sin(2 * M_PI * 1000 * (double)into_second / 1e9));
    return v;
}

static void on_process(void *userdata)
{
    struct data *d = userdata;
    struct pw_buffer *b = pw_stream_dequeue_buffer(d->stream);
    if (b == NULL)
        return;
    struct spa_buffer *buf = b->buffer;
    float *out = buf->datas[0].data;
    if (out == NULL) {
        pw_stream_queue_buffer(d->stream, b);
        return;
    }
    int64_t n = b->requested ? (int64_t)b->requested : 1024;
    const int64_t room = buf->datas[0].maxsize / sizeof(float);
    if (n > room)
        n = room;
    /* The quantum that has just been captured; after a skipped cycle the
     * timeline starts again from now. */
    const int64_t quantum_ns = n * 1000000000LL / RATE;
    const int64_t now = now_ns();
    int64_t start = d->next_ns;
    if (start == 0 || llabs(now - quantum_ns - start) > 2 * quantum_ns)
        start = now - quantum_ns;
    for (int64_t i = 0; i < n; i++)
        out[i] = sample_at(i, start);
    d->next_ns = start + quantum_ns;
    if (n != d->period) {
        /* Cycles come each time a quantum has been captured. */
        d->period = n;
        const int64_t wake = d->next_ns + quantum_ns;
        struct timespec at = {(time_t)(wake / 1000000000LL), (long)(wake % 1000000000LL)};
        struct timespec every = {(time_t)(quantum_ns / 1000000000LL), (long)(quantum_ns % 1000000000LL)};
        pw_loop_update_timer(pw_main_loop_get_loop(d->loop), d->timer, &at, &every, true);
    }
    struct spa_meta_header *h = spa_buffer_find_meta_data(buf, SPA_META_Header, sizeof(*h));
    if (h) {
        h->pts = start;
        h->flags = 0;
        h->seq++;
        h->dts_offset = 0;
    }
    buf->datas[0].chunk->offset = 0;
    buf->datas[0].chunk->stride = sizeof(float);
    buf->datas[0].chunk->size = (uint32_t)(n * sizeof(float));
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
    fprintf(stderr, "pw-virtual-mic: %s%s%s\n", pw_stream_state_as_string(state), error ? ": " : "", error ? error : "");
    struct pw_loop *loop = pw_main_loop_get_loop(d->loop);
    if (state == PW_STREAM_STATE_STREAMING) {
        d->next_ns = 0;
        d->period = 1024;
        struct timespec first = {0, 1};
        struct timespec every = {0, 1024 * 1000000000L / RATE};
        pw_loop_update_timer(loop, d->timer, &first, &every, false);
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
    const int size = 8192 * (int)sizeof(float); /* the largest quantum */
    params[0] = spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers,
        SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(8, 2, 16),
        SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
        SPA_PARAM_BUFFERS_size, SPA_POD_Int(size),
        SPA_PARAM_BUFFERS_stride, SPA_POD_Int((int)sizeof(float)));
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
    if (argc != 2) {
        fprintf(stderr, "usage: %s NAME\n", argv[0]);
        return 2;
    }
    const char *name = argv[1];
    pw_init(&argc, &argv);
    d.loop = pw_main_loop_new(NULL);
    struct pw_loop *loop = pw_main_loop_get_loop(d.loop);
    pw_loop_add_signal(loop, SIGINT, quit, &d);
    pw_loop_add_signal(loop, SIGTERM, quit, &d);

    struct pw_properties *props = pw_properties_new(
        PW_KEY_MEDIA_CLASS, "Audio/Source", PW_KEY_NODE_NAME, name, PW_KEY_NODE_DESCRIPTION, name,
        PW_KEY_PRIORITY_SESSION, "100", "audio.channels", "1", "audio.position", "MONO", NULL);
    d.timer = pw_loop_add_timer(loop, on_timeout, &d);
    d.stream = pw_stream_new_simple(loop, name, props, &stream_events, &d);

    uint8_t storage[1024];
    struct spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    const struct spa_pod *params[1];
    params[0] = spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat,
        &SPA_AUDIO_INFO_RAW_INIT(.format = SPA_AUDIO_FORMAT_F32, .rate = RATE, .channels = 1,
                                 .position = {SPA_AUDIO_CHANNEL_MONO}));
    int res = pw_stream_connect(d.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                                PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS, params, 1);
    if (res < 0) {
        fprintf(stderr, "pw-virtual-mic: cannot connect: %s\n", strerror(-res));
        return 1;
    }
    pw_main_loop_run(d.loop);
    pw_stream_destroy(d.stream);
    pw_main_loop_destroy(d.loop);
    pw_deinit();
    return 0;
}
