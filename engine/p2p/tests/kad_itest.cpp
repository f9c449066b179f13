// The engine's Kad node on a real UDP socket on 127.0.0.1, answering scripted
// Kad nodes: hellos, bootstrap answers, node requests, malformed packets, and
// a source lookup that follows a (packed) node answer, searches and publishes
// at the node that answered, and reports each search result with its own
// tags. Ticks run on the injected clock.
#include <zlib.h>

#include <mutex>
#include <vector>

#include "asyn_frame.h"
#include "dk_node_env.h"
#include "emule_tag.h"
#include "engine_call.h"
#include "kad_internal.h"
#include "ov_net.h"
#include "socket_proxy.h"
#include "timer_wheel.h"
#include "udp_peer.h"

namespace
{

std::mutex g_found_lock;
struct Found {
    uintptr_t user;
    std::string id;
    uint32_t ip;
    uint16_t port;
    size_t tags;
};
std::vector<Found> g_found;

void on_source(uintptr_t user, const uint8_t *id, void *tags)
{
    EMULE_TAG_LIST *list = static_cast<EMULE_TAG_LIST *>(tags);
    EMULE_TAG *ip = emule_tag_list_get(list, "\xFE", 1);
    EMULE_TAG *port = emule_tag_list_get(list, "\xFD", 1);
    std::lock_guard<std::mutex> guard(g_found_lock);
    g_found.push_back({user, std::string(reinterpret_cast<const char *>(id), 16),
                       ip ? (uint32_t)ip->value.number : 0,
                       port ? (uint16_t)port->value.number : (uint16_t)0, set_size(&list->tags)});
}

int kad_zlib_host(unsigned char *dst, unsigned long *dst_len, const unsigned char *src,
                  unsigned long src_len)
{
    return uncompress(dst, dst_len, src, src_len);
}

int32_t start_kad_modules(void *)
{
    int ret = init_socket_proxy_module();
    if (ret == 0)
        ret = emule_init_memory_slab();
    return ret == 0 ? dk_init_module() : ret;
}

int32_t stop_kad_modules(void *)
{
    dk_uninit_module();
    emule_uninit_memory_slab();
    return uninit_socket_proxy_module();
}

std::string le16(uint16_t v)
{
    return std::string{char(v & 0xFF), char(v >> 8)};
}

std::string le32(uint32_t v)
{
    return le16(uint16_t(v)) + le16(uint16_t(v >> 16));
}

// An id's wire form: each 4-byte group reversed.
std::string wire(const std::string &id)
{
    std::string out;
    for (size_t g = 0; g < id.size(); g += 4)
        out += std::string(id.rbegin() + (id.size() - g - 4), id.rbegin() + (id.size() - g));
    return out;
}

std::string contact(const std::string &id, uint16_t port, uint8_t version = 8)
{
    return wire(id) + le32(0x7F000001) + le16(port) + le16(4662) + char(version);
}

std::string kad(uint8_t opcode, const std::string &body)
{
    return std::string{char(0xE4), char(opcode)} + body;
}

std::string packed(uint8_t opcode, const std::string &body)
{
    uLongf size = compressBound(body.size());
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytef *>(out.data()), &size,
             reinterpret_cast<const Bytef *>(body.data()), body.size());
    out.resize(size);
    return std::string{char(0xE5), char(opcode)} + out;
}

std::string kid(uint8_t first, uint8_t last = 0)
{
    return id_of(first, last, 16);
}

class KadNode : public DkNode<DK_KAD, 16>
{
  protected:
    void SetUp() override
    {
        DkEnv::SetUp();
        g_found.clear();
        ov_set_local_ip(htonl(0x01020304)); // a public address: publishes carry tags
        set_customed_interface(OV_HOST_ZLIB_UNCOMPRESS,
                               reinterpret_cast<ov_host_fn>(kad_zlib_host));
        ASSERT_EQ(start_asyn_frame(start_kad_modules, nullptr, stop_kad_modules, nullptr), 0);
        run_on_engine([] { kad_register_res_handler(on_source); });
    }
    void TearDown() override
    {
        run_on_engine([] {
            dk_unregister_qeury(1, DK_KAD);
            dk_uninit_module();
        });
        stop_engine();
        ov_set_local_ip(0);
        DkEnv::TearDown();
    }
    uint16_t start_node(const std::string &hash, uint64_t size = 1000)
    {
        int ret = -5;
        uint16_t port = 0;
        run_on_engine([&] {
            ret = dk_register_qeury(u8(hash), 16, 1, uint32_t(size), uint32_t(size >> 32), DK_KAD);
            port = sh_get_udp_port(DK_KAD);
        });
        EXPECT_EQ(ret, 0);
        return port;
    }
    // The first datagram of that opcode (others are skipped), or "".
    static std::string recv_op(UdpPeer &peer, uint8_t opcode, int timeout_ms = 2000)
    {
        for (std::string m = peer.recv(timeout_ms); !m.empty(); m = peer.recv(timeout_ms)) {
            if (m.size() >= 2 && uint8_t(m[1]) == opcode)
                return m;
        }
        return "";
    }
};

TEST_F(KadNode, AnswersHellosAndNodeRequestsAndLearnsItsPeers)
{
    uint16_t node = start_node(kid(0x90));
    ASSERT_NE(node, 0);
    std::string me = wire(local_id());
    UdpPeer a, b, c;

    // Kad 2 hello: answered with the Kad 2 details, the sender learnt.
    a.send(node, kad(0x11, wire(kid(0x10, 1)) + le16(4662) + char(8)));
    std::string answer = recv_op(a, 0x19);
    std::string tags =
        std::string{3, 1, 0, char(0xF4), 0, 0, 0, 0} + std::string{3, 1, 0, char(0xF5), 0, 0, 0, 0};
    EXPECT_EQ(answer, kad(0x19, me + le16(22) + char(4) + char(2) + tags));
    // Kad 1 hello: the Kad 1 details with the bound port; the body is not read.
    b.send(node, kad(0x10, ""));
    answer = recv_op(b, 0x18);
    ASSERT_EQ(answer.size(), 2u + 25);
    EXPECT_EQ(answer.substr(2, 16), me);
    EXPECT_EQ(answer.substr(22, 5), le16(node) + le16(22) + char(0));
    // A Kad 1 bootstrap request: learnt, not answered.
    b.send(node, kad(0x00, contact(kid(0x20, 2), 1)));
    // A Kad 2 hello answer: learnt.
    c.send(node, kad(0x19, wire(kid(0x30, 3)) + le16(1) + char(8) + char(0)));
    ASSERT_TRUE(wait_table_size(3));
    EXPECT_EQ(recv_op(b, 0x08, 200), "");

    // A node request for 5 contacts gets the 3 known: 2 + 16 + 1 + 3 x 25 bytes.
    std::string target = wire(kid(0x11));
    a.send(node, kad(0x21, std::string(1, char(5)) + target + me));
    answer = recv_op(a, 0x29);
    ASSERT_EQ(answer.size(), 94u);
    EXPECT_EQ(answer.substr(2, 16), target);
    EXPECT_EQ(answer[18], 3);
    EXPECT_NE(answer.find(contact(kid(0x20, 2), b.port(), 2).substr(0, 24)), std::string::npos);
    // 21 contacts, none, or another receiver: no answer.
    a.send(node, kad(0x21, std::string(1, char(21)) + target + me));
    a.send(node, kad(0x20, std::string(1, char(0x20)) + target + me));
    a.send(node, kad(0x21, std::string(1, char(5)) + target + wire(kid(0x77))));
    EXPECT_EQ(recv_op(a, 0x29, 300), "");
}

TEST_F(KadNode, MalformedPacketsAreDroppedAndReceptionGoesOn)
{
    uint16_t node = start_node(kid(0x90));
    UdpPeer a;
    const std::vector<std::string> bad = {
        std::string(1, char(0xE4)),                        // no opcode
        std::string{char(0x99), 0x11},                     // unknown protocol
        kad(0x11, wire(kid(0x10)).substr(0, 10)),          // hello cut short
        std::string{char(0xE5), 0x11, 'n', 'o', 't', 'z'}, // packed but not zlib
        kad(0x09, wire(kid(0x10)) + le16(1) + char(8) + le16(2) + contact(kid(1), 5)), // cut list
        kad(0x21, std::string(1, char(5)) + wire(kid(0x11))),   // node request without receiver
        kad(0x3B, wire(kid(0x10)) + wire(kid(0x90)) + le16(1)), // search answer nobody asked for
        kad(0x77, "unknown opcode"),
        std::string{char(0xC5), 0x11}, // eMule packets are not Kad's
    };
    for (const std::string &packet : bad)
        a.send(node, packet);
    EXPECT_EQ(a.recv(300), "");
    // The bootstrap answer cut inside its list still taught its sender.
    EXPECT_EQ(table_size(), 1u);
    int codes[2] = {};
    run_on_engine([&] {
        codes[0] = kad_handle_packet(0x0100007F, 1, bad[1].data(), (uint32_t)bad[1].size());
        std::string far = kad(0x21, std::string(1, char(21)) + wire(kid(1)) + wire(kid(2)));
        codes[1] = kad_handle_packet(0x0100007F, 1, far.data(), (uint32_t)far.size());
    });
    EXPECT_EQ(codes[0], KAD_ERR_BAD_PACKET);
    EXPECT_EQ(codes[1], KAD_ERR_BAD_PACKET);
    // The node still answers.
    a.send(node, kad(0x11, wire(kid(0x10, 1)) + le16(4662) + char(8)));
    EXPECT_NE(recv_op(a, 0x19), "");
}

TEST_F(KadNode, SourceLookupFollowsAnswersSearchesAndReportsEachResult)
{
    std::string hash = kid(0x90, 5);
    uint16_t node = start_node(hash, 4290048001ull);
    UdpPeer a, b, stranger;
    // a becomes a table node, then the lookup seeds from the table.
    a.send(node, kad(0x11, wire(kid(0x91, 1)) + le16(4662) + char(8)));
    ASSERT_NE(recv_op(a, 0x19), "");
    ASSERT_TRUE(wait_table_size(1));
    tick();
    std::string request = recv_op(a, 0x21);
    ASSERT_EQ(request.size(), 2u + 1 + 16 + 16);
    EXPECT_EQ(request[2], 0x04);
    EXPECT_EQ(request.substr(3, 16), wire(hash));
    EXPECT_EQ(request.substr(19, 16), wire(kid(0x91, 1)));

    // The same answer from an address that was not asked is not taken; a's
    // answer (packed) names b.
    std::string body = wire(hash) + char(1) + contact(kid(0x90, 9), b.port());
    stranger.send(node, kad(0x29, body));
    a.send(node, packed(0x29, body));
    // b is asked next (and pinged as a named contact); a is searched and told of us.
    // Datagrams travel in real time: ticks go on (bounded) until b is asked.
    std::string b_request;
    for (int i = 0; i < 10 && b_request.empty(); ++i) {
        tick();
        b_request = recv_op(b, 0x21, 300);
    }
    EXPECT_NE(b_request, "");
    std::string search, publish;
    for (std::string m = a.recv(); !m.empty() && (search.empty() || publish.empty());
         m = a.recv()) {
        if (uint8_t(m[1]) == 0x34)
            search = m;
        if (uint8_t(m[1]) == 0x44)
            publish = m;
    }
    const uint64_t size = 4290048001ull;
    EXPECT_EQ(search,
              kad(0x34, wire(hash) + le16(0) + le32(uint32_t(size)) + le32(uint32_t(size >> 32))));
    // Above 4,290,048,000 bytes the size tag is 64-bit and the source type 4.
    std::string size_tag =
        std::string{0x0B, 1, 0, 0x02} + le32(uint32_t(size)) + le32(uint32_t(size >> 32));
    EXPECT_EQ(publish, kad(0x44, wire(hash) + wire(local_id()) + char(3) + size_tag +
                                     std::string{8, 1, 0, char(0xFD), 0, 0} +
                                     std::string{9, 1, 0, char(0xFF), 4}));
    {
        std::lock_guard<std::mutex> guard(g_found_lock);
        EXPECT_TRUE(g_found.empty());
    }
    // a answers the search with two results: each reported with its own tags.
    std::string r1 = wire(kid(0xA1)) + char(2) + std::string{3, 1, 0, char(0xFE)} +
                     le32(0x0A000001) + std::string{8, 1, 0, char(0xFD)} + le16(4662);
    std::string r2 = wire(kid(0xA2)) + char(1) + std::string{8, 1, 0, char(0xFD)} + le16(7);
    stranger.send(node, kad(0x3B, wire(kid(0x91, 1)) + wire(hash) + le16(2) + r1 + r2));
    a.send(node, kad(0x3B, wire(kid(0x91, 1)) + wire(hash) + le16(2) + r1 + r2));
    EXPECT_TRUE(wait_until([] {
        std::lock_guard<std::mutex> guard(g_found_lock);
        return g_found.size() >= 2;
    }));
    std::lock_guard<std::mutex> guard(g_found_lock);
    ASSERT_EQ(g_found.size(), 2u);
    EXPECT_EQ(g_found[0].user, 1u);
    EXPECT_EQ(g_found[0].id, kid(0xA1));
    EXPECT_EQ(g_found[0].ip, 0x0A000001u);
    EXPECT_EQ(g_found[0].port, 4662);
    EXPECT_EQ(g_found[0].tags, 2u);
    EXPECT_EQ(g_found[1].id, kid(0xA2));
    EXPECT_EQ(g_found[1].tags, 1u);
}

} // namespace
