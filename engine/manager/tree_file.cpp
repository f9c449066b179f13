// The tree store's file: little-endian header and records, loading with a
// full shape check (a damaged file must never make a walk loop or reach a
// freed node), the check after a save that repairs a disagreeing file by
// rewriting it, compaction into a new file, backup and recovery, and the
// conversion of first-version files. Whole-file rewrites go to a side file
// that then replaces the tree file in one step.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ov_byte_order.h"
#include "ov_checksum.h"
#include "ov_mem.h"
#include "ov_path.h"
#include "ov_time.h"
#include "tree_internal.h"

namespace
{

// First-version layout: a 12-byte file header, then records of a 44-byte fixed part followed by
// data and name. LINK_COUNT covers parent, previous, next, first child and last child, in that
// order everywhere.
enum : uint32_t {
    V1_RECORD_START = 12,
    V1_NODE_PART = 44,
    V1_ROOT_ID = 1,
    LINK_COUNT = 5,
    FIRST_LINK = 12, // offset of the parent id in a record
};

// State and marker are the first two 16-bit fields of a record. read_record looks only at the
// state, but heads_agree compares both as one word, so a wrong marker makes the check after a save
// fail.
enum : uint16_t { STATE_DELETED = 0, STATE_LIVE = 1, RECORD_MARKER = 0xFFFF };

const int32_t k_private = OV_OPEN_CREATE | OV_OPEN_READ_WRITE | OV_OPEN_PRIVATE;

// The id a link is stored as: 0 for no link, the tree's own id for the root, whose node id is not
// used here.
uint32_t link_id(const TREE_NODE *node, uint32_t tree_id)
{
    return !node ? 0 : (node->root ? tree_id : node->id);
}

// Every id above the root base names the root, whatever tree id wrote it.
uint32_t normal_id(uint32_t id)
{
    return id > TRM_ROOT_ID_BASE ? TRM_ROOT_ID_BASE : id;
}

// Bytes stored after a record's fixed part: data, then name, then the extra part. extra_length
// counts only while has_extra is set, and read_record applies the same rule when it checks a
// record's length.
uint32_t tail_length(const TREE_NODE *node)
{
    return node->data_length + node->name_length + (node->has_extra ? node->extra_length : 0);
}

uint32_t tree_id_of(const TREE *tree)
{
    return tree->root.id;
}

// Goes through tree_file, so asking for the size opens the file if it was closed.
int file_size(TREE *tree, uint64_t *size)
{
    int32_t fd = 0;
    int ret = tree_file(tree, &fd);
    return ret != 0 ? ret : ov_filesize(fd, size);
}

// All size bytes at offset, repeating short transfers; a transfer that
// makes no progress is the failure code.
int transfer_all(int32_t fd, char *buf, uint32_t size, uint64_t offset, bool write)
{
    // Each round continues where the last one stopped: of 100 bytes, a transfer of 60 is followed
    // by one of 40 at offset + 60. Reading past the end of the file makes no progress and so ends
    // as a read error, not as a short result.
    for (uint32_t done = 0, n = 0; done < size; done += n) {
        int ret = write ? ov_pwrite(fd, buf + done, size - done, offset + done, &n)
                        : ov_pread(fd, buf + done, size - done, offset + done, &n);
        if (ret == 0 && n != 0)
            continue;
        if (write)
            return TRM_ERR_SHORT_WRITE;
        return GQM_ERR_STORE_READ;
    }
    return 0;
}

int write_all(int32_t fd, const char *buf, uint32_t size, uint64_t offset)
{
    // The cast is harmless because with write set the buffer is only handed to ov_pwrite.
    return transfer_all(fd, const_cast<char *>(buf), size, offset, true);
}

int read_all(int32_t fd, char *buf, uint32_t size, uint64_t offset)
{
    return transfer_all(fd, buf, size, offset, false);
}

// The header of a new second-version file: 76 bytes, then the byte that
// makes a new file 77 long.
void encode_file_header(uint32_t counter, uint8_t *out)
{
    // Everything but the version and the counter is zero, including the extra last byte. That
    // single byte after the header is fewer than the 8 a record needs, so read_record sees an
    // empty file.
    std::memset(out, 0, TREE_NEW_FILE_SIZE);
    ov_store_le16(out + 2, 2);
    ov_store_le32(out + TREE_COUNTER_OFFSET, counter);
}

// Creates an empty store with counter 1. The descriptor is local and closed again; tree_file opens
// the file anew at the next access.
int make_new_file(TREE *tree)
{
    ov_delete_file(tree->path);
    int32_t fd = 0;
    int ret = ov_open_ex(tree->path, k_private | tree->open_flags, &fd);
    if (ret != 0)
        return ret;
    uint8_t head[TREE_NEW_FILE_SIZE];
    encode_file_header(1, head);
    ret = write_all(fd, reinterpret_cast<char *>(head), sizeof(head), 0);
    ov_close_ex(fd);
    return ret;
}

// Decodes a record's node part (after its 8-byte head) into node.
void decode_node_part(const uint8_t *p, TREE_NODE *node)
{
    // Offsets here are 8 less than those in tree_encode_head, because p starts after the record's
    // state and length. The two functions must change together: the child count is at 24 here and
    // at 32 there.
    node->id = ov_load_le32(p);
    for (uint32_t i = 0; i < LINK_COUNT; ++i)
        node->link_ids[i] = ov_load_le32(p + 4 + 4 * i);
    node->child_count = ov_load_le32(p + 24);
    node->data_length = ov_load_le32(p + 28);
    node->name_length = ov_load_le32(p + 32);
    node->root = ov_load_le32(p + 36) != 0 ? 1 : 0;
    node->data_hash = ov_load_le64(p + 40);
    node->name_hash = ov_load_le64(p + 48);
    node->create_time = ov_load_le32(p + 56);
    node->modify_time = ov_load_le32(p + 60);
    for (uint32_t i = 0; i < 3; ++i)
        node->reserved[i] = ov_load_le32(p + 64 + 4 * i);
    node->has_extra = ov_load_le32(p + 76);
    node->extra_length = ov_load_le32(p + 80);
}

// One record at pos: the node part of a live one goes into node. At the
// end of the records (fewer than 8 bytes left) end is set.
int read_record(TREE *tree, uint64_t size, uint64_t pos, TREE_NODE *node, uint32_t *record_size,
                bool *deleted, bool *end)
{
    *end = size < pos || size - pos < 8;
    if (*end)
        return 0;
    uint8_t head[TREE_RECORD_HEAD];
    int ret = tree_pread(tree, reinterpret_cast<char *>(head), 8, pos);
    if (ret != 0)
        return ret;
    uint16_t state = ov_load_le16(head);
    uint64_t body = ov_load_le32(head + 4);
    // The length is checked against the file before anything more is read, so a caller advancing
    // by record_size stays inside the file.
    if ((state != STATE_LIVE && state != STATE_DELETED) || size - pos - 8 < body)
        return TRM_ERR_BAD_RECORD;
    *record_size = static_cast<uint32_t>(8 + body);
    *deleted = state == STATE_DELETED;
    if (*deleted)
        return 0;
    if (body < TREE_NODE_PART)
        return TRM_ERR_BAD_RECORD;
    ret = tree_pread(tree, reinterpret_cast<char *>(head + 8), TREE_NODE_PART, pos + 8);
    if (ret != 0)
        return ret;
    decode_node_part(head + 8, node);
    node->record_offset = static_cast<uint32_t>(pos);
    // Added in 64 bits: three lengths whose 32-bit sum wraps round to a small number must not pass
    // as a match. The body has to equal the fixed part plus this tail exactly.
    uint64_t tail = uint64_t{node->data_length} + node->name_length +
                    (node->has_extra ? node->extra_length : 0);
    return body == TREE_NODE_PART + tail ? 0 : TRM_ERR_BAD_RECORD;
}

// A live record: the root's goes into the tree's root, any other becomes a
// node; a second record of an id already present is left to the check.
int take_record(TREE *tree, const TREE_NODE *read)
{
    if (read->root) {
        // Records begin after the header, so offset 0 means that no root record has been taken
        // yet. The first one wins.
        if (tree->root.record_offset != 0)
            return 0;
        // The file may carry another tree's id for the root; the id the tree was opened with is
        // kept.
        uint32_t id = tree->root.id;
        tree->root = *read;
        tree->root.id = id;
        tree->root.root = 1;
        return 0;
    }
    if (read->id < TREE_FIRST_NODE_ID || read->id > TREE_MAX_NODE_ID)
        return TRM_ERR_BAD_RECORD;
    // The first record of an id wins. The skipped one has a different offset from the node in the
    // map, which check_file later reports, and the save then rewrites the file without it.
    if (tree_find_node(tree, read->id))
        return 0;
    void *mem = nullptr;
    int ret = ov_malloc(sizeof(TREE_NODE), &mem);
    if (ret != 0)
        return ret;
    TREE_NODE *node = static_cast<TREE_NODE *>(mem);
    *node = *read;
    // The map holds the node's address as an integer and owns the node from here on;
    // tree_free_nodes releases it. If the insert fails nothing else refers to the node, so it is
    // freed at once.
    const PAIR pair = {node->id, reinterpret_cast<uintptr_t>(node)};
    ret = map_insert_node(&tree->nodes, &pair);
    if (ret != 0)
        ov_free(node);
    return ret;
}

// Turns the ids read from the file into pointers, so it must run after all records are in the map.
// An id of 0 is a null link; an id that names no node is an error, with its own code for the
// parent.
int resolve_links(TREE *tree, TREE_NODE *node)
{
    TREE_NODE **links[LINK_COUNT] = {&node->parent, &node->prev, &node->next, &node->first_child,
                                     &node->last_child};
    for (uint32_t i = 0; i < LINK_COUNT; ++i) {
        uint32_t id = node->link_ids[i];
        *links[i] = id == 0 ? nullptr : tree_find_node(tree, id);
        if (id != 0 && !*links[i])
            return i == 0 ? TRM_ERR_PARENT_NOT_FOUND : TRM_ERR_NODE_NOT_FOUND;
    }
    // The root has no parent or siblings whatever its record says. For any other node a parent is
    // required, which shape_sound relies on when it climbs.
    if (node->root) {
        node->parent = node->prev = node->next = nullptr;
        return 0;
    }
    return node->parent ? 0 : TRM_ERR_PARENT_NOT_FOUND;
}

// Each node's children form one chain that agrees with its links and count.
bool chain_sound(TREE_NODE *node, uint32_t limit)
{
    uint32_t count = 0;
    TREE_NODE *prev = nullptr;
    for (TREE_NODE *c = node->first_child; c; prev = c, c = c->next) {
        if (++count > limit || c->parent != node || c->prev != prev || c->root || c->seen)
            return false;
        c->seen = 1;
    }
    // Also covers the empty chain: prev is then null and must match a null last_child, with a
    // child count of 0.
    return prev == node->last_child && count == node->child_count;
}

// Every node sits in its parent's chain once and hangs below the root.
bool shape_sound(TREE *tree)
{
    uint32_t size = map_size(&tree->nodes);
    if (!chain_sound(&tree->root, size))
        return false;
    for (MAP_ITERATOR it = map_begin(&tree->nodes); it != map_end(&tree->nodes);
         it = map_next(&tree->nodes, it)) {
        if (!chain_sound(reinterpret_cast<TREE_NODE *>(map_pair(it)->value), size))
            return false;
    }
    // Walk down from the root: cycles away from it would never be reached.
    uint32_t reached = 0;
    TREE_NODE *n = tree->root.first_child;
    while (n) {
        if (++reached > size)
            return false;
        if (n->first_child) {
            n = n->first_child;
            continue;
        }
        // No children, so go on to the next sibling, or climb to the nearest ancestor that has
        // one. Arriving at the root means the walk is over.
        while (n != &tree->root && !n->next)
            n = n->parent;
        n = n == &tree->root ? nullptr : n->next;
    }
    return reached == size;
}

// The root is resolved first, then the map's nodes, and the shape is checked only if every link
// was found, because the walk follows these pointers without testing the parent.
int link_nodes(TREE *tree)
{
    int ret = resolve_links(tree, &tree->root);
    for (MAP_ITERATOR it = map_begin(&tree->nodes); ret == 0 && it != map_end(&tree->nodes);
         it = map_next(&tree->nodes, it))
        ret = resolve_links(tree, reinterpret_cast<TREE_NODE *>(map_pair(it)->value));
    if (ret == 0 && !shape_sound(tree))
        ret = TRM_ERR_BAD_RECORD;
    return ret;
}

// Overwrites the fixed part in place. The data, name and extra bytes behind it are not touched, so
// their lengths must still match what is in the file.
int write_head(TREE *tree, const TREE_NODE *node)
{
    uint8_t head[TREE_RECORD_HEAD];
    tree_encode_head(node, tree_id_of(tree), head);
    return tree_pwrite(tree, reinterpret_cast<char *>(head), sizeof(head), node->record_offset);
}

// The record at the node's offset is live and carries its id.
int check_record_id(TREE *tree, const TREE_NODE *node)
{
    uint8_t head[12];
    int ret = tree_pread(tree, reinterpret_cast<char *>(head), sizeof(head), node->record_offset);
    if (ret != 0)
        return ret;
    uint32_t id = ov_load_le32(head + 8);
    bool same = node->root ? id > TRM_ROOT_ID_BASE : id == node->id;
    return ov_load_le16(head) == STATE_LIVE && same ? 0 : TRM_ERR_NODE_NOT_FOUND;
}

// Heads equal but for the modify time, with every root id taken as one.
bool heads_agree(const uint8_t *file, const uint8_t *memory)
{
    for (uint32_t at = 0; at < TREE_RECORD_HEAD; at += 4) {
        if (at == 68)
            continue;
        uint32_t a = ov_load_le32(file + at), b = ov_load_le32(memory + at);
        if (at >= 8 && at < 8 + 4 * (1 + LINK_COUNT)) {
            a = normal_id(a);
            b = normal_id(b);
        }
        if (a != b)
            return false;
    }
    return true;
}

// Every live record is the one of a node in the map and says what the map
// says; as many live records as nodes.
int check_file(TREE *tree)
{
    uint64_t size = 0;
    int ret = file_size(tree, &size);
    uint32_t live = 0;
    uint64_t pos = TREE_HEADER_SIZE;
    while (ret == 0) {
        TREE_NODE read = {};
        uint32_t record_size = 0;
        bool deleted = false, end = false;
        ret = read_record(tree, size, pos, &read, &record_size, &deleted, &end);
        if (ret != 0 || end)
            break;
        if (!deleted) {
            TREE_NODE *node = read.root ? &tree->root : tree_find_node(tree, read.id);
            uint8_t file_head[TREE_RECORD_HEAD], memory_head[TREE_RECORD_HEAD];
            // The offset test also catches a second live record of the same id: only the one the
            // node points at can match.
            if (!node || node->record_offset != pos)
                return TRM_ERR_NODE_NOT_FOUND;
            ret = tree_pread(tree, reinterpret_cast<char *>(file_head), sizeof(file_head), pos);
            tree_encode_head(node, tree_id_of(tree), memory_head);
            if (ret == 0 && !heads_agree(file_head, memory_head))
                return TRM_ERR_NODE_NOT_FOUND;
            ++live;
        }
        pos += record_size;
    }
    // A malformed record found here gets another code than during a load.
    if (ret == TRM_ERR_BAD_RECORD)
        return TRM_ERR_BAD_STATE;
    // The extra 1 is the root, which is not in the map but must have a live record too. A node
    // whose record is missing shows up only in this count.
    return ret == 0 && live != map_size(&tree->nodes) + 1 ? TRM_ERR_NODE_NOT_FOUND : ret;
}

bool by_offset(const TREE_NODE *a, const TREE_NODE *b)
{
    // A node without a record yet goes last.
    return a->record_offset - 1u < b->record_offset - 1u;
}

} // namespace

// The live nodes in file order, root included.
void nodes_in_file_order(TREE *tree, std::vector<TREE_NODE *> *out)
{
    out->assign(1, &tree->root);
    for (MAP_ITERATOR it = map_begin(&tree->nodes); it != map_end(&tree->nodes);
         it = map_next(&tree->nodes, it))
        out->push_back(reinterpret_cast<TREE_NODE *>(map_pair(it)->value));
    std::sort(out->begin(), out->end(), by_offset);
}

namespace
{

// One node's record copied into the new file at pos.
int copy_record(TREE *tree, TREE_NODE *node, int32_t to, uint32_t pos)
{
    uint32_t tail = tail_length(node);
    std::vector<char> record(TREE_RECORD_HEAD + tail);
    int ret = 0;
    if (tail != 0)
        ret = tree_pread(tree, record.data() + TREE_RECORD_HEAD, tail,
                         uint64_t{node->record_offset} + TREE_RECORD_HEAD);
    if (ret != 0)
        return ret;
    TREE_NODE moved = *node;
    moved.record_offset = pos;
    tree_encode_head(&moved, tree_id_of(tree), reinterpret_cast<uint8_t *>(record.data()));
    return write_all(to, record.data(), static_cast<uint32_t>(record.size()), pos);
}

// The side file written whole: header copied (counter from memory), live
// records one after another. Record offsets change only on success.
int write_compact_copy(TREE *tree, const char *to_path, std::vector<uint32_t> *offsets,
                       const std::vector<TREE_NODE *> &nodes, uint32_t *end)
{
    int32_t to = 0;
    // Deleted first so that no bytes of an earlier side file can remain behind the new records.
    ov_delete_file(to_path);
    int ret = ov_open_ex(to_path, k_private, &to);
    if (ret != 0)
        return ret;
    uint8_t header[TREE_NEW_FILE_SIZE] = {};
    ret = tree_pread(tree, reinterpret_cast<char *>(header), TREE_HEADER_SIZE, 0);
    if (ret == 0) {
        ov_store_le32(header + TREE_COUNTER_OFFSET, tree->counter);
        // Writes one zero byte more than the header. The first record starts on that byte and
        // overwrites it; with no records it stays, as in a new file.
        ret = write_all(to, reinterpret_cast<char *>(header), sizeof(header), 0);
    }
    uint32_t pos = TREE_HEADER_SIZE;
    for (TREE_NODE *node : nodes) {
        if (ret != 0)
            break;
        ret = copy_record(tree, node, to, pos);
        offsets->push_back(pos);
        pos += TREE_RECORD_HEAD + tail_length(node);
    }
    // Synced before the caller replaces the tree file with it, so that the new name does not come
    // to stand for contents that were never stored.
    if (ret == 0)
        ret = ov_sync_file(to);
    ov_close_ex(to);
    if (ret != 0)
        ov_delete_file(to_path);
    *end = pos;
    return ret;
}

// The first-version records after offset 12, written as second-version
// records into the side file from offset 76.
int convert_records(int32_t from, uint64_t size, int32_t to)
{
    uint64_t in = V1_RECORD_START;
    uint64_t out = TREE_HEADER_SIZE;
    uint32_t now = tree_now();
    while (size >= in && size - in >= V1_NODE_PART) {
        uint8_t part[V1_NODE_PART];
        int ret = read_all(from, reinterpret_cast<char *>(part), sizeof(part), in);
        if (ret != 0)
            return ret;
        uint64_t data = ov_load_le32(part + 36), name = ov_load_le32(part + 40);
        if (size - in - V1_NODE_PART < data + name)
            return GQM_ERR_STORE_READ;
        uint64_t next = in + V1_NODE_PART + data + name;
        // A zero first word marks a deleted record; it is dropped, so out does not move.
        if (ov_load_le32(part) == 0) {
            in = next;
            continue;
        }
        std::vector<char> record(TREE_RECORD_HEAD + data + name);
        char *tail = record.data() + TREE_RECORD_HEAD;
        ret = read_all(from, tail, static_cast<uint32_t>(data + name), in + V1_NODE_PART);
        if (ret != 0)
            return ret;
        TREE_NODE node = {};
        node.id = ov_load_le32(part + 8);
        for (uint32_t i = 0; i < LINK_COUNT; ++i)
            node.link_ids[i] = ov_load_le32(part + 12 + 4 * i);
        // The first version names the root 1 in a parent link. Any id above the base stands for
        // the root now, and base + 1 is one that tree_find_node resolves to it.
        if (node.link_ids[0] == V1_ROOT_ID)
            node.link_ids[0] = TRM_ROOT_ID_BASE + 1;
        node.child_count = ov_load_le32(part + 32);
        node.data_length = static_cast<uint32_t>(data);
        node.name_length = static_cast<uint32_t>(name);
        // The converted root keeps id 1 in its own record and is recognised by the flag. The next
        // save of a dirty tree sees that id disagree with the tree's and rewrites the file.
        node.root = node.id == V1_ROOT_ID ? 1 : 0;
        // Hashes are computed from the bytes just read: data comes first in the tail, the name
        // right after it. An empty part gets hash 0.
        node.data_hash =
            data ? ov_generate_hash_from_size_crc_hashvalue(tail, node.data_length) : 0;
        node.name_hash =
            name ? ov_generate_hash_from_size_crc_hashvalue(tail + data, node.name_length) : 0;
        node.create_time = node.modify_time = now;
        node.record_offset = static_cast<uint32_t>(out);
        // Tree id 0 makes tree_encode_head take the links from link_ids, as there are no node
        // pointers during a conversion.
        tree_encode_head(&node, 0, reinterpret_cast<uint8_t *>(record.data()));
        ret = write_all(to, record.data(), static_cast<uint32_t>(record.size()), out);
        if (ret != 0)
            return ret;
        out += record.size();
        in = next;
    }
    return 0;
}

// Works on its own descriptors, so the tree's file must be closed beforehand. The original is
// replaced only after the side file is complete and synced; on any failure it stays as it was.
int convert_v1(TREE *tree)
{
    char cur[sizeof(tree->path) + 8];
    tree_side_path(tree, ".cur", cur);
    int32_t from = 0, to = 0;
    uint64_t size = 0;
    int ret = ov_open_ex(tree->path, OV_OPEN_READ_ONLY, &from);
    if (ret != 0)
        return ret;
    uint8_t header[TREE_NEW_FILE_SIZE];
    ret = ov_filesize(from, &size);
    if (ret == 0 && size < V1_RECORD_START)
        ret = GQM_ERR_STORE_READ;
    if (ret == 0)
        ret = read_all(from, reinterpret_cast<char *>(header), V1_RECORD_START, 0);
    if (ret == 0) {
        // The old counter is loaded as an argument, before the call clears the same buffer.
        encode_file_header(ov_load_le32(header + TREE_COUNTER_OFFSET), header);
        ov_delete_file(cur);
        ret = ov_open_ex(cur, k_private, &to);
    }
    if (ret == 0) {
        ret = write_all(to, reinterpret_cast<char *>(header), sizeof(header), 0);
        if (ret == 0)
            ret = convert_records(from, size, to);
        if (ret == 0)
            ret = ov_sync_file(to);
        ov_close_ex(to);
    }
    ov_close_ex(from);
    if (ret == 0)
        ret = ov_replace_file(cur, tree->path);
    if (ret != 0)
        ov_delete_file(cur);
    return ret;
}

// Moves the tree file aside as the .old file (an older one goes first).
void set_aside(TREE *tree)
{
    char old[sizeof(tree->path) + 8];
    tree_side_path(tree, ".old", old);
    tree_close_file(tree);
    ov_replace_file(tree->path, old);
}

// The header of an existing file: 0 usable, 1 unreadable, or the error of
// a first-version file that could not be converted.
int examine_file(TREE *tree)
{
    uint64_t size = 0;
    uint8_t header[V1_RECORD_START];
    int ret = file_size(tree, &size);
    if (ret != 0 || size < sizeof(header) ||
        tree_pread(tree, reinterpret_cast<char *>(header), sizeof(header), 0) != 0)
        return 1;
    uint16_t version = ov_load_le16(header + 2);
    // Closed because the conversion opens and replaces the file by path. After a success the next
    // read opens the converted file.
    if (version == 1) {
        tree_close_file(tree);
        return convert_v1(tree);
    }
    return version >= 2 && size >= TREE_HEADER_SIZE ? 0 : 1;
}

} // namespace

// Any id above the base gives the root, so links written under an older tree id still resolve.
// value starts at 0, which reads as null for an id that is not found.
TREE_NODE *tree_find_node(TREE *tree, uint32_t id)
{
    if (id > TRM_ROOT_ID_BASE)
        return &tree->root;
    uintptr_t value = 0;
    map_find_node(&tree->nodes, id, &value);
    return reinterpret_cast<TREE_NODE *>(value);
}

uint32_t tree_now(void)
{
    uint32_t now = 0;
    ov_time_ms(&now);
    return now;
}

// out must hold sizeof(tree->path) + 8 bytes, which leaves room for the four-character suffixes
// used here.
void tree_side_path(const TREE *tree, const char *suffix, char *out)
{
    std::snprintf(out, sizeof(tree->path) + 8, "%s%s", tree->path, suffix);
}

// The single place that opens the tree file. Offsets are passed to each read and write, so closing
// the file between two calls loses nothing but the descriptor; last_access is renewed on every
// use.
int tree_file(TREE *tree, int32_t *fd)
{
    tree->last_access = tree_now();
    if (!tree->file_open) {
        int ret = ov_open_ex(tree->path, k_private | tree->open_flags, &tree->fd);
        if (ret != 0)
            return ret;
        tree->file_open = true;
    }
    *fd = tree->fd;
    return 0;
}

void tree_close_file(TREE *tree)
{
    if (tree->file_open)
        ov_close_ex(tree->fd);
    tree->file_open = false;
}

int tree_pread(TREE *tree, char *buf, uint32_t size, uint64_t offset)
{
    int32_t fd = 0;
    int ret = tree_file(tree, &fd);
    return ret != 0 ? ret : read_all(fd, buf, size, offset);
}

int tree_pwrite(TREE *tree, const char *buf, uint32_t size, uint64_t offset)
{
    int32_t fd = 0;
    int ret = tree_file(tree, &fd);
    return ret != 0 ? ret : write_all(fd, buf, size, offset);
}

void tree_encode_head(const TREE_NODE *node, uint32_t tree_id, uint8_t *out)
{
    ov_store_le16(out, STATE_LIVE);
    ov_store_le16(out + 2, RECORD_MARKER);
    ov_store_le32(out + 4, TREE_NODE_PART + tail_length(node));
    // With tree id 0 the node's own id and link_ids are written as they are. Otherwise links come
    // from the pointers, and the root's id, here and in its children's parent links, is the tree
    // id.
    ov_store_le32(out + 8, node->root && tree_id ? tree_id : node->id);
    const TREE_NODE *links[LINK_COUNT] = {node->parent, node->prev, node->next, node->first_child,
                                          node->last_child};
    for (uint32_t i = 0; i < LINK_COUNT; ++i) {
        uint32_t id = tree_id == 0 ? node->link_ids[i] : link_id(links[i], tree_id);
        ov_store_le32(out + FIRST_LINK + 4 * i, id);
    }
    ov_store_le32(out + 32, node->child_count);
    ov_store_le32(out + 36, node->data_length);
    ov_store_le32(out + 40, node->name_length);
    ov_store_le32(out + 44, node->root);
    ov_store_le64(out + 48, node->data_hash);
    ov_store_le64(out + 56, node->name_hash);
    ov_store_le32(out + 64, node->create_time);
    ov_store_le32(out + 68, node->modify_time);
    for (uint32_t i = 0; i < 3; ++i)
        ov_store_le32(out + 72 + 4 * i, node->reserved[i]);
    ov_store_le32(out + 84, node->has_extra);
    ov_store_le32(out + 88, node->extra_length);
}

int tree_prepare_file(TREE *tree)
{
    tree->file_position = TREE_HEADER_SIZE;
    // Two rounds at most: the first judges the tree file, the second the backup put in its place.
    // If both are unreadable, both have been moved aside, the path is free, and an empty file is
    // made below.
    for (int round = 0; round < 2 && ov_file_exist(tree->path); ++round) {
        int state = examine_file(tree);
        if (state == 0)
            break;
        if (state != 1) {
            set_aside(tree); // a first-version file that cannot be converted
            return state;
        }
        set_aside(tree);
        tree_recover_file(tree);
    }
    int ret = ov_file_exist(tree->path) ? 0 : make_new_file(tree);
    uint8_t counter[4];
    if (ret == 0)
        ret = tree_pread(tree, reinterpret_cast<char *>(counter), 4, TREE_COUNTER_OFFSET);
    tree->counter = ret == 0 ? ov_load_le32(counter) : 0;
    // A counter of 0 is raised to 1 in memory and in the file alike, so the two do not differ
    // after the next open.
    if (ret == 0 && tree->counter == 0) {
        tree->counter = 1;
        ov_store_le32(counter, 1);
        ret = tree_pwrite(tree, reinterpret_cast<char *>(counter), 4, TREE_COUNTER_OFFSET);
    }
    return ret;
}

// Reads all records, then links them, and on any failure frees every node, so that a half-loaded
// tree is never left behind. A file without records loads as a bare root.
int tree_load_nodes(TREE *tree)
{
    uint64_t size = 0;
    int ret = file_size(tree, &size);
    uint64_t pos = TREE_HEADER_SIZE;
    uint32_t deleted_count = 0;
    while (ret == 0) {
        TREE_NODE read = {};
        uint32_t record_size = 0;
        bool deleted = false, end = false;
        ret = read_record(tree, size, pos, &read, &record_size, &deleted, &end);
        if (ret != 0 || end)
            break;
        if (deleted)
            ++deleted_count;
        else
            ret = take_record(tree, &read);
        pos += record_size;
    }
    if (ret == 0)
        ret = link_nodes(tree);
    if (ret != 0) {
        tree_free_nodes(tree);
        // A file that ends in the middle of a record is reported as damaged, like one with a
        // malformed record.
        return ret == GQM_ERR_STORE_READ ? TRM_ERR_BAD_RECORD : ret;
    }
    // pos is now the end of the last record, where the next one belongs.
    tree->file_position = static_cast<uint32_t>(pos);
    tree->deleted_records = deleted_count;
    tree->needs_compaction = deleted_count >= 50;
    // The pointers are authoritative from here on; ids kept beside them would go stale with the
    // first change to a link.
    for (MAP_ITERATOR it = map_begin(&tree->nodes); it != map_end(&tree->nodes);
         it = map_next(&tree->nodes, it))
        std::memset(reinterpret_cast<TREE_NODE *>(map_pair(it)->value)->link_ids, 0,
                    sizeof(tree->root.link_ids));
    std::memset(tree->root.link_ids, 0, sizeof(tree->root.link_ids));
    return 0;
}

// Clears only the 2-byte state. The length stays, because readers need it to step over the record.
// The id check comes first so that a stale offset cannot disable another node's record.
int tree_disable_record(TREE *tree, const TREE_NODE *node)
{
    int ret = check_record_id(tree, node);
    uint8_t state[2] = {0, 0};
    if (ret == 0)
        ret = tree_pwrite(tree, reinterpret_cast<char *>(state), 2, node->record_offset);
    return ret;
}

int tree_save_nodes(TREE *tree)
{
    if (!tree->dirty)
        return 0;
    bool agrees = true;
    uint32_t now = tree_now();
    std::vector<TREE_NODE *> nodes;
    nodes_in_file_order(tree, &nodes);
    for (TREE_NODE *node : nodes) {
        if (!node->dirty)
            continue;
        node->modify_time = now;
        int ret = check_record_id(tree, node);
        if (ret == 0)
            ret = write_head(tree, node);
        // A short write ends the save with this node and the tree still dirty, so a later call
        // tries again. Other errors only clear agrees, as the rewrite below replaces every head
        // anyway.
        if (ret == TRM_ERR_SHORT_WRITE)
            return ret;
        agrees = agrees && ret == 0;
        node->dirty = 0;
    }
    tree->dirty = false;
    // A file that disagrees with the nodes (a stray record a load dropped,
    // a head that went missing) is written anew from them.
    if (!agrees || check_file(tree) != 0)
        return tree_rewrite_file(tree);
    return 0;
}

int tree_rewrite_file(TREE *tree)
{
    char tmp[sizeof(tree->path) + 8];
    tree_side_path(tree, ".tmp", tmp);
    std::vector<TREE_NODE *> nodes;
    nodes_in_file_order(tree, &nodes);
    std::vector<uint32_t> offsets;
    uint32_t end = 0;
    // While busy is set tree_recover_file refuses to act, so the file the records are being copied
    // from is not swapped for the backup midway.
    tree->busy = true;
    int ret = write_compact_copy(tree, tmp, &offsets, nodes, &end);
    if (ret == 0) {
        // The open descriptor belongs to the old file. Once closed, the next access opens the new
        // one, where the offsets assigned below are valid.
        tree_close_file(tree);
        ret = ov_replace_file(tmp, tree->path);
    }
    tree->busy = false;
    if (ret != 0) {
        ov_delete_file(tmp);
        return ret;
    }
    for (size_t i = 0; i < nodes.size(); ++i)
        nodes[i]->record_offset = offsets[i];
    tree->file_position = end;
    tree->deleted_records = 0;
    tree->needs_compaction = false;
    return 0;
}

// Uses the backup up: it is moved onto the tree file's path, not copied. Without one, a present
// tree file goes aside and false is returned, leaving the path free. The nodes in memory are not
// touched.
bool tree_recover_file(TREE *tree)
{
    if (tree->busy)
        return false;
    char bak[sizeof(tree->path) + 8];
    tree_side_path(tree, ".bak", bak);
    tree_close_file(tree);
    if (!ov_file_exist(bak)) {
        if (ov_file_exist(tree->path))
            set_aside(tree);
        return false;
    }
    return ov_replace_file(bak, tree->path) == 0;
}

void tree_free_nodes(TREE *tree)
{
    // Takes the first entry anew each round, since the iterator of an erased entry must not be
    // used again. The entry leaves the map before its node is freed.
    while (map_size(&tree->nodes) != 0) {
        MAP_ITERATOR it = map_begin(&tree->nodes);
        TREE_NODE *node = reinterpret_cast<TREE_NODE *>(map_pair(it)->value);
        map_erase_iterator(&tree->nodes, it);
        ov_free(node);
    }
    // The root is part of the tree and not allocated, so it is cleared in place. Its id and root
    // flag survive, and a zero record_offset lets a later load take a root record again.
    uint32_t id = tree->root.id;
    std::memset(&tree->root, 0, sizeof(tree->root));
    tree->root.id = id;
    tree->root.root = 1;
}
