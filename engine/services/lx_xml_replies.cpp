// Readers of the XML replies.
#include "lx_xml_replies.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lx_fields.h"
#include "lx_protocol.h"
#include "lx_text.h"
#include "ov_mem.h"
#include "ov_number.h"
#include "ov_string.h"
#include "ov_url_code.h"
#include "ov_xml.h"

namespace
{

// Turns two XML replies into records while they are parsed: read_document runs the parser, which
// calls the start, attribute and end handlers of one reading with that reading's state as user.
// The start handler gives a known element its TAG_ handle, the attribute handler picks the target
// field by that handle, and the end handler closes a record. Both readings build on XML_READ,
// which leads to the first error; once one is set, the start and attribute handlers ignore what
// follows. BT files go into the task store, play URLs into the caller's result.
enum : int32_t {
    DEPTH_ROOT = 0,
    DEPTH_COMMAND = 1,
    DEPTH_LIST = 2,
    DEPTH_ENTRY = 3,
};

enum : uint32_t {
    // The "url" of a BT file carries the file's index after its last "/"
    // when that stands further in than a "bt://" link's info hash.
    FILE_INDEX_MIN_SLASH = 40,
    SHORT_URL = 8, // a slot URL this short counts as none
};

// Element tags (handles).
enum : uintptr_t {
    TAG_NONE = 0,
    TAG_COMMAND,
    TAG_TASK_LIST,
    TAG_TASK,
    TAG_PLAY_URL,
    TAG_TS_URL, // ts_url and mp4_url read the same attributes
    TAG_FRAGMENTS,
    TAG_FILE,
};

// What both readings share: the command id expected, the outcome.
struct XML_READ {
    const char *command_id;
    bool command_seen; // the command element had the expected id
    // The caller's, zeroed before parsing. An error in the content gets out only through it, since
    // the handlers return 0 in either case.
    LX_XML_OUTCOME *outcome;
};

bool stopped(const XML_READ *x)
{
    return x->outcome->error != 0;
}

// Later errors are dropped, so the caller sees the cause and not what followed from it.
void fail(XML_READ *x, int32_t error)
{
    if (x->outcome->error == 0)
        x->outcome->error = error;
}

// The root and the command element; true when the element is left to the
// caller (depth 2 on, under the expected command).
bool check_frame(XML_READ *x, int32_t depth, const char *name, uintptr_t *handle)
{
    if (depth == DEPTH_ROOT) {
        if (strcmp(name, "VaveriProtocol") != 0)
            fail(x, VAVERI_ERR_BAD_DOCUMENT);
        return false;
    }
    // Another name is no error by itself at this depth. Unless a good command came before it,
    // command_seen is still false and its first child fails below.
    if (depth == DEPTH_COMMAND) {
        if (strcmp(name, "Command") == 0)
            *handle = TAG_COMMAND;
        return false;
    }
    if (!x->command_seen) {
        fail(x, VAVERI_ERR_BAD_DOCUMENT);
        return false;
    }
    return true;
}

// Attributes are taken in document order: when a non-zero result stands before id, the reading
// stops on that result and id is not compared.
void command_attr(XML_READ *x, const char *name, const char *value)
{
    if (strcmp(name, "id") == 0) {
        x->command_seen = strcmp(value, x->command_id) == 0;
        if (!x->command_seen)
            fail(x, VAVERI_ERR_BAD_DOCUMENT);
    } else if (strcmp(name, "result") == 0) {
        // The service's own code is kept twice, as the status callers look at and as the error
        // that stops the reading: result="5" sets both to 5.
        x->outcome->status = atoi(value);
        if (x->outcome->status != 0)
            fail(x, x->outcome->status);
    }
}

uint64_t to_u64(const char *value)
{
    uint64_t v = 0;
    ov_str_to_u64(value, (uint32_t)strlen(value), &v);
    return v;
}

// The target must be an array of VAVERI_URL_SIZE bytes. A longer value is cut, and the last byte
// is zeroed here so that the cut text still ends.
void copy_url(char *to, const char *value)
{
    ov_strncpy(to, value, VAVERI_URL_SIZE - 1);
    to[VAVERI_URL_SIZE - 1] = '\0';
}

// ---- BT file list -----------------------------------------------------------------------------

struct BT_LIST_READ {
    XML_READ x;
    LX_TASK_STORE *store;
    uint64_t task_id;
    LX_TASK *target; // the task whose files the list holds, while stored
    // The record being filled. The reader owns it from bt_start until keep_file gives it to the
    // store or frees it; null between entries.
    VAVERI_BT_SUB_FILE_INFO *file;
    LX_BT_LIST_NUMBERS *numbers;
};

// Attributes that must not be empty.
bool required_bt(const char *name)
{
    // cid, gcid, taskname, url, vaveri_url and cookie may come empty. Only empty values are
    // caught: an attribute that is absent raises no error and leaves its field zero.
    static const char *const names[] = {"id",       "filesize",        "filetype",
                                        "progress", "download_status", "vod"};
    for (const char *n : names)
        if (strcmp(name, n) == 0)
            return true;
    return false;
}

void file_index_from_url(VAVERI_BT_SUB_FILE_INFO *f, const char *value)
{
    const char *slash = strrchr(value, '/');
    if (slash && (uint32_t)(slash - value) > FILE_INDEX_MIN_SLASH)
        f->file_index = atoi(slash + 1);
}

// The record must come zeroed: values skipped here leave their field as it was, and the suffix
// copy, one byte short of its field, counts on the zero already there. Unknown names are ignored.
void bt_file_attr(VAVERI_BT_SUB_FILE_INFO *f, const char *name, const char *value)
{
    uint32_t length = (uint32_t)strlen(value);
    if (strcmp(name, "id") == 0) {
        f->file_id = to_u64(value);
    } else if (strcmp(name, "filesize") == 0) {
        f->size = to_u64(value);
    } else if (strcmp(name, "filetype") == 0) {
        const char *suffix = lx_pt_file_type_to_file_suffix(atoi(value));
        if (suffix)
            ov_strncpy(f->suffix, suffix, VAVERI_SUFFIX_SIZE - 1);
    } else if (strcmp(name, "cid") == 0) {
        lx_hex_to_cid(value, length, f->cid);
    } else if (strcmp(name, "gcid") == 0) {
        lx_hex_to_cid(value, length, f->gcid);
    } else if (strcmp(name, "taskname") == 0) {
        lx_decode_name(value, length, f->name, false);
    } else if (strcmp(name, "download_status") == 0) {
        f->state = lx_pt_state_index_to_state(atoi(value));
    } else if (strcmp(name, "progress") == 0) {
        f->progress = atoi(value);
    } else if (strcmp(name, "url") == 0) {
        file_index_from_url(f, value);
    } else if (strcmp(name, "vaveri_url") == 0) {
        // Decoded into its own buffer first, because the rewriting looks for its markers in the
        // plain link. A value that does not decode leaves download_url empty.
        char decoded[VAVERI_URL_SIZE] = {};
        if (url_object_decode_ex(value, decoded, sizeof(decoded)) >= 0)
            lx_handle_pubnet_url(decoded, f->download_url, sizeof(f->download_url));
    } else if (strcmp(name, "vod") == 0) {
        f->playable = value[0] == '1' ? 1 : 0;
    } else if (strcmp(name, "cookie") == 0) {
        snprintf(f->cookie, sizeof(f->cookie), "Cookie: %s", value);
    }
}

int bt_start(void *user, uintptr_t, uintptr_t, int32_t depth, const char *name, uintptr_t *handle,
             uintptr_t *)
{
    BT_LIST_READ *b = static_cast<BT_LIST_READ *>(user);
    // check_frame has to see each element, not only the entries: it also tags the command and
    // reports a wrong root.
    if (stopped(&b->x) || !check_frame(&b->x, depth, name, handle))
        return 0;
    if (depth == DEPTH_LIST && strcmp(name, "tasklist") == 0) {
        // Null when the task is no longer in the store. Its entries are then still read and
        // checked, but keep_file frees them.
        b->target = lx_store_find(b->store, b->task_id);
        *handle = TAG_TASK_LIST;
    } else if (depth == DEPTH_ENTRY && strcmp(name, "task") == 0 && !b->file) {
        void *mem = nullptr;
        if (ov_malloc(sizeof(VAVERI_BT_SUB_FILE_INFO), &mem) != 0) {
            fail(&b->x, OV_ERR_NO_MEMORY);
            return 0;
        }
        memset(mem, 0, sizeof(VAVERI_BT_SUB_FILE_INFO));
        b->file = static_cast<VAVERI_BT_SUB_FILE_INFO *>(mem);
        *handle = TAG_TASK;
    }
    return 0;
}

int bt_attr(void *user, uintptr_t handle, uintptr_t, int32_t, const char *name, const char *value)
{
    BT_LIST_READ *b = static_cast<BT_LIST_READ *>(user);
    if (stopped(&b->x))
        return 0;
    if (handle == TAG_COMMAND) {
        command_attr(&b->x, name, value);
    } else if (handle == TAG_TASK_LIST) {
        bool total = strcmp(name, "total_num") == 0, listed = strcmp(name, "list_num") == 0;
        if ((total || listed) && !value[0])
            fail(&b->x, VAVERI_ERR_EMPTY_ATTRIBUTE);
        else if (total)
            b->numbers->total_number = atoi(value);
        else if (listed)
            b->numbers->list_number = atoi(value);
    } else if (handle == TAG_TASK) {
        // Tested before conversion, since atoi would turn an empty text into a plausible 0.
        if (!value[0] && required_bt(name))
            fail(&b->x, VAVERI_ERR_EMPTY_ATTRIBUTE);
        else
            bt_file_attr(b->file, name, value);
    }
    return 0;
}

// A file listed again updates the state and progress of the one stored.
void keep_file(BT_LIST_READ *b)
{
    VAVERI_BT_SUB_FILE_INFO *f = b->file;
    // Cleared first, so that the record has one owner from here on and the clean-up in
    // lx_read_bt_file_list cannot free it again.
    b->file = nullptr;
    VAVERI_BT_SUB_FILE_INFO *stored =
        b->target ? lx_task_find_sub_file(b->target, f->file_id) : nullptr;
    if (stored) {
        // Only these two are refreshed; name, size, hashes and links stay as first stored.
        stored->state = f->state;
        stored->progress = f->progress;
    }
    // The store owns the record only after a successful add; in the other cases it is still ours
    // to free.
    if (stored || !b->target || lx_task_add_sub_file(b->target, f) != 0)
        ov_free(f);
}

int bt_end(void *user, uintptr_t handle, uintptr_t, int32_t, const char *)
{
    BT_LIST_READ *b = static_cast<BT_LIST_READ *>(user);
    if (handle != TAG_TASK || !b->file)
        return 0;
    // An error inside the entry leaves the record half filled, so it is dropped. Entries finished
    // earlier stay in the store.
    if (stopped(&b->x)) {
        ov_free(b->file);
        b->file = nullptr;
        return 0;
    }
    keep_file(b);
    return 0;
}

// ---- play URLs --------------------------------------------------------------------------------

struct VOD_READ {
    XML_READ x;
    uint32_t video_type;
    // The caller's, filled in place. It must come with fragments null, as fragment_list takes a
    // set pointer for a list already allocated.
    VAVERI_VOD_URL_RESULT *result;
    uint32_t fragment; // the one "file" fills
};

// An empty value stores 0 when even_empty is true, as atoi reads it; otherwise the rate held
// stays.
void set_bit_rate(int32_t *to, const char *value, bool even_empty)
{
    if (value[0] || even_empty)
        *to = atoi(value);
}

// A size, or the one held when the value is empty (packed records: no
// pointer to the field).
uint64_t size_or(uint64_t held, const char *value)
{
    return value[0] ? to_u64(value) : held;
}

void set_url(char *to, const char *value)
{
    if (value[0])
        copy_url(to, value);
}

// "<prefix>_bit_rate", "<prefix>_filesize", "<prefix>_url" into a slot.
bool slot_attr(VAVERI_PLAY_SLOT *slot, const char *prefix, const char *name, const char *value,
               bool rate_even_empty)
{
    // For "mobile1_url" and the prefix "mobile1", n is 7, name[7] is the underscore and field is
    // "url". Reading name[n] stays inside the string: after n equal bytes it is at worst the
    // closing zero.
    size_t n = strlen(prefix);
    if (strncmp(name, prefix, n) != 0 || name[n] != '_')
        return false;
    const char *field = name + n + 1;
    if (strcmp(field, "bit_rate") == 0)
        set_bit_rate(&slot->bit_rate, value, rate_even_empty);
    else if (strcmp(field, "filesize") == 0)
        slot->file_size = size_or(slot->file_size, value);
    else if (strcmp(field, "url") == 0)
        set_url(slot->url, value);
    else
        return false;
    return true;
}

// The high definition fills slot 2 only where the middle one has not.
void high_attr(VAVERI_PLAY_SLOT *slot, const char *name, const char *value)
{
    if (strcmp(name, "high_bit_rate") == 0 && slot->bit_rate == 0)
        set_bit_rate(&slot->bit_rate, value, false);
    else if (strcmp(name, "high_filesize") == 0 && slot->file_size == 0)
        slot->file_size = size_or(slot->file_size, value);
    else if (strcmp(name, "high_url") == 0 && strlen(slot->url) <= SHORT_URL)
        set_url(slot->url, value);
}

// The chain ends at the first slot that takes the name; a known prefix with an unknown field also
// gives false and is passed on. "middle" and "high" share slots[1], and "middle" wins in either
// order: a usable value coming first blocks high_attr, one coming later overwrites.
void play_url_attr(VAVERI_VOD_URL_RESULT *r, const char *name, const char *value)
{
    if (strcmp(name, "video_time") == 0)
        r->video_length = atoi(value);
    else if (!slot_attr(&r->slots[0], "normal", name, value, true) &&
             !slot_attr(&r->slots[1], "middle", name, value, false) &&
             !slot_attr(&r->slots[2], "mobile1", name, value, true) &&
             !slot_attr(&r->slots[3], "mobile2", name, value, true))
        high_attr(&r->slots[1], name, value);
}

// Here "high" has slots[1] to itself, so it goes through slot_attr and replaces what is held.
void ts_url_attr(VAVERI_VOD_URL_RESULT *r, const char *name, const char *value)
{
    if (strcmp(name, "video_time") == 0)
        r->video_length = atoi(value);
    else if (!slot_attr(&r->slots[0], "normal", name, value, true))
        slot_attr(&r->slots[1], "high", name, value, false);
}

void fragment_attr(VOD_READ *v, const char *name, const char *value)
{
    static const char *const required[] = {"gcid",     "cid",        "filesize",
                                           "bit_rate", "video_time", "url"};
    bool is_required = false;
    for (const char *n : required)
        is_required |= strcmp(name, n) == 0;
    // Comes before the index test, so an empty required value stops the reading even in a file
    // beyond the announced count.
    if (is_required && !value[0]) {
        fail(&v->x, VAVERI_ERR_EMPTY_ATTRIBUTE);
        return;
    }
    // True for files after the last announced one, and for all files when no usable list_num came,
    // as the count is then 0.
    if (v->fragment >= v->result->fragment_count)
        return;
    VAVERI_VOD_FRAGMENT *f = &v->result->fragments[v->fragment];
    uint32_t length = (uint32_t)strlen(value);
    if (strcmp(name, "gcid") == 0)
        lx_hex_to_cid(value, length, f->gcid);
    else if (strcmp(name, "cid") == 0)
        lx_hex_to_cid(value, length, f->cid);
    else if (strcmp(name, "filesize") == 0)
        f->file_size = to_u64(value);
    else if (strcmp(name, "bit_rate") == 0)
        f->bit_rate = atoi(value);
    else if (strcmp(name, "video_time") == 0)
        f->video_length = atoi(value);
    else if (strcmp(name, "url") == 0)
        copy_url(f->url, value);
}

// The array is sized once, from the first usable list_num. Later ones are ignored, so the first
// array is not lost and the count keeps matching it.
void fragment_list(VOD_READ *v, const char *value)
{
    VAVERI_VOD_URL_RESULT *r = v->result;
    if (!value[0] || r->fragments)
        return;
    int32_t count = atoi(value);
    if (count <= 0)
        return;
    void *mem = nullptr;
    uint32_t size = (uint32_t)sizeof(VAVERI_VOD_FRAGMENT) * (uint32_t)count;
    // The limit is tested first: a huge count may wrap the 32-bit size, but then ov_malloc is not
    // reached.
    if ((uint32_t)count > LX_MAX_FRAGMENTS || ov_malloc(size, &mem) != 0) {
        fail(&v->x, OV_ERR_NO_MEMORY);
        return;
    }
    // With list_num 3 and only two files in the reply, the third fragment stays all zero instead
    // of holding stray memory.
    memset(mem, 0, size);
    r->fragments = static_cast<VAVERI_VOD_FRAGMENT *>(mem);
    r->fragment_count = (uint32_t)count;
}

int vod_start(void *user, uintptr_t, uintptr_t, int32_t depth, const char *name, uintptr_t *handle,
              uintptr_t *)
{
    VOD_READ *v = static_cast<VOD_READ *>(user);
    if (stopped(&v->x) || !check_frame(&v->x, depth, name, handle))
        return 0;
    // A play element of another video type than the one asked for gets no tag, which keeps its
    // attributes out of the slots.
    if (depth == DEPTH_LIST) {
        if (strcmp(name, "play_url") == 0 && v->video_type == VAVERI_VIDEO_PLAY)
            *handle = TAG_PLAY_URL;
        else if ((strcmp(name, "ts_url") == 0 && v->video_type == VAVERI_VIDEO_TS) ||
                 (strcmp(name, "mp4_url") == 0 && v->video_type == VAVERI_VIDEO_MP4))
            *handle = TAG_TS_URL;
        else if (strcmp(name, "fpfilelist") == 0)
            *handle = TAG_FRAGMENTS;
    } else if (depth == DEPTH_ENTRY && strcmp(name, "file") == 0) {
        *handle = TAG_FILE;
    }
    return 0;
}

int vod_attr(void *user, uintptr_t handle, uintptr_t, int32_t, const char *name, const char *value)
{
    VOD_READ *v = static_cast<VOD_READ *>(user);
    if (stopped(&v->x))
        return 0;
    switch (handle) {
    case TAG_COMMAND:
        command_attr(&v->x, name, value);
        break;
    case TAG_PLAY_URL:
        play_url_attr(v->result, name, value);
        break;
    case TAG_TS_URL:
        ts_url_attr(v->result, name, value);
        break;
    case TAG_FRAGMENTS:
        if (strcmp(name, "list_num") == 0)
            fragment_list(v, value);
        break;
    case TAG_FILE:
        fragment_attr(v, name, value);
        break;
    }
    return 0;
}

int vod_end(void *user, uintptr_t handle, uintptr_t, int32_t, const char *)
{
    VOD_READ *v = static_cast<VOD_READ *>(user);
    // Stepping at the end tag lets all attributes of one file use the same index. It stops at
    // fragment_count, which fragment_attr reads as no room left.
    if (handle == TAG_FILE && v->fragment < v->result->fragment_count)
        v->fragment++;
    return 0;
}

// The return value speaks for the parser alone; a caller must also look at the outcome's error.
// The parser is destroyed whether or not the document could be read.
int read_document(const char *path, void *user, xml_start_callback start, xml_end_callback end,
                  xml_attr_callback attr)
{
    XML_SERVICE *service = create_xml_service();
    if (!service)
        return OV_ERR_NO_MEMORY;
    int ret = read_xml_file(service, path, 0, user, start, end, attr, nullptr);
    destroy_xml_service(service);
    return ret;
}

} // namespace

// The numbers are not reset here, so a missing total_num or list_num leaves what the caller put
// there.
int lx_read_bt_file_list(const char *path, LX_TASK_STORE *store, uint64_t task_id,
                         LX_BT_LIST_NUMBERS *numbers, LX_XML_OUTCOME *outcome)
{
    *outcome = {};
    BT_LIST_READ b = {};
    b.x = {"getbtlist_resp", false, outcome};
    b.store = store;
    b.task_id = task_id;
    b.numbers = numbers;
    int ret = read_document(path, &b, bt_start, bt_end, bt_attr);
    // Still set when parsing broke off inside a task element, before bt_end ran for it.
    if (b.file)
        ov_free(b.file);
    return ret;
}

// The video type must be one of the three vod_start compares with, or no play element is read.
// Fragments allocated before an error stay in the result, so the caller frees them on failure too.
int lx_read_vod_url(const char *path, uint32_t video_type, VAVERI_VOD_URL_RESULT *result,
                    LX_XML_OUTCOME *outcome)
{
    *outcome = {};
    VOD_READ v = {};
    v.x = {"getplayurl_resp", false, outcome};
    v.video_type = video_type;
    v.result = result;
    return read_document(path, &v, vod_start, vod_end, vod_attr);
}
