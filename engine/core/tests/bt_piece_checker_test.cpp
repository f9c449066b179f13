// The piece checker and the piece-edge file over real files: an edge piece
// judged from the piece-edge file, pieces inside a sub-file judged from its
// data or from their bytes hashed as they arrived (many pieces at once too),
// corrupted data failing, and the piece-edge file across a restart.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

#include "bt_file_manager_internal.h"
#include "bt_piece_checker.h"
#include "bt_torrent_helper.h"
#include "data_buffer.h"
#include "file_engine_helper.h"
#include "hand_clock.h"
#include "ov_time.h"

namespace
{

struct CheckerLog {
    std::vector<std::pair<uint32_t, int32_t>> judged;
    std::vector<uint32_t> stored;
    RANGE_LIST received;
    BT_PIECE_CHECKER *checker = nullptr;
    std::atomic<int> edge_closed{0};
};

CheckerLog *checker_log_of(void *owner)
{
    return static_cast<CheckerLog *>(owner);
}

const BT_CHECKER_EVENTS kCheckerEvents = {
    [](void *o, uint32_t piece, const RANGE *, int32_t passed) {
        checker_log_of(o)->judged.push_back({piece, passed});
    },
    [](void *o, const RANGE *r) { checker_log_of(o)->stored.push_back(r->index); },
    [](void *o, const RANGE *r) { return range_list_is_include(&checker_log_of(o)->received, r); },
    [](void *o) { ++checker_log_of(o)->edge_closed; },
};

const BFM_EVENTS kFileEvents = {
    [](void *o, uint32_t i, const RANGE_LIST *) {
        bt_checker_add_need_check_file(checker_log_of(o)->checker, i);
    },
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    [](void *o, uint32_t) { bt_checker_data_written(checker_log_of(o)->checker); },
};

class PieceCheckerTest : public FileEngineTest
{
  protected:
    void SetUp() override
    {
        use_hand_clock(0);
        FileEngineTest::SetUp();
        ASSERT_EQ(init_bc_slabs(), 0);
        ASSERT_EQ(init_tp_module(), 0);
        ASSERT_EQ(brs_init_module(), 0);
        bfm_init_module();
        range_list_init(&log_.received);
        log_.checker = &checker_;
        // Piece 0 straddles the unselected first file and the second.
        torrent_ = write_test_torrent(dir_, "t", {{"a", 10000}, {"b", b_size_}}, 16384, 5);
        parser_ = parse_test_torrent(torrent_, {1});
        const uint32_t selected[] = {1};
        ASSERT_EQ(brs_init_struct(&rs_, parser_, selected, 1), 0);
        const char *hashes = nullptr;
        tp_get_piece_hash(parser_, &hashes, &hash_length_);
        hashes_ = reinterpret_cast<const uint8_t *>(hashes);
        start();
    }
    void TearDown() override
    {
        stop();
        range_list_clear(&log_.received);
        brs_uninit_struct(&rs_);
        free_test_torrent(parser_);
        brs_uninit_module();
        uninit_tp_module();
        uninit_bc_slabs();
        FileEngineTest::TearDown();
        ov_set_clock_source(nullptr);
    }
    // Moves the injected clock on a second at a time (the checker's timer
    // resumes a check that waits for the disk) until pred holds (bounded).
    bool step_until(const std::function<bool()> &pred)
    {
        for (int i = 0; i < 600; ++i) {
            bool held = false;
            run_on_engine([&] { held = pred(); });
            if (held)
                return true;
            g_hand_clock_us += 1000000;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    void start(void)
    {
        run_on_engine([&] {
            ASSERT_EQ(bt_init_piece_checker(&checker_, &log_, &kCheckerEvents, &rs_, &fm_, hashes_,
                                            hash_length_, folder().c_str(), "EDGE.tmp"),
                      0);
            const uint32_t selected[] = {1};
            ASSERT_EQ(bfm_init_struct(&fm_, &log_, &kFileEvents, parser_, selected, 1,
                                      folder().c_str(), static_cast<uint32_t>(folder().size())),
                      0);
            bfm_dispatch_common_file(&fm_);
        });
        ASSERT_TRUE(engine_wait_until([&] { return !bfm_is_file_info_opening(&fm_, 1); }));
        running_ = true;
    }
    void stop(void)
    {
        if (!running_)
            return;
        const int closed = log_.edge_closed;
        run_on_engine([&] {
            edge_closing_ = bt_uninit_piece_checker(&checker_);
            bfm_uninit_struct(&fm_);
        });
        // A close under way reports to checker_ when it completes.
        if (edge_closing_ == 1) {
            EXPECT_TRUE(engine_wait_until([&] { return log_.edge_closed == closed + 1; }));
        }
        EXPECT_TRUE(engine_wait_until([&] { return map_size(&fm_.sub_files) == 0; }));
        running_ = false;
    }
    // Padding unit 0 is file "a" (10000 bytes), units 1 to 2 file "b".
    std::string unit_bytes(uint32_t unit)
    {
        if (unit == 0)
            return test_file_bytes(torrent_, 0);
        return test_file_bytes(torrent_, 1).substr((unit - 1) * 16384ull, 16384);
    }
    RANGE_LIST need_edge(void)
    {
        RANGE_LIST out;
        range_list_init(&out);
        run_on_engine([&] { bt_checker_get_need_download_range(&checker_, &out); });
        return out;
    }
    // Padding unit `unit` arriving from a peer as bytes, hashed on the way;
    // on the engine thread. The pool keeps the buffer until the workers are
    // done with it.
    void arrive(uint32_t unit, const std::string &bytes)
    {
        uint32_t capacity = static_cast<uint32_t>(bytes.size());
        char *buffer = nullptr;
        ASSERT_EQ(dm_get_buffer_from_data_buffer(&capacity, &buffer), 0);
        memcpy(buffer, bytes.data(), bytes.size());
        const RANGE r{unit, 1};
        bt_checker_hash_arrival(&checker_, &r, buffer, static_cast<uint32_t>(bytes.size()));
        dm_free_buffer_to_data_buffer(capacity, &buffer);
    }
    void put_edge(uint32_t unit, bool spoiled)
    {
        std::string bytes = unit_bytes(unit);
        if (spoiled)
            bytes[7] ^= 1;
        run_on_engine([&] {
            const RANGE r{unit, 1};
            EXPECT_EQ(bt_checker_put_data(&checker_, &r, bytes.data(),
                                          static_cast<uint32_t>(bytes.size())),
                      0);
        });
    }

    uint64_t b_size_ = 30000; // file "b"; a fixture of more pieces sets it first
    TEST_TORRENT torrent_;
    TORRENT_PARSER *parser_ = nullptr;
    BT_RANGE_SWITCH rs_{};
    BT_FILE_MANAGER fm_{};
    BT_PIECE_CHECKER checker_{};
    int edge_closing_ = 0; // what the last stop's uninit answered
    CheckerLog log_;
    const uint8_t *hashes_ = nullptr;
    uint32_t hash_length_ = 0;
    bool running_ = false;
};

TEST_F(PieceCheckerTest, EdgePieceIsJudgedFromThePieceEdgeFileAndSurvivesARestart)
{
    RANGE_LIST need = need_edge();
    EXPECT_EQ(range_list_size(&need), 1u);
    EXPECT_EQ(need.head->range.index, 0u);
    EXPECT_EQ(need.head->range.num, 2u);
    range_list_clear(&need);
    run_on_engine([&] {
        const RANGE inside{2, 1};
        EXPECT_EQ(bt_checker_put_data(&checker_, &inside, "x", 1), BT_ERR_NOT_EDGE_RANGE);
    });

    // A corrupted unit: judged and failed, so both units are wanted again.
    put_edge(0, false);
    put_edge(1, true);
    ASSERT_TRUE(engine_wait_until([&] { return log_.judged.size() == 1; }));
    EXPECT_EQ(log_.judged[0], (std::pair<uint32_t, int32_t>{0, 0}));
    need = need_edge();
    EXPECT_EQ(range_list_get_total_num(&need), 2u);
    range_list_clear(&need);

    // The stored units proved nothing: the good copy of one alone does not
    // make the piece complete, or it would be judged again on the other's
    // stored bytes, those that just failed with it.
    put_edge(1, false);
    ASSERT_TRUE(engine_wait_until([&] { return log_.stored.size() == 3; }));
    need = need_edge();
    EXPECT_EQ(range_list_get_total_num(&need), 1u);
    EXPECT_EQ(need.head->range.index, 0u);
    range_list_clear(&need);
    EXPECT_EQ(log_.judged.size(), 1u);
    // Once both came anew, each in its own slot, the piece is judged again.
    put_edge(0, false);
    ASSERT_TRUE(engine_wait_until([&] { return log_.judged.size() == 2; }));
    EXPECT_EQ(log_.judged[1], (std::pair<uint32_t, int32_t>{0, 1}));
    EXPECT_EQ(checker_.tmp.slot_count, 2u);

    // After a restart the stored units are not fetched again.
    stop();
    start();
    need = need_edge();
    EXPECT_EQ(range_list_size(&need), 0u);
    EXPECT_EQ(range_list_get_total_num(&checker_.tmp.valid), 2u);

    // A config of another version is ignored: the units start over.
    stop();
    std::string cfg = dir_ + "/EDGE.tmp.cfg";
    std::fstream(cfg, std::ios::in | std::ios::out | std::ios::binary).put('\x01');
    start();
    need = need_edge();
    EXPECT_EQ(range_list_get_total_num(&need), 2u);
    range_list_clear(&need);

    // The delete flag takes both files at once, while the checker still
    // runs (the task is told done then, and may never reach its close);
    // edge data that come later are not stored and bring neither back.
    put_edge(0, false);
    ASSERT_TRUE(engine_wait_until([&] { return log_.stored.size() >= 5; }));
    ASSERT_TRUE(file_exists(dir_ + "/EDGE.tmp"));
    run_on_engine([&] { bt_checker_del_tmp_file(&checker_); });
    EXPECT_FALSE(file_exists(dir_ + "/EDGE.tmp"));
    EXPECT_FALSE(file_exists(cfg));
    run_on_engine([&] {
        const RANGE r{0, 1};
        std::string bytes = unit_bytes(0);
        EXPECT_NE(
            bt_checker_put_data(&checker_, &r, bytes.data(), static_cast<uint32_t>(bytes.size())),
            0);
    });
    // The open file's close completes later, and its owner is told then
    // (it waits for it before it lets the engine stop).
    const int closed = log_.edge_closed;
    stop();
    EXPECT_EQ(edge_closing_, 1);
    EXPECT_EQ(log_.edge_closed, closed + 1);
    EXPECT_FALSE(file_exists(dir_ + "/EDGE.tmp"));
    EXPECT_FALSE(file_exists(cfg));
}

TEST_F(PieceCheckerTest, PiecesInsideASubFileAreJudgedFromItsData)
{
    // Pieces 1 and 2 lie wholly in "b" (padding units 1 to 2); piece 0 is
    // an edge piece whose units are not stored, so it waits.
    std::string b = test_file_bytes(torrent_, 1);
    const RANGE padding{1, 2};
    range_list_add_range(&log_.received, &padding, nullptr, nullptr);
    size_t judged = 0;
    for (bool spoiled : {true, false}) {
        run_on_engine([&] {
            const RANGE file_range{0, 2};
            bfm_notify_delete_range_data(&fm_, 1, &file_range);
            std::string bytes = b;
            if (spoiled)
                bytes[25000] ^= 1; // byte 35000 of the torrent: piece 2
            uint32_t capacity = static_cast<uint32_t>(bytes.size());
            char *buffer = nullptr;
            ASSERT_EQ(dm_get_buffer_from_data_buffer(&capacity, &buffer), 0);
            memcpy(buffer, bytes.data(), bytes.size());
            ASSERT_EQ(bfm_put_data(&fm_, 1, &file_range, &buffer,
                                   static_cast<uint32_t>(bytes.size()), capacity, nullptr),
                      0);
            bt_checker_recv_range(&checker_, &padding);
        });
        ASSERT_TRUE(step_until([&] { return log_.judged.size() == judged + 2; }));
        std::map<uint32_t, int32_t> results(log_.judged.begin() + judged, log_.judged.end());
        EXPECT_EQ(results[1], 1);
        EXPECT_EQ(results[2], spoiled ? 0 : 1);
        EXPECT_EQ(results.count(0), 0u);
        judged = log_.judged.size();
    }
}

// Pieces whose bytes arrive in order are judged from what arrived, hashed
// on the way (nothing is read back: here nothing is even stored); a spoiled
// byte fails its piece; arrivals that were not stored after all are given up
// and the stored data judge. Pieces 1 and 2 lie in padding units 1 and 2
// (unit 1 also holds the end of the edge piece 0, which waits).
TEST_F(PieceCheckerTest, PiecesHashedAsTheyArriveAreJudgedFromWhatArrived)
{
    struct ARRIVAL_CASE {
        const char *what;
        bool spoiled;   // byte 35000 of the torrent (piece 2) flipped as it arrives
        bool given_up;  // the arrivals were not stored after all
        bool stored;    // the right bytes are stored in "b"
        int32_t piece2; // the verdict on piece 2
    };
    const ARRIVAL_CASE cases[] = {
        {"hashed as they arrived", false, false, false, 1},
        {"a byte spoiled on the way", true, false, false, 0},
        {"given up: the stored bytes judge", true, true, true, 1},
    };
    const RANGE padding{1, 2};
    range_list_add_range(&log_.received, &padding, nullptr, nullptr);
    size_t judged = 0;
    for (const ARRIVAL_CASE &c : cases) {
        SCOPED_TRACE(c.what);
        run_on_engine([&] {
            for (uint32_t unit : {1u, 2u}) {
                std::string bytes = unit_bytes(unit);
                if (c.spoiled && unit == 2)
                    bytes[25000 - 16384] ^= 1;
                arrive(unit, bytes);
                const RANGE r{unit, 1};
                if (c.given_up)
                    bt_checker_forget_arrival(&checker_, &r);
            }
            if (c.stored) {
                std::string b = test_file_bytes(torrent_, 1);
                const RANGE file_range{0, 2};
                uint32_t capacity = static_cast<uint32_t>(b.size());
                char *buffer = nullptr;
                ASSERT_EQ(dm_get_buffer_from_data_buffer(&capacity, &buffer), 0);
                memcpy(buffer, b.data(), b.size());
                ASSERT_EQ(bfm_put_data(&fm_, 1, &file_range, &buffer,
                                       static_cast<uint32_t>(b.size()), capacity, nullptr),
                          0);
            }
            bt_checker_recv_range(&checker_, &padding);
        });
        ASSERT_TRUE(step_until([&] { return log_.judged.size() == judged + 2; }));
        std::map<uint32_t, int32_t> results(log_.judged.begin() + judged, log_.judged.end());
        EXPECT_EQ(results[1], 1);
        EXPECT_EQ(results[2], c.piece2);
        EXPECT_EQ(results.count(0), 0u);
        judged = log_.judged.size();
    }
}

// File "b" 40 pieces long.
class ManyPiecesCheckerTest : public PieceCheckerTest
{
  protected:
    ManyPiecesCheckerTest() { b_size_ = 40 * 16384; }
};

// Pieces that all arrive before the checker judges any (a fast peer, a busy
// engine thread) are each judged from what arrived. Nothing of them is
// stored, so a piece whose running hash gave way to a newer piece's would
// wait for the disk, and stay unjudged.
TEST_F(ManyPiecesCheckerTest, PiecesArrivingTogetherAreAllJudgedFromWhatArrived)
{
    // Padding units 1 to 40 hold "b"; pieces 1 to 40 lie in them (piece 0,
    // the edge, waits for the piece-edge file).
    const RANGE padding{1, 40};
    range_list_add_range(&log_.received, &padding, nullptr, nullptr);
    run_on_engine([&] {
        for (uint32_t unit = 1; unit <= 40; ++unit)
            arrive(unit, unit_bytes(unit));
        bt_checker_recv_range(&checker_, &padding);
    });
    ASSERT_TRUE(step_until([&] { return log_.judged.size() == 40; }))
        << log_.judged.size() << " of 40 pieces judged";
    for (const auto &[piece, passed] : log_.judged)
        EXPECT_EQ(passed, 1) << "piece " << piece;
}

// A piece whose data are on their way to the disk is judged once the write
// completes: the write's notice resumes the check, with the clock standing
// still (the checker's timer never comes).
TEST_F(PieceCheckerTest, PieceWaitingForTheDiskIsJudgedWhenTheWriteCompletes)
{
    const RANGE padding{1, 2};
    range_list_add_range(&log_.received, &padding, nullptr, nullptr);
    std::string b = test_file_bytes(torrent_, 1);
    run_on_engine([&] {
        const RANGE file_range{0, 2};
        uint32_t capacity = static_cast<uint32_t>(b.size());
        char *buffer = nullptr;
        ASSERT_EQ(dm_get_buffer_from_data_buffer(&capacity, &buffer), 0);
        memcpy(buffer, b.data(), b.size());
        ASSERT_EQ(bfm_put_data(&fm_, 1, &file_range, &buffer, static_cast<uint32_t>(b.size()),
                               capacity, nullptr),
                  0);
        ASSERT_EQ(bfm_notify_flush_data(&fm_), 0);
        bt_checker_recv_range(&checker_, &padding);
    });
    EXPECT_TRUE(engine_wait_until([&] { return log_.judged.size() == 2; }));
    std::map<uint32_t, int32_t> results(log_.judged.begin(), log_.judged.end());
    EXPECT_EQ(results[1], 1);
    EXPECT_EQ(results[2], 1);
}

// A check waiting for a unit of a sub-file that stops meanwhile gives up:
// the file's close keeps the write's notice from ever coming (a file ends as
// the write of its last data completes, and a piece that passed before can
// be queued again by a stored piece-edge unit), and a check left waiting
// would hold up every piece behind it for ever. The clock stands still: the
// stop itself frees the checker; the timer's rounds give up the same way.
TEST_F(PieceCheckerTest, CheckWaitingForAStoppedSubFileGivesUp)
{
    // Pieces 1 and 2 lie in "b"; none of their data reached the file.
    const RANGE padding{1, 2};
    range_list_add_range(&log_.received, &padding, nullptr, nullptr);
    run_on_engine([&] { bt_checker_recv_range(&checker_, &padding); });
    ASSERT_TRUE(engine_wait_until([&] { return checker_.current != nullptr; }));
    // The sub-file stops as the data manager stops it: out of the check,
    // then closed.
    run_on_engine([&] {
        bt_checker_erase_need_check_range(&checker_, &padding);
        bfm_stop_sub_file(&fm_, bfm_sub(&fm_, 1));
    });
    EXPECT_TRUE(engine_wait_until([&] { return checker_.current == nullptr; }));
    EXPECT_TRUE(log_.judged.empty());
}

} // namespace
