// The DHT node on real UDP sockets on 127.0.0.1: queries of other nodes
// answered, malformed datagrams dropped, a get_peers lookup through scripted
// nodes (nodes, then peers and an announce), and a lookup across a small
// network of engine nodes in child processes. Ticks run on the injected clock.
#include <arpa/inet.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "asyn_frame.h"
#include "dht_internal.h"
#include "dk_node_env.h"
#include "engine_call.h"
#include "ov_settings.h"
#include "socket_proxy.h"
#include "test_process.h"
#include "timer_wheel.h"
#include "udp_peer.h"

namespace
{

std::mutex g_peers_lock;
std::vector<std::pair<uintptr_t, std::string>> g_peers;

void on_peer(uintptr_t user, uint32_t ip, uint16_t port)
{
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &ip, text, sizeof text);
    std::lock_guard<std::mutex> guard(g_peers_lock);
    g_peers.push_back({user, std::string(text) + ":" + std::to_string(port)});
}

int32_t start_dht_modules(void *)
{
    int ret = init_socket_proxy_module();
    return ret == 0 ? dk_init_module() : ret;
}

int32_t stop_dht_modules(void *)
{
    dk_uninit_module();
    return uninit_socket_proxy_module();
}

std::string bstr(const std::string &s)
{
    return std::to_string(s.size()) + ":" + s;
}

// The string value that follows key in a bencoded message ("" when absent).
std::string dht_field(const std::string &msg, const std::string &key)
{
    size_t at = msg.find(bstr(key));
    if (at == std::string::npos)
        return "";
    at += bstr(key).size();
    size_t colon = msg.find(':', at);
    if (colon == std::string::npos || msg[at] < '0' || msg[at] > '9')
        return "";
    size_t length = std::strtoul(msg.substr(at, colon - at).c_str(), nullptr, 10);
    return msg.substr(colon + 1, length);
}

std::string compact_node(const std::string &id, uint16_t port)
{
    return id + std::string("\x7F\x00\x00\x01", 4) + char(port >> 8) + char(port & 0xFF);
}

std::string compact_peer(uint8_t last, uint16_t port)
{
    return std::string("\x0A\x00\x00", 3) + char(last) + char(port >> 8) + char(port & 0xFF);
}

std::string response(const std::string &t, const std::string &id, const std::string &extra)
{
    return "d1:rd2:id20:" + id + extra + "e1:t" + bstr(t) + "1:y1:re";
}

class DhtNode : public DkNode<DK_DHT, 20>
{
  protected:
    void SetUp() override
    {
        DkEnv::SetUp();
        {
            std::lock_guard<std::mutex> guard(g_peers_lock);
            g_peers.clear();
        }
        ASSERT_EQ(start_asyn_frame(start_dht_modules, nullptr, stop_dht_modules, nullptr), 0);
        run_on_engine([] { dht_register_res_handler(on_peer); });
    }
    void TearDown() override
    {
        run_on_engine([] {
            dk_unregister_qeury(1, DK_DHT);
            dk_unregister_qeury(2, DK_DHT);
            dk_uninit_module();
        });
        stop_engine();
        DkEnv::TearDown();
    }
    // Registers a lookup (making the manager) and answers the node's port.
    uint16_t start_node(const std::string &info_hash, uintptr_t user = 1)
    {
        int ret = -5;
        uint16_t port = 0;
        run_on_engine([&] {
            ret = dk_register_qeury(u8(info_hash), 20, user, 0, 0, DK_DHT);
            port = sh_get_udp_port(DK_DHT);
        });
        EXPECT_EQ(ret, 0);
        return port;
    }
};

TEST_F(DhtNode, AnswersQueriesAndLearnsTheirSenders)
{
    uint16_t node = start_node(id_of(0x55));
    ASSERT_NE(node, 0);
    std::string me = local_id();
    UdpPeer peer;
    std::string peer_id = id_of(0x70, 9);

    peer.send(node, "d1:ad2:id20:" + peer_id + "e1:q4:ping1:t2:aa1:y1:qe");
    std::string answer = peer.recv();
    EXPECT_EQ(answer, "d1:rd2:id20:" + me + "e1:t2:aa1:y1:re");
    EXPECT_EQ(table_size(), 1u);

    // find_node: the known node comes back as compact node information.
    peer.send(node, "d1:ad2:id20:" + peer_id + "6:target20:" + id_of(0x71) +
                        "e1:q9:find_node1:t2:bb1:y1:qe");
    answer = peer.recv();
    EXPECT_EQ(dht_field(answer, "nodes"), compact_node(peer_id, peer.port()));
    EXPECT_EQ(dht_field(answer, "t"), "bb");

    // get_peers: nodes and a 10-byte token, never values.
    peer.send(node, "d1:ad2:id20:" + peer_id + "9:info_hash20:" + id_of(0x72) +
                        "e1:q9:get_peers1:t2:cc1:y1:qe");
    answer = peer.recv();
    EXPECT_EQ(dht_field(answer, "token").size(), 10u);
    EXPECT_EQ(answer.find("6:values"), std::string::npos);
    EXPECT_EQ(dht_field(answer, "nodes").size(), 26u);

    // announce_peer is only answered.
    peer.send(node, "d1:ad2:id20:" + peer_id + "9:info_hash20:" + id_of(0x72) +
                        "4:porti1e5:token2:xxe1:q13:announce_peer1:t2:dd1:y1:qe");
    answer = peer.recv();
    EXPECT_EQ(answer, "d1:rd2:id20:" + me + "e1:t2:dd1:y1:re");
}

TEST_F(DhtNode, MalformedDatagramsAreDroppedAndReceptionGoesOn)
{
    uint16_t node = start_node(id_of(0x55));
    UdpPeer peer;
    std::string peer_id = id_of(0x70, 9);
    const std::vector<std::string> bad = {
        "",                                                 // empty datagram
        "not bencode at all, but long enough",              // parse error
        "li1ei2ei3ei4ei5ei6ei7ei8ee",                       // not a dictionary
        "d1:ad2:id20:" + peer_id + "e1:qi5e1:t2:aa1:y1:qe", // "q" not a string
        "d1:ad2:id20:" + peer_id + "e1:q4:ping1:y1:qe",     // no "t": no answer
        "d1:ad2:id20:" + peer_id + "6:target3:abce1:q9:find_node1:t2:aa1:y1:qe", // short key
        "d1:ad2:id20:" + peer_id + "e1:q5:other1:t2:aa1:y1:qe",                  // unknown query
        "d1:ad2:id3:abce1:q4:pong1:t2:aa1:y1:qe",                                // short id
        "d1:eli201e5:errore1:t2:aa1:y1:ee",                                      // an error message
        "d1:rd2:id20:" + peer_id + "e1:t3:1x21:y1:re",                           // "t" not digits
        "d1:ad2:id20:" + peer_id + "e1:q4:ping1:t2:aa1:y1:q",                    // cut short
    };
    for (const std::string &datagram : bad) {
        if (datagram.empty())
            peer.send(node, std::string());
        else
            peer.send(node, datagram);
    }
    EXPECT_EQ(peer.recv(300), "");
    // A known query without "t" is not answered, but its sender is learnt.
    EXPECT_EQ(table_size(), 1u);
    // The node still answers.
    peer.send(node, "d1:ad2:id20:" + peer_id + "e1:q4:ping1:t2:zz1:y1:qe");
    EXPECT_EQ(dht_field(peer.recv(), "t"), "zz");
}

TEST_F(DhtNode, LookupFollowsNodesReportsPeersAndAnnouncesOnce)
{
    std::string hash = id_of(0x90, 1);
    UdpPeer a, b, stranger;
    std::string a_id = id_of(0x91, 2), b_id = id_of(0x90, 3);
    uint16_t node = start_node(hash);
    uint32_t first_t = 0;
    run_on_engine([&] { first_t = dht_last_transaction() + 1; });

    // The torrent's node a is the first contact: pinged, then asked.
    LIST nodes;
    DK_NODE_ADDR addr = {htonl(INADDR_LOOPBACK), a.port()};
    run_on_engine([&] {
        list_init(&nodes);
        list_push(&nodes, reinterpret_cast<uintptr_t>(&addr));
        dht_add_routing_nodes(1, &nodes);
        list_clear(&nodes);
    });
    tick();
    std::string got = a.recv(), query;
    for (int i = 0; i < 3 && !got.empty(); ++i, got = a.recv(500)) {
        if (dht_field(got, "q") == "get_peers")
            query = got;
    }
    ASSERT_FALSE(query.empty());
    EXPECT_EQ(dht_field(query, "info_hash"), hash);
    std::string t = dht_field(query, "t");
    EXPECT_GE(std::strtoul(t.c_str(), nullptr, 10), first_t);

    // An answer with the right "t" from another address is not taken.
    stranger.send(node, response(t, id_of(0x10), "5:nodes26:" + compact_node(b_id, b.port())));
    // a answers with b (as an integer "t": the same key) and stays silent otherwise.
    a.send(node, "d1:rd2:id20:" + a_id + "5:nodes26:" + compact_node(b_id, b.port()) + "e1:ti" + t +
                     "e1:y1:re");
    // Both senders become table nodes once their datagrams are in.
    ASSERT_TRUE(wait_table_size(2));
    tick();
    std::string b_query;
    for (std::string m = b.recv(); !m.empty(); m = b.recv(300)) {
        if (dht_field(m, "q") == "get_peers")
            b_query = m;
    }
    ASSERT_FALSE(b_query.empty());

    // b answers as nodes that hold peers do (libtorrent among them): two
    // peers in "values" and "nodes" beside them. Both peers are reported,
    // and b gets one announce.
    UdpPeer c;
    b.send(node, response(dht_field(b_query, "t"), b_id,
                          "5:nodes26:" + compact_node(id_of(0x90, 4), c.port()) +
                              "5:token3:tok6:valuesl6:" + compact_peer(7, 6881) +
                              "6:" + compact_peer(8, 6882) + "e"));
    std::string announce;
    int announces = 0;
    for (std::string m = b.recv(); !m.empty(); m = b.recv(300)) {
        if (dht_field(m, "q") == "announce_peer") {
            announce = m;
            ++announces;
        }
    }
    EXPECT_EQ(announces, 1);
    EXPECT_EQ(dht_field(announce, "token"), "tok");
    EXPECT_EQ(dht_field(announce, "info_hash"), hash);
    EXPECT_NE(announce.find("4:porti" + std::to_string(node) + "e"), std::string::npos);
    std::lock_guard<std::mutex> guard(g_peers_lock);
    ASSERT_EQ(g_peers.size(), 2u);
    EXPECT_EQ(g_peers[0].second, "10.0.0.7:6881");
    EXPECT_EQ(g_peers[1].second, "10.0.0.8:6882");
    EXPECT_EQ(g_peers[0].first, 1u);
}

// The DHT port is below 1024 by default, which an unprivileged process may
// not bind: when binding the port and the ones after it fails, the socket
// takes a port from the system, and the node works on it.
TEST_F(DhtNode, RefusedPortFallsBackToASystemPort)
{
    // Every port the socket layer would walk through is taken.
    std::vector<std::unique_ptr<UdpPeer>> taken;
    uint16_t first = 0;
    for (int attempt = 0; attempt < 20 && taken.size() < 16; ++attempt) {
        taken.clear();
        taken.push_back(std::make_unique<UdpPeer>());
        first = taken[0]->port();
        for (uint16_t p = first + 1; p < first + 16; ++p) {
            auto peer = std::make_unique<UdpPeer>(p);
            if (peer->port() != p)
                break;
            taken.push_back(std::move(peer));
        }
    }
    ASSERT_EQ(taken.size(), 16u);
    run_on_engine([&] {
        dk_uninit_module();
        settings_set_int_item("dk_setting._dht_udp_port", first);
        dk_init_module();
        dht_register_res_handler(on_peer);
    });
    uint16_t node = start_node(id_of(0x55));
    EXPECT_NE(node, 0);
    EXPECT_TRUE(node < first || node >= first + 16) << node;
    UdpPeer peer;
    peer.send(node, "d1:ad2:id20:" + id_of(0x70, 9) + "e1:q4:ping1:t2:zz1:y1:qe");
    EXPECT_EQ(dht_field(peer.recv(), "t"), "zz");
}

TEST_F(DhtNode, RegistrationsClashAndManagerOutlivesItsLastQuery)
{
    start_node(id_of(0x55));
    int ret = 0;
    run_on_engine([&] { ret = dk_register_qeury(u8(id_of(0x55)), 20, 2, 0, 0, DK_DHT); });
    EXPECT_EQ(ret, DK_ERR_ALREADY_REGISTERED);
    run_on_engine([&] { ret = dk_register_qeury(u8(id_of(0x56)), 20, 1, 0, 0, DK_DHT); });
    EXPECT_EQ(ret, DK_ERR_ALREADY_REGISTERED);
    std::string id = local_id();
    run_on_engine([] { dk_unregister_qeury(1, DK_DHT); });
    for (int i = 0; i < 60; ++i)
        tick();
    bool alive = false;
    run_on_engine([&] { alive = rt_ptr(DK_DHT) != nullptr; });
    EXPECT_TRUE(alive);
    // A new query within that time reuses the table.
    start_node(id_of(0x57), 2);
    EXPECT_EQ(local_id(), id);
    run_on_engine([] { dk_unregister_qeury(2, DK_DHT); });
    for (int i = 0; i < 61; ++i)
        tick();
    run_on_engine([&] { alive = rt_ptr(DK_DHT) != nullptr; });
    EXPECT_FALSE(alive);
}

} // namespace
