/*
 * Drives the engine thread for a test on a clock that stands still until the test moves it. SetUp
 * installs that clock and empties the shared record list before the engine starts; TearDown undoes
 * this in reverse order. Work goes to the engine through on_engine, and its callbacks come back as
 * records, appended under one lock by the engine thread and read from the test thread. The usual
 * order is to arm something, move the clock, settle, then look at the records.
 */
#include "asyn_engine_helper.h"

#include <condition_variable>
#include <semaphore.h>

#include "asyn_params.h"
#include "engine_call.h"
#include "ov_os.h"
#include "ov_time.h"

namespace
{

// Microseconds. Atomic because the test thread stores it while the engine thread reads it.
std::atomic<uint64_t> g_fake_us;
std::mutex g_records_lock;
std::condition_variable g_records_changed;
std::vector<CALLBACK_RECORD> g_records;

uint64_t fake_source(void)
{
    return g_fake_us.load();
}

} // namespace

void fake_clock_set(uint32_t ms)
{
    // Widened before the multiplication: 5,000,000 ms is 5,000,000,000 us, more than 32 bits hold.
    g_fake_us.store(static_cast<uint64_t>(ms) * 1000u);
}

uint32_t fake_clock_now(void)
{
    return static_cast<uint32_t>(g_fake_us.load() / 1000u);
}

void EngineTest::SetUp()
{
    ASSERT_EQ(gq_os_init("./"), 0);
    // The first reading is 0: the clock starts at a whole second.
    fake_clock_set(0);
    // Comes before the engine starts, so that no timer is armed against the real clock.
    ov_set_clock_source(fake_source);
    {
        std::lock_guard<std::mutex> guard(g_records_lock);
        // The list is global, so records of the previous test would still be in it.
        g_records.clear();
    }
    ASSERT_EQ(start_asyn_frame(nullptr, nullptr, nullptr, nullptr), 0);
}

void EngineTest::TearDown()
{
    // The engine stops first: its thread reads the clock and uses the pools that the next two
    // calls take away.
    EXPECT_EQ(stop_asyn_frame(), 0);
    ov_set_clock_source(nullptr);
    gq_os_uninit();
}

void EngineTest::on_engine(const std::function<void()> &fn)
{
    run_on_engine(fn);
    // What fn posted is handled right after it returns, before the next
    // function runs: once that one ran, the clock may move on.
    run_on_engine([] {});
}

namespace
{

// The user data carries the address of the semaphore on settle's stack.
int32_t post_done(const MSG_INFO *info, int32_t, int32_t, uint32_t, uint32_t)
{
    sem_post(reinterpret_cast<sem_t *>(info->user_data));
    return 0;
}

} // namespace

void EngineTest::settle(void)
{
    // A message due at once is called back in the round after the one that
    // armed it, so after that round's expiry pass at the current clock. Twice:
    // a long clock jump leaves the timers due exactly at its end one pass late.
    for (int i = 0; i < 2; ++i) {
        sem_t done;
        sem_init(&done, 0, 0);
        on_engine([&done] {
            MSG_INFO info = {};
            info.kind = 2;
            info.user_data = reinterpret_cast<uintptr_t>(&done);
            ASSERT_EQ(post_message(&info, post_done, 1, 0, nullptr), 0);
        });
        // A signal can interrupt sem_wait, hence the loop. Leaving early would let post_done touch
        // a semaphore that is gone.
        while (sem_wait(&done) != 0) {
        }
        sem_destroy(&done);
    }
}

// The clock jumps in one store, so a timer passed on the way records the clock at the target, not
// its due time.
void EngineTest::advance_to(uint32_t ms)
{
    fake_clock_set(ms);
    settle();
}

int EngineTest::post(const MSG_INFO &info, const void *params, uint32_t timeout, uint32_t *id)
{
    MSG_INFO copy = info;
    copy.kind = 2;
    copy.params = const_cast<void *>(params);
    int ret = 0;
    // Capturing locals by reference works because on_engine returns after the function has run;
    // ret and id are filled by then.
    on_engine([&] { ret = post_message(&copy, record_callback, 1, timeout, id); });
    return ret;
}

// Scans from the oldest record, so a tag that was called back several times yields its first
// callback. The limit is real time, not the fake clock, and a record that is already there returns
// at once.
CALLBACK_RECORD EngineTest::wait_for(uintptr_t user_data)
{
    std::unique_lock<std::mutex> guard(g_records_lock);
    CALLBACK_RECORD found = {};
    found.result = 0x7FFFFFFF; // never called back
    g_records_changed.wait_for(guard, std::chrono::seconds(20), [&] {
        for (const CALLBACK_RECORD &r : g_records) {
            if (r.user_data == user_data) {
                found = r;
                return true;
            }
        }
        return false;
    });
    return found;
}

std::vector<CALLBACK_RECORD> EngineTest::records(void)
{
    std::lock_guard<std::mutex> guard(g_records_lock);
    return g_records;
}

bool EngineTest::wait_records(size_t n)
{
    std::unique_lock<std::mutex> guard(g_records_lock);
    return g_records_changed.wait_for(guard, std::chrono::seconds(10),
                                      [n] { return g_records.size() >= n; });
}

int32_t EngineTest::record_callback(const MSG_INFO *info, int32_t result, int32_t repeat_left,
                                    uint32_t elapsed, uint32_t msg_id)
{
    CALLBACK_RECORD r{info->user_data,  result, repeat_left, elapsed, msg_id,
                      fake_clock_now(), *info,  0,           0};
    switch (info->operation_type) {
    case OP_DNS:
        r.done = static_cast<DNS_PARAM *>(info->params)->count;
        // The address is read only when one was found; a count of 0 leaves first_addr at 0.
        r.first_addr = r.done ? static_cast<DNS_PARAM *>(info->params)->addrs[0] : 0;
        break;
    case OP_ACCEPT:
        r.done = static_cast<uint64_t>(static_cast<ACCEPT_PARAM *>(info->params)->accepted);
        break;
    case OP_RECV:
    case OP_SEND:
        r.done = static_cast<SOCKET_IO_PARAM *>(info->params)->done;
        break;
    case OP_RECVFROM:
    case OP_SENDTO:
        r.done = static_cast<DATAGRAM_PARAM *>(info->params)->done;
        break;
    case OP_OPEN:
        r.done = static_cast<OPEN_PARAM *>(info->params)->current_size;
        break;
    case OP_READ:
    case OP_WRITE:
        r.done = static_cast<FILE_IO_PARAM *>(info->params)->done;
        break;
    default:
        break;
    }
    // Taken once the record is complete, so that the test thread sees whole entries.
    std::lock_guard<std::mutex> guard(g_records_lock);
    g_records.push_back(r);
    g_records_changed.notify_all();
    return 0;
}
