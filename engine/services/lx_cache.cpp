// The per-user task cache file.
#include "lx_cache.h"

#include <cstdio>
#include <cstring>

#include "ov_byte_order.h"
#include "ov_file.h"
#include "ov_path.h"
#include "vaveri_host.h"
#include "vaveri_state.h"

namespace
{

// Moving writer and reader over a record's fixed bytes.
struct Out {
    // Next byte to write. No end is kept, so the buffer must hold all that the caller puts.
    uint8_t *p;
    void u32(uint32_t v) { ov_store_le32(p, v), p += 4; }
    void u64(uint64_t v) { ov_store_le64(p, v), p += 8; }
    void bytes(const void *v, uint32_t n) { memcpy(p, v, n), p += n; }
};

// Counterpart of Out: it has to be called in the same order and with the same widths as the
// writer. It knows no end either.
struct In {
    const uint8_t *p;
    // The pointer moves first and the load looks back, so one return statement does both: from
    // offset 8 it moves to 12 and reads bytes 8 to 11.
    uint32_t u32() { return p += 4, ov_load_le32(p - 4); }
    uint64_t u64() { return p += 8, ov_load_le64(p - 8); }
    // Texts from the file always end inside their array.
    void text(char *v, uint32_t n)
    {
        memcpy(v, p, n), p += n;
        v[n - 1] = '\0';
    }
    void bytes(void *v, uint32_t n) { memcpy(v, p, n), p += n; }
};

// A short write counts as a failure, even when the call itself reports success.
int write_all(int32_t fd, const void *data, uint32_t length)
{
    uint32_t written = 0;
    int ret = ov_write_no_sync(fd, static_cast<const char *>(data), length, &written);
    return ret == 0 && written == length ? 0 : GQM_ERR_STORE_SAVE;
}

int read_all(int32_t fd, void *data, uint32_t length)
{
    uint32_t got = 0;
    int ret = ov_read(fd, static_cast<char *>(data), length, &got);
    return ret == 0 && got == length ? 0 : -1;
}

// Closes before deleting and hands the code back, so callers can clean up and return in one
// statement.
int fail_and_delete(int32_t fd, const char *path, int code)
{
    ov_close_ex(fd);
    ov_delete_file(path);
    return code;
}

// Expects the file position at the first record. Tasks enter the store one at a time, so a failure
// at the third record leaves the first two there.
int read_records(int32_t fd, uint32_t count)
{
    uint8_t raw[LX_CACHE_RECORD_SIZE];
    for (uint32_t i = 0; i < count; ++i) {
        if (read_all(fd, raw, sizeof(raw)) != 0)
            return OV_ERR_BAD_FILE_DATA;
        LX_TASK *task = nullptr;
        int ret = lx_task_new(&task);
        if (ret != 0)
            return ret;
        lx_task_info_decode(raw, &task->info);
        if (lx_store_add(&g_lx.store, task) != 0)
            lx_task_free(task); // already present: the stored one stays
    }
    return 0;
}

} // namespace

// The order of these calls is the file format. Array widths come from the structure, so resizing a
// field moves everything behind it; lx_task_info_decode and LX_CACHE_RECORD_SIZE must then change
// too, and older files no longer fit.
void lx_task_info_encode(const VAVERI_TASK_INFO *t, uint8_t *out)
{
    Out o{out};
    o.u64(t->task_id);
    o.u32((uint32_t)t->task_type);
    o.u32((uint32_t)t->state);
    o.bytes(t->name, sizeof(t->name));
    o.u64(t->size);
    o.u32((uint32_t)t->progress);
    o.bytes(t->suffix, sizeof(t->suffix));
    o.bytes(t->cid, sizeof(t->cid));
    o.bytes(t->gcid, sizeof(t->gcid));
    o.u32((uint32_t)t->playable);
    o.bytes(t->download_url, sizeof(t->download_url));
    o.bytes(t->cookie, sizeof(t->cookie));
    o.u32((uint32_t)t->sub_file_count);
    o.u32((uint32_t)t->finished_sub_files);
    o.u32((uint32_t)t->days_left);
    o.bytes(t->source_url, sizeof(t->source_url));
    o.u32(t->source_url_length);
    o.u32(t->source_url_hash);
}

// Reads the fields in exactly the order of lx_task_info_encode. Strings go through text, which
// forces a terminator, while cid and gcid are binary and use bytes.
void lx_task_info_decode(const uint8_t *in, VAVERI_TASK_INFO *t)
{
    In i{in};
    t->task_id = i.u64();
    t->task_type = (int32_t)i.u32();
    t->state = (int32_t)i.u32();
    i.text(t->name, sizeof(t->name));
    t->size = i.u64();
    t->progress = (int32_t)i.u32();
    i.text(t->suffix, sizeof(t->suffix));
    i.bytes(t->cid, sizeof(t->cid));
    i.bytes(t->gcid, sizeof(t->gcid));
    t->playable = (int32_t)i.u32();
    i.text(t->download_url, sizeof(t->download_url));
    i.text(t->cookie, sizeof(t->cookie));
    t->sub_file_count = (int32_t)i.u32();
    t->finished_sub_files = (int32_t)i.u32();
    t->days_left = (int32_t)i.u32();
    i.text(t->source_url, sizeof(t->source_url));
    t->source_url_length = i.u32();
    t->source_url_hash = i.u32();
    // A length beyond the text would let later comparisons read past it.
    if (t->source_url_length >= sizeof(t->source_url))
        t->source_url_length = (uint32_t)strlen(t->source_url);
}

int lx_cache_path(const char *system_path, uint64_t user_id, char *path, uint32_t size)
{
    int n = snprintf(path, size, "%s/%llu.lxt", system_path ? system_path : "",
                     (unsigned long long)user_id);
    // snprintf returns the length it wanted, without the terminator. With a size of 1024 a path of
    // 1023 characters fits and one of 1024 is refused as cut off.
    return n > 0 && (uint32_t)n < size ? 0 : OV_ERR_INVALID_ARGUMENT;
}

int lx_save_task_list_info(uint64_t user_id, LX_TASK_STORE *store)
{
    char path[OV_MAX_PATH];
    if (user_id == 0 || !store ||
        lx_cache_path(lx_host()->system_path(), user_id, path, sizeof(path)) != 0)
        return OV_ERR_INVALID_ARGUMENT;
    // The old file goes first, so a save that fails later leaves no cache at all.
    ov_delete_file(path);
    int32_t fd = -1;
    if (ov_open_ex(path, OV_OPEN_CREATE | OV_OPEN_READ_WRITE | OV_OPEN_PRIVATE, &fd) != 0)
        return GQM_ERR_STORE_SAVE;
    // The fields fill the first 20 bytes (8 + 8 + 4), and the other 1024 stay zero.
    uint8_t header[LX_CACHE_HEADER_SIZE] = {};
    ov_store_le64(header, g_lx.total_space);
    ov_store_le64(header + 8, g_lx.available_space);
    // The count is written ahead of the records, so the list must not change until the loop ends;
    // the loader refuses a count larger than the records present.
    ov_store_le32(header + 16, list_size(&store->order));
    int ret = write_all(fd, header, sizeof(header));
    // Cleared once, so the bytes behind the encoded fields go out as zeros.
    uint8_t record[LX_CACHE_RECORD_SIZE] = {};
    for (LIST_ITERATOR it = list_begin(&store->order); ret == 0 && it != list_end(&store->order);
         it = list_next(it)) {
        lx_task_info_encode(&reinterpret_cast<LX_TASK *>(it->data)->info, record);
        ret = write_all(fd, record, sizeof(record));
    }
    if (ret != 0)
        return fail_and_delete(fd, path, GQM_ERR_STORE_SAVE);
    ov_close_ex(fd);
    return 0;
}

// Takes over space values and counters as soon as the header is read, before the records are
// checked. A load that fails later has therefore already changed them, and may have added some
// tasks.
int lx_load_task_list_info(uint64_t user_id)
{
    char path[OV_MAX_PATH];
    if (user_id == 0)
        return VAVERI_ERR_NO_USER;
    int ret = lx_cache_path(lx_host()->system_path(), user_id, path, sizeof(path));
    int32_t fd = -1;
    if (ret == 0)
        ret = ov_open_ex(path, OV_OPEN_READ_ONLY, &fd);
    // No file is open here, so there is nothing to close or delete.
    if (ret != 0)
        return ret == OV_ERR_INTERNAL ? -1 : ret;
    // Covers only the used fields of the header; the reserved bytes are jumped over by the seek
    // below.
    uint8_t header[20];
    uint64_t size = 0;
    if (read_all(fd, header, sizeof(header)) != 0)
        return fail_and_delete(fd, path, GQM_ERR_STORE_READ);
    uint32_t count = ov_load_le32(header + 16);
    g_lx.total_space = ov_load_le64(header);
    g_lx.available_space = ov_load_le64(header + 8);
    g_lx.counter_a = g_lx.counter_b = count;
    // A file with no tasks is valid and stays on disk, but gets its own code so the caller can
    // tell it from a filled list.
    if (count == 0) {
        ov_close_ex(fd);
        return VAVERI_ERR_CACHE_EMPTY;
    }
    // A count the file cannot hold is a damaged file: nothing is read from it.
    ov_filesize(fd, &size);
    // The first test keeps the unsigned subtraction from wrapping, and dividing avoids a product
    // that could overflow. A file of 8492 bytes holds (8492 - 1044) / 3724 = 2 records, so a count
    // of 3 is refused.
    if (size < LX_CACHE_HEADER_SIZE || (size - LX_CACHE_HEADER_SIZE) / LX_CACHE_RECORD_SIZE < count)
        return fail_and_delete(fd, path, OV_ERR_BAD_FILE_DATA);
    ret = ov_setfilepos(fd, LX_CACHE_HEADER_SIZE);
    if (ret == 0)
        ret = read_records(fd, count);
    if (ret != 0)
        return fail_and_delete(fd, path, ret == OV_ERR_INTERNAL ? -1 : ret);
    ov_close_ex(fd);
    return 0;
}
