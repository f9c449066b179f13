// The peer protocol's command codec against bytes written out by hand from
// the wire layout: each built command, decoding of every accepted form
// (older peer versions included), refusal of bad lengths and of every cut.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hex.h"
#include "ov_errors.h"
#include "p2p_cmd.h"

namespace
{

// The builders look at the kind to place the command, so no connection or callbacks are needed
// here.
PTL_DEVICE tcp_device(void)
{
    return PTL_DEVICE{PTL_KIND_TCP, nullptr, nullptr, nullptr, 0};
}

std::string hex_of(const char *buffer, uint32_t length)
{
    return to_hex(reinterpret_cast<const uint8_t *>(buffer), length);
}

// Builds with build on a TCP device and answers the bytes as hex.
template <typename CMD>
std::string built(int (*build)(char **, uint32_t *, PTL_DEVICE *, CMD *), CMD *cmd)
{
    // The hex copy is taken before the buffer is released, and the release goes through
    // ptl_free_cmd_buffer, the counterpart of the builders' allocation.
    PTL_DEVICE device = tcp_device();
    char *buffer = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(build(&buffer, &length, &device, cmd), 0);
    std::string out = hex_of(buffer, length);
    ptl_free_cmd_buffer(buffer);
    return out;
}

// Built from iterators, not from a C string, because the commands are full of zero bytes.
std::string bytes_of(const std::string &hex)
{
    std::vector<uint8_t> v = from_hex(hex);
    return std::string(v.begin(), v.end());
}

const char k_gcid_hex[] = "1111111111111111111111111111111111111111";
const char k_peer_id[] = "0123456789ABCDEV";

// Handshake of version 62 with address 127.0.0.1 and no trailing text.
std::string handshake_hex(const std::string &version_hex = "3e000000")
{
    // The length field counts the id byte but not the version and itself: 134 bytes in all give
    // 126, or 7e. Only the version can be swapped; the rest keeps the version 62 layout, so tests
    // of older peers pass a shorter length to the decoder instead.
    return version_hex + "7e000000" + "64" + "01000080" + "01" + "14000000" + k_gcid_hex +
           "0807060504030201" + "01" + "10000000" + to_hex((const uint8_t *)k_peer_id, 16) +
           "09000000" + to_hex((const uint8_t *)"127.0.0.1", 9) + "38040000" + "ff2f0500" +
           std::string(32, '0') + "01" + std::string(32, '0') + "69000000" + "04000000" + "00" +
           "00000000";
}

// The same handshake as handshake_hex in struct form; change both together. The header stays zero
// because the builder fills it.
P2P_HANDSHAKE_CMD our_handshake(void)
{
    P2P_HANDSHAKE_CMD cmd = {};
    cmd.session = 0x80000001u;
    cmd.flag1 = 1;
    std::memset(cmd.gcid, 0x11, sizeof cmd.gcid);
    cmd.file_size = 0x0102030405060708ull;
    cmd.flag2 = 1;
    std::memcpy(cmd.peer_id, k_peer_id, 16);
    cmd.address_length = 9;
    std::memcpy(cmd.address, "127.0.0.1", 9);
    cmd.tcp_port = 1080;
    cmd.tail.product_id = P2P_PRODUCT_ID;
    cmd.tail.reachable = 1;
    cmd.tail.capability = 105;
    cmd.tail.value = 4;
    return cmd;
}

std::string resp_hex(const std::string &version_hex, const std::string &text_part)
{
    // The length field is fixed at 4c whatever text_part holds. The decoding tests pass all the
    // same, since the decoder is bounded by the size it is given.
    return version_hex + "4c000000" + "65" + "00" + "10000000" +
           to_hex((const uint8_t *)k_peer_id, 16) + "ff2f0500" + std::string(32, '0') + "00" +
           std::string(32, '0') + "69000000" + "04000000" + "00" + text_part;
}

TEST(P2pCmd, BuildersWriteTheWireLayout)
{
    P2P_HANDSHAKE_CMD hs = our_handshake();
    EXPECT_EQ(built(build_handshake_cmd, &hs), handshake_hex());
    EXPECT_EQ(hs.header.length, 126u);

    P2P_HANDSHAKE_RESP_CMD resp = {};
    std::memcpy(resp.peer_id, k_peer_id, 16);
    resp.tail.product_id = P2P_PRODUCT_ID;
    resp.tail.capability = 105;
    resp.tail.value = 4;
    // Hex digits 8 to 15 are the length field. With an empty text the answer has 80 bytes, so the
    // builder writes 80 - 8 = 72, or 48 in hex.
    EXPECT_EQ(built(build_handshake_resp_cmd, &resp),
              resp_hex("3e000000", "00000000").replace(8, 8, "48000000"));

    P2P_INTERESTED_CMD interested = {P2P_CMD_HEADER{}, 1, 0, 0xFFFFFFFFu};
    EXPECT_EQ(built(build_interested_cmd, &interested), "3e0000000a00000066"
                                                        "01"
                                                        "00000000"
                                                        "ffffffff");
    P2P_INTERESTED_RESP_CMD ranges = {};
    EXPECT_EQ(built(build_interested_resp_cmd, &ranges), "3e0000000600000067"
                                                         "00"
                                                         "00000000");

    P2P_REQUEST_CMD request = {};
    request.flag = 1;
    request.offset = 0x4000;
    request.length = 0x4000;
    request.block = 8192;
    request.kind = 5;
    // 0x30 is 48: id 1, flag 1, offset 8, length 8, block 4, kind 1, then 24 zero bytes and one
    // more. Block 8192 is 0x2000, hence 00200000.
    EXPECT_EQ(built(build_request_cmd, &request), "3e000000300000006a"
                                                  "01"
                                                  "0040000000000000"
                                                  "0040000000000000"
                                                  "00200000"
                                                  "05" +
                                                      std::string(48, '0') + "00");

    // One struct serves all four builders in turn: each writes its own id, so what the one before
    // left in the header doesn't matter. Length 1 is the id byte alone.
    P2P_BARE_CMD bare = {};
    EXPECT_EQ(built(build_keepalive_cmd, &bare), "3e0000000100000069");
    EXPECT_EQ(built(build_cancel_cmd, &bare), "3e000000010000006c");
    EXPECT_EQ(built(build_cancel_resp_cmd, &bare), "3e000000010000006d");
    EXPECT_EQ(built(build_fin_resp_cmd, &bare), "3e0000000100000074");
}

// On a reliable-UDP device the command starts after the packet header room.
TEST(P2pCmd, NonTcpDeviceLeavesHeaderRoom)
{
    PTL_DEVICE device = tcp_device();
    device.kind = PTL_KIND_UDT;
    P2P_BARE_CMD bare = {};
    char *buffer = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(build_keepalive_cmd(&buffer, &length, &device, &bare), 0);
    // The returned length includes the header room, so the whole buffer can be handed on for
    // sending; the command itself is the same 9 bytes as over TCP.
    EXPECT_EQ(length, PTL_UDT_HEADER + 9u);
    EXPECT_EQ(hex_of(buffer + PTL_UDT_HEADER, 9), "3e0000000100000069");
    ptl_free_cmd_buffer(buffer);
}

TEST(P2pCmd, HandshakeDecodesEveryVersionAndRoundTrips)
{
    std::string full = bytes_of(handshake_hex());
    // Left uninitialised on purpose of the checks below: the string comparisons hold only if the
    // decoder itself writes the terminators after the peer id and the address.
    P2P_HANDSHAKE_CMD cmd;
    ASSERT_EQ(extract_handshake_cmd(full.data(), full.size(), &cmd), 0);
    P2P_HANDSHAKE_CMD want = our_handshake();
    EXPECT_EQ(cmd.session, want.session);
    EXPECT_EQ(0, std::memcmp(cmd.gcid, want.gcid, 20));
    EXPECT_EQ(cmd.file_size, want.file_size);
    EXPECT_STREQ(cmd.peer_id, k_peer_id);
    EXPECT_STREQ(cmd.address, "127.0.0.1");
    EXPECT_EQ(cmd.tcp_port, 1080u);
    EXPECT_EQ(cmd.tail.product_id, P2P_PRODUCT_ID);
    EXPECT_EQ(cmd.tail.reachable, 1);
    EXPECT_EQ(cmd.tail.capability, 105u);
    EXPECT_EQ(cmd.tail.value, 4u);

    // Version 51 ends right after the product id.
    std::string old = bytes_of(handshake_hex("33000000"));
    // Summed in wire order: header 9, session 4, flag 1, gcid 4 + 20, file size 8, flag 1, peer id
    // 4 + 16, address 4 + 9, port 4, product id 4, giving 88.
    size_t mandatory = 9 + 4 + 1 + 4 + 20 + 8 + 1 + 4 + 16 + 4 + 9 + 4 + 4;
    ASSERT_EQ(extract_handshake_cmd(old.data(), mandatory, &cmd), 0);
    EXPECT_EQ(cmd.tail.product_id, P2P_PRODUCT_ID);
    // cmd still held reachable = 1 from the version 62 decode, so 0 here shows that the decoder
    // clears the fields an older peer doesn't send.
    EXPECT_EQ(cmd.tail.reachable, 0);
    // Version 57 stops before the capability.
    std::string v57 = bytes_of(handshake_hex("39000000"));
    // 17 covers a 16-byte field and the reachable byte, the other 16 the field after it: 121
    // bytes, ending just where the capability would start.
    ASSERT_EQ(extract_handshake_cmd(v57.data(), mandatory + 17 + 16, &cmd), 0);
    EXPECT_EQ(cmd.tail.capability, 0u);
}

TEST(P2pCmd, HandshakeRefusesBadLengthsAndEveryCut)
{
    std::string full = bytes_of(handshake_hex());
    P2P_HANDSHAKE_CMD cmd;
    // At version 62 no field is optional, so even a prefix that lacks only the last byte of the
    // text length must be refused.
    for (size_t cut = 0; cut < full.size(); ++cut)
        EXPECT_EQ(extract_handshake_cmd(full.data(), cut, &cmd), P2P_ERR_BAD_COMMAND) << cut;
    // Each position is the low byte of a length field: 9 + 4 + 1 = 14, then 14 + 4 + 20 + 8 + 1 =
    // 47, then 47 + 4 + 16 = 67. The gcid and peer id lengths must be exactly 20 and 16.
    struct {
        size_t at;
        uint8_t value;
    } const bad[] = {
        {14, 21}, // gcid length
        {47, 15}, // peer id length
        {67, 24}, // address length
    };
    for (auto b : bad) {
        std::string broken = full;
        broken[b.at] = char(b.value);
        EXPECT_EQ(extract_handshake_cmd(broken.data(), broken.size(), &cmd), P2P_ERR_BAD_COMMAND)
            << b.at;
    }
}

TEST(P2pCmd, HandshakeAnswerForms)
{
    P2P_HANDSHAKE_RESP_CMD cmd;
    // A refusal decodes with nothing after the result.
    std::string busy = bytes_of("3e00000002000000656a");
    // Version 62 would normally require a peer id and a tail, but a result other than success ends
    // the command after 10 bytes.
    ASSERT_EQ(extract_handshake_resp_cmd(busy.data(), busy.size(), &cmd), 0);
    EXPECT_EQ(cmd.result, P2P_RESULT_BUSY);
    // A trailing text of 300 bytes from a version-60 peer: the first 255 kept.
    std::string text(300, 'x');
    // Marks the last byte that should be kept, index 254, so the checks catch a cut that is off by
    // one.
    text[254] = 'y';
    std::string v60 = bytes_of(resp_hex("3c000000", "2c010000")) + text;
    ASSERT_EQ(extract_handshake_resp_cmd(v60.data(), v60.size(), &cmd), 0);
    EXPECT_EQ(cmd.tail.text_length, 255u);
    EXPECT_EQ(cmd.tail.text[254], 'y');
    // The text field holds 255 bytes and a terminator; the longer text is shortened, not refused.
    EXPECT_EQ(cmd.tail.text[255], '\0');
    EXPECT_STREQ(cmd.peer_id, k_peer_id);
    // Version 59 has no text; cut anywhere in the accepted answer it is refused.
    std::string v59 = bytes_of(resp_hex("3b000000", ""));
    // Without a text the helper gives 76 bytes; version 59 also lacks the single byte before the
    // text length, which leaves 75.
    v59.resize(v59.size() - 1);
    ASSERT_EQ(extract_handshake_resp_cmd(v59.data(), v59.size(), &cmd), 0);
    for (size_t cut = 0; cut < v59.size(); ++cut)
        EXPECT_EQ(extract_handshake_resp_cmd(v59.data(), cut, &cmd), P2P_ERR_BAD_COMMAND) << cut;
    std::string bad_id = v59;
    // Byte 10 is the low byte of the peer id length, after 9 header bytes and the result: 16
    // becomes 17.
    bad_id[10] = 17;
    EXPECT_EQ(extract_handshake_resp_cmd(bad_id.data(), bad_id.size(), &cmd), P2P_ERR_BAD_COMMAND);
}

TEST(P2pCmd, InterestedAnswerRanges)
{
    // Two entries: sizes 0x21 (1-byte start 0x05, 2-byte length 0x0201),
    // then 0x88 (8 and 8 bytes).
    std::string bytes = bytes_of("3e0000001c0000006700"
                                 "02000000"
                                 "21"
                                 "05"
                                 "0102"
                                 "88"
                                 "0000010000000000"
                                 "ffffffffffffff7f");
    P2P_INTERESTED_RESP_CMD cmd;
    ASSERT_EQ(extract_interested_resp_cmd(bytes.data(), bytes.size(), &cmd), 0);
    ASSERT_EQ(cmd.range_count, 2u);
    uint64_t start = 0;
    uint64_t length = 0;
    // Each call reads the next entry and moves the cursor kept in cmd, so the order of these calls
    // matters. In the size byte the low half is the width of the start and the high half that of
    // the length: 0x21 means 1 and 2.
    ASSERT_EQ(extract_interested_range(&cmd, &start, &length), 0);
    EXPECT_EQ(start, 5u);
    EXPECT_EQ(length, 0x201u);
    ASSERT_EQ(extract_interested_range(&cmd, &start, &length), 0);
    EXPECT_EQ(start, 0x10000u);
    EXPECT_EQ(length, 0x7fffffffffffffffull);
    // Both entries are used up, so a third read runs off the end of the bytes; callers should stop
    // at range_count.
    EXPECT_EQ(extract_interested_range(&cmd, &start, &length), OV_ERR_BUFFER_SHORT);

    // A size above 8 bytes is refused; a cut entry fails with the cursor's code.
    std::string wide = bytes_of("3e000000080000006700"
                                "01000000"
                                "09");
    // The answer itself decodes, because entries are only checked when they are read. Size 09 asks
    // for a 9-byte start, more than 64 bits can hold.
    ASSERT_EQ(extract_interested_resp_cmd(wide.data(), wide.size(), &cmd), 0);
    EXPECT_EQ(extract_interested_range(&cmd, &start, &length), P2P_ERR_BAD_COMMAND);
    std::string cut = bytes_of("3e000000080000006700"
                               "01000000"
                               "2105");
    ASSERT_EQ(extract_interested_resp_cmd(cut.data(), cut.size(), &cmd), 0);
    // 21 promises a 1-byte start and a 2-byte length, but the bytes end after the start 05.
    EXPECT_EQ(extract_interested_range(&cmd, &start, &length), OV_ERR_BUFFER_SHORT);
    // Without a count the answer is malformed.
    EXPECT_EQ(extract_interested_resp_cmd(bytes.data(), 12, &cmd), P2P_ERR_BAD_COMMAND);
}

TEST(P2pCmd, DataHeaderByVersion)
{
    P2P_REQUEST_RESP_CMD cmd;
    std::string v62 = bytes_of("3e000000"
                               "20000000"
                               "6b"
                               "00"
                               "0040000000000000"
                               "00400000");
    ASSERT_EQ(extract_request_resp_cmd(v62.data(), v62.size(), &cmd), 0);
    EXPECT_EQ(cmd.offset, 0x4000u);
    EXPECT_EQ(cmd.data_length, 0x4000u);
    // The command is 22 bytes: header 9, result 1, offset 8, data length 4. One fewer cuts the
    // data length.
    EXPECT_EQ(extract_request_resp_cmd(v62.data(), v62.size() - 1, &cmd), P2P_ERR_BAD_COMMAND);
    std::string v53 = bytes_of("35000000"
                               "02400000"
                               "6b"
                               "00");
    ASSERT_EQ(extract_request_resp_cmd(v53.data(), v53.size(), &cmd), 0);
    // A version 53 header stops after the result and names no offset or data length. cmd held
    // 0x4000 from the decode above, so 0 shows it was reset.
    EXPECT_EQ(cmd.data_length, 0u);
    P2P_BARE_CMD bare;
    // Only the 9 header bytes are needed, and the id isn't compared: a data header passes as a
    // cancel answer, so the caller must choose the decoder by id beforehand.
    EXPECT_EQ(extract_cancel_resp_cmd(v53.data(), 9, &bare), 0);
    EXPECT_EQ(bare.header.id, P2P_CMD_REQUEST_RESP);
    EXPECT_EQ(extract_cancel_resp_cmd(v53.data(), 8, &bare), P2P_ERR_BAD_COMMAND);
}

} // namespace
