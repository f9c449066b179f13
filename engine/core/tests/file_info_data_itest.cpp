// A download killed midway (SIGKILL, in a child process) continues from its
// temporary files to the source's exact bytes.
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "file_engine_helper.h"
#include "ov_sha1.h"

namespace
{

// 384 full units and a last one of 1234 bytes, 385 in all.
const uint64_t SOURCE_SIZE = 6 * 1048576 + 1234;

// Returns the 20 raw digest bytes, not hex. The length is passed as 32 bits, so data must stay
// below 4 GiB.
std::string sha1_of(const std::string &data)
{
    SHA1_CTX sha;
    sha1_initialize(&sha);
    sha1_update(&sha, reinterpret_cast<const uint8_t *>(data.data()),
                static_cast<uint32_t>(data.size()));
    uint8_t digest[20];
    sha1_finish(&sha, digest);
    return std::string(reinterpret_cast<char *>(digest), 20);
}

// Puts every piece, waiting while the pool is full (its memory comes back as
// writes complete).
void put_all(FILE_INFO *info, const std::string &source, const std::vector<RANGE> &pieces,
             size_t from, size_t to, int signal_fd)
{
    for (size_t i = from; i < to; ++i) {
        int ret = 0;
        // A refusal other than "already received" is tried again after a millisecond, without a
        // limit. "Already received" counts as done, which lets the continued download offer every
        // piece from the start.
        do {
            run_on_engine([&] { ret = put_piece(info, source, pieces[i].index, pieces[i].num); });
            if (ret != 0 && ret != FILE_INFO_ERR_ALREADY_RECEIVED)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } while (ret != 0 && ret != FILE_INFO_ERR_ALREADY_RECEIVED);
        // Reached once, at the middle piece, and only in the child: the parent passes -1.
        if (signal_fd >= 0 && i == to / 2) {
            // Midway, with some writes on disk and the rest still coming. The
            // config file claims writes once a sync stored them: a save forces
            // them to storage, as a second's writing would.
            if (!engine_wait_until([&] { return file_info_get_writed_data_size(info) > 0; }))
                _exit(4);
            int saved = 0;
            run_on_engine([&] { saved = file_info_save_to_cfg_file(info); });
            if (saved != 1)
                _exit(5);
            // This byte tells the parent that a config file claiming some data is on disk, so it
            // must follow the save.
            char mark = 'x';
            if (write(signal_fd, &mark, 1) != 1)
                _exit(3);
        }
    }
}

// Doesn't build on FileEngineTest, whose set-up starts the engine: fork copies only the calling
// thread, so a child would inherit engine state without its thread. Parent and child each start
// their own engine after the fork.
class FileDataPath : public CoreTest
{
  protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        dir_ = make_temp_dir();
    }
    void TearDown() override
    {
        remove_dir(dir_);
        CoreTest::TearDown();
    }
    std::string dir_;
};

} // namespace

TEST_F(FileDataPath, ContinuesAfterAKillToTheSameBytes)
{
    const std::string source = pseudo_random_bytes(SOURCE_SIZE, 99);
    // Made before the fork, so both processes work with the same bytes and the same cuts.
    const std::vector<RANGE> pieces = shuffled_pieces(SOURCE_SIZE, 7);
    const std::string folder = dir_ + "/";
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        start_file_engine();
        static FILE_INFO info;
        static OWNER_LOG log;
        run_on_engine([&] {
            init_file_info(&info, &log);
            register_owner_log(&info, &log);
            file_info_set_user_name(&info, "movie.bin", folder.c_str());
            // Leaving with _exit ends the whole child from the engine thread, without running the
            // exit handlers and test code inherited from the parent.
            if (file_info_decide_filename(&info, nullptr, nullptr) != 0 ||
                file_info_set_filesize(&info, SOURCE_SIZE) != 0)
                _exit(2);
        });
        put_all(&info, source, pieces, 0, pieces.size(), fds[1]);
        for (;;)
            pause(); // killed here at the latest
    }
    // With the parent's copy of the write end closed, a child that dies early makes the read below
    // return 0 instead of blocking forever.
    close(fds[1]);
    char mark = 0;
    ASSERT_EQ(read(fds[0], &mark, 1), 1);
    close(fds[0]);
    kill(child, SIGKILL);
    int status = 0;
    // The files are touched only once the child is gone. The status must show a signal: a child
    // that left through one of its _exit calls had failed.
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    start_file_engine();
    FILE_INFO info;
    OWNER_LOG log;
    const std::string cfg = folder + "movie.bin.zorp.cfg";
    ASSERT_TRUE(file_exists(cfg));
    run_on_engine([&] {
        init_file_info(&info, &log);
        register_owner_log(&info, &log);
        file_info_set_user_name(&info, "movie.bin", folder.c_str());
        ASSERT_EQ(file_info_open_old_file(&info, cfg.c_str()), 0);
        // Both bounds matter: something survived the kill, and something was left to download.
        EXPECT_GT(file_info_get_writed_data_size(&info), 0u);
        EXPECT_LT(file_info_get_writed_data_size(&info), SOURCE_SIZE);
    });
    // Offers all the pieces again; those the config file claimed are refused, and only the missing
    // ones are stored.
    put_all(&info, source, pieces, 0, pieces.size(), -1);
    ASSERT_TRUE(engine_wait_until([&] { return !log.events.empty(); }));
    run_on_engine([&] {
        EXPECT_EQ(log.events[0], FILE_INFO_EVENT_DONE);
        EXPECT_EQ(file_info_ia_all_received(&info), 1);
        EXPECT_EQ(file_info_get_file_percent(&info), 100u);
        file_info_close_tmp_file(&info);
    });
    ASSERT_TRUE(engine_wait_until([&] { return !log.closed.empty(); }));
    run_on_engine([&] {
        // Only after the close has come back is the file renamed to its final name; the temporary
        // data file and its config file must then be gone.
        EXPECT_EQ(file_info_finish_file(&info), 0);
        EXPECT_STREQ(info.file_name, "movie.bin");
        unit_file_info(&info);
    });
    stop_file_engine();
    EXPECT_FALSE(file_exists(folder + "movie.bin.zorp"));
    EXPECT_FALSE(file_exists(cfg));
    // Comparing digests keeps a mismatch to 20 bytes of output instead of 6 MiB.
    EXPECT_EQ(sha1_of(read_whole_file(folder + "movie.bin")), sha1_of(source));
}
