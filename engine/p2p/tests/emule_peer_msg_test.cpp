// eMule peer packet readers: every length a peer states is checked against
// the bytes it sent (a table of short and lying packets), the source-exchange
// entry formats by the peer's option, and the local identity's hello tags.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "emule_env_helper.h"
#include "emule_local.h"
#include "emule_peer_msg.h"
#include "emule_tag.h"
#include "ov_host_ops.h"
#include "ov_os.h"
#include "ov_settings.h"

namespace
{

class EmulePeerMsg : public EmuleEnv
{
};

std::string msg_le32(uint32_t v)
{
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

std::string msg_le16(uint16_t v)
{
    return std::string{char(v), char(v >> 8)};
}

const std::string k_hash(16, '\x07');

} // namespace

TEST_F(EmulePeerMsg, HeaderRefusesUnknownProtocolsEmptyAndOversizedPackets)
{
    struct Case {
        std::string bytes;
        int ret;
    } cases[] = {
        {"\xE3" + msg_le32(1) + "\x55", 0},
        {"\xC5" + msg_le32(819195) + "\x46", 0},
        {"\xC5" + msg_le32(819196) + "\x46", EMULE_PEER_ERR_PACKET}, // length + 5 over 819,200
        {"\xE3" + msg_le32(0) + "\x55", EMULE_PEER_ERR_PACKET},
        {"\xD4" + msg_le32(1) + "\x55", EMULE_PEER_ERR_PACKET}, // packed: not accepted
    };
    for (const Case &c : cases) {
        EMULE_PEER_HEADER h{};
        EXPECT_EQ(emule_peer_read_header(reinterpret_cast<const uint8_t *>(c.bytes.data()), &h),
                  c.ret);
    }
}

TEST_F(EmulePeerMsg, ReadersRefuseCountsBeyondTheBytesSent)
{
    uint8_t hash[16];
    EMULE_PART_BITMAP bitmap;
    const uint8_t *hashes = nullptr;
    uint32_t n = 0;
    // A bitmap of 17 bits needs 3 bytes; a hash set of 2 hashes 32.
    std::string status = k_hash + msg_le16(17) + "\x01\x02";
    EXPECT_NE(emule_peer_read_file_status(status.data(), uint32_t(status.size()), hash, &bitmap),
              0);
    status += "\x03";
    ASSERT_EQ(emule_peer_read_file_status(status.data(), uint32_t(status.size()), hash, &bitmap),
              0);
    EXPECT_EQ(bitmap.bit_count, 17);
    std::string set = k_hash + msg_le16(2) + std::string(31, 'h');
    EXPECT_NE(emule_peer_read_hash_set(set.data(), uint32_t(set.size()), hash, &hashes, &n), 0);
    set += std::string(2, 'h');
    EXPECT_NE(emule_peer_read_hash_set(set.data(), uint32_t(set.size()), hash, &hashes, &n), 0);
    set.pop_back();
    EXPECT_EQ(emule_peer_read_hash_set(set.data(), uint32_t(set.size()), hash, &hashes, &n), 0);
    EXPECT_EQ(n, 32u);
    EMULE_PART_HEADER part;
    std::string part_header = k_hash + msg_le32(100) + msg_le32(50);
    EXPECT_EQ(emule_peer_read_part_header(part_header.data(), 24, false, &part), 0);
    EXPECT_EQ(part.start, 100u);
    EXPECT_EQ(part.end, 50u); // the pipe's own check refuses it (end below start)
    EXPECT_NE(emule_peer_read_part_header(part_header.data(), 23, false, &part), 0);
}

TEST_F(EmulePeerMsg, SourceAnswersFollowThePeersExchangeOption)
{
    auto entry = [](uint32_t id, size_t extra) {
        return msg_le32(id) + msg_le16(4662) + msg_le32(0) + msg_le16(0) + std::string(extra, 'u');
    };
    const uint32_t host_order_id = 0x7F000001; // 127.0.0.1 written as a host-order number
    struct Case {
        std::string entries;
        uint16_t count;
        uint32_t option;
        uint32_t taken;
    } cases[] = {
        {entry(0x0100007F, 0), 1, 1, 1},
        {entry(0x0100007F, 0), 1, 0, 0},              // version 1 needs an option
        {entry(host_order_id, 16), 1, 3, 1},          // 28-byte entries
        {entry(host_order_id, 16), 1, 4, 0},          // 28 bytes but option 4 wants 29
        {entry(host_order_id, 17), 1, 4, 1},          // 29-byte entries
        {entry(1, 0) + std::string(5, 'x'), 1, 4, 0}, // no format: ignored, not an error
    };
    for (const Case &c : cases) {
        std::string payload = k_hash + msg_le16(c.count) + c.entries;
        uint8_t hash[16];
        EMULE_PEER_SOURCE sources[EMULE_MAX_SOURCES_PER_ANSWER];
        uint32_t count = 99;
        ASSERT_EQ(emule_peer_read_sources(payload.data(), uint32_t(payload.size()), c.option, hash,
                                          sources, &count),
                  0);
        EXPECT_EQ(count, c.taken) << c.option;
        if (count == 1) {
            EXPECT_EQ(sources[0].client_id, 0x0100007Fu); // network order in memory
        }
    }
}

TEST_F(EmulePeerMsg, LocalPeerMakesAMarkedUserHashAndOrderedHelloTags)
{
    ASSERT_EQ(emule_local_peer_init(), 0);
    EMULE_LOCAL_PEER *local = emule_get_local_peer();
    EXPECT_EQ(local->user_hash[5], 14);
    EXPECT_EQ(local->user_hash[14], 111);
    char stored[SETTINGS_TEXT_SIZE] = {};
    settings_get_str_item("emule.userid", stored);
    EXPECT_NE(stored[0], '\0');
    char buffer[256];
    char *at = buffer;
    int32_t left = sizeof buffer;
    ASSERT_EQ(emule_tag_list_to_buffer(&local->tags, &at, &left), 0);
    // u32 count 7, then the names in byte order: 0x01, 0x11, "U", 0xF9, 0xFA, 0xFB, 0xFE.
    EXPECT_EQ(std::string(buffer, 4), msg_le32(7));
    std::string names;
    for (char *p = buffer + 4; p < at;) {
        EMULE_TAG *tag = nullptr;
        int32_t rest = int32_t(at - p);
        ASSERT_EQ(emule_tag_from_buffer(&p, &rest, &tag), 0);
        names += tag->name[0];
        emule_destroy_tag(tag);
    }
    EXPECT_EQ(names, std::string("\x01\x11U\xF9\xFA\xFB\xFE"));
    uint8_t first[16];
    memcpy(first, local->user_hash, 16);
    emule_local_peer_uninit();
    ASSERT_EQ(emule_local_peer_init(), 0); // the stored hash is kept
    EXPECT_EQ(memcmp(first, emule_get_local_peer()->user_hash, 16), 0);
    emule_local_peer_uninit();
}
