// Peer pipes of a URL task against the peer double of testing/ on loopback:
// the task's origin trickles, the hub gives the file's ids, and a peer added
// to the task's connect manager (or connecting in by itself) serves ranges
// over the transport's TCP; the file equals the source. Peers that refuse,
// send a refused or oversized command, or a bad range, fail their pipe with
// the protocol's code while the task still finishes from the origin; an
// incoming peer for a file no task holds gets no answer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "connect_manager.h"
#include "engine_call.h"
#include "fake_hub_process.h"
#include "gq_api.h"
#include "nginx_server.h"
#include "ov_net.h"
#include "ov_number.h"
#include "ov_os.h"
#include "ov_settings.h"
#include "p2p_modules.h"
#include "p2p_resource.h"
#include "pt_internal.h"
#include "task_manager.h"
#include "task_wait_helper.h"
#include "temp_dir.h"
#include "test_process.h"
#include "wait_until.h"

namespace
{

const uint64_t k_size = 12ull * 1048576 + 4321; // above 10 MiB: the task leaves origin mode

class PeerDouble
{
  public:
    bool start(const std::vector<std::string> &args)
    {
        std::vector<std::string> argv = {"/usr/bin/python3",
                                         NIMBRA_TESTING_DIR "/fake_service_peer.py"};
        argv.insert(argv.end(), args.begin(), args.end());
        if (!process.start(argv, true))
            return false;
        port = uint16_t(std::stoi("0" + process.read_line(TestProcess::start_ms)));
        return true;
    }
    // Log lines until one contains text (bounded); all of them read so far.
    bool wait_for(const std::string &text, int timeout_ms = 30000)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (const std::string &line : lines)
            if (line.find(text) != std::string::npos)
                return true;
        while (std::chrono::steady_clock::now() < end) {
            std::string line = process.read_line(200);
            if (line.empty())
                continue;
            lines.push_back(line);
            if (line.find(text) != std::string::npos)
                return true;
        }
        return false;
    }
    size_t count(const std::string &text) const
    {
        size_t n = 0;
        for (const std::string &line : lines)
            n += line.find(text) != std::string::npos;
        return n;
    }
    TestProcess process;
    uint16_t port = 0;
    std::vector<std::string> lines;
};

class PeerPipeTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        content = pattern(k_size);
        ASSERT_TRUE(nginx.start("    limit_rate 256k;\n"));
        ASSERT_TRUE(write_whole_file(nginx.root() + "/big.bin", content));
        source_sha1 = sha1_of_file(nginx.root() + "/big.bin");
    }
    void TearDown() override
    {
        if (started)
            gq_uninit();
        if (started) {
            settings_uninitialize();
            gq_os_uninit();
        }
        ov_set_local_ip(0);
        nginx.stop();
    }

    static std::string pattern(uint64_t size)
    {
        std::string s(size, '\0');
        for (uint64_t i = 0; i < size; ++i)
            s[i] = char((i * 7 + (i >> 14)) & 0xFF);
        return s;
    }

    void start_engine(unsigned hub_port)
    {
        ASSERT_EQ(gq_os_init(nullptr), 0);
        ASSERT_EQ(settings_initialize(), 0);
        started = true;
        settings_set_str_item("res_query_setting.shub_addr", "127.0.0.1");
        settings_set_int_item("res_query_setting.shub_port", int32_t(hub_port));
        settings_set_int_item("ptl_setting.udp_port", 0);
        settings_set_int_item("ptl_setting.tcp_port", 0);
        ov_set_net_type(OV_NET_TYPE_WIFI);
        ov_set_local_ip(ov_inet_addr("127.0.0.1"));
        ASSERT_EQ(gq_init(nullptr), 0);
    }

    uint32_t start_task(void)
    {
        const std::string url = nginx.url("/big.bin"), &folder = dir.path();
        uint32_t id = 0;
        EXPECT_EQ(gq_create_new_task_by_url(url.c_str(), url.size(), nullptr, 0, nullptr, 0,
                                            folder.c_str(), folder.size(), nullptr, 0, &id),
                  0);
        EXPECT_EQ(gq_start_task(id), 0);
        return id;
    }

    // Waits until the hub's group content id reached the task.
    bool wait_gcid(uint32_t id)
    {
        return wait_until([&] {
            bool known = false;
            run_on_engine([&] {
                GQ_TASK *task = nullptr;
                if (tm_find_task(id, &task) == 0 && task) {
                    P2SP_TASK *p2sp = reinterpret_cast<P2SP_TASK *>(task);
                    known = dm_get_shub_gcid(&p2sp->data_manager, gcid) != 0;
                }
            });
            return known;
        });
    }

    int add_peer(uint32_t id, uint16_t port)
    {
        int ret = -1;
        run_on_engine([&] {
            GQ_TASK *task = nullptr;
            if (tm_find_task(id, &task) != 0 || !task)
                return;
            ret = cm_add_active_peer_resource(task->connect_manager, CM_MAIN_MANAGER,
                                              "FAKEPEER0000000V", gcid, k_size, 0,
                                              ov_inet_addr("127.0.0.1"), port, 0, 0, 0);
        });
        return ret;
    }

    // The last error of the task's resource for the peer at port (0 while none).
    uint32_t peer_error(uint32_t id, uint16_t port)
    {
        uint32_t error = 0;
        run_on_engine([&] {
            GQ_TASK *task = nullptr;
            if (tm_find_task(id, &task) != 0 || !task)
                return;
            CONNECT_MANAGER *cm = task->connect_manager;
            LIST *lists[] = {&cm->peer_candidates, &cm->peers_in_use, &cm->peer_standby,
                             &cm->peer_retries, &cm->peer_discards};
            for (LIST *list : lists)
                for (LIST_ITERATOR it = list_begin(list); it != list_end(list);
                     it = list_next(it)) {
                    auto *res = reinterpret_cast<RESOURCE *>(it->data);
                    if (p2p_resource_has_address(res, ov_inet_addr("127.0.0.1"), port) &&
                        res->last_error_code != 0)
                        error = res->last_error_code;
                }
        });
        return error;
    }

    uint32_t wait_peer_error(uint32_t id, uint16_t port)
    {
        uint32_t error = 0;
        wait_until([&] { return (error = peer_error(id, port)) != 0; });
        return error;
    }

    void expect_finished(uint32_t id)
    {
        GQ_TASK_INFO info = wait_task_end(id, 120);
        EXPECT_EQ(info.state, GQ_STATE_SUCCESS) << info.failure_code;
        EXPECT_EQ(sha1_of_file(dir.file("big.bin")), source_sha1);
        gq_stop_task(id);
        EXPECT_EQ(gq_delete_task(id), 0);
    }

    std::string gcid_hex(void) const
    {
        static const char k_digits[] = "0123456789abcdef";
        std::string out;
        for (uint8_t b : gcid) {
            out += k_digits[b >> 4];
            out += k_digits[b & 15];
        }
        return out;
    }

    TempDir dir;
    TestNginx nginx;
    std::string content;
    std::string source_sha1;
    uint8_t gcid[20] = {};
    bool started = false;
};

// Peers of each protocol generation serve most of the file while the origin
// trickles; the result equals the source. The newest also sends each unit's
// first block once at a wrong offset, which is read and not stored.
TEST_F(PeerPipeTest, PeerServesRangesIntoTheTask)
{
    const struct {
        const char *version;
        const char *mode;
    } cases[] = {{"62", "wrong_offset"}, {"57", "serve"}, {"53", "serve"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.version);
        FakeHub hub("keep", {}, {"--file=" + nginx.root() + "/big.bin"});
        ASSERT_NE(hub.port(), 0u);
        PeerDouble peer;
        ASSERT_TRUE(
            peer.start({"--file=" + nginx.root() + "/big.bin",
                        std::string("--version=") + c.version, std::string("--mode=") + c.mode}));
        start_engine(hub.port());
        uint32_t id = start_task();
        ASSERT_TRUE(wait_gcid(id));
        EXPECT_EQ(add_peer(id, peer.port), 0);
        expect_finished(id);
        gq_uninit();
        settings_uninitialize();
        gq_os_uninit();
        started = false;
        ASSERT_TRUE(peer.wait_for("\"closed\""));
        EXPECT_EQ(peer.count("\"id\": 100"), 1u);
        EXPECT_NE(peer.count("\"gcid\": \"" + gcid_hex() + "\""), 0u);
        EXPECT_GT(peer.count("\"id\": 106"), 100u); // most of the 770 units came from the peer
        std::remove(dir.file("big.bin").c_str());
    }
}

// Each misbehaving peer fails its pipe with the protocol's code; the task
// finishes from its origin.
TEST_F(PeerPipeTest, RefusingAndMalformedPeersFailTheirPipe)
{
    const struct {
        const char *mode;
        uint32_t error;
    } cases[] = {
        {"busy", 11271},           {"refuse", 11269},    {"cmd112", 11272},
        {"oversize", 0xFFFFFFFFu}, {"bad_range", 11276},
    };
    FakeHub hub("keep", {}, {"--file=" + nginx.root() + "/big.bin"});
    ASSERT_NE(hub.port(), 0u);
    start_engine(hub.port());
    uint32_t id = start_task();
    ASSERT_TRUE(wait_gcid(id));
    std::vector<PeerDouble> peers(sizeof cases / sizeof cases[0]);
    for (size_t i = 0; i < peers.size(); ++i) {
        SCOPED_TRACE(cases[i].mode);
        ASSERT_TRUE(peers[i].start(
            {"--file=" + nginx.root() + "/big.bin", std::string("--mode=") + cases[i].mode}));
        EXPECT_EQ(add_peer(id, peers[i].port), 0);
        EXPECT_EQ(wait_peer_error(id, peers[i].port), cases[i].error);
        // A refused handshake is not followed by the interested command.
        if (cases[i].error == 11271 || cases[i].error == 11269) {
            EXPECT_EQ(peers[i].count("\"id\": 102"), 0u);
        }
    }
    expect_finished(id);
}

// A peer connecting in for the task's file is answered and serves it; one for
// a file that no task holds is closed without an answer.
TEST_F(PeerPipeTest, IncomingPeers)
{
    FakeHub hub("keep", {}, {"--file=" + nginx.root() + "/big.bin"});
    ASSERT_NE(hub.port(), 0u);
    start_engine(hub.port());
    uint16_t port = 0;
    run_on_engine([&] { port = ptl_get_local_tcp_port(); });
    ASSERT_NE(port, 0);

    PeerDouble stranger;
    ASSERT_TRUE(
        stranger.start({"--file=" + nginx.root() + "/big.bin", "--connect=" + std::to_string(port),
                        "--gcid=" + std::string(40, 'a')}));
    ASSERT_TRUE(stranger.wait_for("\"closed\""));
    EXPECT_EQ(stranger.count("\"id\""), 0u);

    uint32_t id = start_task();
    ASSERT_TRUE(wait_gcid(id));
    PeerDouble peer;
    ASSERT_TRUE(peer.start({"--file=" + nginx.root() + "/big.bin",
                            "--connect=" + std::to_string(port), "--gcid=" + gcid_hex()}));
    ASSERT_TRUE(peer.wait_for("\"id\": 106"));
    EXPECT_NE(peer.count("\"id\": 101, \"version\": 62, \"result\": 0"), 0u);
    expect_finished(id);
}

} // namespace
