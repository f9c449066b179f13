// The BitTorrent data manager over torrents written by the test, on the
// injected clock: blocks handed in as a pipe would (out of order, across
// piece and file edges) land in the right files and complete the pieces; a
// corrupted piece is caught and fetched again; only selected files are
// written; peers' reads are served from memory and from disk; a download
// resumes after a restart; the VOD window.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "bt_data_manager.h"
#include "bt_torrent_helper.h"
#include "data_buffer.h"
#include "file_engine_helper.h"
#include "gq_task.h"
#include "hand_clock.h"
#include "ov_mem.h"
#include "ov_time.h"
#include "range_dispatcher.h"
#include "vdm_internal.h"
#include "wait_until.h"

namespace
{

using Ranges = std::vector<std::pair<uint32_t, uint32_t>>; // first unit, count

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct PEER_READ {
    bool done = false;
    int32_t result = -100;
    uint32_t bytes = 0;
    std::string data;
};

PEER_READ *g_peer_read; // engine thread

void on_peer_read(DATA_PIPE *, const BT_RANGE *range, char *buffer, int32_t result, uint32_t bytes)
{
    g_peer_read->done = true;
    g_peer_read->result = result;
    g_peer_read->bytes = bytes;
    g_peer_read->data.assign(buffer, range->length);
    ov_free(buffer);
}

class BtDataManagerTest : public FileEngineTest
{
  protected:
    void SetUp() override
    {
        use_hand_clock(0);
        FileEngineTest::SetUp();
        ASSERT_EQ(init_bc_slabs(), 0);
        ASSERT_EQ(init_tp_module(), 0);
        run_on_engine([] { ASSERT_EQ(bdm_init_module(), 0); });
    }
    void TearDown() override
    {
        if (vod_started_) {
            EXPECT_TRUE(engine_wait_until([&] {
                if (vdm_disk_reads_in_flight() != 0)
                    return false;
                uninit_vod_data_manager_module();
                return true;
            }));
        }
        stop();
        free_test_torrent(parser_);
        run_on_engine([] { bdm_uninit_module(); });
        uninit_tp_module();
        uninit_bc_slabs();
        FileEngineTest::TearDown();
        ov_set_clock_source(nullptr);
    }

    // a 10000, b 30000, c 20000 bytes; pieces of 16384 bytes. Padding units:
    // a 0, b 1 to 2, c 3 to 4. Pieces 0 and 2 straddle file edges.
    void make_torrent(const std::vector<TEST_TORRENT_FILE> &files = {
                          {"a", 10000}, {"b", 30000}, {"c", 20000}})
    {
        torrent_ = write_test_torrent(dir_, "t", files, 16384, 9);
    }

    void start(const std::vector<uint32_t> &selected)
    {
        selected_ = selected;
        if (parser_ == nullptr)
            parser_ = parse_test_torrent(torrent_, {});
        run_on_engine([&] {
            ASSERT_EQ(bdm_init_struct(&bdm_, task_.kind == GQ_TASK_BT ? &task_ : nullptr, parser_,
                                      selected_.data(), static_cast<uint32_t>(selected_.size()),
                                      folder().c_str(), static_cast<uint32_t>(folder().size())),
                      0);
            bdm_on_time(&bdm_);
        });
        running_ = true;
        ASSERT_TRUE(tick_until([&] {
            for (uint32_t i : selected_)
                if (bdm_is_file_info_opening(&bdm_, i))
                    return false;
            return true;
        }));
    }

    void stop(void)
    {
        if (!running_)
            return;
        run_on_engine([&] {
            bdm_uninit_struct(&bdm_);
            if (task_.dispatcher != nullptr)
                ds_unit_dispatcher(&ds_);
            task_.dispatcher = nullptr;
        });
        // The sub-files' and the piece-edge file's closes both report to bdm_.
        EXPECT_TRUE(engine_wait_until([&] { return bdm_.closing == 0; }));
        running_ = false;
    }

    // The bytes of a padding unit: its file's unit, short at the file's end.
    std::string unit_bytes(uint32_t unit)
    {
        uint64_t offset = 0;
        uint32_t padding = 0;
        for (const TEST_TORRENT_FILE &f : torrent_.files) {
            uint32_t units = static_cast<uint32_t>((f.size + 16383) / 16384);
            if (unit < padding + units) {
                uint64_t at = offset + static_cast<uint64_t>(unit - padding) * 16384;
                return torrent_.content.substr(at, std::min<uint64_t>(16384, offset + f.size - at));
            }
            offset += f.size;
            padding += units;
        }
        return "";
    }

    // Hands bytes in for padding range r as a peer pipe would.
    int put(const RANGE &r, const std::string &bytes)
    {
        int ret = -100;
        run_on_engine([&] {
            uint32_t capacity = std::max<uint32_t>(static_cast<uint32_t>(bytes.size()), 1);
            char *buffer = nullptr;
            ASSERT_EQ(bdm_get_data_buffer(&bdm_, &buffer, &capacity), 0);
            memcpy(buffer, bytes.data(), bytes.size());
            ret = bdm_bt_pipe_put_data(&bdm_, &r, &buffer, static_cast<uint32_t>(bytes.size()),
                                       capacity, nullptr);
            EXPECT_EQ(buffer, nullptr);
        });
        return ret;
    }
    int put_unit(uint32_t unit) { return put(RANGE{unit, 1}, unit_bytes(unit)); }

    // One second on the injected clock: due timers fire, the data manager ticks.
    void tick(void)
    {
        g_hand_clock_us += 1000000;
        run_on_engine([&] {
            if (running_)
                bdm_on_time(&bdm_);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    bool tick_until(const std::function<bool()> &pred, int ticks = 600)
    {
        auto holds = [&] {
            bool held = false;
            run_on_engine([&] { held = pred(); });
            return held;
        };
        for (int i = 0; i < ticks; ++i) {
            if (holds())
                return true;
            tick();
        }
        // What the file threads do may still be under way on a loaded
        // machine: it is waited for without moving the clock further.
        return wait_until(holds);
    }

    Ranges uncomplete(void)
    {
        Ranges out;
        run_on_engine([&] {
            RANGE_LIST list;
            range_list_init(&list);
            bdm_get_uncomplete_range(&bdm_, &list);
            for (const RANGE_LIST_NODE *n = list.head; n; n = n->next)
                out.push_back({n->range.index, n->range.num});
            range_list_clear(&list);
        });
        return out;
    }

    bool pieces_ok(uint32_t first, uint32_t last)
    {
        for (uint32_t p = first; p <= last; ++p)
            if (!bdm_is_piece_ok(&bdm_, p))
                return false;
        return true;
    }

    std::string final_path(uint32_t i) { return dir_ + "/t/" + torrent_.files[i].path; }

    // A running BitTorrent task whose dispatcher the data manager drives, as
    // the VOD data manager finds it.
    void start_task(const std::vector<uint32_t> &selected)
    {
        task_.kind = GQ_TASK_BT;
        task_.state = GQ_STATE_RUNNING;
        task_.task_id = 9;
        start(selected);
        run_on_engine([&] {
            DS_DATA_INFO info;
            bdm_get_dispatcher_data_info(&bdm_, &info);
            ds_init_dispatcher(&ds_, &info, nullptr);
            task_.dispatcher = &ds_;
            ASSERT_EQ(init_vod_data_manager_module(), 0);
        });
        vod_started_ = true;
    }

    TEST_TORRENT torrent_;
    TORRENT_PARSER *parser_ = nullptr;
    GQ_TASK task_{};
    DISPATCHER ds_{};
    bool vod_started_ = false;
    BT_DATA_MANAGER bdm_{};
    std::vector<uint32_t> selected_;
    bool running_ = false;
};

TEST_F(BtDataManagerTest, BlocksInAnyOrderLandInTheirFilesAndCompleteThePieces)
{
    make_torrent();
    start({0, 1, 2});
    EXPECT_EQ(uncomplete(), (Ranges{{0, 5}}));

    // A block across the end of "a" and the start of "b" belongs to no file.
    EXPECT_NE(put(RANGE{0, 2}, unit_bytes(0) + unit_bytes(1)), 0);
    // A short block for a whole unit, and one longer than its unit, are refused.
    EXPECT_NE(put(RANGE{1, 1}, unit_bytes(1).substr(0, 100)), 0);
    EXPECT_NE(put(RANGE{0, 1}, unit_bytes(1)), 0);
    EXPECT_EQ(uncomplete(), (Ranges{{0, 5}}));

    std::vector<uint32_t> order = {3, 0, 4, 2, 1};
    for (uint32_t u : order)
        ASSERT_EQ(put_unit(u), 0) << u;
    // A block that arrives twice keeps its first copy.
    EXPECT_EQ(put_unit(2), FILE_INFO_ERR_ALREADY_RECEIVED);
    EXPECT_TRUE(uncomplete().empty());

    ASSERT_TRUE(tick_until([&] { return bdm_get_status_code(&bdm_) == BDM_STATUS_SUCCESS; }));
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(read_file(final_path(i)) == test_file_bytes(torrent_, i)) << i;
        EXPECT_FALSE(file_exists(final_path(i) + ".zorp"));
    }
}

TEST_F(BtDataManagerTest, ACorruptedPieceIsDetectedAndFetchedAgain)
{
    make_torrent();
    start({0, 1, 2});
    // Byte 30000 of the torrent (piece 1) lies in padding unit 2.
    std::string spoiled = unit_bytes(2);
    spoiled[30000 - 10000 - 16384] ^= 0x40;
    for (uint32_t u : {0u, 1u, 3u, 4u})
        ASSERT_EQ(put_unit(u), 0);
    ASSERT_EQ(put(RANGE{2, 1}, spoiled), 0);

    ASSERT_TRUE(tick_until([&] { return pieces_ok(0, 0) && pieces_ok(3, 3); }));
    ASSERT_TRUE(tick_until([&] {
        return list_size(&bdm_.correct_manager.error_blocks) == 1 && !bdm_is_piece_ok(&bdm_, 1);
    }));
    // The failed piece's units are wanted again and nothing counts them as good.
    EXPECT_EQ(uncomplete(), (Ranges{{1, 2}}));
    run_on_engine([&] {
        const RANGE piece{1, 2};
        EXPECT_FALSE(bdm_range_is_in_need_range(&bdm_, &piece) == 0);
        RANGE_LIST *received = bdm_get_resv_range_list(&bdm_, 1);
        ASSERT_NE(received, nullptr);
        EXPECT_EQ(range_list_size(received), 0u);
    });

    ASSERT_EQ(put_unit(1), 0);
    ASSERT_EQ(put_unit(2), 0);
    ASSERT_TRUE(tick_until([&] { return bdm_get_status_code(&bdm_) == BDM_STATUS_SUCCESS; }));
    EXPECT_TRUE(read_file(final_path(1)) == test_file_bytes(torrent_, 1));
}

TEST_F(BtDataManagerTest, OnlySelectedFilesAreWritten)
{
    make_torrent();
    start({1});
    // "b" and the piece-edge units of its two edge pieces (0 and 2).
    EXPECT_EQ(uncomplete(), (Ranges{{0, 4}}));
    for (uint32_t u : {3u, 1u, 0u, 2u})
        ASSERT_EQ(put_unit(u), 0) << u;
    // Padding unit 4 lies wholly in "c": nobody wants it.
    EXPECT_NE(put_unit(4), 0);

    ASSERT_TRUE(tick_until([&] { return bdm_get_status_code(&bdm_) == BDM_STATUS_SUCCESS; }));
    EXPECT_FALSE(bdm_is_piece_ok(&bdm_, 3));
    EXPECT_TRUE(read_file(final_path(1)) == test_file_bytes(torrent_, 1));
    EXPECT_FALSE(file_exists(final_path(0)));
    EXPECT_FALSE(file_exists(final_path(2)));
    std::string edge;
    run_on_engine([&] { edge = std::string(bdm_.checker.tmp.folder) + bdm_.checker.tmp.name; });
    // The task succeeded: the piece-edge file and its config file are gone
    // by then, before the stop (a run may end or be killed before it), and
    // stay gone after it.
    EXPECT_FALSE(file_exists(edge));
    EXPECT_FALSE(file_exists(edge + ".cfg"));
    stop();
    EXPECT_FALSE(file_exists(edge));
    EXPECT_FALSE(file_exists(edge + ".cfg"));
}

TEST_F(BtDataManagerTest, PeerReadsComeFromMemoryAndFromDisk)
{
    make_torrent();
    start({0, 1, 2});
    PEER_READ peer;
    auto ask = [&](uint64_t pos, uint32_t length) {
        peer = PEER_READ{};
        g_peer_read = &peer;
        int ret = -100;
        run_on_engine([&] {
            void *memory = nullptr;
            ASSERT_EQ(ov_malloc(length, &memory), 0);
            const BT_RANGE range{pos, length};
            ret = bdm_bt_pipe_read_data_buffer(&bdm_, &range, static_cast<char *>(memory), length,
                                               on_peer_read, nullptr);
            if (ret != 0)
                ov_free(memory);
        });
        return ret;
    };

    // Bytes 12000 to 20000 lie in the first unit of "b", held in memory while
    // the rest of "b" is missing: answered at once.
    ASSERT_EQ(put_unit(1), 0);
    ASSERT_EQ(ask(12000, 8000), 0);
    EXPECT_TRUE(peer.done);
    EXPECT_EQ(peer.result, 0);
    EXPECT_TRUE(peer.data == torrent_.content.substr(12000, 8000));

    // Past the torrent's end: refused.
    EXPECT_EQ(ask(59000, 2000), -1);

    // The rest of "b" (its pieces stay unverified without "a" and "c", so it
    // stays open): once on disk, its bytes come back through the disk reads.
    ASSERT_EQ(put_unit(2), 0);
    run_on_engine([&] { bfm_notify_flush_data(&bdm_.file_manager); });
    ASSERT_TRUE(tick_until([&] {
        const RANGE r{0, 2};
        return bdm_range_is_write(&bdm_, 1, &r) && !bdm_range_is_cache(&bdm_, 1, &r);
    }));
    ASSERT_EQ(ask(12000, 27000), 0);
    ASSERT_TRUE(tick_until([&] { return peer.done; }));
    EXPECT_EQ(peer.result, 0);
    EXPECT_EQ(peer.bytes, 27000u);
    EXPECT_TRUE(peer.data == torrent_.content.substr(12000, 27000));

    // Bytes not received yet wait (a retry every 500 ms) until they are written.
    ASSERT_EQ(ask(57000, 2000), 0);
    for (int i = 0; i < 3; ++i)
        tick();
    EXPECT_FALSE(peer.done);
    ASSERT_EQ(put_unit(4), 0);
    run_on_engine([&] { bfm_notify_flush_data(&bdm_.file_manager); });
    ASSERT_TRUE(tick_until([&] { return peer.done; }));
    EXPECT_EQ(peer.result, 0);
    EXPECT_TRUE(peer.data == torrent_.content.substr(57000, 2000));

    // A pipe that closes while its read waits hears nothing more.
    ASSERT_EQ(ask(40000, 100), 0);
    tick();
    run_on_engine([&] {
        EXPECT_EQ(list_size(&bdm_.pipe_readers), 1u);
        bdm_bt_pipe_clear_read_data_buffer(&bdm_, nullptr);
        EXPECT_EQ(list_size(&bdm_.pipe_readers), 0u);
    });
    tick();
    EXPECT_FALSE(peer.done);
}

TEST_F(BtDataManagerTest, ADownloadResumesAfterARestart)
{
    make_torrent();
    start({0, 1, 2});
    for (uint32_t u : {1u, 2u, 3u})
        ASSERT_EQ(put_unit(u), 0);
    run_on_engine([&] { bfm_notify_flush_data(&bdm_.file_manager); });
    ASSERT_TRUE(tick_until([&] {
        const RANGE b{0, 2};
        const RANGE c{0, 1};
        const RANGE edge{2, 2}; // piece 2's units, kept in the piece-edge file too
        return bdm_range_is_write(&bdm_, 1, &b) && bdm_range_is_write(&bdm_, 2, &c) &&
               bt_is_tmp_range_valid(&bdm_.checker.tmp, &edge) && pieces_ok(1, 1);
    }));
    stop();

    start({0, 1, 2});
    // What was written stays received: only "a" and the rest of "c" are wanted.
    ASSERT_TRUE(tick_until([&] { return pieces_ok(1, 1); }));
    EXPECT_EQ(uncomplete(), (Ranges{{0, 1}, {4, 1}}));
    ASSERT_EQ(put_unit(0), 0);
    ASSERT_EQ(put_unit(4), 0);
    ASSERT_TRUE(tick_until([&] { return bdm_get_status_code(&bdm_) == BDM_STATUS_SUCCESS; }));
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_TRUE(read_file(final_path(i)) == test_file_bytes(torrent_, i)) << i;
}

TEST_F(BtDataManagerTest, VodWindowFollowsThePlayedFile)
{
    // A played file of 100 units after a small one (padding units 1 to 100).
    make_torrent({{"s", 100}, {"m", 100 * 16384}});
    start({0, 1});
    run_on_engine([&] {
        bdm_set_vod_mode(&bdm_, 1);
        RANGE_LIST urgent;
        range_list_init(&urgent);
        const RANGE first{0, 4};
        range_list_add_range(&urgent, &first, nullptr, nullptr);
        EXPECT_EQ(bdm_set_emerge_rangelist(&bdm_, 1, &urgent), 0);
        range_list_clear(&urgent);
        RANGE_LIST out;
        range_list_init(&out);
        EXPECT_EQ(bdm_get_priority_range(&bdm_, &out), 0);
        ASSERT_EQ(range_list_size(&out), 1u);
        EXPECT_EQ(out.head->range.index, 1u);
        EXPECT_EQ(out.head->range.num, 4u);
        range_list_clear(&out);
    });
    EXPECT_EQ(uncomplete(), (Ranges{{5, 32}}));
    for (uint32_t u = 5; u < 37; ++u)
        ASSERT_EQ(put_unit(u), 0);
    EXPECT_EQ(uncomplete(), (Ranges{{37, 64}}));
    for (uint32_t u = 37; u < 101; ++u)
        ASSERT_EQ(put_unit(u), 0);
    EXPECT_EQ(uncomplete(), (Ranges{{1, 4}}));
}

TEST_F(BtDataManagerTest, VodReadsOfAFileComeFromItsDataInMemoryAndOnDisk)
{
    make_torrent();
    start_task({0, 1, 2});
    struct VOD_READ {
        bool done = false;
        int32_t result = -100;
    };
    auto vod_read = [&](VOD_READ *log, std::string *out, uint32_t file, uint64_t start,
                        uint32_t length) {
        out->assign(length, '\0');
        int ret = -100;
        run_on_engine([&] {
            ret = vdm_vod_async_read_task(
                &task_, file, start, length, out->data(), 50,
                [](void *record, int32_t result) {
                    static_cast<VOD_READ *>(record)->done = true;
                    static_cast<VOD_READ *>(record)->result = result;
                },
                log);
        });
        // The VOD timer runs every 30 ms; disk reads come back in real time.
        // The clock stands still while a disk read is on its way, so that
        // the wait limit does not race the disk.
        for (int i = 0; i < 5000 && ret == 0; ++i) {
            bool done = false;
            bool reading = false;
            run_on_engine([&] {
                done = log->done;
                reading = vdm_disk_reads_in_flight() != 0;
            });
            if (done)
                break;
            if (!reading)
                g_hand_clock_us += 5000;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return ret;
    };

    // The first unit of "b", held in memory while the rest is missing.
    ASSERT_EQ(put_unit(1), 0);
    VOD_READ first;
    std::string bytes;
    ASSERT_EQ(vod_read(&first, &bytes, 1, 100, 1000), 0);
    EXPECT_TRUE(first.done);
    EXPECT_EQ(first.result, 0);
    EXPECT_TRUE(bytes == test_file_bytes(torrent_, 1).substr(100, 1000));
    EXPECT_EQ(bdm_is_vod_mode(&bdm_), 1u);
    EXPECT_EQ(bdm_get_vod_file_index(&bdm_), 1u);

    // Once "b" is on disk, a seek into it is read back through the disk.
    ASSERT_EQ(put_unit(2), 0);
    auto on_disk = [&](uint32_t file, const RANGE &r) {
        run_on_engine([&] { bfm_notify_flush_data(&bdm_.file_manager); });
        return tick_until([&] {
            return bdm_range_is_write(&bdm_, file, &r) && !bdm_range_is_cache(&bdm_, file, &r);
        });
    };
    ASSERT_TRUE(on_disk(1, RANGE{0, 2}));
    VOD_READ second;
    ASSERT_EQ(vod_read(&second, &bytes, 1, 5000, 20000), 0);
    EXPECT_TRUE(second.done);
    EXPECT_EQ(second.result, 0);
    EXPECT_TRUE(bytes == test_file_bytes(torrent_, 1).substr(5000, 20000));
}

} // namespace
