/*
 * Opens a movie with FFmpeg and gathers what the player needs before decoding: chosen streams,
 * opened decoders, picture and sound format, duration and subtitle details. The state lives in one
 * ffdec object, which ffdec_create makes, ffdec_analyze_info fills, ffdec_close empties and
 * ffdec_destroy frees. Analysis starts with a close, so it can be repeated, and a failed one may
 * leave parts open until the next close. ffdec_init has to store the input hooks before a network
 * movie is opened. Changing the subtitle stream takes a select followed by a new subtitle
 * analysis.
 */
#include "zeb_ffdec.h"

#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
}

#include "zeb_dec_backends.h"
#include "zeb_platform.h"
#include "zeb_play_report.h"
#include "zeb_port.h"

// Nonzero makes ffdec_analyze_info refuse a movie whose chosen audio is Dolby. It is read during
// analysis, so setting it later does not undo one that has succeeded.
std::atomic<uint8_t> zeb_disable_dolby{0};

namespace
{

zeb_io_hooks g_hooks;
// One value for the whole library: a successful analysis overwrites it, so with several decoders
// the last one analysed decides.
std::atomic<int> g_flv_seek_mode{0};

// A real Motion JPEG movie matches as well, so its picture stream is passed over and it opens for
// its sound, if it has one.
bool is_cover_picture(AVCodecID id)
{
    return id == AV_CODEC_ID_MJPEG || id == AV_CODEC_ID_MJPEGB || id == AV_CODEC_ID_LJPEG ||
           id == AV_CODEC_ID_JPEGLS || id == AV_CODEC_ID_JPEG2000;
}

bool is_dolby(AVCodecID id)
{
    return id == AV_CODEC_ID_AC3 || id == AV_CODEC_ID_MLP || id == AV_CODEC_ID_EAC3;
}

bool is_whole_packet_audio(AVCodecID id)
{
    return id == AV_CODEC_ID_AMR_NB || id == AV_CODEC_ID_AMR_WB || id == AV_CODEC_ID_MP3 ||
           id == AV_CODEC_ID_FLAC || id == AV_CODEC_ID_COOK || id == AV_CODEC_ID_APE ||
           id == AV_CODEC_ID_WMAPRO;
}

// 0 means no letter, which fill_subtitle_record takes as a stream it cannot use.
char subtitle_kind_letter(const AVCodecParameters *par)
{
    switch (par->codec_id) {
    case AV_CODEC_ID_DVD_SUBTITLE:
        return 'v';
    case AV_CODEC_ID_DVB_SUBTITLE:
        return 'b';
    case AV_CODEC_ID_TEXT:
    case AV_CODEC_ID_SUBRIP:
    case AV_CODEC_ID_WEBVTT:
        return 't';
    case AV_CODEC_ID_XSUB:
        return 'x';
    case AV_CODEC_ID_SSA:
    case AV_CODEC_ID_ASS:
        return 'a';
    case AV_CODEC_ID_MOV_TEXT:
        return 'm';
    case AV_CODEC_ID_HDMV_PGS_SUBTITLE:
        return 'p';
    case AV_CODEC_ID_DVB_TELETEXT:
        return 'd';
    case AV_CODEC_ID_EIA_608:
        return 'c';
    default:
        // Closed captions can also be told by their tag when the codec id is none of the above.
        return par->codec_tag == MKTAG('c', '6', '0', '8') ? 'c' : 0;
    }
}

// The record owns its extradata, which must be freed before the assignment wipes the pointer. The
// index then becomes -1 because 0 is a valid stream number.
void clear_subtitle_record(ffdec_subtitle_record *record)
{
    av_freep(&record->extradata);
    *record = ffdec_subtitle_record{};
    record->stream_index = -1;
}

// Replaces the record with the current subtitle stream's; false for a codec
// without kind letter.
bool fill_subtitle_record(ffdec *d)
{
    // Cleared before the checks, so a false return leaves an empty record and not the previous
    // stream's.
    clear_subtitle_record(&d->subtitle);
    if (d->subtitle_index < 0)
        return false;
    const AVStream *st = d->format->streams[d->subtitle_index];
    char kind = subtitle_kind_letter(st->codecpar);
    if (kind == 0)
        return false;
    d->subtitle.stream_index = d->subtitle_index;
    d->subtitle.kind = kind;
    d->subtitle.is_default = (st->disposition & AV_DISPOSITION_DEFAULT) != 0;
    if (st->codecpar->extradata_size > 0) {
        // A copy, so the record does not depend on the container's memory. If it fails, the size
        // stays 0 and the record still counts as filled.
        d->subtitle.extradata = static_cast<uint8_t *>(
            av_memdup(st->codecpar->extradata, size_t(st->codecpar->extradata_size)));
        if (d->subtitle.extradata != nullptr)
            d->subtitle.extradata_size = st->codecpar->extradata_size;
    }
    return true;
}

// Opens the stream's decoder; `pictures` is the back end that gives it its
// picture buffers, or null for FFmpeg's own.
AVCodecContext *open_decoder(const AVStream *st, ffdec *pictures = nullptr)
{
    const AVCodec *codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (codec == nullptr)
        return nullptr;
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    if (ctx == nullptr)
        return nullptr;
    // Set before avcodec_open2, so the decoder asks the back end for buffers from its first
    // picture on; opaque leads the callback to its ffdec.
    if (pictures != nullptr) {
        ctx->opaque = pictures;
        ctx->get_buffer2 = ffdec_get_picture_buffer;
    }
    // The comma expression sets the packet time base after the parameters are copied and before
    // the decoder opens. avcodec_free_context nulls ctx, so a failure returns null.
    if (avcodec_parameters_to_context(ctx, st->codecpar) < 0 ||
        (ctx->pkt_timebase = st->time_base, avcodec_open2(ctx, codec, nullptr)) < 0)
        avcodec_free_context(&ctx);
    return ctx;
}

// When ffdec_skip_levels answers false, the decoder keeps FFmpeg's default levels.
void apply_skip_levels(ffdec *d)
{
    int loop_filter = 0;
    int frame_skip = 0;
    if (!ffdec_skip_levels(d->video_codec_id, d->video_ctx->width, d->video_ctx->height,
                           zeb_get_cpu_count(), zeb_get_screen_width(), &loop_filter, &frame_skip))
        return;
    d->video_ctx->skip_loop_filter = AVDiscard(loop_filter);
    d->video_ctx->skip_idct = AVDiscard(frame_skip);
    d->video_ctx->skip_frame = AVDiscard(frame_skip);
    if (d->video_codec_id == AV_CODEC_ID_H264 && frame_skip == AVDISCARD_NONREF) {
        // FFmpeg would drop them all: every second one is dropped on packets.
        d->video_ctx->skip_frame = AVDISCARD_DEFAULT;
        d->h264_alternate_skip = 1;
        const uint8_t *extra = d->video_ctx->extradata;
        // In avcC extradata (first byte 1) the low two bits of byte 4 hold the size of the NAL
        // length field minus one: 0xFF gives 3 + 1 = 4. Extradata of another form gives 0.
        d->nal_length_size =
            d->video_ctx->extradata_size >= 7 && extra[0] == 1 ? (extra[4] & 3) + 1 : 0;
    }
}

bool open_video(ffdec *d)
{
    AVStream *st = d->format->streams[d->video_index];
    d->video_ctx = open_decoder(st, d);
    // A picture size FFmpeg could not allocate is no picture to show.
    if (d->video_ctx == nullptr ||
        av_image_check_size(unsigned(d->video_ctx->width), unsigned(d->video_ctx->height), 0,
                            nullptr) < 0 ||
        d->video_ctx->width < 8) {
        // Widths under 8 end here too, since the rounding in ffdec_analyze_info would turn them
        // into 0. With the index back at -1, take_duration passes over the stream.
        avcodec_free_context(&d->video_ctx);
        d->video_index = -1;
        return false;
    }
    d->width = d->video_ctx->width;
    d->height = d->video_ctx->height;
    if (!d->flv_header)
        apply_skip_levels(d);
    zeb_play_report &report = g_zeb_play_report;
    // Written before ffdec_analyze_info rounds the width, so the report shows the decoder's own
    // size.
    snprintf(report.picture_size, sizeof(report.picture_size), "%dx%d", d->width, d->height);
    snprintf(report.decoder_name, sizeof(report.decoder_name), "%s", d->video_ctx->codec->name);
    report.keyint = d->video_ctx->keyint_min > d->video_ctx->refs ? d->video_ctx->keyint_min
                                                                  : d->video_ctx->refs;
    return true;
}

bool open_audio(ffdec *d)
{
    AVStream *st = d->format->streams[d->audio_index];
    d->audio_ctx = open_decoder(st);
    int channels = d->audio_ctx != nullptr ? d->audio_ctx->ch_layout.nb_channels : 0;
    // A decoder that did not open gets no buffer, so the one check below covers a failed open, a
    // failed allocation and a format without channels or rate.
    d->audio_buffer = d->audio_ctx != nullptr
                          ? static_cast<uint8_t *>(zeb_malloc(FFDEC_AUDIO_BUFFER_SIZE))
                          : nullptr;
    if (d->audio_buffer == nullptr || channels <= 0 || d->audio_ctx->sample_rate <= 0) {
        avcodec_free_context(&d->audio_ctx);
        zeb_free(d->audio_buffer);
        d->audio_buffer = nullptr;
        d->audio_index = -1;
        return false;
    }
    d->audio_buffer_size = FFDEC_AUDIO_BUFFER_SIZE;
    d->sample_rate = d->audio_ctx->sample_rate;
    d->channels = channels;
    // More than two channels are mixed down to a stereo pair.
    d->out_channels = channels > 2 ? 2 : channels;
    // Two bytes per 16-bit sample: six channels at 48000 Hz go out as stereo, 48000 * 2 * 2 =
    // 192000.
    d->bytes_per_second = d->sample_rate * d->out_channels * 2;
    return true;
}

// An unknown or negative duration becomes 0, which take_duration reads as none given.
int64_t stream_duration(const AVStream *st)
{
    return st->duration != AV_NOPTS_VALUE && st->duration > 0 ? st->duration : 0;
}

// The longer stream duration, else the container's, else the fallback.
void take_duration(ffdec *d)
{
    d->duration = 0;
    // At least one index must be valid here, as duration_stream picks a stream below.
    // ffdec_analyze_info ensures it by giving up when neither decoder opened.
    d->duration_stream = d->video_index >= 0 ? d->video_index : d->audio_index;
    int64_t best_us = -1;
    for (int index : {d->video_index, d->audio_index}) {
        if (index < 0)
            continue;
        const AVStream *st = d->format->streams[index];
        int64_t length = stream_duration(st);
        // Time bases differ between streams, so lengths are compared in microseconds: 900000 ticks
        // of 1/90000 are 10 s and beat 396900 ticks of 1/44100, which are 9 s. On a tie the video
        // stream, tried first, stays.
        int64_t us = av_rescale_q(length, st->time_base, AV_TIME_BASE_Q);
        if (length > 0 && us > best_us) {
            best_us = us;
            d->duration = length;
            d->duration_stream = index;
        }
    }
    const AVStream *st = d->format->streams[d->duration_stream];
    if (d->duration == 0 && d->format->duration != AV_NOPTS_VALUE && d->format->duration > 0)
        d->duration = av_rescale_q(d->format->duration, AV_TIME_BASE_Q, st->time_base);
    // With no length known, ten hours are assumed, in ticks of the chosen stream: 36000000 for a
    // time base of 1/1000.
    if (d->duration <= 0)
        d->duration = av_rescale_q(36000, AVRational{1, 1}, st->time_base);
    d->duration_us = av_rescale_q(d->duration, st->time_base, AV_TIME_BASE_Q);
}

// Streams: the first video (a cover picture is no video), the first audio
// and the first subtitle stream; all subtitle streams are counted.
void choose_streams(ffdec *d)
{
    // The indexes must be -1 and the count 0 on entry, since a stream is taken only while its
    // place is free. The subtitle count goes up inside the condition, so later subtitle streams
    // are counted without replacing the first.
    for (unsigned i = 0; i < d->format->nb_streams; ++i) {
        const AVCodecParameters *par = d->format->streams[i]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO && d->video_index < 0 &&
            !is_cover_picture(par->codec_id))
            d->video_index = int(i);
        else if (par->codec_type == AVMEDIA_TYPE_AUDIO && d->audio_index < 0)
            d->audio_index = int(i);
        else if (par->codec_type == AVMEDIA_TYPE_SUBTITLE && d->subtitle_count++ == 0)
            d->subtitle_index = d->first_subtitle_index = int(i);
    }
}

// Codecs this player refuses: Dolby audio while that switch is on, and
// ANSI art (text files that FFmpeg reads as video).
bool refused_codecs(const ffdec *d)
{
    // Judged on the chosen audio stream alone; a Dolby track further back does not get the movie
    // refused.
    if (d->audio_index >= 0 && zeb_disable_dolby.load() != 0 &&
        is_dolby(d->format->streams[d->audio_index]->codecpar->codec_id))
        return true;
    return d->video_index >= 0 &&
           d->format->streams[d->video_index]->codecpar->codec_id == AV_CODEC_ID_ANSI;
}

bool open_container(ffdec *d)
{
    d->format = avformat_alloc_context();
    if (d->format == nullptr)
        return false;
    AVDictionary *options = nullptr;
    // An http name without hooks takes the other branch, where the file-only list makes FFmpeg
    // refuse it.
    if (strncmp(d->name, "http://", 7) == 0 && g_hooks.open != nullptr) {
        if (ffdec_open_hooked_io(d, d->name) == nullptr)
            return false;
        d->format->pb = d->avio;
        // The flag marks pb as the caller's: avformat_close_input leaves it alone, and ffdec_close
        // deals with it afterwards through ffdec_close_hooked_io.
        d->format->flags |= AVFMT_FLAG_CUSTOM_IO;
        // What a network file names must not reach past the engine.
        av_dict_set(&options, "protocol_whitelist", "none", 0);
    } else {
        // A local name opens a local file and nothing else.
        av_dict_set(&options, "protocol_whitelist", "file", 0);
    }
    // On failure FFmpeg frees the context and nulls d->format. Options it did not use stay in the
    // dictionary, so that is freed either way.
    int result = avformat_open_input(&d->format, d->name, nullptr, &options);
    av_dict_free(&options);
    return result >= 0;
}

} // namespace

const zeb_io_hooks *ffdec_hooks(void)
{
    return &g_hooks;
}

void set_flv_ffmpeg_seek_mode(int mode)
{
    g_flv_seek_mode.store(mode);
}

int ffdec_flv_seek_mode(void)
{
    return g_flv_seek_mode.load();
}

// The hooks are copied, so the caller's structure need not outlive the call. Null clears them, and
// http names then no longer open.
int ffdec_init(const zeb_io_hooks *hooks)
{
    g_hooks = hooks != nullptr ? *hooks : zeb_io_hooks{};
    av_log_set_level(AV_LOG_ERROR);
    return 1;
}

void ffdec_uninit(void) {}

// Opens nothing yet. A name that would not fit whole, with its end mark, is refused rather than
// cut. The owner is kept as a plain pointer and is not freed with the object.
void *ffdec_create(const char *name, zeb_dec_owner *owner)
{
    if (name == nullptr || strlen(name) >= FFDEC_NAME_SIZE)
        return nullptr;
    ffdec *d = static_cast<ffdec *>(zeb_calloc(1, sizeof(ffdec)));
    if (d == nullptr)
        return nullptr;
    snprintf(d->name, sizeof(d->name), "%s", name);
    d->owner = owner;
    // Zeroed memory gives null pointers, but 0 is a valid stream index, so the indexes need -1.
    d->video_index = d->audio_index = d->subtitle_index = d->first_subtitle_index = -1;
    d->subtitle.stream_index = -1;
    d->last_type = 3;
    d->dst_type = 3;
    d->last_video_ts = d->last_audio_ts = -1;
    d->read_retries = FFDEC_READ_RETRIES;
    return d;
}

// The object keeps its name and owner, so ffdec_analyze_info can open the same movie again.
void ffdec_close(void *dec)
{
    ffdec *d = static_cast<ffdec *>(dec);
    if (d == nullptr)
        return;
    ffdec_free_keyframes(&d->keyframes);
    avcodec_free_context(&d->video_ctx);
    // FFmpeg keeps the pool's memory until the last buffer still out comes back, so a picture held
    // elsewhere stays valid.
    av_buffer_pool_uninit(&d->picture_pool);
    d->picture_pool_size = 0;
    avcodec_free_context(&d->audio_ctx);
    avcodec_free_context(&d->subtitle_ctx);
    av_frame_free(&d->frame);
    av_frame_free(&d->audio_frame);
    av_packet_free(&d->scratch_packet);
    zeb_free(d->audio_buffer);
    d->audio_buffer = nullptr;
    d->audio_buffer_size = 0;
    clear_subtitle_record(&d->subtitle);
    // The container goes before its input, since the demuxer reads through that input for as long
    // as it is open.
    avformat_close_input(&d->format);
    ffdec_close_hooked_io(d);
    zeb_sws_free_context(d->scaler);
    d->scaler = nullptr;
    swr_free(&d->resampler);
    d->output_set = 0;
}

void ffdec_destroy(void *dec)
{
    ffdec_close(dec);
    zeb_free(dec);
}

int ffdec_analyze_info(void *dec)
{
    ffdec *d = static_cast<ffdec *>(dec);
    if (d == nullptr)
        return 0;
    ffdec_close(d);
    d->keyframes.count = 0;
    // apply_skip_levels sets this flag but does not clear it, so a new analysis has to.
    d->h264_alternate_skip = 0;
    if (!open_container(d))
        return 0;
    snprintf(g_zeb_play_report.format_name, sizeof(g_zeb_play_report.format_name), "%s",
             d->format->iformat->name);
    // The FLV start is read before avformat_find_stream_info, which reads packets and moves the
    // input on.
    if (strcmp(d->format->iformat->name, "flv") == 0 && d->format->pb != nullptr &&
        !ffdec_read_flv_start(d->format->pb, &d->flv_header, &d->keyframes))
        return 0;
    if (avformat_find_stream_info(d->format, nullptr) < 0)
        return 0;
    av_dump_format(d->format, 0, d->name, 0);
    d->last_video_ts = d->last_audio_ts = -1;
    d->read_retries = FFDEC_READ_RETRIES;
    d->video_index = d->audio_index = d->subtitle_index = d->first_subtitle_index = -1;
    d->subtitle_count = 0;
    choose_streams(d);
    if ((d->video_index < 0 && d->audio_index < 0) || refused_codecs(d))
        return 0;
    if (d->video_index >= 0)
        d->video_codec_id = d->format->streams[d->video_index]->codecpar->codec_id;
    if (d->audio_index >= 0) {
        AVCodecID id = d->format->streams[d->audio_index]->codecpar->codec_id;
        d->audio_codec_id = id;
        d->whole_packet_audio = is_whole_packet_audio(id);
    }
    fill_subtitle_record(d);
    d->bit_rate = d->format->bit_rate;
    d->file_size = d->format->pb != nullptr ? avio_size(d->format->pb) : 0;
    // avio_size answers a negative error when the input cannot tell its size; that is stored as 0.
    if (d->file_size < 0)
        d->file_size = 0;
    d->frame = av_frame_alloc();
    d->audio_frame = av_frame_alloc();
    d->scratch_packet = av_packet_alloc();
    if (d->frame == nullptr || d->audio_frame == nullptr || d->scratch_packet == nullptr)
        return 0;
    // Both are tried and one is enough, so a movie whose video does not open can still play its
    // sound. This has to come before take_duration, which skips the indexes a failed open set to
    // -1.
    bool video = d->video_index >= 0 && open_video(d);
    bool audio = d->audio_index >= 0 && open_audio(d);
    if (!video && !audio)
        return 0;
    // A subtitle decoder that does not open is no failure of the analysis; subtitle_ctx is then
    // null.
    if (d->subtitle_index >= 0) {
        d->subtitle_codec_id = d->format->streams[d->subtitle_index]->codecpar->codec_id;
        d->subtitle_ctx = open_decoder(d->format->streams[d->subtitle_index]);
    }
    take_duration(d);
    if (d->flv_header && d->keyframes.count > 0 && d->duration_us <= 0)
        d->duration_us = int64_t(d->keyframes.times[d->keyframes.count - 1] * 1000000.0);
    // Mode 1 takes at least four key frames: 3 in the table give 0, 4 give 1.
    set_flv_ffmpeg_seek_mode(d->keyframes.count > 3 ? 1 : 0);
    // Rounds down to a multiple of 8: 1918 becomes 1912.
    d->width &= ~7;
    return 1;
}

// Brings the record, the report and the owner's subtitle kind in line with the current
// subtitle_index. An index outside the subtitle range returns 0 with all three untouched.
int ffdec_analyze_inner_subtitle_info(void *dec)
{
    ffdec *d = static_cast<ffdec *>(dec);
    if (d == nullptr || d->format == nullptr || d->subtitle_index < 0 ||
        d->subtitle_index < d->first_subtitle_index ||
        d->subtitle_index >= d->first_subtitle_index + d->subtitle_count ||
        unsigned(d->subtitle_index) >= d->format->nb_streams)
        return 0;
    // Cleared before the record is filled, so a stream without a kind letter leaves an empty
    // report, while the owner's subtitle_kind keeps its old value.
    memset(&g_report_subtitle_info, 0, sizeof(g_report_subtitle_info));
    if (!fill_subtitle_record(d))
        return 0;
    const AVCodecParameters *par = d->format->streams[d->subtitle_index]->codecpar;
    zeb_subtitle_report_set(&g_report_subtitle_info,
                            zeb_subtitle_stream_name(d->subtitle.kind, par->codec_tag), nullptr);
    if (d->owner != nullptr)
        d->owner->subtitle_kind.store(d->subtitle.kind == ZEB_SUB_STREAM_DVD
                                          ? ZEB_SUBTITLE_KIND_INNER_DVD
                                          : ZEB_SUBTITLE_KIND_INNER_TEXT);
    return 1;
}

// subtitle_count outlives ffdec_close, so the container is checked too: with nothing open the
// answer is 0.
int ffdec_subtitle_stream_count(void *dec)
{
    const ffdec *d = static_cast<const ffdec *>(dec);
    return d != nullptr && d->format != nullptr ? d->subtitle_count : 0;
}

int ffdec_subtitle_stream_title(void *dec, int number, char *title, size_t size)
{
    const ffdec *d = static_cast<const ffdec *>(dec);
    // Emptied first, so with a nonzero size the caller has a valid string even when 0 is returned.
    if (size > 0)
        title[0] = '\0';
    // A null handle has a count of 0, so this check returns before d is used.
    if (number < 0 || number >= ffdec_subtitle_stream_count(dec) ||
        unsigned(d->first_subtitle_index + number) >= d->format->nb_streams)
        return 0;
    // Numbers count from the first subtitle stream: with that at index 2, number 1 reads stream 3.
    const AVDictionaryEntry *entry = av_dict_get(
        d->format->streams[d->first_subtitle_index + number]->metadata, "title", nullptr, 0);
    if (entry == nullptr || size == 0)
        return 0;
    snprintf(title, size, "%s", entry->value);
    return 1;
}

// Returns 1 when the selection changed; picking the current stream again gives 0. Only the index
// moves here, and the record follows with the next ffdec_analyze_inner_subtitle_info.
int ffdec_select_subtitle_stream(void *dec, int number)
{
    ffdec *d = static_cast<ffdec *>(dec);
    if (number < 0 || number >= ffdec_subtitle_stream_count(dec) ||
        d->first_subtitle_index + number == d->subtitle_index)
        return 0;
    d->subtitle_index = d->first_subtitle_index + number;
    return 1;
}

int ffdec_subtitle_packet_times(void *dec, const AVPacket *packet, double *start, double *end)
{
    const ffdec *d = static_cast<const ffdec *>(dec);
    *end = -1.0;
    // An end of -1 stands for unknown and is already set here. Without a usable timestamp the
    // result is 0 and start is not written.
    int64_t us = ffdec_ts_us(d, packet->stream_index, packet->pts, packet->pts);
    if (us == AV_NOPTS_VALUE)
        return 0;
    *start = double(us) / 1000000.0;
    if (packet->duration > 0) {
        // The duration counts in the stream's time base: 2500 ticks of 1/1000 after a start of
        // 10.0 give an end of 12.5 seconds.
        AVRational base = d->format->streams[packet->stream_index]->time_base;
        *end = *start + double(av_rescale_q(packet->duration, base, AV_TIME_BASE_Q)) / 1000000.0;
    }
    return 1;
}
