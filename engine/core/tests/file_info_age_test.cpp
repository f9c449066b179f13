// Received buffers of a file record wait in memory for the cache to fill,
// but no longer than a second: a slow download's data reach its data file
// within a second of their arrival, not once 2 MiB of it are cached.
#include <gtest/gtest.h>

#include <cstring>

#include "file_engine_helper.h"
#include "hand_clock.h"

namespace
{

class FileCacheAge : public FileEngineTest
{
  protected:
    void TearDown() override
    {
        FileEngineTest::TearDown();
        ov_set_clock_source(nullptr);
    }
};

TEST_F(FileCacheAge, BuffersWaitInMemoryAtMostASecond)
{
    use_hand_clock(5000000);
    const uint64_t size = 8 * 1048576;
    const std::string source = pseudo_random_bytes(size, 3);
    FILE_INFO info;
    run_on_engine([&] {
        new_record(&info);
        strcpy(info.file_name, "slow.bin.zorp");
        info.suffix_flag = 1;
        ASSERT_EQ(file_info_set_filesize(&info, size), 0);
        ASSERT_EQ(file_info_try_create_file(&info), 0);
    });
    ASSERT_TRUE(engine_wait_until([&] { return !log_.created.empty(); }));
    auto cached = [&] {
        uint64_t units = 0;
        run_on_engine([&] { units = range_list_get_total_num(&info.receiver.cached); });
        return units;
    };
    auto put = [&](uint32_t unit) {
        run_on_engine([&] { ASSERT_EQ(put_piece(&info, source, unit, 1), 0); });
    };
    // Three units, and a fourth just short of a second after the first:
    // far fewer than the 128 that start a flush, they stay in memory.
    g_hand_clock_us += 500000; // off the engine clock's first reading (its 0)
    put(0);
    put(1);
    put(2);
    g_hand_clock_us += 999000;
    put(3);
    EXPECT_EQ(cached(), 4u);
    // The next that comes a second after the first takes them all out.
    g_hand_clock_us += 1000;
    put(4);
    EXPECT_EQ(cached(), 0u);
    EXPECT_TRUE(engine_wait_until([&] { return range_list_get_total_num(&info.written) == 5; }));
    // What arrives next waits its own second again.
    put(5);
    EXPECT_EQ(cached(), 1u);
    size_t closed = log_.closed.size();
    run_on_engine([&] { file_info_close_tmp_file(&info); });
    ASSERT_TRUE(engine_wait_until([&] { return log_.closed.size() > closed; }));
    run_on_engine([&] { unit_file_info(&info); });
}

} // namespace
