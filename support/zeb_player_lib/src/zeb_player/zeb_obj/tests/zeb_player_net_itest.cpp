// A player on a network input whose download fails mid-play: the movie is
// served by nginx on loopback at a limited rate through an engine VOD task;
// once the player is playing, the served file is cut short and removed, so
// the engine's reconnects meet 404 and the task fails. The download reader
// thread then reports the failure into the player that the control thread
// also writes (the report code both threads set), and the close carries it.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "gqm_api.h"
#include "media_fixture.h"
#include "nginx_server.h"
#include "ov_net.h"
#include "player_recording_host.h"
#include "temp_dir.h"
#include "wait_until.h"

namespace
{

class ZebPlayerNet : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // A streamable container, so opening reads from the front only. At
        // about 18 MB it is far more than the engine's pipes (fifteen at
        // most) get before nginx slows them, so the download is still going
        // when the file is cut.
        movie_ = make_media("net_movie.mkv", "-f lavfi -i testsrc2=size=640x480:rate=25 -t 30 "
                                             "-c:v mpeg4 -q:v 1 -g 25");
        ASSERT_FALSE(movie_.empty());
        // Opening reads the first bytes at once; the rest trickles in.
        ASSERT_TRUE(nginx_.start("limit_rate 40k; limit_rate_after 256k;"));
        served_ = nginx_.root() + "/movie.mkv";
        ASSERT_TRUE(write_whole_file(served_, read_whole_file(movie_)));
        ASSERT_EQ(gqm_init(sys_.path().c_str(), uint32_t(sys_.path().size())), 0);
        ASSERT_EQ(gqm_init_network(0), 0);
        ASSERT_TRUE(wait_until([] { return gqm_get_network_status() == OV_NET_STATUS_CONNECTED; }));
        const std::string &d = download_.path();
        ASSERT_TRUE(wait_until([&] { return gqm_set_download_path(d.c_str(), d.size()) == 0; }));
        const std::string &c = cache_.path();
        ASSERT_TRUE(wait_until([&] { return gqm_set_vod_cache_path(c.c_str(), c.size()) == 0; }));
        static int host_runs_engine;
        ASSERT_EQ(zeb_obj_init(&host_runs_engine), 0);
        zeb_global_video_refresh_enabled(0);
    }
    void TearDown() override
    {
        zeb_global_video_refresh_enabled(1);
        zeb_obj_uninit();
        gqm_uninit();
        ov_uninit_network();
        nginx_.stop();
    }

    std::string movie_;
    std::string served_;
    TestNginx nginx_;
    TempDir sys_;
    TempDir download_;
    TempDir cache_;
};

TEST_F(ZebPlayerNet, DownloadFailingMidPlayIsReportedAndCarriedToTheClose)
{
    zeb_obj_handle h = 0;
    ASSERT_EQ(zeb_obj_creat(&h), 0);
    PlayerRecordingHost host(h);
    ASSERT_EQ(zeb_obj_load(h, nginx_.url("/movie.mkv").c_str()), 0);
    ASSERT_TRUE(host.wait_for([&] { return host.cmd_calls(ZEB_CMD_SLOT_OPENED) == 1; }));
    ASSERT_EQ(host.cmd_code(ZEB_CMD_SLOT_OPENED), 0);
    ASSERT_EQ(zeb_obj_play(h), 0);
    ASSERT_TRUE(host.wait_for([&] { return host.cmd_calls(ZEB_CMD_SLOT_PLAY) == 1; }));

    // Cutting the file under nginx ends the reply being sent (it no longer
    // has the bytes it announced); removing it makes every retry a 404.
    ASSERT_EQ(truncate(served_.c_str(), 0), 0);
    ASSERT_EQ(unlink(served_.c_str()), 0);
    ASSERT_TRUE(host.wait_for([&] { return host.cmd_calls(ZEB_CMD_SLOT_DOWNLOAD_FAILED) >= 1; }))
        << nginx_.access_log();
    EXPECT_EQ(host.cmd_code(ZEB_CMD_SLOT_DOWNLOAD_FAILED), ZEB_ERR_DOWNLOAD_FAILED);

    ASSERT_EQ(zeb_obj_close(h), 0);
    ASSERT_TRUE(host.wait_for([&] { return host.cmd_calls(ZEB_CMD_SLOT_CLOSED) == 1; }));
    EXPECT_EQ(host.cmd_code(ZEB_CMD_SLOT_CLOSING), ZEB_ERR_DOWNLOAD_FAILED);
    EXPECT_EQ(host.cmd_code(ZEB_CMD_SLOT_CLOSED), ZEB_ERR_DOWNLOAD_FAILED);
}

} // namespace
