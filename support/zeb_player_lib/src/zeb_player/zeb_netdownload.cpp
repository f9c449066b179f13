/*
 * Streams a movie from the engine's VOD task to a player through a ring buffer. Opening a stream
 * finds, resumes or creates the task and starts a reader thread, which waits for the file size and
 * then copies chunks into the ring until close is set; netdownload_read takes them out on the
 * caller's thread. Other calls steer the reader through atomic flags in the stream, while task
 * information and running status are copied under its mutex. Streams open only once network_ok is
 * set, and netdownload_close waits for the reader before it frees the stream.
 */
#include "zeb_netdownload.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "gqm_api.h"
#include "zeb_loopbuf.h"
#include "zeb_movie_info.h"
#include "zeb_platform.h"
#include "zeb_port.h"

namespace
{

constexpr int kDefaultChunk = 131072;
constexpr int kSmallChunk = 16384;
constexpr uint32_t kReadBufferSize = 256 * 1024;
// Filling stops at 2 MiB held in a ring of 2.5 MiB. The 512 KiB left exceed the largest chunk of
// 256 KiB, so put_chunk can ignore what PutLoopBuf returns; a change to this limit or to
// kReadBufferSize must keep that room.
constexpr uint32_t kRingFillLimit = 2097152;
constexpr uint32_t kVodBufferSize = 5120;
constexpr uint32_t kVodBufferSeconds = 5;
// Without a bit rate, 100 % of the ring stands for this many bytes.
constexpr int64_t kUnknownRateBytes = 327680;
constexpr uint32_t kFastWait = 10;
constexpr uint32_t kSlowWait = 500;
constexpr size_t kUrlSize = 2048;
constexpr int kStatisticsSize = 72;
// The engine answers busy while it reads its task store after a start
// (moments on a fresh store, about a second for the largest): a stream
// opened then waits for it, polling, within this bound.
constexpr uint32_t kListBusyWaitUs = 10000000;
constexpr uint32_t kListBusyPollUs = 10000;
const char kLanPrefix[] = "http://tabletview:";
const char kLanPort[] = ":5162/";
const char kCidPrefix[] = "http://cid=";

enum : int {
    // What a read whose task had to be made again reports.
    kReadRetry = 4,
};

} // namespace

// Shared by the reader thread and the callers. Value-initialisation in open_stream supplies the
// zeros that mean no task, unknown size, no stop and no seek, so a new field must either start
// well from zero or be set there.
struct netdownload_stream {
    // Can change while the stream is open, because read_chunk makes a new task when the disk is
    // full; load it anew for each engine call.
    std::atomic<uint32_t> task_id;
    zeb_thread *reader;
    // Written by the reader thread only.
    std::atomic<int64_t> fetch_pos;
    // 0 while unknown. Once set, refresh_task_info does not put it back to 0.
    std::atomic<int64_t> file_size;
    std::atomic<int64_t> downloaded_pos;
    char url[kUrlSize];
    std::atomic<int> task_percent;
    // Ends reading for good, since no code here clears it; the reader thread then parks until
    // close is set.
    std::atomic<int> stop;
    std::atomic<int> close;
    std::atomic<int> seek_request;
    std::atomic<int64_t> seek_target;
    std::atomic<int> blocked;
    std::atomic<int> block_seconds;
    std::atomic<int> read_interrupt;
    std::atomic<int> bitrate;
    // Set by create_task before the reader thread exists and cleared by that thread at its end, so
    // netdownload_close can wait on it without missing a reader that has not run yet.
    std::atomic<int> busy;
    std::atomic<int> finished;
    std::atomic<int> small_reads;
    std::atomic<int> chunk_size;
    std::atomic<uint32_t> buffered_mark;
    LoopBuf ring;
    // Records refreshed from several threads: under the mutex.
    zeb_mutex *mutex;
    GQM_TASK_INFO info;
    GQM_RUNNING_STATUS status;
    // Consumer side only.
    int64_t partial_total;
    int largest_request;
    bool has_record;
    zeb_movie_info record;
};

namespace
{

struct library_state {
    std::atomic<int> network_ok{0};
    bool started_engine = false;
    std::atomic<int> stop_waiting_size{0};
    std::atomic<netdownload_interrupted_handler> interrupted{nullptr};
    std::atomic<void *> interrupted_argument{nullptr};
};

// The local static is built on first use, and C++ guarantees one construction even when several
// threads arrive together.
library_state &lib()
{
    static library_state s;
    return s;
}

void on_network(int32_t, int32_t result, uint32_t)
{
    // Another result leaves the flag as it was, so a network already reported up stays usable here
    // until netdownload_uninit clears it.
    if (result == 0)
        lib().network_ok.store(1, std::memory_order_release);
}

int32_t ignore_task_state(uint32_t, const GQM_TASK_INFO *)
{
    return 0;
}

// "http://tabletview:HOST:5162/SIZE/NAME": a file shared on the LAN whose
// size the URL carries.
bool parse_lan_size(const char *url, uint64_t *size)
{
    if (strncmp(url, kLanPrefix, sizeof(kLanPrefix) - 1) != 0)
        return false;
    const char *port = strstr(url, kLanPort);
    if (port == nullptr)
        return false;
    const char *p = port + sizeof(kLanPort) - 1;
    uint64_t v = 0;
    if (*p < '0' || *p > '9')
        return false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // The bound keeps v * 10 + 9 within 64 bits, so an overlong number is refused instead of
        // wrapping. The digits 1234 build 1, 12, 123 and 1234, and a slash must follow them.
        if (v > (UINT64_MAX - 9) / 10)
            return false;
        v = v * 10 + uint64_t(*p - '0');
    }
    if (*p != '/')
        return false;
    *size = v;
    return true;
}

void lock(netdownload_stream *s)
{
    zeb_mutex_lock(s->mutex);
}

void unlock(netdownload_stream *s)
{
    zeb_mutex_unlock(s->mutex);
}

uint32_t task_of(netdownload_stream *s)
{
    return s->task_id.load(std::memory_order_acquire);
}

// A query that fails leaves the previous value in place, so progress may be old but is not reset
// by an error.
void refresh_progress(netdownload_stream *s)
{
    uint32_t percent = 0;
    if (gqm_vod_get_buffer_percent(task_of(s), &percent) == 0)
        s->task_percent.store(int(percent), std::memory_order_release);
    uint64_t position = 0;
    if (gqm_vod_get_download_position(task_of(s), &position) == 0)
        s->downloaded_pos.store(int64_t(position), std::memory_order_release);
}

void refresh_bitrate(netdownload_stream *s)
{
    uint32_t rate = 0;
    // Asked only while the rate is still 0, so the first nonzero rate stays for the life of the
    // stream. The INT32_MAX test keeps the cast to int from going negative.
    if (s->bitrate.load(std::memory_order_acquire) == 0 &&
        gqm_vod_get_bitrate(task_of(s), 0, &rate) == 0 && rate <= INT32_MAX)
        s->bitrate.store(int(rate), std::memory_order_release);
}

// 0 when the task information could be fetched; its file size is taken.
int refresh_task_info(netdownload_stream *s)
{
    // Fetched into a local first, so the mutex is not held during the engine call and a failed
    // call leaves the shared copy untouched.
    GQM_TASK_INFO info;
    int ret = gqm_get_task_info(task_of(s), &info);
    if (ret != 0)
        return ret;
    lock(s);
    s->info = info;
    unlock(s);
    // Positions are signed 64-bit here, so a size beyond INT64_MAX is ignored like an unknown one.
    if (info.file_size != 0 && info.file_size <= uint64_t(INT64_MAX))
        s->file_size.store(int64_t(info.file_size), std::memory_order_release);
    return 0;
}

void refresh_running_status(netdownload_stream *s)
{
    GQM_RUNNING_STATUS status;
    if (gqm_get_task_running_status(task_of(s), &status) != 0)
        return;
    lock(s);
    s->status = status;
    unlock(s);
}

// Judges the copy stored by the last refresh_task_info, so a caller that needs the current state
// must refresh first.
bool task_failed(netdownload_stream *s)
{
    lock(s);
    uint32_t state = s->info.state;
    unlock(s);
    return state == GQM_TASK_FAILED;
}

// Runs the handler on the calling thread, often the reader thread, with the mutex released. A
// handler must not call netdownload_close or netdownload_seek there: both wait for the reader,
// which would be waiting for the handler.
void report_failure(netdownload_stream *s)
{
    netdownload_interrupted_handler handler = lib().interrupted.load(std::memory_order_acquire);
    if (handler != nullptr)
        handler(s, lib().interrupted_argument.load(std::memory_order_acquire));
}

// Waits while the file size is unknown and nobody stopped the stream. The
// player's close ends every such wait through the library-wide flag.
void wait_for_file_size(netdownload_stream *s)
{
    while (s->file_size.load(std::memory_order_acquire) == 0 &&
           !s->stop.load(std::memory_order_acquire) && !s->close.load(std::memory_order_acquire)) {
        // The exchange consumes the request. The stop flag set with it also ends a wait on the
        // same stream in the other thread, as both the reader thread and netdownload_read can be
        // waiting here.
        if (lib().stop_waiting_size.exchange(0, std::memory_order_acq_rel) != 0) {
            s->stop.store(1, std::memory_order_release);
            break;
        }
        // A failed query ends this wait without stopping the stream; netdownload_read starts a new
        // wait on its next call.
        if (refresh_task_info(s) != 0)
            break;
        if (task_failed(s)) {
            // A task that failed before it learnt the size never will.
            report_failure(s);
            s->stop.store(1, std::memory_order_release);
            break;
        }
        if (s->file_size.load(std::memory_order_acquire) == 0)
            zeb_sleep(6500);
    }
}

// Fills the creation record from the URL and, when given, the movie-info
// record; content id and cookie texts point into the stream.
GQM_CREATE_VOD_TASK fill_create(netdownload_stream *s, bool lan, uint64_t lan_size)
{
    GQM_CREATE_VOD_TASK c = {};
    const char *url = s->url;
    if (strstr(url, "http") != nullptr || strstr(url, "ftp") != nullptr) {
        if (lan)
            c.create_type = GQM_CREATE_URL_WITH_CID;
        else if (strstr(url, kCidPrefix) != nullptr)
            c.create_type = GQM_CREATE_CID;
        else
            c.create_type = GQM_CREATE_URL;
    } else {
        // Text without "http" or "ftp" is taken as a bare content id, and the whole string is then
        // passed on as the id.
        c.create_type = GQM_CREATE_CID;
    }
    if (c.create_type != GQM_CREATE_URL_WITH_CID)
        s->small_reads.store(0, std::memory_order_release);
    if (c.create_type == GQM_CREATE_CID) {
        const char *cid = strstr(url, kCidPrefix);
        c.cid = cid != nullptr ? cid + sizeof(kCidPrefix) - 1 : url;
    } else {
        c.url = url;
        c.url_length = uint32_t(strlen(url));
    }
    c.check_data = 1;
    if (c.create_type == GQM_CREATE_URL_WITH_CID) {
        c.file_size = lan_size;
        if (s->has_record)
            c.cid = s->record.cookie;
    }
    if (s->has_record) {
        // The record's size replaces the one parsed from the URL, even when the record holds 0.
        if (c.create_type == GQM_CREATE_URL_WITH_CID)
            c.file_size = s->record.file_size;
        c.mode = s->record.vod_mode;
        // The engine keeps this as the task's user data.
        if (strstr(s->record.cookie, "Cookie:") != nullptr) {
            c.extra_header = s->record.cookie;
            c.extra_header_length = uint32_t(strnlen(s->record.cookie, sizeof(s->record.cookie)));
        } else {
            // Without the cookie marker the whole 3360-byte record goes in as an opaque block, so
            // its layout must stay as the static_asserts fix it.
            c.extra_header = reinterpret_cast<const char *>(&s->record);
            c.extra_header_length = sizeof(s->record);
        }
    }
    return c;
}

// Resumes the task the stream already names; true when it can be read.
bool resume_task(uint32_t id)
{
    int ret = gqm_vod_resume_task(id);
    if (ret == OV_ERR_DISK_FULL) {
        gqm_clear_vod_cache();
        ret = gqm_vod_resume_task(id);
    }
    // A bad-state answer counts as success, so the task is kept and read rather than replaced by a
    // new one.
    return ret == 0 || ret == GQM_ERR_BAD_STATE;
}

// Finds, resumes or creates the stream's VOD task; 0 on success.
int create_vod_task(GQM_CREATE_VOD_TASK *create, uint32_t *id)
{
    int ret = gqm_create_vod_task(create, id);
    // Only a busy answer is polled, and any other result returns at once. The bound allows
    // 10,000,000 / 10,000 = 1000 sleeps of 10 ms; time spent inside the engine calls is not
    // counted.
    for (uint32_t waited = 0; ret == GQM_ERR_BUSY && waited < kListBusyWaitUs;
         waited += kListBusyPollUs) {
        zeb_sleep(kListBusyPollUs);
        ret = gqm_create_vod_task(create, id);
    }
    return ret;
}

// Tries the given id first, then one the engine finds for the URL, and creates a task only when
// neither can be resumed. It runs in open_stream and again on the reader thread when read_chunk
// hits a full disk.
int create_task(netdownload_stream *s, uint32_t id)
{
    s->busy.store(1, std::memory_order_release);
    uint64_t lan_size = 0;
    bool lan = parse_lan_size(s->url, &lan_size);
    if (id == 0) {
        GQM_EIGENVALUE_QUERY query = {};
        query.create_type = lan ? GQM_CREATE_URL_WITH_CID : GQM_CREATE_URL;
        if (!lan) {
            query.url = s->url;
            query.url_length = uint32_t(strlen(s->url));
        }
        // A failed lookup may have written to id, so it is put back to 0 and the creation path is
        // taken.
        if (gqm_get_task_id_by_eigenvalue(&query, &id) != 0)
            id = 0;
    }
    if (id != 0 && resume_task(id)) {
        s->task_id.store(id, std::memory_order_release);
        return 0;
    }
    GQM_CREATE_VOD_TASK create = fill_create(s, lan, lan_size);
    id = 0;
    int ret = create_vod_task(&create, &id);
    if (ret == OV_ERR_DISK_FULL) {
        gqm_clear_vod_cache();
        ret = create_vod_task(&create, &id);
    }
    // The disk is still full after one cache clearing. The last attempt clears it again, switches
    // to mode 1 and turns on small reads, after which fill_ring asks for 16 KiB at a time.
    if (ret == OV_ERR_DISK_FULL) {
        gqm_clear_vod_cache();
        create.mode = 1;
        s->small_reads.store(1, std::memory_order_release);
        ret = create_vod_task(&create, &id);
    }
    // Success with an id of 0 is reported as failure 1, because 0 means no task everywhere else in
    // the stream.
    if (ret != 0 || id == 0)
        return ret != 0 ? ret : 1;
    gqm_set_vod_buffer_time(kVodBufferSeconds);
    // Published only after success, so a failed attempt to replace a task leaves the former id in
    // place.
    s->task_id.store(id, std::memory_order_release);
    return 0;
}

// Percentage of the look-ahead the ring holds: 100 stands for 5 s of
// media, or for 327,680 bytes while the bit rate is unknown.
int ring_percent(netdownload_stream *s)
{
    if (task_of(s) == 0)
        return 0;
    int64_t size = s->file_size.load(std::memory_order_acquire);
    if (size > 0 && s->fetch_pos.load(std::memory_order_acquire) >= size)
        return 100;
    uint32_t write = s->ring.write.load(std::memory_order_acquire);
    uint32_t mark = s->buffered_mark.load(std::memory_order_acquire);
    int64_t held = LoopBufLen(&s->ring);
    // Adding the size before the modulo keeps the unsigned difference from wrapping: write 10,
    // mark 90 and size 100 give 20. Taking the larger of this and the held bytes lets data already
    // consumed since the mark count as buffered.
    int64_t since_mark = int64_t((write + s->ring.size - mark) % s->ring.size);
    int64_t bytes = held > since_mark ? held : since_mark;
    // Five seconds take rate * 5 / 8 bytes, so the percentage is bytes * 160 / rate: 125,000 bytes
    // at 400,000 bit/s give 50. At 524,288 bit/s five seconds reach 327,680 bytes, and from there
    // up that fixed amount is used, which caps the bytes asked for.
    int rate = s->bitrate.load(std::memory_order_acquire);
    int64_t percent = rate > 0 && rate < 524288 ? bytes * 160 / rate
                                                : bytes * 800 / int64_t(LOOPBUF_DEFAULT_SIZE - 1);
    return percent > 100 ? 100 : int(percent);
}

int read_task(netdownload_stream *s, int64_t offset, uint8_t *buffer, int length, uint32_t wait)
{
    return gqm_read_vod_file(task_of(s), uint64_t(offset), uint64_t(length),
                             reinterpret_cast<char *>(buffer), wait);
}

// Reads one chunk of the task at offset; the bytes delivered (all or none).
int read_chunk(netdownload_stream *s, int64_t offset, uint8_t *buffer, int length, uint32_t wait)
{
    if (s->close.load(std::memory_order_acquire) || s->stop.load(std::memory_order_acquire))
        return 0;
    int ret = read_task(s, offset, buffer, length, wait);
    if (ret == OV_ERR_DISK_FULL) {
        gqm_clear_vod_cache();
        // Passing 0 makes create_task look the task up by URL or create one, instead of insisting
        // on the id that has just failed.
        if (create_task(s, 0) != 0) {
            ret = kReadRetry;
        } else {
            // The new task's data is taken in the next round.
            ret = read_task(s, offset, buffer, length, wait);
            // Even a successful read is turned into a retry, so its bytes are dropped and the
            // fetch position stays put; the next round reads the same offset again.
            if (ret != OV_ERR_DATA_NOT_READY)
                ret = kReadRetry;
        }
    }
    if (ret == 0) {
        refresh_bitrate(s);
        // While blocked, fill_ring refreshes the progress itself right after this call, so doing
        // it here too would query the engine twice.
        if (!s->blocked.load(std::memory_order_acquire))
            refresh_progress(s);
        return length;
    }
    netdownload_interrupted_handler handler = lib().interrupted.load(std::memory_order_acquire);
    if (ret != OV_ERR_DATA_NOT_READY && ret != kReadRetry)
        // A failing task answers at once: do not spin on it.
        zeb_sleep(20000);
    // The failed state is looked up only when a handler is registered. Without one the reader just
    // tries the same offset again in its next round. With one, the handler is called again each
    // round while the task stays failed, since stop is not set here.
    if (ret != OV_ERR_DATA_NOT_READY && handler != nullptr) {
        if (ret != kReadRetry)
            refresh_task_info(s);
        if (task_failed(s)) {
            report_failure(s);
            return 0;
        }
    }
    refresh_progress(s);
    return 0;
}

int chunk_at(netdownload_stream *s, int64_t offset, int wanted)
{
    // Trims the last chunk to the end of the file: at offset 1,000,000 of 1,050,000 bytes a
    // request for 131,072 becomes 50,000.
    int64_t left = s->file_size.load(std::memory_order_acquire) - offset;
    if (left < 0)
        return 0;
    return left < wanted ? int(left) : wanted;
}

void put_chunk(netdownload_stream *s, const uint8_t *buffer, int length)
{
    if (length <= 0)
        return;
    // The bytes go into the ring before the fetch position moves. In the other order
    // netdownload_get_file_read_pos could run ahead of the data, and a reader could take the file
    // as fetched while its last bytes were not yet in the ring.
    PutLoopBuf(&s->ring, buffer, uint32_t(length));
    s->fetch_pos.fetch_add(length, std::memory_order_acq_rel);
}

// Reads the chunk at the fetch position into the ring; the bytes read.
int fetch_chunk(netdownload_stream *s, uint8_t *buffer, int wanted, uint32_t wait)
{
    int64_t offset = s->fetch_pos.load(std::memory_order_acquire);
    int length = chunk_at(s, offset, wanted);
    if (length <= 0)
        return 0;
    int got = read_chunk(s, offset, buffer, length, wait);
    put_chunk(s, buffer, got);
    return got;
}

int block_threshold(netdownload_stream *s)
{
    int seconds = s->block_seconds.load(std::memory_order_acquire);
    // A block of 3 seconds is lifted at 60 percent, because 100 percent stands for 5 seconds; 0
    // seconds asks for the full 100.
    return seconds == 0 ? 100 : seconds * 100 / 5;
}

// The first chunk after a seek comes at once; one more follows when the
// ring or the task already holds 5 s of media beyond the new position.
void serve_seek(netdownload_stream *s, uint8_t *buffer, int chunk)
{
    s->fetch_pos.store(s->seek_target.load(std::memory_order_acquire), std::memory_order_release);
    // Resetting both indexes from this thread relies on the consumer standing still:
    // netdownload_seek, called from the reading side, waits until seek_request is cleared.
    LoopBufReset(&s->ring);
    s->task_percent.store(0, std::memory_order_release);
    if (fetch_chunk(s, buffer, chunk, kFastWait) > 0)
        refresh_progress(s);
    int rate = s->bitrate.load(std::memory_order_acquire);
    // For 400,000 bit/s this is 50,000 * 5 = 250,000 bytes.
    int64_t ahead = rate > 0 ? int64_t(rate) / 8 * 5 : kUnknownRateBytes;
    int64_t fetched = s->fetch_pos.load(std::memory_order_acquire);
    if (ring_percent(s) > 99 ||
        s->downloaded_pos.load(std::memory_order_acquire) - fetched > ahead) {
        int more = chunk;
        if (s->small_reads.load(std::memory_order_acquire)) {
            // Clamped to 16 KiB up to 128 KiB, then cut to a multiple of 16 KiB: a chunk of
            // 100,000 becomes 98,304.
            more = more < kSmallChunk ? kSmallChunk : more > kDefaultChunk ? kDefaultChunk : more;
            more -= more % kSmallChunk;
        }
        fetch_chunk(s, buffer, more, kSlowWait);
    }
    // Cleared last, since this lets netdownload_seek return; by then the ring holds only data from
    // the new position.
    s->seek_request.store(0, std::memory_order_release);
}

void fill_ring(netdownload_stream *s, uint8_t *buffer, int chunk)
{
    int wanted = s->small_reads.load(std::memory_order_acquire) ? kSmallChunk : chunk;
    int64_t offset = s->fetch_pos.load(std::memory_order_acquire);
    int length = chunk_at(s, offset, wanted);
    int got = read_chunk(s, offset, buffer, length, kSlowWait);
    // The percentage is taken before the new chunk enters the ring, so a block may be lifted one
    // round after the ring has enough.
    if (s->blocked.load(std::memory_order_acquire)) {
        refresh_progress(s);
        if (ring_percent(s) >= block_threshold(s))
            s->blocked.store(0, std::memory_order_release);
    }
    put_chunk(s, buffer, got);
}

// Ring full or file fetched: wait a little; false when the stream stopped.
bool idle_round(netdownload_stream *s)
{
    if (s->stop.load(std::memory_order_acquire))
        return false;
    if (s->blocked.load(std::memory_order_acquire)) {
        // Once the file is fetched ring_percent would report 100 at once, so the engine's own
        // percentage decides then.
        bool all = s->fetch_pos.load(std::memory_order_acquire) >=
                   s->file_size.load(std::memory_order_acquire);
        int percent = all ? s->task_percent.load(std::memory_order_acquire) : ring_percent(s);
        if (percent > 99)
            s->blocked.store(0, std::memory_order_release);
    }
    zeb_sleep(20000);
    refresh_progress(s);
    refresh_bitrate(s);
    return true;
}

void *reader_thread(void *argument)
{
    netdownload_stream *s = static_cast<netdownload_stream *>(argument);
    uint8_t *buffer = static_cast<uint8_t *>(zeb_malloc(kReadBufferSize));
    if (buffer != nullptr) {
        // Result and bytes are both ignored; this read only touches the start of the task before
        // the size is known.
        read_task(s, 0, buffer, 16, 1);
        wait_for_file_size(s);
        if (s->chunk_size.load(std::memory_order_acquire) < 1)
            s->chunk_size.store(kDefaultChunk, std::memory_order_release);
        while (!s->close.load(std::memory_order_acquire)) {
            int chunk = s->chunk_size.load(std::memory_order_acquire);
            // netdownload_set_real_read_size stores any number, so the value is checked here in
            // each round; a chunk above kReadBufferSize would overrun the buffer.
            if (chunk < 1 || uint32_t(chunk) > kReadBufferSize)
                chunk = kDefaultChunk;
            // Seeks come before filling, so one is served even when the ring is full or the whole
            // file is fetched, where the other branches would only idle.
            if (s->seek_request.load(std::memory_order_acquire)) {
                serve_seek(s, buffer, chunk);
            } else if (!s->stop.load(std::memory_order_acquire) &&
                       s->fetch_pos.load(std::memory_order_acquire) <
                           s->file_size.load(std::memory_order_acquire) &&
                       LoopBufLen(&s->ring) < kRingFillLimit) {
                fill_ring(s, buffer, chunk);
            } else if (!idle_round(s)) {
                // Stopped: the close still comes and ends the loop; a stop
                // flag without close must not spin.
                while (!s->close.load(std::memory_order_acquire))
                    zeb_sleep(20000);
            }
        }
    }
    // Reached also when the buffer could not be allocated; without this store netdownload_close
    // would wait forever.
    s->busy.store(0, std::memory_order_release);
    zeb_free(buffer);
    return nullptr;
}

// Accepts a half-built stream, which is why both members are tested. The reader thread must have
// ended or never started.
void free_stream(netdownload_stream *s)
{
    if (s->mutex != nullptr)
        zeb_mutex_destroy(s->mutex);
    if (s->ring.memory != nullptr)
        ReleaseLoopBuf(&s->ring);
    delete s;
}

netdownload_stream *open_stream(const char *url, const zeb_movie_info *record)
{
    netdownload_stream *s = new (std::nothrow) netdownload_stream();
    if (s == nullptr)
        return nullptr;
    s->chunk_size.store(kDefaultChunk, std::memory_order_release);
    uint32_t id = 0;
    if (record != nullptr) {
        s->has_record = true;
        s->record = *record;
        // A record that names a task keeps the url argument; with id 0 the record's own URL
        // replaces it.
        id = record->task_id;
        if (id == 0)
            url = record->url;
    }
    // The strnlen bound stops at 1024 bytes even if a record's URL has no terminator. Longer or
    // equal lengths are refused, so the copy into the 2048-byte field is not cut.
    if (strnlen(url, sizeof(zeb_movie_info::url)) >= sizeof(zeb_movie_info::url) ||
        url[0] == '\0' || !lib().network_ok.load(std::memory_order_acquire)) {
        delete s;
        return nullptr;
    }
    snprintf(s->url, sizeof(s->url), "%s", url);
    s->mutex = zeb_mutex_create();
    // The order matters: the mutex, task and ring must all exist before the reader thread starts,
    // as it uses them without checking. On failure a task already obtained is stopped before the
    // stream goes.
    if (s->mutex == nullptr || create_task(s, id) != 0 || InitLoopBuf(&s->ring, 0) != 0) {
        if (task_of(s) != 0)
            gqm_stop_vod_task(task_of(s));
        free_stream(s);
        return nullptr;
    }
    s->reader = zeb_thread_create(reader_thread, s);
    if (s->reader == nullptr) {
        gqm_stop_vod_task(task_of(s));
        free_stream(s);
        return nullptr;
    }
    return s;
}

} // namespace

int netdownload_init(void *host_argument)
{
    library_state &l = lib();
    // A host argument means the engine is already running: it is not initialised here, and
    // started_engine stays false so that netdownload_uninit leaves it alone.
    if (host_argument != nullptr) {
        l.network_ok.store(1, std::memory_order_release);
        gqm_set_vod_buffer_size(kVodBufferSize);
        return 1;
    }
    const char *home = zeb_get_home_path();
    uint32_t length = uint32_t(strlen(home));
    if (gqm_init(home, length) != 0)
        return 1;
    l.started_engine = true;
    gqm_set_default_encoding_mode(2);
    gqm_set_download_path(home, length);
    gqm_set_vod_buffer_size(kVodBufferSize);
    gqm_set_task_state_changed_callback(ignore_task_state);
    gqm_set_max_tasks(5);
    // Registered before gqm_init_network so that its result cannot arrive with no callback in
    // place. Until it reports 0, opening a stream returns null.
    gqm_set_network_cnt_notify_callback(on_network);
    gqm_init_network(-1);
    return 1;
}

void netdownload_uninit(void)
{
    library_state &l = lib();
    if (l.started_engine) {
        gqm_uninit();
        l.started_engine = false;
    }
    l.network_ok.store(0, std::memory_order_release);
    l.interrupted.store(nullptr, std::memory_order_release);
    l.interrupted_argument.store(nullptr, std::memory_order_release);
}

void netdownload_set_stop_waiting_for_file_size(int on)
{
    lib().stop_waiting_size.store(on, std::memory_order_release);
}

netdownload_stream *netdownload_open(const char *url)
{
    if (url == nullptr || url[0] == '\0')
        return nullptr;
    return open_stream(url, nullptr);
}

netdownload_stream *netdownload_open_with_user_data(const char *url, const void *record,
                                                    uint32_t record_size)
{
    if (url == nullptr || url[0] == '\0' || record == nullptr ||
        record_size != sizeof(zeb_movie_info))
        return nullptr;
    return open_stream(url, static_cast<const zeb_movie_info *>(record));
}

void netdownload_close(netdownload_stream *stream)
{
    if (stream == nullptr)
        return;
    // Close must be the last use of the stream. The task is stopped only after the reader has left
    // its loop, and its id is loaded after that wait because the reader may have replaced the task
    // meanwhile.
    stream->close.store(1, std::memory_order_release);
    while (stream->busy.load(std::memory_order_acquire))
        zeb_sleep(20000);
    gqm_stop_vod_task(task_of(stream));
    zeb_thread_join(stream->reader, nullptr);
    free_stream(stream);
}

int netdownload_read(uint8_t *buffer, int *length, netdownload_stream *stream)
{
    if (length == nullptr)
        return 0;
    if (buffer == nullptr || *length <= 0 || stream == nullptr ||
        !lib().network_ok.load(std::memory_order_acquire)) {
        *length = 0;
        return 0;
    }
    if (stream->stop.load(std::memory_order_acquire)) {
        *length = 0;
        return NETDOWNLOAD_READ_STOPPED;
    }
    // Blocks the caller until the size is known, or until the stream is stopped or the engine
    // query fails; in those cases the size is still 0 and the read delivers nothing.
    wait_for_file_size(stream);
    if (stream->file_size.load(std::memory_order_acquire) == 0) {
        *length = 0;
        return 0;
    }
    if (stream->read_interrupt.load(std::memory_order_acquire)) {
        *length = 0;
        return NETDOWNLOAD_READ_INTERRUPTED;
    }
    int wanted = *length;
    int got = int(GetLoopBuf(&stream->ring, buffer, uint32_t(wanted)));
    *length = got;
    // A short read while file data is still to be fetched returns the partial code, with the
    // delivered bytes in length. Once all is fetched the byte count itself is returned, even when
    // short.
    if (got < wanted && stream->fetch_pos.load(std::memory_order_acquire) <
                            stream->file_size.load(std::memory_order_acquire)) {
        stream->partial_total += got;
        if (wanted > stream->largest_request)
            stream->largest_request = wanted;
        return NETDOWNLOAD_READ_PARTIAL;
    }
    stream->partial_total = 0;
    stream->largest_request = 0;
    return got;
}

int64_t netdownload_seek(int64_t offset, netdownload_stream *stream)
{
    if (stream == nullptr || !lib().network_ok.load(std::memory_order_acquire))
        return 0;
    int64_t size = stream->file_size.load(std::memory_order_acquire);
    // Clamps to the range from 0 to the size. While the size is unknown it is 0, so a positive
    // offset becomes 0.
    if (offset > size)
        offset = size;
    if (offset < 0)
        offset = 0;
    // Stored before seek_request with release order, so a reader that sees the request also sees
    // its target.
    stream->seek_target.store(offset, std::memory_order_release);
    stream->task_percent.store(0, std::memory_order_release);
    stream->seek_request.store(1, std::memory_order_release);
    stream->read_interrupt.store(0, std::memory_order_release);
    // The stop test is needed because a stopped reader parks outside its main loop and serves no
    // more seeks.
    while (stream->seek_request.load(std::memory_order_acquire) &&
           !stream->stop.load(std::memory_order_acquire))
        zeb_sleep(1000);
    return offset;
}

int64_t netdownload_get_file_size(netdownload_stream *stream)
{
    int64_t size = stream != nullptr ? stream->file_size.load(std::memory_order_acquire) : 0;
    // An unknown size, or a null stream, is given as 1, so callers do not see 0.
    return size != 0 ? size : 1;
}

int netdownload_get_rate(netdownload_stream *stream)
{
    if (stream == nullptr)
        return 0;
    refresh_running_status(stream);
    lock(stream);
    // Dividing by 128 equals multiplying by 8 and dividing by 1024: 256,000 gives 2,000. If the
    // refresh failed, the last stored status is used.
    int rate = int(stream->status.download_speed / 128);
    unlock(stream);
    return rate;
}

void netdownload_reset_buffered_buffer_pos(netdownload_stream *stream)
{
    if (stream != nullptr)
        stream->buffered_mark.store(stream->ring.write.load(std::memory_order_acquire),
                                    std::memory_order_release);
}

int netdownload_get_buffered_percents(netdownload_stream *stream)
{
    if (stream == nullptr)
        return 0;
    int percent = stream->task_percent.load(std::memory_order_acquire);
    int seconds = stream->block_seconds.load(std::memory_order_acquire);
    // Rescales from the 5 seconds set as the engine's buffer time to the requested seconds: 30
    // percent with a block of 2 seconds becomes 75. The value still applies after the block is
    // lifted, as block_seconds is kept.
    if (seconds > 0)
        percent = percent * 5 / seconds;
    return percent > 100 ? 100 : percent;
}

void netdownload_io_interrupt_all(netdownload_stream *stream)
{
    if (stream != nullptr)
        stream->stop.store(1, std::memory_order_release);
}

void netdownload_io_resume(netdownload_stream *stream)
{
    if (stream != nullptr && task_of(stream) != 0)
        gqm_vod_resume_task(task_of(stream));
}

void netdownload_io_interrupt_read(netdownload_stream *stream)
{
    // Affects netdownload_read only; the reader thread goes on filling the ring. A seek or
    // netdownload_io_resume_read clears it.
    if (stream != nullptr && task_of(stream) != 0)
        stream->read_interrupt.store(1, std::memory_order_release);
}

void netdownload_io_resume_read(netdownload_stream *stream)
{
    if (stream == nullptr || task_of(stream) == 0)
        return;
    stream->read_interrupt.store(0, std::memory_order_release);
    stream->blocked.store(0, std::memory_order_release);
}

int netdownload_do_block(netdownload_stream *stream, int seconds)
{
    // A block in progress keeps its seconds. They are stored before the flag, so the reader does
    // not judge a new block by an old length; the block itself does not pause fetching.
    if (stream != nullptr && !stream->blocked.load(std::memory_order_acquire)) {
        stream->block_seconds.store(seconds, std::memory_order_release);
        stream->blocked.store(1, std::memory_order_release);
    }
    return 1;
}

int64_t netdownload_havedownloaded_file_offset(netdownload_stream *stream)
{
    return stream != nullptr ? stream->downloaded_pos.load(std::memory_order_acquire) : 0;
}

int64_t netdownload_get_file_read_pos(netdownload_stream *stream)
{
    if (stream == nullptr)
        return 0;
    // What is fetched minus what still waits in the ring is the next byte the consumer gets:
    // 1,000,000 fetched with 300,000 held gives 700,000.
    return stream->fetch_pos.load(std::memory_order_acquire) - LoopBufLen(&stream->ring);
}

int netdownload_get_movie_bitrate(netdownload_stream *stream)
{
    return stream != nullptr ? stream->bitrate.load(std::memory_order_acquire) : 0;
}

void netdownload_set_real_read_size(netdownload_stream *stream, int bytes)
{
    if (stream != nullptr)
        stream->chunk_size.store(bytes, std::memory_order_release);
}

uint32_t netdownload_get_vod_task_id(netdownload_stream *stream)
{
    return stream != nullptr ? task_of(stream) : 0;
}

int netdownload_report_user_data(netdownload_stream *stream, const void *block, int length)
{
    // Shorter blocks are refused because 72 bytes are copied regardless; anything beyond them is
    // left out.
    if (stream == nullptr || block == nullptr || length < kStatisticsSize)
        return 0;
    uint8_t copy[kStatisticsSize];
    memcpy(copy, block, sizeof(copy));
    return gqm_vod_report(task_of(stream), copy) == 0 ? 1 : 0;
}

int netdownload_is_download_finished(netdownload_stream *stream)
{
    if (stream == nullptr)
        return 0;
    refresh_running_status(stream);
    lock(stream);
    bool final_record = stream->info.no_disk != 0;
    GQM_RUNNING_STATUS status = stream->status;
    unlock(stream);
    bool finished;
    // With no_disk set, finished means the reader has fetched the whole file and the consumer has
    // emptied the ring; otherwise the engine's downloaded count decides. The nonzero size test
    // keeps an empty status, 0 of 0 bytes, from counting as finished.
    if (final_record)
        finished = status.file_size != 0 &&
                   stream->fetch_pos.load(std::memory_order_acquire) >= int64_t(status.file_size) &&
                   LoopBufLen(&stream->ring) == 0;
    else
        finished = status.file_size != 0 && status.downloaded_size >= status.file_size;
    stream->finished.store(finished ? 1 : 0, std::memory_order_release);
    return finished ? 1 : 0;
}

void netdownload_set_download_interrupted_callback(netdownload_interrupted_handler handler,
                                                   void *argument)
{
    // The argument goes first, so a thread that loads the new handler also finds the argument that
    // belongs to it.
    lib().interrupted_argument.store(argument, std::memory_order_release);
    lib().interrupted.store(handler, std::memory_order_release);
}
