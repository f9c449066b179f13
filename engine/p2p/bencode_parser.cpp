// The bencode reader: a parser over a message in memory or over a file read
// through the caller's window, and the read operation of each value kind.
#include "bencode.h"
#include "bencode_internal.h"
#include "ov_file.h"
#include "ov_path.h"
#include "ov_string.h"

// Unconsumed bytes that reading a value makes sure of first: enough for any
// integer or string length that real data carries.
enum : uint32_t { BC_LOOKAHEAD = 15 };

static int bc_parser_create_in(BC_POOLS *pools, char *buffer, uint32_t capacity, uint32_t loaded,
                               BC_PARSER **parser)
{
    if (capacity < BC_MIN_WINDOW)
        return BC_ERR_NOT_READY;
    if (!buffer || loaded > capacity)
        return OV_ERR_INVALID_ARGUMENT;
    BC_PARSER *p = nullptr;
    int ret = ov_malloc(sizeof(BC_PARSER), reinterpret_cast<void **>(&p));
    if (ret != 0)
        return ret;
    ov_memset(p, 0, sizeof(*p));
    p->pools = pools;
    p->window = buffer;
    p->capacity = capacity;
    p->loaded = loaded;
    p->keep_piece_hashes = true;
    *parser = p;
    return 0;
}

int bc_parser_create(char *buffer, uint32_t capacity, uint32_t loaded, BC_PARSER **parser)
{
    return bc_parser_create_in(&g_bc_core_pools, buffer, capacity, loaded, parser);
}

int em_bc_parser_create(char *buffer, uint32_t capacity, uint32_t loaded, BC_PARSER **parser)
{
    return bc_parser_create_in(&g_bc_manager_pools, buffer, capacity, loaded, parser);
}

int bc_parser_init_file_para(BC_PARSER *parser, const char *path)
{
    if (!ov_file_exist(path))
        return BC_ERR_FILE_NOT_FOUND;
    int32_t fd = -1;
    int ret = ov_open_ex(path, OV_OPEN_READ_ONLY, &fd);
    if (ret != 0)
        return ret;
    uint64_t size = 0;
    ret = ov_filesize(fd, &size);
    if (ret == 0 && size == 0)
        ret = BC_ERR_BAD_DATA;
    else if (ret == 0 && size > UINT32_MAX)
        ret = BC_ERR_FILE_TOO_LARGE;
    if (ret != 0) {
        ov_close_ex(fd);
        return ret;
    }
    parser->has_file = true;
    parser->fd = fd;
    parser->file_size = static_cast<uint32_t>(size);
    return 0;
}

int bc_parser_init_sha1_para(BC_PARSER *parser)
{
    if (!parser->sha1) {
        int ret = ov_malloc(sizeof(SHA1_CTX), reinterpret_cast<void **>(&parser->sha1));
        if (ret != 0)
            return ret;
    }
    sha1_initialize(parser->sha1);
    return 0;
}

int bc_parser_set_pre_parser(BC_PARSER *parser, bool pre_parse)
{
    parser->pre_parse = pre_parse;
    return 0;
}

int bc_parser_piece_hash_set(BC_PARSER *parser, bool keep)
{
    parser->keep_piece_hashes = keep;
    return 0;
}

int bc_parser_set_file_dict_handler(BC_PARSER *parser, bc_file_dict_handler handler, void *first,
                                    void *second)
{
    parser->file_dict_handler = handler;
    parser->handler_first = first;
    parser->handler_second = second;
    return 0;
}

int bc_parser_get_info_hash(BC_PARSER *parser, uint8_t hash[20])
{
    if (!parser->sha1)
        return OV_ERR_INVALID_ARGUMENT;
    sha1_finish(parser->sha1, hash);
    return 0;
}

int bc_parser_get_used_str_len(BC_PARSER *parser, uint32_t *count)
{
    *count = parser->consumed;
    return 0;
}

int bc_parser_destory(BC_PARSER *parser)
{
    if (!parser)
        return OV_ERR_INVALID_ARGUMENT;
    if (parser->has_file)
        ov_close_ex(parser->fd);
    ov_free(parser->sha1);
    ov_free(parser);
    return 0;
}

static uint32_t bc_available(const BC_PARSER *p)
{
    return p->loaded - p->consumed;
}

// Bytes of the whole input not consumed yet, loaded or not.
static uint32_t bc_remaining(const BC_PARSER *p)
{
    return (p->has_file ? p->file_size : p->loaded) - p->consumed;
}

// File mode: when fewer than wanted bytes are loaded and unconsumed, moves them
// to the start of the window and fills the rest from the file. Succeeds with
// fewer bytes only when the file is exhausted; memory mode never loads more.
static int bc_refill(BC_PARSER *p, uint32_t wanted)
{
    uint32_t unconsumed = bc_available(p);
    if (unconsumed >= wanted || !p->has_file || p->loaded >= p->file_size)
        return 0;
    if (unconsumed >= p->capacity)
        return BC_ERR_REFILL;
    ov_memmove(p->window, p->window + p->position, unconsumed);
    p->position = 0;
    while (unconsumed < p->capacity && p->loaded < p->file_size) {
        uint32_t room = p->capacity - unconsumed;
        uint32_t left = p->file_size - p->loaded;
        uint32_t got = 0;
        int ret =
            ov_pread(p->fd, p->window + unconsumed, room < left ? room : left, p->loaded, &got);
        // A file that shrank under the reader reads short: never loop on it.
        if (ret != 0 || got == 0)
            return BC_ERR_REFILL;
        p->loaded += got;
        unconsumed += got;
    }
    return 0;
}

// At least count unconsumed bytes loaded, or bad data when the input ends first.
static int bc_need(BC_PARSER *p, uint32_t count)
{
    int ret = bc_refill(p, count);
    if (ret != 0)
        return ret;
    return bc_available(p) >= count ? 0 : BC_ERR_BAD_DATA;
}

static char bc_peek(const BC_PARSER *p, uint32_t offset)
{
    return p->window[p->position + offset];
}

static void bc_consume(BC_PARSER *p, uint32_t count)
{
    if (p->inside_info && p->sha1)
        sha1_update(p->sha1, reinterpret_cast<const uint8_t *>(p->window + p->position), count);
    p->position += count;
    p->consumed += count;
}

// Offset from the position of the first byte equal to wanted. A terminator
// beyond the loaded bytes is looked for after a refill, so that a file reads
// the same through a window as from memory; one that lies beyond a full
// window or the end of the input is bad data.
static int bc_find(BC_PARSER *p, char wanted, uint32_t *offset)
{
    uint32_t at = 0;
    for (;;) {
        for (; at < bc_available(p); ++at) {
            if (bc_peek(p, at) == wanted) {
                *offset = at;
                return 0;
            }
        }
        if (at >= p->capacity)
            return BC_ERR_BAD_DATA;
        int ret = bc_need(p, at + 1);
        if (ret != 0)
            return ret;
    }
}

static bool bc_is_digit(char c)
{
    return c >= '0' && c <= '9';
}

static bool bc_str_equals(const BC_STR_VALUE *str, const char *text, uint32_t length)
{
    return str->length == length && ov_memcmp(str->value, text, length) == 0;
}

static int bc_read_value(BC_PARSER *p, BC_VALUE **value)
{
    *value = nullptr;
    int ret = bc_refill(p, BC_LOOKAHEAD);
    if (ret != 0)
        return ret;
    if (bc_available(p) == 0)
        return BC_ERR_BAD_DATA;
    char lead = bc_peek(p, 0);
    uint32_t type;
    if (lead == 'd')
        type = BC_DICT;
    else if (lead == 'l')
        type = BC_LIST;
    else if (lead == 'i')
        type = BC_INT;
    else if (bc_is_digit(lead))
        type = BC_STR;
    else
        return BC_ERR_BAD_DATA;
    BC_VALUE *v = nullptr;
    ret = bc_value_create(p->pools, type, &v);
    if (ret != 0)
        return ret;
    ret = v->from_str(v, p);
    if (ret != 0) {
        v->uninit(v);
        return ret;
    }
    *value = v;
    return 0;
}

int bc_parser_str(BC_PARSER *parser, BC_VALUE **value)
{
    return bc_read_value(parser, value);
}

// Digits up to the letter e; a sign, any other character or no digits at all
// leave 0, and overflow wraps, as peers expect of this reader.
int bc_int_from_str(BC_VALUE *value, BC_PARSER *p)
{
    bc_consume(p, 1);
    uint32_t end = 0;
    int ret = bc_find(p, 'e', &end);
    if (ret != 0)
        return ret;
    auto *out = static_cast<BC_INT_VALUE *>(value);
    uint64_t number = 0;
    out->not_digits = false;
    out->overflowed = false;
    for (uint32_t i = 0; i < end; ++i) {
        char c = bc_peek(p, i);
        if (!bc_is_digit(c)) {
            number = 0;
            out->not_digits = true;
            break;
        }
        uint64_t digit = static_cast<uint64_t>(c - '0');
        if (number > (UINT64_MAX - digit) / 10)
            out->overflowed = true;
        number = number * 10 + digit;
    }
    out->value = number;
    bc_consume(p, end + 1);
    return 0;
}

// The decimal length before the colon: 1624 for an empty or non-decimal text,
// bad data for 2^32 or more and for more bytes than the input still holds, so
// that no announced length is allocated before it is known to exist.
static int bc_str_read_length(BC_PARSER *p, uint32_t *length)
{
    uint32_t colon = 0;
    int ret = bc_find(p, ':', &colon);
    if (ret != 0)
        return ret;
    if (colon == 0)
        return OV_ERR_INVALID_ARGUMENT;
    uint64_t number = 0;
    for (uint32_t i = 0; i < colon; ++i) {
        char c = bc_peek(p, i);
        if (!bc_is_digit(c))
            return OV_ERR_INVALID_ARGUMENT;
        if (number <= UINT32_MAX)
            number = number * 10 + static_cast<uint64_t>(c - '0');
    }
    if (number > UINT32_MAX)
        return BC_ERR_BAD_DATA;
    bc_consume(p, colon + 1);
    if (number > bc_remaining(p))
        return BC_ERR_BAD_DATA;
    *length = static_cast<uint32_t>(number);
    return 0;
}

// The content is taken chunk by chunk as the window refills; may_skip lets the
// "pieces" rule drop it (dictionary keys are always kept).
static int bc_str_read(BC_STR_VALUE *str, BC_PARSER *p, bool may_skip)
{
    uint32_t length = 0;
    int ret = bc_str_read_length(p, &length);
    if (ret != 0)
        return ret;
    str->length = length;
    if (!(may_skip && p->skip_string)) {
        ret = ov_malloc(length + 1, reinterpret_cast<void **>(&str->value));
        if (ret != 0)
            return ret;
    }
    for (uint32_t done = 0; done < length;) {
        ret = bc_refill(p, 1);
        if (ret != 0)
            return ret;
        if (bc_available(p) == 0)
            return BC_ERR_BAD_DATA;
        uint32_t chunk = bc_available(p) < length - done ? bc_available(p) : length - done;
        if (str->value)
            ov_memcpy(str->value + done, p->window + p->position, chunk);
        bc_consume(p, chunk);
        done += chunk;
    }
    if (str->value)
        str->value[length] = 0;
    return 0;
}

int bc_str_from_str(BC_VALUE *value, BC_PARSER *p)
{
    return bc_str_read(static_cast<BC_STR_VALUE *>(value), p, true);
}

// Opens a list or dictionary: consumes its letter, refusing nesting past the bound.
static int bc_enter(BC_PARSER *p)
{
    if (p->depth >= BC_MAX_DEPTH)
        return BC_ERR_BAD_DATA;
    ++p->depth;
    bc_consume(p, 1);
    return 0;
}

// Closes a list or dictionary when its letter e is next: *closed says whether it was.
static int bc_leave_if_end(BC_PARSER *p, bool *closed)
{
    int ret = bc_need(p, 1);
    if (ret != 0)
        return ret;
    *closed = bc_peek(p, 0) == 'e';
    if (*closed) {
        bc_consume(p, 1);
        --p->depth;
    }
    return 0;
}

// A file's dictionary in a list is handed over and dropped instead of stored
// when the caller reads a torrent in bounded memory.
static bool bc_is_dropped_file_dict(const BC_PARSER *p, const BC_VALUE *child)
{
    return child->type == BC_DICT && static_cast<const BC_DICT_VALUE *>(child)->has_length_key &&
           (p->file_dict_handler || p->pre_parse);
}

int bc_list_from_str(BC_VALUE *value, BC_PARSER *p)
{
    LIST *list = &static_cast<BC_LIST_VALUE *>(value)->list;
    int ret = bc_enter(p);
    for (bool closed = false; ret == 0;) {
        ret = bc_leave_if_end(p, &closed);
        if (ret != 0 || closed)
            break;
        BC_VALUE *child = nullptr;
        ret = bc_read_value(p, &child);
        if (ret != 0)
            break;
        if (child->type == BC_DICT && static_cast<BC_DICT_VALUE *>(child)->has_length_key)
            ++p->length_key_count;
        if (bc_is_dropped_file_dict(p, child)) {
            if (p->file_dict_handler)
                ret = p->file_dict_handler(p->handler_first, p->handler_second,
                                           static_cast<BC_DICT_VALUE *>(child));
            child->uninit(child);
            continue;
        }
        ret = list_push(list, reinterpret_cast<uintptr_t>(child));
        if (ret != 0)
            child->uninit(child);
    }
    return ret;
}

static int bc_dict_read_key(BC_PARSER *p, BC_STR_VALUE **key)
{
    // Keys must be strings; anything else is bad data.
    if (!bc_is_digit(bc_peek(p, 0)))
        return BC_ERR_BAD_DATA;
    BC_VALUE *v = nullptr;
    int ret = bc_value_create(p->pools, BC_STR, &v);
    if (ret != 0)
        return ret;
    ret = bc_str_read(static_cast<BC_STR_VALUE *>(v), p, false);
    if (ret != 0) {
        v->uninit(v);
        return ret;
    }
    *key = static_cast<BC_STR_VALUE *>(v);
    return 0;
}

// Reads the value of key. The "info" value's bytes go to the info hash; the
// "pieces" value is consumed without a copy when the caller drops piece hashes.
static int bc_dict_read_pair_value(BC_PARSER *p, BC_DICT_VALUE *dict, const BC_STR_VALUE *key,
                                   BC_VALUE **value)
{
    bool info = bc_str_equals(key, "info", 4);
    bool pieces = !p->keep_piece_hashes && bc_str_equals(key, "pieces", 6);
    if (info)
        p->inside_info = true;
    if (pieces)
        p->skip_string = true;
    int ret = bc_read_value(p, value);
    // Each flag ends with the value that turned it on: the "pieces" inside
    // "info" must not stop the info hash before the info value's end.
    if (info)
        p->inside_info = false;
    if (pieces)
        p->skip_string = false;
    if (ret == 0 && bc_str_equals(key, "length", 6)) {
        dict->has_length_key = true;
        // A one-file torrent's own length (the info dictionary is the
        // root's child); the entries of a "files" list count in their list.
        // Other dictionaries with a length, such as the leaves of a hybrid
        // torrent's "file tree", are no file entries of their own.
        if (p->inside_info && p->depth == 2)
            ++p->length_key_count;
    }
    return ret;
}

int bc_dict_from_str(BC_VALUE *value, BC_PARSER *p)
{
    BC_DICT_VALUE *dict = static_cast<BC_DICT_VALUE *>(value);
    int ret = bc_enter(p);
    for (bool closed = false; ret == 0;) {
        ret = bc_leave_if_end(p, &closed);
        if (ret != 0 || closed)
            break;
        BC_STR_VALUE *key = nullptr;
        ret = bc_dict_read_key(p, &key);
        if (ret != 0)
            break;
        BC_VALUE *child = nullptr;
        ret = bc_dict_read_pair_value(p, dict, key, &child);
        if (ret == 0) {
            PAIR pair = {reinterpret_cast<uintptr_t>(key), reinterpret_cast<uintptr_t>(child)};
            ret = map_insert_node(&dict->map, &pair);
        }
        if (ret != 0) {
            key->uninit(key);
            if (child)
                child->uninit(child);
        }
        // A repeated key keeps its first value.
        if (ret == OV_ERR_DUPLICATE)
            ret = 0;
    }
    return ret;
}
