// The producing side: the section files and the prepare thread that fills
// them. One pass writes the section that is not being delivered: sound and
// subtitle packets go on to the player's queues, video packets into an MP4
// section that ends at the first key frame past the section's frame limit;
// then the section reader is opened on the finished file.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "i264_dec.h"
#include "i264_rules.h"
#include "mp4muxer.h"
#include "zeb_platform.h"

namespace
{

constexpr uint32_t kIdleWait = 50000;
constexpr uint32_t kQueueWait = 10000;
constexpr uint32_t kRetryWait = 5000;
constexpr int kSoftPacketCopies = 3;
// Read errors are retried only while this much media is left.
constexpr int64_t kRetryRemainingUs = 100 * 1000000LL;
constexpr int64_t kMinVideoStep = 10000;

// Guards the directory creation and the file counter.
std::mutex g_files_lock;
std::string g_dir;
int g_file_counter = 0;
std::atomic<int> g_refusing_reader{0};

// Makes every folder of path that is missing, the last one included.
bool make_dirs(const std::string &path)
{
    std::string p = path + "/";
    for (size_t at = 1; at < p.size(); ++at) {
        if (p[at] != '/')
            continue;
        std::string prefix = p.substr(0, at);
        if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct pass {
    i264_dec *d;
    i264_section *target;
    mp4muxer *muxer = nullptr;
    int copies = 0;
    int packets = 0;
    int64_t first_ts = AV_NOPTS_VALUE;
    int64_t percent_target = AV_NOPTS_VALUE;
    bool section_end = false;
};

bool stopped(const i264_dec *d)
{
    return d->stop.load() != 0;
}

// Waits while the queue is full; false when stopped meanwhile.
bool wait_for_room(i264_dec *d, queue_new *queue)
{
    while (queue_is_full_new(queue)) {
        if (stopped(d))
            return false;
        zeb_sleep(kQueueWait);
    }
    return true;
}

// Hands the packet (moved out of `packet`) to a player queue.
void push_moved(i264_dec *d, queue_new *queue, AVPacket *packet)
{
    if (queue == nullptr || !wait_for_room(d, queue))
        return;
    AVPacket *copy = av_packet_alloc();
    if (copy == nullptr)
        return;
    av_packet_move_ref(copy, packet);
    if (queue_push_new(queue, copy) != 0)
        av_packet_free(&copy);
}

// The packet's decoding time in microseconds, always moving on: the
// section's clock for the buffered percent.
int64_t decode_time(i264_dec *d, const AVPacket *packet)
{
    ffdec *ff = d->ff;
    int64_t ts = ffdec_ts_us(ff, ff->video_index, packet->dts, packet->pts);
    int64_t previous = d->last_video_ts;
    if (previous >= 0 && (ts == AV_NOPTS_VALUE || ts <= previous))
        ts = previous + kMinVideoStep;
    return ts == AV_NOPTS_VALUE ? 0 : ts;
}

void update_percent(pass *p, int64_t ts)
{
    i264_dec *d = p->d;
    ffdec *ff = d->ff;
    int percent;
    if (ff->keyframes.count > 0) {
        if (p->first_ts == AV_NOPTS_VALUE) {
            p->first_ts = ts;
            AVRational rate = ff->format->streams[ff->video_index]->avg_frame_rate;
            int64_t frame_us = rate.num > 0 && rate.den > 0 ? av_rescale(1000000, rate.den, rate.num)
                                                            : 40000;
            int64_t target = ts + d->limit * frame_us;
            for (int i = 0; i < ff->keyframes.count; ++i) {
                int64_t key = int64_t(ff->keyframes.times[i] * 1e6);
                if (key >= target) {
                    target = key;
                    break;
                }
            }
            p->percent_target = target;
        }
        int64_t span = p->percent_target - p->first_ts;
        percent = span > 0 ? int((ts - p->first_ts) * 100 / span) : 100;
    } else {
        percent = p->packets * 100 / (d->limit * 3 / 2 > 0 ? d->limit * 3 / 2 : 1);
    }
    d->buffered_percent.store(std::clamp(percent, 0, 100));
}

// A copy with data of its own, allocated by FFmpeg with the padding its
// decoders read past the end. Its own buffer, not a second reference: the
// video decode thread frees it while this thread goes on with the packet.
AVPacket *copy_packet(const AVPacket *packet)
{
    AVPacket *copy = av_packet_alloc();
    if (copy == nullptr || av_new_packet(copy, packet->size) < 0 ||
        av_packet_copy_props(copy, packet) < 0) {
        av_packet_free(&copy);
        return nullptr;
    }
    if (packet->size > 0)
        memcpy(copy->data, packet->data, size_t(packet->size));
    return copy;
}

void take_video(pass *p, AVPacket *packet)
{
    i264_dec *d = p->d;
    ffdec *ff = d->ff;
    if (p->copies > 0 && d->owner != nullptr && d->owner->video_packets != nullptr) {
        AVPacket *copy = copy_packet(packet);
        if (copy != nullptr && queue_push_new(d->owner->video_packets, copy) != 0)
            av_packet_free(&copy);
        --p->copies;
        d->soft_first_picture.store(1);
    }
    int64_t ts = decode_time(d, packet);
    d->last_video_ts = ts;
    // Pictures come out of the reader in display order: each is stamped
    // with its own presentation time (the table is sorted at the end).
    int64_t shown = ffdec_ts_us(ff, ff->video_index, AV_NOPTS_VALUE, packet->pts);
    if (shown == AV_NOPTS_VALUE)
        shown = ts;
    ++p->packets;
    update_percent(p, ts);
    int key = i264_packet_is_key(packet->flags & AV_PKT_FLAG_KEY, packet->data, size_t(packet->size),
                                 d->nal_length_size);
    // The muxer rewrites start codes in place: never in a shared buffer.
    if (packet->size >= 4 && memcmp(packet->data, "\0\0\0\1", 4) == 0)
        av_packet_make_writable(packet);
    const AVRational ms = {1, 1000};
    AVRational tb = ff->format->streams[ff->video_index]->time_base;
    int64_t dts = packet->dts != AV_NOPTS_VALUE ? av_rescale_q(packet->dts, tb, ms) : 0;
    int64_t pts = packet->pts != AV_NOPTS_VALUE ? av_rescale_q(packet->pts, tb, ms) : dts;
    i264_section *s = p->target;
    int count = s->frame_count.load();
    if (p->muxer != nullptr &&
        mp4muxer_push_h264_sample(p->muxer, packet->data, uint32_t(packet->size), key, dts, pts) ==
            0 &&
        count < I264_SECTION_CAPACITY) {
        std::lock_guard<std::mutex> guard(s->reader.lock);
        s->times.push_back(shown);
        s->frame_count.store(++count);
    }
    // A full section ends here even without a key frame: its successor then
    // starts on a picture that needs an earlier one.
    if ((count > d->limit && key) || count >= I264_SECTION_CAPACITY) {
        s->next_index.store(0);
        d->held = av_packet_clone(packet);
        d->limit = i264_next_limit(d->limit, d->maximum_limit);
        p->section_end = true;
    }
}

// One packet of the pass; false when the media has ended.
bool read_one(pass *p, AVPacket *packet)
{
    i264_dec *d = p->d;
    ffdec *ff = d->ff;
    if (d->held != nullptr) {
        av_packet_move_ref(packet, d->held);
        av_packet_free(&d->held);
    } else if (av_read_frame(ff->format, packet) < 0) {
        int64_t length = ff->duration_us;
        if (length - d->last_video_ts >= kRetryRemainingUs && --ff->read_retries > 0) {
            zeb_sleep(kRetryWait);
            return true;
        }
        d->ended.store(1);
        p->target->last_section.store(1);
        return false;
    }
    ff->read_retries = FFDEC_READ_RETRIES;
    zeb_dec_owner *owner = d->owner;
    if (packet->stream_index == ff->video_index) {
        take_video(p, packet);
    } else if (packet->stream_index == ff->audio_index) {
        push_moved(d, owner->audio_packets, packet);
    } else if (packet->stream_index == ff->subtitle_index.load()) {
        int kind = owner->subtitle_kind.load();
        if (kind == 1 || kind == 2)
            push_moved(d, owner->subtitle_packets, packet);
    }
    av_packet_unref(packet);
    return true;
}

// Opens the section reader, as often as the decoder needs.
void open_reader(i264_dec *d, i264_section *s)
{
    for (int attempt = 0; attempt < I264_READER_ATTEMPTS && !stopped(d); ++attempt) {
        if (g_refusing_reader.load())
            continue;
        std::unique_ptr<media::SectionReader> reader = media::SectionReader::open(s->path);
        if (!reader ||
            !reader->setOutputFormat(d->full_range ? media::kPixelFormat420f
                                                   : media::kPixelFormat420v) ||
            !reader->start())
            continue;
        std::lock_guard<std::mutex> guard(s->reader.lock);
        s->reader.reader = std::move(reader);
        s->reader.has_sample = false;
        s->no_reader.store(0);
        i264_dec_set_hardware_broken(0);
        return;
    }
    if (!stopped(d))
        i264_dec_set_hardware_broken(1);
}

void prepare_next_section(i264_dec *d)
{
    pass p{d, &d->sections[(d->current.load() + 1) % 2]};
    d->buffered_percent.store(0);
    reset_temp_file(p.target);
    const AVCodecContext *v = d->ff->video_ctx;
    if (mp4muxer_create_mp4_h264(&p.muxer, p.target->path, I264_SECTION_CAPACITY, v->width,
                                 v->height, d->config.data(), uint32_t(d->config.size())) != 0)
        p.muxer = nullptr;
    p.copies = d->first_pending.load() && !d->initial_open.load() ? kSoftPacketCopies : 0;
    const bool copying = p.copies > 0;
    AVPacket *packet = av_packet_alloc();
    while (packet != nullptr && !d->ended.load() && !p.section_end && !stopped(d))
        if (!read_one(&p, packet))
            break;
    av_packet_free(&packet);
    {
        std::lock_guard<std::mutex> guard(p.target->reader.lock);
        std::sort(p.target->times.begin(), p.target->times.end());
    }
    if (p.muxer != nullptr && mp4muxer_write2file(p.muxer, stopped(d) ? 1 : 0) != 0)
        p.muxer = nullptr;
    // A section whose file could not be made is played like one whose
    // reader cannot start: its frames pass without pictures.
    if (p.muxer != nullptr && !stopped(d))
        open_reader(d, p.target);
    d->buffered_percent.store(100);
    // Copies pushed after the first picture was taken would stay queued for
    // good (nothing else takes from that queue here), and the player counts
    // a non-empty queue as pictures still to come: it would never end.
    if (copying && d->owner != nullptr && d->owner->video_packets != nullptr)
        i264_drop_packet_copies(d->owner);
    if (!stopped(d)) {
        d->initial_open.store(0);
        d->first_pending.store(0);
        d->prepare_request.store(0);
    }
}

} // namespace

int i264_dec_get_hardware_broken(void)
{
    return zeb_hw_decoder_broken.load();
}

void i264_dec_set_hardware_broken(int broken)
{
    zeb_hw_decoder_broken.store(broken);
}

void i264_set_refusing_reader(int refuse)
{
    g_refusing_reader.store(refuse);
}

int init_i264_temp_files(i264_dec *d)
{
    int counter;
    {
        std::lock_guard<std::mutex> guard(g_files_lock);
        if (g_dir.empty()) {
            std::string dir = std::string(zeb_getcwd()) + "tmp/_inner_data_";
            if (!make_dirs(dir))
                return -1;
            g_dir = dir;
        }
        counter = g_file_counter;
        g_file_counter += 2;
    }
    for (int i = 0; i < 2; ++i)
        snprintf(d->sections[i].path, sizeof(d->sections[i].path), "%s/%s%d.m4v", g_dir.c_str(),
                 "t", counter + i);
    d->current.store(1);
    return 0;
}

void reset_temp_file(i264_section *s)
{
    {
        std::lock_guard<std::mutex> guard(s->reader.lock);
        s->reader.reader.reset();
        s->reader.has_sample = false;
        s->times.clear();
    }
    s->frame_count.store(0);
    s->next_index.store(0);
    s->last_section.store(0);
    s->no_reader.store(1);
}

void *prepare_thread(void *argument)
{
    i264_dec *d = static_cast<i264_dec *>(argument);
    while (!stopped(d)) {
        if (!d->prepare_request.load()) {
            zeb_sleep(kIdleWait);
            continue;
        }
        prepare_next_section(d);
    }
    for (i264_section &s : d->sections)
        reset_temp_file(&s);
    d->first_pending.store(0);
    d->prepare_request.store(0);
    d->buffered_percent.store(100);
    return nullptr;
}
