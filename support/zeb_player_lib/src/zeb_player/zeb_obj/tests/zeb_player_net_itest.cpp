// A player on a network input whose download fails mid-play: the movie is
// served by nginx on loopback at a limited rate through an engine VOD task;
// once the player is playing, the served file is cut short and removed, so
// the engine's reconnects meet 404 and the task fails. The download reader
// thread then reports the failure into the player that the control thread
// also writes (the report code both threads set), and the close carries it.
// A short movie served whole plays to its end, also when a new player opens
// it and seeks before it plays, as a host changing streams does.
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

// The engine and the player library, and nginx serving `movie` as
// /movie.mkv with `rate` as its server lines.
class ZebPlayerNetBase : public ::testing::Test
{
  protected:
    void serve(const std::string &movie, const char *rate)
    {
        movie_ = movie;
        ASSERT_FALSE(movie_.empty());
        ASSERT_TRUE(nginx_.start(rate));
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
        players_.close_open();
        zeb_global_video_refresh_enabled(1);
        zeb_obj_uninit();
        gqm_uninit();
        ov_uninit_network();
        nginx_.stop();
    }

    TestPlayers players_;
    std::string movie_;
    std::string served_;
    TestNginx nginx_;
    TempDir sys_;
    TempDir download_;
    TempDir cache_;
};

class ZebPlayerNet : public ZebPlayerNetBase
{
  protected:
    void SetUp() override
    {
        // A streamable container, so opening reads from the front only. At
        // about 18 MB it is far more than the engine's pipes (fifteen at
        // most) get before nginx slows them, so the download is still going
        // when the file is cut. Opening reads the first bytes at once; the
        // rest trickles in.
        ASSERT_NO_FATAL_FAILURE(
            serve(make_media("net_movie.mkv", "-f lavfi -i testsrc2=size=640x480:rate=25 -t 30 "
                                              "-c:v mpeg4 -q:v 1 -g 25"),
                  "limit_rate 40k; limit_rate_after 256k;"));
    }
};

TEST_F(ZebPlayerNet, DownloadFailingMidPlayIsReportedAndCarriedToTheClose)
{
    zeb_obj_handle h = 0;
    ASSERT_EQ(zeb_obj_creat(&h), 0);
    PlayerRecordingHost &host = *players_.keep(h);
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

// A short movie with sound in two colours, served whole at once. One
// colour compresses to little: the demuxer holds much of the movie in its
// buffer, so a seek reads before it moves the input.
class ZebPlayerNetShort : public ZebPlayerNetBase
{
  protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(serve(short_movie("red"), "limit_rate 2m;"));
        ASSERT_TRUE(
            write_whole_file(nginx_.root() + "/high.mkv", read_whole_file(short_movie("blue"))));
    }

    static std::string short_movie(const std::string &colour)
    {
        return make_media("net_short_" + colour + ".mkv",
                          "-f lavfi -i color=c=" + colour +
                              ":size=160x120:rate=10 -f lavfi -i sine=frequency=440 -t 6 "
                              "-c:v libx264 -preset ultrafast -g 10 -pix_fmt yuv420p -c:a aac");
    }

    // Opens a served movie on a new player, once the last one has ended,
    // as a cloud play does: by a record with its size.
    PlayerRecordingHost *open(const std::string &name)
    {
        zeb_obj_handle h = 0;
        EXPECT_TRUE(wait_until([&] { return zeb_obj_creat(&h) == 0; }));
        PlayerRecordingHost *host = players_.keep(h);
        zeb_movie_info info{};
        snprintf(info.url, sizeof(info.url), "%s", nginx_.url("/" + name).c_str());
        info.file_size = read_whole_file(nginx_.root() + "/" + name).size();
        EXPECT_EQ(zeb_obj_load_by_movie_info(h, &info), 0);
        EXPECT_TRUE(host->wait_for([&] { return host->cmd_calls(ZEB_CMD_SLOT_OPENED) == 1; }));
        EXPECT_EQ(host->cmd_code(ZEB_CMD_SLOT_OPENED), 0);
        return host;
    }

    // Waits for the end and checks the position reads the length.
    static void expect_end(PlayerRecordingHost &host)
    {
        int64_t length = 0;
        ASSERT_EQ(zeb_obj_get_file_len_by_second(host.handle(), &length), 0);
        EXPECT_EQ(length, 6);
        // Twice the movie's length is far more than its play takes.
        ASSERT_TRUE(host.wait_for([&] { return host.cmd_calls(ZEB_CMD_SLOT_END) == 1; }, 12));
        int64_t position = -1;
        EXPECT_EQ(zeb_obj_get_play_pos_by_second(host.handle(), &position), 0);
        EXPECT_EQ(position, length);
    }
};

TEST_F(ZebPlayerNetShort, PlaysToItsEnd)
{
    auto host = open("movie.mkv");
    ASSERT_EQ(zeb_obj_play(host->handle()), 0);
    expect_end(*host);
    close_and_wait(*host);
}

// A host that changes streams closes the player, opens the next one and
// seeks it to where the last one was, without asking it to play; early in
// the movie or in its last seconds, the play ends at the length.
TEST_F(ZebPlayerNetShort, ReopenedAndSoughtBeforePlayEndsAtItsLength)
{
    for (int64_t at : {1, 4}) {
        SCOPED_TRACE(at);
        auto first = open("movie.mkv");
        ASSERT_EQ(zeb_obj_play(first->handle()), 0);
        ASSERT_TRUE(first->wait_for([&] {
            int64_t position = 0;
            zeb_obj_get_play_pos_by_second(first->handle(), &position);
            return position >= at;
        }));
        close_and_wait(*first);

        auto host = open("high.mkv");
        zeb_obj_seek(host->handle(), int(at));
        expect_end(*host);
        close_and_wait(*host);
    }
}

} // namespace
