// Hub packets: golden requests from the independent encoder, the AES step's
// edges, and the reply readers on well-formed, short and malformed replies.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include "core_engine_helper.h"
#include "hex.h"
#include "hub_bytes_helper.h"
#include "hub_protocol.h"
#include "ov_aes.h"
#include "ov_md5.h"
#include "ov_mem.h"
#include "ov_net.h"

namespace
{

const HUB_ENDPOINT k_hub = {"127.0.0.1", 3076};
// Twenty bytes is the length the reply readers demand of both ids; the different letters make a
// reader that swaps the two fail.
const std::string k_cid(20, 'c'), k_gcid(20, 'g');

class HubProtocol : public CoreTest
{
  protected:
    // The golden bytes depend on this state: the local peer has to be set and the sequence
    // counters back at zero before a request is built, so that the first server query gets number
    // 0.
    void SetUp() override
    {
        CoreTest::SetUp();
        use_golden_local_peer();
        hub_reset_sequences();
        ov_set_net_type(0);
    }
    void TearDown() override
    {
        // The net type outlives a test, and ReplyFraming leaves it at WAP, so it is put back here
        // as well as in SetUp.
        ov_set_net_type(0);
        CoreTest::TearDown();
    }
    // The packet behind the HTTP head; checks the head announces it.
    static std::string packet_of(char *buffer, uint32_t length)
    {
        std::string request(buffer, length);
        // The builders hand over a buffer that the caller must release with ov_free; the copy
        // above is what the rest works on, so a buffer can go through here only once.
        ov_free(buffer);
        size_t end = request.find("\r\n\r\n");
        EXPECT_NE(end, std::string::npos);
        // The head keeps its closing blank line, so even the last header still ends in the "\r\n"
        // that the searches below include.
        std::string head = request.substr(0, end + 4), packet = request.substr(end + 4);
        EXPECT_EQ(head.rfind("POST / HTTP/1.1\r\nHost: 127.0.0.1:3076\r\n", 0), 0u) << head;
        EXPECT_NE(head.find("Content-Length: " + std::to_string(packet.size()) + "\r\n"),
                  std::string::npos);
        EXPECT_NE(head.find("Content-Type: application/octet-stream\r\n"), std::string::npos);
        return packet;
    }
};

std::string hex_of(const std::string &s)
{
    return to_hex(reinterpret_cast<const uint8_t *>(s.data()), s.size());
}

TEST_F(HubProtocol, RequestsMatchTheGoldenPackets)
{
    auto golden = load_golden_packets();
    ASSERT_EQ(golden.size(), 4u);
    char *buffer = nullptr;
    // The 9 is a value no query here should return, so the check for 0 shows that the builder
    // wrote the number itself.
    uint32_t length = 0, seq = 9;

    const std::string url = "http://127.0.0.1/file.bin";
    HUB_SERVER_QUERY by_url = {2,
                               reinterpret_cast<const uint8_t *>(url.data()),
                               25,
                               nullptr,
                               0,
                               url.c_str(),
                               1,
                               0,
                               0,
                               0,
                               "http://127.0.0.1/"};
    ASSERT_EQ(build_query_server_res_cmd(&k_hub, &by_url, &buffer, &length, &seq), 0);
    EXPECT_EQ(seq, 0u);
    EXPECT_EQ(hex_of(packet_of(buffer, length)), golden["server_by_url"].cipher_hex);

    std::vector<uint8_t> gcid = from_hex("eac595780428c9883f50a3d1b1f2930a8cd23e7d");
    std::vector<uint8_t> cid = from_hex("3cbe300381af2d44f5246e803e5f9faca00b9e2a");
    // 0x100000005 needs more than 32 bits; cut to 32 it would become 5, the kind of loss a small
    // number would not reveal.
    HUB_SERVER_QUERY by_gcid = {
        5,  gcid.data(), 20, cid.data(), 0x100000005ull,    "http://127.0.0.1",
        20, 20,          3,  0,          "http://127.0.0.1"};
    ASSERT_EQ(build_query_server_res_cmd(&k_hub, &by_gcid, &buffer, &length, &seq), 0);
    // The second server query since the reset gets number 1, so these two builds must stay in this
    // order to match their golden packets.
    EXPECT_EQ(seq, 1u);
    EXPECT_EQ(hex_of(packet_of(buffer, length)), golden["server_by_gcid"].cipher_hex);

    std::vector<uint8_t> info = from_hex("59bd0a3ff43b32849b319e645d4798d8a5d1e889");
    ASSERT_EQ(build_query_bt_info_cmd(&k_hub, info.data(), 2, 7, 1, &buffer, &length, &seq), 0);
    std::string bt = packet_of(buffer, length);
    // The 12-byte packet head is not encrypted and comes on top: 12 + 64 = 76.
    EXPECT_EQ(bt.size(), 76u); // 61 body bytes pad to 64
    EXPECT_EQ(hex_of(bt), golden["bt_info"].cipher_hex);

    std::vector<uint8_t> ed2k = from_hex("ee4405f01389c98f37f64c09e2c3dc7f");
    ASSERT_EQ(build_query_emule_info_cmd(&k_hub, ed2k.data(), 3000000, &buffer, &length), 0);
    std::string emule = packet_of(buffer, length);
    // Again with the 12-byte head: 68 body bytes take 12 of padding to reach 80, and 12 + 80 = 92.
    EXPECT_EQ(emule.size(), 92u); // 68 body bytes pad to 80
    EXPECT_EQ(hex_of(emule), golden["emule_info"].cipher_hex);
}

TEST_F(HubProtocol, EncryptionPadsAWholeBlockAndDecryptionUndoesIt)
{
    // Encryption works in place and lengthens the packet, so the buffer holds 16 bytes more than
    // the length passed in. The 64 body bytes already fill four blocks, which is the case where a
    // whole block of padding is added.
    std::vector<uint8_t> packet(12 + 64 + 16, 0x41);
    packet[0] = 54;
    uint32_t length = 12 + 64;
    ASSERT_EQ(aes_encrypt(packet.data(), &length), 0);
    EXPECT_EQ(length, 92u);
    // 64 body bytes plus 16 of padding make 80; the 12-byte head is not counted in this field,
    // while length, at 92, includes it.
    EXPECT_EQ(packet[8], 80); // the length field holds the ciphertext length
    ASSERT_EQ(aes_decrypt(packet.data(), &length), 0);
    EXPECT_EQ(length, 76u);
    EXPECT_EQ(packet[75], 0x41);
}

TEST_F(HubProtocol, DecryptionChecksThePadByte)
{
    // A 28-byte packet: one cipher block whose last clear byte is chosen.
    for (uint8_t last : {0, 17, 16, 1}) {
        // The packet is 12 head bytes and one 16-byte block. The first eight head bytes must be
        // final before the key is made, because the key is their MD5; the length field at offset 8
        // stays out of it.
        uint8_t packet[28] = {54, 0, 0, 0, 1};
        uint8_t key[16], block[16] = {};
        block[15] = last;
        ov_md5_buffer(packet, 8, key);
        AES_CTX ctx;
        ASSERT_EQ(aes_init(&ctx, 16, key), 0);
        // The block is enciphered directly because aes_encrypt would add correct padding of its
        // own, and the bad values 0 and 17 could never be produced.
        aes_cipher(&ctx, block, packet + 12);
        uint32_t length = 28;
        // The pad byte tells how many bytes to drop: 1 leaves 27 and 16 leaves 12, the bare head.
        // For 16 the other 15 bytes of the block are zero and it still passes, so only the last
        // byte is checked.
        bool sound = last >= 1 && last <= 16;
        EXPECT_EQ(aes_decrypt(packet, &length), sound ? 0 : -1) << int(last);
        if (sound) {
            EXPECT_EQ(length, 28u - last);
        }
    }
    // 30 - 12 = 18 is no multiple of 16, so the packet counts as unencrypted: success, with the
    // length untouched. A bare head of 12 bytes, with no block at all, is an error instead.
    uint8_t clear[30] = {};
    uint32_t length = 30;
    EXPECT_EQ(aes_decrypt(clear, &length), 0); // not 12 plus blocks: clear text
    EXPECT_EQ(length, 30u);
    length = 12;
    EXPECT_EQ(aes_decrypt(clear, &length), -1);
}

// ---- replies --------------------------------------------------------------------------------

Bytes server_record(const std::string &url, uint8_t kind)
{
    // Builds one record with everything zero or empty but the URL and the last byte, then wraps it
    // in its own length prefix, as the server list expects.
    Bytes r;
    r.lp(url).lp("").u32(0).u8(0).u32(0).u8(0).u8(0).u8(0).u32(0).u8(0).u32(0).u8(0).u8(kind);
    return Bytes().lp(r.s);
}

Bytes server_reply(const std::vector<Bytes> &servers, const std::string &bcids,
                   const std::string &suffix)
{
    Bytes b;
    // The leading 1 marks a reply that carries data. The server count comes from the vector, so it
    // agrees with the records that follow.
    b.u8(1).u64(5000).lp(k_cid).u64(5000).u32(static_cast<uint32_t>(servers.size()));
    for (const Bytes &s : servers)
        b.raw(s.s);
    b.u8(0).lp(k_gcid).u32(16384).u32(2).u8(0).lp(bcids).u32(0);
    // 77 and 9 are the only nonzero values in this run of fields; a reader that is off by one
    // field returns 0 for reply_word or reply_byte.
    b.u32(0).u32(77).u32(0).u32(0).u32(0).u8(0).u32(0).u8(0).u8(9).u8(0).u8(0).u8(0);
    b.lp(suffix).u32(0).u8(0).u8(0);
    return b;
}

void count_server(void *context, const HUB_SERVER_RECORD *)
{
    // The context must point to an int that the test has set to zero; the record itself is not
    // looked at.
    ++*static_cast<int *>(context);
}

TEST_F(HubProtocol, ServerReplyFieldsAndSkippedServers)
{
    // The explicit length 3 keeps the zero byte inside the string; built from the literal alone it
    // would end after "h" and the case would be lost.
    Bytes b =
        server_reply({server_record("http://a/x", 0), server_record(std::string("h\0x", 3), 0),
                      server_record("http://c/y", 106)},
                     std::string(40, 'b'), "mp4");
    HUB_SERVER_REPLY r;
    int servers = 0;
    ASSERT_EQ(hub_parse_server_reply(b.data(), b.size(), &r, count_server, &servers), 0);
    EXPECT_EQ(servers, 2); // the URL with an embedded zero is skipped
    EXPECT_EQ(r.file_size, 5000u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(r.cid), 20), k_cid);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(r.gcid), 20), k_gcid);
    // 40 bytes are two block ids of 20; the length is in bytes, not in ids.
    EXPECT_EQ(r.bcid_length, 40u);
    EXPECT_EQ(r.block_size, 16384u);
    EXPECT_EQ(r.gcid_level, 2u);
    EXPECT_EQ(r.reply_word, 77u);
    EXPECT_EQ(r.reply_byte, 9);
    EXPECT_STREQ(r.suffix, "mp4");
    // Every shorter reply fails.
    for (uint32_t n = 0; n < b.size(); ++n)
        EXPECT_EQ(hub_parse_server_reply(b.data(), n, &r, nullptr, nullptr),
                  RES_QUERY_ERR_BAD_REPLY)
            << n;
}

TEST_F(HubProtocol, ServerReplyRejectsForbiddenLengths)
{
    // A reply must end exactly where its fields do, so one byte more fails even a "not found". 21
    // bytes of block ids are no multiple of 20. A URL of 1024 bytes fails the whole reply, whereas
    // one with an embedded zero only loses its own record.
    struct {
        const char *name;
        Bytes reply;
        int expected;
    } cases[] = {
        {"not found", Bytes().u8(0).u32(1).u32(0), 0},
        {"not found, flag 0", Bytes().u8(0).u32(0), 0},
        {"not found plus a byte", Bytes().u8(0).u32(1).u32(0).u8(0), RES_QUERY_ERR_BAD_REPLY},
        {"suffix of 16", server_reply({}, "", std::string(16, 's')), RES_QUERY_ERR_BAD_REPLY},
        {"torn block ids", server_reply({}, std::string(21, 'b'), ""), RES_QUERY_ERR_BAD_REPLY},
        {"URL of 1024", server_reply({server_record(std::string(1024, 'u'), 0)}, "", ""),
         RES_QUERY_ERR_BAD_REPLY},
    };
    for (auto &c : cases) {
        HUB_SERVER_REPLY r;
        EXPECT_EQ(hub_parse_server_reply(c.reply.data(), c.reply.size(), &r, nullptr, nullptr),
                  c.expected)
            << c.name;
    }
    Bytes bad_cid;
    bad_cid.u8(1).u64(1).lp(std::string(19, 'c'));
    HUB_SERVER_REPLY r;
    EXPECT_EQ(hub_parse_server_reply(bad_cid.data(), bad_cid.size(), &r, nullptr, nullptr),
              RES_QUERY_ERR_BAD_REPLY);
}

void collect_peer(void *context, const HUB_PEER_RECORD *p)
{
    // Stores a copy of the record, so the test can look at it after the parser has returned.
    static_cast<std::vector<HUB_PEER_RECORD> *>(context)->push_back(*p);
}

TEST_F(HubProtocol, PeerReplyBothRecordFormsAndABadPeerId)
{
    Bytes shortr, longr, bad;
    // The short form has one port and a single capability byte after the address.
    shortr.lp("PEER0000000000AV")
        .lp("skip")
        .raw(std::string("\x7f\x00\x00\x05", 4))
        .u16(3077)
        .u8(0x6A);
    // The long form has two ports, the TCP one first, an extra byte, and further on a 32-bit
    // capability, which is how 0x8000 fits.
    longr.lp("PEER1111111111BV")
        .lp("")
        .raw(std::string("\x7f\x00\x00\x06", 4))
        .u16(1)
        .u16(2)
        .u8(4)
        .u8(0);
    // The four bytes after the capability are accepted and ignored: the record's own length prefix
    // tells where the next one starts.
    longr.u32(0x8000).raw("tail");
    bad.lp("SHORTID").lp("").raw(std::string("\x7f\x00\x00\x07", 4)).u16(1).u8(1);
    auto reply = [&](std::vector<Bytes> records) {
        Bytes b;
        // Here 0 leads a reply with data and a lone 1 is a complete empty one, the reverse of the
        // server reply's first byte.
        b.u8(0).lp(k_cid).u64(99).lp(k_gcid).u8(0).u32(static_cast<uint32_t>(records.size()));
        for (Bytes &r : records)
            b.lp(r.s);
        // The chain yields a reference to the local b, but the lambda's deduced return type is a
        // plain Bytes, so a copy is returned. Declaring a reference return type would leave it
        // dangling.
        return b.u32(0).u16(0);
    };
    Bytes good = reply({shortr, longr});
    std::vector<HUB_PEER_RECORD> peers;
    HUB_PEER_REPLY r;
    ASSERT_EQ(hub_parse_peer_reply(good.data(), good.size(), &r, collect_peer, &peers), 0);
    ASSERT_EQ(peers.size(), 2u);
    EXPECT_EQ(std::string(peers[0].peer_id, 16), "PEER0000000000AV");
    // The address stays in network byte order, the bytes 7f 00 00 05 as they were sent, so it
    // compares directly with inet_addr.
    EXPECT_EQ(peers[0].ip, inet_addr("127.0.0.5"));
    EXPECT_EQ(peers[0].tcp_port, 3077);
    EXPECT_EQ(peers[0].capability, 0x6Au);
    EXPECT_EQ(peers[1].udp_port, 2);
    EXPECT_EQ(peers[1].extra, 4);
    EXPECT_EQ(peers[1].capability, 0x8000u);
    EXPECT_EQ(r.file_size, 99u);

    // The callback only appends, so without this the two peers of the good reply would spoil the
    // count below.
    peers.clear();
    Bytes with_bad = reply({shortr, bad, longr});
    EXPECT_EQ(hub_parse_peer_reply(with_bad.data(), with_bad.size(), &r, collect_peer, &peers),
              RES_QUERY_ERR_BAD_REPLY);
    // Records are delivered as they are read, so a caller can hold peers from a reply that then
    // fails; the good record behind the bad one is never reached.
    EXPECT_EQ(peers.size(), 1u); // those before the bad one were handed over

    Bytes none = Bytes().u8(1), none_plus = Bytes().u8(1).u8(0);
    EXPECT_EQ(hub_parse_peer_reply(none.data(), none.size(), &r, nullptr, nullptr), 0);
    EXPECT_EQ(hub_parse_peer_reply(none_plus.data(), none_plus.size(), &r, nullptr, nullptr),
              RES_QUERY_ERR_BAD_REPLY);
}

TEST_F(HubProtocol, TrackerAndBitTorrentReplies)
{
    // Tracker records follow the count directly, without the length prefix that wraps each record
    // of a peer reply; the 16 is the length of the peer id.
    Bytes t;
    t.u8(0)
        .u32(1)
        .u32(16)
        .raw("TRACK00000000AAV")
        .raw(std::string("\x7f\x00\x00\x05", 4))
        .u16(10)
        .u16(11);
    t.u8(1).u8(0).u32(0x8001).u32(0).u32(4242).u16(0);
    std::vector<HUB_PEER_RECORD> peers;
    HUB_PEER_REPLY r;
    ASSERT_EQ(hub_parse_tracker_reply(t.data(), t.size(), &r, collect_peer, &peers), 0);
    EXPECT_EQ(r.cookie, 4242u);
    ASSERT_EQ(peers.size(), 1u);
    EXPECT_EQ(peers[0].udp_port, 11);
    EXPECT_EQ(hub_parse_tracker_reply(t.data(), t.size() - 1, &r, nullptr, nullptr),
              RES_QUERY_ERR_BAD_REPLY);

    HUB_BT_INFO_REPLY bt;
    Bytes not_found = Bytes().u8(0);
    EXPECT_EQ(hub_parse_bt_info_reply(not_found.data(), not_found.size(), &bt), 0);
    Bytes info;
    info.u8(1).u32(1).u64(5000).lp(k_cid).lp("").u32(16384).u32(1).u32(99).lp(std::string(20, 'b'));
    ASSERT_EQ(hub_parse_bt_info_reply(info.data(), info.size(), &bt), 0);
    EXPECT_EQ(bt.further, 99u);
    // The empty string after the cid stands where the gcid goes; the reader accepts it and reports
    // it as a null pointer, which callers must test for.
    EXPECT_EQ(bt.gcid, nullptr);
    EXPECT_EQ(hub_parse_bt_info_reply(info.data(), info.size() - 1, &bt), RES_QUERY_ERR_BAD_REPLY);
    Bytes bad_cid;
    bad_cid.u8(1).u32(1).u64(5000).lp(std::string(19, 'c'));
    EXPECT_EQ(hub_parse_bt_info_reply(bad_cid.data(), bad_cid.size(), &bt),
              RES_QUERY_ERR_BAD_REPLY);

    // The eMule hub's reply is read with its 20-byte header.
    const std::string head(20, '\0');
    HUB_EMULE_INFO_REPLY e;
    Bytes none = Bytes().raw(head).u8(0);
    EXPECT_EQ(hub_parse_emule_info_reply(none.data(), none.size(), &e), 0);
    EXPECT_EQ(e.has_info, 0u);
    Bytes known;
    known.raw(head).u8(1).u32(1).lp(std::string(20, 'a')).lp("parts").lp(k_cid);
    known.lp(std::string(20, 'g')).u32(0).u32(0).u32(0);
    ASSERT_EQ(hub_parse_emule_info_reply(known.data(), known.size(), &e), 0);
    EXPECT_EQ(e.has_info, 1u);
    // The hash set comes with a length of its own, and the string is built from that rather than
    // from a terminating zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(e.hash_set), e.hash_set_length), "parts");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(e.gcid), 20), std::string(20, 'g'));
    EXPECT_EQ(hub_parse_emule_info_reply(known.data(), known.size() - 1, &e),
              RES_QUERY_ERR_BAD_REPLY);
    // 19 bytes are one short of the header, so this fails before there is even a flag to read.
    EXPECT_EQ(hub_parse_emule_info_reply(known.data(), 19, &e), RES_QUERY_ERR_BAD_REPLY);
    Bytes short_aich;
    // The reply runs on to its last field, so it is refused for a forbidden length and not for
    // being cut off.
    short_aich.raw(head).u8(1).u32(1).lp(std::string(19, 'a')).lp("").lp(k_cid);
    short_aich.lp(std::string(20, 'g')).u32(0).u32(0).u32(0);
    EXPECT_EQ(hub_parse_emule_info_reply(short_aich.data(), short_aich.size(), &e),
              RES_QUERY_ERR_BAD_REPLY);
}

void collect_cdn(void *context, const char *ip, uint32_t port)
{
    *static_cast<std::string *>(context) += std::string(ip) + ":" + std::to_string(port) + ";";
}

TEST_F(HubProtocol, CdnManagerText)
{
    // Nothing is reported until "</script>" has arrived, even if an entry is already complete, and
    // entries behind it are ignored. An address of 129 characters or a nine-digit port drops that
    // entry only; the reply still counts as good.
    struct {
        std::string text;
        int expected;
        std::string entries;
    } cases[] = {
        {"<script>[{ip:\"1.2.3.4\",port:80},{ip:\"5.6.7.8\",port:8080}]</script>", 0,
         "1.2.3.4:80;5.6.7.8:8080;"},
        {"<script>[{ip:\"1.2.3.4\",port:80}]", HUB_FRAME_MORE, ""},
        {"<script>[{ip:\"1.2.3.4\",port:80}]</script>{ip:\"9.9.9.9\",port:1}", 0, "1.2.3.4:80;"},
        {"<script>{ip:\"" + std::string(129, '1') + "\",port:80}</script>", 0, ""},
        {"<script>{ip:\"1.1.1.1\",port:123456789}</script>", 0, ""},
    };
    for (auto &c : cases) {
        // A fresh string for each case: the callback appends "ip:port;", so one comparison covers
        // the count, the order and the values.
        std::string entries;
        EXPECT_EQ(hub_parse_cdn_reply(c.text.data(), static_cast<uint32_t>(c.text.size()),
                                      collect_cdn, &entries),
                  c.expected)
            << c.text;
        EXPECT_EQ(entries, c.entries) << c.text;
    }
}

TEST_F(HubProtocol, ReplyFraming)
{
    // The 28 is the packet below: a 12-byte head, whose last word gives the body length 16, and
    // the 16 bytes themselves.
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 28\r\n\r\n";
    Bytes packet;
    packet.u32(65).u32(3).u32(16).raw(std::string(16, 'x'));
    std::string whole = head + packet.s;
    uint32_t head_length = 0, total = 0;
    for (size_t n : {size_t(10), head.size(), head.size() + 11})
        EXPECT_EQ(hub_frame_reply(whole.data(), static_cast<uint32_t>(n), &head_length, &total),
                  HUB_FRAME_MORE)
            << n;
    // Twelve bytes behind the HTTP head are enough, since the packet's length field is then
    // complete. The total is 39 + 12 + 16 = 67, known before any of the body is there.
    ASSERT_EQ(hub_frame_reply(whole.data(), static_cast<uint32_t>(head.size() + 12), &head_length,
                              &total),
              0);
    EXPECT_EQ(head_length, head.size());
    EXPECT_EQ(total, whole.size());

    // Content-Length still says 28, so the refusal comes from the packet's own length field, and
    // comes before the body is received.
    std::string large = head + Bytes().u32(54).u32(0).u32(1048576).s;
    EXPECT_EQ(
        hub_frame_reply(large.data(), static_cast<uint32_t>(large.size()), &head_length, &total),
        RES_QUERY_ERR_REPLY_TOO_LARGE);
    // The limit covers the HTTP head and the packet head too: with 39 and 12 bytes of them, a body
    // of 1048525 makes exactly 1048576, which is still accepted.
    std::string just = head + Bytes().u32(54).u32(0).u32(1048576 - 12 - head.size()).s;
    EXPECT_EQ(
        hub_frame_reply(just.data(), static_cast<uint32_t>(just.size()), &head_length, &total), 0);

    std::string wap = "HTTP/1.1 200 OK\r\nContent-Type: text/vnd.wap.wml\r\n\r\n";
    // With the net type set to WAP, a reply of type text/vnd.wap.wml is reported as a page from
    // its head alone, with no packet behind it.
    ov_set_net_type(OV_NET_TYPE_WAP);
    EXPECT_EQ(hub_frame_reply(wap.data(), static_cast<uint32_t>(wap.size()), &head_length, &total),
              HUB_FRAME_WAP_PAGE);
}

} // namespace
