#include <gtest/gtest.h>

#include <vector>

#include "core_engine_helper.h"
#include "data_buffer.h"
#include "ov_settings.h"

namespace
{

class DataBufferPool : public CoreTest
{
  protected:
    // Restarts the pool with other settings.
    void restart(int32_t ceiling, int32_t cache_limit)
    {
        dm_data_buffer_unint();
        settings_set_int_item("data_buffer.max_alloc_buffer_size", ceiling);
        settings_set_int_item("data_buffer.max_cache_buffer_size", cache_limit);
        ASSERT_EQ(dm_data_buffer_init(), 0);
    }
    char *take(uint32_t length, int expect = 0)
    {
        char *buffer = nullptr;
        EXPECT_EQ(dm_get_buffer_from_data_buffer(&length, &buffer), expect);
        return buffer;
    }
};

TEST_F(DataBufferPool, LengthsRoundUpToWholeUnitsWithinTheClasses)
{
    struct {
        uint32_t asked;
        int result;
        uint32_t size;
    } cases[] = {{1, 0, 16384},       {16384, 0, 16384},      {16385, 0, 32768},
                 {262144, 0, 262144}, {262145, 6145, 262145}, {0, 6145, 0}};
    for (auto c : cases) {
        uint32_t length = c.asked;
        char *buffer = nullptr;
        EXPECT_EQ(dm_get_buffer_from_data_buffer(&length, &buffer), c.result) << c.asked;
        EXPECT_EQ(length, c.size) << c.asked;
        if (buffer) {
            buffer[length - 1] = 1; // the whole size is usable
            EXPECT_EQ(dm_free_buffer_to_data_buffer(length, &buffer), 0);
            EXPECT_EQ(buffer, nullptr);
        }
    }
    char *stray = take(16384);
    EXPECT_EQ(dm_free_buffer_to_data_buffer(262145, &stray), DATA_BUFFER_ERR_BAD_LENGTH);
    EXPECT_EQ(dm_free_buffer_to_data_buffer(16384, &stray), 0);
}

TEST_F(DataBufferPool, FreedBuffersAreCachedBelowTheCacheLimitAndReused)
{
    char *a = take(16384);
    char *keep = a;
    ASSERT_EQ(dm_free_buffer_to_data_buffer(16384, &a), 0);
    EXPECT_EQ(dm_data_buffer_pool()->allocated, 16384u); // cached, still counted
    a = take(100);
    EXPECT_EQ(a, keep);
    char *b = take(16384); // a second, new buffer
    EXPECT_EQ(dm_data_buffer_pool()->allocated, 32768u);
    ASSERT_EQ(dm_free_buffer_to_data_buffer(16384, &a), 0);
    ASSERT_EQ(dm_free_buffer_to_data_buffer(16384, &b), 0);
}

// A freed buffer is kept while the memory besides it is under the cache
// limit, else it goes back to the system.
TEST_F(DataBufferPool, AtTheCacheLimitFreedBuffersGoBackToTheSystem)
{
    restart(2097152, 32768);
    char *a = take(16384);
    char *b = take(16384);
    char *c = take(16384);
    ASSERT_EQ(dm_free_buffer_to_data_buffer(16384, &a), 0); // 32768 besides it: to the system
    EXPECT_EQ(dm_data_buffer_pool()->allocated, 32768u);
    ASSERT_EQ(dm_free_buffer_to_data_buffer(16384, &b), 0); // 16384 besides it: cached
    EXPECT_EQ(dm_data_buffer_pool()->allocated, 32768u);
    ASSERT_EQ(dm_free_buffer_to_data_buffer(16384, &c), 0);
    EXPECT_EQ(dm_data_buffer_pool()->allocated, 32768u);
}

// A pool at its ceiling (the cache limit as high) keeps what is freed, so a
// steady download reuses its buffers instead of asking the system for each;
// a class with nothing cached then makes room by returning other classes'
// cached buffers, and is refused only when nothing is cached.
TEST_F(DataBufferPool, AtTheCeilingFreedBuffersStayAndOtherClassesMakeRoom)
{
    restart(2097152, 2097152);
    std::vector<char *> held;
    for (int i = 0; i < 32; ++i)
        held.push_back(take(65536));
    EXPECT_EQ(dm_data_buffer_pool()->allocated, 2097152u);
    take(16384, DATA_BUFFER_ERR_POOL_FULL); // nothing cached to give back
    char *reused = held.back();
    ASSERT_EQ(dm_free_buffer_to_data_buffer(65536, &held.back()), 0);
    EXPECT_EQ(dm_data_buffer_pool()->allocated, 2097152u);
    held.back() = take(65536);
    EXPECT_EQ(held.back(), reused);
    ASSERT_EQ(dm_free_buffer_to_data_buffer(65536, &held.back()), 0);
    held.pop_back();
    char *small = take(16384); // the cached 64 KiB buffer went back to the system
    EXPECT_NE(small, nullptr);
    EXPECT_EQ(dm_data_buffer_pool()->allocated, 31u * 65536u + 16384u);
    ASSERT_EQ(dm_free_buffer_to_data_buffer(16384, &small), 0);
    for (auto &b : held)
        ASSERT_EQ(dm_free_buffer_to_data_buffer(65536, &b), 0);
    // Under a lower cache limit, buffers go back to the system until the
    // memory besides the one freed is under the limit: eight 64 KiB stay.
    restart(2097152, 524288);
    held.clear();
    for (int i = 0; i < 32; ++i)
        held.push_back(take(65536));
    for (auto &b : held)
        ASSERT_EQ(dm_free_buffer_to_data_buffer(65536, &b), 0);
    EXPECT_EQ(dm_data_buffer_pool()->allocated, 8u * 65536u);
}

TEST_F(DataBufferPool, NoPoolNoBuffer)
{
    dm_data_buffer_unint();
    take(16384, -1);
}

} // namespace
