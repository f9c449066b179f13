// The piece-edge file: its edge ranges, the reads and writes of its slots
// through the file manager (one of each at a time), and its config file.
#include "bt_tmp_file.h"

#include <cstdio>
#include <cstring>

#include "data_buffer.h"
#include "ov_file.h"
#include "ov_mem.h"
#include "ov_path.h"

// Reads and writes of single units wait in two queues, and send_requests moves them on: it opens
// the data file at the first need, then keeps at most one write and one read running. Each
// completion records its outcome, calls the requester back and calls send_requests again. A unit's
// place in the file is its slot: the first write of a unit takes the next slot at the end, and
// reads and later writes look it up in the slot map. At shutdown the running requests are cut
// loose from the record, because their completions can arrive after it is cleared.
struct BT_TMP_READ {
    uint32_t unit;
    char *buffer;
    uint32_t length;
    bt_tmp_read_cb callback;
    void *user;
    BT_TMP_FILE *tmp; // null once the file is closing
    RANGE_DATA_BUFFER node;
};

// The data file's close under way: the owner is told when it completes,
// and with the delete flag the file goes then.
struct BT_TMP_CLOSE {
    bt_tmp_closed_cb closed;
    void *user;
    uint32_t del;
    // The path is copied because the delete happens after bt_uninit_tmp_file has finished with the
    // BT_TMP_FILE.
    char path[OV_MAX_PATH];
};

struct BT_TMP_WRITE {
    uint32_t unit;
    RANGE_DATA_BUFFER *node; // one unit in a pool buffer
    bt_tmp_write_cb callback;
    void *user;
    BT_TMP_FILE *tmp;
    // Chosen in send_write, not when the write is queued, since writes ahead of it may still raise
    // slot_count.
    uint32_t slot;
};

namespace
{

// Held in 64 bits so that slot counts multiplied by it do not wrap at 4 GiB.
constexpr uint64_t kUnit = BT_UNIT_SIZE;

void data_path(const BT_TMP_FILE *tmp, char *path)
{
    snprintf(path, OV_MAX_PATH, "%s%s", tmp->folder, tmp->name);
}

void cfg_path(const BT_TMP_FILE *tmp, char *path)
{
    snprintf(path, OV_MAX_PATH, "%s%s.cfg", tmp->folder, tmp->name);
}

// On success the caller owns *out and releases it with ov_free; on failure *out and *length are
// left untouched.
int read_whole_file(const char *path, uint8_t **out, uint32_t *length)
{
    int32_t fd = -1;
    int ret = ov_open_ex(path, 2, &fd);
    if (ret != 0)
        return ret;
    uint64_t size = 0;
    void *memory = nullptr;
    uint32_t got = 0;
    ret = ov_filesize(fd, &size);
    if (ret == 0 && size > 0x1000000)
        ret = -1; // far beyond any config this file could need
    // The extra byte keeps the request above zero for an empty file. The size limit above makes
    // the narrowing to 32 bits lossless.
    if (ret == 0)
        ret = ov_malloc(static_cast<uint32_t>(size) + 1, &memory);
    if (ret == 0)
        ret = ov_pread(fd, static_cast<char *>(memory), static_cast<uint32_t>(size), 0, &got);
    ov_close_ex(fd);
    // A short read counts as a failure, so a partly read config is not parsed.
    if (ret == 0 && got != size)
        ret = -1;
    if (ret != 0) {
        ov_free(memory);
        return ret;
    }
    *out = static_cast<uint8_t *>(memory);
    *length = got;
    return 0;
}

// Releases a write that still owns its buffer. write_done does not use it, because by then the
// buffer and node are already gone.
void free_write(BT_TMP_WRITE *w)
{
    if (w->node != nullptr) {
        if (w->node->buffer != nullptr)
            dm_free_buffer_to_data_buffer(w->node->buffer_length, &w->node->buffer);
        free_range_data_buffer(w->node);
    }
    ov_free(w);
}

// Gives 0 for a unit without a slot, but 0 is also a real slot, so callers must look at *found
// before using the result.
uint32_t slot_of(BT_TMP_FILE *tmp, uint32_t unit, bool *found)
{
    uintptr_t slot = 0;
    MAP_ITERATOR it;
    *found = map_find_iterator(&tmp->slots, unit, &it) == 0 && it != map_end(&tmp->slots);
    if (*found)
        slot = map_pair(it)->value;
    return static_cast<uint32_t>(slot);
}

void send_requests(BT_TMP_FILE *tmp);

// A close whose end nobody waits for.
void close_unwatched(TMP_FILE *file)
{
    fm_close(
        file, [](TMP_FILE *, void *, int32_t) {}, nullptr);
}

void file_opened(TMP_FILE *, void *user, int32_t result)
{
    auto *tmp = static_cast<BT_TMP_FILE *>(user);
    // Only an opening that is still awaited counts; once the state has moved on, for example to
    // closing, the result is ignored.
    if (tmp == nullptr || tmp->state != BT_TMP_STATE_OPENING)
        return;
    if (result != 0) {
        // Nothing can be stored: queued requests fail, the units stay needed.
        tmp->state = BT_TMP_STATE_NOT_OPENED;
        // The handle is taken out of the record before the close, so that bt_uninit_tmp_file does
        // not close it a second time.
        TMP_FILE *file = tmp->file;
        tmp->file = nullptr;
        close_unwatched(file);
        uintptr_t value = 0;
        // Each queued write gets the open's error through its callback, then its buffer, node and
        // record are freed. The reads follow in the same way.
        while (list_size(&tmp->write_queue) && list_pop(&tmp->write_queue, &value) == 0) {
            auto *w = reinterpret_cast<BT_TMP_WRITE *>(value);
            w->callback(w->user, w->unit, result);
            free_write(w);
        }
        while (list_size(&tmp->read_queue) && list_pop(&tmp->read_queue, &value) == 0) {
            auto *r = reinterpret_cast<BT_TMP_READ *>(value);
            r->callback(r->user, r->unit, result, 0);
            ov_free(r);
        }
        return;
    }
    tmp->state = BT_TMP_STATE_OPEN;
    send_requests(tmp);
}

int open_file(BT_TMP_FILE *tmp)
{
    // Set before the call because file_opened acts only in this state.
    tmp->state = BT_TMP_STATE_OPENING;
    int ret = fm_create_file_struct(tmp->name, tmp->folder, 0, tmp, file_opened, &tmp->file, 0);
    // The queues are left as they are. With the state back at not opened, the next send_requests
    // tries the open again.
    if (ret != 0) {
        tmp->file = nullptr;
        tmp->state = BT_TMP_STATE_NOT_OPENED;
    }
    return ret;
}

void write_done(TMP_FILE *, void *user, LIST *list, int32_t result)
{
    auto *w = static_cast<BT_TMP_WRITE *>(user);
    // The pool took the buffer back; the node is ours.
    drop_buffer_list_without_buffer(list);
    w->node = nullptr;
    BT_TMP_FILE *tmp = w->tmp;
    // After a shutdown or a cancelled write the requester is not called; only the request record
    // is left to free.
    if (tmp == nullptr || result == FM_ERR_WRITE_CANCELLED) {
        ov_free(w);
        return;
    }
    // Cleared before the callback and before send_requests, which starts a new write only while
    // this is null.
    tmp->writing = nullptr;
    if (result == 0) {
        const RANGE r{w->unit, 1};
        range_list_add_range(&tmp->valid, &r, nullptr, nullptr);
        // Equality means the unit was new and took the slot at the end. With slot_count 3, a new
        // unit was written to slot 3 and the count becomes 4; a rewrite of slot 1 changes neither
        // the map nor the count. A failed write does not get here, so its slot is used by the next
        // new unit.
        if (w->slot == tmp->slot_count) {
            const PAIR pair{w->unit, w->slot};
            map_insert_node(&tmp->slots, &pair);
            ++tmp->slot_count;
        }
        // Saved after each stored unit so that a restart finds it. With the delete flag set,
        // saving would bring the deleted config file back.
        if (!tmp->del_flag)
            bt_tmp_file_save_to_cfg_file(tmp);
    }
    w->callback(w->user, w->unit, result);
    ov_free(w);
    send_requests(tmp);
}

void read_done(TMP_FILE *, void *user, RANGE_DATA_BUFFER *, int32_t result, uint32_t bytes)
{
    auto *r = static_cast<BT_TMP_READ *>(user);
    BT_TMP_FILE *tmp = r->tmp;
    if (tmp != nullptr)
        tmp->reading = nullptr;
    // Unlike a write, a read is reported even after shutdown, as cancelled whatever its result, so
    // the requester learns that its buffer is no longer in use.
    r->callback(r->user, r->unit, tmp == nullptr ? FM_ERR_READ_CANCELLED : result, bytes);
    ov_free(r);
    if (tmp != nullptr)
        send_requests(tmp);
}

// Starts the oldest queued write. The caller makes sure that the queue is not empty, that no write
// is running and that the file is open.
void send_write(BT_TMP_FILE *tmp)
{
    uintptr_t value = 0;
    list_pop(&tmp->write_queue, &value);
    auto *w = reinterpret_cast<BT_TMP_WRITE *>(value);
    bool found = false;
    uint32_t slot = slot_of(tmp, w->unit, &found);
    // A unit that already has a slot is overwritten in place, even if it was forgotten since; a
    // new one goes to the end. One write at a time keeps two new units from choosing the same
    // slot.
    w->slot = found ? slot : tmp->slot_count;
    // The file must reach past the slot being written but must not be declared smaller than what
    // it already holds. With 3 slots in use, a new unit gives 4 * 16384 = 65536 bytes, and a
    // rewrite of slot 1 gives 3 * 16384 = 49152.
    uint64_t size =
        static_cast<uint64_t>(w->slot + 1 > tmp->slot_count ? w->slot + 1 : tmp->slot_count) *
        kUnit;
    fm_init_file_info(tmp->file, size, BT_UNIT_SIZE);
    w->node->index = w->slot;
    LIST list;
    list_init(&list);
    list_push(&list, reinterpret_cast<uintptr_t>(w->node));
    tmp->writing = w;
    int ret = fm_file_write_buffer_list(tmp->file, &list, write_done, w);
    // A write that could not start gets no write_done, so its callback and cleanup happen here.
    // The list is emptied first because free_write releases the node it refers to.
    if (ret != 0) {
        list_clear(&list);
        tmp->writing = nullptr;
        w->callback(w->user, w->unit, ret);
        free_write(w);
    }
}

void send_read(BT_TMP_FILE *tmp)
{
    uintptr_t value = 0;
    list_pop(&tmp->read_queue, &value);
    auto *r = reinterpret_cast<BT_TMP_READ *>(value);
    bool found = false;
    uint32_t slot = slot_of(tmp, r->unit, &found);
    // The node lives inside the request because the read goes on after this function returns; the
    // request must stay allocated until read_done. Its index is the slot, not the unit.
    r->node = RANGE_DATA_BUFFER{slot, 1, BT_UNIT_SIZE, r->length, r->buffer};
    tmp->reading = r;
    // A unit without a slot has no place in the file, so it fails with -1 and no read is sent.
    int ret = found ? fm_file_asyn_read_buffer(tmp->file, &r->node, read_done, r) : -1;
    if (ret != 0) {
        tmp->reading = nullptr;
        r->callback(r->user, r->unit, ret, 0);
        ov_free(r);
    }
}

// Called after requests are queued, after a successful open and after each completion; without the
// last of these a queue would stall behind its first request.
void send_requests(BT_TMP_FILE *tmp)
{
    // The data file is opened only once something is queued. file_opened calls back in here when
    // it is ready.
    if (tmp->state == BT_TMP_STATE_NOT_OPENED &&
        (list_size(&tmp->write_queue) || list_size(&tmp->read_queue))) {
        open_file(tmp);
        return;
    }
    if (tmp->state != BT_TMP_STATE_OPEN)
        return;
    // Normally one pass, since send_write sets writing. A write that fails to start leaves it null
    // again, and the loop goes on to the next one.
    while (tmp->writing == nullptr && list_size(&tmp->write_queue))
        send_write(tmp);
    while (tmp->reading == nullptr && list_size(&tmp->read_queue))
        send_read(tmp);
}

// Adds the units of the piece containing this byte. With pieces of 262144 bytes, byte 700000 lies
// in piece 2.
void add_piece(BT_TMP_FILE *tmp, uint64_t byte)
{
    uint32_t piece = static_cast<uint32_t>(byte / tmp->rs->piece_length);
    RANGE r;
    if (brs_piece_to_extra_padding_range(tmp->rs, piece, &r) == 0)
        range_list_add_range(&tmp->edge, &r, nullptr, nullptr);
}

void data_file_closed(TMP_FILE *, void *user, int32_t)
{
    auto *close = static_cast<BT_TMP_CLOSE *>(user);
    // The delete comes before the owner is told, and only after the close, when the file manager
    // has finished with the file.
    if (close->del)
        ov_delete_file(close->path);
    if (close->closed != nullptr)
        close->closed(close->user);
    ov_free(close);
}

// 1 when the close completes later, through data_file_closed.
int close_data_file(BT_TMP_FILE *tmp)
{
    void *memory = nullptr;
    if (ov_malloc(sizeof(BT_TMP_CLOSE), &memory) != 0 || memory == nullptr) {
        close_unwatched(tmp->file);
        return 0;
    }
    auto *close = static_cast<BT_TMP_CLOSE *>(memory);
    // Everything needed later is copied, because bt_uninit_tmp_file clears the record while the
    // close may still be running.
    close->closed = tmp->closed;
    close->user = tmp->closed_user;
    close->del = tmp->del_flag;
    data_path(tmp, close->path);
    if (fm_close(tmp->file, data_file_closed, close) != 0) {
        ov_free(close);
        return 0;
    }
    return 1;
}

} // namespace

int bt_init_tmp_file(BT_TMP_FILE *tmp, BT_RANGE_SWITCH *rs, const char *folder, const char *name)
{
    memset(tmp, 0, sizeof *tmp);
    bt_tmp_file_init_state(tmp);
    list_init(&tmp->read_queue);
    list_init(&tmp->write_queue);
    tmp->rs = rs;
    snprintf(tmp->folder, sizeof tmp->folder, "%s", folder);
    snprintf(tmp->name, sizeof tmp->name, "%s", name);
    char path[OV_MAX_PATH];
    data_path(tmp, path);
    // A config without its data file describes slots that do not exist, so it is not read. A
    // failed load is not an error here: the record simply starts empty.
    if (ov_file_exist(path))
        bt_tmp_file_load_from_cfg_file(tmp);
    return 0;
}

int bt_tmp_file_load_from_cfg_file(BT_TMP_FILE *tmp)
{
    char path[OV_MAX_PATH];
    cfg_path(tmp, path);
    uint8_t *bytes = nullptr;
    uint32_t length = 0;
    int ret = read_whole_file(path, &bytes, &length);
    if (ret == 0)
        ret = bt_tmp_file_parse_cfg(tmp, bytes, length);
    ov_free(bytes);
    // Slots past the data file's end cannot be read back.
    uint64_t size = 0;
    data_path(tmp, path);
    // With 5 slots the data file must hold at least 5 * 16384 = 81920 bytes.
    if (ret == 0 && (ov_get_file_size_and_modified_time(path, &size, nullptr) != 0 ||
                     size < tmp->slot_count * kUnit))
        ret = -1;
    // Parsing may already have filled the record when the size test fails, so edge ranges, stored
    // units and slots are all dropped together.
    if (ret != 0) {
        bt_tmp_file_clear_state(tmp);
        return -1;
    }
    return 0;
}

int bt_tmp_file_save_to_cfg_file(BT_TMP_FILE *tmp)
{
    char *bytes = nullptr;
    uint32_t length = 0;
    int ret = bt_tmp_file_build_cfg(tmp, &bytes, &length);
    if (ret != 0)
        return ret;
    char path[OV_MAX_PATH];
    cfg_path(tmp, path);
    int32_t fd = -1;
    ret = ov_open_ex(path, 1, &fd);
    if (ret == 0) {
        // Emptied first, so that a config shorter than the last one leaves no old bytes behind it.
        ret = ov_ftruncate(fd, 0);
        uint32_t written = 0;
        if (ret == 0)
            ret = ov_pwrite(fd, bytes, length, 0, &written);
        if (ret == 0 && written != length)
            ret = -1;
        ov_close_ex(fd);
    }
    ov_free(bytes);
    return ret;
}

// The files go at once, not at the close: the task is told done as soon as
// its sub-files are, and a run that ends or is killed before the close would
// leave them with no task left to remove them. Nothing is stored in or read
// from them any more (a unit still wanted is fetched again); the close
// deletes the data file again, should an open under way have made it anew.
int bt_tmp_file_set_del_flag(BT_TMP_FILE *tmp)
{
    if (tmp->del_flag)
        return 0;
    tmp->del_flag = 1;
    if (tmp->name[0] == '\0')
        return 0; // never set up: no file of its own
    char path[OV_MAX_PATH];
    cfg_path(tmp, path);
    ov_delete_file(path);
    data_path(tmp, path);
    ov_delete_file(path);
    return 0;
}

int bt_uninit_tmp_file(BT_TMP_FILE *tmp)
{
    char path[OV_MAX_PATH];
    cfg_path(tmp, path);
    // A file that was neither opened nor loaded with slots has nothing worth saving, so no config
    // is created for it.
    if (tmp->del_flag)
        ov_delete_file(path);
    else if (tmp->state != BT_TMP_STATE_NOT_OPENED || map_size(&tmp->slots) != 0)
        bt_tmp_file_save_to_cfg_file(tmp);
    uintptr_t value = 0;
    // Waiting reads are told they are cancelled; waiting writes are dropped without a callback.
    while (list_size(&tmp->read_queue) && list_pop(&tmp->read_queue, &value) == 0) {
        auto *r = reinterpret_cast<BT_TMP_READ *>(value);
        r->callback(r->user, r->unit, FM_ERR_READ_CANCELLED, 0);
        ov_free(r);
    }
    while (list_size(&tmp->write_queue) && list_pop(&tmp->write_queue, &value) == 0)
        free_write(reinterpret_cast<BT_TMP_WRITE *>(value));
    // The running requests finish on their own later. A null tmp tells read_done and write_done to
    // leave this record alone, so it must be set before the close starts.
    if (tmp->reading != nullptr)
        tmp->reading->tmp = nullptr;
    if (tmp->writing != nullptr)
        tmp->writing->tmp = nullptr;
    tmp->reading = nullptr;
    tmp->writing = nullptr;
    int closing = 0;
    if (tmp->file != nullptr) {
        closing = close_data_file(tmp);
        tmp->file = nullptr;
    } else if (tmp->del_flag) {
        data_path(tmp, path);
        ov_delete_file(path);
    }
    tmp->state = BT_TMP_STATE_CLOSING;
    // Must come after the save above, which writes out these same lists and slots.
    bt_tmp_file_clear_state(tmp);
    return closing;
}

// With pieces of 32768 bytes, a file at offset 50000 of size 50000 adds piece 1 for its start and
// piece 3 for its end at 100000. The first file has no neighbour before it and the last none after
// it. An empty file adds nothing.
int bt_add_tmp_file(BT_TMP_FILE *tmp, uint32_t file_index)
{
    BT_RANGE_SWITCH *rs = tmp->rs;
    if (rs == nullptr || file_index >= rs->file_count)
        return TP_ERR_BAD_FILE_INDEX;
    const BRS_FILE &f = rs->files[file_index];
    if (f.size == 0)
        return 0;
    // Only a piece that straddles the file's edge needs the neighbour's bytes.
    if (file_index != 0 && f.offset % rs->piece_length != 0)
        add_piece(tmp, f.offset);
    // This is the first byte after the file. If it falls on a piece boundary, the last piece ends
    // with the file and needs no foreign bytes.
    uint64_t end = f.offset + f.size;
    if (file_index + 1 != rs->file_count && end % rs->piece_length != 0 && end < rs->total_size)
        add_piece(tmp, end);
    return 0;
}

int bt_get_tmp_file_need_donwload_range_list(BT_TMP_FILE *tmp, RANGE_LIST *out)
{
    range_list_clear(out);
    int ret = range_list_add_range_list(out, &tmp->edge);
    if (ret == 0)
        ret = range_list_delete_range_list(out, &tmp->valid);
    // Writes under way are not in valid yet, and without this their units would be fetched twice.
    // With edge units 10 to 13, unit 10 stored, 11 being written and 12 queued, only 13 remains. A
    // write that fails makes its unit needed again.
    for (LIST_ITERATOR it = list_begin(&tmp->write_queue);
         ret == 0 && it != list_end(&tmp->write_queue); it = list_next(it)) {
        const RANGE r{reinterpret_cast<BT_TMP_WRITE *>(it->data)->unit, 1};
        ret = range_list_delete_range(out, &r, nullptr, nullptr);
    }
    if (ret == 0 && tmp->writing != nullptr) {
        const RANGE r{tmp->writing->unit, 1};
        ret = range_list_delete_range(out, &r, nullptr, nullptr);
    }
    return ret;
}

// This is the live list, not a copy: finished writes and bt_tmp_file_forget_range change it.
RANGE_LIST *bt_tmp_file_get_valid_range_list(BT_TMP_FILE *tmp)
{
    return &tmp->valid;
}

int bt_is_tmp_file_range(BT_TMP_FILE *tmp, const RANGE *range)
{
    return range_list_is_include(&tmp->edge, range);
}

int bt_is_tmp_range_valid(BT_TMP_FILE *tmp, const RANGE *range)
{
    return range_list_is_include(&tmp->valid, range);
}

int bt_tmp_file_forget_range(BT_TMP_FILE *tmp, const RANGE *range)
{
    // Nothing stored is touched, so the config need not be rewritten.
    if (!range_list_is_relevant(&tmp->valid, range))
        return 0;
    // The slot map is left alone, which is how a rewrite finds the old slot. The saved config then
    // has a record for a unit that is not valid; loading drops it, and after a restart the unit
    // gets a new slot.
    int ret = range_list_delete_range(&tmp->valid, range, nullptr, nullptr);
    if (ret == 0 && !tmp->del_flag)
        ret = bt_tmp_file_save_to_cfg_file(tmp);
    return ret;
}

int bt_read_tmp_file(BT_TMP_FILE *tmp, uint32_t unit, char *buffer, uint32_t length,
                     bt_tmp_read_cb callback, void *user)
{
    const RANGE r{unit, 1};
    // A refusal here returns -1 without calling the callback.
    if (!bt_is_tmp_range_valid(tmp, &r) || length < BT_UNIT_SIZE || buffer == nullptr ||
        tmp->state == BT_TMP_STATE_CLOSING || tmp->del_flag)
        return -1;
    void *memory = nullptr;
    int ret = ov_malloc(sizeof(BT_TMP_READ), &memory);
    if (ret != 0)
        return ret;
    auto *request = static_cast<BT_TMP_READ *>(memory);
    *request = BT_TMP_READ{unit, buffer, length, callback, user, tmp, {}};
    ret = list_push(&tmp->read_queue, reinterpret_cast<uintptr_t>(request));
    if (ret != 0) {
        ov_free(request);
        return ret;
    }
    // A read that cannot be started runs its callback inside this call, and 0 is still returned.
    send_requests(tmp);
    return 0;
}

// One unit's bytes, padded to a whole unit (a file's short last unit).
static int queue_unit(BT_TMP_FILE *tmp, uint32_t unit, const char *data, uint32_t length,
                      bt_tmp_write_cb callback, void *user)
{
    void *memory = nullptr;
    RANGE_DATA_BUFFER *node = nullptr;
    uint32_t capacity = BT_UNIT_SIZE;
    char *buffer = nullptr;
    int ret = ov_malloc(sizeof(BT_TMP_WRITE), &memory);
    if (ret == 0)
        ret = alloc_range_data_buffer(&node);
    if (ret == 0)
        ret = dm_get_buffer_from_data_buffer(&capacity, &buffer);
    if (ret != 0) {
        if (node != nullptr)
            free_range_data_buffer(node);
        ov_free(memory);
        return ret;
    }
    // The data is copied, so the caller may reuse its own buffer as soon as bt_write_tmp_file
    // returns.
    memcpy(buffer, data, length);
    memset(buffer + length, 0, BT_UNIT_SIZE - length);
    *node = RANGE_DATA_BUFFER{0, 1, BT_UNIT_SIZE, capacity, buffer};
    auto *w = static_cast<BT_TMP_WRITE *>(memory);
    *w = BT_TMP_WRITE{unit, node, callback, user, tmp, 0};
    ret = list_push(&tmp->write_queue, reinterpret_cast<uintptr_t>(w));
    if (ret != 0)
        free_write(w);
    return ret;
}

int bt_write_tmp_file(BT_TMP_FILE *tmp, const RANGE *range, const char *data, uint32_t data_length,
                      bt_tmp_write_cb callback, void *user)
{
    if (!bt_is_tmp_file_range(tmp, range) || tmp->state == BT_TMP_STATE_CLOSING || tmp->del_flag ||
        data_length > static_cast<uint64_t>(range->num) * BT_UNIT_SIZE)
        return -1;
    int ret = 0;
    for (uint32_t i = 0; ret == 0 && i < range->num; ++i) {
        uint64_t at = static_cast<uint64_t>(i) * BT_UNIT_SIZE;
        // Data may be shorter than the range: 20000 bytes for 3 units queue 16384 and 3616 bytes,
        // and the third unit is not queued.
        if (at >= data_length)
            break;
        uint32_t length = data_length - at < BT_UNIT_SIZE ? static_cast<uint32_t>(data_length - at)
                                                          : BT_UNIT_SIZE;
        ret = queue_unit(tmp, range->index + i, data + at, length, callback, user);
    }
    // Also reached after a failure, because units queued before it stay queued and still report
    // through the callback.
    send_requests(tmp);
    return ret;
}
