// One file from four mirrors on four loopback addresses, each held as a
// whole to one rate (tests/data/shaped_mirror.py): a URL task on the first
// mirror, the three others added as further servers the way the manager
// adds them. Every mirror, the first one included after its whole-file
// answer is cut, must keep serving ranges to the end: what each sent, by
// its own log, is a fair part of the file.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "connect_manager.h"
#include "gq_api.h"
#include "ov_net.h"
#include "p2sp_task.h"
#include "scripted_http_server.h"
#include "task_wait_helper.h"
#include "temp_dir.h"
#include "test_process.h"

namespace
{

constexpr int k_mirror_count = 4;
constexpr uint64_t k_mirror_file_size = 24ull * 1048576 + 777;
constexpr uint64_t k_mirror_rate = 2ull * 1048576; // bytes a second, each mirror as a whole

// One reply of a mirror, from its log; times in ms of the monotonic clock
// that every mirror shares.
struct MirrorReply {
    uint64_t start, sent, began, ended;
};

class ShapedMirror
{
  public:
    bool start(const std::string &address, const std::string &file, const std::string &log)
    {
        address_ = address;
        log_ = log;
        std::string script = std::string(NIMBRA_TEST_DATA_DIR) + "/shaped_mirror.py";
        if (!process_.start(
                {"/usr/bin/python3", script, address, file, std::to_string(k_mirror_rate), log},
                true))
            return false;
        port_ = std::atoi(process_.read_line(TestProcess::start_ms).c_str());
        return port_ != 0;
    }
    std::string url(void) const
    {
        return "http://" + address_ + ":" + std::to_string(port_) + "/m.bin";
    }
    std::vector<MirrorReply> replies(void) const
    {
        std::vector<MirrorReply> out;
        std::ifstream in(log_);
        MirrorReply r = {};
        uint64_t asked = 0;
        int ranged = 0;
        while (in >> r.start >> asked >> r.sent >> ranged >> r.began >> r.ended)
            out.push_back(r);
        return out;
    }

  private:
    TestProcess process_;
    std::string address_;
    std::string log_;
    int port_ = 0;
};

// The further servers as the manager hands them to a task.
int add_manager_server(uint32_t id, const std::string &url)
{
    GQ_TASK_RESOURCE res = {};
    res.kind = 0;
    res.file_index = CM_MAIN_MANAGER;
    res.server.url = url.c_str();
    res.server.url_length = static_cast<uint32_t>(url.size());
    return gq_add_task_resource(id, &res);
}

// The network types the application gives while a network is up: cellular
// or Wi-Fi. Below cellular the further servers alone would carry the task.
class P2spMirrors : public ::testing::TestWithParam<uint32_t>
{
  protected:
    void SetUp() override { ASSERT_EQ(gq_init(nullptr), 0); }
    void TearDown() override
    {
        gq_uninit();
        ov_set_net_type(0);
    }
    TempDir dir;
};

TEST_P(P2spMirrors, EveryMirrorServesItsShareToTheEnd)
{
    ov_set_net_type(GetParam());
    const std::string file = dir.path() + "/served.bin";
    ASSERT_TRUE(write_whole_file(file, ScriptedHttpServer::pattern(k_mirror_file_size)));
    std::vector<ShapedMirror> mirrors(k_mirror_count);
    for (int i = 0; i < k_mirror_count; ++i)
        ASSERT_TRUE(mirrors[i].start("127.0.0." + std::to_string(i + 1), file,
                                     dir.path() + "/mirror" + std::to_string(i) + ".log"));
    const std::string url = mirrors[0].url();
    const std::string folder = dir.path();
    uint32_t id = 0;
    ASSERT_EQ(gq_create_new_task_by_url(url.c_str(), url.size(), nullptr, 0, nullptr, 0,
                                        folder.c_str(), folder.size(), nullptr, 0, &id),
              0);
    ASSERT_EQ(gq_start_task(id), 0);
    for (int i = 1; i < k_mirror_count; ++i)
        ASSERT_EQ(add_manager_server(id, mirrors[i].url()), 0);
    GQ_TASK_INFO info = wait_task_end(id, 240);
    ASSERT_EQ(info.state, GQ_STATE_SUCCESS) << std::hex << info.failure_code;
    gq_stop_task(id);
    EXPECT_EQ(gq_delete_task(id), 0);

    std::vector<std::vector<MirrorReply>> replies;
    std::ostringstream listing;
    for (const ShapedMirror &m : mirrors) {
        replies.push_back(m.replies());
        listing << "\nmirror " << replies.size() << ":";
        for (const MirrorReply &r : replies.back())
            listing << " " << r.start << "+" << r.sent << " [" << r.began << ", " << r.ended << "]";
    }
    SCOPED_TRACE(listing.str());
    ASSERT_FALSE(replies[0].empty());
    // The first mirror's first answer, for the whole file, is cut once the
    // others are given work.
    const uint64_t cut = replies[0].front().ended;
    for (int i = 0; i < k_mirror_count; ++i) {
        uint64_t sent = 0;
        bool after_cut = false;
        for (const MirrorReply &r : replies[i]) {
            sent += r.sent;
            after_cut = after_cut || (r.began >= cut && r.sent != 0);
        }
        // A quarter each when all run to the end at one rate; a sixteenth
        // leaves room for the start (the first mirror alone until the others
        // are given work), the duplicate work at the end and a busy machine
        // that starts one mirror's connections late.
        EXPECT_GE(sent, k_mirror_file_size / 16) << "mirror " << i + 1;
        // Every mirror, the first one included, still serves once the whole
        // answer was cut.
        EXPECT_TRUE(after_cut) << "mirror " << i + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(NetworkTypes, P2spMirrors,
                         ::testing::Values(uint32_t{OV_NET_TYPE_CELLULAR},
                                           uint32_t{OV_NET_TYPE_WIFI}));

} // namespace
