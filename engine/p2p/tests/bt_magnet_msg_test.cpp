// Magnet links and the metadata exchange's messages: what the parsers take,
// what they refuse, and the bytes the builders write.
#include <gtest/gtest.h>

#include <string>

#include "bencode_helper.h"
#include "bt_ext_cmd.h"
#include "bt_magnet_link.h"
#include "hex.h"
#include "ov_mem.h"

namespace
{

// Holds lower-case and upper-case digits in one hash, so a single link tries both; the parsed hash
// is compared in upper case.
const char k_hex[] = "0123456789abcdef0123456789ABCDEF01234567";
// The same 20 bytes in base32.
const char k_base32[] = "AERUKZ4JVPG66AJDIVTYTK6N54ASGRLH";

std::string parsed_hash(const BT_MAGNET_LINK &link)
{
    char hex[41];
    bt_info_hash_hex(link.info_hash, hex);
    return hex;
}

std::string take_bytes(char *msg, uint32_t len)
{
    // The constructor with a length keeps the zero bytes of the message's prefix, and the copy
    // must be made before the buffer is freed.
    std::string bytes(msg, len);
    ov_free(msg);
    return bytes;
}

using BtMagnetMsg = BencodeTest;

} // namespace

TEST(BtMagnetLink, HashNameAndTrackers)
{
    const std::string upper = "0123456789ABCDEF0123456789ABCDEF01234567";
    struct Case {
        std::string link;
        std::string name;
        std::vector<std::string> trackers;
    };
    // The second row puts the scheme in capitals and the name before the hash, and has both %20
    // and + read as a space. In the last, %2e%2e decodes to "..", which leaves no name, and the
    // broken escape %zz costs only that tracker, not the link.
    const Case cases[] = {
        {std::string("magnet:?xt=urn:btih:") + k_hex, "", {}},
        {std::string("MAGNET:?dn=A%20b+c.mkv&xt=urn:btih:") + k_base32 +
             "&tr=http%3A%2F%2F127.0.0.1%3A6969%2Fannounce&tr=udp://x:1",
         "A b c.mkv",
         {"http://127.0.0.1:6969/announce", "udp://x:1"}},
        // A name cannot lead out of the folder; a tracker with ";" would
        // split in the torrent's announce text.
        {std::string("magnet:?xt=urn:btih:") + k_hex + "&dn=..%2F..%2Fetc%2Fpasswd&tr=a;b",
         "passwd",
         {}},
        {std::string("magnet:?xt=urn:btih:") + k_hex + "&dn=%2e%2e&tr=%zz", "", {}},
    };
    for (const Case &c : cases) {
        BT_MAGNET_LINK link;
        ASSERT_EQ(bt_parse_magnet_link(c.link.data(), c.link.size(), &link), 0) << c.link;
        EXPECT_EQ(parsed_hash(link), upper) << c.link;
        EXPECT_EQ(link.name, c.name) << c.link;
        // Must stop the test on a wrong count, because the loop indexes link.trackers by the
        // expected one.
        ASSERT_EQ(link.tracker_count, c.trackers.size()) << c.link;
        for (size_t i = 0; i < c.trackers.size(); ++i)
            EXPECT_EQ(link.trackers[i], c.trackers[i]);
    }
}

TEST(BtMagnetLink, RefusesLinksWithoutABitTorrentHash)
{
    // A hash is exactly 40 hex digits or 32 base32 digits (32 * 5 = 160 bits), so 39 digits, 41
    // digits and a "g" are all refused.
    const std::string refused[] = {
        "",
        "http://x/?xt=urn:btih:" + std::string(k_hex),
        "magnet:?dn=x",
        "magnet:?xt=urn:ed2k:" + std::string(k_hex),
        "magnet:?xt=urn:btih:" + std::string(k_hex).substr(1),
        "magnet:?xt=urn:btih:" + std::string(k_hex) + "0",
        "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef0123456g",
        "magnet:?xt=urn:btih:AERUKZ4JVPG66AJDIVTYTK6N54ASGRL1", // '1' is no base32 digit
    };
    for (const std::string &text : refused) {
        BT_MAGNET_LINK link;
        EXPECT_EQ(bt_parse_magnet_link(text.data(), text.size(), &link), BT_ERR_BAD_MAGNET_LINK)
            << text;
    }
}

TEST_F(BtMagnetMsg, BuildersWriteFramedExtensionMessages)
{
    char *msg = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(bt_build_ext_handshake_cmd(&msg, &len), 0);
    std::string hs = take_bytes(msg, len);
    std::string payload = "d1:md11:ut_metadatai3eee";
    // The length byte is the payload plus 2, for the message id 0x14 and the extended id: 24 + 2 =
    // 26. The zero bytes need strings with a count, since a plain literal would end at the first
    // one.
    EXPECT_EQ(hs, std::string("\0\0\0", 3) + char(payload.size() + 2) + "\x14" +
                      std::string(1, '\0') + payload);
    // 7 is the extended id that follows 0x14, and 40 is the piece asked for; msg_type 0 marks a
    // request.
    ASSERT_EQ(bt_build_metadata_request_cmd(&msg, &len, 7, 40), 0);
    payload = "d8:msg_typei0e5:piecei40ee";
    EXPECT_EQ(take_bytes(msg, len),
              std::string("\0\0\0", 3) + char(payload.size() + 2) + "\x14\x07" + payload);
}

TEST_F(BtMagnetMsg, ExtensionHandshakes)
{
    struct Case {
        std::string payload;
        int ret;
        uint32_t id, size;
    };
    // Missing keys are no error and read as 0. 256 is one more than a one-byte extended id can
    // hold, and 4294967296 is 2^32, one more than uint32_t can.
    const Case cases[] = {
        {"d1:md11:ut_metadatai2e6:ut_pexi1ee13:metadata_sizei31235e1:v4:teste", 0, 2, 31235},
        {"d1:md6:ut_pexi1eee", 0, 0, 0},          // no metadata exchange
        {"d1:v11:hello worlde", 0, 0, 0},         // no "m" at all
        {"d1:md11:ut_metadatai256eee", -1, 0, 0}, // not an extended id
        {"d1:m11:hello worlde", -1, 0, 0},
        {"d13:metadata_sizei4294967296ee", -1, 0, 0},
        {"d13:metadata_size3:abce", -1, 0, 0},
        {"l11:hello worlde", -1, 0, 0},
        {"d1:v3:abce", -1, 0, 0},             // too short to name the extension
        {"d1:md11:ut_metadatai2e", -1, 0, 0}, // cut short
        {"", -1, 0, 0},
    };
    for (const Case &c : cases) {
        BT_EXT_HANDSHAKE hs = {};
        ASSERT_EQ(bt_extract_ext_handshake(c.payload.data(), c.payload.size(), &hs), c.ret)
            << c.payload;
        // In the refused rows id and size are only fillers and are not compared.
        if (c.ret == 0) {
            EXPECT_EQ(hs.metadata_id, c.id) << c.payload;
            EXPECT_EQ(hs.metadata_size, c.size) << c.payload;
        }
    }
}

TEST_F(BtMagnetMsg, MetadataMessagesKeepTheirPieceBytes)
{
    // One full metadata piece. A total of 65536 makes four of them, so piece 3 is the last and
    // still full. The raw bytes follow the dictionary's closing "e", where data_offset must point.
    std::string data(16384, '\xEE');
    std::string message = "d8:msg_typei1e5:piecei3e10:total_sizei65536ee" + data;
    BT_METADATA_MSG m = {};
    ASSERT_EQ(bt_extract_metadata_msg(message.data(), message.size(), &m), 0);
    EXPECT_EQ(m.type, BT_METADATA_DATA);
    EXPECT_EQ(m.piece, 3u);
    EXPECT_EQ(m.total_size, 65536u);
    EXPECT_EQ(m.data_length, data.size());
    EXPECT_EQ(message.substr(m.data_offset), data);

    // m still holds the data message, so the 0 below shows that data_length is set anew when no
    // data follows.
    std::string reject = "d8:msg_typei2e5:piecei0ee";
    ASSERT_EQ(bt_extract_metadata_msg(reject.data(), reject.size(), &m), 0);
    EXPECT_EQ(m.type, BT_METADATA_REJECT);
    EXPECT_EQ(m.data_length, 0u);

    // In turn: no type, no piece, a piece that is a string, and text that is not bencoded.
    for (const std::string bad :
         {"d5:piecei0ee", "d8:msg_typei1ee", "d8:msg_typei1e5:piece1:xe", "xyz"}) {
        EXPECT_EQ(bt_extract_metadata_msg(bad.data(), bad.size(), &m), -1) << bad;
    }
}
