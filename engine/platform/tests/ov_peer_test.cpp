/*
 * Pins the 16-character peer id and the capability byte, which the peer module holds between
 * calls. Setup and teardown therefore drop the held values and reset the host slots, and the
 * teardown also zeroes the local address. The id rules are tried on ov_make_peerid with explicit
 * inputs; get_peerid is then checked with an id set by hand and with whatever this machine
 * supplies.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <string>

#include "ov_device.h"
#include "ov_host_ops.h"
#include "ov_net.h"
#include "ov_peer.h"

class PeerTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ov_peer_reset();
        ov_host_reset();
    }
    void TearDown() override
    {
        ov_peer_reset();
        ov_host_reset();
        ov_set_local_ip(0);
    }
};

TEST_F(PeerTest, IdRules)
{
    const uint8_t mac[6] = {0xAB, 0xCD, 0xEF, 0x01, 0x02, 0x03};
    const uint8_t zero[6] = {};
    struct {
        const uint8_t *address;
        const char *imei;
        // 0 means the id came from the hardware address, 1 from the IMEI text, and an error that
        // neither could be used; id is filled in all three cases.
        int ret;
        // A hardware address gives its 12 hex digits and 003V. IMEI text is cut to 15 characters
        // or padded with 3, then V is added: 123 becomes 123333333333333V.
        const char *id;
    } cases[] = {
        {mac, "976005456131156", 0, "ABCDEF010203003V"},
        {mac, nullptr, 0, "ABCDEF010203003V"},
        {zero, "976005456131156", 1, "976005456131156V"}, // all-zero address not used
        {zero, nullptr, OV_ERR_PEERID_INVALID, "333333333333003V"},
        {nullptr, nullptr, OV_ERR_PEERID_INVALID, "333333333333003V"},
        {nullptr, "123", 1, "123333333333333V"},
        {nullptr, "12345678901234", 1, "123456789012343V"},
        {nullptr, "123456789012345", 1, "123456789012345V"},
        {nullptr, "12345678901234567890", 1, "123456789012345V"},
    };
    for (const auto &c : cases) {
        char id[17];
        EXPECT_EQ(ov_make_peerid(c.address, c.address ? 6 : 0, c.imei, id), c.ret);
        EXPECT_STREQ(id, c.id);
    }
}

TEST_F(PeerTest, SetPeeridPadsWithZeros)
{
    ASSERT_EQ(set_peerid("abc", 3), 0);
    char id[17];
    ASSERT_EQ(get_peerid(id, sizeof id), 0);
    EXPECT_STREQ(id, "abc000000000000V");
    // A short buffer gets what fits and the invalid-id code.
    char small[10] = {};
    // All ten bytes are taken by id characters, with no terminator, so the check below goes by
    // length.
    EXPECT_EQ(get_peerid(small, sizeof small), OV_ERR_PEERID_INVALID);
    EXPECT_EQ(std::string(small, 10), "abc0000000");
    ASSERT_EQ(set_peerid("0123456789ABCDEFGH", 18), 0);
    get_peerid(id, sizeof id);
    EXPECT_STREQ(id, "0123456789ABCDEV");
}

// On this machine the id comes from its hardware address or, without one,
// from the configured IMEI text; either way it is valid and stays the same.
TEST_F(PeerTest, IdFromThisMachineIsStable)
{
    char first[17], second[17];
    ASSERT_EQ(get_peerid(first, sizeof first), 0);
    ASSERT_EQ(get_peerid(second, sizeof second), 0);
    EXPECT_STREQ(first, second);
    EXPECT_EQ(std::strlen(first), 16u);
    uint8_t mac[6];
    uint32_t len = 0;
    if (get_physical_address(mac, &len) == 0) {
        EXPECT_EQ(std::string(first).substr(12), "003V");
    } else {
        EXPECT_STREQ(first, "976005456131156V");
    }
}

TEST_F(PeerTest, CapabilityByte)
{
    struct {
        // Argument n, counted from 0, sets bit n: {5, 0, -1, ...} gives 1 + 4 = 0x05.
        int args[7];
        uint8_t expected;
    } cases[] = {
        {{0, 1, 0, 1, 1, 0, 0}, OV_CAP_CDN_PEER},
        {{0, 1, 0, 1, 0, 1, 1}, OV_CAP_OWN},
        {{5, 0, -1, 0, 0, 0, 0}, 0x05}, // any non-zero argument counts as set
        {{1, 1, 1, 1, 1, 1, 1}, 0x7F},
    };
    for (const auto &c : cases) {
        uint8_t cap = 0xFF;
        set_peer_capability(&cap, c.args[0], c.args[1], c.args[2], c.args[3], c.args[4], c.args[5],
                            c.args[6]);
        EXPECT_EQ(cap, c.expected);
    }
    EXPECT_TRUE(is_nated(0x01));
    EXPECT_TRUE(is_same_nat(0x04));
    EXPECT_TRUE(is_cdn(0x10));
    EXPECT_TRUE(is_support_new_udt(0x40));
    EXPECT_FALSE(is_nated(0xFE) || is_same_nat(0xFB) || is_cdn(0xEF) || is_support_new_udt(0xBF));

    ov_set_local_ip(inet_addr("192.168.1.5"));
    // The private address adds the NAT bit 0x01 to 0x6A; the public one shows only after a reset
    // drops the stored byte.
    EXPECT_EQ(get_peer_capability(), 0x6B);
    ov_set_local_ip(inet_addr("203.0.113.5"));
    EXPECT_EQ(get_peer_capability(), 0x6B); // taken once
    ov_peer_reset();
    EXPECT_EQ(get_peer_capability(), 0x6A);
}
