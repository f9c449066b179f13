// The key under which the connect manager tells BitTorrent peers apart.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "p2p_resource.h"

TEST(BtPeerKey, ElfHashOverInfoHashAddressAndPort)
{
    uint8_t hash[20];
    for (uint32_t i = 0; i < sizeof hash; ++i)
        hash[i] = static_cast<uint8_t>(0xE0 + i);
    const uint32_t address = inet_addr("192.168.1.200");
    uint32_t key = 0;
    ASSERT_EQ(bt_get_peer_hash_value(address, 51413, hash, &key), 0);
    // Worked out apart from the code: hash bytes unsigned, address and port
    // bytes (port low byte first) signed.
    EXPECT_EQ(key, 15703112u);
    uint32_t other = 0;
    ASSERT_EQ(bt_get_peer_hash_value(address, 51414, hash, &other), 0);
    EXPECT_NE(other, key);
    EXPECT_NE(bt_get_peer_hash_value(address, 51413, nullptr, &key), 0);
}
