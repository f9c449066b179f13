// Routing table, buckets, distances, the table file and the lookup filter,
// without sockets: a table works alone, its pings simply wait in the queue.
#include <arpa/inet.h>

#include <fstream>
#include <iterator>

#include "dk_test_env.h"
#include "ov_byte_order.h"
#include "ov_checksum.h"

namespace
{

class DkTable : public DkEnv
{
  protected:
    void SetUp() override
    {
        DkEnv::SetUp();
        settings_set_int_item("dk_setting._dht_bucket_k", 2);
        ASSERT_EQ(dk_init_module(), 0);
    }
    void TearDown() override
    {
        if (rt_ptr(DK_DHT))
            dk_routing_table_destory(DK_DHT);
        dk_uninit_module();
        DkEnv::TearDown();
    }
    // A table whose local id is all zero bytes, so that node ids are distances.
    ROUTING_TABLE *zero_table(void)
    {
        EXPECT_EQ(dk_routing_table_create(DK_DHT), 0);
        ROUTING_TABLE *t = rt_ptr(DK_DHT);
        memset(t->local_id, 0, sizeof t->local_id);
        return t;
    }
    int add(ROUTING_TABLE *t, const std::string &id, uint16_t port = 1000)
    {
        K_NODE *node = nullptr;
        EXPECT_EQ(k_node_create(DK_DHT, u8(id), 20, htonl(0x7F000001), port, &node), 0);
        int ret = rt_add_rout_node(t, node);
        if (ret != 0)
            k_node_destroy(node);
        return ret;
    }
    static std::string read_file(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(DkTable, DistancesCompareBigEndianAndRefuseMixedLengths)
{
    K_DISTANCE a, b;
    std::string x = id_of(0x80), y = id_of(0x01, 0xFF);
    ASSERT_EQ(k_distance_xor(u8(x), 20, u8(id_of(0)), 20, &a), 0);
    ASSERT_EQ(k_distance_xor(u8(y), 20, u8(id_of(0)), 20, &b), 0);
    EXPECT_EQ(k_distance_compare(&b, &a), -1);
    EXPECT_EQ(k_distance_compare(&a, &b), 1);
    EXPECT_EQ(k_distance_compare(&a, &a), 0);
    EXPECT_EQ(k_distance_bit(&a, 0), 1);
    EXPECT_EQ(k_distance_bit(&b, 7), 1);
    EXPECT_EQ(k_distance_get_value(&b, 8), 1u);
    EXPECT_EQ(k_distance_xor(u8(x), 20, u8(x), 16, &a), OV_ERR_INVALID_ARGUMENT);
    // Contact keys differ by address and port, and stay within 31 bits.
    uint32_t k1 = dk_calc_key(u8(x), 20, 1, 2), k2 = dk_calc_key(u8(x), 20, 1, 3);
    EXPECT_NE(k1, k2);
    EXPECT_EQ(k1 & 0x80000000u, 0u);
    EXPECT_EQ(dk_calc_key(nullptr, 0, 0x04030201, 0x0605),
              dk_calc_key(nullptr, 0, 0x04030201, 0x0605));
}

TEST_F(DkTable, NearBucketsSplitFarFullLeafRefuses)
{
    ROUTING_TABLE *t = zero_table();
    // Two far nodes (first bit 1) fill the root; a third splits it, and the
    // far half (prefix value 1 at level 1, within the minimum level) splits
    // again until the nodes part or the level passes the minimum.
    EXPECT_EQ(add(t, id_of(0x80, 1)), 0);
    EXPECT_EQ(add(t, id_of(0x81, 2)), 0);
    EXPECT_EQ(add(t, id_of(0x82, 3)), DK_ERR_NOT_TAKEN); // same far leaf, 5 levels deep
    EXPECT_EQ(t->node_count, 2u);
    // Near the local id every leaf may split.
    for (int i = 1; i <= 6; ++i)
        EXPECT_EQ(add(t, id_of(0, (uint8_t)i)), 0) << i;
    EXPECT_EQ(t->node_count, 8u);
    // A node with a known id replaces the old entry (no growth).
    EXPECT_EQ(add(t, id_of(0x80, 1), 2000), 0);
    EXPECT_EQ(t->node_count, 8u);
    // The nearest nodes to a far target begin with the far leaf.
    LIST out;
    list_init(&out);
    K_DISTANCE target = K_DISTANCE{};
    target.length = 20;
    target.bytes[0] = 0x80;
    uint32_t count = 3;
    ASSERT_EQ(rt_get_nearest_nodes(t, &target, &out, &count), 0);
    EXPECT_EQ(count, 0u);
    ASSERT_EQ(list_size(&out), 3u);
    K_NODE *first = reinterpret_cast<K_NODE *>(list_begin(&out)->data);
    EXPECT_EQ(first->id[0] & 0x80, 0x80);
    list_clear(&out);
}

TEST_F(DkTable, ReaddedNodeBecomesMostRecentlySeen)
{
    ROUTING_TABLE *t = zero_table();
    EXPECT_EQ(add(t, id_of(0x80, 1)), 0);
    EXPECT_EQ(add(t, id_of(0x80, 2)), 0);
    EXPECT_EQ(add(t, id_of(0x80, 1), 4000), 0);
    K_BUCKET *leaf = t->root;
    ASSERT_EQ(list_size(&leaf->nodes), 2u);
    K_NODE *last = reinterpret_cast<K_NODE *>(list_prev(list_end(&leaf->nodes))->data);
    EXPECT_EQ(last->id[19], 1);
    EXPECT_EQ(last->port, 4000);
}

TEST_F(DkTable, SilentNodeIsPingedWhenOldAndDroppedAfterItsFourthTime)
{
    ROUTING_TABLE *t = zero_table();
    ph_uninit(&t->ping);
    ph_init(&t->ping, DK_DHT);
    EXPECT_EQ(add(t, id_of(0x80, 1)), 0);
    LIST old;
    list_init(&old);
    EXPECT_EQ(kb_get_old_node_list(t->root, &old), 0);
    EXPECT_EQ(list_size(&old), 0u); // not old yet
    for (uint32_t round = 1; round <= 3; ++round) {
        advance_s(120);
        EXPECT_EQ(kb_get_old_node_list(t->root, &old), 0);
        EXPECT_EQ(list_size(&old), 1u) << round;
        list_clear(&old);
    }
    advance_s(120);
    kb_get_old_node_list(t->root, &old); // fourth time old: old count 4
    list_clear(&old);
    EXPECT_EQ(t->node_count, 1u);
    advance_s(120);
    kb_get_old_node_list(t->root, &old); // above 3: abandoned
    EXPECT_EQ(list_size(&old), 0u);
    EXPECT_EQ(t->node_count, 0u);
}

TEST_F(DkTable, TableFileHoldsIdAndNodesAndReloadQueuesPings)
{
    ROUTING_TABLE *t = zero_table();
    t->local_id[0] = 0x42;
    EXPECT_EQ(add(t, id_of(0x80, 1), 0x1234), 0);
    EXPECT_EQ(add(t, id_of(0x40, 2), 0x1235), 0);
    EXPECT_EQ(add(t, id_of(0x20, 3), 0x1236), 0);
    ASSERT_EQ(rt_save_to_cfg(t), 0);
    std::string file = read_file(dir.file("dht.cfg"));
    ASSERT_EQ(file.size(), 20u + 4u + 3u * 6u);
    EXPECT_EQ(file[0], 0x42);
    EXPECT_EQ(ov_load_le32(u8(file) + 20), 3u);
    // Address in network order, port little-endian.
    std::string entry = file.substr(24, 6);
    EXPECT_EQ(entry.substr(0, 4), std::string("\x7F\x00\x00\x01", 4));
    uint16_t port = ov_load_le16(u8(entry) + 4);
    EXPECT_TRUE(port >= 0x1234 && port <= 0x1236);

    dk_routing_table_destory(DK_DHT);
    ASSERT_EQ(dk_routing_table_create(DK_DHT), 0);
    t = rt_ptr(DK_DHT);
    EXPECT_EQ(t->local_id[0], 0x42);
    EXPECT_EQ(t->node_count, 0u); // ids are not saved: the nodes wait for their ping
    EXPECT_EQ(list_size(&t->ping.waiting), 3u);
}

TEST_F(DkTable, GeneratedIdCarriesPrefixAndCrcAndShortFileIsIgnored)
{
    {
        std::ofstream out(dir.file("dht.cfg"), std::ios::binary);
        out << "short";
    }
    ASSERT_EQ(dk_routing_table_create(DK_DHT), 0);
    const uint8_t *id = rt_get_local_id(rt_ptr(DK_DHT));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(id), 3), "EMB");
    uint16_t crc = ov_get_crc16(reinterpret_cast<const char *>(id), 18);
    uint16_t stored = ov_load_le16(id + 18);
    EXPECT_TRUE(stored == crc || stored == static_cast<uint16_t>(~crc));
    // A lying node count reads only the entries present.
    std::string file = std::string(reinterpret_cast<const char *>(id), 20) +
                       std::string("\xFF\xFF\xFF\x7F", 4) + std::string(7, '\x01');
    dk_routing_table_destory(DK_DHT);
    {
        std::ofstream out(dir.file("dht.cfg"), std::ios::binary);
        out << file;
    }
    ASSERT_EQ(dk_routing_table_create(DK_DHT), 0);
    EXPECT_EQ(list_size(&rt_ptr(DK_DHT)->ping.waiting), 1u);
}

TEST_F(DkTable, PingQueueIgnoresNodesBeyondItsBound)
{
    ROUTING_TABLE *t = zero_table();
    for (uint32_t i = 0; i < 200; ++i)
        ph_ping_node(&t->ping, htonl(0x7F000001), (uint16_t)(1000 + i), 0);
    EXPECT_EQ(list_size(&t->ping.waiting), 151u); // more than 150 waiting: ignored
    EXPECT_EQ(rt_ping_node(DK_KAD, 1, 2, 0, true), DK_ERR_NO_ROUTING_TABLE);
}

TEST_F(DkTable, LookupFilterKeepsFarContactsOnlyWhileFewAnswered)
{
    zero_table();
    FIND_NODE_HANDLER *h = nullptr;
    ASSERT_EQ(fnh_create(&h), 0);
    ASSERT_EQ(fnh_init(DK_DHT, h, u8(id_of(0)), 20, 0), 0);
    EXPECT_EQ(fnh_handler_new_peer(h, 1, 1, u8(id_of(0x01)), 20, 0), 0); // becomes the best
    EXPECT_EQ(fnh_handler_new_peer(h, 1, 2, u8(id_of(0x80)), 20, 0), 0); // farther, window open
    EXPECT_EQ(fnh_handler_new_peer(h, 1, 2, u8(id_of(0x80)), 20, 0), 0); // seen: not again
    EXPECT_EQ(list_size(&h->pending), 2u);
    h->answered = 17; // beyond the window of 16
    EXPECT_EQ(fnh_handler_new_peer(h, 1, 3, u8(id_of(0x80, 1)), 20, 0), 0);
    EXPECT_EQ(list_size(&h->pending), 2u); // farther than the best: dropped
    EXPECT_EQ(fnh_handler_new_peer(h, 1, 4, u8(id_of(0x00, 1)), 20, 0), 0);
    EXPECT_EQ(list_size(&h->pending), 3u); // closer: taken
    EXPECT_EQ(fnh_handler_new_peer(h, 1, 4, u8(id_of(0x00, 1, 16)), 16, 0),
              OV_ERR_INVALID_ARGUMENT);
    // Answers remove every pending contact of the address and count them.
    EXPECT_EQ(find_node_remove_node_info(h, 1, 2), 0);
    EXPECT_EQ(h->answered, 18u);
    EXPECT_EQ(list_size(&h->pending), 2u);
    fnh_destory(h);
}

} // namespace
