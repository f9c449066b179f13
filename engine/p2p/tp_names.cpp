// Names out of a torrent: the seed encoding, the switch modes, conversion
// between GBK, UTF-8 and Big5, and the title and file dictionaries.
#include "ov_charset.h"
#include "ov_format.h"
#include "ov_mem.h"
#include "ov_string.h"
#include "tp_internal.h"

namespace
{

typedef int32_t (*convert_fn)(const char *text, uint32_t length, char *out, uint32_t *size);

// An entry without a converter makes tp_get_encoding_str return its error. The diagonal entries,
// null with error 0, are not reached there, since equal encodings are copied before the table is
// read.
struct CONVERSION {
    convert_fn convert; // null: refused
    int error;
};

// [from][to] by seed encoding (GBK, UTF-8, Big5); the diagonal copies.
const CONVERSION kConversions[3][3] = {
    {{nullptr, 0}, {ov_any_format_to_utf8, TP_ERR_TO_UTF8}, {nullptr, TP_ERR_GBK_TO_BIG5}},
    {{ov_utf8_2_gbk, TP_ERR_UTF8_TO_GBK}, {nullptr, 0}, {ov_utf8_2_big5, TP_ERR_UTF8_TO_BIG5}},
    {{nullptr, TP_ERR_BIG5_TO_GBK}, {ov_big5_2_utf8, TP_ERR_BIG5_TO_UTF8}, {nullptr, 0}},
};

// Copies at most capacity - 1 bytes of length and terminates; a UTF-8 text
// is cut on a character boundary.
void copy_cut(const char *text, uint32_t length, bool utf8, char *out, uint32_t capacity)
{
    // One byte is kept for the terminator, so capacity must be at least 1, or capacity - 1 wraps
    // to a huge number. With capacity 8 and three 3-byte characters, n starts as 7 and the UTF-8
    // cut brings it down to 6.
    uint32_t n = length < capacity - 1 ? length : capacity - 1;
    if (utf8 && n < length)
        n = ov_get_sub_utf8_str_len(text, n);
    ov_memcpy(out, text, n);
    out[n] = 0;
}

// A name or folder of a torrent as a writer may use it: separators become
// "_", and a name that is empty, "." or ".." becomes "_", so that no path
// built from torrent names leaves the download folder.
void make_safe_component(char *text, uint32_t capacity)
{
    for (char *c = text; *c != 0; ++c)
        if (*c == '/' || *c == '\\')
            *c = '_';
    if (text[0] == 0 || ov_strcmp(text, ".") == 0 || ov_strcmp(text, "..") == 0)
        ov_strncpy(text, "_", capacity);
}

const char *str_of(BC_VALUE *value)
{
    if (value == nullptr || value->type != BC_STR)
        return nullptr;
    return static_cast<BC_STR_VALUE *>(value)->value;
}

BC_VALUE *value_of(BC_VALUE *dict, const char *key)
{
    BC_VALUE *value = nullptr;
    bc_dict_get_value(dict, key, &value);
    return value;
}

// One name per switch mode: plain is the plain key's text, utf8 the ".utf-8"
// key's (either may be null). The result is made safe.
int convert_name(const TORRENT_PARSER *p, const char *plain, const char *utf8, char *out,
                 uint32_t capacity)
{
    int ret;
    // The raw mode copies the plain text unconverted and ignores the ".utf-8" key; the UTF-8-only
    // mode reads that key alone. The other modes prefer the ".utf-8" text and fall back on the
    // plain one.
    switch (p->switch_mode) {
    case TP_MODE_RAW:
        if (plain == nullptr)
            return BC_ERR_BAD_DATA;
        ret = tp_get_encoding_str(p->seed_encoding, p->seed_encoding, plain, out, capacity);
        break;
    case TP_MODE_UTF8_ONLY:
        if (utf8 == nullptr)
            return TP_ERR_NO_UTF8_NAME;
        ret = tp_get_encoding_str(TP_ENCODING_UTF8, TP_ENCODING_UTF8, utf8, out, capacity);
        break;
    default: {
        uint32_t target = p->switch_mode == TP_MODE_GBK    ? TP_ENCODING_GBK
                          : p->switch_mode == TP_MODE_UTF8 ? TP_ENCODING_UTF8
                                                           : TP_ENCODING_BIG5;
        // -1 stands for "not converted yet", so a missing ".utf-8" text and a failed conversion of
        // it both lead to the plain text. An empty ".utf-8" text counts as converted and ends up
        // as "_".
        ret = -1;
        if (utf8 != nullptr)
            ret = tp_get_encoding_str(TP_ENCODING_UTF8, target, utf8, out, capacity);
        if (ret != 0) {
            if (plain == nullptr)
                return BC_ERR_BAD_DATA;
            ret = tp_get_encoding_str(p->seed_encoding, target, plain, out, capacity);
        }
    }
    }
    if (ret == 0)
        make_safe_component(out, capacity);
    return ret;
}

char *heap_copy(const char *text, uint32_t length)
{
    char *copy = nullptr;
    if (ov_malloc(length + 1, reinterpret_cast<void **>(&copy)) != 0)
        return nullptr;
    ov_memcpy(copy, text, length);
    copy[length] = 0;
    return copy;
}

// Element i of a list value, or null.
BC_VALUE *list_at(BC_VALUE *list, uint32_t i)
{
    if (list == nullptr || list->type != BC_LIST)
        return nullptr;
    LIST *l = &static_cast<BC_LIST_VALUE *>(list)->list;
    // Walks from the front while i counts down, so i = 2 stops at the third element; an i beyond
    // the end runs out of the loop and gives null.
    for (LIST_ITERATOR it = list_begin(l); it != list_end(l); it = list_next(it), --i)
        if (i == 0)
            return reinterpret_cast<BC_VALUE *>(it->data);
    return nullptr;
}

uint32_t list_count(BC_VALUE *list)
{
    return list != nullptr && list->type == BC_LIST
               ? list_size(&static_cast<BC_LIST_VALUE *>(list)->list)
               : 0;
}

// The directory part (each folder followed by "/") and the name of a file
// from its "path" and "path.utf-8" lists.
int convert_path(const TORRENT_PARSER *p, BC_VALUE *path, BC_VALUE *path_utf8, char *dir,
                 char *name)
{
    // The list that must be complete sets the count: the plain one, or the ".utf-8" one in the
    // UTF-8-only mode. name is written only for the last element, so the caller has to refuse an
    // empty list beforehand.
    bool utf8_only = p->switch_mode == TP_MODE_UTF8_ONLY;
    uint32_t count = list_count(utf8_only ? path_utf8 : path);
    uint32_t dir_length = 0;
    dir[0] = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const char *plain = utf8_only ? nullptr : str_of(list_at(path, i));
        const char *utf8 = str_of(list_at(path_utf8, i));
        if (!utf8_only && plain == nullptr)
            return BC_ERR_BAD_DATA;
        if (utf8_only && utf8 == nullptr)
            return TP_ERR_NO_UTF8_NAME;
        bool last = i + 1 == count;
        // component serves both capacities passed below, so TP_DIR_SIZE must not be smaller than
        // TP_TITLE_SIZE.
        char component[TP_DIR_SIZE];
        int ret = convert_name(p, plain, utf8, component, last ? TP_TITLE_SIZE : TP_DIR_SIZE);
        if (ret != 0)
            return ret;
        if (last) {
            ov_strncpy(name, component, TP_TITLE_SIZE);
            break;
        }
        uint32_t length = ov_strlen(component);
        // Leaves room for the folder, its "/" and the terminator. The path a, b, c.txt gives dir
        // "a/b/" and name "c.txt".
        if (dir_length + length + 1 >= TP_DIR_SIZE)
            return OV_ERR_BUFFER_SHORT;
        ov_memcpy(dir + dir_length, component, length);
        dir_length += length;
        dir[dir_length++] = '/';
        dir[dir_length] = 0;
    }
    return 0;
}

bool is_selected(const TORRENT_PARSER *p, uint32_t index)
{
    // No set at all means that every file is wanted; an empty set means that none is.
    if (p->selected == nullptr)
        return true;
    SET_ITERATOR node = nullptr;
    set_find_iterator(p->selected, index, &node);
    return node != set_end(p->selected);
}

} // namespace

int tp_get_encoding_str(uint32_t from, uint32_t to, const char *text, char *out, uint32_t capacity)
{
    if (capacity == 0)
        return BC_ERR_BAD_DATA;
    uint32_t length = ov_strlen(text);
    if (from == to || length == 0) {
        copy_cut(text, length, to == TP_ENCODING_UTF8, out, capacity);
        return 0;
    }
    const CONVERSION &c = kConversions[from][to];
    if (c.convert == nullptr)
        return c.error;
    // Converted texts grow by at most half; the result is cut afterwards.
    uint64_t size64 = static_cast<uint64_t>(length) * 2 + 4;
    // The doubling is done in 64 bits so that a very long text is refused instead of wrapping to a
    // small buffer. A text of 10 bytes gets 24.
    if (size64 > UINT32_MAX)
        return c.error;
    uint32_t size = static_cast<uint32_t>(size64);
    char *converted = nullptr;
    if (ov_malloc(size, reinterpret_cast<void **>(&converted)) != 0)
        return c.error;
    ov_memset(converted, 0, size);
    int ret = c.convert(text, length, converted, &size) == 0 ? 0 : c.error;
    if (ret == 0)
        copy_cut(converted, size, to == TP_ENCODING_UTF8, out, capacity);
    ov_free(converted);
    return ret;
}

void tp_set_seed_encoding(TORRENT_PARSER *p, BC_VALUE *root)
{
    // An "encoding" key settles the matter: with a value of another type or an unknown name the
    // parser keeps the encoding it had, and "codepage" is not looked at. The names are compared
    // with case, so "gbk" is unknown.
    BC_VALUE *encoding = value_of(root, "encoding");
    if (encoding != nullptr) {
        const char *text = str_of(encoding);
        if (text == nullptr)
            return;
        if (ov_strcmp(text, "GBK") == 0)
            p->seed_encoding = TP_ENCODING_GBK;
        else if (ov_strcmp(text, "UTF-8") == 0 || ov_strcmp(text, "UTF8") == 0 ||
                 ov_strcmp(text, "utf-8") == 0 || ov_strcmp(text, "utf8") == 0)
            p->seed_encoding = TP_ENCODING_UTF8;
        else if (ov_strcmp(text, "Big5") == 0)
            p->seed_encoding = TP_ENCODING_BIG5;
        return;
    }
    BC_VALUE *codepage = value_of(root, "codepage");
    bool big5 = codepage != nullptr && codepage->type == BC_INT &&
                static_cast<BC_INT_VALUE *>(codepage)->value == 950;
    p->seed_encoding = big5 ? TP_ENCODING_BIG5 : TP_ENCODING_GBK;
}

int tp_set_title(TORRENT_PARSER *p, BC_VALUE *info)
{
    // Built in a local buffer first, so that a failed conversion leaves the parser's title as it
    // was.
    char title[TP_TITLE_SIZE];
    int ret = convert_name(p, str_of(value_of(info, "name")), str_of(value_of(info, "name.utf-8")),
                           title, sizeof title);
    if (ret != 0)
        return ret;
    ov_memcpy(p->title, title, sizeof title);
    p->title_length = ov_strlen(title);
    return 0;
}

void tp_free_file_strings(GQM_TORRENT_FILE_INFO *record)
{
    ov_free(record->file_name);
    ov_free(record->sub_path);
    record->file_name = nullptr;
    record->sub_path = nullptr;
}

int tp_get_file_dict_info(TORRENT_PARSER *p, BC_DICT_VALUE *dict, GQM_TORRENT_FILE_INFO *record)
{
    BC_VALUE *length = value_of(dict, "length");
    BC_VALUE *path = value_of(dict, "path");
    BC_VALUE *path_utf8 = value_of(dict, "path.utf-8");
    if (length == nullptr || length->type != BC_INT || list_count(path) == 0)
        return BC_ERR_BAD_DATA;
    if (p->switch_mode == TP_MODE_UTF8_ONLY && list_count(path_utf8) == 0)
        return TP_ERR_NO_UTF8_NAME;
    if (p->file_count == UINT32_MAX)
        return BC_ERR_BAD_DATA;
    int ret = tp_check_file_length(p, length);
    if (ret != 0)
        return ret;
    uint64_t size = static_cast<BC_INT_VALUE *>(length)->value;
    // Up to here a failure leaves the record untouched; from here on a failure leaves it without
    // strings. Callers therefore have no strings to free when this function fails.
    ov_memset(record, 0, sizeof *record);
    record->file_index = p->file_count;
    record->offset = p->file_offset;
    record->file_size = size;
    const char *attr = str_of(value_of(dict, "attr"));
    record->padding = attr != nullptr && ov_strchr(attr, 'p', 0) != nullptr;
    // A file that is not selected gets no strings but still moves the counters below, so that the
    // indexes and offsets of later files hold.
    if (is_selected(p, p->file_count)) {
        char dir[TP_DIR_SIZE];
        char name[TP_TITLE_SIZE];
        ret = convert_path(p, path, path_utf8, dir, name);
        if (ret != 0)
            return ret;
        // Every file of a multi-file torrent lies under a folder named after the title.
        char full[TP_TITLE_SIZE + 1 + TP_DIR_SIZE];
        // full has room for the longest title, the "/" and the longest dir, so the returned length
        // is that of the whole text. Title "Show" and dir "s1/" give "Show/s1/", length 8.
        uint32_t full_length =
            static_cast<uint32_t>(ov_snprintf(full, sizeof full, "%s/%s", p->title, dir));
        record->file_name_length = ov_strlen(name);
        record->file_name = heap_copy(name, record->file_name_length);
        record->sub_path_length = full_length;
        record->sub_path = heap_copy(full, full_length);
        if (record->file_name == nullptr || record->sub_path == nullptr) {
            tp_free_file_strings(record);
            return OV_ERR_NO_MEMORY;
        }
    }
    // Advanced only once the record is complete. Files of 100, 50 and 7 bytes get the offsets 0,
    // 100 and 150 and a total of 157.
    p->file_offset += size;
    p->total_size += size;
    ++p->file_count;
    return 0;
}

int tp_check_file_length(const TORRENT_PARSER *p, const BC_VALUE *length)
{
    const auto *number = static_cast<const BC_INT_VALUE *>(length);
    if (number->not_digits)
        return TP_ERR_BAD_LENGTH;
    // Comparing with the room that is left avoids a sum that could overflow. The subtraction stays
    // at or above zero as long as total_size is built only from lengths that passed this check.
    return number->overflowed || number->value > TP_MAX_TOTAL_SIZE - p->total_size
               ? TP_ERR_TOO_LARGE
               : 0;
}

bool tp_is_padding_file(const GQM_TORRENT_FILE_INFO *file)
{
    static const char prefix[] = "_____padding_file";
    // sizeof counts the terminator; leaving it out compares the prefix only, so
    // "_____padding_file_3" matches. A file that is not selected has no name and is judged by its
    // flag alone.
    return file->padding || (file->file_name != nullptr &&
                             ov_strncmp(file->file_name, prefix, sizeof prefix - 1) == 0);
}
