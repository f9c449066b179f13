// Reading a torrent file: the full reading into a parser object, the light
// first pass, and the seed information record built from both.
#include "ov_mem.h"
#include "ov_number.h"
#include "ov_string.h"
#include "tp_internal.h"

namespace
{

BC_VALUE *value_of(BC_VALUE *dict, const char *key)
{
    BC_VALUE *value = nullptr;
    bc_dict_get_value(dict, key, &value);
    return value;
}

BC_STR_VALUE *str_value(BC_VALUE *value)
{
    return value != nullptr && value->type == BC_STR ? static_cast<BC_STR_VALUE *>(value) : nullptr;
}

LIST *list_of(BC_VALUE *value)
{
    return value != nullptr && value->type == BC_LIST ? &static_cast<BC_LIST_VALUE *>(value)->list
                                                      : nullptr;
}

int push_copy(LIST *list, const char *text, uint32_t length)
{
    char *copy = nullptr;
    int ret = ov_malloc(length + 1, reinterpret_cast<void **>(&copy));
    if (ret != 0)
        return ret;
    ov_memcpy(copy, text, length);
    copy[length] = 0;
    // Once pushed, the copy belongs to the list; after a failed push it is freed here.
    ret = list_push(list, reinterpret_cast<uintptr_t>(copy));
    if (ret != 0)
        ov_free(copy);
    return ret;
}

// "announce" is one URL, or URLs each ended by ";" (as the magnet task
// writes them: text after the last ";" is not used, an empty piece ends
// the list); then every "announce-list" URL that the announce text does not
// begin with, tiers flattened in order.
int set_trackers(TORRENT_PARSER *p, BC_VALUE *root)
{
    const char *announce = nullptr;
    if (BC_STR_VALUE *a = str_value(value_of(root, "announce")))
        announce = a->value;
    int ret = 0;
    if (announce != nullptr) {
        const char *semicolon = ov_strchr(announce, ';', 0);
        if (semicolon == nullptr || semicolon == announce) {
            if (announce[0] != 0)
                ret = push_copy(&p->trackers, announce, ov_strlen(announce));
        } else {
            // semicolon is the end of the current piece, and the loop step looks it up again after
            // piece has moved on. "u1;u2;u3" gives u1 and u2, and "u1;;u2;" gives u1 alone.
            for (const char *piece = announce; ret == 0 && semicolon != nullptr;
                 semicolon = ov_strchr(piece, ';', 0)) {
                if (semicolon == piece)
                    break;
                ret = push_copy(&p->trackers, piece, static_cast<uint32_t>(semicolon - piece));
                piece = semicolon + 1;
            }
        }
    }
    LIST *tiers = list_of(value_of(root, "announce-list"));
    // A missing or mistyped list gives a null iterator, which ends the loop before list_end would
    // be handed a null list. The inner loop does the same for a tier.
    for (LIST_ITERATOR t = tiers ? list_begin(tiers) : nullptr;
         ret == 0 && t && t != list_end(tiers); t = list_next(t)) {
        LIST *tier = list_of(reinterpret_cast<BC_VALUE *>(t->data));
        for (LIST_ITERATOR u = tier ? list_begin(tier) : nullptr;
             ret == 0 && u && u != list_end(tier); u = list_next(u)) {
            BC_STR_VALUE *url = str_value(reinterpret_cast<BC_VALUE *>(u->data));
            if (url == nullptr || url->value[0] == 0)
                continue;
            uint32_t length = ov_strlen(url->value);
            // Only the length of this URL is compared, so a single announce URL that is repeated
            // in the tiers is not pushed twice. An announce text "abc" also drops a tier entry
            // "ab".
            if (announce != nullptr && ov_strncmp(announce, url->value, length) == 0)
                continue;
            ret = push_copy(&p->trackers, url->value, length);
        }
    }
    return ret;
}

// "nodes": pairs of a dotted IPv4 address and a port; anything else is skipped.
int set_dht_nodes(TORRENT_PARSER *p, BC_VALUE *root)
{
    LIST *nodes = list_of(value_of(root, "nodes"));
    for (LIST_ITERATOR it = nodes ? list_begin(nodes) : nullptr; it && it != list_end(nodes);
         it = list_next(it)) {
        LIST *pair = list_of(reinterpret_cast<BC_VALUE *>(it->data));
        // The size is checked first because the two elements are then taken without looking for
        // the end of the list.
        if (pair == nullptr || list_size(pair) != 2)
            continue;
        BC_STR_VALUE *host = str_value(reinterpret_cast<BC_VALUE *>(list_begin(pair)->data));
        auto *port = reinterpret_cast<BC_VALUE *>(list_next(list_begin(pair))->data);
        uint32_t address = 0;
        if (host == nullptr || port->type != BC_INT || ov_inet_aton(host->value, &address) != 0)
            continue;
        TP_DHT_NODE *node = nullptr;
        int ret = ov_malloc(sizeof *node, reinterpret_cast<void **>(&node));
        if (ret != 0)
            return ret;
        ov_memcpy(node->ip, &address, sizeof node->ip);
        node->port = static_cast<uint16_t>(static_cast<BC_INT_VALUE *>(port)->value);
        ret = list_push(&p->dht_nodes, reinterpret_cast<uintptr_t>(node));
        if (ret != 0) {
            ov_free(node);
            return ret;
        }
    }
    return 0;
}

int set_pieces(TORRENT_PARSER *p, BC_VALUE *info)
{
    BC_VALUE *length = value_of(info, "piece length");
    if (length == nullptr || length->type != BC_INT)
        return BC_ERR_BAD_DATA;
    p->piece_length = static_cast<uint32_t>(static_cast<BC_INT_VALUE *>(length)->value);
    // check_pieces divides by the piece length, so zero must not get past this point.
    if (p->piece_length == 0)
        return BC_ERR_BAD_DATA;
    // A reading that skips the hashes still has their length to check.
    BC_STR_VALUE *pieces = str_value(value_of(info, "pieces"));
    if (pieces == nullptr || (p->keep_piece_hashes && pieces->value == nullptr))
        return BC_ERR_BAD_DATA;
    p->piece_hash_length = pieces->length;
    if (!p->keep_piece_hashes)
        return 0;
    int ret = ov_malloc(pieces->length + 1, reinterpret_cast<void **>(&p->piece_hashes));
    if (ret != 0)
        return ret;
    ov_memcpy(p->piece_hashes, pieces->value, pieces->length + 1);
    return 0;
}

// A single-file torrent: one record, named after the title, with no folder.
int set_single_file(TORRENT_PARSER *p, BC_VALUE *length)
{
    // A nonzero count here means that the file handler has already stored entries, so the torrent
    // has both its own "length" and a file list.
    if (length->type != BC_INT || p->file_count != 0)
        return BC_ERR_BAD_DATA;
    int ret = tp_check_file_length(p, length);
    if (ret != 0)
        return ret;
    GQM_TORRENT_FILE_INFO *record = nullptr;
    ret = mpool_get_slip(p->instance->file_slab, reinterpret_cast<void **>(&record));
    if (ret != 0)
        return ret;
    // Clearing gives index and offset 0 and null strings, so the clean-up below can run on a
    // half-filled record.
    ov_memset(record, 0, sizeof *record);
    record->file_size = static_cast<BC_INT_VALUE *>(length)->value;
    record->file_name_length = p->title_length;
    ret = ov_malloc(p->title_length + 1, reinterpret_cast<void **>(&record->file_name));
    if (ret == 0)
        ret = ov_malloc(1, reinterpret_cast<void **>(&record->sub_path));
    PAIR pair = {0, reinterpret_cast<uintptr_t>(record)};
    if (ret == 0) {
        ov_memcpy(record->file_name, p->title, p->title_length + 1);
        record->sub_path[0] = 0;
        ret = map_insert_node(&p->file_map, &pair);
    }
    // One clean-up serves both allocations and the insertion: until the map has taken the record,
    // its strings and its slip have to be given back here.
    if (ret != 0) {
        tp_free_file_strings(record);
        mpool_free_slip(p->instance->file_slab, record);
        return ret;
    }
    // The counters change only after the map holds the record. has_dir being false tells
    // tp_get_seed_info_in to fetch the record from there.
    p->total_size = record->file_size;
    p->file_count = 1;
    p->has_dir = false;
    return 0;
}

// Piece hashes must cover every piece of the files, 20 bytes each, in
// every reading: a torrent the seed information accepts must download.
int check_pieces(const TORRENT_PARSER *p)
{
    if (p->file_count == 0)
        return BC_ERR_BAD_DATA;
    if (p->piece_hash_length % TP_PIECE_HASH_SIZE != 0)
        return TP_ERR_PIECES_NOT_WHOLE;
    // Rounds up to whole pieces: with pieces of 256 bytes, 1024 bytes need 4 pieces and 80 bytes
    // of hashes, while 1025 bytes need (1025 + 255) / 256 = 5 pieces and 100 bytes. A total size
    // of 0 needs an empty hash string.
    uint64_t pieces = (p->total_size + p->piece_length - 1) / p->piece_length;
    return p->piece_hash_length == pieces * TP_PIECE_HASH_SIZE ? 0 : TP_ERR_PIECES_MISCOUNTED;
}

int set_seed_info(TORRENT_PARSER *p, BC_VALUE *root, BC_PARSER *bc)
{
    BC_VALUE *info = value_of(root, "info");
    if (info == nullptr || info->type != BC_DICT)
        return BC_ERR_BAD_DATA;
    // The order matters: the encoding is needed to convert the title, the title names the single
    // file, and the piece length and total size must be known before check_pieces.
    tp_set_seed_encoding(p, root);
    int ret = set_trackers(p, root);
    if (ret == 0)
        ret = set_dht_nodes(p, root);
    if (ret == 0)
        ret = tp_set_title(p, info);
    if (ret == 0)
        ret = bc_parser_get_info_hash(bc, p->info_hash);
    if (ret == 0)
        ret = set_pieces(p, info);
    BC_VALUE *length = value_of(info, "length");
    if (ret == 0 && length != nullptr)
        ret = set_single_file(p, length);
    return ret == 0 ? check_pieces(p) : ret;
}

// Task handler: each file record goes into the parser's file map.
int task_dict_handler(void *first, void *, BC_DICT_VALUE *dict)
{
    auto *p = static_cast<TORRENT_PARSER *>(first);
    GQM_TORRENT_FILE_INFO *record = nullptr;
    int ret = mpool_get_slip(p->instance->file_slab, reinterpret_cast<void **>(&record));
    if (ret != 0)
        return ret;
    // Taken before the call, which advances file_count once the record is complete.
    uint32_t index = p->file_count;
    ret = tp_get_file_dict_info(p, dict, record);
    PAIR pair = {index, reinterpret_cast<uintptr_t>(record)};
    // Only a failed insertion leaves strings to free: when tp_get_file_dict_info fails it leaves
    // none, and it may not even have cleared the slip yet.
    if (ret == 0 && (ret = map_insert_node(&p->file_map, &pair)) != 0)
        tp_free_file_strings(record);
    if (ret != 0)
        mpool_free_slip(p->instance->file_slab, record);
    return ret;
}

// Seed-information handler: each record is copied into the caller's array,
// which the first pass sized; a file that grew more entries since is refused.
int seed_info_dict_handler(void *first, void *second, BC_DICT_VALUE *dict)
{
    auto *p = static_cast<TORRENT_PARSER *>(first);
    auto *info = static_cast<GQM_TORRENT_SEED_INFO *>(second);
    // The array has exactly info->file_count entries, so this bound keeps the write below inside
    // it.
    if (p->file_count >= info->file_count)
        return BC_ERR_BAD_DATA;
    GQM_TORRENT_FILE_INFO *slot = &info->files[p->file_count];
    return tp_get_file_dict_info(p, dict, slot);
}

// Reads the root value of the file at path through the instance's window.
int read_root(TP_INSTANCE *instance, const char *path, bool pre_parse, bool keep_piece_hashes,
              bc_file_dict_handler handler, void *first, void *second, char **window,
              BC_PARSER **bc, BC_VALUE **root)
{
    *root = nullptr;
    *bc = nullptr;
    *window = nullptr;
    // The outputs are null by now, so the caller can hand them to release_read after any failure,
    // this early one included. From the allocation on, a failed step leaves whatever was made in
    // them for the caller to release.
    if (!instance->started || instance->window_size < BC_MIN_WINDOW)
        return BC_ERR_NOT_READY;
    int ret = ov_malloc(instance->window_size, reinterpret_cast<void **>(window));
    if (ret == 0)
        ret = instance->bc_create(*window, instance->window_size, 0, bc);
    if (ret == 0)
        ret = bc_parser_init_file_para(*bc, path);
    if (ret == 0)
        ret = bc_parser_init_sha1_para(*bc);
    if (ret != 0)
        return ret;
    // The modes and the handler must be set before bc_parser_str, which does the reading and calls
    // the handler.
    bc_parser_set_pre_parser(*bc, pre_parse);
    bc_parser_piece_hash_set(*bc, keep_piece_hashes);
    bc_parser_set_file_dict_handler(*bc, handler, first, second);
    ret = bc_parser_str(*bc, root);
    // A string length that is no number is bad bencode like any other.
    if (ret == OV_ERR_INVALID_ARGUMENT)
        ret = BC_ERR_BAD_DATA;
    if (ret == 0 && (*root)->type != BC_DICT)
        ret = BC_ERR_BAD_DATA;
    return ret;
}

void release_read(char *window, BC_PARSER *bc, BC_VALUE *root)
{
    // Released in the reverse order of read_root: the values, then the parser, then the window
    // that the parser was created on.
    if (root != nullptr)
        root->uninit(root);
    if (bc != nullptr)
        bc_parser_destory(bc);
    ov_free(window);
}

} // namespace

int tp_parse_seed(TORRENT_PARSER *p, const char *path, bc_file_dict_handler handler, void *second)
{
    char *window = nullptr;
    BC_PARSER *bc = nullptr;
    BC_VALUE *root = nullptr;
    // p goes along as the handler's first argument. The handler advances the file counters during
    // this call, and set_seed_info then checks them against the piece hashes.
    int ret = read_root(p->instance, path, false, p->keep_piece_hashes, handler, p, second, &window,
                        &bc, &root);
    if (ret == 0)
        ret = set_seed_info(p, root, bc);
    // The values end here, which is why set_seed_info copies the title, the trackers and the
    // hashes into p.
    release_read(window, bc, root);
    return ret;
}

int tp_task_parse_seed(TORRENT_PARSER *parser, const char *path)
{
    return tp_parse_seed(parser, path, task_dict_handler, nullptr);
}

int tp_pre_parser_seed_in(TP_INSTANCE *instance, const char *path, uint32_t switch_mode,
                          uint32_t *seed_encoding, uint32_t *file_count, char *name,
                          uint32_t *name_length)
{
    TORRENT_PARSER *temp = nullptr;
    int ret = tp_create_in(instance, &temp, switch_mode, nullptr);
    if (ret != 0)
        return ret;
    char *window = nullptr;
    BC_PARSER *bc = nullptr;
    BC_VALUE *root = nullptr;
    // No handler is set and the piece hashes are not kept, so this pass builds no file records.
    ret = read_root(instance, path, true, false, nullptr, nullptr, nullptr, &window, &bc, &root);
    BC_VALUE *info = ret == 0 ? value_of(root, "info") : nullptr;
    if (info != nullptr && info->type == BC_DICT) {
        tp_set_seed_encoding(temp, root);
        ret = tp_set_title(temp, info);
    }
    // name_length is the size of the buffer on entry and the length of the title on return. It
    // must exceed that length to leave room for the terminator: a title of 10 bytes needs 11.
    if (ret == 0 && *name_length <= temp->title_length)
        ret = OV_ERR_BUFFER_SHORT;
    // The outputs are written only on success, and before release_read destroys bc. The file count
    // comes from bc's count of length keys, since there are no records to count.
    if (ret == 0) {
        *file_count = bc->length_key_count;
        *seed_encoding = temp->seed_encoding;
        ov_memcpy(name, temp->title, temp->title_length + 1);
        *name_length = temp->title_length;
    }
    release_read(window, bc, root);
    tp_destroy(temp);
    return ret;
}

int tp_get_seed_info_in(TP_INSTANCE *instance, const char *path, uint32_t switch_mode,
                        GQM_TORRENT_SEED_INFO **out)
{
    *out = nullptr;
    GQM_TORRENT_SEED_INFO *info = nullptr;
    int ret = ov_malloc(sizeof *info, reinterpret_cast<void **>(&info));
    if (ret != 0)
        return ret;
    ov_memset(info, 0, sizeof *info);
    uint32_t count = 0;
    uint32_t title_length = sizeof info->title;
    ret = tp_pre_parser_seed_in(instance, path, switch_mode, &info->encoding_mode, &count,
                                info->title, &title_length);
    // Keeps the 32-bit product below from wrapping to an array that is too small, and refuses a
    // torrent without files.
    if (ret == 0 && (count == 0 || count > UINT32_MAX / sizeof(GQM_TORRENT_FILE_INFO)))
        ret = BC_ERR_BAD_DATA;
    uint32_t bytes = count * static_cast<uint32_t>(sizeof(GQM_TORRENT_FILE_INFO));
    if (ret == 0)
        ret = ov_malloc(bytes, reinterpret_cast<void **>(&info->files));
    // info->files holds no memory on this path, so freeing info alone is enough.
    if (ret != 0) {
        ov_free(info);
        return ret;
    }
    // Entries that the second pass does not reach keep null strings for tp_release_seed_info.
    ov_memset(info->files, 0, bytes);
    // Must be set before the second pass, since seed_info_dict_handler uses it as its limit.
    info->file_count = count;
    info->title_length = title_length;

    TORRENT_PARSER *p = nullptr;
    ret = tp_create_in(instance, &p, switch_mode, nullptr);
    if (ret == 0) {
        p->keep_piece_hashes = false;
        // The handler puts p->title into each folder path while the file is still being read,
        // before set_seed_info sets the title. The title and the encoding found by the first pass
        // must therefore be in place beforehand.
        tp_set_exist_seed_title_name(p, info->title, title_length);
        p->seed_encoding = info->encoding_mode;
        ret = tp_parse_seed(p, path, seed_info_dict_handler, info);
    }
    // Every entry of the array must have been filled, or the file changed
    // between the passes.
    if (ret == 0 && p->file_count != count)
        ret = BC_ERR_BAD_DATA;
    if (ret == 0) {
        info->total_size = p->total_size;
        ov_memcpy(info->info_hash, p->info_hash, sizeof info->info_hash);
        uintptr_t single = 0;
        // A single-file torrent does not go through the handler, so its record sits in the map
        // under key 0 and the array entry is still blank.
        if (!p->has_dir && map_find_node(&p->file_map, 0, &single) == 0) {
            // The record moves into the array with its strings.
            auto *record = reinterpret_cast<GQM_TORRENT_FILE_INFO *>(single);
            info->files[0] = *record;
            // tp_destroy comes next; without these two lines p and info would both hold the same
            // strings.
            record->file_name = nullptr;
            record->sub_path = nullptr;
        }
    }
    if (p != nullptr)
        tp_destroy(p);
    if (ret != 0) {
        tp_release_seed_info(info);
        return ret;
    }
    *out = info;
    return 0;
}
