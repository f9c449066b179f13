/*
 * These tests drive a connect manager one step at a time over scripted pipes and check its lists,
 * counters and settings. The usual round starts the module on a network type, adds servers or
 * peers, and steps once to open pipes. It then scripts their state, speed or error and steps
 * again, because the manager acts on a scripted change in its next step. Pipe opens and closes are
 * read from global counters, and waits pass when a test moves the injected clock. Settings meant
 * for the module go into the store before it starts.
 */
#include <string>
#include <vector>

#include "cm_internal.h"
#include "cm_setting.h"
#include "connect_manager_fixture_helper.h"
#include "global_connect_manager.h"
#include "ov_net.h"
#include "ov_settings.h"

namespace
{

constexpr uint32_t k_busy = 9262;       // HTTP 502 or 503
constexpr uint32_t k_peer_busy = 11271; // the peer's handshake said busy
// An error of neither the busy nor the certificate class. In these tests it gives a server 3
// retries, an origin 10, and a peer three retries with growing waits.
constexpr uint32_t k_other = 9217;
constexpr uint32_t k_certificate = 12291; // the server's certificate is not trusted

// The module reads its profile when it starts, so each case stores its mode first and then starts
// and stops the module on its own network type.
TEST_F(ConnectManagerTest, SettingsAreForcedAndProfiledByTheStartNetwork)
{
    // Every case below still reads a limit of 6, so the stored 15 does not get through to the
    // running settings.
    settings_set_int_item("connect_manager.max_pipe_num", 15);
    struct Case {
        uint32_t net_type;
        int32_t p2p_mode;
        // The start network picks the first three values: type 0 gets the long test time and low
        // filter speed, cellular and WiFi the short time and higher speed. The last one also
        // depends on p2p_mode: mode 0 allows peers on all three networks, mode 1 refuses them on
        // cellular but not on WiFi, and mode 2 refuses them on WiFi too.
        uint32_t test_time, filt_speed, udt, p2p;
    } cases[] = {
        {0, 0, 200000, 2048, 0, 1},
        {OV_NET_TYPE_CELLULAR, 0, 20000, 40960, 1, 1},
        {OV_NET_TYPE_WIFI, 0, 20000, 40960, 1, 1},
        {OV_NET_TYPE_CELLULAR, 1, 20000, 40960, 1, 0},
        {OV_NET_TYPE_WIFI, 1, 20000, 40960, 1, 1},
        {OV_NET_TYPE_WIFI, 2, 20000, 40960, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.net_type + c.p2p_mode);
        settings_set_int_item("system.p2p_mode", c.p2p_mode);
        start_module(c.net_type);
        const CM_SETTINGS *s = cm_settings();
        EXPECT_EQ(s->max_pipe_num, 6u);
        EXPECT_EQ(s->max_connecting_num, 6u);
        EXPECT_EQ(s->status_idle_ticks, 150u);
        EXPECT_EQ(s->pipes_num_low_limit, 2u);
        EXPECT_EQ(s->pipe_speed_test_time, c.test_time);
        EXPECT_EQ(s->filt_speed, c.filt_speed);
        EXPECT_EQ(s->enable_p2p_udt, c.udt);
        EXPECT_EQ(s->enable_p2p_download, c.p2p);
        stop_module();
    }
}

// Two kinds of setting part ways here: the speed test profile is fixed at the start, while the
// pipe limit is worked out from the network current at the time of the call.
TEST_F(ConnectManagerTest, ProfileStaysWhenTheNetworkChangesAndTheLimitFollowsIt)
{
    start_module(0);
    ov_set_net_type(OV_NET_TYPE_WIFI);
    EXPECT_EQ(cm_settings()->pipe_speed_test_time, 200000u); // still the slow profile
    // The request for 30 is cut to 20 on WiFi, and the cut value is also written back to the
    // store. The same request on network type 0 below ends at 10, while the connecting limit stays
    // at 6.
    EXPECT_EQ(cm_set_task_max_pipe(30), 0);
    EXPECT_EQ(cm_max_pipe_num(), 20u);
    int32_t stored = 0;
    settings_get_int_item("connect_manager.max_server_pipe_num", &stored);
    EXPECT_EQ(stored, 20);
    ov_set_net_type(0);
    cm_set_task_max_pipe(30);
    EXPECT_EQ(cm_settings()->max_peer_pipe_num, 10u);
    EXPECT_EQ(cm_settings()->max_connecting_num, 6u);
}

TEST_F(ConnectManagerTest, PipeCapPerTask)
{
    start_module(OV_NET_TYPE_WIFI);
    // Twelve servers are twice the default task limit, so the limit and not a lack of candidates
    // decides how many pipes open.
    for (int i = 0; i < 12; ++i)
        ASSERT_EQ(add_server(&cm, "f" + std::to_string(i)), 0);
    ASSERT_EQ(step(), 0);
    EXPECT_EQ(list_size(&cm.connecting_server_pipes), 6u);
    set_all(&cm.connecting_server_pipes, PIPE_STATE_DOWNLOADING, 100000);
    // This step moves the six connected pipes to the working list. The task is already at its
    // limit of 6, so nothing new opens although six candidates are left.
    ASSERT_EQ(step(), 0);
    EXPECT_EQ(list_size(&cm.working_server_pipes), 6u);
    EXPECT_EQ(cm.pipe_count, 6u);
    EXPECT_EQ(g_pipes_opened, 6u);

    // A higher task limit still opens at most 6 at a time.
    cm_set_task_max_pipe(15);
    ASSERT_EQ(step(), 0);
    EXPECT_EQ(list_size(&cm.connecting_server_pipes), 6u);
    EXPECT_EQ(cm.pipe_count, 12u);
    set_all(&cm.connecting_server_pipes, PIPE_STATE_DOWNLOADING, 100000);
    // The six new pipes join the working ones, making 12, and 3 more open to reach 15. All twelve
    // servers have a pipe by then, so the extra three are further pipes on servers already in use,
    // which needs a speed above zero.
    ASSERT_EQ(step(), 0);
    EXPECT_EQ(cm.pipe_count, 15u);
    EXPECT_EQ(cm_get_working_server_pipe_num(&cm), 12u);
}

TEST_F(ConnectManagerTest, ServerRetriesByErrorClassThenDiscard)
{
    struct Case {
        uint32_t error;
        bool origin;
        // For example, a busy mirror opens 1 + 9 retries = 10 pipes, another error 1 + 3 = 4, and
        // an origin 1 + 10 = 11 for either error. A certificate error is final at the first pipe,
        // even for the origin.
        uint32_t opens; // the first pipe and every retry
    } cases[] = {{k_busy, false, 10}, {k_other, false, 4},       {k_other, true, 11},
                 {k_busy, true, 11},  {k_certificate, false, 1}, {k_certificate, true, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.error + c.origin);
        start_module(OV_NET_TYPE_WIFI);
        g_pipes_opened = 0;
        std::string url = "http://host.example/file.bin";
        RESOURCE *origin = nullptr;
        if (c.origin)
            ASSERT_EQ(cm_add_origin_server_resource(&cm, CM_MAIN_MANAGER, url.data(), url.size(),
                                                    nullptr, 0, &origin),
                      0);
        else
            ASSERT_EQ(add_server(&cm, "file.bin"), 0);
        step();
        // Thirty rounds are far more than the 11 opens of the most patient case, so the count has
        // settled by the end and would show a retry too many.
        for (int i = 0; i < 30; ++i) {
            fail_all(c.error);
            step(); // failures are closed and retried in the same step
        }
        EXPECT_EQ(g_pipes_opened, c.opens);
        EXPECT_EQ(cm.pipe_count, 0u);
        // A discarded server is destroyed (the origin stays) and cannot come back.
        EXPECT_EQ(cm.resource_count, c.origin ? 1u : 0u);
        // The refusal comes while the manager holds no resource, so the duplicate check must rest
        // on a record of the URL that outlives the destroyed server.
        std::string again = url;
        if (!c.origin) {
            EXPECT_EQ(cm_add_server_resource(&cm, CM_MAIN_MANAGER, again.data(), again.size(),
                                             nullptr, 0, RESOURCE_KIND_HTTP),
                      CM_ERR_DUPLICATE_SERVER);
        }
        stop_module();
    }
}

// A server that connects and then fails without handing over any data (silent,
// or stalled after its head) uses up its retries as one that never connects
// does; one whose pipes deliver data earns them back each time.
TEST_F(ConnectManagerTest, ConnectingAloneDoesNotEarnRetriesBack)
{
    for (bool delivers : {false, true}) {
        SCOPED_TRACE(delivers);
        start_module(OV_NET_TYPE_WIFI);
        g_pipes_opened = 0;
        std::string url = "http://host.example/file.bin";
        RESOURCE *origin = nullptr;
        ASSERT_EQ(cm_add_origin_server_resource(&cm, CM_MAIN_MANAGER, url.data(), url.size(),
                                                nullptr, 0, &origin),
                  0);
        step();
        for (int i = 0; i < 30; ++i) {
            set_all(&cm.connecting_server_pipes, PIPE_STATE_DOWNLOADING, 0);
            step(); // connected: the pipe joins the working ones
            // The delivered mark has to be set after the pipe has connected and before it fails,
            // since the step that handles the failure decides by it whether the retries are earned
            // back.
            for (SCRIPTED_PIPE *p : pipes_of(&cm.working_server_pipes))
                p->head.delivered = delivers ? 1 : 0;
            fail_all(k_other);
            step();
        }
        // With data, each of the 30 failures is followed by a new pipe: 1 + 30 = 31. Without data,
        // the origin stops after 1 + 10 = 11 and lands in the discards, although each of its pipes
        // had connected.
        EXPECT_EQ(g_pipes_opened, delivers ? 31u : 11u);
        EXPECT_EQ(list_size(&cm.server_discards), delivers ? 0u : 1u);
        stop_module();
    }
}

// The wait grows by two seconds with each failure. The pipes reopen at 2000, 6000 and 12000 ms on
// the clock, and each wait is checked one millisecond early and then exactly on time.
TEST_F(ConnectManagerTest, PeerRetryWaitsGrowThenDiscard)
{
    start_module(OV_NET_TYPE_WIFI);
    add_peer();
    step();
    ASSERT_EQ(g_pipes_opened, 1u);
    uint64_t now = 0;
    for (uint32_t wait : {2000u, 4000u, 6000u}) {
        fail_all(k_other);
        // This step runs before the clock moves, so the failure is taken in at the old time and
        // the wait counts from there.
        step();
        set_clock_ms(now + wait - 1);
        step();
        EXPECT_EQ(list_size(&cm.connecting_peer_pipes), 0u) << wait;
        now += wait;
        set_clock_ms(now);
        step();
        EXPECT_EQ(list_size(&cm.connecting_peer_pipes), 1u) << wait;
    }
    fail_all(k_other); // the fourth failure
    step();
    // The step that takes in the fourth failure only moves the peer to the discards. By the end of
    // the next step it is destroyed, and both the manager's and the global resource count are back
    // at zero.
    EXPECT_EQ(list_size(&cm.peer_discards), 1u);
    set_clock_ms(now + 60000);
    step();
    EXPECT_EQ(g_pipes_opened, 4u);
    EXPECT_EQ(cm.resource_count, 0u);
    EXPECT_EQ(gcm_get_res_num(), 0u);
}

// The wait stays at 2000 ms however often the peer answers busy, and twenty failures, far beyond
// the three retries of other errors, do not discard it: 1 + 20 = 21 opens.
TEST_F(ConnectManagerTest, BusyPeerRetriedEveryTwoSecondsWithoutLimit)
{
    start_module(OV_NET_TYPE_WIFI);
    add_peer();
    step();
    uint64_t now = 0;
    for (int i = 0; i < 20; ++i) {
        fail_all(k_peer_busy);
        step();
        set_clock_ms(now + 1999);
        step();
        ASSERT_EQ(list_size(&cm.connecting_peer_pipes), 0u) << i;
        now += 2000;
        set_clock_ms(now);
        step();
        ASSERT_EQ(list_size(&cm.connecting_peer_pipes), 1u) << i;
    }
    EXPECT_EQ(g_pipes_opened, 21u);
}

// Candidates are kept by falling level, and peers of equal level stay in the order they were
// added, so mid comes before mid2. In origin mode a step leaves all four as candidates and opens
// no pipe.
TEST_F(ConnectManagerTest, PeerCandidatesByLevelAndOriginModeKeepsPeersOut)
{
    start_module(OV_NET_TYPE_WIFI);
    RESOURCE *low = add_peer(1);
    RESOURCE *high = add_peer(9);
    RESOURCE *mid = add_peer(5);
    RESOURCE *mid2 = add_peer(5);
    RESOURCE *expected[] = {high, mid, mid2, low};
    LIST_ITERATOR it = list_begin(&cm.peer_candidates);
    for (RESOURCE *r : expected) {
        EXPECT_EQ(reinterpret_cast<RESOURCE *>(it->data), r);
        it = list_next(it);
    }
    cm_set_origin_mode(&cm, 1);
    step();
    EXPECT_EQ(g_pipes_opened, 0u);
    EXPECT_EQ(list_size(&cm.peer_candidates), 4u);
}

TEST_F(ConnectManagerTest, OriginDownloadModeKeepsOnlyTheOrigin)
{
    start_module(OV_NET_TYPE_WIFI);
    for (int i = 0; i < 3; ++i)
        add_server(&cm, "m" + std::to_string(i));
    add_peer();
    step();
    std::string url = "http://origin.example/file.bin";
    RESOURCE *origin = nullptr;
    ASSERT_EQ(cm_add_origin_server_resource(&cm, CM_MAIN_MANAGER, url.data(), url.size(), nullptr,
                                            0, &origin),
              0);
    ASSERT_NE(origin, nullptr);
    // No step runs between adding the origin and the checks, so this call itself closes the four
    // other pipes and discards their resources. Destroying the discarded ones is left to the next
    // step.
    cm_set_origin_download_mode(&cm, origin);
    EXPECT_EQ(cm.pipe_count, 1u);
    EXPECT_EQ(list_size(&cm.server_discards), 3u);
    EXPECT_EQ(list_size(&cm.peer_discards), 1u);
    step();
    EXPECT_EQ(cm.resource_count, 1u); // the others were destroyed
    EXPECT_EQ(pipes_of(&cm.connecting_server_pipes).at(0)->head.resource, origin);
}

TEST_F(ConnectManagerTest, LowSpeedTest)
{
    start_module(OV_NET_TYPE_WIFI);
    const uint32_t task = 1 << 20;
    // The second value is 90 percent of the task speed, dividing first: 1048576 / 100 * 90 =
    // 943650.
    CM_FILTER_PARA filter{task, task / 100 * 90, 0};
    // Here slow is the expected answer and strikes_after the count left on the pipe. A pipe that
    // was once fast collects strikes up to 3, and the next slow pass answers 1 without raising the
    // count.
    struct Case {
        uint32_t speed, peak, strikes;
        int32_t slow;
        uint32_t strikes_after;
    } cases[] = {
        {30720, 10240, 0, 1, 0}, // never faster than filt_max_speed: at once
        {30720, 50000, 0, 0, 1}, // once faster: strikes first
        {30720, 50000, 2, 0, 3},   {30720, 50000, 3, 1, 3}, // the fourth slow pass
        {0, 50000, 3, 1, 3},                                // nothing at all
        {50000, 50000, 2, 0, 0},                            // above filt_speed: strikes reset
        {200000, 300000, 2, 0, 0},                          // a fair share of the task
    };
    for (const Case &c : cases) {
        SCRIPTED_PIPE p{};
        p.head.speed = c.speed;
        p.head.peak_speed = c.peak;
        p.head.low_speed_strikes = c.strikes;
        EXPECT_EQ(cm_is_lower_speed_pipe(&filter, &p.head), c.slow) << c.speed << " " << c.peak;
        EXPECT_EQ(p.head.low_speed_strikes, c.strikes_after) << c.speed << " " << c.peak;
    }
}

TEST_F(ConnectManagerTest, FilterClosesTheSlowPipeAtItsFourthPassAndKeepsTheFastest)
{
    start_module(OV_NET_TYPE_WIFI);
    for (int i = 0; i < 4; ++i)
        add_server(&cm, "s" + std::to_string(i));
    step();
    std::vector<SCRIPTED_PIPE *> pipes = pipes_of(&cm.connecting_server_pipes);
    ASSERT_EQ(pipes.size(), 4u);
    set_all(&cm.connecting_server_pipes, PIPE_STATE_DOWNLOADING, 40u << 20); // 40 MiB/s
    SCRIPTED_PIPE *slow = pipes[1];
    // These come after set_all, which would overwrite the speed. The peak of 50000 is high enough
    // that the pipe gets its three strikes before it is closed.
    slow->next_speed = 30720;
    slow->head.peak_speed = 50000;
    step();
    // 64-bit: 120 MiB/s x 90 does not fit in 32 bits.
    uint64_t task = 3ull * (40u << 20) + 30720;
    // This is the WiFi profile's pipe_speed_test_time, so the pipes are now old enough to be
    // judged. The clock then stands still, and each further step is one filter pass.
    set_clock_ms(20000);
    for (int pass = 1; pass <= 3; ++pass) {
        step();
        // The task speed is 3 * 41943040 + 30720 = 125859840, which gives a threshold of
        // 113273856.
        EXPECT_EQ(cm.filter.speed_threshold, task * 90 / 100);
        EXPECT_EQ(g_pipes_closed, 0u) << pass;
        EXPECT_EQ(slow->head.low_speed_strikes, static_cast<uint32_t>(pass));
    }
    step();
    EXPECT_EQ(g_pipes_closed, 1u);
    EXPECT_EQ(cm.server_speed, 3u * (40u << 20));
    // The fastest pipe leads the working list.
    EXPECT_EQ(pipes_of(&cm.working_server_pipes).at(0)->head.speed, 40u << 20);
}

// The pipes never had any speed, so they need no strikes, and a single pass closes two of the
// four.
TEST_F(ConnectManagerTest, FilterKeepsTheFirstPipeAndTheLowLimit)
{
    start_module(OV_NET_TYPE_WIFI);
    for (int i = 0; i < 4; ++i)
        add_server(&cm, "z" + std::to_string(i));
    step();
    set_all(&cm.connecting_server_pipes, PIPE_STATE_DOWNLOADING, 0);
    step();
    set_clock_ms(20000);
    step();
    // Everything is slow: the filter stops at the low limit of 2 pipes.
    EXPECT_EQ(g_pipes_closed, 2u);
}

// A manager may add a resource while the global count is below the maximum or while it holds no
// more than the minimum itself. A dropped resource still answers 0, so the counts and not the
// result show what was kept.
TEST_F(ConnectManagerTest, GlobalResourceBudgetAcrossTasks)
{
    settings_set_int_item("connect_manager.max_res_num", 6);
    settings_set_int_item("connect_manager.min_res_num", 2);
    start_module(OV_NET_TYPE_WIFI);
    CONNECT_MANAGER second{};
    ASSERT_EQ(cm_init_connect_manager(&second, nullptr, nullptr), 0);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(add_server(&cm, "a" + std::to_string(i)), 0); // the 7th is dropped
    EXPECT_EQ(cm.resource_count, 6u);
    EXPECT_EQ(cm_is_global_need_more_res(), 0);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(add_server(&second, "b" + std::to_string(i)), 0);
    // The first manager has used up the budget of 6, yet this one gets in at 0, 1 and 2 held,
    // which makes 3 and brings the total to 9.
    EXPECT_EQ(second.resource_count, 3u); // while it held at most 2
    EXPECT_EQ(gcm_get_res_num(), 9u);
    cm_uninit_connect_manager(&second);
    EXPECT_EQ(gcm_get_res_num(), 6u);
}

TEST_F(ConnectManagerTest, GlobalPauseKeepsLanPipesAndStopsSteps)
{
    start_module(OV_NET_TYPE_WIFI);
    std::string lan = "http://10.1.2.3/file.bin";
    std::string wan = "http://203.0.113.9/file.bin";
    cm_add_server_resource(&cm, CM_MAIN_MANAGER, lan.data(), lan.size(), nullptr, 0,
                           RESOURCE_KIND_HTTP);
    cm_add_server_resource(&cm, CM_MAIN_MANAGER, wan.data(), wan.size(), nullptr, 0,
                           RESOURCE_KIND_HTTP);
    step();
    // Downloading without speed yet: no second pipe on either server.
    set_all(&cm.connecting_server_pipes, PIPE_STATE_DOWNLOADING, 0);
    step();
    ASSERT_EQ(cm.pipe_count, 2u);
    ASSERT_EQ(cm_pause_global_pipes(), 0);
    ASSERT_EQ(is_pause_global_pipes(), 1);
    cm_pause_global_pipes(); // twice changes nothing
    // The WAN pipe is closed and its server waits in standby, from where the resume takes it. The
    // step below opens nothing while the pause lasts, so the count of opened pipes stays at 2.
    EXPECT_EQ(cm.pipe_count, 1u);
    EXPECT_EQ(list_size(&cm.servers_in_use), 1u); // the LAN server keeps its pipe
    EXPECT_EQ(list_size(&cm.server_standby), 1u);
    step();
    EXPECT_EQ(g_pipes_opened, 2u);
    cm_resume_global_pipes();
    EXPECT_EQ(is_pause_global_pipes(), 0);
    EXPECT_EQ(g_pipes_opened, 3u); // the resume ran a connect step
    EXPECT_EQ(cm.pipe_count, 2u);
}

TEST_F(ConnectManagerTest, PauseGivesResourcesBackAndResumeReopens)
{
    start_module(OV_NET_TYPE_WIFI);
    add_server(&cm, "p");
    add_peer();
    step();
    cm_pause_pipes(&cm);
    EXPECT_EQ(cm_is_pause_pipes(&cm), 1u);
    EXPECT_EQ(cm.pipe_count, 0u);
    EXPECT_EQ(list_size(&cm.server_standby) + list_size(&cm.peer_standby), 2u);
    step();
    EXPECT_EQ(g_pipes_opened, 2u);
    // The resume opens both pipes itself; no step is called before the count is read.
    cm_resume_pipes(&cm);
    EXPECT_EQ(cm.pipe_count, 2u);
    // A resource given back by a pause is not counted as failed.
    EXPECT_EQ(pipes_of(&cm.connecting_server_pipes).at(0)->head.resource->retry_count, 0u);
}

TEST_F(ConnectManagerTest, IdleAfterTheTickLimitUnlessWaitingForBuffers)
{
    start_module(OV_NET_TYPE_WIFI);
    // One step more than the status_idle_ticks of 150.
    for (int i = 0; i < 151; ++i)
        step();
    EXPECT_EQ(cm_is_idle_status(&cm, CM_MAIN_MANAGER), 1);
    EXPECT_EQ(cm_is_idle_status(&cm, 7), 1); // unknown file index
    EXPECT_EQ(cm_is_need_more_server_res(&cm, 7), 0);
    cm_set_not_idle_status(&cm, CM_MAIN_MANAGER);
    add_server(&cm, "w");
    step();
    set_all(&cm.connecting_server_pipes, PIPE_STATE_DOWNLOADING, 0);
    step();
    for (SCRIPTED_PIPE *p : pipes_of(&cm.working_server_pipes))
        pipe_set_err_get_buffer(&p->head, 1);
    // The manager is not stepped between marking the pipes and reading buffer_bound, so the marks
    // reach it by way of this call. While it is set, 200 steps do not make the manager idle.
    cm_get_current_task_speed(&cm);
    EXPECT_EQ(cm.buffer_bound, 1u);
    for (int i = 0; i < 200; ++i)
        step();
    EXPECT_EQ(cm_is_idle_status(&cm, CM_MAIN_MANAGER), 0);
}

TEST_F(ConnectManagerTest, OpenFailureDiscardsTheResource)
{
    start_module(OV_NET_TYPE_WIFI);
    add_server(&cm, "x");
    // Here the open itself fails, so there is no pipe to close and no retry: the server goes to
    // the discards within the same step.
    g_open_result = 9227;
    step();
    EXPECT_EQ(cm.pipe_count, 0u);
    EXPECT_EQ(list_size(&cm.server_discards), 1u);
}

// A sub manager retired while its task goes on (a sub-file's speed-up that
// ends) has the task's data manager forget its resources before they are
// freed: the data manager keeps them by pointer, to blame the supplier of a
// range that fails its check.
TEST_F(ConnectManagerTest, ARetiredSubManagerHasItsOwnerForgetItsResources)
{
    start_module(OV_NET_TYPE_WIFI);
    std::vector<RESOURCE *> forgotten;
    CONNECT_MANAGER task{};
    ASSERT_EQ(cm_init_connect_manager(&task, &forgotten,
                                      [](void *owner, RESOURCE *resource) {
                                          static_cast<std::vector<RESOURCE *> *>(owner)->push_back(
                                              resource);
                                          return int32_t(1);
                                      }),
              0);
    ASSERT_EQ(cm_create_sub_connect_manager(&task, 3), 0);
    CONNECT_MANAGER *sub = cm_get_sub_manager(&task, 3);
    ASSERT_NE(sub, nullptr);
    ASSERT_EQ(add_server(sub, "sub"), 0);
    ASSERT_EQ(list_size(&sub->server_candidates), 1u);
    // The pointer is taken before the retire, which frees the resource. Afterwards it is only
    // compared and must not be followed.
    auto *held = reinterpret_cast<RESOURCE *>(list_begin(&sub->server_candidates)->data);
    EXPECT_EQ(cm_retire_sub_connect_manager(&task, 3), 0);
    EXPECT_EQ(forgotten, std::vector<RESOURCE *>{held});
    EXPECT_EQ(cm_get_sub_manager(&task, 3), nullptr);
    // A task's own teardown forgets nothing: its data manager goes with it.
    ASSERT_EQ(cm_create_sub_connect_manager(&task, 4), 0);
    ASSERT_EQ(add_server(cm_get_sub_manager(&task, 4), "other"), 0);
    EXPECT_EQ(cm_uninit_connect_manager(&task), 0);
    EXPECT_EQ(forgotten.size(), 1u);
}

} // namespace
