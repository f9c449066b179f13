/*
 * Exercises a board that guards one record between a reader and a writer. The first test steps
 * through the refusals on one thread, which works because a plain begin returns busy instead of
 * waiting. The second runs both sides at once on the default board and counts who is inside.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ov_sharebrd.h"

TEST(OvShareBoard, EachSideBacksOffWhileTheOtherHoldsIt)
{
    int record = 7;
    RW_SHAREBRD *board = nullptr;
    ASSERT_EQ(init_customed_rw_sharebrd(&record, &board), 0);
    void *got = nullptr;
    ASSERT_EQ(cus_rws_begin_read_data(board, &got), 0);
    EXPECT_EQ(got, &record);
    EXPECT_EQ(cus_rws_begin_write_data(board, nullptr), OV_ERR_SHAREBRD_BUSY);
    EXPECT_EQ(cus_rws_end_read_data(board), 0);
    ASSERT_EQ(cus_rws_begin_write_data(board, &got), 0);
    EXPECT_EQ(cus_rws_begin_read_data(board, nullptr), OV_ERR_SHAREBRD_BUSY);
    EXPECT_EQ(board->reading.load(), 0); // the refused reader left no flag behind
    EXPECT_EQ(cus_rws_end_write_data(board), 0);
    EXPECT_EQ(uninit_customed_rw_sharebrd(board), 0);
}

// One writer and one blocking reader hammer the board; neither ever finds
// the other inside the record.
TEST(OvShareBoard, ReaderAndWriterNeverOverlap)
{
    struct Shared {
        std::atomic<int> inside{0};
        std::atomic<bool> overlap{false};
    } shared;
    ASSERT_EQ(init_default_rw_sharebrd(&shared), 0);
    auto enter = [](Shared *s) {
        // fetch_add returns the count before the add, so anything but 0 means the other side is
        // inside.
        if (s->inside.fetch_add(1) != 0)
            s->overlap = true;
        s->inside.fetch_sub(1);
    };
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i) {
            void *rec = nullptr;
            // A refused write skips its round; end_write_data may follow only a begin that
            // succeeded.
            if (begin_write_data(&rec) == 0) {
                enter(static_cast<Shared *>(rec));
                end_write_data();
            }
        }
    });
    for (int i = 0; i < 2000; ++i) {
        void *rec = nullptr;
        ASSERT_EQ(begin_read_data_block(&rec), 0);
        enter(static_cast<Shared *>(rec));
        end_read_data();
    }
    // The writer must finish before the board is taken down.
    writer.join();
    EXPECT_FALSE(shared.overlap.load());
    EXPECT_EQ(uninit_default_rw_sharebrd(), 0);
}
