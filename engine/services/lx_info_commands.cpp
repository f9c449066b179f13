// Commands 7 (BT task information) and 9 (take flux off the high-speed quota).
#include <cstring>

#include "lx_commands.h"
#include "lx_fields.h"
#include "lx_text.h"
#include "ov_device.h"
#include "ov_number.h"
#include "vaveri_state.h"

namespace
{

// Builds and reads the packets of two commands: one refreshes BT tasks already in the store, the
// other takes flux off the quota for a single file. Requests are written field by field in wire
// order and closed by lx_finish_packet, whose result is the length to send. A BT information reply
// is walked block by block, with read_bt_info_entry writing straight into the store's tasks. For
// flux, a task or a sub-file is first reduced to one FLUX_FILE, so a single block layout serves
// both.
enum : uint32_t {
    OS_TEXT_SIZE = 64,
    FLUX_CONSTANT = 17,
    FLUX_MESSAGE_SIZE = 32,
};

#define BT_PREFIX "bt://"

// Each entry has a reader of its own, so leaving early does not shift the next entry. The skips
// stand for fields that are not kept; removing one would misplace every field after it.
void read_bt_info_entry(LX_READER *e, LX_TASK_STORE *store)
{
    LX_TASK *task = lx_store_find(store, (uint64_t)lx_get_i64(e));
    if (!task)
        return;
    VAVERI_TASK_INFO *t = &task->info;
    t->task_type = VAVERI_TYPE_BT;
    // An entry with a non-zero code ends here, with only the task type changed.
    if (lx_get_i32(e) != 0)
        return;
    lx_skip_string(e);
    t->state = lx_pt_state_index_to_state(lx_get_i32(e));
    lx_skip(e, 4);
    t->progress = lx_get_i32(e);
    lx_skip(e, 4 + 8);
    lx_read_name(e, t->name);
    t->size = (uint64_t)lx_get_i64(e);
    t->days_left = lx_days_left(lx_get_i32(e), true);
    const char *text = nullptr;
    uint32_t length = 0;
    // An empty or too long link leaves the task's link, its hash and the cid as they were.
    if (lx_get_string_view(e, &text, &length) && length > 0 && length < VAVERI_URL_SIZE) {
        lx_decode_source_url(text, length, false, t->source_url, &t->source_url_length,
                             &t->source_url_hash);
        if (strncmp(t->source_url, BT_PREFIX, strlen(BT_PREFIX)) == 0)
            lx_hex_to_cid(t->source_url + strlen(BT_PREFIX),
                          (uint32_t)strnlen(t->source_url + strlen(BT_PREFIX), LX_HEX_ID_LENGTH),
                          t->cid);
    }
    lx_skip(e, 8);
    t->playable = lx_get_i32(e);
}

// The block of one file: for a BT file the sub-file's values, else the task's.
struct FLUX_FILE {
    uint64_t id;
    uint64_t size;
    const char *url;
    const char *name;
    const uint8_t *cid;
    const uint8_t *gcid;
    int32_t type;
    int32_t state;
    int32_t progress;
    int32_t days_left;
};

// The order is the wire layout; the zeros hold the places of fields this client does not fill.
void put_flux_block(LX_WRITER *w, const FLUX_FILE *f)
{
    lx_put_i64(w, (int64_t)f->id);
    lx_put_text(w, f->url);
    lx_put_i32(w, 0);
    lx_put_text(w, f->name);
    lx_put_i32(w, 0);
    lx_put_hex_id(w, f->cid);
    lx_put_hex_id(w, f->gcid);
    lx_put_i32(w, f->type);
    lx_put_i32(w, 0);
    lx_put_i32(w, 0);
    lx_put_i64(w, (int64_t)f->size);
    lx_put_i64(w, 0);
    lx_put_i64(w, 0);
    lx_put_i64(w, f->days_left); // 0 for a BT file
    lx_put_i64(w, 0);
    lx_put_i32(w, f->state);
    lx_put_i32(w, f->progress);
}

} // namespace

uint32_t lx_build_bt_info(char *buffer, const uint64_t *ids, uint32_t count)
{
    LX_WRITER w;
    lx_writer_init(&w, buffer, LX_BUFFER_SIZE);
    lx_put_header(&w, LX_FLAG_MEMBER, LX_CMD_BT_INFO);
    lx_put_prefix(&w, false);
    lx_put_i32(&w, (int32_t)count);
    for (uint32_t i = 0; i < count; ++i)
        lx_put_i64(&w, (int64_t)ids[i]);
    return lx_finish_packet(&w);
}

int32_t lx_parse_bt_info(LX_READER *r, LX_TASK_STORE *store)
{
    // The entry count stands where other replies have their result.
    int32_t entries = lx_get_i32(r);
    // Checks all declared blocks before the first is read, so a cut reply changes no task.
    if (r->ended || !lx_whole_blocks(r, entries))
        return LX_SHORT_REPLY;
    LX_READER block;
    for (int32_t i = 0; i < entries && lx_get_block(r, &block); ++i)
        read_bt_info_entry(&block, store);
    lx_get_i32(r);
    return 0;
}

uint32_t lx_build_flux(char *buffer, const VAVERI_TASK_INFO *t, const VAVERI_BT_SUB_FILE_INFO *sub)
{
    // Only borrows the texts and ids of the caller's record, which must stay valid until the
    // packet is finished.
    FLUX_FILE f = {};
    if (sub)
        f = {sub->file_id,  sub->size, sub->download_url,       sub->name,
             sub->cid,      sub->gcid, VAVERI_TYPE_BT_SUB_FILE, sub->state,
             sub->progress, 0};
    else
        f = {t->task_id, t->size,      t->download_url, t->name,     t->cid,
             t->gcid,    t->task_type, t->state,        t->progress, t->days_left};
    char os[OS_TEXT_SIZE] = {};
    ov_get_os(os, sizeof(os));
    os[OS_TEXT_SIZE - 1] = '\0';

    LX_WRITER w;
    lx_writer_init(&w, buffer, LX_BUFFER_SIZE);
    lx_put_header(&w, LX_FLAG_CLIENT, LX_CMD_FLUX);
    lx_put_i32(&w, (int32_t)(uint32_t)g_lx.user_id);
    lx_put_string(&w, reinterpret_cast<const char *>(g_lx.jump_key), g_lx.jump_key_length);
    lx_put_text(&w, os);
    lx_put_i64(&w, (int64_t)f.size);
    lx_put_i32(&w, 1);
    char *block = lx_begin_block(&w);
    put_flux_block(&w, &f);
    lx_end_block(&w, block);
    lx_put_i8(&w, (int8_t)f.type);
    // Exactly 40 digits for 20 bytes, with no room for a terminator, so it is sent with an
    // explicit length and not as a text.
    char gcid[LX_HEX_ID_LENGTH];
    str2hex(f.gcid, VAVERI_CID_SIZE, gcid, sizeof(gcid));
    lx_put_string(&w, gcid, sizeof(gcid));
    lx_put_text(&w, f.name);
    lx_put_i32(&w, FLUX_CONSTANT);
    lx_put_i32(&w, 1);
    return lx_finish_packet(&w);
}

int32_t lx_parse_flux(LX_READER *r, VAVERI_TAKE_OFF_FLUX_RESULT *res)
{
    int32_t result = lx_get_i32(r);
    if (r->ended)
        return LX_SHORT_REPLY;
    if (result != 0)
        return result;
    char message[FLUX_MESSAGE_SIZE + 1] = {};
    // The message is not kept, but it has to be read to reach the two numbers behind it.
    lx_get_string(r, message, sizeof(message));
    res->first_flux = (uint64_t)lx_get_i64(r);
    res->remaining_flux = (uint64_t)lx_get_i64(r);
    return 0;
}
