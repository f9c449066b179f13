#include "manager_fixture_helper.h"

#include <thread>

#include "dt_scheduler.h"
#include "em_state.h"
#include "engine_call.h"
#include "gqm_api.h"
#include "ov_net.h"
#include "ov_time.h"
#include "wait_until.h"

std::atomic<uint64_t> g_manager_clock_us;

namespace
{

uint64_t fake_clock(void)
{
    return g_manager_clock_us.load();
}

const std::function<int()> *g_job;

void run_job(EM_CALL *call)
{
    em_finish_call(call, (*g_job)());
}

} // namespace

int run_on_manager(const std::function<int()> &fn)
{
    g_job = &fn; // one carried call at a time
    EM_CALL call = {};
    call.handler = run_job;
    return em_post_function(&call);
}

void advance_clock(uint32_t ms)
{
    auto wheel_time = [] {
        return static_cast<uint32_t>(
            run_on_manager([] { return int(em_get_current_timestamp()); }));
    };
    // The wheel reads the clock at the start of a turn and before each round
    // of carried calls, and runs what is due at once: a carried call that
    // sees the new reading comes after those timers.
    uint32_t before = wheel_time();
    g_manager_clock_us.fetch_add(uint64_t{ms} * 1000);
    EXPECT_TRUE(wait_until([&] { return wheel_time() - before >= ms; }));
    // The core engine reads the same clock on its own thread, looking at it
    // only every few milliseconds, and a repeating timer fires once however
    // far the clock jumped: left alone, it would see a fraction of the
    // seconds a run of advances makes (the connect steps that its idle rule
    // counts among them). Its timers due by the new reading run now, and
    // what they posted in the turn after. On the manager thread, which alone
    // starts and stops the core.
    run_on_manager([] {
        if (g_em.gq_running && gq_check_running()) {
            settle_engine();
            settle_engine();
        }
        return 0;
    });
}

bool advance_until(const std::function<bool()> &done, uint32_t step_ms)
{
    // Each step ends once both engines have run what fell due by it, so done
    // (asked once a step: some callers count the steps) sees the step's whole
    // effect however slowly the engines run. Outside parties (servers on
    // loopback) answer in real time while the engines time them out on this
    // clock: a quarter of the step in real time keeps the clock from running
    // far ahead of them.
    for (int i = 0; i < 4000; ++i) {
        if (done())
            return true;
        advance_clock(step_ms);
        std::this_thread::sleep_for(std::chrono::microseconds(step_ms * 250));
    }
    return done();
}

bool wait_task_list_loaded(void)
{
    return wait_until([] { return g_task_locked.load() == 0; });
}

void ManagerFixture::SetUp()
{
    g_manager_clock_us.store(10000000);
    ov_set_clock_source(fake_clock);
    ASSERT_EQ(gqm_init(dir_.path().c_str(), dir_.path().size()), 0);
}

void ManagerFixture::TearDown()
{
    gqm_uninit();
    ov_set_clock_source(nullptr);
}

void ManagerFixture::bring_network_up(void)
{
    ASSERT_EQ(gqm_init_network(0), 0);
    ASSERT_TRUE(advance_until([] { return gqm_get_network_status() == OV_NET_STATUS_CONNECTED; }));
}

GQM_TASK_INFO task_info(uint32_t id)
{
    GQM_TASK_INFO info = {};
    gqm_get_task_info(id, &info);
    return info;
}

uint32_t state_of(uint32_t id)
{
    return task_info(id).state;
}
