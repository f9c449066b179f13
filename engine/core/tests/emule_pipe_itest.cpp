// eMule pipes against amuled on loopback: whole downloads at the part edges
// (one byte below, at and above one part, and three parts), each checked
// byte for byte with its hash set fetched from the peer; and a pipe closed
// while being served, whose source amuled serves again at once.
#include <gtest/gtest.h>

#include "emule_pipe_fixture_helper.h"
#include "engine_call.h"
#include "temp_dir.h"

namespace
{

class EmulePipeAmuled : public EmulePipeTest
{
  protected:
    // A file of size bytes shared by a fresh amuled; answers its link.
    std::string share(size_t size, uint32_t seed)
    {
        std::string path = peer_dir_.path() + "/file_" + std::to_string(size) + ".bin";
        data_ = write_file(path, size, seed);
        amuled_ = std::make_unique<AmuledPeer>(peer_dir_.path() + "/amuled", std::vector{path});
        EXPECT_TRUE(amuled_->ready());
        return ed2k_link_of(path);
    }
    void download_whole(size_t size, uint32_t seed)
    {
        std::string link = share(size, seed);
        ASSERT_TRUE(amuled_->ready());
        start_task_for(link);
        ASSERT_EQ(add_source(amuled_->tcp_port()), 0);
        bool success = wait_success();
        uint32_t source = 0;
        run_on_engine([&] { source = source_error(); });
        ASSERT_TRUE(success) << "task failure " << task_.failure_code << ", source error "
                             << int32_t(source);
        int hash_set = 0;
        run_on_engine([&] { hash_set = emule_is_part_hash_valid(dm_); });
        EXPECT_TRUE(hash_set == 1 || emule_get_part_count(size) == 1);
        EXPECT_EQ(read_whole_file(final_path()), data_);
    }

    TempDir peer_dir_;
    std::string data_;
    std::unique_ptr<AmuledPeer> amuled_;
};

} // namespace

TEST_F(EmulePipeAmuled, DownloadsOneByteBelowOnePart)
{
    download_whole(EMULE_PART_SIZE - 1, 1);
}

TEST_F(EmulePipeAmuled, DownloadsExactlyOnePart)
{
    download_whole(EMULE_PART_SIZE, 2);
}

TEST_F(EmulePipeAmuled, DownloadsOneByteAboveOnePart)
{
    download_whole(EMULE_PART_SIZE + 1, 3);
}

TEST_F(EmulePipeAmuled, DownloadsThreeParts)
{
    download_whole(2 * size_t(EMULE_PART_SIZE) + 1234567, 4);
}

// A pipe closed mid-transfer tells the peer first: amuled then serves the
// same client's next connection (without the cancel it accepts the upload
// but sends nothing, and resets later connections).
TEST_F(EmulePipeAmuled, PipeClosedWhileServedIsServedAgain)
{
    std::string link = share(2 * size_t(EMULE_PART_SIZE), 5);
    ASSERT_TRUE(amuled_->ready());
    start_task_for(link);
    ASSERT_EQ(add_source(amuled_->tcp_port()), 0);
    auto received = [&] { return range_list_get_total_num(emule_get_recved_range_list(dm_)); };
    ASSERT_TRUE(wait_until([&] { return received() > 20; }, 300));
    run_on_engine([&] { cm_pause_pipes(&cm_); });
    uint64_t before = 0;
    run_on_engine([&] { before = received(); });
    run_on_engine([&] { cm_resume_pipes(&cm_); });
    ASSERT_TRUE(wait_until([&] { return received() > before + 20; }, 300));
    ASSERT_TRUE(wait_success()) << "failure " << task_.failure_code;
    EXPECT_EQ(read_whole_file(final_path()), data_);
}

// A file already at the final path counts as the download only when its
// bytes make the link's hash; a stranger's file of that size does not.
TEST_F(EmulePipeTest, ExistingFinalFileCountsOnlyWithTheLinksBytes)
{
    TempDir source;
    const size_t size = EMULE_PART_SIZE + 1000;
    std::string path = source.path() + "/held.bin";
    std::string data = write_file(path, size, 5);
    std::string link = ed2k_link_of(path);
    for (bool same : {true, false}) {
        SCOPED_TRACE(same);
        std::string bytes = same ? data : pseudo_random_bytes(size, 6);
        ASSERT_TRUE(write_whole_file(folder() + "held.bin", bytes));
        start_task_for(link);
        uint32_t exists = 2;
        run_on_engine([&] { exists = dm_->final_file_exists; });
        EXPECT_EQ(exists, same ? 1u : 0u);
        end_task();
        EXPECT_TRUE(read_whole_file(folder() + "held.bin") == bytes);
    }
}
