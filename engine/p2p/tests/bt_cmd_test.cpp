// BitTorrent peer wire messages: the bytes each builder writes, and what the
// parsers refuse.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bt_cmd.h"
#include "bt_shared.h"
#include "hex.h"
#include "ov_mem.h"

namespace
{

// Takes over a message that a builder allocated: the hex copy is made first, then the buffer goes
// back through ov_free. Call it once per message; msg dangles afterwards until the next builder
// sets it.
std::string take_hex(char *msg, uint32_t len)
{
    std::string hex = to_hex(reinterpret_cast<const uint8_t *>(msg), len);
    ov_free(msg);
    return hex;
}

std::string local_id_hex(void)
{
    char id[BT_PEERID_LEN];
    bt_get_local_peerid(id, sizeof id);
    return to_hex(reinterpret_cast<const uint8_t *>(id), sizeof id);
}

std::string bytes_of_hex(const std::string &hex)
{
    std::vector<uint8_t> b = from_hex(hex);
    // Built from the iterator pair, so zero bytes inside a message stay in the string and size()
    // counts them.
    return std::string(b.begin(), b.end());
}

} // namespace

TEST(BtCmd, HandshakeAdvertisesDhtButNotTheFastExtension)
{
    uint8_t hash[BT_INFO_HASH_LEN];
    // The bytes run F0 to FF and then wrap to 00 to 03 (0xF0 + 16 = 0x100, cut to 0x00), so the
    // hash holds both high and zero bytes.
    for (uint32_t i = 0; i < sizeof hash; ++i)
        hash[i] = static_cast<uint8_t>(0xF0 + i);
    const std::string head =
        "13" + to_hex(reinterpret_cast<const uint8_t *>("BitTorrent protocol"), 19);
    const std::string tail = to_hex(hash, sizeof hash) + local_id_hex();
    char *msg = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(bt_build_handshake_cmd(&msg, &len, hash, 0), 0);
    // 1 length byte + 19 of text + 8 reserved + 20 of hash + 20 of peer id.
    ASSERT_EQ(len, 68u);
    EXPECT_EQ(take_hex(msg, len), head + "6578000000000001" + tail);
    // The last argument adds only 0x10 in the sixth reserved byte, the extension protocol's bit.
    // The final 01 is the DHT bit and stays in both forms; the fast extension's 04 in that byte is
    // clear.
    ASSERT_EQ(bt_build_handshake_cmd(&msg, &len, hash, 1), 0);
    EXPECT_EQ(take_hex(msg, len), head + "6578000000100001" + tail);
}

TEST(BtCmd, BuildersWriteTheWireBytes)
{
    char *msg = nullptr;
    uint32_t len = 0;
    // The members run index, length, begin, while the wire has index, begin, length: 0x4000 stands
    // second here and comes out last in the request and cancel below.
    const BT_PIECE_DATA block = {0x01020304, 0x4000, 0x0A0B0C0D};

    ASSERT_EQ(bt_build_choke_cmd(&msg, &len, 1), 0);
    EXPECT_EQ(take_hex(msg, len), "0000000100");
    // The flag is no plain truth value: 1 chokes (id 00), yet 7 gives unchoke (id 01).
    ASSERT_EQ(bt_build_choke_cmd(&msg, &len, 7), 0);
    EXPECT_EQ(take_hex(msg, len), "0000000101");
    ASSERT_EQ(bt_build_interested_cmd(&msg, &len, 1), 0);
    EXPECT_EQ(take_hex(msg, len), "0000000102");
    ASSERT_EQ(bt_build_interested_cmd(&msg, &len, 0), 0);
    EXPECT_EQ(take_hex(msg, len), "0000000103");
    ASSERT_EQ(bt_build_have_cmd(&msg, &len, 0x11223344), 0);
    EXPECT_EQ(take_hex(msg, len), "000000050411223344");
    ASSERT_EQ(bt_build_request_cmd(&msg, &len, &block), 0);
    EXPECT_EQ(take_hex(msg, len), "0000000d06010203040a0b0c0d00004000");
    ASSERT_EQ(bt_build_cancel_cmd(&msg, &len, &block), 0);
    EXPECT_EQ(take_hex(msg, len), "0000000d08010203040a0b0c0d00004000");
    const BT_PIECE_DATA small = {2, 3, 5};
    // 0x0c = 12: the id, 4 bytes of index 2, 4 of begin 5 and 3 of data. How much data to copy
    // comes from the struct's length, as the pointer carries none.
    ASSERT_EQ(bt_build_piece_cmd(&msg, &len, &small, "xyz"), 0);
    EXPECT_EQ(take_hex(msg, len), "0000000c07000000020000000578797a");

    // Nine pieces: two payload bytes, L = 3; bits past the count go out clear.
    const uint8_t bits[] = {0xA5, 0xFF};
    // Piece 8 is the top bit of the second byte, so 0xFF is cut to 0x80. With no pieces only the
    // id is left.
    ASSERT_EQ(bt_build_bitfield_cmd(&msg, &len, bits, 9), 0);
    EXPECT_EQ(take_hex(msg, len), "0000000305a580");
    ASSERT_EQ(bt_build_bitfield_cmd(&msg, &len, bits, 0), 0);
    EXPECT_EQ(take_hex(msg, len), "0000000105");

    ASSERT_EQ(bt_build_a0_cmd(&msg, &len), 0);
    EXPECT_EQ(take_hex(msg, len), "0000000da0a0a1a2a3a4a5a6a9aaadacc0");
    ASSERT_EQ(bt_build_a1_cmd(&msg, &len), 0);
    EXPECT_EQ(take_hex(msg, len), "0000000da1000000000000001c00000000");
    uint8_t id[BT_PEERID_LEN];
    std::memset(id, 0x33, sizeof id);
    ASSERT_EQ(bt_build_a2_cmd(&msg, &len, id, 0xBEEF), 0);
    EXPECT_EQ(take_hex(msg, len),
              "00000025a2000000000000001c" + std::string(40, '3') + "00000000beef0000");
}

TEST(BtCmd, ParsersReadWhatTheyShould)
{
    BT_HANDSHAKE hs;
    // The literal is split after \x13 because a hex escape takes in every hex digit that follows,
    // and the B of BitTorrent is one.
    std::string raw = "\x13"
                      "BitTorrent protocol" +
                      bytes_of_hex("0102030405060708") + std::string(20, 'H') +
                      std::string(20, 'P');
    ASSERT_EQ(bt_extract_handshake_cmd(raw.data(), static_cast<uint32_t>(raw.size()), &hs), 0);
    EXPECT_EQ(to_hex(hs.reserved, 8), "0102030405060708");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(hs.info_hash), 20), std::string(20, 'H'));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(hs.peer_id), 20), std::string(20, 'P'));

    uint32_t piece = 0;
    // Unlike the handshake, these messages are parsed without their four-byte length prefix: the
    // data starts at the id, and the length passed counts it, here 1 + 4.
    std::string have = bytes_of_hex("04000001ff");
    ASSERT_EQ(bt_extract_have_cmd(have.data(), 5, &piece), 0);
    EXPECT_EQ(piece, 0x1FFu);

    BT_PIECE_DATA r{};
    std::string req = bytes_of_hex("06000000070000100000004000");
    ASSERT_EQ(bt_extract_request_cmd(req.data(), 13, &r), 0);
    EXPECT_EQ(r.index, 7u);
    EXPECT_EQ(r.begin, 0x1000u);
    EXPECT_EQ(r.length, 0x4000u);

    uint32_t index = 0, begin = 0;
    std::string head = bytes_of_hex("070000000200000010");
    ASSERT_EQ(bt_extract_piece_cmd(head.data(), 9, &index, &begin), 0);
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(begin, 16u);

    const uint8_t *field = nullptr;
    uint32_t count = 0;
    // count is in bytes, not pieces, and field starts past the id, so field[1] is the 80.
    std::string bf = bytes_of_hex("05ff80");
    ASSERT_EQ(bt_extract_bitfield_cmd(bf.data(), 3, &field, &count), 0);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(field[1], 0x80);

    uint16_t port = 0;
    std::string p = bytes_of_hex("091ae1");
    ASSERT_EQ(bt_extract_port_cmd(p.data(), 3, &port), 0);
    EXPECT_EQ(port, 6881);
}

namespace
{

enum class Parser { handshake, have, request, cancel, piece, port };

// Runs one parser and hands back only its return code; what it extracts lands in locals and is
// dropped.
int parse(Parser which, const std::string &d)
{
    const auto len = static_cast<uint32_t>(d.size());
    BT_HANDSHAKE hs;
    BT_PIECE_DATA block;
    uint32_t a = 0, b = 0;
    uint16_t port = 0;
    switch (which) {
    case Parser::handshake:
        return bt_extract_handshake_cmd(d.data(), len, &hs);
    case Parser::have:
        return bt_extract_have_cmd(d.data(), len, &a);
    case Parser::request:
        return bt_extract_request_cmd(d.data(), len, &block);
    case Parser::cancel:
        return bt_extract_cancel_cmd(d.data(), len, &block);
    case Parser::piece:
        return bt_extract_piece_cmd(d.data(), len, &a, &b);
    case Parser::port:
        return bt_extract_port_cmd(d.data(), len, &port);
    }
    // Reached only if a parser joins the enum without a case here; 0 then fails a row that expects
    // -1.
    return 0;
}

} // namespace

TEST(BtCmd, ParsersRefuseWrongLengthsAndForms)
{
    const std::string good = "\x13"
                             "BitTorrent protocol" +
                             std::string(48, '\0');
    std::string bad_first = good;
    bad_first[0] = 18;
    std::string bad_text = good;
    // Index 11 is the space between the two words, as the length byte is index 0. Size and first
    // byte stay right, so only the text comparison can refuse this one.
    bad_text[11] = 't';
    struct Case {
        const char *what;
        Parser parser;
        std::string data;
    };
    // The rows with a wrong id have the right length, 5 bytes for have and 13 for cancel, so only
    // the id check can refuse them.
    const Case cases[] = {
        {"handshake one byte short", Parser::handshake, good.substr(0, 67)},
        {"handshake one byte long", Parser::handshake, good + "x"},
        {"handshake first byte not 19", Parser::handshake, bad_first},
        {"handshake protocol text differs", Parser::handshake, bad_text},
        {"have with a trailing byte", Parser::have, bytes_of_hex("040000000100")},
        {"have one byte short", Parser::have, bytes_of_hex("04000001")},
        {"have of another id", Parser::have, bytes_of_hex("0500000001")},
        {"request with a trailing byte", Parser::request,
         bytes_of_hex("0600000000000000000000400000")},
        {"request one byte short", Parser::request, bytes_of_hex("060000000000000000000040")},
        {"cancel with a trailing byte", Parser::cancel,
         bytes_of_hex("0800000000000000000000400000")},
        {"cancel of a request id", Parser::cancel, bytes_of_hex("06000000000000000000004000")},
        {"piece head short", Parser::piece, bytes_of_hex("0700000000000000")},
        {"port long", Parser::port, bytes_of_hex("09000000")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(parse(c.parser, c.data), -1);
    }
    // The unaltered handshake passes, so the altered ones above fail for their one change and not
    // for their zero hash and peer id.
    EXPECT_EQ(parse(Parser::handshake, good), 0);
}

TEST(BtCmd, BitfieldMustFitThePieceCountExactly)
{
    const uint8_t nine_ok[] = {0xFF, 0x80};
    const uint8_t nine_spare[] = {0xFF, 0xC0};
    const uint8_t eight[] = {0xFF};
    EXPECT_EQ(bt_check_bitfield(nine_ok, 2, 9), 0);
    EXPECT_EQ(bt_check_bitfield(nine_spare, 2, 9), -1); // a bit past the last piece
    EXPECT_EQ(bt_check_bitfield(nine_ok, 1, 9), -1);    // too short
    EXPECT_EQ(bt_check_bitfield(eight, 1, 8), 0);
    EXPECT_EQ(bt_check_bitfield(nine_ok, 2, 8), -1); // too long
    EXPECT_EQ(bt_check_bitfield(nullptr, 0, 0), 0);
}

TEST(BtShared, PeerFamilies)
{
    auto id = [](const char *text) { return reinterpret_cast<const uint8_t *>(text); };
    // Two prefixes count as BitComet, -BC and exbc. The -LT id shows that a dash and two letters
    // alone do not make a UT peer.
    EXPECT_EQ(bt_is_bitcomet_peer(id("-BC0150-xxxxxxxxxxxx")), 1);
    EXPECT_EQ(bt_is_bitcomet_peer(id("exbcxxxxxxxxxxxxxxxx")), 1);
    EXPECT_EQ(bt_is_bitcomet_peer(id("-UT3000-xxxxxxxxxxxx")), 0);
    EXPECT_EQ(bt_is_UT_peer(id("-UT3000-xxxxxxxxxxxx")), 1);
    EXPECT_EQ(bt_is_UT_peer(id("-LT2080-xxxxxxxxxxxx")), 0);
}
