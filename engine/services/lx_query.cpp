// Store queries.
#include "lx_query.h"

#include <cstring>

#include "em_link.h"
#include "lx_task_store.h"
#include "lx_text.h"
#include "ov_base_codec.h"
#include "ov_checksum.h"
#include "ov_cid.h"
#include "ov_number.h"
#include "vaveri_state.h"

namespace
{

// Answers queries from the tasks in g_lx.store without changing them. Id lists walk the store's
// order list or a BT task's sub-file map and share one filter and counter, while record lookups
// copy a stored record out and fill in an empty name. The two search functions first bring the key
// or link to the form that stored tasks are compared in, then scan the task map, passing over
// expired and deleted tasks. A link is compared by length and hash before its text.
#define UNKNOWN_NAME "Unknown file name"

enum : int32_t {
    MODE_CID = 0,
    MODE_LINK = 1,
    MODE_ED2K = 4,
    MODE_BT = 5,
};

// States are bit flags: mask 6 accepts state 4 because 6 & 4 is not zero, but rejects state 1. A
// state of 0 is accepted only by mask 0.
bool matches(uint32_t mask, int32_t state)
{
    return mask == 0 || (mask & (uint32_t)state) != 0;
}

void collect(uint64_t id, int32_t state, uint32_t mask, uint64_t *ids, uint32_t capacity,
             uint32_t *found)
{
    if (!matches(mask, state))
        return;
    // With five matches, a call without ids counts 5, while one with ids and a capacity of 2
    // stores the first two and leaves found at 2. A caller can therefore count first and fetch
    // afterwards.
    if (!ids)
        ++*found;
    else if (*found < capacity)
        ids[(*found)++] = id;
}

bool skipped_state(int32_t state)
{
    return state == VAVERI_EXPIRED || state == VAVERI_DELETED;
}

// A "galvor://" link's wrapped form: base64 after the scheme, without its
// first two and last two characters.
int unwrap_galvor(const char *link, char *out, uint32_t size)
{
    // Decoding goes to a separate buffer, so out may be the same memory as link, as it is in
    // lx_get_task_id_by_eigenvalue.
    char decoded[VAVERI_URL_SIZE * 2] = {};
    uint32_t length = 0;
    if (ov_base64_decode(link + 9, reinterpret_cast<uint8_t *>(decoded), &length) != 0 ||
        length < 4 || length >= sizeof(decoded))
        return GQM_ERR_NOTHING_FOUND;
    // A decoded text of 12 bytes yields the 8 bytes from offset 2. Anything longer than size - 1
    // is cut so that the terminator fits.
    uint32_t n = length - 4 < size - 1 ? length - 4 : size - 1;
    memcpy(out, decoded + 2, n);
    out[n] = '\0';
    return 0;
}

} // namespace

int lx_get_task_ids_by_state(uint32_t mask, uint64_t *ids, uint32_t *count)
{
    // *count is an input as well as the result, so its capacity has to be read before it is
    // overwritten.
    uint32_t capacity = *count, found = 0;
    for (LIST_ITERATOR it = list_begin(&g_lx.store.order); it != list_end(&g_lx.store.order);
         it = list_next(it)) {
        const VAVERI_TASK_INFO &t = reinterpret_cast<LX_TASK *>(it->data)->info;
        collect(t.task_id, t.state, mask, ids, capacity, &found);
    }
    *count = found;
    return 0;
}

// Tries task_id as a task first and only then as a sub-file of each BT task, so a task wins if
// both carry the same id.
int lx_get_task_info(uint64_t task_id, VAVERI_TASK_INFO *out)
{
    LX_TASK *task = lx_store_find(&g_lx.store, task_id);
    if (task) {
        *out = task->info;
        // Only the caller's copy shows at least one day; the stored record keeps its 0.
        if (out->days_left == 0)
            out->days_left = 1;
        if (out->name[0] == '\0')
            strcpy(out->name, UNKNOWN_NAME);
        return 0;
    }
    MAP *tasks = &g_lx.store.tasks;
    for (MAP_ITERATOR it = map_begin(tasks); it != map_end(tasks); it = map_next(tasks, it)) {
        LX_TASK *bt = reinterpret_cast<LX_TASK *>(map_pair(it)->value);
        if (bt->info.task_type != VAVERI_TYPE_BT)
            continue;
        const VAVERI_BT_SUB_FILE_INFO *f = lx_task_find_sub_file(bt, task_id);
        if (!f)
            continue;
        // The sub-file is translated field by field into a task record. Fields not assigned here
        // keep whatever the caller had in out.
        out->task_id = f->file_id;
        out->task_type = VAVERI_TYPE_BT_SUB_FILE;
        out->state = f->state;
        out->size = f->size;
        out->progress = f->progress;
        out->playable = f->playable;
        memcpy(out->suffix, f->suffix, sizeof(out->suffix));
        memcpy(out->cid, f->cid, sizeof(out->cid));
        memcpy(out->gcid, f->gcid, sizeof(out->gcid));
        memcpy(out->download_url, f->download_url, sizeof(out->download_url));
        memcpy(out->cookie, f->cookie, sizeof(out->cookie));
        memcpy(out->name, f->name, sizeof(out->name));
        if (out->name[0] == '\0')
            strcpy(out->name, UNKNOWN_NAME);
        out->sub_file_count = 0;
        out->finished_sub_files = f->state == VAVERI_FINISHED ? 1 : 0;
        // The days left come from the BT task that owns the sub-file.
        out->days_left = bt->info.days_left;
        return 0;
    }
    return GQM_ERR_NO_TASK;
}

int lx_get_bt_sub_file_ids(uint64_t task_id, uint32_t mask, uint64_t *ids, uint32_t *count)
{
    LX_TASK *task = lx_store_find(&g_lx.store, task_id);
    // The capacity is saved before *count is cleared, so both error returns below report zero ids.
    uint32_t capacity = *count, found = 0;
    *count = 0;
    if (!task)
        return GQM_ERR_NO_TASK;
    if (task->info.task_type != VAVERI_TYPE_BT)
        return GQM_ERR_WRONG_KIND;
    for (MAP_ITERATOR it = map_begin(&task->sub_files); it != map_end(&task->sub_files);
         it = map_next(&task->sub_files, it)) {
        const VAVERI_BT_SUB_FILE_INFO *f =
            reinterpret_cast<VAVERI_BT_SUB_FILE_INFO *>(map_pair(it)->value);
        collect(f->file_id, f->state, mask, ids, capacity, &found);
    }
    *count = found;
    return 0;
}

int lx_get_bt_sub_file_info(uint64_t task_id, uint64_t file_id, VAVERI_BT_SUB_FILE_INFO *out)
{
    LX_TASK *task = lx_store_find(&g_lx.store, task_id);
    if (!task)
        return GQM_ERR_NO_TASK;
    if (task->info.task_type != VAVERI_TYPE_BT)
        return GQM_ERR_WRONG_KIND;
    // A known BT task without this file gives its own error, distinct from the unknown task and
    // wrong type errors above.
    const VAVERI_BT_SUB_FILE_INFO *f = lx_task_find_sub_file(task, file_id);
    if (!f)
        return TP_ERR_BAD_FILE_INDEX;
    *out = *f;
    if (out->name[0] == '\0')
        strcpy(out->name, UNKNOWN_NAME);
    return 0;
}

// Chooses one way of comparing from the key, prepares either a link with its hash or a binary
// content id, and returns the first stored task that agrees. *task_id stays 0 on every failure.
int lx_get_task_id_by_eigenvalue(const VAVERI_EIGENVALUE *key, uint64_t *task_id)
{
    *task_id = 0;
    if (lx_store_size(&g_lx.store) == 0)
        return GQM_ERR_NOTHING_FOUND;
    // Kinds 4 and 1 decide alone; for any other kind the content does. Kind 2 with hex text in
    // content gives MODE_CID, and with empty content gives MODE_LINK. These values are also
    // compared with task_type below, so they must stay equal to the task type numbers.
    int32_t mode = key->kind == 4         ? MODE_ED2K
                   : key->kind == 1       ? MODE_BT
                   : key->content[0] == 0 ? MODE_LINK
                                          : MODE_CID;
    char link[VAVERI_URL_SIZE] = {};
    uint32_t link_length = 0, hash = 0;
    if (key->link && key->link_length > 0) {
        char raw[VAVERI_URL_SIZE] = {};
        // The key's link is copied by its stated length and need not be terminated. The zeroed
        // buffer and the limit of size - 1 supply the terminator.
        uint32_t n = (uint32_t)key->link_length < sizeof(raw) - 1 ? (uint32_t)key->link_length
                                                                  : sizeof(raw) - 1;
        memcpy(raw, key->link, n);
        if (mode != MODE_BT && strncmp(raw, "galvor://", 9) == 0) {
            int ret = unwrap_galvor(raw, raw, sizeof(raw));
            if (ret != 0)
                return ret;
        }
        // Length and hash must come from the converted text, because lx_decode_source_url also
        // computes them after its conversion to UTF-8.
        lx_to_utf8(raw, (uint32_t)strlen(raw), link, sizeof(link));
        link_length = (uint32_t)strlen(link);
    }
    uint8_t cid[VAVERI_CID_SIZE] = {};
    if (mode == MODE_LINK || mode == MODE_ED2K) {
        ov_get_url_hash_value(link, link_length, &hash);
    } else {
        // content supplies 40 hex characters, and the zeroed 41st byte ends the string for the
        // parser.
        char hex[41] = {};
        memcpy(hex, key->content, 40);
        int ret = ov_string_to_cid(hex, cid);
        if (ret != 0)
            return ret;
    }
    MAP *tasks = &g_lx.store.tasks;
    for (MAP_ITERATOR it = map_begin(tasks); it != map_end(tasks); it = map_next(tasks, it)) {
        const VAVERI_TASK_INFO &t = reinterpret_cast<LX_TASK *>(map_pair(it)->value)->info;
        if (skipped_state(t.state))
            continue;
        // MODE_CID looks at tasks of every type. The other modes take tasks of their own type and
        // FTP tasks as well.
        if (t.task_type != mode && t.task_type != VAVERI_TYPE_FTP && mode != MODE_CID)
            continue;
        bool by_link = mode == MODE_LINK || mode == MODE_ED2K || t.task_type == VAVERI_TYPE_FTP;
        // Equal lengths make the strncmp over link_length a comparison of the whole link, not just
        // of a prefix. The cheap length and hash tests spare most text comparisons.
        bool same = by_link ? t.source_url_length == link_length && t.source_url_hash == hash &&
                                  strncmp(t.source_url, link, link_length) == 0
                            : ov_is_cid_equal(t.cid, cid);
        if (same) {
            *task_id = t.task_id;
            return 0;
        }
    }
    return VAVERI_ERR_NO_MATCH;
}

bool lx_unwrap_galvor(const char *link, char *inner)
{
    uint32_t length = (uint32_t)strlen(link);
    if (length > 0 && link[length - 1] == '/')
        length--;
    return em_unwrap_galvor_link(link, length, inner);
}

int lx_get_downloadable_url_status_in_vaveri(EM_DOWNLOADABLE_URL *link)
{
    char text[VAVERI_URL_SIZE] = {};
    char info_hash[41] = {};
    // The copying and strlen below need a terminated link, so the last byte is forced to zero in
    // the caller's record.
    link->url[sizeof(link->url) - 1] = '\0';
    if (link->url_type == EM_URL_HTTP_TORRENT)
        return GQM_ERR_BAD_LINK;
    if (link->url_type == EM_URL_GALVOR) {
        if (!lx_unwrap_galvor(link->url, text))
            return GQM_ERR_BAD_LINK;
    } else {
        memcpy(text, link->url, sizeof(text));
    }
    bool magnet = link->url_type == EM_URL_MAGNET;
    if (magnet) {
        uint8_t hash[VAVERI_CID_SIZE] = {};
        char name[EM_FILE_NAME_SIZE] = {};
        int32_t ret = em_parse_magnet_url(text, hash, name, nullptr);
        if (ret != 0)
            return ret;
        // The info hash becomes 40 hex characters so that it can be searched for as text. strstr
        // is case-sensitive, so a stored source must use the letter case that str2hex writes.
        str2hex(hash, sizeof(hash), info_hash, 40);
    }
    uint32_t length = (uint32_t)strlen(text), hash = 0;
    // This is computed for magnet links too, since tasks that are not of BT type are still
    // compared by the whole link.
    ov_get_url_hash_value(text, length, &hash);
    MAP *tasks = &g_lx.store.tasks;
    for (MAP_ITERATOR it = map_begin(tasks); it != map_end(tasks); it = map_next(tasks, it)) {
        const VAVERI_TASK_INFO &t = reinterpret_cast<LX_TASK *>(map_pair(it)->value)->info;
        if (skipped_state(t.state))
            continue;
        bool same = magnet && t.task_type == VAVERI_TYPE_BT
                        ? strstr(t.source_url, info_hash) != nullptr
                        : t.source_url_length == length && t.source_url_hash == hash &&
                              strncmp(t.source_url, text, length) == 0;
        if (same) {
            link->status = 2;
            return 0;
        }
    }
    return -1;
}
