/*
 * Tests the byte ring in three ways: its capacity and wrap-around on one thread, the ownership of
 * the static block that default-size rings compete for, and a long transfer between one writer and
 * one reader. Put and get return how many bytes they moved, which may be fewer than asked, so
 * callers must advance by that count. Each ring is initialised before use and released at the end.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "zeb_loopbuf.h"

TEST(ZebLoopBuf, HoldsOneByteLessThanItsSizeAndWrapsInOrder)
{
    LoopBuf ring;
    ASSERT_EQ(InitLoopBuf(&ring, 8), 0);
    const uint8_t data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // A ring of 8 stores 7 bytes, so the first seven of the ten go in and the count says so. A
    // full ring then takes 0.
    EXPECT_EQ(PutLoopBuf(&ring, data, 10), 7u);
    EXPECT_EQ(PutLoopBuf(&ring, data, 1), 0u);
    EXPECT_EQ(LoopBufLen(&ring), 7u);
    uint8_t out[10] = {};
    EXPECT_EQ(GetLoopBuf(&ring, out, 5), 5u);
    EXPECT_EQ(out[4], 5);
    // Five more go in across the end of the memory and come back in order.
    const uint8_t more[5] = {20, 21, 22, 23, 24};
    EXPECT_EQ(PutLoopBuf(&ring, more, 5), 5u);
    // Two old bytes and five new ones are left, so asking for ten gives seven.
    EXPECT_EQ(GetLoopBuf(&ring, out, 10), 7u);
    const uint8_t expected[7] = {6, 7, 20, 21, 22, 23, 24};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(out[i], expected[i]) << i;
    EXPECT_EQ(LoopBufLen(&ring), 0u);
    PutLoopBuf(&ring, data, 3);
    LoopBufReset(&ring);
    EXPECT_EQ(LoopBufLen(&ring), 0u);
    ReleaseLoopBuf(&ring);
}

TEST(ZebLoopBuf, StaticBlockServesOneDefaultRingAtATime)
{
    LoopBuf first;
    LoopBuf second;
    // Size 0 selects the default size, and the first such ring claims the static block.
    ASSERT_EQ(InitLoopBuf(&first, 0), 0);
    ASSERT_EQ(InitLoopBuf(&second, 0), 0);
    EXPECT_TRUE(first.uses_static_block);
    EXPECT_FALSE(second.uses_static_block);
    EXPECT_EQ(first.size, uint32_t(LOOPBUF_DEFAULT_SIZE));
    ReleaseLoopBuf(&second);
    // Releasing the second leaves the block taken by the first.
    LoopBuf third;
    ASSERT_EQ(InitLoopBuf(&third, 0), 0);
    EXPECT_FALSE(third.uses_static_block);
    ReleaseLoopBuf(&third);
    ReleaseLoopBuf(&first);
    // Once its owner has released the block, the next default ring gets it.
    ASSERT_EQ(InitLoopBuf(&third, 0), 0);
    EXPECT_TRUE(third.uses_static_block);
    ReleaseLoopBuf(&third);
}

// One writer and one reader move a byte sequence through a small ring; every
// byte arrives once and in order.
TEST(ZebLoopBuf, WriterAndReaderThreadsKeepTheByteOrder)
{
    LoopBuf ring;
    // The ring holds 96 bytes, so two 61-byte chunks cannot both fit and partial stores are
    // exercised.
    ASSERT_EQ(InitLoopBuf(&ring, 97), 0);
    constexpr uint32_t kTotal = 200000;
    std::thread writer([&ring] {
        uint8_t chunk[61];
        uint32_t sent = 0;
        while (sent < kTotal) {
            uint32_t n = 0;
            while (n < sizeof(chunk) && sent + n < kTotal) {
                // Each value follows from its position in the whole stream: byte 40 is 280 modulo
                // 256, or 24. The reader can therefore check it without a copy of the data.
                chunk[n] = uint8_t((sent + n) * 7);
                ++n;
            }
            uint32_t stored = PutLoopBuf(&ring, chunk, n);
            // Only the stored bytes count as sent; the next round builds the rest again from the
            // new position.
            sent += stored;
            if (stored == 0)
                std::this_thread::yield();
        }
    });
    uint32_t received = 0;
    uint32_t wrong = 0;
    uint8_t chunk[53];
    while (received < kTotal) {
        uint32_t n = GetLoopBuf(&ring, chunk, sizeof(chunk));
        for (uint32_t i = 0; i < n; ++i)
            wrong += chunk[i] != uint8_t((received + i) * 7);
        received += n;
        if (n == 0)
            std::this_thread::yield();
    }
    // The writer must have finished before the ring is checked for being empty and released.
    writer.join();
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(LoopBufLen(&ring), 0u);
    ReleaseLoopBuf(&ring);
}
