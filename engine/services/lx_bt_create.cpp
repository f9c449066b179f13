// Command 13: a BT task created from a torrent file or a magnet link.
#include <cstring>

#include "em_link.h"
#include "lx_commands.h"
#include "lx_fields.h"
#include "lx_text.h"
#include "ov_cid.h"
#include "ov_file.h"
#include "ov_mem.h"
#include "ov_number.h"
#include "ov_string.h"
#include "torrent_parser.h"

namespace
{

// Builds the request that creates a BT task and reads its reply. lx_bt_create_copy turns the
// caller's parameters into a self-contained record, lx_bt_create_param turns that record back, and
// lx_build_create_bt writes it as a packet, filling in the info hash and the sent name on the way.
// A torrent and a magnet link give the same layout: hash, name, a zero, the torrent bytes or a
// zero length, then the file selection as a count and indexes. lx_parse_create_bt reads the reply
// in its fixed order and condenses the states of the sub-files into one task state and progress.
enum : uint32_t {
    SEED_SWITCH_MODE = 2, // names in UTF-8
    MIN_AUTO_FILE_SIZE = 5120,
    MAGNET_SELECTION_MIN_SPACE = 36,
    MAGNET_SELECTION_MAX_SPACE = 6039,
    MAGNET_DEFAULT_SELECTION = 1500,
};

#define BT_PREFIX "bt://"

// Takes 64 bits so that callers can pass 4 + 4 * count without wrapping for any 32-bit count.
bool fits(const LX_WRITER *w, uint64_t bytes)
{
    return bytes <= (uint64_t)w->left;
}

// The hex text has no terminator; its length is passed along instead.
void put_hash(LX_WRITER *w, const uint8_t *hash)
{
    char hex[LX_HEX_ID_LENGTH];
    str2hex(hash, VAVERI_CID_SIZE, hex, sizeof(hex));
    lx_put_string(w, hex, sizeof(hex));
}

// The name as sent (GBK when it converts) and as kept (UTF-8, 503 bytes at most).
void put_name(LX_WRITER *w, const char *utf8, LX_BT_CREATE *bt)
{
    uint32_t kept = ov_get_sub_utf8_str_len(utf8, LX_BT_NAME_SIZE - 1);
    memcpy(bt->sent_name, utf8, kept);
    bt->sent_name[kept] = '\0';
    char gbk[LX_BT_NAME_SIZE * 2] = {};
    lx_to_gbk(bt->sent_name, kept, gbk, sizeof(gbk));
    lx_put_text(w, gbk);
}

// Three indexes need 4 + 12 = 16 bytes. A count of 0 is sent as an explicitly empty selection.
int put_caller_indexes(LX_WRITER *w, const LX_BT_CREATE *bt)
{
    if (!fits(w, 4 + 4ull * (uint32_t)bt->index_count))
        return GQM_ERR_BUFFER_SMALL;
    lx_put_i32(w, bt->index_count);
    for (int32_t i = 0; i < bt->index_count; ++i)
        lx_put_i32(w, (int32_t)bt->indexes[i]);
    return 0;
}

// The whole torrent file as a string when it fits beside the file selection,
// else the count 0 alone.
int put_torrent(LX_WRITER *w, const char *path, uint32_t file_count)
{
    int32_t fd = -1;
    uint64_t size = 0;
    int ret = ov_open_ex(path, OV_OPEN_READ_ONLY, &fd);
    if (ret != 0)
        return GQM_ERR_STORE_READ;
    ret = ov_filesize(fd, &size);
    if (ret == 0 && size == 0)
        ret = GQM_ERR_INCOMPLETE;
    else if (ret != 0)
        ret = GQM_ERR_STORE_READ;
    // The 8 covers the torrent's own length field and the count of the selection that follows.
    // With 1000 bytes and 10 files, 1000 + 40 + 8 = 1048, so at least 1049 bytes must be left.
    if (ret == 0 && size + 4ull * file_count + 8 < (uint64_t)w->left) {
        // Reads straight into the packet behind the space for the length. The writer moves only
        // after a full read, so a failed one leaves its position unchanged.
        char *at = w->pos + 4;
        uint32_t got = 0;
        if (ov_read(fd, at, (uint32_t)size, &got) != 0 || got != size) {
            ret = GQM_ERR_STORE_READ;
        } else {
            lx_put_i32(w, (int32_t)size);
            w->pos += size;
            w->left -= (int32_t)size;
        }
    } else if (ret == 0) {
        lx_put_i32(w, 0);
    }
    ov_close_ex(fd);
    return ret;
}

// Every file worth fetching: above 5120 bytes and no padding file.
int put_auto_selection(LX_WRITER *w, const GQM_TORRENT_SEED_INFO *seed)
{
    // The number of chosen files is known only after the loop, so a zero holds its place and is
    // overwritten below. The caller has already checked the room for all files of the torrent.
    char *count_at = w->pos;
    lx_put_i32(w, 0);
    int32_t count = 0;
    for (uint32_t i = 0; i < seed->file_count; ++i) {
        const GQM_TORRENT_FILE_INFO &f = seed->files[i];
        // A file of exactly 5120 bytes is left out as well.
        if (f.file_size <= MIN_AUTO_FILE_SIZE || tp_is_padding_file(&f))
            continue;
        lx_put_i32(w, (int32_t)f.file_index);
        count++;
    }
    if (count == 0)
        return GQM_ERR_BAD_TORRENT;
    // Lowest byte first: a count of 300 is stored as 2C 01 00 00.
    for (uint32_t i = 0; i < 4; ++i)
        count_at[i] = (char)((uint32_t)count >> (8 * i));
    return 0;
}

int put_from_torrent(LX_WRITER *w, LX_BT_CREATE *bt)
{
    GQM_TORRENT_SEED_INFO *seed = nullptr;
    int ret = em_tp_get_seed_info(bt->torrent_path, SEED_SWITCH_MODE, &seed);
    if (ret != 0)
        return ret;
    memcpy(bt->info_hash, seed->info_hash, VAVERI_CID_SIZE);
    // The space check below counts the torrent's files, so it covers the caller's indexes only
    // while there are no more of them than files.
    if (bt->has_indexes && (uint32_t)bt->index_count > seed->file_count)
        ret = OV_ERR_INVALID_ARGUMENT;
    if (ret == 0) {
        put_hash(w, bt->info_hash);
        put_name(w, bt->name[0] ? bt->name : seed->title, bt);
        lx_put_i32(w, 0);
        ret = put_torrent(w, bt->torrent_path, seed->file_count);
    }
    if (ret == 0 && !fits(w, 4 + 4ull * seed->file_count))
        ret = GQM_ERR_BUFFER_SMALL;
    if (ret == 0)
        ret = bt->has_indexes ? put_caller_indexes(w, bt) : put_auto_selection(w, seed);
    // From the successful parse on, errors are carried in ret instead of returned, so that the
    // seed is released on this one path.
    em_tp_release_seed_info(seed);
    return ret;
}

int put_from_magnet(LX_WRITER *w, LX_BT_CREATE *bt)
{
    char display[EM_FILE_NAME_SIZE] = {};
    const char *link = bt->magnet;
    if (strncmp(link, BT_PREFIX, strlen(BT_PREFIX)) == 0) {
        const char *hex = link + strlen(BT_PREFIX);
        // The length must match exactly, so anything after the hash makes the link bad. This form
        // carries no name, and display stays empty.
        if (strlen(hex) != LX_HEX_ID_LENGTH || ov_string_to_cid(hex, bt->info_hash) != 0)
            return GQM_ERR_BAD_LINK;
    } else {
        int32_t ret = em_parse_magnet_url(link, bt->info_hash, display, nullptr);
        if (ret != 0)
            return ret;
    }
    put_hash(w, bt->info_hash);
    put_name(w, bt->name[0] ? bt->name : display, bt);
    lx_put_i32(w, 0);
    // This zero stands where put_torrent would write the torrent's length.
    lx_put_i32(w, 0);
    if (bt->has_indexes)
        return put_caller_indexes(w, bt);
    uint32_t left = (uint32_t)w->left;
    // A magnet link does not list its files, so indexes 0 to g - 1 are selected blindly, as many
    // as the packet holds up to 1500. With 136 bytes left, g is (136 - 36) / 4 = 25; with 6039 it
    // is 1500. Below 36 bytes the default is taken and then fails the space check.
    uint32_t g = left >= MAGNET_SELECTION_MIN_SPACE && left <= MAGNET_SELECTION_MAX_SPACE
                     ? (left - MAGNET_SELECTION_MIN_SPACE) / 4
                     : MAGNET_DEFAULT_SELECTION;
    if (!fits(w, 4 + 4ull * g))
        return GQM_ERR_BUFFER_SMALL;
    lx_put_i32(w, (int32_t)g);
    for (uint32_t i = 0; i < g; ++i)
        lx_put_i32(w, (int32_t)i);
    return 0;
}

// Text that is too long is refused, not cut: a size of 4 takes "abc" but not "abcd". A null source
// leaves the target as it is, which for the caller here means empty.
bool copy_text(char *to, uint32_t size, const char *from)
{
    if (!from)
        return true;
    uint32_t n = (uint32_t)strnlen(from, size);
    if (n >= size)
        return false;
    memcpy(to, from, n + 1);
    return true;
}

// State of a new BT task from its files' state indexes.
int32_t overall_state(bool downloading, bool failed, bool paused, bool all_finished)
{
    if (downloading)
        return VAVERI_DOWNLOADING;
    if (failed)
        return VAVERI_FAILED;
    if (paused)
        return VAVERI_PAUSED;
    return all_finished ? VAVERI_FINISHED : VAVERI_WAITING;
}

} // namespace

// On an error the record may be partly filled and should not be used.
int lx_bt_create_copy(const VAVERI_CREATE_BT_TASK_PARAM *p, LX_BT_CREATE *bt)
{
    memset(bt, 0, sizeof(*bt));
    if (p->index_count < 0 || (p->index_count > 0 && !p->indexes))
        return OV_ERR_INVALID_ARGUMENT;
    if ((uint32_t)p->index_count > LX_MAX_BT_INDEXES)
        return GQM_ERR_BUFFER_SMALL;
    if (!copy_text(bt->name, sizeof(bt->name), p->name) ||
        !copy_text(bt->torrent_path, sizeof(bt->torrent_path), p->torrent_path) ||
        !copy_text(bt->magnet, sizeof(bt->magnet), p->magnet))
        return OV_ERR_INVALID_ARGUMENT;
    // Kept apart from the count: a non-null array with count 0 asks for an empty selection, while
    // a null one leaves the choice to the builder.
    bt->has_indexes = p->indexes != nullptr;
    bt->index_count = p->index_count;
    if (p->index_count > 0)
        memcpy(bt->indexes, p->indexes, sizeof(uint32_t) * (uint32_t)p->index_count);
    bt->flag = p->flag;
    bt->user_data = p->user_data;
    bt->callback = p->callback;
    return 0;
}

// The pointers lead into the record, so the parameters are valid only as long as it is. Empty
// texts become null again.
void lx_bt_create_param(const LX_BT_CREATE *bt, VAVERI_CREATE_BT_TASK_PARAM *p)
{
    p->name = bt->name[0] ? bt->name : nullptr;
    p->torrent_path = bt->torrent_path[0] ? bt->torrent_path : nullptr;
    p->magnet = bt->magnet[0] ? bt->magnet : nullptr;
    p->index_count = bt->index_count;
    p->indexes = bt->has_indexes ? bt->indexes : nullptr;
    p->flag = bt->flag;
    p->user_data = bt->user_data;
    p->callback = bt->callback;
}

int lx_build_create_bt(char *buffer, LX_BT_CREATE *bt, uint32_t *length)
{
    LX_WRITER w;
    lx_begin_packet(&w, buffer, LX_FLAG_CLIENT, LX_CMD_CREATE_BT);
    lx_put_i8(&w, (int8_t)bt->flag);
    int ret = 0;
    // The torrent file wins when both sources are given.
    if (bt->torrent_path[0])
        ret = put_from_torrent(&w, bt);
    else if (bt->magnet[0])
        ret = put_from_magnet(&w, bt);
    if (ret != 0)
        return ret == OV_ERR_INTERNAL ? -1 : ret;
    *length = lx_finish_packet(&w);
    return 0;
}

// Adds to task->finished_sub_files without resetting it, so the caller must pass in a zeroed
// count.
int32_t lx_parse_create_bt(LX_READER *r, VAVERI_CREATE_TASK_RESULT *res, LX_BT_CREATED *task)
{
    int32_t result = lx_get_i32(r);
    if (r->ended)
        return LX_SHORT_REPLY;
    if (result != 0)
        return result;
    if (lx_read_same_task(r))
        return GQM_ERR_TASK_EXISTS;
    lx_skip_string(r);
    res->available_space = (uint64_t)lx_get_i64(r);
    res->total_space = (uint64_t)lx_get_i64(r);
    task->size = (uint64_t)lx_get_i64(r);
    res->counter_a = (uint64_t)lx_get_i64(r);
    res->counter_b = (uint64_t)lx_get_i64(r);
    lx_read_reply_values(r, res);
    task->task_id = (uint64_t)lx_get_i64(r);
    if (r->ended)
        return LX_SHORT_REPLY;
    // A reply may end before these lists; once one is declared, it is whole.
    int32_t skipped = lx_get_i32(r);
    // The product is taken in 64 bits, so a huge count cannot wrap and slip past the check; 3
    // entries need 24 bytes.
    if (!r->ended && (skipped < 0 || (int64_t)skipped * 8 > r->left))
        return LX_SHORT_REPLY;
    lx_skip(r, (uint32_t)skipped * 8);

    int32_t count = lx_get_i32(r);
    bool downloading = false, failed = false, paused = false, all_finished = true;
    int64_t progress = 0;
    for (int32_t i = 0; i < count; ++i) {
        int32_t m = lx_get_i32(r);
        // m is the size of the entry after this field: 4 bytes of state index, 4 of progress and a
        // remainder that is skipped. For m = 20 that remainder is 12.
        if (r->ended || (m >= 9 && m > r->left))
            return LX_SHORT_REPLY;
        if (m < 9)
            break;
        int32_t index = lx_get_i32(r);
        progress += lx_get_i32(r);
        lx_skip(r, (uint32_t)m - 8);
        downloading |= index == 1;
        // Index 0 sets no flag but clears all_finished, so files at 2, 2 and 0 make the task
        // waiting. An index other than 0, 1, 2 and 5 counts as failed.
        failed |= index != 0 && index != 1 && index != 2 && index != 5;
        paused |= index == 5;
        all_finished &= index == 2;
        task->finished_sub_files += index == 2 ? 1 : 0;
    }
    task->sub_file_count = count > 0 ? count : 0;
    task->state =
        count > 0 ? overall_state(downloading, failed, paused, all_finished) : VAVERI_FINISHED;
    // The mean over the declared files, rounded toward zero: 10000 and 5000 give 7500. Without a
    // file list the task counts as finished at 10000.
    task->progress = count > 0 ? (int32_t)(progress / count) : 10000;
    res->task_id = task->task_id;
    res->size = task->size;
    res->state = task->state;
    res->task_type = VAVERI_TYPE_BT;
    res->progress = task->progress;
    return 0;
}
