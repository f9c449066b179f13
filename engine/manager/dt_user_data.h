// A task's user data block: a small typed item list kept with the task (the
// creation's extra header text, extra server resources, per-task marks).
// Little-endian: u16 0, u16 0xFFFF, u16 0, u16 item count, then items of
// u16 type, u16 payload length and the payload. Blocks come from the store,
// so every walk is bounded by the block and every item by its own length.
#pragma once

#include <cstdint>

#include "dt_task_record.h"
#include "gqm_api.h"
#include "ov_api_errors.h"

enum : uint32_t {
    DT_UD_HEADER_SIZE = 8,
    DT_UD_ITEM_HEAD_SIZE = 4,
    DT_UD_RESOURCE_SIZE = 40,
};

enum : uint16_t {
    DT_UD_COMMON = 0,
    DT_UD_SERVER = 1,
    DT_UD_RESOURCE = 2,
    DT_UD_VAVERI_MODE = 3,
    DT_UD_VOD_MODE = 4,
    DT_UD_RESERVED = 5,
    DT_UD_VAVERI_ID = 6,
    DT_UD_AD = 7,
};

// A resource of a block as handed to the core engine. Kind 0 (server) has
// its strings rebuilt from the item; other kinds are used as stored (raw).
struct DT_RESOURCE {
    uint32_t kind;
    uint32_t file_index;
    uint32_t reserved;
    const char *url;
    uint32_t url_length;
    const char *referrer;
    uint32_t referrer_length;
    const char *cookie;
    uint32_t cookie_length;
    uint32_t zero;
    uint8_t raw[DT_UD_RESOURCE_SIZE];
};

// What the application gives to add a server to a task.
using DT_SERVER_RESOURCE = GQM_SERVER_RESOURCE;

// Pure block operations.
bool dt_is_user_data_block(const uint8_t *block, uint32_t length);
// A new block of one common item holding data (n + 12 bytes, heap).
int dt_make_common_user_data(const uint8_t *data, uint32_t n, uint8_t **block, uint32_t *length);
// Payload of the first item of type among items; its length is the u16 just
// before it. GQM_ERR_NO_ITEM when none lies whole within length.
int dt_get_task_next_extra_item_pos(uint16_t type, const uint8_t *items, uint32_t length,
                                    const uint8_t **payload);
int dt_get_task_extra_item_pos(uint16_t type, const uint8_t *block, uint32_t length,
                               const uint8_t **payload);
uint16_t dt_user_data_item_length(const uint8_t *payload);
// The type-1 item matching the resource payload given (kind, then for kind 0
// the file index and a stored URL that begins with the given one, for other
// kinds the words at 4 to 23).
int dt_get_task_extra_res_pos(uint16_t type, const uint8_t *resource, uint32_t resource_length,
                              const uint8_t *block, uint32_t length, const uint8_t **payload);
int dt_get_task_vaveri_id_pos(uint16_t type, const uint8_t *value, const uint8_t *block,
                              uint32_t length, const uint8_t **payload);
int dt_get_task_common_user_data(const uint8_t *block, uint32_t length, const char **text,
                                 uint32_t *text_length);
// The i-th resource (types 1 and 2) in one static record valid until the next
// call; null when absent or when its strings do not fit its item.
const DT_RESOURCE *dt_get_resource_from_user_data(const uint8_t *block, uint32_t length,
                                                  uint32_t i);
// Payload size of an item type for the generic setter and getter.
uint32_t dt_user_data_item_size(uint16_t type);

// A server resource item's payload (heap): the 40-byte record (zeros in the
// pointer slots), URL, referrer, cookie with its "Cookie:" prefix.
int dt_make_server_resource_payload(const DT_SERVER_RESOURCE *server, bool bt_task,
                                    uint8_t **payload, uint32_t *length);
// The block with the item appended (or a new block when block is not one);
// heap, freed by the caller.
int dt_user_data_append_item(const uint8_t *block, uint32_t length, uint16_t type,
                             const uint8_t *payload, uint32_t payload_length, uint8_t **out,
                             uint32_t *out_length);

// Task operations.
int dt_get_task_user_data_length(const DT_TASK *task, uint32_t *length);
int dt_get_task_user_data_impl(DT_TASK *task, uint8_t *buffer, uint32_t capacity);
int dt_save_task_user_data_to_file(DT_TASK *task, const uint8_t *block, uint32_t length);
int dt_add_resource_to_task(DT_TASK *task, const uint8_t *block, uint32_t length);
int dt_add_resource_to_task_impl(DT_TASK *task, const DT_RESOURCE *record);
int dt_add_server_resource_impl(DT_TASK *task, const DT_SERVER_RESOURCE *server);
int dt_set_task_extra_item(DT_TASK *task, uint16_t type, const uint8_t *value);
int dt_get_task_extra_item(DT_TASK *task, uint16_t type, uint8_t *out);
int dt_set_task_vaveri_mode_impl(DT_TASK *task, uint32_t mode);
int dt_is_vaveri_task_impl(DT_TASK *task, uint32_t *mode);
int dt_is_ad_task_impl(DT_TASK *task, uint32_t *flag);
int dt_vod_get_download_mode_impl(const uint8_t *block, uint32_t length, const uint8_t **mode);
