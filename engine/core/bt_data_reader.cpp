/*
 * Turns a BT range into a list of per-file read infos and works through it from the head with one
 * asynchronous disk read at a time. Each completion passes the wanted bytes on, advances or drops
 * the head info and starts the next read, until the list is empty or reading fails for good. One
 * buffer serves all the reads, so the next starts only after the last one's bytes have been handed
 * over. The reader frees itself after reporting its result or after a cancel, so its pointer is
 * dead from then on.
 */
#include "bt_data_reader.h"

#include <cstring>

#include "ov_mem.h"

struct BT_DATA_READER {
    BDR_CALLBACKS callbacks;
    void *user; // null once cancelled
    // Looked up for file sizes before each read, so it must outlive the reader unless the reader
    // is cancelled.
    BT_RANGE_SWITCH *rs;
    RANGE_DATA_BUFFER node;
    LIST infos; // BRS_READ_RANGE_INFO *, the head is read next
    // Failures in a row, whether a read did not start or came back bad; a good read resets it.
    uint32_t failures;
    uint32_t delivered;
    // Set while the file layer may still write into node's buffer; the reader must not be freed
    // then.
    uint32_t reading;
};

namespace
{

SLAB *g_readers;

void free_reader(BT_DATA_READER *reader)
{
    brs_release_read_range_info_list(&reader->infos);
    ov_free(reader->node.buffer);
    mpool_free_slip(g_readers, reader);
}

// The reader is gone on return, so callers must leave at once without touching it.
void finish(BT_DATA_READER *reader, int32_t result)
{
    if (reader->user != nullptr)
        reader->callbacks.result(reader->user, result, reader->delivered);
    free_reader(reader);
}

BRS_READ_RANGE_INFO *head_info(BT_DATA_READER *reader)
{
    return reinterpret_cast<BRS_READ_RANGE_INFO *>(list_begin(&reader->infos)->data);
}

void read_done(TMP_FILE *, void *user, RANGE_DATA_BUFFER *node, int32_t result, uint32_t bytes);

// Reads the next units of the head read info; a read that cannot start
// counts as a failed one.
void bdr_handle_new_read_range_info(BT_DATA_READER *reader)
{
    while (reader->user != nullptr) {
        if (list_size(&reader->infos) == 0) {
            finish(reader, 0);
            return;
        }
        BRS_READ_RANGE_INFO *info = head_info(reader);
        uint32_t max_units = uint32_t{BDR_READ_LENGTH} / BT_UNIT_SIZE;
        if (max_units == 0) {
            finish(reader, BT_ERR_BAD_RANGE);
            return;
        }
        uint64_t in_unit =
            info->file_offset - static_cast<uint64_t>(info->start_unit) * BT_UNIT_SIZE;
        // Counts from the start of the unit, not from the wanted byte: one unit's length wanted
        // from byte 100 of a unit touches two units.
        uint64_t units = (in_unit + info->wanted_length + BT_UNIT_SIZE - 1) / BT_UNIT_SIZE;
        uint32_t count = units < max_units ? static_cast<uint32_t>(units) : max_units;
        // A read reaching the file's short last unit stops at the file's end.
        uint64_t from = static_cast<uint64_t>(info->start_unit) * BT_UNIT_SIZE;
        uint64_t size = reader->rs->files[info->file_index].size;
        uint64_t length = static_cast<uint64_t>(count) * BT_UNIT_SIZE;
        if (from + length > size)
            length = size - from;
        reader->node.index = info->start_unit;
        reader->node.count = count;
        reader->node.data_length = static_cast<uint32_t>(length);
        // Set before the call so that a cancel made inside it does not free the reader; if the
        // read then fails to start, the loop ends on the null user and frees it below.
        reader->reading = 1;
        if (reader->callbacks.read(reader->user, info->file_index, &reader->node, read_done,
                                   reader) == 0)
            return;
        reader->reading = 0;
        if (++reader->failures >= BDR_MAX_FAILURES) {
            finish(reader, BT_ERR_READ_GAVE_UP);
            return;
        }
    }
    free_reader(reader);
}

// A good read: the wanted bytes go on, the read info moves past them.
void bdr_handle_uncomplete_range_info(BT_DATA_READER *reader, uint32_t bytes)
{
    BRS_READ_RANGE_INFO *info = head_info(reader);
    uint64_t in_unit = info->file_offset - static_cast<uint64_t>(info->start_unit) * BT_UNIT_SIZE;
    uint64_t available = bytes > in_unit ? bytes - in_unit : 0;
    // A short read delivers what it brought and leaves the rest in the head info: with 500 bytes
    // wanted from byte 100 of the unit and 300 read, 200 go on and 300 stay wanted.
    uint32_t n =
        static_cast<uint32_t>(available < info->wanted_length ? available : info->wanted_length);
    // The data lies in the reader's own buffer, which the next read overwrites.
    reader->callbacks.add_data(reader->user, reader->node.buffer + in_unit, n);
    reader->delivered += n;
    info->file_offset += n;
    info->wanted_length -= n;
    info->start_unit = static_cast<uint32_t>(info->file_offset / BT_UNIT_SIZE);
    if (info->wanted_length == 0) {
        list_erase(&reader->infos, list_begin(&reader->infos));
        brs_release_read_range_info(info);
    }
}

void bdr_notify_read_result(BT_DATA_READER *reader, int32_t result, uint32_t bytes)
{
    reader->reading = 0;
    if (reader->user == nullptr) {
        free_reader(reader);
        return;
    }
    if (result == FM_ERR_READ_CANCELLED) {
        finish(reader, BT_ERR_READ_GAVE_UP);
        return;
    }
    BRS_READ_RANGE_INFO *info = head_info(reader);
    uint64_t in_unit = info->file_offset - static_cast<uint64_t>(info->start_unit) * BT_UNIT_SIZE;
    // A read that ends before the first wanted byte brings no progress, so it counts as a failure;
    // otherwise a file that stays short would be read again forever.
    if (result != 0 || bytes <= in_unit) {
        if (++reader->failures >= BDR_MAX_FAILURES) {
            finish(reader, BT_ERR_READ_GAVE_UP);
            return;
        }
    } else {
        reader->failures = 0;
        bdr_handle_uncomplete_range_info(reader, bytes);
    }
    bdr_handle_new_read_range_info(reader);
}

void read_done(TMP_FILE *, void *user, RANGE_DATA_BUFFER *, int32_t result, uint32_t bytes)
{
    bdr_notify_read_result(static_cast<BT_DATA_READER *>(user), result, bytes);
}

} // namespace

int bdr_init_module(void)
{
    return mpool_create_slab_once(&g_readers, sizeof(BT_DATA_READER), 1);
}

int bdr_uninit_module(void)
{
    mpool_destory_slab_once(&g_readers);
    return 0;
}

int bdr_read_bt_range(BT_RANGE_SWITCH *rs, const BT_RANGE *range, const BDR_CALLBACKS *callbacks,
                      void *user, BT_DATA_READER **out)
{
    void *memory = nullptr;
    int ret = mpool_get_slip(g_readers, &memory);
    if (ret != 0 || memory == nullptr)
        return BT_ERR_NO_READ_BUFFER;
    auto *reader = static_cast<BT_DATA_READER *>(memory);
    memset(reader, 0, sizeof *reader);
    list_init(&reader->infos);
    reader->callbacks = *callbacks;
    reader->user = user;
    reader->rs = rs;
    void *buffer = nullptr;
    if (ov_malloc(BDR_READ_LENGTH, &buffer) != 0 || buffer == nullptr) {
        mpool_free_slip(g_readers, reader);
        return BT_ERR_NO_READ_BUFFER;
    }
    reader->node.buffer = static_cast<char *>(buffer);
    reader->node.buffer_length = BDR_READ_LENGTH;
    ret = brs_bt_range_to_read_range_info_list(rs, range, &reader->infos);
    if (ret != 0) {
        free_reader(reader);
        return ret;
    }
    *out = reader;
    // The caller's pointer is set beforehand because this call may already report the result and
    // free the reader, and 0 is returned even then.
    bdr_handle_new_read_range_info(reader);
    return 0;
}

void bdr_cancel(BT_DATA_READER *reader)
{
    reader->user = nullptr;
    if (!reader->reading)
        free_reader(reader);
}
