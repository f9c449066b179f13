// eMule tags: pooled records, their sizes and their wire codec. Every read is
// bounded by the cursor, and a tag read from outside input that does not fit
// its type is refused and returned to the pool.
#include "emule_tag.h"
#include "emule_device.h"
#include "ov_cursor.h"
#include "ov_errors.h"
#include "ov_mem.h"
#include "ov_string.h"

namespace
{

// Creates, reads, writes and frees single tags, the records that the tag list orders by name. Tags
// come zeroed from a pool, while string and hash values live in separately allocated buffers owned
// by the tag, so the type decides what emule_destroy_tag frees. On the wire a tag is a type byte,
// a 16-bit name length, the name and the value. The pools must be set up by emule_init_memory_slab
// before a tag or UDP buffer is requested. More types can be read than written.
SLAB *g_tag_pool;
SLAB *g_udp_buffer_pool;

bool is_short_string(uint8_t type)
{
    return type >= EMULE_TAG_SHORT_STR_FIRST && type <= EMULE_TAG_SHORT_STR_LAST;
}

// The value is a union, so this test decides whether its bits are a pointer to free or a plain
// number. A new type with a buffer has to be added here too, or its buffer leaks.
bool owns_buffer(uint8_t type)
{
    return type == EMULE_TAG_HASH || type == EMULE_TAG_STRING || is_short_string(type);
}

int create_tag(const char *name, uint32_t name_len, uint8_t type, EMULE_TAG **out)
{
    *out = nullptr;
    // Refusing the length before taking a slip also protects the copy below: name holds five bytes
    // and a terminator, which the zeroed slip already supplies.
    if (!name || name_len == 0 || name_len > EMULE_TAG_NAME_MAX)
        return EMULE_ERR_BAD_TAG;
    EMULE_TAG *tag = nullptr;
    int ret = emule_get_emule_tag_slip(&tag);
    if (ret != 0)
        return ret;
    ov_memcpy(tag->name, name, name_len);
    tag->name_len = (uint8_t)name_len;
    tag->type = type;
    *out = tag;
    return 0;
}

// Holds every integer as 64 bits whatever its type; emule_tag_to_buffer narrows it to the type's
// width when writing.
int create_number_tag(const char *name, uint32_t name_len, uint8_t type, uint64_t value,
                      EMULE_TAG **out)
{
    int ret = create_tag(name, name_len, type, out);
    if (ret == 0)
        (*out)->value.number = value;
    return ret;
}

// length bytes from the cursor into a new NUL-terminated buffer of the tag.
int read_buffer(EMULE_TAG *tag, char **buf, int32_t *left, uint32_t length)
{
    // Both sides are compared as 64-bit signed values, as a negative left would otherwise turn
    // into a huge unsigned number. Checking before the allocation also means a length beyond the
    // input costs no memory.
    if ((int64_t)length > *left)
        return OV_ERR_BUFFER_SHORT;
    void *mem = nullptr;
    int ret = ov_malloc(length + 1, &mem);
    if (ret != 0)
        return ret;
    char *value = static_cast<char *>(mem);
    ov_get_bytes(buf, left, value, (int32_t)length);
    value[length] = '\0';
    // Set last, so a failed read leaves the pointer null, as the zeroed slip had it.
    tag->value.buffer = value;
    return 0;
}

int read_number(EMULE_TAG *tag, char **buf, int32_t *left)
{
    int ret = 0;
    switch (tag->type) {
    case EMULE_TAG_U32:
    case EMULE_TAG_FLOAT: {
        int32_t v = 0;
        ret = ov_get_int32_from_lt(buf, left, &v);
        // The casts in this switch go through the unsigned type of the same width, which stops
        // sign extension: a byte 0xFF becomes 255 and not a 64-bit value with all upper bits set.
        tag->value.number = (uint32_t)v;
        break;
    }
    case EMULE_TAG_BOOL:
    case EMULE_TAG_U8: {
        int8_t v = 0;
        ret = ov_get_int8(buf, left, &v);
        tag->value.number = (uint8_t)v;
        break;
    }
    case EMULE_TAG_U16: {
        int16_t v = 0;
        ret = ov_get_int16_from_lt(buf, left, &v);
        tag->value.number = (uint16_t)v;
        break;
    }
    case EMULE_TAG_U64: {
        int64_t v = 0;
        ret = ov_get_int64_from_lt(buf, left, &v);
        tag->value.number = (uint64_t)v;
        break;
    }
    default:
        // Types that neither this switch nor read_value knows end here. Without a known size the
        // next tag could not be found, so the read has to fail.
        ret = EMULE_ERR_BAD_TAG;
    }
    return ret;
}

int read_value(EMULE_TAG *tag, char **buf, int32_t *left)
{
    if (tag->type == EMULE_TAG_STRING) {
        int16_t length = 0;
        int ret = ov_get_int16_from_lt(buf, left, &length);
        // The length is read as signed 16 bits; the cast makes 0xFFFE a length of 65534 instead of
        // a negative one.
        return ret != 0 ? ret : read_buffer(tag, buf, left, (uint16_t)length);
    }
    if (tag->type == EMULE_TAG_HASH)
        return read_buffer(tag, buf, left, EMULE_HASH_SIZE);
    if (is_short_string(tag->type))
        return read_buffer(tag, buf, left, tag->type - 0x10u);
    return read_number(tag, buf, left);
}

} // namespace

int emule_init_memory_slab(void)
{
    // Sizes the tag pool from the struct, so a changed EMULE_TAG needs no edit here. The first
    // failure skips the remaining steps and is returned.
    int ret = mpool_create_slab_once(&g_tag_pool, sizeof(EMULE_TAG), 128);
    if (ret == 0)
        ret = mpool_create_slab_once(&g_udp_buffer_pool, EMULE_UDP_BUFFER_SIZE, 16);
    if (ret == 0)
        ret = emule_init_transport_slabs();
    return ret;
}

void emule_uninit_memory_slab(void)
{
    mpool_destory_slab_once(&g_tag_pool);
    mpool_destory_slab_once(&g_udp_buffer_pool);
    emule_uninit_transport_slabs();
}

int emule_get_emule_tag_slip(EMULE_TAG **tag)
{
    void *mem = nullptr;
    int ret = mpool_get_slip(g_tag_pool, &mem);
    if (ret != 0)
        return ret;
    *tag = static_cast<EMULE_TAG *>(mem);
    **tag = EMULE_TAG{};
    return 0;
}

void emule_free_emule_tag_slip(EMULE_TAG *tag)
{
    mpool_free_slip(g_tag_pool, tag);
}

// Unlike a tag slip, the buffer is not cleared here, so its old contents must not be relied on.
int emule_get_udp_buffer_slip(char **buffer)
{
    void *mem = nullptr;
    int ret = mpool_get_slip(g_udp_buffer_pool, &mem);
    *buffer = static_cast<char *>(mem);
    return ret;
}

void emule_free_udp_buffer_slip(char *buffer)
{
    mpool_free_slip(g_udp_buffer_pool, buffer);
}

int emule_create_str_tag(const char *name, uint32_t name_len, const char *value, EMULE_TAG **out)
{
    int ret = create_tag(name, name_len, EMULE_TAG_STRING, out);
    if (ret != 0)
        return ret;
    uint32_t length = ov_strlen(value);
    void *mem = nullptr;
    // The wire length field has 16 bits, so a longer string could not be written by
    // emule_tag_to_buffer.
    if (length > 0xFFFF)
        ret = EMULE_ERR_BAD_TAG;
    else
        ret = ov_malloc(length + 1, &mem);
    if (ret != 0) {
        // The tag already exists at this point and must go back to the pool; out is then cleared
        // so the caller is not left with a freed pointer.
        emule_destroy_tag(*out);
        *out = nullptr;
        return ret;
    }
    // The extra byte copies the terminator, which emule_tag_size and emule_tag_to_buffer need
    // because they measure the string with ov_strlen.
    ov_memcpy(mem, value ? value : "", length + 1);
    (*out)->value.buffer = static_cast<char *>(mem);
    return 0;
}

int emule_create_u64_tag(const char *name, uint32_t name_len, uint64_t value, EMULE_TAG **out)
{
    return create_number_tag(name, name_len, EMULE_TAG_U64, value, out);
}

int emule_create_u32_tag(const char *name, uint32_t name_len, uint32_t value, EMULE_TAG **out)
{
    return create_number_tag(name, name_len, EMULE_TAG_U32, value, out);
}

int emule_create_u16_tag(const char *name, uint32_t name_len, uint16_t value, EMULE_TAG **out)
{
    return create_number_tag(name, name_len, EMULE_TAG_U16, value, out);
}

int emule_create_u8_tag(const char *name, uint32_t name_len, uint8_t value, EMULE_TAG **out)
{
    return create_number_tag(name, name_len, EMULE_TAG_U8, value, out);
}

void emule_destroy_tag(EMULE_TAG *tag)
{
    if (!tag)
        return;
    if (owns_buffer(tag->type))
        ov_free(tag->value.buffer);
    emule_free_emule_tag_slip(tag);
}

uint32_t emule_tag_size(const EMULE_TAG *tag)
{
    // The 3 is the type byte plus the two bytes of name length. A u32 tag with a one-byte name
    // takes 1 + 3 + 4 = 8 bytes.
    uint32_t size = tag->name_len + 3u;
    switch (tag->type) {
    case EMULE_TAG_STRING:
        return size + 2 + ov_strlen(tag->value.buffer);
    case EMULE_TAG_U32:
        return size + 4;
    case EMULE_TAG_U16:
        return size + 2;
    case EMULE_TAG_U8:
        return size + 1;
    case EMULE_TAG_U64:
        return size + 8;
    default:
        // Types that cannot be written count their header alone, which is also what
        // emule_tag_to_buffer puts out before it refuses them.
        return size;
    }
}

bool emule_tag_is_u32(const EMULE_TAG *tag)
{
    return tag && tag->type == EMULE_TAG_U32;
}

bool emule_tag_is_str(const EMULE_TAG *tag)
{
    return tag && tag->type == EMULE_TAG_STRING;
}

// Writes in the order that emule_tag_from_buffer reads, so the two must change together. After a
// failure the cursor may already have moved past part of the tag, and the caller should drop the
// output.
int emule_tag_to_buffer(const EMULE_TAG *tag, char **buf, int32_t *left)
{
    int ret = ov_set_int8(buf, left, (int8_t)tag->type);
    if (ret == 0)
        ret = ov_set_int16_to_lt(buf, left, tag->name_len);
    if (ret == 0)
        ret = ov_set_bytes(buf, left, tag->name, tag->name_len);
    if (ret != 0)
        return ret;
    uint64_t v = tag->value.number;
    switch (tag->type) {
    case EMULE_TAG_STRING: {
        uint32_t length = ov_strlen(tag->value.buffer);
        ret = ov_set_int16_to_lt(buf, left, (int16_t)length);
        return ret != 0 || length == 0
                   ? ret
                   : ov_set_bytes(buf, left, tag->value.buffer, (int32_t)length);
    }
    case EMULE_TAG_U32:
        return ov_set_int32_to_lt(buf, left, (int32_t)v);
    case EMULE_TAG_U16:
        return ov_set_int16_to_lt(buf, left, (int16_t)v);
    case EMULE_TAG_U8:
        return ov_set_int8(buf, left, (int8_t)v);
    case EMULE_TAG_U64:
        return ov_set_int64_to_lt(buf, left, (int64_t)v);
    default:
        return EMULE_ERR_BAD_TAG;
    }
}

int emule_tag_from_buffer(char **buf, int32_t *left, EMULE_TAG **out)
{
    *out = nullptr;
    EMULE_TAG *tag = nullptr;
    int ret = emule_get_emule_tag_slip(&tag);
    if (ret != 0)
        return ret;
    int8_t type = 0;
    int16_t name_len = 0;
    ret = ov_get_int8(buf, left, &type);
    if (ret == 0)
        ret = ov_get_int16_from_lt(buf, left, &name_len);
    // Must come before the name is copied into its fixed array. The unsigned cast also catches
    // negative values: -1 becomes 65535 and is refused.
    if (ret == 0 && (uint16_t)name_len > EMULE_TAG_NAME_MAX)
        ret = EMULE_ERR_BAD_TAG;
    if (ret == 0)
        ret = ov_get_bytes(buf, left, tag->name, name_len);
    if (ret == 0) {
        tag->name_len = (uint8_t)name_len;
        // Until this line the type is 0, which owns no buffer, so a failure in the header frees
        // only the slip.
        tag->type = (uint8_t)type;
        ret = read_value(tag, buf, left);
    }
    if (ret != 0) {
        // A value buffer is only set once its read succeeded: null otherwise.
        emule_destroy_tag(tag);
        return ret;
    }
    *out = tag;
    return 0;
}

// Orders names by unsigned bytes, and a name that is a prefix of another comes first: "ab" sorts
// before "abc". Type and value take no part, so emule_tag_list_get can search with a key holding
// just a name, and two tags of equal name count as duplicates.
int32_t emule_tag_comparator(uintptr_t a, uintptr_t b)
{
    const EMULE_TAG *x = reinterpret_cast<const EMULE_TAG *>(a);
    const EMULE_TAG *y = reinterpret_cast<const EMULE_TAG *>(b);
    uint32_t common = x->name_len < y->name_len ? x->name_len : y->name_len;
    for (uint32_t i = 0; i < common; ++i) {
        uint8_t p = (uint8_t)x->name[i], q = (uint8_t)y->name[i];
        if (p != q)
            return p < q ? -1 : 1;
    }
    return x->name_len < y->name_len ? -1 : (x->name_len > y->name_len ? 1 : 0);
}
