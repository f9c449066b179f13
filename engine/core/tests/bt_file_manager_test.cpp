// The sub-file manager over real files: what is on disk at init, the order
// in which sub-files start, data written into them, the success path up to
// the final name, slowness, the big-file window and a resume.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "bt_file_manager.h"
#include "bt_torrent_helper.h"
#include "data_buffer.h"
#include "file_engine_helper.h"
#include "ov_settings.h"

namespace
{

struct EventLog {
    std::vector<uint32_t> started;
    std::vector<uint32_t> stopped;
    std::vector<std::pair<uint32_t, RANGE>> added;
    std::vector<std::pair<uint32_t, RANGE>> deleted;
    std::vector<uint32_t> asked_pieces;
    std::vector<std::pair<uint32_t, int32_t>> reports;
    uint64_t resumed_units = 0;
    int task_success = 0;
    int task_failed = 0;
    int reported_success = 0;
    int del_tmp = 0;
    int all_closed = 0;
};

EventLog *log_of(void *owner)
{
    return static_cast<EventLog *>(owner);
}

const BFM_EVENTS kEvents = {
    [](void *o, uint32_t i, const RANGE_LIST *received) {
        log_of(o)->started.push_back(i);
        log_of(o)->resumed_units += range_list_get_total_num(received);
    },
    [](void *o, uint32_t i) { log_of(o)->stopped.push_back(i); },
    [](void *o, uint32_t i, const RANGE *r) {
        log_of(o)->added.push_back({i, *r});
    },
    [](void *o, uint32_t i, const RANGE *r) {
        log_of(o)->deleted.push_back({i, *r});
    },
    nullptr,
    [](void *o, uint32_t i) { log_of(o)->asked_pieces.push_back(i); },
    [](void *o) { ++log_of(o)->task_success; },
    [](void *o) { ++log_of(o)->task_failed; },
    [](void *o) { ++log_of(o)->reported_success; },
    [](void *o) { ++log_of(o)->del_tmp; },
    [](void *o) { ++log_of(o)->all_closed; },
    [](void *o, uint32_t i, int32_t ok) {
        log_of(o)->reports.push_back({i, ok});
    },
    nullptr,
    nullptr,
    nullptr,
};

std::string read_all(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class SubFileManagerTest : public FileEngineTest
{
  protected:
    void SetUp() override
    {
        FileEngineTest::SetUp();
        ASSERT_EQ(init_bc_slabs(), 0);
        ASSERT_EQ(init_tp_module(), 0);
    }
    void TearDown() override
    {
        stop();
        if (parser_ != nullptr)
            free_test_torrent(parser_);
        uninit_tp_module();
        uninit_bc_slabs();
        FileEngineTest::TearDown();
    }
    void open(const std::vector<TEST_TORRENT_FILE> &files, const std::vector<uint32_t> &selected)
    {
        torrent_ = write_test_torrent(dir_, "t", files, 16384, 3);
        reopen(selected);
    }
    void reopen(const std::vector<uint32_t> &selected)
    {
        if (parser_ == nullptr)
            parser_ = parse_test_torrent(torrent_, selected);
        bfm_init_module();
        log_ = EventLog{};
        run_on_engine([&] {
            ASSERT_EQ(bfm_init_struct(&fm_, &log_, &kEvents, parser_, selected.data(),
                                      static_cast<uint32_t>(selected.size()), folder().c_str(),
                                      static_cast<uint32_t>(folder().size())),
                      0);
        });
        running_ = true;
    }
    void stop(void)
    {
        if (!running_)
            return;
        run_on_engine([&] { bfm_uninit_struct(&fm_); });
        EXPECT_TRUE(engine_wait_until([&] { return log_.all_closed == 1; }));
        running_ = false;
    }
    // Units [index, index + count) of file i, through a pool buffer.
    int put(uint32_t file, uint32_t index, uint32_t count)
    {
        std::string bytes = test_file_bytes(torrent_, file);
        uint64_t start = index * 16384ull;
        uint32_t length =
            static_cast<uint32_t>(std::min<uint64_t>(count * 16384ull, bytes.size() - start));
        int ret = 0;
        run_on_engine([&] {
            uint32_t capacity = length;
            char *buffer = nullptr;
            ASSERT_EQ(dm_get_buffer_from_data_buffer(&capacity, &buffer), 0);
            memcpy(buffer, bytes.data() + start, length);
            RANGE r{index, count};
            ret = bfm_put_data(&fm_, file, &r, &buffer, length, capacity, nullptr);
            if (buffer != nullptr)
                dm_free_buffer_to_data_buffer(capacity, &buffer);
        });
        return ret;
    }
    uint32_t status(uint32_t file)
    {
        uint32_t s = 9;
        run_on_engine([&] { bfm_get_file_status(&fm_, file, &s); });
        return s;
    }
    void tick(void)
    {
        run_on_engine([&] {
            bfm_handle_file_err_code(&fm_);
            bfm_dispatch_common_file(&fm_);
        });
    }
    std::string path(const std::string &name) const { return dir_ + "/t/" + name; }

    TEST_TORRENT torrent_;
    TORRENT_PARSER *parser_ = nullptr;
    BT_FILE_MANAGER fm_{};
    EventLog log_;
    bool running_ = false;
};

TEST_F(SubFileManagerTest, InitTakesWhatIsOnDisk)
{
    // "done" lies complete at its final name, with the config file that a
    // kill between its rename and that file's deletion left; "same" has the
    // right size and other bytes (another client's preallocated zeros);
    // "other" has another size; "zero" is empty. Only what passes the piece
    // hashes is done (its leftover goes), and no file that lies at a final
    // name is deleted or replaced.
    torrent_ = write_test_torrent(
        dir_, "t", {{"done", 20000}, {"same", 40000}, {"zero", 0}, {"x", 10}, {"other", 3000}},
        16384, 3);
    ASSERT_EQ(system(("mkdir -p '" + dir_ + "/t'").c_str()), 0);
    std::ofstream(path("done"), std::ios::binary) << test_file_bytes(torrent_, 0);
    std::ofstream(path("done.zorp.cfg"), std::ios::binary) << "claims";
    const std::string zeros(40000, '\0');
    std::ofstream(path("same"), std::ios::binary) << zeros;
    std::ofstream(path("other"), std::ios::binary) << "short";
    reopen({0, 1, 2, 4});
    EXPECT_EQ(status(0), BFM_STATUS_SUCCESS);
    EXPECT_FALSE(file_exists(path("done.zorp.cfg")));
    EXPECT_EQ(status(1), BFM_STATUS_FAILED);
    EXPECT_EQ(status(2), BFM_STATUS_SUCCESS);
    EXPECT_EQ(status(4), BFM_STATUS_FAILED);
    EXPECT_TRUE(read_all(path("same")) == zeros);
    EXPECT_EQ(read_all(path("other")), "short");
    EXPECT_TRUE(file_exists(path("zero")));
    uint32_t s;
    run_on_engine([&] {
        int32_t code = 0;
        bfm_get_file_err_code(&fm_, 1, &code);
        EXPECT_EQ(code, FILE_INFO_ERR_TARGET_EXISTS);
        bfm_get_file_err_code(&fm_, 4, &code);
        EXPECT_EQ(code, FILE_INFO_ERR_TARGET_EXISTS);
        EXPECT_EQ(bfm_get_file_status(&fm_, 3, &s), TP_ERR_BAD_FILE_INDEX);
        EXPECT_EQ(bfm_get_total_file_writed_data_size(&fm_), 20000u);
        EXPECT_EQ(bfm_get_file_size(&fm_), 63010u);
    });
    stop();

    // The right bytes at the final name are taken as the finished file.
    std::ofstream(path("same"), std::ios::binary) << test_file_bytes(torrent_, 1);
    reopen({1});
    EXPECT_EQ(status(1), BFM_STATUS_SUCCESS);
    stop();

    // An index past the torrent's files refuses the whole selection.
    run_on_engine([&] {
        const uint32_t bad[] = {0, 7};
        BT_FILE_MANAGER other;
        EXPECT_EQ(bfm_init_struct(&other, &log_, &kEvents, parser_, bad, 2, folder().c_str(),
                                  static_cast<uint32_t>(folder().size())),
                  TP_ERR_BAD_FILE_INDEX);
    });
}

TEST_F(SubFileManagerTest, LargestStartsFirstAndAVerifiedFileGetsItsName)
{
    open({{"small", 20000}, {"dir/big", 40000}, {"mid", 30000}}, {0, 1, 2});
    settings_set_int_item(BFM_MAX_NUM_KEY, 2);
    bfm_init_module();
    tick();
    ASSERT_EQ(log_.started, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(status(0), BFM_STATUS_WAITING);
    ASSERT_EQ(log_.added.size(), 2u);
    EXPECT_EQ(log_.added[0].second.num, 3u); // 40000 bytes
    ASSERT_TRUE(engine_wait_until([&] { return !bfm_is_file_info_opening(&fm_, 1); }));

    // Every unit of "dir/big": the file object asks whether its pieces are verified.
    EXPECT_EQ(put(1, 0, 2), 0);
    EXPECT_EQ(put(1, 0, 1), FILE_INFO_ERR_ALREADY_RECEIVED);
    EXPECT_EQ(put(1, 2, 1), 0);
    ASSERT_TRUE(engine_wait_until([&] { return !log_.asked_pieces.empty(); }));
    int32_t code = 0;
    run_on_engine([&] { bfm_get_file_err_code(&fm_, 1, &code); });
    EXPECT_EQ(code, BT_ERR_WAIT_PIECES);
    run_on_engine([&] { EXPECT_EQ(bfm_set_bt_sub_file_err_code(&fm_, 1, 0), 0); });
    // Once it is closed under its name, the freed place goes to the last one
    // at once.
    ASSERT_TRUE(engine_wait_until([&] { return log_.started.size() == 3; }));
    EXPECT_EQ(log_.started.back(), 0u);
    EXPECT_EQ(status(1), BFM_STATUS_SUCCESS);
    EXPECT_EQ(read_all(path("dir/big")), test_file_bytes(torrent_, 1));
    EXPECT_FALSE(file_exists(path("dir/big.zorp")));
    EXPECT_FALSE(file_exists(path("dir/big.zorp.cfg")));
    ASSERT_EQ(log_.reports.size(), 1u);
    EXPECT_EQ(log_.reports[0], (std::pair<uint32_t, int32_t>{1, 1}));

    // Data for a closed sub-file is refused.
    EXPECT_EQ(put(1, 0, 1), BT_ERR_FILE_CLOSED);
    EXPECT_EQ(log_.task_success, 0);
}

TEST_F(SubFileManagerTest, ASlowSubFileFailsAndTheTaskFailsWhenAllEnded)
{
    open({{"a", 20000}, {"b", 20000}}, {0, 1});
    settings_set_int_item(BFM_IDLE_TICKS_KEY, 3);
    bfm_init_module();
    tick(); // both start
    ASSERT_TRUE(engine_wait_until([&] { return !bfm_is_file_info_opening(&fm_, 1); }));
    for (int i = 0; i < 3; ++i)
        tick();
    EXPECT_EQ(status(0), BFM_STATUS_FAILED);
    EXPECT_EQ(status(1), BFM_STATUS_FAILED);
    int32_t code = 0;
    run_on_engine([&] { bfm_get_file_err_code(&fm_, 0, &code); });
    EXPECT_EQ(code, BT_ERR_SLOW);
    ASSERT_TRUE(engine_wait_until([&] { return fm_.running_count == 0; }));
    tick();
    EXPECT_GE(log_.task_failed, 1); // told on every tick from then on
    // A failed sub-file keeps its temporary files.
    EXPECT_TRUE(file_exists(path("a.zorp")));
}

TEST_F(SubFileManagerTest, BigFileComesInWindowsAndAResumeKeepsWrittenUnits)
{
    open({{"big", 5 * 16384}, {"b", 100}}, {0, 1});
    settings_set_int_item(BFM_MAX_SIZE_KEY, 2 * 16384);
    bfm_init_module();
    tick();
    // The big file fills the running size: the second does not start.
    EXPECT_EQ(log_.started, (std::vector<uint32_t>{0}));
    ASSERT_EQ(log_.added.size(), 1u);
    EXPECT_EQ(log_.added[0].second.index, 0u);
    EXPECT_EQ(log_.added[0].second.num, 5u);
    run_on_engine([&] { EXPECT_EQ(bfm_update_big_file_downloading_range(&fm_), 1); });
    ASSERT_EQ(log_.deleted.size(), 1u);
    EXPECT_EQ(log_.added.back().second.index, 2u);
    EXPECT_EQ(log_.added.back().second.num, 3u);
    run_on_engine([&] { EXPECT_EQ(bfm_update_big_file_downloading_range(&fm_), 1); });
    run_on_engine([&] { EXPECT_EQ(bfm_update_big_file_downloading_range(&fm_), 0); });

    ASSERT_TRUE(engine_wait_until([&] { return !bfm_is_file_info_opening(&fm_, 0); }));
    EXPECT_EQ(put(0, 1, 2), 0);
    stop();
    EXPECT_TRUE(file_exists(path("big.zorp.cfg")));

    reopen({0, 1});
    run_on_engine([&] { EXPECT_EQ(bfm_get_sub_file_download_data_size(&fm_, 0), 2 * 16384u); });
    tick();
    EXPECT_EQ(log_.resumed_units, 2u);
}

} // namespace
