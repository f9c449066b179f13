/*
 * Runs one eMule download on the engine thread so that a test can drive its pipes and inspect
 * their state. SetUp starts the modules, start_task_for joins data manager, connect manager and
 * dispatcher into a task, and end_task and TearDown take these apart again. The managers are
 * worked on from the engine thread, so methods wrap their calls in run_on_engine or a polling wait
 * and bring results back through captured locals. source_error makes no such hop, so its caller
 * must already be on that thread.
 */
#include "emule_pipe_fixture_helper.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <thread>

#include "asyn_frame.h"
#include "data_buffer.h"
#include "ed2k_link.h"
#include "emule_pipe.h"
#include "emule_tag.h"
#include "emule_udp.h"
#include "engine_call.h"
#include "hand_clock.h"
#include "ov_md4.h"
#include "ov_net.h"
#include "ov_settings.h"
#include "ov_time.h"
#include "p2sp_task.h"
#include "pipe_interface.h"
#include "socket_proxy.h"

namespace
{

// The result is the 16 raw digest bytes, not hexadecimal; the explicit length keeps zero bytes in
// it.
std::string md4_of(const std::string &data)
{
    MD4_CTX ctx;
    md4_initialize(&ctx);
    md4_update(&ctx, reinterpret_cast<const uint8_t *>(data.data()), uint32_t(data.size()));
    uint8_t digest[16];
    md4_finish(&ctx, digest);
    return std::string(reinterpret_cast<char *>(digest), 16);
}

// Runs on the engine thread. The first non-zero code skips the remaining steps and is returned.
int32_t start_modules(void)
{
    ov_set_net_type(OV_NET_TYPE_WIFI); // the connect manager's pipe budget
    int ret = init_socket_proxy_module();
    if (ret == 0)
        ret = init_dispatcher_module();
    if (ret == 0)
        ret = init_connect_manager_module();
    if (ret == 0)
        ret = emule_init_memory_slab();
    if (ret == 0)
        ret = emule_create_udp_device();
    if (ret == 0)
        ret = emule_udp_recvfrom();
    return ret == 0 ? emule_peer_module_init() : ret;
}

} // namespace

std::string ed2k_hash_set_of(const std::string &data)
{
    std::string set;
    for (uint64_t at = 0; at < data.size(); at += EMULE_PART_SIZE)
        set += md4_of(data.substr(at, EMULE_PART_SIZE));
    // Two full parts give three hashes (48 bytes), one part plus a byte gives two. Empty data
    // skips the loop and gets just this hash.
    if (data.size() % EMULE_PART_SIZE == 0)
        set += md4_of("");
    return set;
}

std::string write_file(const std::string &path, size_t size, uint32_t seed)
{
    std::string data = pseudo_random_bytes(size, seed);
    // The temporary stream closes at the end of the statement, so the bytes are flushed before a
    // caller opens the path.
    std::ofstream(path, std::ios::binary).write(data.data(), std::streamsize(data.size()));
    return data;
}

void EmulePipeTest::advance_ms(uint32_t ms)
{
    // The clock counts microseconds. Widening first keeps the product from wrapping, which 32 bits
    // would do from 4294968 ms on.
    g_hand_clock_us += uint64_t(ms) * 1000;
    run_on_engine([] {}); // the timers due by then have run
}

void EmulePipeTest::SetUp()
{
    if (injected_clock_)
        use_hand_clock(1000000);
    FileEngineTest::SetUp();
    settings_set_int_item("emule.udp_socket_port", 0);
    settings_set_str_item("emule.userid", "EBESExQVDhcYGRobHB1vHw=="); // eMule marks at 5 and 14
    int ret = -1;
    // The result is asserted outside the lambda, because a failed ASSERT inside would leave only
    // the lambda and SetUp would go on.
    run_on_engine([&] { ret = start_modules(); });
    ASSERT_EQ(ret, 0);
}

void EmulePipeTest::TearDown()
{
    end_task();
    run_on_engine([] {
        emule_peer_module_uninit();
        emule_close_udp_device();
    });
    // Closing may finish after the call above returns, so both waits come before the pools and
    // managers that sockets and pipes use are released.
    EXPECT_TRUE(engine_wait_until([] { return emule_udp_socket() < 0; }));
    EXPECT_TRUE(engine_wait_until([] { return dp_live_pipe_count() == 0; }));
    run_on_engine([] {
        emule_uninit_memory_slab();
        uninit_connect_manager_module();
        uninit_dispatcher_module();
        uninit_socket_proxy_module();
    });
    FileEngineTest::TearDown();
    ov_set_clock_source(nullptr);
}

void EmulePipeTest::start_task_for(const std::string &link_text)
{
    ED2K_LINK link{};
    ASSERT_EQ(emule_extract_ed2k_link(link_text.c_str(), &link), 0) << link_text;
    name_ = link.file_name;
    int ret = -1;
    run_on_engine([&] {
        task_.kind = GQ_TASK_EMULE;
        task_.connect_manager = &cm_;
        task_.dispatcher = &ds_;
        ret = emule_create_data_manager(&dm_, &link, folder().c_str(), &task_);
        if (ret != 0)
            return;
        ret = cm_init_emule_connect_manager(
            &cm_, dm_, [](void *, RESOURCE *) { return 1; }, emule_get_pipe_function_table());
        if (ret == 0)
            ret = emule_set_dispatch_interface(dm_, &ds_info_);
        if (ret == 0)
            ret = ds_init_dispatcher(&ds_, &ds_info_, &cm_);
        if (ret == 0)
            ret = start_task(&task_);
    });
    // Released on success and failure alike, before the assert can return; name_ already holds its
    // own copy of the file name.
    emule_release_ed2k_link(&link);
    ASSERT_EQ(ret, 0);
    task_live_ = true;
}

void EmulePipeTest::end_task(void)
{
    // A test may end its task itself; TearDown's call then does nothing.
    if (!task_live_)
        return;
    task_live_ = false;
    int first = 0;
    run_on_engine([&] {
        stop_task(&task_);
        delete_task(&task_);
        first = emule_close_data_manager(dm_);
    });
    // The data manager can't close while its temporary file is open. Once that is gone, a second
    // close must succeed.
    if (first == TM_ERR_FILE_CLOSING) {
        EXPECT_TRUE(engine_wait_until([&] { return !file_info_has_tmp_file(&dm_->file_info); }));
        run_on_engine([&] { EXPECT_EQ(emule_close_data_manager(dm_), 0); });
    }
    dm_ = nullptr;
}

int EmulePipeTest::add_source(uint16_t port, const char *address)
{
    int ret = -1;
    run_on_engine([&] { ret = cm_add_emule_resource(&cm_, inet_addr(address), port, 0, 0); });
    return ret;
}

bool EmulePipeTest::wait_until(const std::function<bool()> &done, int seconds)
{
    // The limit is real time, so it also holds while the engine's clock stands still.
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < give_up) {
        bool held = false;
        run_on_engine([&] { held = done(); });
        if (held)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool EmulePipeTest::wait_success(void)
{
    // Bounded generously: the sanitizers and a busy machine slow the transfer.
    bool ended = wait_until(
        [&] { return task_.state == GQ_STATE_SUCCESS || task_.state == GQ_STATE_FAILED; }, 600);
    // False covers both a failed task and a timeout.
    return ended && task_.state == GQ_STATE_SUCCESS;
}

void EmulePipeTest::put_units(const std::string &data, uint32_t index, uint32_t count)
{
    for (uint32_t i = index; i < index + count; ++i) {
        uint64_t start = uint64_t(i) * 16384;
        // The last unit may be short: of 40000 bytes, unit 2 starts at 32768 and has 7232. Each
        // unit must start inside data, or the subtraction wraps.
        auto length = uint32_t(std::min<uint64_t>(16384, data.size() - start));
        ASSERT_TRUE(engine_wait_until([&] {
            uint32_t buffer_length = 16384;
            char *buffer = nullptr;
            // Without a free buffer the unit is tried again later; it is written once, when a
            // buffer is had.
            if (emule_get_data_buffer(dm_, &buffer, &buffer_length) != 0)
                return false;
            memcpy(buffer, data.data() + start, length);
            const RANGE range{i, 1};
            emule_write_data(dm_, &range, &buffer, length, buffer_length, nullptr);
            return true;
        }));
    }
}

std::string EmulePipeTest::final_path(void) const
{
    return folder() + name_;
}

uint32_t EmulePipeTest::source_error(void)
{
    uint32_t code = 0;
    // A source can sit in any of these lists, depending on its state. With several failed sources
    // the last one in this walk counts, not the latest in time.
    for (LIST *list : {&cm_.peer_candidates, &cm_.peers_in_use, &cm_.peer_retries,
                       &cm_.peer_discards, &cm_.peer_standby})
        for (LIST_ITERATOR it = list_begin(list); it != list_end(list); it = list_next(it)) {
            auto *r = reinterpret_cast<RESOURCE *>(it->data);
            if (r->kind == RESOURCE_KIND_EMULE && r->last_error_code != 0)
                code = r->last_error_code;
        }
    return code;
}
