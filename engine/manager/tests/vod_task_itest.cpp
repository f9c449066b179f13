// Play-only VOD tasks through the gqm_ API: a file served by nginx (with a
// rate limit, so reads wait for data) read whole through gqm_read_vod_file,
// the task's info and its stop, and the kinds the core cannot play without a
// disk file, refused without leaving a core task behind.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "gq_api.h"
#include "gq_task.h"
#include "gqm_api.h"
#include "nginx_server.h"
#include "ov_errors.h"
#include "ov_net.h"
#include "scripted_http_server.h"
#include "temp_dir.h"
#include "vod_task.h"
#include "wait_until.h"

namespace
{

// The count passed in is the capacity of ids, 16, and the same variable carries the number of
// tasks back.
uint32_t core_task_count(void)
{
    uint32_t ids[16] = {};
    uint32_t count = 16;
    return gq_get_all_task_id(&count, ids) == 0 ? count : 0;
}

class VodTaskNginx : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // With nginx the first 64 KiB of a response go out unthrottled and the rest at 512 KiB/s,
        // so the reader catches up with the server and has to wait.
        ASSERT_TRUE(nginx_.start("limit_rate 512k; limit_rate_after 64k;"));
        ASSERT_EQ(gqm_init(sys_.path().c_str(), (uint32_t)sys_.path().size()), 0);
        ASSERT_EQ(gqm_init_network(0), 0);
        // Network start-up finishes in the background; a task created before the connected status
        // would depend on timing.
        ASSERT_TRUE(wait_until([] { return gqm_get_network_status() == OV_NET_STATUS_CONNECTED; }));
    }
    void TearDown() override
    {
        // The manager goes down first, while the network layer and the server it may still be
        // using are up.
        gqm_uninit();
        ov_uninit_network();
        nginx_.stop();
    }

    TestNginx nginx_;
    TempDir sys_;
};

TEST_F(VodTaskNginx, PlayOnlyTaskReadsTheServedBytes)
{
    // At the fixture's rate this takes about 2.7 s on one connection: (1500000 - 65536) / 524288.
    const std::string content = ScriptedHttpServer::pattern(1500000);
    ASSERT_TRUE(write_whole_file(nginx_.root() + "/movie.bin", content));
    const std::string url = nginx_.url("/movie.bin");
    GQM_CREATE_VOD_TASK create = {};
    create.create_type = GQM_CREATE_URL;
    create.url = url.c_str();
    create.url_length = (uint32_t)url.size();
    create.mode = 1;
    uint32_t id = 0;
    ASSERT_EQ(gqm_create_vod_task(&create, &id), 0);
    EXPECT_GT(id, (uint32_t)GQM_VOD_ID_BASE);

    std::string got;
    const uint64_t piece = 64 * 1024;
    std::string buffer(piece, '\0');
    // A failed read appends nothing, so the next round asks for the same offset again. 1500000
    // bytes make 22 full pieces and a last one of 58208, which is why length is cut to what is
    // left.
    ASSERT_TRUE(wait_until([&] {
        uint64_t left = content.size() - got.size();
        uint64_t length = left < piece ? left : piece;
        if (gqm_read_vod_file(id, got.size(), length, buffer.data(), 200) == 0)
            got.append(buffer.data(), length);
        return got.size() == content.size();
    }));
    // Compared as a bool so that a mismatch does not print both 1.5 MB strings.
    EXPECT_TRUE(got == content);

    // The core's snapshot catches up on its next refresh.
    GQM_TASK_INFO info = {};
    EXPECT_TRUE(wait_until(
        [&] { return gqm_get_task_info(id, &info) == 0 && info.file_size == content.size(); }));
    EXPECT_EQ(info.task_id, id);
    EXPECT_EQ(info.create_type, (uint32_t)GQM_CREATE_URL);
    EXPECT_EQ(info.no_disk, 1u);
    GQM_RUNNING_STATUS status = {};
    ASSERT_EQ(gqm_get_task_running_status(id, &status), 0);
    EXPECT_EQ(uint64_t{status.file_size}, content.size());
    // Nothing of the task is written next to the settings.
    EXPECT_EQ(access(sys_.file("movie.bin").c_str(), F_OK), -1);

    EXPECT_EQ(gqm_stop_vod_task(id), 0);
    // The second stop shows that the first one really removed the id rather than only pausing the
    // task.
    EXPECT_EQ(gqm_stop_vod_task(id), GQM_ERR_NO_TASK);
    uint32_t percent = 0;
    EXPECT_EQ(gqm_vod_get_buffer_percent(id, &percent), GQM_ERR_NO_TASK);
    EXPECT_EQ(core_task_count(), 0u);
}

TEST_F(VodTaskNginx, TorrentAndEd2kAreRefusedAndLeaveNothing)
{
    const std::string torrent = sys_.file("a.torrent");
    ASSERT_TRUE(write_whole_file(torrent, "d4:infod4:name1:ae"));
    const std::string link = "ed2k://|file|a.bin|1000|0123456789ABCDEF0123456789ABCDEF|/";
    GQM_CREATE_VOD_TASK bt = {};
    bt.create_type = GQM_CREATE_TORRENT;
    bt.torrent_path = torrent.c_str();
    bt.torrent_path_length = (uint32_t)torrent.size();
    bt.mode = 1;
    GQM_CREATE_VOD_TASK ed2k = {};
    ed2k.create_type = GQM_CREATE_ED2K;
    ed2k.url = link.c_str();
    ed2k.url_length = (uint32_t)link.size();
    ed2k.mode = 1;
    for (const GQM_CREATE_VOD_TASK *create : {&bt, &ed2k}) {
        // 7 is a marker: a refused create must leave the caller's id untouched.
        uint32_t id = 7;
        EXPECT_EQ(gqm_create_vod_task(create, &id), TM_ERR_NOT_FOR_KIND);
        EXPECT_EQ(id, 7u);
    }
    // Counted in the core itself, since a refusal seen through the manager would not reveal a task
    // left running below it.
    EXPECT_EQ(core_task_count(), 0u);
}

} // namespace
