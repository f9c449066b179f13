// Network inputs read through engine VOD tasks: an ffmpeg-made movie served
// by nginx on loopback with a rate limit (so reads wait for data), opened by
// name through the input layer.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "gqm_api.h"
#include "nginx_server.h"
#include "ov_net.h"
#include "temp_dir.h"
#include "zeb_io.h"
#include "zeb_port.h"

namespace
{

// Polls cond every 10 ms for at most limit_s seconds.
bool poll_until(const std::function<bool()> &cond, int limit_s = 60)
{
    // The default limit gives 6000 sleeps of 10000 microseconds. Time spent inside cond is not
    // counted.
    for (int i = 0; i < limit_s * 100; ++i) {
        if (cond())
            return true;
        zeb_sleep(10000);
    }
    // One last look, for a condition that came true during the final sleep.
    return cond();
}

// Counts interruption callbacks; SetUp sets it back to zero for each test.
std::atomic<int> g_interrupted{0};

void on_interrupted(void *, void *)
{
    g_interrupted.fetch_add(1);
}

// The movie is made once for the suite, while the server, the engine and its directories are new
// for each test, so no test finds data cached by an earlier one.
class ZebNetdownload : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        media_ = new TempDir();
        // About 3 MB: a second or more at the served rate.
        std::string cmd =
            "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi "
            "-i testsrc=size=320x240:rate=25:duration=1 -c:v rawvideo -pix_fmt yuv420p " +
            media_->file("movie.avi");
        ASSERT_EQ(run_command(cmd), 0);
        movie_ = new std::string(read_whole_file(media_->file("movie.avi")));
        // The seek test reads 100000 bytes from three quarters of the way in, which fits only if
        // the movie has at least 400000 bytes. 25 frames of 320x240 yuv420p come to 2880000.
        ASSERT_GT(movie_->size(), 400000u);
    }
    static void TearDownTestSuite()
    {
        delete movie_;
        delete media_;
    }
    void SetUp() override
    {
        ASSERT_TRUE(nginx_.start("limit_rate 2m; limit_rate_after 64k;"));
        ASSERT_TRUE(write_whole_file(nginx_.root() + "/movie.avi", *movie_));
        ASSERT_EQ(gqm_init(sys_.path().c_str(), (uint32_t)sys_.path().size()), 0);
        ASSERT_EQ(gqm_init_network(0), 0);
        // The engine must be connected before the paths are set, and each path call is repeated
        // until the engine accepts it.
        ASSERT_TRUE(poll_until([] { return gqm_get_network_status() == OV_NET_STATUS_CONNECTED; }));
        const std::string &d = download_.path();
        ASSERT_TRUE(poll_until([&] { return gqm_set_download_path(d.c_str(), d.size()) == 0; }));
        const std::string &c = cache_.path();
        ASSERT_TRUE(poll_until([&] { return gqm_set_vod_cache_path(c.c_str(), c.size()) == 0; }));
        // Static, so the address handed to io_init stays valid after SetUp returns.
        static int host;
        ASSERT_EQ(io_init(&host), 1);
        g_interrupted = 0;
        io_set_download_interrupted_callback(on_interrupted, nullptr);
    }
    // Takes things down from the user to the provider: the input layer, the engine, its network,
    // and last the server they read from.
    void TearDown() override
    {
        io_uninit();
        gqm_uninit();
        ov_uninit_network();
        nginx_.stop();
    }

    // Reads size bytes (fewer at the end) from the input.
    static std::string read_bytes(zeb_io *input, size_t size)
    {
        std::string got;
        std::string buffer(65536, '\0');
        while (got.size() < size) {
            size_t want = std::min(buffer.size(), size - got.size());
            int n = io_read(reinterpret_cast<uint8_t *>(buffer.data()), int(want), input);
            // The end of the data and an error both stop the loop, so callers have to check how
            // much they got.
            if (n <= 0)
                break;
            got.append(buffer.data(), size_t(n));
        }
        return got;
    }

    static TempDir *media_;
    static std::string *movie_;
    TestNginx nginx_;
    TempDir sys_;
    TempDir download_;
    TempDir cache_;
};

TempDir *ZebNetdownload::media_ = nullptr;
std::string *ZebNetdownload::movie_ = nullptr;

TEST_F(ZebNetdownload, ReadsTheServedFileWhole)
{
    const std::string url = nginx_.url("/movie.avi");
    zeb_io *input = io_open(url.c_str());
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(get_io_handle(url.c_str()), input);
    EXPECT_NE(io_get_vod_task_id(input), 0u);
    // Asking for one byte more than the file holds makes the loop go on until a read reports the
    // end.
    std::string got = read_bytes(input, movie_->size() + 1);
    EXPECT_EQ(got.size(), movie_->size());
    // A plain truth check keeps megabytes of movie data out of a failure message.
    EXPECT_TRUE(got == *movie_);
    EXPECT_EQ(io_get_length(input), int64_t(movie_->size()));
    EXPECT_EQ(io_get_file_read_pos(input), int64_t(movie_->size()));
    io_close(input);
    EXPECT_EQ(get_io_handle(url.c_str()), nullptr);
    EXPECT_EQ(g_interrupted.load(), 0);
}

TEST_F(ZebNetdownload, SeekFarAheadIsServedAndCloseStopsTheTask)
{
    const std::string url = nginx_.url("/movie.avi");
    zeb_io *input = io_open(url.c_str());
    ASSERT_NE(input, nullptr);
    // Fetched now because the handle cannot be asked once it is closed.
    uint32_t id = io_get_vod_task_id(input);
    ASSERT_NE(id, 0u);
    std::string head = read_bytes(input, 4096);
    EXPECT_TRUE(head == movie_->substr(0, 4096));
    // About 2.1 MB in, well beyond what the rate limit lets through while the first 4096 bytes are
    // read, so the seek has to fetch data from there.
    const int64_t far = int64_t(movie_->size()) * 3 / 4;
    EXPECT_EQ(io_seek(far, input), far);
    std::string got = read_bytes(input, 100000);
    EXPECT_TRUE(got == movie_->substr(size_t(far), 100000));
    // A seek past the end is clamped to the size.
    EXPECT_EQ(io_seek(int64_t(movie_->size()) + 5000, input), int64_t(movie_->size()));
    io_close(input);
    // The task the stream used no longer runs.
    GQM_RUNNING_STATUS status = {};
    EXPECT_TRUE(poll_until([&] {
        // Either answer will do: the engine no longer knows the task, or knows it in another state
        // than running. Polling allows for a stop that completes after io_close has returned.
        return gqm_get_task_running_status(id, &status) != 0 || status.state != GQM_TASK_RUNNING;
    }));
}

TEST_F(ZebNetdownload, InterruptedReadsAndStopReportTheirCodes)
{
    const std::string url = nginx_.url("/movie.avi");
    zeb_io *input = io_open(url.c_str());
    ASSERT_NE(input, nullptr);
    uint8_t buffer[1024];
    ASSERT_EQ(io_read(buffer, sizeof(buffer), input), int(sizeof(buffer)));
    // This interruption can be undone: reads return its code until io_resume_read, then deliver
    // data again.
    io_interrupt_read(input);
    EXPECT_EQ(io_read(buffer, sizeof(buffer), input), NETDOWNLOAD_READ_INTERRUPTED);
    EXPECT_EQ(get_io_read_result(input), NETDOWNLOAD_READ_INTERRUPTED);
    io_resume_read(input);
    EXPECT_EQ(io_read(buffer, sizeof(buffer), input), int(sizeof(buffer)));
    // Gives a different code from an interrupted read, so a caller can tell a stop from a pause.
    io_interrupt_all(input);
    EXPECT_EQ(io_read(buffer, sizeof(buffer), input), NETDOWNLOAD_READ_STOPPED);
    io_close(input);
}

TEST_F(ZebNetdownload, UnreachableServerDeliversNothingAndCloses)
{
    // A port nginx listened on and no longer does: the engine keeps trying,
    // the size never becomes known, and the player's close ends the wait.
    const std::string url = nginx_.url("/movie.avi");
    nginx_.stop();
    zeb_io *input = io_open(url.c_str());
    ASSERT_NE(input, nullptr);
    // Starts at 1, so the final check passes only if the reader stored a result of zero or less.
    std::atomic<int> result{1};
    std::thread reader([&] {
        uint8_t buffer[1024];
        result = io_read(buffer, sizeof(buffer), input);
    });
    // With no answer from the server the length stays at the placeholder value 1.
    EXPECT_EQ(io_get_length(input), 1);
    // Has to come before the join: the reader may be waiting inside io_read, and nothing else here
    // would wake it. The close comes after the join because the reader still uses the handle.
    io_interrupt_all(input);
    reader.join();
    EXPECT_LE(result.load(), 0);
    io_close(input);
}

} // namespace
