// Listed VOD tasks through the gqm_ API against nginx on loopback with a
// rate limit: a film read whole while it downloads (the bytes are the
// source's and decode), a seek far ahead served before the download reaches
// it, and a finished task of the user read straight from its final file,
// downloaded again when that file is gone.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "dt_task_ops.h"
#include "dt_vod_task.h"
#include "gqm_api.h"
#include "media_fixture.h"
#include "nginx_server.h"
#include "ov_net.h"
#include "scripted_http_server.h"
#include "temp_dir.h"
#include "url_create_helper.h"
#include "vod_data_manager.h"
#include "wait_until.h"

namespace
{

const uint64_t PIECE = 64 * 1024;

class ListedVodNginx : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(nginx_.start("limit_rate 256k; limit_rate_after 64k;"));
        ASSERT_EQ(gqm_init(sys_.path().c_str(), (uint32_t)sys_.path().size()), 0);
        ASSERT_EQ(gqm_init_network(0), 0);
        ASSERT_TRUE(wait_until([] { return gqm_get_network_status() == OV_NET_STATUS_CONNECTED; }));
        const std::string &d = download_.path();
        // The first call also waits for the task list to load.
        ASSERT_TRUE(wait_until([&] { return gqm_set_download_path(d.c_str(), d.size()) == 0; }));
        ASSERT_TRUE(wait_until([&] {
            return gqm_set_vod_cache_path(cache_.path().c_str(), cache_.path().size()) == 0;
        }));
    }
    void TearDown() override
    {
        gqm_uninit();
        ov_uninit_network();
        nginx_.stop();
    }

    uint32_t create_vod(const std::string &url)
    {
        GQM_CREATE_VOD_TASK create = {};
        create.create_type = GQM_CREATE_URL;
        create.url = url.c_str();
        create.url_length = (uint32_t)url.size();
        uint32_t id = 0;
        EXPECT_EQ(gqm_create_vod_task(&create, &id), 0);
        return id;
    }

    // length bytes at position, asked again while the data is not there yet
    // (or its size is not known yet to the task or the core); the last answer.
    int read_at(uint32_t id, uint64_t position, uint64_t length, std::string *out)
    {
        out->assign(length, '\0');
        int ret = -1;
        wait_until([&] {
            ret = gqm_read_vod_file(id, position, length, out->data(), 200);
            return ret != OV_ERR_DATA_NOT_READY && ret != OV_ERR_INVALID_ARGUMENT &&
                   ret != VDM_ERR_EMPTY_READ;
        });
        return ret;
    }

    // The whole file read in pieces from the start.
    std::string read_all(uint32_t id, uint64_t size)
    {
        std::string all, piece;
        for (uint64_t at = 0; at < size; at += PIECE) {
            uint64_t length = size - at < PIECE ? size - at : PIECE;
            if (read_at(id, at, length, &piece) != 0)
                break;
            all += piece;
        }
        return all;
    }

    TestNginx nginx_;
    TempDir sys_, download_, cache_, work_;
};

TEST_F(ListedVodNginx, FilmReadWhileItDownloadsIsTheSourceAndDecodes)
{
    const std::string source = read_whole_file(
        make_media("film.flv", "-f lavfi -i testsrc=size=320x240:rate=25:duration=6 -f lavfi "
                               "-i sine=frequency=440:duration=6 -shortest -q:v 2"));
    ASSERT_TRUE(write_whole_file(nginx_.root() + "/film.flv", source));
    ASSERT_GT(source.size(), 4 * PIECE);

    uint32_t id = create_vod(nginx_.url("/film.flv"));
    EXPECT_GT(id, (uint32_t)GQM_LISTED_VOD_ID_BASE);
    EXPECT_LE(id, (uint32_t)GQM_VOD_ID_BASE);
    const std::string got = read_all(id, source.size());
    ASSERT_TRUE(got == source);

    const std::string copy = work_.write("played.flv", got);
    EXPECT_EQ(probe_int(copy, "-count_frames -select_streams v:0 -show_entries "
                              "stream=nb_read_frames"),
              150);
    EXPECT_EQ(gqm_stop_vod_task(id), 0);
}

TEST_F(ListedVodNginx, SeekFarAheadIsServedBeforeTheDownloadReachesIt)
{
    const uint64_t size = 24 * 1024 * 1024;
    ASSERT_TRUE(write_whole_file(nginx_.root() + "/big.bin", ScriptedHttpServer::pattern(size)));
    const std::string source = read_whole_file(nginx_.root() + "/big.bin");
    uint32_t id = create_vod(nginx_.url("/big.bin"));
    std::string piece;
    ASSERT_EQ(read_at(id, 0, PIECE, &piece), 0);
    EXPECT_TRUE(piece == source.substr(0, PIECE));

    const uint64_t seek = 20 * 1024 * 1024 + 12345;
    ASSERT_EQ(read_at(id, seek, PIECE, &piece), 0);
    EXPECT_TRUE(piece == source.substr(seek, PIECE));
    // Data between the start and the seek has not arrived yet.
    std::string between(1, '\0');
    EXPECT_EQ(gqm_read_vod_file(id, 14 * 1024 * 1024, 1, between.data(), 1), OV_ERR_DATA_NOT_READY);

    // Once the task stops, nginx logs its requests: one of them asked for the
    // seek's neighbourhood directly.
    EXPECT_EQ(gqm_stop_vod_task(id), 0);
    bool seen = wait_until([&] {
        const std::string log = nginx_.access_log();
        for (size_t at = log.find("bytes="); at != std::string::npos;
             at = log.find("bytes=", at + 1)) {
            uint64_t start = std::stoull(log.substr(at + 6));
            if (start <= seek && seek - start < 256 * 1024)
                return true;
        }
        return false;
    });
    EXPECT_TRUE(seen) << nginx_.access_log();
}

TEST_F(ListedVodNginx, FinishedTaskIsReadFromItsFinalFileAndFetchedAgainWhenGone)
{
    const std::string source = ScriptedHttpServer::pattern(40000);
    ASSERT_TRUE(write_whole_file(nginx_.root() + "/clip.bin", source));
    const std::string url = nginx_.url("/clip.bin");
    GQM_CREATE_TASK create = url_create(url);
    uint32_t own = 0;
    ASSERT_EQ(gqm_create_task(&create, &own), 0);
    GQM_TASK_INFO info = {};
    ASSERT_TRUE(wait_until(
        [&] { return gqm_get_task_info(own, &info) == 0 && info.state == GQM_TASK_SUCCESS; }));
    const std::string final_file = download_.file("clip.bin");
    ASSERT_TRUE(read_whole_file(final_file) == source);

    // Marked in place: what the player gets can only come from this file.
    std::string marked = source;
    marked.replace(0, 6, "MARKED");
    ASSERT_TRUE(write_whole_file(final_file, marked));
    const std::string log_before = nginx_.access_log();
    EXPECT_EQ(create_vod(url), own);
    EXPECT_TRUE(read_all(own, source.size()) == marked);
    EXPECT_EQ(nginx_.access_log(), log_before);
    uint64_t position = 0;
    EXPECT_EQ(gqm_vod_get_download_position(own, &position), 0);
    EXPECT_EQ(position, source.size());
    // Stopping a finished task only lets go of its file.
    EXPECT_EQ(gqm_stop_vod_task(own), GQM_ERR_BAD_STATE);

    ASSERT_EQ(unlink(final_file.c_str()), 0);
    std::string piece(PIECE, '\0');
    EXPECT_EQ(gqm_read_vod_file(own, 0, PIECE, piece.data(), 1), OV_ERR_DATA_NOT_READY);
    EXPECT_TRUE(read_all(own, source.size()) == source);
    // The core finishes the file once the player lets go of the task. The
    // fetch may have ended already, and a finished task answers as above.
    int stop = gqm_stop_vod_task(own);
    EXPECT_TRUE(stop == 0 || stop == GQM_ERR_BAD_STATE) << stop;
    EXPECT_TRUE(wait_until([&] { return read_whole_file(final_file) == source; }));
}

} // namespace
