// A player on a network name whose download fails: the code to report is
// written by the download reader (the engine failed the VOD task) and by
// the control thread (the open failed, the close), which meet on it. Under
// ThreadSanitizer this is the test that reaches both writers.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "gqm_api.h"
#include "nginx_server.h"
#include "ov_net.h"
#include "player_recording_host.h"
#include "temp_dir.h"
#include "zeb_play_report.h"
#include "zeb_port.h"

namespace
{

bool poll_until(const std::function<bool()> &cond, int limit_s = 60)
{
    for (int i = 0; i < limit_s * 100; ++i) {
        if (cond())
            return true;
        zeb_sleep(10000);
    }
    return cond();
}

class ZebPlayerNetwork : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(nginx_.start());
        ASSERT_EQ(gqm_init(sys_.path().c_str(), (uint32_t)sys_.path().size()), 0);
        ASSERT_EQ(gqm_init_network(0), 0);
        ASSERT_TRUE(poll_until([] { return gqm_get_network_status() == OV_NET_STATUS_CONNECTED; }));
        const std::string &d = download_.path();
        ASSERT_TRUE(poll_until([&] { return gqm_set_download_path(d.c_str(), d.size()) == 0; }));
        const std::string &c = cache_.path();
        ASSERT_TRUE(poll_until([&] { return gqm_set_vod_cache_path(c.c_str(), c.size()) == 0; }));
        static int host_runs_engine;
        ASSERT_EQ(zeb_obj_init(&host_runs_engine), 0);
        PlayerRecordingHost::take_engine_reports();
    }
    void TearDown() override
    {
        zeb_obj_uninit();
        gqm_uninit();
        ov_uninit_network();
        nginx_.stop();
    }

    TestNginx nginx_;
    TempDir sys_;
    TempDir download_;
    TempDir cache_;
};

// The server has no such file: with the origin as the only source and no
// hub configured, the engine fails the VOD task on the origin's 404. The
// download reader reports it through slot 12 and the code; the control
// thread's open fails and the close reports that code too.
TEST_F(ZebPlayerNetwork, FailedDownloadAndFailedOpenBothReport)
{
    zeb_obj_handle h = 0;
    for (int i = 0; i < 1000 && zeb_obj_creat(&h) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GT(h, 0);
    PlayerRecordingHost host(h);
    const std::string url = nginx_.url("/missing.flv");
    ASSERT_EQ(zeb_obj_load(h, url.c_str()), 0);
    ASSERT_TRUE(host.wait_for([&] { return host.cmd_calls(ZEB_CMD_SLOT_DOWNLOAD_FAILED) >= 1; }));
    EXPECT_EQ(host.cmd_code(ZEB_CMD_SLOT_DOWNLOAD_FAILED), ZEB_ERR_DOWNLOAD_FAILED);
    ASSERT_TRUE(host.wait_for([&] { return host.cmd_calls(ZEB_CMD_SLOT_OPENED) == 1; }));
    EXPECT_NE(host.cmd_code(ZEB_CMD_SLOT_OPENED), 0);
    EXPECT_EQ(zeb_obj_close(h), 0);
    ASSERT_TRUE(host.wait_for([&] { return host.cmd_calls(ZEB_CMD_SLOT_CLOSED) == 1; }));
    EXPECT_EQ(host.cmd_calls(ZEB_CMD_SLOT_CLOSING), 1);
    EXPECT_NE(host.cmd_code(ZEB_CMD_SLOT_CLOSING), 0);
    EXPECT_NE(nginx_.access_log().find(" 404 "), std::string::npos) << nginx_.access_log();
}

} // namespace
