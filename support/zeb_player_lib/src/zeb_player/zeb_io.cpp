/*
 * Puts local files and network downloads behind one handle, so that callers open, read, seek and
 * query without knowing which they have. io_open picks the kind from the name and links the handle
 * into a shared list, where get_io_handle finds it by name and interrupted_handler by stream,
 * until io_close unlinks it. A mutex in one shared state guards that list, the table of packed
 * records and the layer-wide callbacks; callbacks are copied out and called after it is released.
 * A movie-info record is packed into a URL first and recognised when that URL is opened.
 */
#include "zeb_io.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstring>
#include <mutex>

#include "zeb_port.h"

// ".invalid" never resolves, so no real URL carries this host.
const char ZEB_IO_MARKER_PREFIX[] = "http://zeb-movie-info.invalid/";

namespace
{

// Pause between two tries of a network read that has not yet got all its bytes: 100000
// microseconds, a tenth of a second.
constexpr uint32_t kReadWaitMicroseconds = 100000;
// Room the marker needs besides the base name: prefix, number, "l", size
// and slashes, with margin.
constexpr size_t kMarkerRoom = 31 + 64;
// Packing a ninth distinct address overwrites the oldest slot, and the URL made for that older
// record is then refused on opening.
constexpr size_t kMaxPackedRecords = 8;

struct registry_entry {
    zeb_io *input;
    registry_entry *next;
};

// Holds the address, not the contents, so the record must still be in place when its URL is
// opened.
struct packed_record {
    const void *address;
    uint32_t size;
};

struct io_state {
    std::mutex lock;
    registry_entry *inputs = nullptr;
    // A marker URL names a memory address: only addresses this layer packed
    // itself are accepted, so a made-up marker never reaches memory.
    packed_record packed[kMaxPackedRecords] = {};
    size_t packed_next = 0;
    zeb_io_interrupt_query interrupt_query = nullptr;
    zeb_io_interrupted_func interrupted = nullptr;
    void *interrupted_argument = nullptr;
};

io_state &state()
{
    // Built on first use, which C++ makes thread-safe, so it does not depend on the initialisation
    // order of other globals.
    static io_state s;
    return s;
}

// Only an answer of exactly 1 counts as yes, and with no query installed the answer is no. The
// query runs after the lock is released, because the mutex is not recursive and a query that
// called get_io_handle would otherwise deadlock.
int ask_interrupt(const char *name)
{
    zeb_io_interrupt_query query;
    {
        std::lock_guard<std::mutex> guard(state().lock);
        query = state().interrupt_query;
    }
    return query != nullptr && query(name) == 1;
}

void remember_packed(const void *record, uint32_t size)
{
    io_state &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // An address packed again only gets its size updated, so it takes no second slot and pushes no
    // other record out.
    for (packed_record &p : s.packed)
        if (p.address == record) {
            p.size = size;
            return;
        }
    s.packed[s.packed_next] = {record, size};
    // Steps round the table: after slot 7 comes (7 + 1) % 8 = 0.
    s.packed_next = (s.packed_next + 1) % kMaxPackedRecords;
}

bool was_packed(const void *record, uint32_t size)
{
    io_state &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    for (const packed_record &p : s.packed)
        if (p.address == record && p.size == size)
            return true;
    return false;
}

// Decimal digits up to `stop`; false on anything else or overflow.
bool parse_decimal(const char *&text, char stop, uint64_t *value)
{
    uint64_t v = 0;
    const char *p = text;
    if (*p < '0' || *p > '9')
        return false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // Tests before multiplying, so v * 10 + 9 still fits. The limit is 1844674407370955160,
        // which gives at most 18446744073709551609; the six largest 64-bit values are therefore
        // refused too.
        if (v > (UINT64_MAX - 9) / 10)
            return false;
        v = v * 10 + uint64_t(*p - '0');
    }
    if (*p != stop)
        return false;
    // Moves past the stop character on success only; after a failure both text and value are as
    // the caller left them.
    text = p + 1;
    *value = v;
    return true;
}

// The name must already be known to start with the marker prefix, since that length is skipped
// unchecked. For "4096l/3360/a.mp4" after the prefix, the first parse stops behind the "l", the
// slash is checked by hand, and the second parse yields 3360.
netdownload_stream *open_marker(const char *name)
{
    const char *p = name + strlen(ZEB_IO_MARKER_PREFIX);
    uint64_t address = 0;
    uint64_t size = 0;
    if (!parse_decimal(p, 'l', &address) || *p++ != '/' || !parse_decimal(p, '/', &size))
        return nullptr;
    const void *record = reinterpret_cast<const void *>(uintptr_t(address));
    // The range is checked before the size is narrowed to 32 bits; otherwise 4294967296 + 3360
    // would be cut to 3360 and could match a packed record.
    if (size > UINT32_MAX || !was_packed(record, uint32_t(size)))
        return nullptr;
    return netdownload_open_with_user_data(name, record, uint32_t(size));
}

// Translates the download library's stream into the handle callers know. An event for a stream
// that is not in the list, such as one still inside io_open or already unlinked by io_close, is
// dropped.
void interrupted_handler(netdownload_stream *stream, void *)
{
    io_state &s = state();
    zeb_io *found = nullptr;
    zeb_io_interrupted_func function;
    void *argument;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        for (registry_entry *e = s.inputs; e != nullptr; e = e->next)
            if (e->input->network && e->input->stream == stream)
                found = e->input;
        function = s.interrupted;
        argument = s.interrupted_argument;
    }
    if (found != nullptr && function != nullptr)
        function(found, argument);
}

// Gives null for a null handle or a local file, which lets the network-only functions below fall
// back to doing nothing or returning 0.
netdownload_stream *network_stream(zeb_io *input)
{
    return input != nullptr && input->network ? input->stream : nullptr;
}

} // namespace

int io_init(void *host_argument)
{
    return netdownload_init(host_argument);
}

void io_uninit(void)
{
    netdownload_uninit();
}

zeb_io *io_open(const char *name)
{
    // Longer names are refused rather than cut, so the stored copy is complete and get_io_handle
    // can compare whole names.
    if (name == nullptr || strlen(name) >= ZEB_IO_NAME_SIZE)
        return nullptr;
    zeb_io *input = static_cast<zeb_io *>(zeb_calloc(1, sizeof(zeb_io)));
    // The list entry is allocated before anything is opened, so no allocation can fail once there
    // is a stream or file to close again.
    registry_entry *entry = static_cast<registry_entry *>(zeb_calloc(1, sizeof(registry_entry)));
    if (input == nullptr || entry == nullptr) {
        zeb_free(input);
        zeb_free(entry);
        return nullptr;
    }
    snprintf(input->name, sizeof(input->name), "%s", name);
    if (strstr(name, "://") != nullptr) {
        input->network = 1;
        if (strncmp(name, ZEB_IO_MARKER_PREFIX, strlen(ZEB_IO_MARKER_PREFIX)) == 0)
            input->stream = open_marker(name);
        else
            input->stream = netdownload_open(name);
        // A stream opened while its name is already to be stopped is interrupted at once, but the
        // handle is still returned and must be closed as usual.
        if (input->stream != nullptr && ask_interrupt(name))
            netdownload_io_interrupt_all(input->stream);
    } else {
        input->file = zeb_fopen(name, "rb");
    }
    if (input->stream == nullptr && input->file == nullptr) {
        zeb_free(input);
        zeb_free(entry);
        return nullptr;
    }
    entry->input = input;
    std::lock_guard<std::mutex> guard(state().lock);
    // New handles go to the front, so if one name is open twice, get_io_handle returns the later
    // one.
    entry->next = state().inputs;
    state().inputs = entry;
    return input;
}

void io_close(zeb_io *input)
{
    if (input == nullptr)
        return;
    {
        std::lock_guard<std::mutex> guard(state().lock);
        // Walks the links rather than the entries, so removing the first entry needs no special
        // case. Unlinking comes before closing, which keeps lookups from finding a handle whose
        // stream is being shut down.
        for (registry_entry **link = &state().inputs; *link != nullptr; link = &(*link)->next)
            if ((*link)->input == input) {
                registry_entry *gone = *link;
                *link = gone->next;
                zeb_free(gone);
                break;
            }
    }
    if (input->network)
        netdownload_close(input->stream);
    else
        zeb_fclose(input->file);
    zeb_free(input);
}

// The handle still belongs to whoever opened it, and is valid only until io_close.
zeb_io *get_io_handle(const char *name)
{
    if (name == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> guard(state().lock);
    for (registry_entry *e = state().inputs; e != nullptr; e = e->next)
        if (strcmp(e->input->name, name) == 0)
            return e->input;
    return nullptr;
}

// For a network stream this blocks until the library reports something other than a partial read.
// With size 1000 and a first partial read of 300, the next try asks for 700 bytes at buffer + 300,
// and if it delivers them all the result is 1000.
int io_read(uint8_t *buffer, int size, zeb_io *input)
{
    if (input == nullptr || buffer == nullptr || size <= 0)
        return 0;
    if (!input->network)
        return int(zeb_fread(buffer, 1, size_t(size), input->file));
    int total = 0;
    int length = size;
    int result = netdownload_read(buffer, &length, input->stream);
    while (result == NETDOWNLOAD_READ_PARTIAL) {
        // The length is both request and answer; a count outside the space still free is ignored,
        // so total cannot pass size.
        if (length > 0 && length <= size - total)
            total += length;
        input->blocked = 1;
        // Runs on every partial round, not just the first, so a hook may be called many times
        // within one read.
        if (input->blocked_start != nullptr)
            input->blocked_start(input, input->blocked_start_argument);
        // An interrupt does not leave the loop by itself: the read is tried again without the
        // pause, and its result decides.
        if (ask_interrupt(input->name))
            netdownload_io_interrupt_all(input->stream);
        else
            zeb_sleep(kReadWaitMicroseconds);
        length = size - total;
        result = netdownload_read(buffer + total, &length, input->stream);
    }
    input->last_read_result = result;
    // The negative code replaces the byte count, even if earlier rounds have already put data in
    // the buffer.
    if (result == NETDOWNLOAD_READ_STOPPED || result == NETDOWNLOAD_READ_INTERRUPTED)
        return result;
    if (length > 0 && length <= size - total)
        total += length;
    return total;
}

// Lets a caller tell a stopped or interrupted read from other outcomes afterwards. Local reads do
// not set the field, so it stays 0 for them.
int get_io_read_result(zeb_io *input)
{
    if (input == nullptr)
        return 0;
    int r = input->last_read_result;
    return r == NETDOWNLOAD_READ_STOPPED || r == NETDOWNLOAD_READ_INTERRUPTED ? r : 0;
}

// Returns 0 for a null handle or a failed fstat as well, so 0 does not prove that a local file is
// empty.
int64_t io_get_length(zeb_io *input)
{
    if (input == nullptr)
        return 0;
    if (input->network)
        return netdownload_get_file_size(input->stream);
    struct stat st;
    if (fstat(fileno(input->file), &st) != 0)
        return 0;
    return st.st_size;
}

int64_t io_get_havedownloaded_file_offset(zeb_io *input)
{
    netdownload_stream *stream = network_stream(input);
    return stream != nullptr ? netdownload_havedownloaded_file_offset(stream) : 0;
}

int64_t io_get_file_read_pos(zeb_io *input)
{
    if (input == nullptr)
        return 0;
    if (input->network)
        return netdownload_get_file_read_pos(input->stream);
    return ftello(input->file);
}

int io_get_movie_bitrate(zeb_io *input)
{
    netdownload_stream *stream = network_stream(input);
    return stream != nullptr ? netdownload_get_movie_bitrate(stream) : 0;
}

int64_t io_seek(int64_t offset, zeb_io *input)
{
    if (input == nullptr)
        return -1;
    if (input->network)
        return netdownload_seek(offset, input->stream);
    // Offsets count from the start of the file. A local seek beyond the end succeeds, and the
    // following read then returns 0.
    if (offset < 0 || fseeko(input->file, off_t(offset), SEEK_SET) != 0)
        return -1;
    return offset;
}

int io_get_rate(zeb_io *input)
{
    if (input == nullptr)
        return 0;
    return input->network ? netdownload_get_rate(input->stream) : 16384;
}

// A local file counts as fully buffered and, in io_is_download_finished, as finished, so callers
// need no separate case for it.
int io_get_buffered_percents(zeb_io *input)
{
    if (input == nullptr)
        return 0;
    return input->network ? netdownload_get_buffered_percents(input->stream) : 100;
}

int io_is_download_finished(zeb_io *input)
{
    if (input == nullptr)
        return 0;
    return input->network ? netdownload_is_download_finished(input->stream) : 1;
}

void io_reset_buffered_buffer_pos(zeb_io *input)
{
    if (netdownload_stream *stream = network_stream(input))
        netdownload_reset_buffered_buffer_pos(stream);
}

int io_do_block(zeb_io *input, int seconds)
{
    netdownload_stream *stream = network_stream(input);
    return stream != nullptr ? netdownload_do_block(stream, seconds) : 0;
}

void io_interrupt_all(zeb_io *input)
{
    if (netdownload_stream *stream = network_stream(input))
        netdownload_io_interrupt_all(stream);
}

void io_resume(zeb_io *input)
{
    if (netdownload_stream *stream = network_stream(input))
        netdownload_io_resume(stream);
}

void io_interrupt_read(zeb_io *input)
{
    if (netdownload_stream *stream = network_stream(input))
        netdownload_io_interrupt_read(stream);
}

void io_resume_read(zeb_io *input)
{
    if (netdownload_stream *stream = network_stream(input))
        netdownload_io_resume_read(stream);
}

int io_set_real_read_size(zeb_io *input, int bytes)
{
    netdownload_stream *stream = network_stream(input);
    if (stream == nullptr)
        return 0;
    netdownload_set_real_read_size(stream, bytes);
    return bytes;
}

uint32_t io_get_vod_task_id(zeb_io *input)
{
    netdownload_stream *stream = network_stream(input);
    return stream != nullptr ? netdownload_get_vod_task_id(stream) : 0;
}

int io_report_user_data(zeb_io *input, const void *block, int length)
{
    netdownload_stream *stream = network_stream(input);
    return stream != nullptr ? netdownload_report_user_data(stream, block, length) : 0;
}

void set_io_interrupt_func(zeb_io_interrupt_query query)
{
    std::lock_guard<std::mutex> guard(state().lock);
    state().interrupt_query = query;
}

// Set per handle and written without the lock, unlike the layer-wide callbacks, so install it
// before another thread starts reading from the handle.
void set_io_blocked_start_func(zeb_io *input, zeb_io_blocked_hook hook, void *argument)
{
    if (input == nullptr)
        return;
    input->blocked_start = hook;
    input->blocked_start_argument = argument;
}

void set_io_blocked_end_func(zeb_io *input, zeb_io_blocked_hook hook, void *argument)
{
    if (input == nullptr)
        return;
    input->blocked_end = hook;
    input->blocked_end_argument = argument;
}

void io_set_download_interrupted_callback(zeb_io_interrupted_func function, void *argument)
{
    {
        // Function and argument change under one lock, so interrupted_handler cannot pair a new
        // function with an old argument.
        std::lock_guard<std::mutex> guard(state().lock);
        state().interrupted = function;
        state().interrupted_argument = argument;
    }
    netdownload_set_download_interrupted_callback(interrupted_handler, nullptr);
}

int io_pack_user_data_to_url(char *buffer, uint32_t buffer_size, const void *record,
                             uint32_t record_size)
{
    if (buffer == nullptr || record == nullptr)
        return 0;
    size_t base = strnlen(buffer, buffer_size);
    // The first test catches a buffer with no terminator, or of size 0. The second asks for 95
    // bytes beyond the base name, so a 20-character name needs a buffer of at least 115.
    if (base == buffer_size || buffer_size < base + kMarkerRoom)
        return 0;
    char base_name[ZEB_IO_NAME_SIZE];
    if (base >= sizeof(base_name))
        return 0;
    // The base name is copied out first, terminator included, because snprintf writes over the
    // same buffer it came from.
    memcpy(base_name, buffer, base + 1);
    int n = snprintf(buffer, buffer_size, "%s%" PRIuPTR "l/%" PRIu32 "/%s", ZEB_IO_MARKER_PREFIX,
                     reinterpret_cast<uintptr_t>(record), record_size, base_name);
    if (n < 0 || uint32_t(n) >= buffer_size)
        return 0;
    // Reached only once the whole URL has been written, so a failed call leaves no record in the
    // table.
    remember_packed(record, record_size);
    return 1;
}
