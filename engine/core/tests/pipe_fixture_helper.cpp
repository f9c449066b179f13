/*
 * Drives a pipe from a test thread against a fake owner that lives on the engine thread. SetUp
 * starts the engine and fills a function table, through which the pipe reaches the owner's
 * handlers. A pipe out of work is handed the next range of the plan; it borrows buffers, and each
 * delivery is copied into the image and its buffer returned to the pool. Tests look at pipe and
 * owner state through on_engine, and wait_pipe polls that way until the plan is used up or the
 * pipe fails.
 */
#include "pipe_fixture_helper.h"

#include <unistd.h>

#include <cstring>

#include "asyn_frame.h"
#include "data_buffer.h"
#include "engine_call.h"
#include "ftp_pipe.h"
#include "hand_clock.h"
#include "http_pipe.h"
#include "ov_host_ops.h"
#include "ov_os.h"
#include "ov_range.h"
#include "ov_settings.h"
#include "ov_time.h"
#include "socket_proxy.h"
#include "test_process.h"
#include "wait_until.h"

namespace
{

int32_t start_modules(void *)
{
    // The first nonzero code ends the chain and becomes the result.
    int ret = init_socket_proxy_module();
    if (ret == 0)
        ret = init_http_pipe_module();
    return ret != 0 ? ret : init_ftp_pipe_module();
}

int32_t stop_modules(void *)
{
    // Reverse of the start order; only the proxy's result is reported.
    uninit_ftp_pipe_module();
    uninit_http_pipe_module();
    return uninit_socket_proxy_module();
}

TEST_OWNER *owner_of(DATA_PIPE *pipe)
{
    return static_cast<TEST_OWNER *>(pipe->owner);
}

int owner_change_range(DATA_PIPE *pipe, const RANGE *range, uint32_t)
{
    // A derived fixture must set change_range before its pipe asks for work, as the pointer starts
    // out unset.
    return owner_of(pipe)->change_range(pipe, range);
}

uint64_t owner_file_size(DATA_PIPE *pipe)
{
    return owner_of(pipe)->file_size;
}

int owner_set_file_size(DATA_PIPE *pipe, uint64_t size)
{
    TEST_OWNER *o = owner_of(pipe);
    // Recorded before the refusal, so refused attempts show too: with refuse_size 1, telling the
    // same size twice leaves two entries, and only the second sets file_size.
    o->sizes_told.push_back(size);
    if (o->refuse_size != 0) {
        --o->refuse_size;
        return 6160;
    }
    o->file_size = size;
    return 0;
}

int owner_get_buffer(DATA_PIPE *pipe, char **buffer, uint32_t *length)
{
    TEST_OWNER *o = owner_of(pipe);
    if (o->refuse_buffers != 0) {
        --o->refuse_buffers;
        return DATA_BUFFER_ERR_POOL_FULL;
    }
    return dm_get_buffer_from_data_buffer(length, buffer);
}

int owner_free_buffer(DATA_PIPE *, char **buffer, uint32_t length)
{
    return dm_free_buffer_to_data_buffer(length, buffer);
}

int owner_put_data(DATA_PIPE *pipe, const RANGE *range, char **buffer, uint32_t data_length,
                   uint32_t buffer_length, RESOURCE *)
{
    TEST_OWNER *o = owner_of(pipe);
    uint64_t at = get_data_pos_from_index(range->index);
    // Both strings grow together and gaps are marked '0', so ranges may arrive in any order. A
    // last unit at 294912 with 5089 bytes makes both 300001 long.
    if (o->image.size() < at + data_length) {
        o->image.resize(at + data_length, '\0');
        o->delivered.resize(at + data_length, '0');
    }
    std::memcpy(&o->image[at], *buffer, data_length);
    std::memset(&o->delivered[at], '1', data_length);
    ++o->puts;
    // The handler owns the buffer once called, and returns it with its full length, not the length
    // of the data in it.
    return dm_free_buffer_to_data_buffer(buffer_length, buffer);
}

int owner_dispatch_finish(DATA_PIPE *pipe)
{
    TEST_OWNER *o = owner_of(pipe);
    // next moves on before change_range runs, so a nested request gets the following range. With
    // two ranges in the plan, the third request sets finished.
    if (o->next < o->plan.size())
        return o->change_range(pipe, &o->plan[o->next++]);
    o->finished = true;
    return 0;
}

uint32_t owner_file_type(DATA_PIPE *)
{
    return 0;
}

} // namespace

::testing::AssertionResult same_bytes(const std::string &got, const std::string &want)
{
    if (got == want)
        return ::testing::AssertionSuccess();
    // If one string is a prefix of the other, this stops at the shorter length: "abc" against
    // "abcd" reports 3.
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i])
        ++i;
    return ::testing::AssertionFailure() << "got " << got.size() << " bytes, want " << want.size()
                                         << "; first difference at " << i;
}

RANGE whole_file(void)
{
    return RANGE{0, 0xFFFFFFFFu};
}

RANGE units(uint32_t a, uint32_t b)
{
    // b is exclusive and must not be below a, or the unsigned count wraps: units(2, 5) covers 2, 3
    // and 4.
    return RANGE{a, b - a};
}

void PipeTest::SetUp()
{
    ASSERT_EQ(gq_os_init(nullptr), 0);
    ASSERT_EQ(settings_initialize(), 0);
    if (!extra_ca_file.empty()) {
        ASSERT_EQ(settings_set_str_item("tls.extra_ca_file", extra_ca_file.c_str()), 0);
    }
    ASSERT_EQ(init_range_module(), 0);
    ASSERT_EQ(dm_data_buffer_init(), 0);
    // Installed before the engine starts, so its thread runs on the hand clock from the beginning.
    use_hand_clock(0);
    ASSERT_EQ(start_asyn_frame(start_modules, nullptr, stop_modules, nullptr), 0);

    PIPE_FUNCTION_TABLE *t = &owner.table;
    std::memset(t, 0, sizeof(*t));
    pft_register_change_range_handler(t, owner_change_range);
    pft_register_get_file_size_handler(t, owner_file_size);
    pft_register_set_file_size_handler(t, owner_set_file_size);
    pft_register_get_data_buffer_handler(t, owner_get_buffer);
    pft_register_free_data_buffer_handler(t, owner_free_buffer);
    pft_register_put_data_handler(t, owner_put_data);
    pft_register_notify_dispatch_data_finish_handler(t, owner_dispatch_finish);
    pft_register_get_file_type_handler(t, owner_file_type);
    // Kind 1 keeps the pipe away from the P2SP task, which is not there.
    pi_init_pipe_interface(&owner.interface, PIPE_INTERFACE_BT_SUB_FILE, 0, nullptr, t);
}

void PipeTest::TearDown()
{
    // The engine stops first, since its thread uses what the following calls take down.
    EXPECT_EQ(stop_asyn_frame(), 0);
    ov_set_clock_source(nullptr);
    dm_data_buffer_unint();
    uninit_range_module();
    settings_uninitialize();
    ov_host_reset();
    gq_os_uninit();
}

void PipeTest::on_engine(const std::function<void()> &fn)
{
    run_on_engine(fn);
}

void PipeTest::advance_ms(uint32_t ms)
{
    // Widened before multiplying: 5,000,000 ms is 5,000,000,000 us, too much for 32 bits.
    g_hand_clock_us += static_cast<uint64_t>(ms) * 1000u;
    // Timers due now fire within the next rounds of the engine loop.
    for (int i = 0; i < 3; ++i)
        run_on_engine([] {});
    usleep(2000);
    run_on_engine([] {});
}

void PipeTest::settle(void)
{
    for (int i = 0; i < 100; ++i) {
        run_on_engine([] {});
        usleep(1000);
    }
}

int PipeTest::wait_pipe(void)
{
    // A pipe asks for its next range while the last bytes of the one in hand
    // are still on their way, so the owner running out of work is not yet the
    // end: the pipe is done once nothing it was given is left unfetched.
    // The pipe's last error (0 when it finished), -1 when neither happened.
    int error = -1;
    // Runs on the engine thread, so the pipe cannot change between these reads. A failure counts
    // even if the plan is used up.
    auto check = [&] {
        DATA_PIPE *head = pipe_head();
        if (head->state == PIPE_STATE_FAILED)
            error = static_cast<int>(pipe_last_error());
        else if (owner.finished && dp_get_uncomplete_ranges_list_size(head) == 0)
            error = 0;
    };
    // The result can be ignored: a timeout leaves error at -1.
    wait_until([&] {
        on_engine(check);
        return error != -1;
    });
    return error;
}

void PipeTest::reset_owner(void)
{
    // The table, interface and change_range stay, so the next pipe needs only a new plan.
    owner.plan.clear();
    owner.next = 0;
    owner.image.clear();
    owner.delivered.clear();
    owner.file_size = 0;
    owner.sizes_told.clear();
    owner.puts = 0;
    owner.refuse_buffers = 0;
    owner.refuse_size = 0;
    owner.finished = false;
}

std::string PipeTest::delivered(uint64_t start, uint64_t end)
{
    // The size check comes first because find also returns npos when start is past the end.
    // Otherwise npos means no gap, and a '0' at or after end does no harm.
    if (owner.image.size() < end || owner.delivered.find('0', start) < end)
        return "<missing bytes>";
    return owner.image.substr(start, end - start);
}

std::string curl(const std::string &url, const std::string &range)
{
    bool ok = false;
    std::string body = test_curl_fetch(url, range, &ok);
    EXPECT_TRUE(ok) << url << " " << range;
    return body;
}
