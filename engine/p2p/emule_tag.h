// eDonkey/eMule tags (a 1 to 5 byte name, a type byte and a value) and the
// name-ordered tag list with its wire codec, used by hellos, logins, the
// server list file and Kad packets; and the eMule module's object pools.
// Every integer on the wire is little-endian. Core engine thread only.
#pragma once

#include <cstdint>

#include "ov_set.h"

enum : int {
    EMULE_ERR_BAD_TAG = -1, // a name of 6 bytes or more, an unknown type, or a type not writable
};

enum : uint8_t {
    EMULE_TAG_HASH = 0x01,
    EMULE_TAG_STRING = 0x02,
    EMULE_TAG_U32 = 0x03,
    EMULE_TAG_FLOAT = 0x04,
    EMULE_TAG_BOOL = 0x05,
    EMULE_TAG_U16 = 0x08,
    EMULE_TAG_U8 = 0x09,
    EMULE_TAG_U64 = 0x0B,
    EMULE_TAG_SHORT_STR_FIRST = 0x11, // short strings of (type - 0x10) bytes, no length field
    EMULE_TAG_SHORT_STR_LAST = 0x26,
};

enum : uint32_t {
    EMULE_TAG_NAME_MAX = 5,
    EMULE_HASH_SIZE = 16,
    EMULE_UDP_BUFFER_SIZE = 1600,
};

struct EMULE_TAG {
    char name[EMULE_TAG_NAME_MAX + 1]; // NUL-terminated; name_len bytes count
    uint8_t name_len;
    uint8_t type;
    union {
        uint64_t number; // integer types, float as its raw 32 bits
        char *buffer;    // hash, string, short string: owned, NUL-terminated
    } value;
};

struct EMULE_TAG_LIST {
    uint32_t count_type; // 1: u32 count on the wire; 0: one count byte
    SET tags;            // EMULE_TAG pointers ordered by name
};

// Object pools of the module.
int emule_init_memory_slab(void);
void emule_uninit_memory_slab(void);
int emule_get_emule_tag_slip(EMULE_TAG **tag); // zeroed
void emule_free_emule_tag_slip(EMULE_TAG *tag);
int emule_get_udp_buffer_slip(char **buffer); // EMULE_UDP_BUFFER_SIZE bytes
void emule_free_udp_buffer_slip(char *buffer);

// Tags; name is name_len bytes (1 to 5). A string value is copied.
int emule_create_str_tag(const char *name, uint32_t name_len, const char *value, EMULE_TAG **out);
int emule_create_u64_tag(const char *name, uint32_t name_len, uint64_t value, EMULE_TAG **out);
int emule_create_u32_tag(const char *name, uint32_t name_len, uint32_t value, EMULE_TAG **out);
int emule_create_u16_tag(const char *name, uint32_t name_len, uint16_t value, EMULE_TAG **out);
int emule_create_u8_tag(const char *name, uint32_t name_len, uint8_t value, EMULE_TAG **out);
void emule_destroy_tag(EMULE_TAG *tag);
uint32_t emule_tag_size(const EMULE_TAG *tag);
bool emule_tag_is_u32(const EMULE_TAG *tag);
bool emule_tag_is_str(const EMULE_TAG *tag);
// Byte cursors as in ov_cursor.h. Writing a type other than string, u32,
// u16, u8 and u64 writes the header and returns EMULE_ERR_BAD_TAG.
int emule_tag_to_buffer(const EMULE_TAG *tag, char **buf, int32_t *left);
int emule_tag_from_buffer(char **buf, int32_t *left, EMULE_TAG **out);
int32_t emule_tag_comparator(uintptr_t a, uintptr_t b);

// Tag lists.
void emule_tag_list_init(EMULE_TAG_LIST *list);
void emule_tag_list_set_count_type(EMULE_TAG_LIST *list, uint32_t count_type);
void emule_tag_list_uninit(EMULE_TAG_LIST *list, bool destroy_tags);
// OV_ERR_DUPLICATE when a tag of that name is held (the caller keeps the tag).
int emule_tag_list_add(EMULE_TAG_LIST *list, EMULE_TAG *tag);
EMULE_TAG *emule_tag_list_get(EMULE_TAG_LIST *list, const char *name, uint32_t name_len);
uint32_t emule_tag_list_size(EMULE_TAG_LIST *list);
int emule_tag_list_to_buffer(EMULE_TAG_LIST *list, char **buf, int32_t *left);
// A u32 count, then the tags.
int emule_tag_list_from_buffer(EMULE_TAG_LIST *list, char **buf, int32_t *left);
// count tags (the count was read by the caller, whatever its width).
int emule_tag_list_read_tags(EMULE_TAG_LIST *list, uint32_t count, char **buf, int32_t *left);
