// The routing table of each kind: the bucket tree, its local id and table
// file, and the per-tick maintenance (reloads and bootstrap pings while it
// starts, pings of old nodes, the self lookup and lookups of empty buckets).

#include "dk_data_path.h"
#include "dk_internal.h"
#include "ov_byte_order.h"
#include "ov_checksum.h"
#include "ov_errors.h"
#include "ov_file.h"
#include "ov_net.h"
#include "ov_number.h"
#include "ov_string.h"

namespace
{

ROUTING_TABLE *g_tables[DK_KIND_COUNT];

const char ID_PREFIX[] = "EMB";
enum : uint32_t { ID_PREFIX_LEN = 3, ID_HEX_CHARS = 12, ID_CRC_LEN = 2 };
enum : uint32_t { DK_TABLE_PATH_SIZE = 1024 };

// Bytes per node in the table file: four of address and two of port, plus one of version for Kad.
// Loading and saving both use it, so a change makes existing files unreadable.
uint32_t saved_node_size(uint32_t kind)
{
    return kind == DK_DHT ? 6 : 7;
}

// "EMB", up to 12 upper-case hexadecimal characters of six random bytes, 'X'
// filling, and the CRC-16 of the rest, low byte first; the CRC is inverted
// behind a private address.
void k_node_generate_id(uint8_t *id, uint32_t id_len)
{
    ov_memset(id, 'X', id_len);
    uint8_t seed[6] = {};
    char hex[ID_HEX_CHARS] = {};
    if (dk_random_bytes(seed, sizeof(seed)) == 0) {
        str2hex(seed, sizeof(seed), hex, sizeof(hex));
        // A 20-byte id leaves 15 places, so all 12 characters fit and three 'X' remain; a 16-byte
        // id leaves 11, so the last character is cut off.
        uint32_t room = id_len - ID_PREFIX_LEN - ID_CRC_LEN;
        ov_memcpy(id + ID_PREFIX_LEN, hex, room < ID_HEX_CHARS ? room : ID_HEX_CHARS);
    }
    ov_memcpy(id, ID_PREFIX, ID_PREFIX_LEN);
    // Must follow the prefix and the filling, since the checksum covers everything but its own two
    // bytes.
    uint16_t crc = ov_get_crc16(reinterpret_cast<const char *>(id), (int32_t)(id_len - ID_CRC_LEN));
    if (ov_is_in_nat(ov_get_local_ip()))
        crc = (uint16_t)~crc;
    ov_store_le16(id + id_len - ID_CRC_LEN, crc);
}

// Starts a lookup of the table's own and gives it to t->lookups, which owns it until
// update_lookups or the table's end destroys it. A failure is not reported; the handler is just
// destroyed.
void start_lookup(ROUTING_TABLE *t, const uint8_t *target)
{
    FIND_NODE_HANDLER *h = nullptr;
    if (fnh_create(&h) != 0)
        return;
    if (fnh_init(t->kind, h, target, t->id_len, 0) != 0 ||
        list_push(&t->lookups, reinterpret_cast<uintptr_t>(h)) != 0)
        fnh_destory(h);
}

bool lookup_running_for(ROUTING_TABLE *t, const K_DISTANCE *target)
{
    for (LIST_ITERATOR it = list_begin(&t->lookups); it != list_end(&t->lookups);
         it = list_next(it)) {
        if (k_distance_compare(&reinterpret_cast<FIND_NODE_HANDLER *>(it->data)->target, target) ==
            0)
            return true;
    }
    return false;
}

// Looks up ids in empty leaves: each target is a node of the sibling's
// subtree with the leaf's own bit flipped to its side.
void rt_add_find_node_list(ROUTING_TABLE *t)
{
    const DK_SETTING *s = dk_setting();
    uint32_t cycle = (uint32_t)(s->find_empty_bucket_cycle > 0 ? s->find_empty_bucket_cycle : 1);
    uint32_t max =
        (uint32_t)(s->empty_bucket_find_node_max_num > 0 ? s->empty_bucket_find_node_max_num : 0);
    // Runs half a cycle away from the multiples: with a cycle of 10, on ticks 5, 15 and 25. A
    // cycle of 1 runs on each tick. The second test also keeps the subtraction below from
    // wrapping.
    if (t->tick % cycle != cycle / 2 || list_size(&t->lookups) >= max)
        return;
    K_BUCKET *leaves[64];
    uint32_t want = max - list_size(&t->lookups), count = 0;
    if (want > 64)
        want = 64;
    kb_get_empty_leaves(t->root, leaves, want, &count);
    for (uint32_t i = 0; i < count; ++i) {
        K_BUCKET *leaf = leaves[i];
        // The root has no sibling to borrow an id from.
        if (!leaf->parent)
            continue;
        int side = leaf->parent->child[1] == leaf ? 1 : 0;
        K_NODE *node = kb_first_node(leaf->parent->child[1 - side]);
        if (!node)
            continue;
        K_DISTANCE target = K_DISTANCE{};
        ov_memcpy(target.bytes, node->id, node->id_len);
        target.length = node->id_len;
        k_distance_set_bit(&target, leaf->prefix_bits - 1, side);
        // A lookup can outlast a cycle while its leaf stays empty, so the same target is not
        // started twice.
        if (!lookup_running_for(t, &target))
            start_lookup(t, target.bytes);
    }
}

void update_lookups(ROUTING_TABLE *t)
{
    for (LIST_ITERATOR it = list_begin(&t->lookups); it != list_end(&t->lookups);) {
        // Fetched before the erase, which ends the current iterator.
        LIST_ITERATOR next = list_next(it);
        FIND_NODE_HANDLER *h = reinterpret_cast<FIND_NODE_HANDLER *>(it->data);
        fnh_update(h);
        if (fnh_get_status(h) == FNH_FINISHED) {
            list_erase(&t->lookups, it);
            fnh_destory(h);
        }
        it = next;
    }
}

void ping_old_nodes(ROUTING_TABLE *t)
{
    LIST old;
    list_init(&old);
    kb_get_old_node_list(t->root, &old);
    for (LIST_ITERATOR it = list_begin(&old); it != list_end(&old); it = list_next(it)) {
        // The pings only go into the queue. The nodes are used in place and stay with the tree.
        K_NODE *node = reinterpret_cast<K_NODE *>(it->data);
        ph_ping_node(&t->ping, node->ip, node->port, node->version);
    }
    list_clear(&old);
}

// Every root-node interval: while starting, reload the saved nodes and ping
// the bootstrap routers (a bounded number of times); once started, save.
void rt_handle_root_node(ROUTING_TABLE *t)
{
    const DK_SETTING *s = dk_setting();
    uint32_t interval = (uint32_t)(s->root_node_interval > 0 ? s->root_node_interval : 1);
    // Tick 0 passes this test, which lets dk_routing_table_create trigger the first round at once.
    // With an interval of 12, later rounds come on ticks 12, 24 and so on.
    if (t->tick % interval != 0)
        return;
    if (t->state != RT_STARTING) {
        rt_save_to_cfg(t);
        return;
    }
    if (t->reload_count >= (uint32_t)s->ping_root_node_max_times)
        return;
    rt_load_from_cfg(t);
    if (t->kind == DK_DHT)
        ph_ping_dht_boot_host(s->dht_boot_hosts);
    ++t->reload_count;
}

} // namespace

ROUTING_TABLE *rt_ptr(uint32_t kind)
{
    return kind < DK_KIND_COUNT ? g_tables[kind] : nullptr;
}

uint32_t dk_known_node_count(uint32_t kind)
{
    const ROUTING_TABLE *t = rt_ptr(kind);
    return t ? t->node_count : 0;
}

// A kind that already has a table keeps it, and the call succeeds. The table is entered in
// g_tables before the first round, so code that finds it through rt_ptr works during that round.
int dk_routing_table_create(uint32_t kind)
{
    if (kind >= DK_KIND_COUNT)
        return DK_ERR_BAD_KIND;
    if (g_tables[kind])
        return 0;
    const DK_SETTING *s = dk_setting();
    void *mem = nullptr;
    int ret = ov_malloc(sizeof(ROUTING_TABLE), &mem);
    if (ret != 0)
        return ret;
    ROUTING_TABLE *t = static_cast<ROUTING_TABLE *>(mem);
    *t = ROUTING_TABLE{};
    t->kind = kind;
    t->id_len = kind == DK_DHT ? DK_DHT_ID_LEN : DK_KAD_ID_LEN;
    t->max_level = (uint32_t)s->bucket_max_level[kind];
    // The lower level and the split distance are raised to 0 when negative, as the unsigned cast
    // would turn them into huge limits.
    t->min_level = (uint32_t)(s->bucket_min_level[kind] > 0 ? s->bucket_min_level[kind] : 0);
    t->k = (uint32_t)s->bucket_k[kind];
    t->can_split_distance =
        (uint64_t)(s->can_split_max_distance > 0 ? s->can_split_max_distance : 0);
    list_init(&t->lookups);
    ph_init(&t->ping, kind);
    k_node_generate_id(t->local_id, t->id_len);
    ret = kb_create(t, nullptr, &t->root);
    if (ret != 0) {
        ov_free(t);
        return ret;
    }
    g_tables[kind] = t;
    // The first reload and bootstrap pings go out at once, then one update.
    t->tick = 0;
    rt_handle_root_node(t);
    rt_update(t);
    return 0;
}

int dk_routing_table_destory(uint32_t kind)
{
    ROUTING_TABLE *t = rt_ptr(kind);
    if (!t)
        return DK_ERR_BAD_KIND;
    // Saved while the tree still holds its nodes. The result is ignored, so a failed save does not
    // stop the teardown.
    rt_save_to_cfg(t);
    g_tables[kind] = nullptr;
    uintptr_t value = 0;
    while (list_size(&t->lookups) > 0 && list_pop(&t->lookups, &value) == 0)
        fnh_destory(reinterpret_cast<FIND_NODE_HANDLER *>(value));
    ph_uninit(&t->ping);
    kb_destroy(t->root);
    ov_free(t);
    return 0;
}

// A null table or node gives DK_ERR_NOT_TAKEN, so the result of rt_ptr can be passed on unchecked.
int rt_add_rout_node(ROUTING_TABLE *table, K_NODE *node)
{
    return table && node ? kb_add_node(table->root, node) : DK_ERR_NOT_TAKEN;
}

// The tree is searched by distance from the local id, so the target is converted first. A target
// of another length is refused. count goes in as the number wanted.
int rt_get_nearest_nodes(ROUTING_TABLE *table, const K_DISTANCE *target, LIST *out, uint32_t *count)
{
    K_DISTANCE key;
    int ret = k_distance_xor(target->bytes, target->length, table->local_id, table->id_len, &key);
    return ret != 0 ? ret : kb_get_nearst_node_by_key(table->root, &key, out, count);
}

const uint8_t *rt_get_local_id(ROUTING_TABLE *table)
{
    return table->local_id;
}

bool rt_is_ready(uint32_t kind)
{
    ROUTING_TABLE *t = rt_ptr(kind);
    return t && t->state == RT_READY;
}

int rt_distance_calc(uint32_t kind, const uint8_t *id, uint32_t id_len, K_DISTANCE *out)
{
    ROUTING_TABLE *t = rt_ptr(kind);
    if (!t || !id)
        return -1;
    return k_distance_xor(id, id_len, t->local_id, t->id_len, out);
}

int rt_ping_node(uint32_t kind, uint32_t ip, uint16_t port, uint8_t version, bool force)
{
    ROUTING_TABLE *t = rt_ptr(kind);
    if (!t)
        return DK_ERR_NO_ROUTING_TABLE;
    // Once the table is ready, only forced requests are still queued.
    if (!force && t->state == RT_READY)
        return 0;
    return ph_ping_node(&t->ping, ip, port, version);
}

// One tick of maintenance. The node count is taken once at the start, so all decisions of a tick
// rest on the same number, even if handlers change the table meanwhile.
int rt_update(ROUTING_TABLE *t)
{
    const DK_SETTING *s = dk_setting();
    uint32_t n = t->node_count;
    ++t->tick;
    // With limits of 20 and 100, a table of 20 nodes keeps starting, one of 21 to 99 begins the
    // self lookup once, and one of 100 skips it and becomes ready below. The change of state
    // prevents a second self lookup.
    if (t->state == RT_STARTING && n > (uint32_t)s->ping_inited_node_num &&
        n < (uint32_t)s->avg_node_num) {
        start_lookup(t, t->local_id);
        t->state = RT_SELF_LOOKUP;
    }
    rt_handle_root_node(t);
    uint32_t cycle = (uint32_t)(s->ping_tick_cycle > 0 ? s->ping_tick_cycle : 1);
    if (t->tick % cycle == 0 && s->once_ping_num != 0)
        ping_old_nodes(t);
    // Comes after the reload and the old nodes have been queued, so their pings leave in this same
    // tick.
    ph_update(&t->ping);
    if (n >= (uint32_t)s->avg_node_num)
        t->state = RT_READY;
    else if (n > (uint32_t)s->ping_inited_node_num)
        rt_add_find_node_list(t);
    update_lookups(t);
    return 0;
}

// Restores the saved id and queues the saved nodes for pinging; none enters the table from here.
// Returns -1 if the file cannot be opened or is shorter than an id.
int rt_load_from_cfg(ROUTING_TABLE *t)
{
    char path[DK_TABLE_PATH_SIZE];
    dk_data_file_path(dk_setting()->cfg_path[t->kind], path, sizeof path);
    int32_t fd = -1;
    if (ov_open_ex(path, OV_OPEN_READ_ONLY, &fd) != 0)
        return -1;
    uint8_t buffer[DK_CFG_LOAD_MAX];
    uint32_t got = 0, total = 0;
    // A read may return less than asked for, so it is repeated until the buffer is full, the file
    // ends or a read fails.
    while (total < sizeof(buffer) &&
           ov_read(fd, reinterpret_cast<char *>(buffer) + total, sizeof(buffer) - total, &got) ==
               0 &&
           got > 0)
        total += got;
    ov_close_ex(fd);
    if (total < t->id_len)
        return -1;
    // Replaces the generated id, so the table keeps its identity from one run to the next. A file
    // with only the id is enough for this.
    ov_memcpy(t->local_id, buffer, t->id_len);
    if (total < t->id_len + 4)
        return 0;
    uint32_t count = ov_load_le32(buffer + t->id_len);
    uint32_t size = saved_node_size(t->kind);
    const uint8_t *at = buffer + t->id_len + 4;
    // Only whole entries within what was read; a short or lying file gives fewer.
    uint32_t fit = (total - t->id_len - 4) / size;
    for (uint32_t i = 0; i < count && i < fit; ++i, at += size) {
        uint8_t version = t->kind == DK_KAD ? at[6] : 0;
        // Addresses are stored high byte first and ports low byte first. The address is turned
        // back to network order, as nodes hold it, while the port stays in host order.
        ph_ping_node(&t->ping, ov_htonl(ov_load_be32(at)), ov_load_le16(at + 4), version);
    }
    return 0;
}

// Writes the id, a four-byte node count and the entries, in the layout that rt_load_from_cfg
// reads.
int rt_save_to_cfg(ROUTING_TABLE *t)
{
    const DK_SETTING *s = dk_setting();
    LIST nodes;
    list_init(&nodes);
    K_DISTANCE self = K_DISTANCE{};
    ov_memcpy(self.bytes, t->local_id, t->id_len);
    self.length = t->id_len;
    uint32_t want = (uint32_t)(s->peer_save_num[t->kind] > 0 ? s->peer_save_num[t->kind] : 0);
    uint32_t count = want;
    // The local id as target has distance zero from itself, so the nodes nearest to this table are
    // the ones kept.
    rt_get_nearest_nodes(t, &self, &nodes, &count);
    uint32_t size = saved_node_size(t->kind);
    // Sized by the nodes actually found, not by the number wanted: 50 DHT nodes need 20 + 4 + 50 *
    // 6 = 324 bytes.
    uint32_t length = t->id_len + 4 + list_size(&nodes) * size;
    void *mem = nullptr;
    int ret = ov_malloc(length, &mem);
    if (ret != 0) {
        list_clear(&nodes);
        return ret;
    }
    uint8_t *data = static_cast<uint8_t *>(mem);
    ov_memcpy(data, t->local_id, t->id_len);
    ov_store_le32(data + t->id_len, list_size(&nodes));
    uint8_t *at = data + t->id_len + 4;
    for (LIST_ITERATOR it = list_begin(&nodes); it != list_end(&nodes); it = list_next(it)) {
        K_NODE *node = reinterpret_cast<K_NODE *>(it->data);
        ov_store_be32(at, ov_ntohl(node->ip));
        ov_store_le16(at + 4, node->port);
        if (t->kind == DK_KAD)
            at[6] = node->version;
        at += size;
    }
    list_clear(&nodes);
    char path[DK_TABLE_PATH_SIZE];
    dk_data_file_path(dk_setting()->cfg_path[t->kind], path, sizeof path);
    int32_t fd = -1;
    ret = ov_open_ex(path, OV_OPEN_CREATE | OV_OPEN_WRITE_ONLY | OV_OPEN_PRIVATE,
                     &fd);
    if (ret == 0) {
        // Without this, a shorter table would leave the end of the previous one in the file.
        ret = ov_ftruncate(fd, 0);
        uint32_t done = 0, written = 0;
        // Continues after partial writes from where the last one stopped; a write of nothing ends
        // the loop, so it cannot spin.
        while (ret == 0 && done < length &&
               (ret = ov_write_no_sync(fd, reinterpret_cast<char *>(data) + done, length - done,
                                       &written)) == 0 &&
               written > 0)
            done += written;
        ov_close_ex(fd);
    }
    ov_free(data);
    return ret;
}
