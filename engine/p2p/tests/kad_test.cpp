// The Kad table file and the packets a Kad node builds, without sockets.
#include <arpa/inet.h>

#include <fstream>
#include <iterator>

#include "dk_test_env.h"
#include "hex.h"
#include "kad_internal.h"
#include "ov_net.h"

namespace
{

// The setup order is fixed: the memory slab, then the module that allocates from it, then the Kad
// table; TearDown undoes them in reverse. table_ is only a borrowed copy of rt_ptr(DK_KAD), so a
// test that destroys and recreates the table must fetch it again.
class KadTable : public DkEnv
{
  protected:
    void SetUp() override
    {
        DkEnv::SetUp();
        ASSERT_EQ(emule_init_memory_slab(), 0);
        ASSERT_EQ(dk_init_module(), 0);
        ASSERT_EQ(dk_routing_table_create(DK_KAD), 0);
        table_ = rt_ptr(DK_KAD);
    }
    void TearDown() override
    {
        if (rt_ptr(DK_KAD))
            dk_routing_table_destory(DK_KAD);
        dk_uninit_module();
        emule_uninit_memory_slab();
        // The publish test sets this address; back to 0, the next test doesn't inherit it.
        ov_set_local_ip(0);
        DkEnv::TearDown();
    }
    ROUTING_TABLE *table_ = nullptr;
};

TEST_F(KadTable, SavedTableHoldsIdCountAndAddressPortVersion)
{
    // Node i gets port 1000 + i and version i + 5, so the three entries differ: 1001 with 6, 1002
    // with 7, 1003 with 8.
    for (uint8_t i = 1; i <= 3; ++i) {
        K_NODE *node = nullptr;
        ASSERT_EQ(k_node_create(DK_KAD, u8(id_of(0x40 + i, i, 16)), 16, htonl(0x7F000001),
                                uint16_t(1000 + i), &node),
                  0);
        node->version = uint8_t(i + 5);
        ASSERT_EQ(rt_add_rout_node(table_, node), 0);
    }
    ASSERT_EQ(rt_save_to_cfg(table_), 0);
    std::ifstream in(dir.file("kad.cfg"), std::ios::binary);
    std::string file((std::istreambuf_iterator<char>(in)), {});
    // 16 bytes of id, a 4-byte count, and 3 nodes of 7 bytes each (address 4, port 2, version 1):
    // 41 in all.
    ASSERT_EQ(file.size(), 16u + 4 + 21);
    EXPECT_EQ(file.substr(0, 16), std::string(reinterpret_cast<char *>(table_->local_id), 16));
    // Count 3 is little-endian, the address stays in network order, port 1001 (0x03E9) is
    // little-endian as e903, and the version is 06.
    EXPECT_EQ(to_hex(reinterpret_cast<const uint8_t *>(file.data()) + 16, 11),
              "030000007f000001e90306");
    // A new table takes the id and pings the saved nodes with their versions.
    std::string id = file.substr(0, 16);
    // From here table_ dangles until it is fetched again below; the expected id was taken from the
    // file's bytes, not from the table.
    dk_routing_table_destory(DK_KAD);
    ASSERT_EQ(dk_routing_table_create(DK_KAD), 0);
    table_ = rt_ptr(DK_KAD);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(table_->local_id), 16), id);
    // Loaded nodes wait in the ping queue, in file order: the first is the one saved with port
    // 1001 and version 6.
    ASSERT_EQ(list_size(&table_->ping.waiting), 3u);
    NODE_INFO *first = reinterpret_cast<NODE_INFO *>(list_begin(&table_->ping.waiting)->data);
    EXPECT_EQ(first->version, 6);
    EXPECT_EQ(first->port, 1001);
}

TEST_F(KadTable, PingsAndRequestsFollowVersionAndTableState)
{
    std::string me = std::string(reinterpret_cast<char *>(table_->local_id), 16);
    std::string wire_me;
    // Reverses each 4-byte group: for g = 0 the range runs from byte 3 back to byte 0.
    for (int g = 0; g < 16; g += 4)
        wire_me += std::string(me.rbegin() + (12 - g), me.rbegin() + (16 - g));
    char *p = nullptr;
    uint32_t n = 0;
    // Until the table is ready a ping is a bootstrap request: version 1 gets our 25-byte contact
    // after the two header bytes, version 2 the header alone.
    ASSERT_EQ(kad_build_ping_cmd(1, &p, &n), 0);
    EXPECT_EQ(std::string(p, 2), std::string("\xE4\x00", 2));
    EXPECT_EQ(n, 2u + 25);
    EXPECT_EQ(std::string(p + 2, 16), wire_me);
    ov_free(p);
    ASSERT_EQ(kad_build_ping_cmd(2, &p, &n), 0);
    EXPECT_EQ(std::string(p, n), std::string("\xE4\x01", 2));
    ov_free(p);
    // With a ready table the same call builds hellos instead: 0x10 for version 0, 0x11 for version
    // 8.
    table_->state = RT_READY;
    ASSERT_EQ(kad_build_ping_cmd(0, &p, &n), 0);
    EXPECT_EQ(uint8_t(p[1]), 0x10);
    ov_free(p);
    ASSERT_EQ(kad_build_ping_cmd(8, &p, &n), 0);
    EXPECT_EQ(uint8_t(p[1]), 0x11);
    EXPECT_EQ(n, 2u + 16 + 2 + 1 + 1 + 16);
    ov_free(p);

    // Node requests: the type byte by request type, none to a contact without id.
    FIND_NODE_HANDLER h;
    fnh_construct(&h);
    ASSERT_EQ(fnh_init(DK_KAD, &h, u8(id_of(0x10, 0, 16)), 16, 0), 0);
    NODE_INFO *c = nullptr;
    ASSERT_EQ(node_info_create(DK_KAD, 1, 2, u8(id_of(0x20, 0, 16)), 16, 2, &c), 0);
    const struct {
        uint32_t type;
        int status;
        uint8_t byte;
    } types[] = {{0, 0, 0x0B}, {1, 0, 0x0B}, {2, 0, 0x02},
                 {8, 0, 0x02}, {5, 0, 0x04}, {9, KAD_ERR_BAD_REQUEST_TYPE, 0}};
    for (const auto &t : types) {
        h.request_type = t.type;
        uint32_t key = 0;
        ASSERT_EQ(kad_build_find_node_cmd(&h, c, &p, &n, &key), t.status);
        // A refused type yields no packet, and p may still hold the buffer freed in the round
        // before, so it must be neither read nor freed.
        if (t.status != 0)
            continue;
        EXPECT_EQ(uint8_t(p[1]), 0x21);
        EXPECT_EQ(uint8_t(p[2]), t.byte);
        EXPECT_EQ(key, kad_node_key(h.target.bytes));
        ov_free(p);
    }
    node_info_destroy(c);
    ASSERT_EQ(node_info_create(DK_KAD, 1, 2, nullptr, 0, 2, &c), 0);
    uint32_t key = 0;
    // h still carries the refused type 9 from the loop, so this code also shows that the contact
    // is checked before the type.
    EXPECT_EQ(kad_build_find_node_cmd(&h, c, &p, &n, &key), DK_ERR_BAD_CONTACT);
    node_info_destroy(c);
    fnh_uninit(&h);

    // A publish from a private address carries an empty tag list; from a public
    // one a small file's size is 32-bit with source type 1.
    std::string hash = id_of(0x55, 0, 16);
    ov_set_local_ip(htonl(0x0A000005));
    ASSERT_EQ(kad_build_announce_source_cmd(u8(hash), 1, 4290048000ull, &p, &n), 0);
    EXPECT_EQ(n, 2u + 16 + 2 + 16 + 1);
    EXPECT_EQ(p[n - 1], 0);
    ov_free(p);
    ov_set_local_ip(htonl(0x01020304));
    // 4,290,048,000 is the largest size still sent as 32 bits; one byte more needs the 64-bit tag.
    ASSERT_EQ(kad_build_announce_source_cmd(u8(hash), 1, 4290048000ull, &p, &n), 0);
    EXPECT_EQ(uint8_t(p[1]), 0x40);
    EXPECT_EQ(to_hex(reinterpret_cast<uint8_t *>(p) + 18, 2), "0100");
    // The tags start after header 2, hash 16, count 2 and own id 16. Three follow: size 0xFFB4F000
    // as 00f0b4ff, port 0, source type 1.
    EXPECT_EQ(to_hex(reinterpret_cast<uint8_t *>(p) + 36, n - 36),
              "030301000200f0b4ff080100fd0000090100ff01");
    ov_free(p);
}

} // namespace
