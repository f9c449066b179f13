#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <unistd.h>

#include "asyn_frame.h"
#include "dt_scheduler.h"
#include "em_main.h"
#include "em_settings.h"
#include "gqm_api.h"
#include "hand_clock.h"
#include "manager_fixture_helper.h"
#include "ov_critical.h"
#include "ov_net.h"
#include "ov_path.h"
#include "ov_time.h"
#include "temp_dir.h"

namespace
{

// Runs fn on the manager thread (where em_ functions belong) and gives its result.
int on_manager(void (*fn)(EM_CALL *))
{
    EM_CALL call = {};
    call.handler = fn;
    return em_post_function(&call);
}

class GqmApi : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        use_hand_clock(10000000);
        ASSERT_EQ(gqm_init(dir_.path().c_str(), dir_.path().size()), 0);
        // The task list loads on a thread of its own; until it is done, task
        // calls answer "loading" (102403). Bounded: 10 s.
        ASSERT_TRUE(wait_task_list_loaded()) << "the task list did not finish loading";
    }
    void TearDown() override
    {
        gqm_uninit();
        ov_set_clock_source(nullptr);
    }
    std::string cfg() const { return read_whole_file(dir_.file("gqm.cfg")); }

    TempDir dir_;
};

TEST(GqmApiNotInitialised, CallsAnswerMinusOneOrEmpty)
{
    EXPECT_EQ(gqm_uninit(), -1);
    EXPECT_EQ(gqm_init_network(0), -1);
    EXPECT_EQ(gqm_set_net_type(OV_NET_TYPE_WIFI), -1);
    EXPECT_EQ(ov_get_net_type(), 0u); // untouched
    EXPECT_EQ(gqm_set_max_tasks(3), -1);
    EXPECT_EQ(gqm_wait_task_list(0), -1);
    EXPECT_EQ(gqm_get_max_tasks(), 0u);
    EXPECT_EQ(gqm_get_network_status(), 0);
    EXPECT_EQ(gqm_get_task_tcid(1), nullptr);
    EXPECT_EQ(gqm_is_vaveri_task(1), 0);
    EXPECT_STREQ(gqm_get_peerid(), "000000000000000V");
    int32_t flag = 0;
    EXPECT_EQ(gqm_settings_get_bool_item("k", &flag), -1);
    GQM_MAGNET_INFO magnet;
    EXPECT_EQ(gqm_parse_magnet_url("magnet:?xt=urn:btih:x", &magnet), -1);
    // Caller-thread calls that need no manager.
    EXPECT_EQ(gqm_get_business_type_by_product_id(48), 27);
    EXPECT_EQ(gqm_get_business_type_by_product_id(50), 0);
    EXPECT_EQ(gqm_vaveri_get_url_type("ftp://a/b"), -1); // nine characters: not classified
    EXPECT_EQ(gqm_vaveri_get_url_type("ftp://host/file.zip"), 1);
}

TEST(GqmApiInit, ArgumentsAndFolderAreChecked)
{
    TempDir dir;
    EXPECT_EQ(gqm_init(nullptr, 5), 1624);
    EXPECT_EQ(gqm_init("", 0), 1624);
    std::string long_path(512, 'a');
    EXPECT_EQ(gqm_init(long_path.c_str(), 512), 1624);
    std::string missing = dir.file("missing");
    EXPECT_EQ(gqm_init(missing.c_str(), missing.size()), GQM_ERR_NO_FOLDER);
    ASSERT_EQ(gqm_init(dir.path().c_str(), dir.path().size()), 0);
    EXPECT_EQ(gqm_init(dir.path().c_str(), dir.path().size()), 3672);
    EXPECT_EQ(gqm_uninit(), 0);
}

TEST(GqmApiInit, RepeatedInitAndUninitKeepTheSettings)
{
    // A frozen clock keeps the scheduler's passes away: a pass may bring the
    // network up for the reports, and that writes its keys too.
    use_hand_clock(10000000);
    TempDir dir;
    for (uint32_t round = 1; round <= 4; ++round) {
        ASSERT_EQ(gqm_init(dir.path().c_str(), dir.path().size()), 0);
        EXPECT_EQ(gqm_get_max_tasks(), round == 1 ? 3u : round - 1);
        EXPECT_EQ(gqm_set_max_tasks(round), 0);
        ASSERT_EQ(gqm_uninit(), 0);
    }
    // The task list's keys, in the order it reads them at start; the play
    // settings are reset to their defaults by every start.
    EXPECT_EQ(read_whole_file(dir.file("gqm.cfg")),
              "system.task_auto_start=0\ndownload_task.max_cache_num=8\n"
              "system.max_running_tasks=4\nsystem.download_piece_size=0\n"
              "system.vod_cache_size=0\nsystem.vod_buffer_size=0\nsystem.vod_buffer_time=0\n"
              "system.vod_cache_path=\n");
    EXPECT_TRUE(ov_file_exist(dir.file("gqm_task_store.dat").c_str()));
    ov_set_clock_source(nullptr);
}

TEST_F(GqmApi, SettingsGoldenTextAndArgumentChecks)
{
    EXPECT_EQ(gqm_set_max_tasks(17), 1624);
    EXPECT_EQ(gqm_set_max_tasks(0), 1624);
    EXPECT_EQ(gqm_set_max_tasks(16), 0);
    EXPECT_EQ(gqm_get_max_tasks(), 16u);
    EXPECT_EQ(gqm_set_download_path("/no/such/folder", 15), GQM_ERR_NO_FOLDER);
    EXPECT_EQ(gqm_set_download_path(dir_.path().c_str(), dir_.path().size()), 0);
    EXPECT_EQ(gqm_set_task_auto_start(1), 0);
    EXPECT_EQ(gqm_set_ui_version("", 48, 1), 1624);
    EXPECT_EQ(gqm_set_ui_version("2.1", 48, 7), 0);
    int32_t flag = 0;
    EXPECT_EQ(gqm_settings_get_bool_item("system.task_auto_start", &flag), 0);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(gqm_settings_get_bool_item(nullptr, &flag), 1624);
    EXPECT_EQ(cfg(), "system.task_auto_start=1\n"
                     "download_task.max_cache_num=8\n"
                     "system.max_running_tasks=16\n"
                     "system.download_piece_size=0\n"
                     "system.vod_cache_size=0\n"
                     "system.vod_buffer_size=0\n"
                     "system.vod_buffer_time=0\n"
                     "system.vod_cache_path=\n"
                     "system.download_path=" +
                         dir_.path() +
                         "\n"
                         "system.ui_version=2.1\n"
                         "system.ui_product=48\n"
                         "system.ui_partner_id=7\n");
}

// A caller that needs the whole list waits for it to open instead of asking
// again and again: the wait ends when the list opens, or answers "loading"
// at its limit.
TEST_F(GqmApi, TaskListWaitEndsWhenTheListOpens)
{
    EXPECT_EQ(gqm_wait_task_list(0), 0);
    g_task_locked = 1;
    EXPECT_EQ(gqm_wait_task_list(1), GQM_ERR_BUSY);
    std::thread opener([] { dt_open_task_list(); });
    EXPECT_EQ(gqm_wait_task_list(60000), 0);
    opener.join();
    uint32_t ids[1] = {}, count = 1;
    EXPECT_EQ(gqm_get_all_task_ids(ids, &count), 0);
}

TEST_F(GqmApi, PeerIdIsMadeOnceAndKept)
{
    std::string first = gqm_get_peerid();
    ASSERT_EQ(first.size(), 16u);
    EXPECT_EQ(first.back(), 'V');
    EXPECT_EQ(std::string(gqm_get_peerid()), first);
    EXPECT_NE(cfg().find("system.peer_id=" + first + "\n"), std::string::npos);
}

TEST_F(GqmApi, EmptyListAnswersAndPlaceholdersNotBuilt)
{
    uint32_t ids[4] = {9, 9, 9, 9};
    uint32_t count = 4;
    EXPECT_EQ(gqm_get_all_task_ids(ids, &count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(ids[0], 0u);
    GQM_TASK_INFO info;
    EXPECT_EQ(gqm_get_task_info(0, &info), 1624);
    EXPECT_EQ(gqm_get_task_info(GQM_VOD_ID_BASE, &info), 102434);     // the task list
    EXPECT_EQ(gqm_get_task_info(GQM_VOD_ID_BASE + 1, &info), 102434); // play-only VOD
    GQM_CREATE_TASK create = {};
    uint32_t id = 0;
    EXPECT_EQ(gqm_create_task(&create, &id), 102439); // a URL task without its URL
    EXPECT_EQ(gqm_member_logout(), 0);                // nobody logged in: nothing to end
    EXPECT_EQ(gqm_vaveri_get_cookie(), nullptr);
    EXPECT_EQ(gqm_get_all_task_total_file_size(), 0u);
    // A VOD buffer below the floor is raised to it.
    EXPECT_EQ(gqm_set_vod_buffer_size(100), 0);
    int32_t size = 0;
    EXPECT_EQ(em_settings_get_int_item("system.vod_buffer_size", &size), 0);
    EXPECT_EQ(size, 10240);
}

TEST_F(GqmApi, ManyThreadsCallAtOnce)
{
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&failures, t] {
            for (int i = 0; i < 20; ++i) {
                uint32_t n = static_cast<uint32_t>(1 + (t + i) % 16);
                if (gqm_set_max_tasks(n) != 0 || gqm_get_max_tasks() == 0 ||
                    gqm_get_network_status() < 0)
                    failures.fetch_add(1);
                int32_t flag = 0;
                if (gqm_settings_get_bool_item("system.task_auto_start", &flag) != 0)
                    failures.fetch_add(1);
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
}

std::atomic<int> g_inner_result{0};

TEST_F(GqmApi, BlockingCallFromAManagerCallbackIsBusy)
{
    ASSERT_EQ(on_manager([](EM_CALL *call) {
                  g_inner_result.store(gqm_set_task_auto_start(1));
                  em_finish_call(call, 0);
              }),
              0);
    EXPECT_EQ(g_inner_result.load(), GQM_ERR_BUSY);
}

// Turns the manager's loop until the network asked for is up.
void wait_network_up(void)
{
    for (int i = 0; i < 1000 && gqm_get_network_status() != OV_NET_STATUS_CONNECTED; ++i) {
        on_manager([](EM_CALL *call) { em_finish_call(call, em_is_net_ok(0)); });
    }
    ASSERT_EQ(gqm_get_network_status(), OV_NET_STATUS_CONNECTED);
}

// Brings the network up the way the application does.
void bring_network_up(void)
{
    ASSERT_EQ(gqm_init_network(0), 0);
    wait_network_up();
}

// A manager stopped and started again in one process has its network as
// the first had: the bring-up is taken, and a call that needs the network
// finds it up (the platform's network outlives the manager).
TEST(GqmApiInit, AManagerStartedAgainBringsItsNetworkUp)
{
    use_hand_clock(10000000);
    TempDir dir;
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(gqm_init(dir.path().c_str(), dir.path().size()), 0);
        EXPECT_EQ(gqm_get_network_status(), OV_NET_STATUS_NONE);
        ASSERT_NO_FATAL_FAILURE(bring_network_up());
        EXPECT_EQ(on_manager([](EM_CALL *call) { em_finish_call(call, em_is_net_ok(1)); }), 1);
        ASSERT_EQ(gqm_uninit(), 0);
    }
    ov_set_clock_source(nullptr);
}

TEST_F(GqmApi, CoreStartsLazilyAndRestartsAtMostOncePerSecond)
{
    GQM_ED2K_LINK_INFO ed2k;
    const char *link = "ed2k://|file|a.txt|100|0123456789ABCDEF0123456789ABCDEF|/";
    EXPECT_EQ(gqm_extract_ed2k_url(link, &ed2k), 1726); // no network yet
    EXPECT_EQ(gq_check_running(), 0);
    bring_network_up();
    EXPECT_EQ(gq_check_running(), 0); // nothing needed the core yet
    gqm_extract_ed2k_url(link, &ed2k);
    ASSERT_EQ(gq_check_running(), 1);

    // A blocking gqm_ call on the core thread would wait for itself.
    std::promise<int> on_core;
    ASSERT_EQ(post_message_from_other_thread(
                  [](void *arg) {
                      static_cast<std::promise<int> *>(arg)->set_value(gqm_set_task_auto_start(1));
                  },
                  &on_core),
              0);
    EXPECT_EQ(on_core.get_future().get(), GQM_ERR_BUSY);

    // Two restarts within a second: the second is refused and leaves the core stopped.
    EXPECT_EQ(on_manager([](EM_CALL *call) { em_finish_call(call, em_restart_gq()); }), 0);
    EXPECT_EQ(gq_check_running(), 1);
    g_hand_clock_us.fetch_add(999000);
    EXPECT_EQ(on_manager([](EM_CALL *call) { em_finish_call(call, em_restart_gq()); }),
              EM_ERR_CORE_START_TOO_SOON);
    EXPECT_EQ(gq_check_running(), 0);
    // The next call that needs the core starts it again.
    gqm_extract_ed2k_url(link, &ed2k);
    EXPECT_EQ(gq_check_running(), 1);
    // A second after the last restart, a restart is allowed again.
    g_hand_clock_us.fetch_add(1000);
    EXPECT_EQ(on_manager([](EM_CALL *call) { em_finish_call(call, em_restart_gq()); }), 0);
    EXPECT_EQ(gq_check_running(), 1);
}

TEST_F(GqmApi, SchedulerRestartsTheCoreAfterItsCriticalError)
{
    bring_network_up();
    GQM_ED2K_LINK_INFO ed2k;
    gqm_extract_ed2k_url("ed2k://|file|a.txt|100|0123456789ABCDEF0123456789ABCDEF|/", &ed2k);
    ASSERT_EQ(gq_check_running(), 1);
    set_critical_error(4444); // as a core module would
    // The scheduler runs on the next whole second of the manager's clock.
    g_hand_clock_us.fetch_add(1000000);
    for (int i = 0; i < 1000 && gq_check_critical_error() != 0; ++i)
        gqm_get_max_tasks();
    EXPECT_EQ(gq_check_critical_error(), 0);
    EXPECT_EQ(gq_check_running(), 1);
}

// The core's network failure makes the manager take the network down and
// bring it up again by itself: the type the application gave stays (it
// would not give it again, nothing changed for it), or every service call
// would answer "no network" on a network that is up.
TEST_F(GqmApi, TheNetworkBroughtUpAgainKeepsTheApplicationsType)
{
    bring_network_up();
    ASSERT_EQ(gqm_set_net_type(OV_NET_TYPE_WIFI), 0);
    GQM_ED2K_LINK_INFO ed2k;
    gqm_extract_ed2k_url("ed2k://|file|a.txt|100|0123456789ABCDEF0123456789ABCDEF|/", &ed2k);
    ASSERT_EQ(gq_check_running(), 1);
    set_critical_error(OV_ERR_NO_NETWORK);
    g_hand_clock_us.fetch_add(1000000);
    for (int i = 0; i < 1000 && gq_check_critical_error() != 0; ++i)
        gqm_get_max_tasks();
    ASSERT_EQ(gq_check_critical_error(), 0);
    wait_network_up();
    EXPECT_EQ(ov_get_net_type(), uint32_t(OV_NET_TYPE_WIFI));
}

} // namespace
