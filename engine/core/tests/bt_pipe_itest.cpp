// The BitTorrent pipe against real peers, on the injected clock: a
// libtorrent seeder fills a data manager through the connect manager and the
// dispatcher (pieces larger and smaller than a unit, a short last piece),
// and goes on as soon as writes give back the buffers of a full pool;
// an empty libtorrent peer completes from the engine while it downloads; a
// stream cut into scraps is framed whole; a peer answering out of order is
// asked for each unit once, and one dropping a request holds nothing up;
// units finished ahead of older ones outlive their pipe and never leave a
// block without a buffer; a scripted hostile peer is refused each way it
// misbehaves, and a silent or mute one is dropped on the tick after 120 s;
// an unchoked pipe keeps a window of requests outstanding that grows with
// the peer's rate.
#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bt_data_manager.h"
#include "bt_pipe.h"
#include "bt_pipe_internal.h"
#include "bt_shared.h"
#include "bt_torrent_helper.h"
#include "connect_manager.h"
#include "data_buffer.h"
#include "engine_call.h"
#include "file_engine_helper.h"
#include "gq_task.h"
#include "hand_clock.h"
#include "hex.h"
#include "ov_settings.h"
#include "ov_time.h"
#include "p2p_resource.h"
#include "pipe_fixture_helper.h"
#include "range_dispatcher.h"
#include "socket_proxy.h"
#include "temp_dir.h"
#include "test_process.h"
#include "wait_until.h"

namespace
{

std::string testing_script(const char *name)
{
    return std::string(NIMBRA_SOURCE_DIR) + "/testing/" + name;
}

// Reads lines until one starts with prefix; false when output ends first.
bool wait_line(TestProcess &process, const std::string &prefix, std::vector<std::string> *seen)
{
    for (;;) {
        std::string line = process.read_line(20000);
        if (line.empty())
            return false;
        if (seen)
            seen->push_back(line);
        if (line.rfind(prefix, 0) == 0)
            return true;
    }
}

class BtPipeTest : public FileEngineTest
{
  protected:
    void SetUp() override
    {
        use_hand_clock(0);
        FileEngineTest::SetUp();
        ASSERT_EQ(init_bc_slabs(), 0);
        ASSERT_EQ(init_tp_module(), 0);
        run_on_engine([] {
            ASSERT_EQ(bdm_init_module(), 0);
            ASSERT_EQ(init_socket_proxy_module(), 0);
            ASSERT_EQ(init_dispatcher_module(), 0);
            ASSERT_EQ(init_connect_manager_module(), 0);
            ASSERT_EQ(init_bt_data_pipe(), 0);
        });
    }

    void TearDown() override
    {
        stop_task();
        run_on_engine([] {
            uninit_bt_data_pipe();
            uninit_connect_manager_module();
            uninit_dispatcher_module();
            uninit_socket_proxy_module();
            bdm_uninit_module();
        });
        if (parser_)
            free_test_torrent(parser_);
        uninit_tp_module();
        uninit_bc_slabs();
        FileEngineTest::TearDown();
        ov_set_clock_source(nullptr);
    }

    // A single-file torrent "t" of size bytes; the seeder's copy of the data
    // goes into dir_/seed.
    void make_torrent(const std::string &name, uint64_t size, uint32_t piece_length)
    {
        work_ = dir_ + "/" + name;
        mkdir(work_.c_str(), 0700);
        torrent_ = write_test_torrent(work_, "t", {{"", size}}, piece_length, 7);
        seed_dir_ = work_ + "/seed";
        mkdir(seed_dir_.c_str(), 0700);
        ASSERT_TRUE(write_whole_file(seed_dir_ + "/t", torrent_.content));
        empty_dir_ = work_ + "/empty";
        mkdir(empty_dir_.c_str(), 0700);
    }

    // Starts a libtorrent seeder of the torrent from dir_/seed (with extra
    // options) and waits until it seeds; its port, 0 when it did not come up.
    uint16_t start_seeder(TestProcess &seeder, std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {"/usr/bin/python3", testing_script("bt_seeder.py"),
                                         torrent_.torrent_path, seed_dir_};
        args.insert(args.end(), extra.begin(), extra.end());
        if (!seeder.start(args, true))
            return 0;
        uint16_t port = seeder.listen_port();
        return port != 0 && wait_line(seeder, "SEEDING", nullptr) ? port : 0;
    }

    // The data manager on the torrent; with a dispatcher and a connect
    // manager when asked (else the test hands ranges to its own pipe).
    void start_task(bool dispatch)
    {
        parser_ = parse_test_torrent(torrent_, {});
        task_.kind = GQ_TASK_BT;
        task_.state = GQ_STATE_RUNNING;
        task_.task_id = 9;
        run_on_engine([&] {
            std::string folder = work_ + "/";
            ASSERT_EQ(bdm_init_struct(&bdm_, &task_, parser_, selected_, 1, folder.c_str(),
                                      static_cast<uint32_t>(folder.size())),
                      0);
            bdm_on_time(&bdm_);
        });
        running_ = true;
        ASSERT_TRUE(engine_wait_until([&] { return !bdm_is_file_info_opening(&bdm_, 0); }));
        run_on_engine([&] {
            pi_init_pipe_interface(&interface_, PIPE_INTERFACE_BT, PIPE_NO_FILE_INDEX,
                                   bdm_get_range_switch(&bdm_), pft_get_bt_pipe_function_table());
            if (!dispatch)
                return;
            ASSERT_EQ(cm_init_bt_connect_manager(&cm_, &bdm_, nullptr), 0);
            task_.connect_manager = &cm_;
            DS_DATA_INFO info;
            bdm_get_dispatcher_data_info(&bdm_, &info);
            ds_init_dispatcher(&ds_, &info, &cm_);
            task_.dispatcher = &ds_;
            ds_start_dispatcher(&ds_);
        });
    }

    // After stop_task: the torrent and the task's records let go, so that a
    // test can make the next task of its table on the same fixture.
    void forget_task(void)
    {
        free_test_torrent(parser_);
        parser_ = nullptr;
        task_ = GQ_TASK{};
        bdm_ = BT_DATA_MANAGER{};
        cm_ = CONNECT_MANAGER{};
        ds_ = DISPATCHER{};
    }

    void stop_task(void)
    {
        if (!running_)
            return;
        close_pipe();
        run_on_engine([&] {
            if (task_.dispatcher) {
                ds_stop_dispatcher(&ds_);
                ds_unit_dispatcher(&ds_);
                task_.dispatcher = nullptr;
            }
            if (task_.connect_manager) {
                cm_uninit_bt_connect_manager(&cm_);
                task_.connect_manager = nullptr;
            }
        });
        EXPECT_TRUE(engine_wait_until([] { return dp_live_pipe_count() == 0; }));
        run_on_engine([&] { bdm_uninit_struct(&bdm_); });
        // The sub-files' and the piece-edge file's closes both report to bdm_.
        EXPECT_TRUE(engine_wait_until([&] { return bdm_.closing == 0; }));
        running_ = false;
    }

    uint32_t loopback(void) const { return htonl(INADDR_LOOPBACK); }

    // A pipe of the test's own to a peer on loopback, given units [0, count);
    // pipe_ is the last one opened.
    void open_pipe(uint16_t port, uint32_t count)
    {
        run_on_engine([&] {
            ASSERT_EQ(bt_resource_create(&resource_, loopback(), port), 0);
            ASSERT_EQ(bt_pipe_create(&bdm_, resource_, &pipe_), 0);
            dp_set_pipe_interface(pipe_, &interface_);
            ASSERT_EQ(bt_pipe_open(pipe_), 0);
            const RANGE units = {0, count};
            bt_pipe_change_ranges(pipe_, &units, 0);
        });
        opened_.push_back({resource_, pipe_});
    }

    // Closes every pipe the test opened.
    void close_pipe(void)
    {
        if (opened_.empty())
            return;
        run_on_engine([&] {
            for (const auto &[resource, pipe] : opened_)
                bt_pipe_close(pipe);
        });
        EXPECT_TRUE(engine_wait_until([] { return dp_live_pipe_count() == 0; }));
        run_on_engine([&] {
            for (auto &[resource, pipe] : opened_)
                bt_resource_destroy(&resource);
        });
        opened_.clear();
        resource_ = nullptr;
        pipe_ = nullptr;
    }

    // The receive buffers of the engine: a pool of units (16 KiB each).
    void use_buffer_pool(uint32_t units)
    {
        run_on_engine([&] {
            dm_data_buffer_unint();
            settings_set_int_item("data_buffer.max_alloc_buffer_size",
                                  static_cast<int32_t>(units * 16384));
            ASSERT_EQ(dm_data_buffer_init(), 0);
        });
    }

    // Units of the pipe that are whole and wait for an older one (engine
    // thread).
    static uint32_t held_units(DATA_PIPE *pipe)
    {
        const BT_DATA_PIPE *bt = bt_pipe_of(pipe);
        uint32_t held = 0;
        for (uint32_t i = 0; i < bt->unit_count; ++i)
            held += bt->units[i].blocks_left == 0;
        return held;
    }

    // Units the data manager received (engine thread).
    uint64_t received_units(void)
    {
        return range_list_get_total_num(brdi_get_recved_range_list(&bdm_.download_info));
    }

    bool unit_received(uint32_t unit)
    {
        const RANGE range = {unit, 1};
        bool received = false;
        run_on_engine([&] { received = bdm_range_is_received(&bdm_, &range) != 0; });
        return received;
    }

    // testing/bt_hostile_peer.py playing scenario on the task's torrent,
    // serving its content; the port it listens on, 0 when it did not start.
    uint16_t start_hostile_peer(TestProcess &peer, const std::string &scenario)
    {
        const std::vector<std::string> args = {
            "/usr/bin/python3",
            testing_script("bt_hostile_peer.py"),
            scenario,
            to_hex(tp_get_file_info_hash(parser_), BT_INFO_HASH_LEN),
            std::to_string(bdm_get_total_piece_num(&bdm_)),
            std::to_string(bdm_get_piece_size(&bdm_)),
            std::to_string(torrent_.content.size()),
            seed_dir_ + "/t"};
        return peer.start(args, true) ? peer.listen_port() : 0;
    }

    uint32_t pipe_state(void)
    {
        uint32_t state = 0;
        run_on_engine([&] { state = pipe_->state; });
        return state;
    }

    // The pipe failed: its code on the resource; 0 while it lives.
    int32_t wait_pipe_failed(void)
    {
        if (!engine_wait_until([&] { return pipe_->state == PIPE_STATE_FAILED; }))
            return 0;
        int32_t code = 0;
        run_on_engine([&] { code = static_cast<int32_t>(resource_->last_error_code); });
        return code;
    }

    void advance_ms(uint32_t ms)
    {
        g_hand_clock_us += static_cast<uint64_t>(ms) * 1000u;
        // The timers due now fire in one whole turn, what they post in the next.
        settle_engine();
        settle_engine();
    }

    bool all_pieces_ok(void)
    {
        uint32_t count = bdm_get_total_piece_num(&bdm_);
        for (uint32_t p = 0; p < count; ++p)
            if (!bdm_is_piece_ok(&bdm_, p))
                return false;
        return true;
    }

    // Once whole, the sub-file stays open with its pieces verified, as it
    // does while a player plays it, for the peers that still fetch them (a
    // finished file is closed, which forgets its pieces).
    void hold_finished_file(void)
    {
        run_on_engine([&] { bfm_set_vod_state(&bdm_.file_manager, 1, 0); });
    }

    // Runs the task on the injected clock (100 ms a step unless told, the
    // data manager's second every ten steps) until done() holds (asked on the
    // test thread); pieces verified here are announced to the peers, as the
    // task does.
    bool run_until(const std::function<bool()> &done, uint64_t step_us = 100000)
    {
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        std::vector<bool> announced(bdm_get_total_piece_num(&bdm_), false);
        for (uint32_t step = 0; std::chrono::steady_clock::now() < give_up; ++step) {
            g_hand_clock_us += step_us;
            run_on_engine([&] {
                if (step % 10 == 0)
                    bdm_on_time(&bdm_);
                for (uint32_t p = 0; p < announced.size(); ++p)
                    if (!announced[p] && bdm_is_piece_ok(&bdm_, p)) {
                        announced[p] = true;
                        cm_notify_have_piece(&cm_, p);
                    }
            });
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    bool task_succeeded(void)
    {
        int32_t status = 0;
        run_on_engine([&] { status = bdm_get_status_code(&bdm_); });
        return status == BDM_STATUS_SUCCESS;
    }

    std::string downloaded_file(void) { return read_whole_file(work_ + "/t"); }

    TEST_TORRENT torrent_;
    TORRENT_PARSER *parser_ = nullptr;
    std::string work_; // the case's folder: torrent, the engine's data, the peers' data
    std::string seed_dir_;
    std::string empty_dir_;
    GQ_TASK task_{};
    DISPATCHER ds_{};
    CONNECT_MANAGER cm_{};
    BT_DATA_MANAGER bdm_{};
    PIPE_INTERFACE interface_{};
    uint32_t selected_[1] = {0};
    bool running_ = false;
    RESOURCE *resource_ = nullptr;
    DATA_PIPE *pipe_ = nullptr;
    std::vector<std::pair<RESOURCE *, DATA_PIPE *>> opened_;
};

struct SEED_CASE {
    const char *what;
    uint64_t size;
    uint32_t piece_length;
};

TEST_F(BtPipeTest, LibtorrentSeederFillsTheTaskWithVerifiedPieces)
{
    const SEED_CASE cases[] = {
        {"32 KiB pieces", 512 * 1024, 32 * 1024},
        {"1 MiB pieces", 2 * 1024 * 1024 + 100, 1024 * 1024},
        {"8 KiB pieces: units straddle pieces", 200 * 1024, 8 * 1024},
        {"a size that is no multiple of the piece", 300001, 32 * 1024},
    };
    for (const SEED_CASE &c : cases) {
        SCOPED_TRACE(c.what);
        make_torrent(std::to_string(c.piece_length) + "_" + std::to_string(c.size), c.size,
                     c.piece_length);
        TestProcess seeder;
        uint16_t port = start_seeder(seeder);
        ASSERT_NE(port, 0);
        start_task(true);
        run_on_engine([&] {
            ASSERT_EQ(cm_add_bt_resource(&cm_, loopback(), port, tp_get_file_info_hash(parser_)),
                      0);
        });
        EXPECT_TRUE(run_until([&] { return task_succeeded(); }));
        stop_task();
        EXPECT_TRUE(same_bytes(downloaded_file(), torrent_.content));
        seeder.stop();
        forget_task();
    }
}

// A buffer pool of four units fills at every few blocks: the pipe waiting
// for a buffer goes on once the flush that the full pool started has given
// buffers back, not at its retry timer, which never fires here (the clock
// stands still once data flow).
TEST_F(BtPipeTest, PipeWaitingForABufferGoesOnOnceWritesGiveThemBack)
{
    make_torrent("pool", 1024 * 1024, 32 * 1024);
    TestProcess seeder;
    uint16_t port = start_seeder(seeder);
    ASSERT_NE(port, 0);
    use_buffer_pool(4);
    start_task(true);
    run_on_engine([&] {
        ASSERT_EQ(cm_add_bt_resource(&cm_, loopback(), port, tp_get_file_info_hash(parser_)), 0);
    });
    ASSERT_TRUE(run_until([&] {
        uint64_t received = 0;
        run_on_engine([&] {
            received = range_list_get_total_num(brdi_get_recved_range_list(&bdm_.download_info));
        });
        return received != 0;
    }));
    EXPECT_TRUE(run_until([&] { return task_succeeded(); }, 0));
    stop_task();
    EXPECT_TRUE(same_bytes(downloaded_file(), torrent_.content));
}

// While the engine downloads from seeder A (held back to a slow upload
// rate), it also opens a pipe to an empty peer B that knows no one else: B
// asks the engine for what it has, and completes from it alone.
TEST_F(BtPipeTest, EmptyLibtorrentPeerCompletesFromTheEngine)
{
    make_torrent("upload", 512 * 1024, 32 * 1024);
    TestProcess seeder;
    uint16_t seeder_port = start_seeder(seeder, {"--upload-limit", "262144"});
    ASSERT_NE(seeder_port, 0);
    TestProcess peer;
    ASSERT_TRUE(peer.start(
        {"/usr/bin/python3", testing_script("bt_seeder.py"), torrent_.torrent_path, empty_dir_},
        true));
    uint16_t peer_port = peer.listen_port();
    ASSERT_NE(peer_port, 0);
    // Until it has checked its (empty) files the peer turns connections away.
    ASSERT_TRUE(wait_line(peer, "PROGRESS", nullptr));

    start_task(true);
    hold_finished_file();
    run_on_engine([&] {
        const uint8_t *hash = tp_get_file_info_hash(parser_);
        ASSERT_EQ(cm_add_bt_resource(&cm_, loopback(), seeder_port, hash), 0);
        ASSERT_EQ(cm_add_bt_resource(&cm_, loopback(), peer_port, hash), 0);
    });
    bool peer_seeding = false;
    EXPECT_TRUE(run_until([&] {
        for (std::string line; !(line = peer.read_line(1)).empty();)
            peer_seeding = peer_seeding || line == "SEEDING";
        return peer_seeding;
    }));
    EXPECT_TRUE(same_bytes(read_whole_file(empty_dir_ + "/t"), torrent_.content));
}

// A peer may ask far ahead, as this client does: once the engine holds the
// torrent, 200 requests sent at once are all answered.
TEST_F(BtPipeTest, APeerAskingFarAheadGetsEveryBlock)
{
    make_torrent("ahead", 512 * 1024, 32 * 1024);
    TestProcess seeder;
    uint16_t seeder_port = start_seeder(seeder);
    ASSERT_NE(seeder_port, 0);
    start_task(true);
    hold_finished_file();
    run_on_engine([&] {
        ASSERT_EQ(cm_add_bt_resource(&cm_, loopback(), seeder_port, tp_get_file_info_hash(parser_)),
                  0);
    });
    ASSERT_TRUE(run_until([&] {
        bool ok = false;
        run_on_engine([&] { ok = all_pieces_ok(); });
        return ok;
    }));
    TestProcess peer;
    uint16_t port = start_hostile_peer(peer, "requests_200");
    ASSERT_NE(port, 0);
    open_pipe(port, 0);
    std::vector<std::string> lines;
    EXPECT_TRUE(wait_line(peer, "PIECES", &lines));
    EXPECT_EQ(lines.back(), "PIECES 200");
}

// A peer whose stream comes in scraps: every piece message cut inside its
// length, id or head (at each offset in turn) and again inside its block,
// keep-alives cut in two between them. The pipe frames each message across
// its reads, and every piece (24 KiB: units straddle their ends, the last
// one short) passes its check.
TEST_F(BtPipeTest, StreamInScrapsFillsEveryPiece)
{
    const uint64_t size = 40 * 16384 + 1000;
    make_torrent("scraps", size, 24576);
    start_task(false);
    hold_finished_file();
    TestProcess peer;
    uint16_t port = start_hostile_peer(peer, "scraps");
    ASSERT_NE(port, 0);
    open_pipe(port, static_cast<uint32_t>((size + 16383) / 16384));
    EXPECT_TRUE(engine_wait_until([&] { return all_pieces_ok(); }));
    EXPECT_NE(pipe_state(), PIPE_STATE_FAILED);
}

// A peer that answers each batch of requests last first, on a torrent of
// 256 KiB pieces: every piece passes and no unit is asked for twice, not
// even when the whole range is given again (as the dispatcher gives a range
// anew from the oldest unit in flight on, when the units after it may have
// come already).
TEST_F(BtPipeTest, PeerAnsweringOutOfOrderIsAskedEachUnitOnce)
{
    const uint32_t units = 128;
    make_torrent("reversed", units * 16384, 262144);
    start_task(false);
    hold_finished_file();
    TestProcess peer;
    uint16_t port = start_hostile_peer(peer, "reversed");
    ASSERT_NE(port, 0);
    open_pipe(port, units);
    EXPECT_TRUE(engine_wait_until([&] { return all_pieces_ok(); }));
    run_on_engine([&] {
        const RANGE again = {0, units};
        EXPECT_EQ(bt_pipe_change_ranges(pipe_, &again, 0), 0);
        EXPECT_EQ(bt_pipe_of(pipe_)->unit_count, 0u) << "a unit already here was asked again";
    });
    close_pipe();
    std::vector<std::string> lines;
    EXPECT_TRUE(wait_line(peer, "CLOSED", &lines));
    std::set<std::string> asked;
    for (const std::string &line : lines)
        if (line.rfind("GOT 6 ", 0) == 0)
            EXPECT_TRUE(asked.insert(line).second) << "asked twice: " << line;
    EXPECT_EQ(asked.size(), units);
}

// A peer that never answers the first unit asked (it dropped the request)
// and answers the rest last first: the units after it still come in, the
// window moving on past the missing one.
TEST_F(BtPipeTest, PeerDroppingARequestDoesNotHoldUpTheRest)
{
    const uint32_t units = 128;
    make_torrent("dropped", units * 16384, 262144);
    start_task(false);
    TestProcess peer;
    uint16_t port = start_hostile_peer(peer, "skip_first");
    ASSERT_NE(port, 0);
    open_pipe(port, units);
    const RANGE rest = {1, units - 1};
    EXPECT_TRUE(engine_wait_until([&] { return bdm_range_is_received(&bdm_, &rest); }));
    EXPECT_NE(pipe_state(), PIPE_STATE_FAILED);
}

// A peer answers the last two units of the first ones asked, ahead of the
// older ones, and then leaves, breaks the stream, or stays while the task
// stops (the engine closes the pipe): the two finished units, held back for
// the older ones, reach the data manager all the same, and the peer that
// fills the rest is asked for every unit but them.
TEST_F(BtPipeTest, UnitsHeldForOlderOnesOutliveTheirPipe)
{
    const uint32_t units = 8;
    const struct {
        const char *scenario;
        const char *what;
    } cases[] = {
        {"last_two_close", "the peer leaves"},
        {"last_two_garbage", "the pipe fails"},
        {"last_two_stay", "the task stops"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        make_torrent(c.scenario, units * 16384, 16384);
        start_task(false);
        hold_finished_file();
        TestProcess peer;
        uint16_t port = start_hostile_peer(peer, c.scenario);
        ASSERT_NE(port, 0);
        open_pipe(port, units);
        std::vector<std::string> lines;
        ASSERT_TRUE(wait_line(peer, "HELD", &lines));
        std::istringstream words(lines.back().substr(5));
        uint32_t held[2] = {0, 0};
        words >> held[0] >> held[1];
        if (std::string(c.scenario) == "last_two_stay") {
            ASSERT_TRUE(engine_wait_until([&] { return held_units(pipe_) == 2; }));
            // Held units take no room of the window: two more are asked for.
            EXPECT_TRUE(wait_line(peer, "GOT 6 00000005", &lines));
            close_pipe();
        } else {
            EXPECT_NE(wait_pipe_failed(), 0);
        }
        for (uint32_t unit : held)
            EXPECT_TRUE(unit_received(unit)) << "unit " << unit << " was lost";
        close_pipe();

        TestProcess rest;
        port = start_hostile_peer(rest, "reversed");
        ASSERT_NE(port, 0);
        open_pipe(port, units);
        EXPECT_TRUE(engine_wait_until([&] { return all_pieces_ok(); }));
        close_pipe();
        std::vector<std::string> served;
        ASSERT_TRUE(wait_line(rest, "CLOSED", &served));
        uint32_t asked = 0;
        for (const std::string &line : served) {
            if (line.rfind("GOT 6 ", 0) != 0)
                continue;
            ++asked;
            for (uint32_t unit : held) {
                char request[40];
                snprintf(request, sizeof request, "GOT 6 %08x0000000000004000", unit);
                EXPECT_NE(line, request) << "asked again";
            }
        }
        EXPECT_EQ(asked, units - 2);
        stop_task();
        forget_task();
    }
}

// A buffer pool of a few units and peers that answer out of order, through
// the connect manager: units held back for an older one never leave a block
// without a buffer. Once data flow the clock stands still, so neither a
// pipe's buffer retry timer nor the 120 s silence rule can move it: only
// buffers given back can. A peer answering each batch last first fills the
// torrent on a pool of four units; so it does on a pool of two units, both
// held by the pipe of a peer that answered two units ahead of older ones and
// then went quiet.
TEST_F(BtPipeTest, UnitsHeldForOlderOnesNeverLeaveABlockWithoutABuffer)
{
    const uint32_t units = 128;
    const struct {
        const char *what;
        uint32_t pool;
        bool quiet_peer;
    } cases[] = {
        {"one peer, a pool of four units", 4, false},
        {"beside a quiet peer, a pool of two units", 2, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        make_torrent(c.quiet_peer ? "quiet" : "reordered", units * 16384, 262144);
        use_buffer_pool(c.pool);
        start_task(true);
        const uint8_t *hash = tp_get_file_info_hash(parser_);
        TestProcess quiet;
        if (c.quiet_peer) {
            uint16_t port = start_hostile_peer(quiet, "last_two_stay");
            ASSERT_NE(port, 0);
            run_on_engine([&] { ASSERT_EQ(cm_add_bt_resource(&cm_, loopback(), port, hash), 0); });
            ASSERT_TRUE(run_until([&] {
                uint32_t held = 0;
                run_on_engine([&] {
                    for (LIST_ITERATOR it = list_begin(&cm_.working_peer_pipes);
                         it != list_end(&cm_.working_peer_pipes); it = list_next(it))
                        held += held_units(reinterpret_cast<DATA_PIPE *>(it->data));
                });
                return held == c.pool;
            }));
        }
        uint64_t received_before = 0;
        run_on_engine([&] { received_before = received_units(); });
        TestProcess peer;
        uint16_t port = start_hostile_peer(peer, "reversed");
        ASSERT_NE(port, 0);
        run_on_engine([&] { ASSERT_EQ(cm_add_bt_resource(&cm_, loopback(), port, hash), 0); });
        ASSERT_TRUE(run_until([&] {
            uint64_t received = 0;
            run_on_engine([&] { received = received_units(); });
            return received != received_before;
        }));
        EXPECT_TRUE(run_until([&] { return task_succeeded(); }, 0));
        stop_task();
        EXPECT_TRUE(same_bytes(downloaded_file(), torrent_.content));
        forget_task();
    }
}

struct HOSTILE_CASE {
    const char *scenario;  // as testing/bt_hostile_peer.py plays it
    int32_t error;         // the code the pipe fails with; 0: it lives
    const char *peer_line; // for a living pipe: what the peer then prints
};

// Each misbehaviour of a scripted peer, and a choke in the middle of a unit,
// on a torrent of two 32 KiB pieces (four units) of which nothing is
// verified here.
TEST_F(BtPipeTest, HostilePeerIsRefusedEachWay)
{
    make_torrent("hostile", 4 * 16384, 32768);
    start_task(false);
    char own_id[BT_PEERID_LEN];
    bt_get_local_peerid(own_id, sizeof own_id);
    const std::string a2_head = "GOT 162 000000000000001c" +
                                to_hex(reinterpret_cast<const uint8_t *>(own_id), sizeof own_id);
    const HOSTILE_CASE cases[] = {
        {"frame_too_long", BT_ERR_BAD_MSG_LENGTH, nullptr},
        {"block_too_long", BT_ERR_BAD_MSG_LENGTH, nullptr},
        {"block_too_short", BT_ERR_BAD_MSG_LENGTH, nullptr},
        {"piece_head_short", BT_ERR_BAD_MSG_LENGTH, nullptr},
        {"unrequested_block", 0, "NEXT_REQUEST"},
        {"choke", 0, "CHOKE_END"},
        {"bad_bitfield_length", -1, nullptr},
        {"bitfield_spare_bit", -1, nullptr},
        {"have_past_end", -1, nullptr},
        {"request_too_long", -1, nullptr},
        {"request_across_piece", -1, nullptr},
        {"wrong_info_hash", -1, nullptr},
        {"own_peer_id", -1, nullptr},
        {"request_unverified", 0, "GOT 162"},
        {"a1", 0, "GOT 162"},
    };
    for (const HOSTILE_CASE &c : cases) {
        SCOPED_TRACE(c.scenario);
        TestProcess peer;
        uint16_t port = start_hostile_peer(peer, c.scenario);
        ASSERT_NE(port, 0);
        uint64_t received_before = 0;
        run_on_engine([&] { received_before = bdm_get_total_file_download_data_size(&bdm_); });
        open_pipe(port, 4);
        std::vector<std::string> lines;
        if (c.error != 0) {
            EXPECT_EQ(wait_pipe_failed(), c.error);
        } else {
            ASSERT_TRUE(wait_line(peer, c.peer_line, &lines));
            EXPECT_NE(pipe_state(), PIPE_STATE_FAILED);
        }
        if (c.peer_line && std::string(c.peer_line) == "GOT 162") {
            EXPECT_EQ(lines.back().substr(0, a2_head.size()), a2_head);
        }
        const bool choked = std::string(c.scenario) == "choke";
        if (choked) {
            EXPECT_EQ(lines.back(), "CHOKE_END ALL_CANCELLED");
        }
        for (const std::string &line : lines) {
            EXPECT_NE(line.rfind("GOT 7 ", 0), 0u) << "a piece was sent: " << line;
            if (!choked) {
                EXPECT_NE(line.rfind("GOT 8 ", 0), 0u) << "a cancel was sent: " << line;
            }
        }
        // Nothing but the unrequested case's real block reached the data
        // manager: a refused block is never read into the unit.
        // The peer's next request may have been asked ahead of the block
        // being read: the block is waited for.
        const uint64_t expected = std::string(c.scenario) == "unrequested_block" ? 16384u : 0u;
        uint64_t received = 0;
        wait_until(
            [&] {
                run_on_engine([&] { received = bdm_get_total_file_download_data_size(&bdm_); });
                return received - received_before >= expected;
            },
            std::chrono::milliseconds(10000));
        EXPECT_EQ(received - received_before, expected);
        close_pipe();
        peer.stop();
    }
}

// An unchoked pipe asks a window of units ahead, half a second of the
// peer's rate, so that a peer far away is never waited for a round trip per
// unit while a stop throws away little of what it was asked. On a torrent
// of 256 units (one 4 MiB piece, one block a unit) and a clock that stands
// still (each block counts as received in half a second), the peer answers
// every outstanding request round after round: first the least window, then
// as many units as were received so far.
TEST_F(BtPipeTest, UnchokedPipeAsksAheadHalfASecondOfThePeersRate)
{
    make_torrent("window", 4 * 1024 * 1024, 4 * 1024 * 1024);
    start_task(false);
    TestProcess peer;
    uint16_t port = start_hostile_peer(peer, "window");
    ASSERT_NE(port, 0);
    open_pipe(port, 256);
    // Received before each round: 0, 4, 8, 16 and 32 units.
    for (uint32_t expected : {4u, 4u, 8u, 16u, 32u}) {
        std::vector<std::string> lines;
        ASSERT_TRUE(wait_line(peer, "REQUESTS", &lines));
        EXPECT_EQ(lines.back(), "REQUESTS " + std::to_string(expected));
    }
    EXPECT_NE(pipe_state(), PIPE_STATE_FAILED);
}

// A peer that goes silent after the handshake, or takes the connection and
// never answers the handshake at all, is dropped at the first 10-second tick
// past 120 s, on the injected clock.
TEST_F(BtPipeTest, SilentPeerIsDroppedAtTheFirstTickPast120Seconds)
{
    make_torrent("silent", 4 * 16384, 32768);
    start_task(false);
    for (const char *scenario : {"silence", "mute"}) {
        SCOPED_TRACE(scenario);
        TestProcess peer;
        uint16_t port = start_hostile_peer(peer, scenario);
        ASSERT_NE(port, 0);
        open_pipe(port, 4);
        // The pipe's handshake, or its bitfield after the peer's handshake,
        // comes after its tick started, on the clock that has not moved since.
        ASSERT_TRUE(wait_line(peer, "READY", nullptr));
        for (uint32_t s = 10; s <= 120; s += 10) {
            advance_ms(10000);
            ASSERT_NE(pipe_state(), PIPE_STATE_FAILED)
                << "after " << s << " s: " << static_cast<int32_t>(resource_->last_error_code);
        }
        advance_ms(10000);
        EXPECT_EQ(wait_pipe_failed(), -1);
        close_pipe();
    }
}

} // namespace
