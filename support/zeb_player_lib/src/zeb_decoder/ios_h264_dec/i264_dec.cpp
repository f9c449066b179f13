// The back end's operations: path choice at analysis, packet separation
// (waiting and buffering while sections are prepared), seek, close and the
// queries; everything else goes to the wrapped FFmpeg back end.
//
// Who moves the flags between the threads:
//   switch_pending   set by analysis and seek; cleared by delivery
//   first_pending    set by analysis and seek; cleared by the end of a
//                    prepare pass or by the thread's exit
//   prepare_request  set by call-function 3, separation (first section)
//                    and delivery; cleared by the end of a pass or the
//                    thread's exit; analysis and seek clear it too
//   next_pending     set and cleared by delivery; analysis and seek clear it
//   initial_open     set by analysis; cleared by the end of a pass and by
//                    separation after its first wait
//   soft_first_picture  set by the prepare thread; cleared by delivery
#include <cstring>
#include <new>
#include <unistd.h>

#include "i264_dec.h"
#include "i264_rules.h"
#include "zeb_dec_backends.h"

namespace
{

// Wraps the FFmpeg back end's table of operations and adds a second path for H.264 video, which is
// prepared in sections by a thread. Analysis picks the path for each opened media and records it
// in the hardware flag; the operations that differ between the paths test that flag and otherwise
// pass the wrapped object on to FFmpeg. On the section path, separation asks for a section and
// waits for it, and decoding hands over to i264_deliver. Seek, close and destroy join the thread
// before they touch the held packet or the FFmpeg object.
constexpr uint32_t kSeparateWait = 10000;

// One table for all decoders. hwdec_fill_ops fills it and must have run before any operation here
// is called.
zeb_dec_ops g_ff;

i264_dec *as_i264(void *dec)
{
    return static_cast<i264_dec *>(dec);
}

// A null decoder counts as software, so callers on that branch still have to test d before they
// read d->ff.
bool hardware(const i264_dec *d)
{
    return d != nullptr && d->hardware.load() != 0;
}

void start_thread(i264_dec *d)
{
    // Cleared before the thread exists, because stop_thread leaves the flag set.
    d->stop.store(0);
    d->thread.store(zeb_thread_create(prepare_thread, d));
}

void stop_thread(i264_dec *d)
{
    d->stop.store(1);
    // The exchange takes the handle away, so a second call finds null and joins nothing. Destroy
    // after close relies on this.
    zeb_thread *thread = d->thread.exchange(nullptr);
    if (thread != nullptr)
        zeb_thread_join(thread, nullptr);
}

// The flags of a fresh section pipeline, at open and after every seek.
void restart_pipeline(i264_dec *d)
{
    d->prepare_request.store(0);
    d->first_pending.store(1);
    // The limit goes back to the starting value that analysis worked out for this media, so
    // analysis must set initial_limit before it calls here.
    d->limit = d->initial_limit;
    d->last_video_ts = -1;
    d->switch_pending.store(1);
    d->next_pending.store(0);
    d->ended.store(0);
    d->soft_first_picture.store(0);
    if (d->owner != nullptr)
        d->owner->video_finished.store(0);
    // Started last, so that the new thread finds the flags already reset.
    start_thread(d);
}

// The hook is loaded once, so the test and the call use the same pointer even if another thread
// replaces it in between.
void call_hook(std::atomic<zeb_blocked_hook> &hook, std::atomic<void *> &argument)
{
    zeb_blocked_hook h = hook.load();
    if (h != nullptr)
        h(argument.load());
}

int i264_dec_init(const zeb_io_hooks *hooks)
{
    return g_ff.init(hooks);
}

void i264_dec_uninit(void)
{
    g_ff.uninit();
}

// Returns null without an owner, without memory or when FFmpeg cannot create its object, and
// leaves nothing allocated here in those cases. An empty path in section 0 marks a decoder without
// section files; choose_hardware tests for it.
void *i264_dec_create(const char *name, zeb_dec_owner *owner)
{
    if (owner == nullptr)
        return nullptr;
    i264_dec *d = new (std::nothrow) i264_dec;
    if (d == nullptr)
        return nullptr;
    d->owner = owner;
    d->ff = static_cast<ffdec *>(g_ff.create(name, owner));
    if (d->ff == nullptr) {
        delete d;
        return nullptr;
    }
    // Without section files the media plays in software.
    if (init_i264_temp_files(d) != 0)
        d->sections[0].path[0] = '\0';
    return d;
}

void i264_dec_destroy(void *dec)
{
    i264_dec *d = as_i264(dec);
    if (d == nullptr)
        return;
    // The thread has to be gone before the packet, the FFmpeg object and the sections are released
    // below.
    stop_thread(d);
    av_packet_free(&d->held);
    g_ff.destroy(d->ff);
    for (i264_section &s : d->sections) {
        reset_temp_file(&s);
        if (s.path[0] != '\0')
            unlink(s.path);
    }
    delete d;
}

// The answer is the software format until analysis has chosen the section path, and also for a
// null decoder.
int i264_dec_get_decoder_format(void *dec)
{
    return hardware(as_i264(dec)) ? ZEB_DEC_FORMAT_HW : ZEB_DEC_FORMAT_HW_SOFTWARE;
}

void i264_dec_close(void *dec)
{
    i264_dec *d = as_i264(dec);
    if (d == nullptr)
        return;
    if (hardware(d)) {
        // Same order as in destroy: the thread ends first, then what it works with is released.
        // The object itself remains until destroy.
        stop_thread(d);
        av_packet_free(&d->held);
        g_ff.close(d->ff);
        d->config.clear();
        for (i264_section &s : d->sections)
            reset_temp_file(&s);
        return;
    }
    g_ff.close(d->ff);
}

int i264_dec_get_video_frame_type(void *dec)
{
    i264_dec *d = as_i264(dec);
    return hardware(d) ? I264_NATIVE_TYPE : g_ff.get_video_frame_type(d != nullptr ? d->ff : nullptr);
}

void i264_dec_set_dst_video_frame_type(void *dec, int type)
{
    i264_dec *d = as_i264(dec);
    if (d == nullptr)
        return;
    // Kept here and passed on as well, so the type is known on either path, even when it is set
    // before analysis has chosen one.
    d->requested_type.store(type);
    g_ff.set_dst_video_frame_type(d->ff, type);
}

// Whether the analysed media takes the section path.
bool choose_hardware(i264_dec *d)
{
    ffdec *ff = d->ff;
    const char *format = ff->format->iformat != nullptr ? ff->format->iformat->name : nullptr;
    // Only the first three letters are compared, in either case, and a match keeps the media off
    // the section path.
    if (format != nullptr && strncasecmp(format, "avi", 3) == 0)
        d->avi = 1;
    // The checks for the video context and index must come before the stream is looked up below,
    // where a negative index would read outside the array.
    if (d->avi || ff->video_ctx == nullptr || ff->video_index < 0 || d->sections[0].path[0] == '\0')
        return false;
    const AVCodecParameters *par = ff->format->streams[ff->video_index]->codecpar;
    // Borrows the stream's extradata for the length of the test; only media that passes gets its
    // own copy in config.
    i264_media media = {format, par->codec_id == AV_CODEC_ID_H264 ? 1 : 0,
                        i264_avcc_refs(par->extradata, size_t(par->extradata_size)),
                        par->extradata, size_t(par->extradata_size)};
    if (!i264_use_hardware_path(&media) || ff->width <= 0 || ff->height <= 0)
        return false;
    d->config.assign(par->extradata, par->extradata + par->extradata_size);
    // Read from the configuration record just copied, so it has to follow the assign.
    d->nal_length_size = i264_nal_length_size(d->config.data(), d->config.size());
    // FFmpeg's YUVJ420P is 4:2:0 video with full-range values, unlike plain YUV420P.
    d->full_range = ff->video_ctx->pix_fmt == AV_PIX_FMT_YUVJ420P ? 1 : 0;
    return true;
}

// Returns 1 for both paths and 0 only for a null decoder or when FFmpeg's own analysis fails.
// Media that does not suit the section path is not an error; it plays in software.
int i264_dec_analyze_info(void *dec)
{
    i264_dec *d = as_i264(dec);
    if (d == nullptr || !g_ff.analyze_info(d->ff))
        return 0;
    if (!choose_hardware(d)) {
        d->hardware.store(0);
        return 1;
    }
    d->hardware.store(1);
    // Both limits depend on the video's width and the device's width, so they can be worked out
    // only after FFmpeg has found the size.
    i264_section_limits limits = i264_limits_for_width(d->ff->width, g_zeb_device_width.load());
    d->initial_limit = limits.initial;
    d->maximum_limit = limits.maximum;
    // Set before the pipeline starts, since the thread clears it at the end of a pass. It keeps
    // the first wait in separation from being reported as buffering.
    d->initial_open.store(1);
    restart_pipeline(d);
    return 1;
}

int64_t i264_dec_seek(void *dec, int64_t seconds)
{
    i264_dec *d = as_i264(dec);
    if (!hardware(d))
        return g_ff.seek(d != nullptr ? d->ff : nullptr, seconds);
    // The thread reads packets from the same FFmpeg object, so it must end before the position
    // moves. The held packet belongs to the old position and is dropped.
    stop_thread(d);
    av_packet_free(&d->held);
    int64_t result = g_ff.seek(d->ff, seconds);
    // Runs whatever the seek returned, so the thread that was stopped above is always replaced;
    // the result goes to the caller unchanged.
    restart_pipeline(d);
    return result;
}

zeb_frame_buffer *i264_dec_decode_next_video_frame(void *dec, void *packet,
                                                   zeb_buffer_provider provider,
                                                   zeb_dec_owner *owner)
{
    i264_dec *d = as_i264(dec);
    if (!hardware(d))
        return g_ff.decode_next_video_frame(d != nullptr ? d->ff : nullptr, packet, provider,
                                            owner);
    // The packet argument plays no part on this path, because frames come from the prepared
    // sections.
    return owner != nullptr ? i264_deliver(d, provider, owner) : nullptr;
}

// Called in a loop by the control thread in place of reading packets: the
// prepare thread reads them. Waits (with the buffering callbacks, except at
// the initial open) while no section is ready.
int i264_dec_separate_packet(void *dec, queue_new *video, queue_new *audio, queue_new *subtitle)
{
    i264_dec *d = as_i264(dec);
    if (!hardware(d))
        return g_ff.separate_packet(d != nullptr ? d->ff : nullptr, video, audio, subtitle);
    // The first section is asked for only once: a request that is already set, perhaps by the
    // prepare call, is left alone.
    if (d->first_pending.load() && !d->prepare_request.load())
        d->prepare_request.store(1);
    // With 30 frames in the section, a next index of 29 still leaves one to deliver and 30 leaves
    // none.
    auto current_has_frames = [d] {
        const i264_section &s = d->sections[d->current.load()];
        return s.next_index.load() < s.frame_count.load();
    };
    // Two cases need a wait: the first section is not ready, or another pass is requested and the
    // current section is used up. A request made while frames remain does not hold anything up.
    if (!d->ended.load() && (d->first_pending.load() ||
                             (d->prepare_request.load() && !current_has_frames()))) {
        // Read once, because the prepare thread clears the flag during the wait. Reading it again
        // afterwards could call the end hook without the start hook.
        const bool initial = d->initial_open.load() != 0;
        if (!initial)
            call_hook(d->blocked_start, d->blocked_start_argument);
        // A stop request also ends the wait, so the control thread is not held here when no
        // section will come.
        while (!d->stop.load() &&
               (d->first_pending.load() || (d->prepare_request.load() && !current_has_frames())))
            zeb_sleep(kSeparateWait);
        if (!initial)
            call_hook(d->blocked_end, d->blocked_end_argument);
        // From now on a wait is reported through the hooks, also after a seek, which does not set
        // the flag again.
        d->initial_open.store(0);
    }
    // This call reads no packets itself, so the sleep keeps the caller's loop from spinning.
    zeb_sleep(kSeparateWait);
    return d->ended.load() ? -1 : 0;
}

int i264_dec_get_decoded_frame_length(void *dec)
{
    i264_dec *d = as_i264(dec);
    if (!hardware(d))
        return g_ff.get_decoded_frame_length(d != nullptr ? d->ff : nullptr);
    // Two bytes for each pixel: 1280 x 720 gives 1843200.
    return d->ff->width * d->ff->height * 2;
}

void i264_dec_set_blocked_start_func(void *dec, zeb_blocked_hook hook, void *argument)
{
    i264_dec *d = as_i264(dec);
    if (d == nullptr)
        return;
    // The argument is stored before the hook, since call_hook loads them in the opposite order. A
    // thread that sees the new hook therefore sees its argument too.
    d->blocked_start_argument.store(argument);
    d->blocked_start.store(hook);
}

void i264_dec_set_blocked_end_func(void *dec, zeb_blocked_hook hook, void *argument)
{
    i264_dec *d = as_i264(dec);
    if (d == nullptr)
        return;
    // Argument first, for the same reason as with the start hook.
    d->blocked_end_argument.store(argument);
    d->blocked_end.store(hook);
}

int i264_dec_get_buffered_percents(void *dec)
{
    i264_dec *d = as_i264(dec);
    if (!hardware(d))
        return g_ff.get_buffered_percents(d != nullptr ? d->ff : nullptr);
    return d->buffered_percent.load();
}

// Codes 0 and 1 framed the delivering thread's work on the tablet; Linux
// needs nothing there.
int i264_dec_call_func(void *dec, int code, void *argument)
{
    i264_dec *d = as_i264(dec);
    if (d == nullptr)
        return -1;
    if (!hardware(d)) {
        // What FFmpeg makes of the code is not reported: the software path returns 0 for every
        // code.
        g_ff.call_func(d->ff, code, argument);
        return 0;
    }
    switch (code) {
    case ZEB_DEC_CALL_VIDEO_START:
    case ZEB_DEC_CALL_VIDEO_END:
        return 0;
    case ZEB_DEC_CALL_STOP:
        // Only raises the flag, which also ends a wait in separation. The join is left to seek,
        // close or destroy, so this call does not block.
        d->stop.store(1);
        return 0;
    case ZEB_DEC_CALL_PREPARE:
        // The same test as in separation, so whichever comes first makes the request and the other
        // changes nothing.
        if (d->first_pending.load() && !d->prepare_request.load())
            d->prepare_request.store(1);
        return 0;
    default:
        return ZEB_DEC_NOT_HANDLED;
    }
}

int i264_dec_get_value(void *dec, int kind, void *out)
{
    if (out == nullptr)
        return -1;
    // Answered before the decoder is looked at, because it does not depend on one; a null decoder
    // is fine for this kind. The caller's out must point to an int32_t.
    if (kind == 1) {
        *static_cast<int32_t *>(out) = i264_dec_get_hardware_broken();
        return 0;
    }
    i264_dec *d = as_i264(dec);
    if (d == nullptr)
        return -1;
    if (!hardware(d))
        return g_ff.get_value(d->ff, kind, out);
    // Kind 0 is the only other one this path answers, and out must then point to a
    // zeb_video_geometry.
    if (kind != 0)
        return ZEB_DEC_NOT_HANDLED;
    zeb_video_geometry *g = static_cast<zeb_video_geometry *>(out);
    g->width = d->ff->width;
    g->height = d->ff->height;
    // With a device width of 1024, a video 720 wide reports 720 for both strides, while one 1280
    // wide reports the line sizes stored in the decoder.
    if (g->width < g_zeb_device_width.load()) {
        g->y_stride = g->u_stride = g->width;
    } else {
        g->y_stride = d->line_sizes[0].load();
        g->u_stride = d->line_sizes[1].load();
    }
    g->v_stride = 0;
    return 0;
}

int i264_dec_get_container_type(void *dec)
{
    i264_dec *d = as_i264(dec);
    return d != nullptr ? g_ff.get_container_type(d->ff) : ZEB_CONTAINER_OTHER;
}

// The operations that go to the FFmpeg back end unchanged take the wrapped
// object in place of ours.
template <auto Slot, typename R, typename... A> R forward_ff(void *dec, A... args)
{
    // Slot names a member of the table, so the call goes through what g_ff holds at that moment. R
    // and A must match the slot's own signature, and a null decoder is passed on as null.
    i264_dec *d = as_i264(dec);
    return (g_ff.*Slot)(d != nullptr ? d->ff : nullptr, args...);
}

} // namespace

// Fills the caller's table with this back end's operations. A slot that is not set below keeps
// FFmpeg's function, which would then be handed an i264_dec in place of its own object, so a new
// slot that takes a decoder needs a line here, forward_ff if nothing else.
void hwdec_fill_ops(zeb_dec_ops *ops)
{
    // Must come first: the copy below and every forwarded call take their functions from g_ff.
    ffdec_fill_ops(&g_ff);
    *ops = g_ff;
    ops->init = i264_dec_init;
    ops->uninit = i264_dec_uninit;
    ops->create = i264_dec_create;
    ops->destroy = i264_dec_destroy;
    ops->get_decoder_format = i264_dec_get_decoder_format;
    ops->close = i264_dec_close;
    ops->get_video_frame_type = i264_dec_get_video_frame_type;
    ops->set_dst_video_frame_type = i264_dec_set_dst_video_frame_type;
    ops->get_info_offset = forward_ff<&zeb_dec_ops::get_info_offset, int64_t>;
    ops->analyze_info = i264_dec_analyze_info;
    ops->get_video_codec_id = forward_ff<&zeb_dec_ops::get_video_codec_id, int>;
    ops->get_audio_codec_id = forward_ff<&zeb_dec_ops::get_audio_codec_id, int>;
    ops->get_bit_rate = forward_ff<&zeb_dec_ops::get_bit_rate, int64_t>;
    ops->get_file_size = forward_ff<&zeb_dec_ops::get_file_size, int64_t>;
    ops->get_width = forward_ff<&zeb_dec_ops::get_width, int>;
    ops->get_height = forward_ff<&zeb_dec_ops::get_height, int>;
    ops->get_frame_per_second = forward_ff<&zeb_dec_ops::get_frame_per_second, int>;
    ops->get_sample_rate = forward_ff<&zeb_dec_ops::get_sample_rate, int>;
    ops->get_num_of_channels = forward_ff<&zeb_dec_ops::get_num_of_channels, int>;
    ops->get_length_by_seconds = forward_ff<&zeb_dec_ops::get_length_by_seconds, int64_t>;
    ops->get_position_by_seconds = forward_ff<&zeb_dec_ops::get_position_by_seconds, int64_t>;
    ops->get_stream_info =
        forward_ff<&zeb_dec_ops::get_stream_info, void, int *, int *, int *>;
    ops->seek = i264_dec_seek;
    ops->get_keytimes_by_filepos =
        forward_ff<&zeb_dec_ops::get_keytimes_by_filepos, int64_t, int64_t>;
    ops->get_filepos_by_keytimes =
        forward_ff<&zeb_dec_ops::get_filepos_by_keytimes, int64_t, int64_t>;
    ops->get_next_frame_offset = forward_ff<&zeb_dec_ops::get_next_frame_offset, int64_t>;
    ops->get_next_frame_size = forward_ff<&zeb_dec_ops::get_next_frame_size, int>;
    ops->get_decoded_frame_length = i264_dec_get_decoded_frame_length;
    ops->set_blocked_start_func = i264_dec_set_blocked_start_func;
    ops->set_blocked_end_func = i264_dec_set_blocked_end_func;
    ops->get_buffered_percents = i264_dec_get_buffered_percents;
    ops->decode_next_video_frame = i264_dec_decode_next_video_frame;
    ops->decode_next_audio_frame =
        forward_ff<&zeb_dec_ops::decode_next_audio_frame, zeb_audio_chunk *, void *>;
    ops->separate_packet = i264_dec_separate_packet;
    ops->get_packet_ts = forward_ff<&zeb_dec_ops::get_packet_ts, int, void *, int64_t *>;
    ops->call_func = i264_dec_call_func;
    ops->get_value = i264_dec_get_value;
    ops->get_container_type = i264_dec_get_container_type;
}
