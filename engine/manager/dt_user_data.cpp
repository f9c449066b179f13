// The task user data block and its operations.
#include "dt_user_data.h"

#include <cstring>

#include "dt_task_store.h"
#include "gq_api.h"
#include "ov_byte_order.h"
#include "ov_errors.h"
#include "ov_mem.h"

namespace
{

const char COOKIE_PREFIX[] = "Cookie:";
// The prefix length leaves out the terminating null, giving 7. MAX_PAYLOAD is the largest value
// the 16-bit length field of an item head can hold.
enum : uint32_t {
    COOKIE_PREFIX_LENGTH = sizeof(COOKIE_PREFIX) - 1,
    MIN_SERVER_URL = 7,
    MAX_PAYLOAD = 0xFFFF,
};

// Walks the items of type from payload position `from` onwards (exclusive)
// or from the first item when from is null; every match lies whole within
// the block.
int next_of_type(uint16_t type, const uint8_t *block, uint32_t length, const uint8_t *from,
                 const uint8_t **payload)
{
    // The caller must have passed the block through dt_is_user_data_block: the subtraction below
    // relies on length being larger than the header.
    const uint8_t *items = block + DT_UD_HEADER_SIZE;
    uint32_t left = length - DT_UD_HEADER_SIZE;
    if (from != nullptr) {
        // `from` is a payload, so its distance from items already includes its own head. For a
        // first item of 10 bytes the skip is 4 + 10 = 14, which lands on the next item's head.
        uint32_t skip = (uint32_t)(from - items) + dt_user_data_item_length(from);
        items += skip;
        left -= skip;
    }
    return dt_get_task_next_extra_item_pos(type, items, left, payload);
}

// Kind-0 strings of a resource payload fit within it.
bool server_strings_fit(const uint8_t *payload, uint32_t length)
{
    // Summed in 64 bits, because three stored 32-bit lengths could wrap a 32-bit sum to a small
    // value that seems to fit. The caller makes sure the 40 bytes of the record are there to read.
    uint64_t need = (uint64_t)DT_UD_RESOURCE_SIZE + ov_load_le32(payload + 16) +
                    ov_load_le32(payload + 24) + ov_load_le32(payload + 32);
    return need <= length;
}

bool resource_matches(const uint8_t *stored, uint32_t stored_length, const uint8_t *given,
                      uint32_t given_length)
{
    if (stored_length < DT_UD_RESOURCE_SIZE || given_length < DT_UD_RESOURCE_SIZE ||
        ov_load_le32(stored) != ov_load_le32(given))
        return false;
    // Kinds other than 0 carry no strings to compare; the 20 bytes behind the kind decide.
    if (ov_load_le32(given) != 0)
        return memcmp(stored + 4, given + 4, 20) == 0;
    uint32_t url = ov_load_le32(given + 16);
    return ov_load_le32(stored + 4) == ov_load_le32(given + 4) &&
           server_strings_fit(stored, stored_length) && server_strings_fit(given, given_length) &&
           ov_load_le32(stored + 16) >= url &&
           memcmp(stored + DT_UD_RESOURCE_SIZE, given + DT_UD_RESOURCE_SIZE, url) == 0;
}

// The item the generic setter and getter address: type 6 by its first word,
// types 1 and 2 by resource match, other types the first of the type.
int find_item(uint16_t type, const uint8_t *value, const uint8_t *block, uint32_t length,
              const uint8_t **payload)
{
    if (type == DT_UD_VAVERI_ID)
        return dt_get_task_vaveri_id_pos(type, value, block, length, payload);
    // The value is taken to be a bare resource record, so the caller must supply at least 40
    // readable bytes.
    if (type == DT_UD_SERVER || type == DT_UD_RESOURCE)
        return dt_get_task_extra_res_pos(type, value, DT_UD_RESOURCE_SIZE, block, length, payload);
    return dt_get_task_extra_item_pos(type, block, length, payload);
}

// The task's block in a new heap buffer (null and 0 without user data).
int read_task_block(DT_TASK *task, uint8_t **block, uint32_t *length)
{
    *block = nullptr;
    *length = 0;
    // A task without user data is no error here: the caller gets a null block, which the finders
    // answer with GQM_ERR_NO_ITEM and the append turns into a new block.
    if (!(task->info->flags & DT_FLAG_HAS_USER_DATA))
        return 0;
    uint32_t n = 0;
    dt_get_task_user_data_length(task, &n);
    // The extra byte keeps the request above zero when the recorded length is 0.
    int ret = ov_malloc(n + 1, reinterpret_cast<void **>(block));
    if (ret == 0)
        ret = dt_get_task_user_data_impl(task, *block, n);
    if (ret != 0) {
        ov_free(*block);
        *block = nullptr;
        return ret;
    }
    *length = n;
    return 0;
}

// Gives the address of the pointer, not the data, so that a caller can also replace the buffer.
// Valid only for a full record, which both callers test with dt_info_is_full first; any type other
// than BT is read with the P2SP layout.
uint8_t **full_record_user_data(DT_TASK_INFO *info)
{
    if (dt_info_type(info) == DT_TYPE_BT)
        return &reinterpret_cast<DT_BT_TASK_INFO *>(info)->user_data;
    return &reinterpret_cast<DT_P2SP_TASK_INFO *>(info)->user_data;
}

// A resource record from an item payload of size bytes, in one static record;
// null when the payload is shorter than the record or a server's strings do
// not fit it, or a server has no URL.
const DT_RESOURCE *rebuild_resource(const uint8_t *payload, uint32_t size)
{
    static DT_RESOURCE record;
    if (size < DT_UD_RESOURCE_SIZE)
        return nullptr;
    // Cleared on each call, so that a record without strings does not keep the pointers of the one
    // before it.
    memset(&record, 0, sizeof(record));
    memcpy(record.raw, payload, DT_UD_RESOURCE_SIZE);
    record.kind = ov_load_le32(payload);
    record.file_index = ov_load_le32(payload + 4);
    record.reserved = ov_load_le32(payload + 8);
    if (record.kind != 0)
        return &record;
    record.url_length = ov_load_le32(payload + 16);
    record.referrer_length = ov_load_le32(payload + 24);
    record.cookie_length = ov_load_le32(payload + 32);
    if (record.url_length == 0 || !server_strings_fit(payload, size))
        return nullptr;
    // The strings lie back to back without terminators, so they are usable only with their
    // lengths. They point into the payload, which must outlive the record. With lengths 20, 5 and
    // 9 the URL starts at payload byte 40, the referrer at 60 and the cookie at 65, and the
    // payload needs 74 bytes.
    const char *strings = reinterpret_cast<const char *>(payload + DT_UD_RESOURCE_SIZE);
    record.url = strings;
    if (record.referrer_length != 0)
        record.referrer = strings + record.url_length;
    if (record.cookie_length != 0)
        record.cookie = strings + record.url_length + record.referrer_length;
    return &record;
}

} // namespace

// More than 12 bytes means the 8-byte header, one 4-byte item head and at least one byte more. The
// first word joins u16 0 and u16 0xFFFF as read in little-endian order. The item count only has to
// be non-zero; the walks go by the block's length instead.
bool dt_is_user_data_block(const uint8_t *block, uint32_t length)
{
    return block != nullptr && length > 12 && ov_load_le32(block) == 0xFFFF0000u &&
           ov_load_le16(block + 6) != 0;
}

// Passing no block makes the append start a new one, with this item as its first, where
// dt_get_task_common_user_data looks for it.
int dt_make_common_user_data(const uint8_t *data, uint32_t n, uint8_t **block, uint32_t *length)
{
    return dt_user_data_append_item(nullptr, 0, DT_UD_COMMON, data, n, block, length);
}

// Works only on a payload pointer that lies inside a block, since it reads the two bytes in front
// of it.
uint16_t dt_user_data_item_length(const uint8_t *payload)
{
    return ov_load_le16(payload - 2);
}

int dt_get_task_next_extra_item_pos(uint16_t type, const uint8_t *items, uint32_t length,
                                    const uint8_t **payload)
{
    uint32_t at = 0;
    // Each step covers at least the 4-byte head, so empty items cannot stall the walk. Items of 3
    // and 5 bytes have their heads at 0 and 7, and the walk goes on at 16.
    while (at + DT_UD_ITEM_HEAD_SIZE <= length) {
        uint32_t size = ov_load_le16(items + at + 2);
        if (at + DT_UD_ITEM_HEAD_SIZE + size > length)
            break; // an item running past the block ends the walk
        if (ov_load_le16(items + at) == type) {
            *payload = items + at + DT_UD_ITEM_HEAD_SIZE;
            return 0;
        }
        at += DT_UD_ITEM_HEAD_SIZE + size;
    }
    return GQM_ERR_NO_ITEM;
}

int dt_get_task_extra_item_pos(uint16_t type, const uint8_t *block, uint32_t length,
                               const uint8_t **payload)
{
    if (!dt_is_user_data_block(block, length))
        return GQM_ERR_NO_ITEM;
    return next_of_type(type, block, length, nullptr, payload);
}

int dt_get_task_extra_res_pos(uint16_t type, const uint8_t *resource, uint32_t resource_length,
                              const uint8_t *block, uint32_t length, const uint8_t **payload)
{
    if (!dt_is_user_data_block(block, length))
        return GQM_ERR_NO_ITEM;
    const uint8_t *item = nullptr;
    // `item` is both the starting point and the result: each round resumes behind the candidate
    // that has just failed to match, and null starts at the first item.
    while (next_of_type(type, block, length, item, &item) == 0) {
        if (resource_matches(item, dt_user_data_item_length(item), resource, resource_length)) {
            *payload = item;
            return 0;
        }
    }
    return GQM_ERR_NO_ITEM;
}

int dt_get_task_vaveri_id_pos(uint16_t type, const uint8_t *value, const uint8_t *block,
                              uint32_t length, const uint8_t **payload)
{
    if (!dt_is_user_data_block(block, length))
        return GQM_ERR_NO_ITEM;
    const uint8_t *item = nullptr;
    while (next_of_type(type, block, length, item, &item) == 0) {
        // The length is tested before the load, as an item shorter than 4 bytes has no whole word
        // to compare.
        if (dt_user_data_item_length(item) >= 4 && ov_load_le32(item) == ov_load_le32(value)) {
            *payload = item;
            return 0;
        }
    }
    return GQM_ERR_NO_ITEM;
}

// Looks at the first item only: a common item further back is not found, and an empty one counts
// as absent. The text points into the block and has no terminator of its own.
int dt_get_task_common_user_data(const uint8_t *block, uint32_t length, const char **text,
                                 uint32_t *text_length)
{
    if (!dt_is_user_data_block(block, length))
        return GQM_ERR_NO_ITEM;
    const uint8_t *items = block + DT_UD_HEADER_SIZE;
    uint32_t size = ov_load_le16(items + 2);
    if (ov_load_le16(items) != DT_UD_COMMON || size == 0 ||
        DT_UD_HEADER_SIZE + DT_UD_ITEM_HEAD_SIZE + size > length)
        return GQM_ERR_NO_ITEM;
    *text = reinterpret_cast<const char *>(items + DT_UD_ITEM_HEAD_SIZE);
    *text_length = size;
    return 0;
}

// Types 1 and 2 share one numbering, so next_of_type, which follows a single type, cannot serve
// here. In a block with types 0, 1, 7 and 2, index 0 is the second item and index 1 the fourth.
const DT_RESOURCE *dt_get_resource_from_user_data(const uint8_t *block, uint32_t length, uint32_t i)
{
    if (!dt_is_user_data_block(block, length))
        return nullptr;
    const uint8_t *items = block + DT_UD_HEADER_SIZE;
    uint32_t left = length - DT_UD_HEADER_SIZE, at = 0, seen = 0;
    const uint8_t *payload = nullptr;
    uint32_t size = 0;
    while (at + DT_UD_ITEM_HEAD_SIZE <= left) {
        uint16_t type = ov_load_le16(items + at);
        size = ov_load_le16(items + at + 2);
        if (at + DT_UD_ITEM_HEAD_SIZE + size > left)
            return nullptr;
        // The type test comes first, so `seen` rises only on resource items.
        if ((type == DT_UD_SERVER || type == DT_UD_RESOURCE) && seen++ == i) {
            payload = items + at + DT_UD_ITEM_HEAD_SIZE;
            break;
        }
        at += DT_UD_ITEM_HEAD_SIZE + size;
    }
    if (payload == nullptr)
        return nullptr;
    return rebuild_resource(payload, size);
}

// Types 1 and 2 count with their fixed record only, without strings. A type that gives 0 makes the
// setter append an empty item and the getter copy nothing.
uint32_t dt_user_data_item_size(uint16_t type)
{
    switch (type) {
    case DT_UD_SERVER:
    case DT_UD_RESOURCE:
        return DT_UD_RESOURCE_SIZE;
    case DT_UD_VOD_MODE:
    case DT_UD_VAVERI_ID:
        return 12;
    case DT_UD_VAVERI_MODE:
    case DT_UD_RESERVED:
    case DT_UD_AD:
        return 4;
    default:
        return 0;
    }
}

int dt_make_server_resource_payload(const DT_SERVER_RESOURCE *server, bool bt_task,
                                    uint8_t **payload, uint32_t *length)
{
    if (server->url == nullptr || server->url_length < MIN_SERVER_URL)
        return GQM_ERR_BAD_LINK;
    // A null pointer overrides its length, so a stray length without a string counts as absent.
    uint32_t referrer = server->referrer != nullptr ? server->referrer_length : 0;
    uint32_t cookie = server->cookie != nullptr ? server->cookie_length : 0;
    // The length test guards memcmp, and a cookie shorter than the prefix cannot contain it. "a=1"
    // is stored as "Cookie:a=1", with a length of 10.
    bool prefix = cookie > 0 && (cookie < COOKIE_PREFIX_LENGTH ||
                                 memcmp(server->cookie, COOKIE_PREFIX, COOKIE_PREFIX_LENGTH) != 0);
    uint32_t stored_cookie = cookie + (prefix ? (uint32_t)COOKIE_PREFIX_LENGTH : 0u);
    uint64_t total = (uint64_t)DT_UD_RESOURCE_SIZE + server->url_length + referrer + stored_cookie;
    // The item head keeps the payload length in 16 bits, so a larger record could not be
    // described; it is refused before anything is allocated.
    if (total > MAX_PAYLOAD)
        return GQM_ERR_NO_ITEM;
    int ret = ov_malloc((uint32_t)total, reinterpret_cast<void **>(payload));
    if (ret != 0)
        return ret;
    uint8_t *p = *payload;
    // The pointer slots (12, 20, 28) and the last word stay zero: readers
    // rebuild the pointers from the strings behind the record.
    memset(p, 0, DT_UD_RESOURCE_SIZE);
    // Outside BT tasks the caller's file index is ignored. The fixed value gives all such servers
    // the same index, so resource_matches tells them apart by URL.
    ov_store_le32(p + 4, bt_task ? server->file_index : 0xFFFFFFFFu);
    ov_store_le32(p + 8, server->unused);
    ov_store_le32(p + 16, server->url_length);
    ov_store_le32(p + 24, referrer);
    ov_store_le32(p + 32, stored_cookie);
    p += DT_UD_RESOURCE_SIZE;
    memcpy(p, server->url, server->url_length);
    p += server->url_length;
    if (referrer != 0)
        memcpy(p, server->referrer, referrer);
    p += referrer;
    if (prefix) {
        memcpy(p, COOKIE_PREFIX, COOKIE_PREFIX_LENGTH);
        p += COOKIE_PREFIX_LENGTH;
    }
    if (cookie != 0)
        memcpy(p, server->cookie, cookie);
    *length = (uint32_t)total;
    return 0;
}

int dt_user_data_append_item(const uint8_t *block, uint32_t length, uint16_t type,
                             const uint8_t *payload, uint32_t payload_length, uint8_t **out,
                             uint32_t *out_length)
{
    if (payload_length > MAX_PAYLOAD)
        return GQM_ERR_NO_ITEM;
    // Null, or anything else that fails the block test, is not extended but replaced by a new
    // header. Adding 4 bytes gives 28 from a block of 20, and 8 + 4 + 4 = 16 without one.
    bool keep = dt_is_user_data_block(block, length);
    uint32_t base = keep ? length : (uint32_t)DT_UD_HEADER_SIZE;
    uint32_t total = base + DT_UD_ITEM_HEAD_SIZE + payload_length;
    int ret = ov_malloc(total, reinterpret_cast<void **>(out));
    if (ret != 0)
        return ret;
    uint8_t *p = *out;
    if (keep) {
        memcpy(p, block, length);
        ov_store_le16(p + 6, (uint16_t)(ov_load_le16(p + 6) + 1));
    } else {
        memset(p, 0, DT_UD_HEADER_SIZE);
        // Together with the zeroed bytes before it this forms the mark that dt_is_user_data_block
        // tests for.
        ov_store_le16(p + 2, 0xFFFF);
        ov_store_le16(p + 6, 1);
    }
    ov_store_le16(p + base, type);
    ov_store_le16(p + base + 2, (uint16_t)payload_length);
    if (payload_length != 0)
        memcpy(p + base + DT_UD_ITEM_HEAD_SIZE, payload, payload_length);
    *out_length = total;
    return 0;
}

int dt_get_task_user_data_length(const DT_TASK *task, uint32_t *length)
{
    if (!(task->info->flags & DT_FLAG_HAS_USER_DATA))
        return GQM_ERR_NO_ITEM;
    *length = task->info->user_data_length;
    return 0;
}

// The length test runs before either source is touched, so a buffer that is too small is left
// unwritten. A full record has the data in memory; for other records it is read from the store.
int dt_get_task_user_data_impl(DT_TASK *task, uint8_t *buffer, uint32_t capacity)
{
    uint32_t length = 0;
    int ret = dt_get_task_user_data_length(task, &length);
    if (ret != 0)
        return ret;
    if (capacity < length)
        return GQM_ERR_BUFFER_SMALL;
    if (dt_info_is_full(task->info)) {
        const uint8_t *data = *full_record_user_data(task->info);
        if (data == nullptr)
            return GQM_ERR_NO_ITEM;
        memcpy(buffer, data, length);
        return 0;
    }
    if (dt_get_task_type(task) == DT_TYPE_BT)
        return dt_get_bt_task_user_data_from_file(task, buffer, &length);
    return dt_get_p2sp_task_user_data_from_file(task, buffer, &length);
}

int dt_save_task_user_data_to_file(DT_TASK *task, const uint8_t *block, uint32_t length)
{
    if (length > DT_MAX_USER_DATA_LENGTH)
        return GQM_ERR_NO_ITEM;
    if (dt_info_is_full(task->info)) {
        uint8_t *copy = nullptr;
        int ret = ov_malloc(length, reinterpret_cast<void **>(&copy));
        if (ret != 0)
            return ret;
        // The copy is made before the old buffer is freed, so a failed allocation leaves the
        // record as it was, and block may even point into the old buffer.
        memcpy(copy, block, length);
        uint8_t **slot = full_record_user_data(task->info);
        if (*slot != nullptr)
            ov_free(*slot);
        *slot = copy;
        task->info->user_data_length = length;
        task->info->flags |= DT_FLAG_HAS_USER_DATA;
    }
    if (dt_get_task_type(task) == DT_TYPE_BT)
        return dt_save_bt_task_user_data_to_file(task, block, length);
    return dt_save_p2sp_task_user_data_to_file(task, block, length);
}

// The first index without a usable record ends the loop. Each record is handed on before the next
// call overwrites the static one, and a refusal by the add does not stop the rest.
int dt_add_resource_to_task(DT_TASK *task, const uint8_t *block, uint32_t length)
{
    for (uint32_t i = 0;; i++) {
        const DT_RESOURCE *record = dt_get_resource_from_user_data(block, length, i);
        if (record == nullptr)
            return 0;
        dt_add_resource_to_task_impl(task, record);
    }
}

int dt_add_resource_to_task_impl(DT_TASK *task, const DT_RESOURCE *record)
{
    if (record == nullptr)
        return OV_ERR_INVALID_ARGUMENT;
    if (record->kind == 1 && dt_get_task_type(task) == DT_TYPE_LAN)
        return GQM_ERR_WRONG_KIND;
    // 0 means only that the record was handed over; the core's own answer is not looked at.
    gq_add_task_resource(task->core_task, record);
    return 0;
}

int dt_add_server_resource_impl(DT_TASK *task, const DT_SERVER_RESOURCE *server)
{
    uint8_t *payload = nullptr, *block = nullptr, *updated = nullptr;
    uint32_t payload_length = 0, length = 0, updated_length = 0;
    int ret = dt_make_server_resource_payload(server, dt_get_task_type(task) == DT_TYPE_BT,
                                              &payload, &payload_length);
    if (ret != 0)
        return ret;
    ret = read_task_block(task, &block, &length);
    const uint8_t *found = nullptr;
    // A server the block already holds is a success: ret stays 0, and nothing is saved or passed
    // to the core.
    if (ret == 0 && dt_get_task_extra_res_pos(DT_UD_SERVER, payload, payload_length, block, length,
                                              &found) != 0) {
        ret = dt_user_data_append_item(block, length, DT_UD_SERVER, payload, payload_length,
                                       &updated, &updated_length);
        if (ret == 0)
            ret = dt_save_task_user_data_to_file(task, updated, updated_length);
        // The core hears of the server only after it has been saved, and only if the task has a
        // core task. The rebuilt record points into payload, which is why payload is freed last.
        if (ret == 0 && task->core_task != 0)
            dt_add_resource_to_task_impl(task, rebuild_resource(payload, payload_length));
    }
    if (updated != nullptr)
        ov_free(updated);
    if (block != nullptr)
        ov_free(block);
    ov_free(payload);
    return ret;
}

int dt_set_task_extra_item(DT_TASK *task, uint16_t type, const uint8_t *value)
{
    uint32_t size = dt_user_data_item_size(type);
    uint8_t *block = nullptr, *updated = nullptr;
    uint32_t length = 0, updated_length = 0;
    int ret = read_task_block(task, &block, &length);
    if (ret != 0)
        return ret;
    const uint8_t *found = nullptr;
    // A null value changes nothing and returns the 0 of the read. Otherwise value must hold as
    // many bytes as dt_user_data_item_size gives for the type.
    if (value != nullptr && find_item(type, value, block, length, &found) == 0) {
        // Only an item that holds the whole value is overwritten; a shorter
        // one comes from a damaged store and is left as it is.
        if (dt_user_data_item_length(found) < size) {
            ret = GQM_ERR_NO_ITEM;
        } else {
            // The offset turns the const result into a writable pointer into our own copy. An
            // overwrite leaves the block's length and item count as they were.
            memcpy(block + (found - block), value, size);
            ret = dt_save_task_user_data_to_file(task, block, length);
        }
    } else if (value != nullptr) {
        ret = dt_user_data_append_item(block, length, type, value, size, &updated, &updated_length);
        if (ret == 0)
            ret = dt_save_task_user_data_to_file(task, updated, updated_length);
    }
    if (updated != nullptr)
        ov_free(updated);
    if (block != nullptr)
        ov_free(block);
    return ret;
}

// `out` is also input: for types 1, 2 and 6 find_item takes the key from it, so the caller must
// fill it in. If the block lacks the item the result is still 0 and `out` is unchanged, so callers
// should preset it.
int dt_get_task_extra_item(DT_TASK *task, uint16_t type, uint8_t *out)
{
    if (!(task->info->flags & DT_FLAG_HAS_USER_DATA))
        return GQM_ERR_NO_ITEM;
    uint8_t *block = nullptr;
    uint32_t length = 0;
    int ret = read_task_block(task, &block, &length);
    if (ret != 0)
        return ret;
    const uint8_t *found = nullptr;
    if (find_item(type, out, block, length, &found) == 0) {
        uint32_t size = dt_user_data_item_size(type);
        uint32_t stored = dt_user_data_item_length(found);
        // With 8 bytes stored for a 12-byte type only 8 are copied, and the last 4 keep what the
        // caller had put there.
        memcpy(out, found, stored < size ? stored : size);
    }
    ov_free(block);
    return 0;
}

int dt_set_task_vaveri_mode_impl(DT_TASK *task, uint32_t mode)
{
    uint8_t value[4];
    ov_store_le32(value, mode);
    return dt_set_task_extra_item(task, DT_UD_VAVERI_MODE, value);
}

// The zeroed value makes *mode 0 when the item is missing or the read fails; it is written in
// either case.
int dt_is_vaveri_task_impl(DT_TASK *task, uint32_t *mode)
{
    uint8_t value[4] = {};
    int ret = dt_get_task_extra_item(task, DT_UD_VAVERI_MODE, value);
    *mode = ov_load_le32(value);
    return ret;
}

int dt_is_ad_task_impl(DT_TASK *task, uint32_t *flag)
{
    uint8_t value[4] = {};
    int ret = dt_get_task_extra_item(task, DT_UD_AD, value);
    *flag = ov_load_le32(value);
    return ret;
}

// On success *mode points into the block, so it lasts only as long as the block does.
int dt_vod_get_download_mode_impl(const uint8_t *block, uint32_t length, const uint8_t **mode)
{
    return dt_get_task_extra_item_pos(DT_UD_VOD_MODE, block, length, mode);
}
