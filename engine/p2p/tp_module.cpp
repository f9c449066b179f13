// The torrent parser's two instances, its objects and their getters.
#include "ov_settings.h"
#include "ov_string.h"
#include "tp_internal.h"

// Keeps the two parser instances and creates, queries and destroys the parser objects drawn from
// their pools. An instance has to be initialised before a parser can be made from it, and each
// parser points back to its instance, so its memory returns to the pools it came from. Getters
// read what the reading pass left in the parser. Those for one file look its record up by index,
// and those that copy text check the caller's capacity first.
TP_INSTANCE g_tp_core = {false, TP_MODE_GBK, 1024, bc_parser_create, nullptr, nullptr};
TP_INSTANCE g_tp_manager = {false, TP_MODE_GBK, 1024, em_bc_parser_create, nullptr, nullptr};

namespace
{

enum : uint32_t {
    PARSERS_PER_SLAB = 2,
    FILES_PER_SLAB = 1,
    DEFAULT_WINDOW = 1024,
};

// Also runs when pools_init fails partway, at which point file_slab may not have been made yet.
void pools_uninit(TP_INSTANCE *instance)
{
    mpool_destory_slab_once(&instance->file_slab);
    mpool_destory_slab_once(&instance->parser_slab);
}

// bc_init makes the instance's bencode pools when it owns them (the
// manager's); the core instance reads with the core pools, which the
// resource query module holds.
int pools_init(TP_INSTANCE *instance, int (*bc_init)(void))
{
    // Each later step runs only while ret is 0, so the first error is the one returned.
    int ret =
        mpool_create_slab_once(&instance->parser_slab, sizeof(TORRENT_PARSER), PARSERS_PER_SLAB);
    if (ret == 0)
        ret = mpool_create_slab_once(&instance->file_slab, sizeof(GQM_TORRENT_FILE_INFO),
                                     FILES_PER_SLAB);
    if (ret == 0 && bc_init)
        ret = bc_init();
    if (ret != 0)
        pools_uninit(instance);
    return ret;
}

int32_t file_index_compare(uintptr_t a, uintptr_t b)
{
    // Compares instead of subtracting, because a difference cut to 32 bits can change sign:
    // 3000000000 against 0 would come out negative.
    return a < b ? -1 : a > b ? 1 : 0;
}

// Null for an index at or past file_count and for one that has no record in the map.
GQM_TORRENT_FILE_INFO *file_record(TORRENT_PARSER *p, uint32_t index)
{
    uintptr_t value = 0;
    if (index >= p->file_count || map_find_node(&p->file_map, index, &value) != 0)
        return nullptr;
    return reinterpret_cast<GQM_TORRENT_FILE_INFO *>(value);
}

// Copies text (length bytes) into out when capacity exceeds length.
bool fits(const char *text, uint32_t length, char *out, uint32_t capacity)
{
    // Equality is refused too, since the terminating zero needs a byte: 5 characters take a
    // capacity of 6. On refusal out is left untouched.
    if (capacity <= length)
        return false;
    ov_memcpy(out, text, length);
    out[length] = 0;
    return true;
}

// Entries must be ov_ heap blocks. A failing pop also ends the loop, so it cannot spin on a list
// that stays non-empty.
void free_list(LIST *list)
{
    uintptr_t value = 0;
    while (list_size(list) > 0 && list_pop(list, &value) == 0)
        ov_free(reinterpret_cast<void *>(value));
}

} // namespace

int init_tp_module(void)
{
    int ret = pools_init(&g_tp_core, nullptr);
    if (ret != 0)
        return ret;
    int32_t mode = TP_MODE_GBK;
    settings_get_int_item("bt.encoding_switch_mode", &mode);
    // Only 0 to 4 are taken from the settings. Mode 5 means "use the default" and cannot be its
    // own target, so a saved 5 becomes 1, as does -1.
    bool valid = mode >= 0 && mode < static_cast<int32_t>(TP_MODE_DEFAULT);
    g_tp_core.default_mode = valid ? static_cast<uint32_t>(mode) : uint32_t{TP_MODE_GBK};
    int32_t window = DEFAULT_WINDOW;
    settings_get_int_item("bt.seed_read_max_len", &window);
    // A negative setting becomes 0; cast directly, -1 would turn into a window of 4294967295
    // bytes.
    g_tp_core.window_size = window > 0 ? static_cast<uint32_t>(window) : 0;
    // Set last, because tp_create_in refuses to make parsers until this is true and needs the
    // slabs and defaults by then.
    g_tp_core.started = true;
    return 0;
}

int uninit_tp_module(void)
{
    // Cleared before the pools go, so no new parser is drawn from them. Existing parsers must be
    // destroyed earlier, as tp_destroy hands their memory back to these slabs.
    g_tp_core.started = false;
    pools_uninit(&g_tp_core);
    return 0;
}

int em_init_tp_module(void)
{
    int ret = pools_init(&g_tp_manager, em_init_bc_slabs);
    if (ret != 0)
        return ret;
    // Assigned on every start, so a mode set during an earlier run does not carry over.
    g_tp_manager.default_mode = TP_MODE_GBK;
    g_tp_manager.window_size = DEFAULT_WINDOW;
    g_tp_manager.started = true;
    return 0;
}

int em_uninit_tp_module(void)
{
    g_tp_manager.started = false;
    em_uninit_bc_slabs();
    pools_uninit(&g_tp_manager);
    return 0;
}

int tp_set_default_switch_mode(uint32_t mode)
{
    if (mode > TP_MODE_DEFAULT)
        return TP_ERR_BAD_SWITCH_MODE;
    // Affects only parsers created from now on, since each one stores its resolved mode. The value
    // in memory changes before the save, whose result is returned.
    g_tp_core.default_mode = mode;
    return settings_set_int_item("bt.encoding_switch_mode", static_cast<int32_t>(mode));
}

int em_tp_set_default_switch_mode(uint32_t mode)
{
    if (mode > TP_MODE_DEFAULT)
        return TP_ERR_BAD_SWITCH_MODE;
    g_tp_manager.default_mode = mode;
    return 0;
}

int tp_create_in(TP_INSTANCE *instance, TORRENT_PARSER **parser, uint32_t switch_mode,
                 SET *selected)
{
    *parser = nullptr;
    if (switch_mode > TP_MODE_DEFAULT)
        return TP_ERR_BAD_SWITCH_MODE;
    if (!instance->started)
        return BC_ERR_NOT_READY;
    TORRENT_PARSER *p = nullptr;
    int ret = mpool_get_slip(instance->parser_slab, reinterpret_cast<void **>(&p));
    if (ret != 0)
        return ret;
    // Gives null pointers, zero counts and an empty title, so a parser that never read a file can
    // still be destroyed. It must precede the map and list initialisation below, which it would
    // otherwise wipe.
    ov_memset(p, 0, sizeof *p);
    p->instance = instance;
    // Resolved once here, so a parser never holds mode 5: a request for 5 with a default of 2
    // gives 2, and with a default of 5 gives 1.
    if (switch_mode == TP_MODE_DEFAULT)
        switch_mode = instance->default_mode;
    // A default that is itself "default" stands for mode 1.
    p->switch_mode = switch_mode == TP_MODE_DEFAULT ? TP_MODE_GBK : switch_mode;
    p->selected = selected;
    p->keep_piece_hashes = true;
    p->has_dir = true;
    map_init(&p->file_map, file_index_compare);
    list_init(&p->trackers);
    list_init(&p->dht_nodes);
    *parser = p;
    return 0;
}

int tp_create(TORRENT_PARSER **parser, uint32_t switch_mode, SET *selected)
{
    return tp_create_in(&g_tp_core, parser, switch_mode, selected);
}

// length excludes the terminating zero, so 503 bytes is the longest title; a longer one leaves the
// old title in place.
int tp_set_exist_seed_title_name(TORRENT_PARSER *parser, const char *name, uint32_t length)
{
    if (!fits(name, length, parser->title, TP_TITLE_SIZE))
        return OV_ERR_BUFFER_SHORT;
    parser->title_length = length;
    return 0;
}

int tp_force_set_seed_encoding(TORRENT_PARSER *parser, uint32_t encoding)
{
    if (encoding > TP_ENCODING_BIG5)
        return OV_ERR_INVALID_ARGUMENT;
    parser->seed_encoding = encoding;
    return 0;
}

int tp_destroy(TORRENT_PARSER *parser)
{
    if (parser == nullptr)
        return OV_ERR_INVALID_ARGUMENT;
    free_list(&parser->trackers);
    free_list(&parser->dht_nodes);
    // Taken from the parser's own instance, because core and manager parsers are both destroyed
    // here.
    SLAB *file_slab = parser->instance->file_slab;
    for (MAP_ITERATOR it = map_begin(&parser->file_map); it != map_end(&parser->file_map);
         it = map_next(&parser->file_map, it)) {
        auto *record = reinterpret_cast<GQM_TORRENT_FILE_INFO *>(map_pair(it)->value);
        // The strings go before the record that points to them. The map itself is cleared only
        // after the loop, as the iterator still walks its nodes.
        tp_free_file_strings(record);
        mpool_free_slip(file_slab, record);
    }
    map_clear(&parser->file_map);
    ov_free(parser->piece_hashes);
    // Last, since everything above is reached through the parser.
    mpool_free_slip(parser->instance->parser_slab, parser);
    return 0;
}

const char *tp_get_seed_title_name(TORRENT_PARSER *parser)
{
    return parser->title;
}

uint32_t tp_get_seed_file_num(TORRENT_PARSER *parser)
{
    return parser->file_count;
}

uint64_t tp_get_file_total_size(TORRENT_PARSER *parser)
{
    return parser->total_size;
}

uint32_t tp_get_piece_size(TORRENT_PARSER *parser)
{
    return parser->piece_length;
}

uint32_t tp_get_piece_num(TORRENT_PARSER *parser)
{
    // The piece length is 0 until a torrent has been read, and dividing by it must be avoided.
    if (parser->piece_length == 0)
        return 0;
    // Rounds up, so a short last piece counts: 100 bytes in pieces of 32 give 131 / 32 = 4.
    return static_cast<uint32_t>((parser->total_size + parser->piece_length - 1) /
                                 parser->piece_length);
}

// Lends the parser's own buffer, which tp_destroy frees. The length is in bytes, 20 per hash, so 3
// pieces give 60.
int tp_get_piece_hash(TORRENT_PARSER *parser, const char **hashes, uint32_t *length)
{
    *hashes = parser->piece_hashes;
    *length = parser->piece_hash_length;
    return 0;
}

const uint8_t *tp_get_file_info_hash(TORRENT_PARSER *parser)
{
    return parser->info_hash;
}

// The list stays the parser's; tp_destroy frees whatever strings are still in it.
LIST *tp_get_tracker_url(TORRENT_PARSER *parser)
{
    return &parser->trackers;
}

LIST *tp_get_dht_node_list(TORRENT_PARSER *parser)
{
    return &parser->dht_nodes;
}

bool tp_has_dir(TORRENT_PARSER *parser)
{
    return parser->has_dir;
}

// The copy is shallow: its string pointers still belong to the parser, so the caller must not free
// them or use them after tp_destroy.
int tp_get_file_info(TORRENT_PARSER *parser, uint32_t index, GQM_TORRENT_FILE_INFO *out)
{
    const GQM_TORRENT_FILE_INFO *record = file_record(parser, index);
    if (record == nullptr)
        return TP_ERR_BAD_FILE_INDEX;
    *out = *record;
    return record->file_name != nullptr && record->sub_path != nullptr ? 0 : TP_ERR_NOT_SELECTED;
}

int tp_get_sub_file_size(TORRENT_PARSER *parser, uint32_t index, uint64_t *size)
{
    // Reads the record directly instead of through tp_get_file_info, so files that are not
    // selected report their size too.
    const GQM_TORRENT_FILE_INFO *record = file_record(parser, index);
    if (record == nullptr)
        return TP_ERR_BAD_FILE_INDEX;
    *size = record->file_size;
    return 0;
}

// Null covers both an unknown index and a file without a name. The pointer is valid only as long
// as the parser.
const char *tp_get_file_name_ptr(TORRENT_PARSER *parser, uint32_t index)
{
    const GQM_TORRENT_FILE_INFO *record = file_record(parser, index);
    return record != nullptr ? record->file_name : nullptr;
}

int tp_get_file_name(TORRENT_PARSER *parser, uint32_t index, char *name, uint32_t *length)
{
    GQM_TORRENT_FILE_INFO record;
    int ret = tp_get_file_info(parser, index, &record);
    if (ret != 0)
        return ret;
    if (!fits(record.file_name, record.file_name_length, name, *length)) {
        *length = record.file_name_length + 1;
        return OV_ERR_BUFFER_SHORT;
    }
    *length = record.file_name_length;
    return 0;
}

int tp_get_file_path_and_name(TORRENT_PARSER *parser, uint32_t index, char *path,
                              uint32_t *path_length, char *name, uint32_t *name_length)
{
    GQM_TORRENT_FILE_INFO record;
    int ret = tp_get_file_info(parser, index, &record);
    if (ret != 0)
        return ret;
    // Both capacities are tested before anything is copied, so a failure writes neither text and
    // reports both sizes, even if only one was short.
    if (*path_length <= record.sub_path_length || *name_length <= record.file_name_length) {
        *path_length = record.sub_path_length + 1;
        *name_length = record.file_name_length + 1;
        return OV_ERR_BUFFER_SHORT;
    }
    // These calls cannot fail after the test above, so their results are not checked.
    fits(record.sub_path, record.sub_path_length, path, *path_length);
    fits(record.file_name, record.file_name_length, name, *name_length);
    *path_length = record.sub_path_length;
    *name_length = record.file_name_length;
    return 0;
}

int tp_get_file_info_detail(TORRENT_PARSER *parser, uint32_t index, char *buffer, uint32_t *length,
                            uint64_t *size)
{
    GQM_TORRENT_FILE_INFO record;
    int ret = tp_get_file_info(parser, index, &record);
    if (ret != 0)
        return ret;
    // Added in 64 bits, so two 32-bit lengths cannot wrap round and pass the capacity test.
    uint64_t needed = static_cast<uint64_t>(record.sub_path_length) + record.file_name_length;
    if (*length <= needed)
        return OV_ERR_BUFFER_SHORT;
    ov_memcpy(buffer, record.sub_path, record.sub_path_length);
    // The name starts right after the path, with no separator added. With a path of 4 and a name
    // of 6, a capacity of 11 leaves 7 here, just enough for the name and its zero, and *length
    // becomes 10.
    fits(record.file_name, record.file_name_length, buffer + record.sub_path_length,
         *length - record.sub_path_length);
    *length = static_cast<uint32_t>(needed);
    *size = record.file_size;
    return 0;
}

int tp_get_seed_info(const char *path, uint32_t switch_mode, GQM_TORRENT_SEED_INFO **info)
{
    return tp_get_seed_info_in(&g_tp_core, path, switch_mode, info);
}

int em_tp_get_seed_info(const char *path, uint32_t switch_mode, GQM_TORRENT_SEED_INFO **info)
{
    return tp_get_seed_info_in(&g_tp_manager, path, switch_mode, info);
}

int tp_pre_parser_seed(const char *path, uint32_t switch_mode, uint32_t *seed_encoding,
                       uint32_t *file_count, char *name, uint32_t *name_length)
{
    return tp_pre_parser_seed_in(&g_tp_core, path, switch_mode, seed_encoding, file_count, name,
                                 name_length);
}

int tp_release_seed_info(GQM_TORRENT_SEED_INFO *info)
{
    if (info == nullptr)
        return 0;
    // The null test lets a record without a file array be released. Each entry's strings must go
    // before the array that holds them.
    for (uint32_t i = 0; info->files != nullptr && i < info->file_count; ++i)
        tp_free_file_strings(&info->files[i]);
    ov_free(info->files);
    ov_free(info);
    return 0;
}

int em_tp_release_seed_info(GQM_TORRENT_SEED_INFO *info)
{
    // One release serves both instances, because these records are freed to the heap and not to an
    // instance's pools.
    return tp_release_seed_info(info);
}
