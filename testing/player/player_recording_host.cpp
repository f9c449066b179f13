/*
 * Stands in for a player's screen and sound output and records what the engine does with them, so
 * that tests can check it. The constructor hooks the host into an engine handle; the engine's
 * callbacks then change the counters, pictures, PCM and reports under `mutex_` and wake
 * `changed_`. Tests read copies through the accessors, usually from a condition given to
 * `wait_for`. Sound is not played but timed: a queue of buffers drains with the clock at the
 * opened stream's byte rate. Pictures can be held at a gate or slowed by a delay. Reports passed
 * to the engine are kept apart, in a process-wide list with its own mutex.
 */
#include "player_recording_host.h"

#include "sub_match.h"

#include <chrono>
#include <cstring>

extern "C" {
#include <libavutil/md5.h>
}

#include "zeb_play_report.h"

namespace
{

// The most buffers the simulated output holds; a render call that finds this many queued is
// refused, so the engine meets a full output.
constexpr size_t kOutputBuffers = 100;

// Microseconds on the steady clock, which never steps back, so the playing time that `advance`
// derives from two readings cannot be negative.
int64_t now_us()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string md5_hex(const uint8_t *data, uint32_t length)
{
    uint8_t sum[16];
    av_md5_sum(sum, data, int(length));
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // High nibble first, so the byte 0x3a gives "3a" and the result has 32 lowercase digits.
    for (uint8_t b : sum) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

// Planar 4:2:0 and NV12 take 12 bits a pixel, the RGB types 24 or 32.
uint32_t picture_bytes(int type, int width, int height)
{
    // Multiplied before the 3 / 2 below, so the integer division comes last: 1920x1080 is 2073600
    // pixels, or 3110400 bytes at 12 bits a pixel.
    uint32_t pixels = uint32_t(width) * uint32_t(height);
    switch (type) {
    case 3:
    case 7:
        return pixels * 3 / 2;
    case 5:
        return pixels * 2;
    case 1:
    case 2:
    case 6:
        return pixels * 3;
    default:
        return pixels * 4;
    }
}

// Guards `g_reports`, which belongs to the process and not to one host: reports from several
// players land in the same list.
std::mutex g_reports_mutex;
std::vector<EngineReport> g_reports;

} // namespace

// The player's reports reach the engine through this wrapper (the test
// program links with --wrap for it): the engine answers as it always does.
extern "C" int __real__Z39gqm_reporter_mobile_user_action_to_filejjPKvj(uint32_t kind,
                                                                        uint32_t value,
                                                                        const void *data,
                                                                        uint32_t length);
extern "C" int __wrap__Z39gqm_reporter_mobile_user_action_to_filejjPKvj(uint32_t kind,
                                                                        uint32_t value,
                                                                        const void *data,
                                                                        uint32_t length)
{
    // The engine is called before the lock is taken, so its answer can be stored and a slow answer
    // does not hold up other reporters. The data is copied, since the caller keeps ownership of
    // it.
    int answer =
        __real__Z39gqm_reporter_mobile_user_action_to_filejjPKvj(kind, value, data, length);
    std::lock_guard<std::mutex> lock(g_reports_mutex);
    g_reports.push_back(
        {kind, value, std::string(static_cast<const char *>(data), length), answer});
    return answer;
}

// Empties the list as it reads it: a second call returns only the reports that came in between.
std::vector<EngineReport> PlayerRecordingHost::take_engine_reports()
{
    std::lock_guard<std::mutex> lock(g_reports_mutex);
    std::vector<EngineReport> out;
    out.swap(g_reports);
    return out;
}

// Every registration passes `this` as the user pointer, so the host must stay at its address for
// as long as the engine may call back.
PlayerRecordingHost::PlayerRecordingHost(zeb_obj_handle handle) : handle_(handle)
{
    zeb_cmd_callback cmds[ZEB_CMD_SLOT_COUNT] = {cmd<0>,  cmd<1>,  cmd<2>, cmd<3>, cmd<4>,
                                                 cmd<5>,  cmd<6>,  cmd<7>, cmd<8>, cmd<9>,
                                                 cmd<10>, cmd<11>, cmd<12>};
    for (int i = 0; i < ZEB_CMD_SLOT_COUNT; ++i)
        zeb_obj_set_perform_cmd_callback_function(handle, i, cmds[i], this);
    zeb_render_callback renders[] = {render<4>,  render<12>, render<13>, render<14>,
                                     render<15>, render<16>, render<17>, render<18>,
                                     render<19>, render<20>, render<22>};
    // Runs parallel to `renders`: entry i here must be the slot number that the i-th handler was
    // instantiated with, or calls would be booked under the wrong slot.
    int slots[] = {4, 12, 13, 14, 15, 16, 17, 18, 19, 20, 22};
    for (size_t i = 0; i < sizeof(slots) / sizeof(slots[0]); ++i)
        zeb_obj_set_render_callback_function(handle, slots[i], renders[i], this);
    zeb_obj_set_notify_bufferring_state_callback_function(handle, on_buffering, this);
    zeb_obj_set_perform_subtitle_callback_function(handle, 0, on_found, this);
    zeb_obj_set_perform_subtitle_callback_function(handle, 1, on_loaded, this);
}

void PlayerRecordingHost::on_found(void *user, zeb_obj_handle, void *value)
{
    PlayerRecordingHost *h = static_cast<PlayerRecordingHost *>(user);
    const auto *list = static_cast<const subtitle_match_context_tag *>(value);
    std::lock_guard<std::mutex> lock(h->mutex_);
    h->searches_++;
    h->match_files_.clear();
    // A null list is recorded as -1 with no files, which tells it from a list that came with a
    // count of 0.
    h->match_inner_count_ = list != nullptr ? list->inner_count : -1;
    for (int i = 0; list != nullptr && i < list->file_count; ++i)
        h->match_files_.emplace_back(list->files[i]);
    h->changed_.notify_all();
}

void PlayerRecordingHost::on_loaded(void *user, zeb_obj_handle, void *)
{
    PlayerRecordingHost *h = static_cast<PlayerRecordingHost *>(user);
    std::lock_guard<std::mutex> lock(h->mutex_);
    h->subtitle_loads_++;
    // Remembered so that `on_render` can tell subtitle reports from play reports, as both arrive
    // on the same slot.
    h->subtitle_thread_ = std::this_thread::get_id();
    h->changed_.notify_all();
}

int PlayerRecordingHost::searches()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return searches_;
}

std::vector<std::string> PlayerRecordingHost::match_files()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return match_files_;
}

int PlayerRecordingHost::match_inner_count()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return match_inner_count_;
}

int PlayerRecordingHost::subtitle_loads()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return subtitle_loads_;
}

std::vector<std::string> PlayerRecordingHost::subtitle_reports()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return subtitle_reports_;
}

void PlayerRecordingHost::on_cmd(void *user, zeb_obj_handle handle, int code, int slot)
{
    PlayerRecordingHost *h = static_cast<PlayerRecordingHost *>(user);
    int rate = 0, channels = 0, width = 0, height = 0, type = 0;
    // The stream's format is asked for only after a successful open, and before `mutex_` is taken,
    // so no call into the engine is made with the lock held. For other commands the values stay 0
    // and the format known so far is kept.
    if (slot == ZEB_CMD_SLOT_OPENED && code == 0) {
        zeb_obj_get_audio_sample_rate(handle, &rate);
        zeb_obj_get_audio_num_of_channels(handle, &channels);
        zeb_obj_get_video_width(handle, &width);
        zeb_obj_get_video_height(handle, &height);
        zeb_get_video_frame_type(&type);
    }
    std::lock_guard<std::mutex> lock(h->mutex_);
    // Bytes a second of output with two bytes a sample and at most two channels: 44100 Hz with 6
    // channels gives 44100 * 2 * 2 = 176400. While this is 0 no playing time is credited and no
    // timestamp is given.
    if (rate > 0)
        h->bytes_per_second_ = int64_t(rate) * (channels > 2 ? 2 : channels) * 2;
    if (width > 0)
        h->picture_bytes_ = picture_bytes(type, width, height);
    h->cmd_calls_[slot]++;
    h->cmd_codes_[slot] = code;
    h->changed_.notify_all();
}

void PlayerRecordingHost::on_buffering(void *user, zeb_obj_handle, int value)
{
    PlayerRecordingHost *h = static_cast<PlayerRecordingHost *>(user);
    std::lock_guard<std::mutex> lock(h->mutex_);
    // Any non-zero value counts as 1, here and in `buffering_calls`.
    h->buffering_calls_[value != 0 ? 1 : 0]++;
    h->changed_.notify_all();
}

void PlayerRecordingHost::on_render(int slot, void *record)
{
    // Must come before the lock below: `on_picture` locks `mutex_` itself, and a second lock on
    // the same thread would deadlock.
    if (slot == ZEB_RDR_VIDEO_FRAME) {
        on_picture(static_cast<const zeb_video_frame *>(record));
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    render_calls_[slot]++;
    // A report on the thread of the latest subtitle load is a subtitle report, any other a play
    // report. The two records differ in size, so the choice also decides how many bytes are
    // copied.
    if (slot == ZEB_RDR_REPORT && std::this_thread::get_id() == subtitle_thread_)
        subtitle_reports_.emplace_back(static_cast<const char *>(record),
                                       sizeof(zeb_subtitle_report));
    else if (slot == ZEB_RDR_REPORT)
        play_reports_.emplace_back(static_cast<const char *>(record), sizeof(zeb_play_report));
    else
        on_audio(slot, record);
    changed_.notify_all();
}

void PlayerRecordingHost::on_picture(const zeb_video_frame *frame)
{
    // Blocks the engine's calling thread while the gate is closed and for the delay. The picture
    // is counted and stored only afterwards, so `pictures` shows finished pictures while
    // `picture_waiting` shows one in progress.
    std::unique_lock<std::mutex> lock(mutex_);
    // Hashes no more than the picture itself when the frame's buffer is longer; with the picture
    // size unknown (0) the whole buffer is hashed.
    uint32_t length =
        picture_bytes_ != 0 && picture_bytes_ < frame->length ? picture_bytes_ : frame->length;
    std::string hash = frame->data != nullptr ? md5_hex(frame->data, length) : "";
    picture_waiting_ = true;
    changed_.notify_all();
    // Waiting releases `mutex_`, so other callbacks and the accessors go on while a picture is
    // held.
    changed_.wait(lock, [&] { return !gate_closed_; });
    if (picture_delay_.count() > 0) {
        // Unlocked for the sleep, so a slow picture does not stall the sound callbacks too.
        lock.unlock();
        std::this_thread::sleep_for(picture_delay_);
        lock.lock();
    }
    picture_waiting_ = false;
    render_calls_[ZEB_RDR_VIDEO_FRAME]++;
    if (frame->data != nullptr)
        pictures_.push_back(hash);
    else
        empty_pictures_++;
    changed_.notify_all();
}

// Brings the simulated output up to now; the caller holds `mutex_`. Elapsed time becomes a credit
// of bytes, which finishes buffers from the front and then part of the next. At 176400 bytes a
// second, 30 ms give 5292 bytes: a front buffer of 4096 is dropped and 1196 are played of a longer
// one behind it.
void PlayerRecordingHost::advance()
{
    int64_t now = now_us();
    if (playing_ && open_ && bytes_per_second_ > 0)
        credit_ += double(now - clock_us_) * double(bytes_per_second_) / 1e6;
    // Moved on even while paused or closed, so that time is not credited once playing resumes.
    clock_us_ = now;
    while (!queue_.empty() && credit_ >= double(queue_.front().length - queue_.front().played)) {
        credit_ -= double(queue_.front().length - queue_.front().played);
        queue_.pop_front();
    }
    if (queue_.empty()) {
        // An output that ran dry starts the next buffer from its beginning.
        credit_ = 0;
    } else {
        queue_.front().played += uint32_t(credit_);
        // Keeps the fraction of a byte for the next call, so frequent calls do not make the clock
        // lag.
        credit_ -= double(uint32_t(credit_));
    }
}

void PlayerRecordingHost::on_audio(int slot, void *record)
{
    // Runs before the slot is handled, so the time up to a pause still counts as played, the time
    // up to a replay does not, and queue length and timestamp are current.
    advance();
    // Not valid for the open slot, whose record is a plain int; that case must not touch `info`.
    zeb_audio_render_info *info = static_cast<zeb_audio_render_info *>(record);
    switch (slot) {
    case ZEB_RDR_AUDIO_OPEN:
        *static_cast<int *>(record) = 1;
        open_ = playing_ = true;
        queue_.clear();
        break;
    case ZEB_RDR_AUDIO_CLOSE:
        open_ = playing_ = false;
        queue_.clear();
        break;
    case ZEB_RDR_AUDIO_RENDER:
        // A refused buffer leaves no trace in `chunks_` or `pcm_`, so the recorded sound holds
        // accepted data only.
        if (!open_ || queue_.size() >= kOutputBuffers) {
            info->result = 1;
            break;
        }
        // Must precede the append: the size of `pcm_` at this point is the chunk's offset. Two
        // chunks of 4096 bytes get the offsets 0 and 4096.
        chunks_.push_back({info->timestamp, pcm_.size(), info->length});
        pcm_.append(reinterpret_cast<const char *>(info->data), info->length);
        queue_.push_back({info->timestamp, info->length, 0});
        info->result = 0;
        break;
    case ZEB_RDR_AUDIO_FLUSH:
        queue_.clear();
        break;
    case ZEB_RDR_AUDIO_REPLAY:
        playing_ = true;
        break;
    case ZEB_RDR_AUDIO_PAUSE:
        playing_ = false;
        break;
    case ZEB_RDR_AUDIO_TIMESTAMP:
        // Stays -1 when nothing is queued or the byte rate is unknown. Otherwise it is the front
        // buffer's timestamp plus its played part in microseconds: 88200 bytes at 176400 a second
        // add 500000.
        info->timestamp = -1;
        if (!queue_.empty() && bytes_per_second_ > 0)
            info->timestamp = queue_.front().timestamp +
                              int64_t(queue_.front().played) * 1000000 / bytes_per_second_;
        break;
    case ZEB_RDR_AUDIO_QUEUED:
        info->queued = int32_t(queue_.size());
        break;
    case ZEB_RDR_AUDIO_PLAY_STATE:
        info->play_state = open_ && playing_ ? 1 : 0;
        break;
    default:
        break;
    }
}

// `cond` is called without `mutex_`, because the accessors it uses lock it themselves. The 10 ms
// limit on each wait covers a change signalled between the check and the wait, and state that
// wakes nobody, such as the engine reports. At the deadline `cond` gets one last try.
bool PlayerRecordingHost::wait_for(const std::function<bool()> &cond, int limit_s)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(limit_s);
    for (;;) {
        if (cond())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return cond();
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(10));
    }
}

int PlayerRecordingHost::cmd_calls(int slot)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return cmd_calls_[slot];
}

// Holds the code of the slot's latest call only; `cmd_calls` tells whether and how often it was
// called.
int PlayerRecordingHost::cmd_code(int slot)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return cmd_codes_[slot];
}

std::vector<std::string> PlayerRecordingHost::pictures()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return pictures_;
}

int PlayerRecordingHost::empty_picture_calls()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return empty_pictures_;
}

int PlayerRecordingHost::buffering_calls(int value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return buffering_calls_[value != 0 ? 1 : 0];
}

std::string PlayerRecordingHost::pcm()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return pcm_;
}

std::vector<RecordedChunk> PlayerRecordingHost::chunks()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return chunks_;
}

int PlayerRecordingHost::audio_calls(int slot)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return render_calls_[slot];
}

std::vector<std::string> PlayerRecordingHost::play_reports()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return play_reports_;
}

// Holds pictures that reach the gate from now on; one already past it, in its delay, still
// finishes.
void PlayerRecordingHost::close_picture_gate()
{
    std::lock_guard<std::mutex> lock(mutex_);
    gate_closed_ = true;
}

void PlayerRecordingHost::open_picture_gate()
{
    std::lock_guard<std::mutex> lock(mutex_);
    gate_closed_ = false;
    // Needed because a held picture waits without a time limit and looks at the gate again only
    // when woken.
    changed_.notify_all();
}

void PlayerRecordingHost::set_picture_delay(std::chrono::milliseconds delay)
{
    std::lock_guard<std::mutex> lock(mutex_);
    picture_delay_ = delay;
}

// True from a picture's arrival until its gate and delay are over, so also briefly for a picture
// that meets an open gate.
bool PlayerRecordingHost::picture_waiting()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return picture_waiting_;
}
