// Seeking, and the keyframe lookups between file positions and times.
#include <algorithm>
#include <cmath>

#include "zeb_ffdec.h"

namespace
{

// The largest number of seconds that can still be turned into microseconds in 64 bits, as
// ffdec_seek does for its result.
constexpr int64_t kMaxSeekSeconds = INT64_MAX / 1000000;

// Converting a double beyond the int64_t range is undefined. The limit lies a little below 2^63,
// about 9.22e18; large negative values are not covered, and the table holds none.
int64_t to_int64(double value)
{
    return value >= 9.0e18 ? INT64_MAX : int64_t(value);
}

// FLV without FFmpeg's own seeking goes to the keyframe whose interval holds
// the time, by file position.
bool seek_flv_by_table(ffdec *d, int64_t seconds)
{
    if (!d->flv_header || ffdec_flv_seek_mode() != 0 || d->keyframes.count <= 0)
        return false;
    const ffdec_keyframes &k = d->keyframes;
    double target = double(seconds);
    // Finds the last keyframe at or before the target: with times 0, 5 and 10, a target of 7 stops
    // at entry 1. A target before the first time uses entry 0.
    int at = 0;
    while (at + 1 < k.count && k.times[at + 1] <= target)
        ++at;
    return av_seek_frame(d->format, -1, to_int64(k.positions[at]), AVSEEK_FLAG_BYTE) >= 0;
}

} // namespace

// Returns the clamped request in microseconds, whether or not the demuxer moved; without a decoder
// or a stream to seek in it returns 0.
int64_t ffdec_seek(void *dec, int64_t seconds)
{
    ffdec *d = static_cast<ffdec *>(dec);
    if (d == nullptr || d->format == nullptr)
        return 0;
    d->read_retries = FFDEC_READ_RETRIES;
    int index = d->video_index >= 0 ? d->video_index : d->audio_index;
    if (index < 0)
        return 0;
    d->last_video_ts = d->last_audio_ts = -1;
    seconds = std::clamp<int64_t>(seconds, 0, kMaxSeekSeconds);
    int64_t start = d->format->start_time;
    // Stream timestamps count from the container's start time, taken in whole seconds. With a
    // start of 1400000, a request for 10 looks for second 11, which is 11000 in a time base of
    // 1/1000.
    int64_t from = seconds + (start != AV_NOPTS_VALUE && start >= 0 ? start / AV_TIME_BASE : 0);
    AVStream *st = d->format->streams[index];
    int64_t target = av_rescale_q(from, AVRational{1, 1}, st->time_base);
    // After playing to the end this flag is still set and could make the next read stop at once.
    if (d->format->pb != nullptr)
        d->format->pb->eof_reached = 0;
    bool moved = seek_flv_by_table(d, seconds);
    if (!moved) {
        // Without the backward flag FFmpeg looks for a place at or after the target. A request for
        // the very start gets a second try in the other direction.
        moved = av_seek_frame(d->format, index, target, 0) >= 0;
        if (!moved && target == 0)
            moved = av_seek_frame(d->format, index, 0, AVSEEK_FLAG_BACKWARD) >= 0;
    }
    if (moved) {
        // Drops pictures and references from the old place; a drained decoder also takes no
        // packets until it is flushed. If nothing moved, decoding goes on from where it was.
        if (d->video_ctx != nullptr)
            avcodec_flush_buffers(d->video_ctx);
        if (d->audio_ctx != nullptr)
            avcodec_flush_buffers(d->audio_ctx);
        d->video_draining = 0;
    }
    d->last_seek_position = target;
    return seconds * 1000000;
}

// Gives the time, in milliseconds, of the first keyframe at or after the position: with positions
// 1000, 5000 and 9000, 6000 gives the third time. The binary search needs the positions in
// ascending order.
int64_t ffdec_get_keytimes_by_filepos(void *dec, int64_t position)
{
    ffdec *d = static_cast<ffdec *>(dec);
    if (d == nullptr || d->keyframes.count <= 0)
        return ZEB_DEC_NO_KEYFRAME_TABLE;
    const ffdec_keyframes &k = d->keyframes;
    double pos = double(position);
    if (pos <= k.positions[0])
        return to_int64(k.times[0] * 1000);
    if (pos >= k.positions[k.count - 1])
        return ZEB_DEC_BEYOND_LAST_KEYFRAME;
    const double *found = std::lower_bound(k.positions, k.positions + k.count, pos);
    return to_int64(k.times[found - k.positions] * 1000);
}

// The reverse lookup, which also rounds up to the next keyframe. A time at or past the last one
// gives the last position, not a special code.
int64_t ffdec_get_filepos_by_keytimes(void *dec, int64_t milliseconds)
{
    ffdec *d = static_cast<ffdec *>(dec);
    if (d == nullptr || d->keyframes.count <= 0)
        return ZEB_DEC_NO_KEYFRAME_TABLE;
    const ffdec_keyframes &k = d->keyframes;
    double seconds = double(milliseconds) / 1000;
    if (seconds <= k.times[0])
        return to_int64(k.positions[0]);
    if (seconds >= k.times[k.count - 1])
        return to_int64(k.positions[k.count - 1]);
    const double *found = std::lower_bound(k.times, k.times + k.count, seconds);
    return to_int64(k.positions[found - k.times]);
}

// The pointer leads into the decoder's own table: the caller must not free it, nor use it once the
// table is freed or replaced.
int ffdec_get_keyframe_times(void *dec, const double **times)
{
    ffdec *d = static_cast<ffdec *>(dec);
    if (d == nullptr || d->keyframes.count <= 0) {
        if (times != nullptr)
            *times = nullptr;
        return 0;
    }
    if (times != nullptr)
        *times = d->keyframes.times;
    return d->keyframes.count;
}
