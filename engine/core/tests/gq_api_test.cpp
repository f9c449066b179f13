// The core engine API and its task manager.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "asyn_frame.h"
#include "engine_call.h"
#include "global_connect_manager.h"
#include "bencode.h"
#include "emule_task.h"
#include "gq_api.h"
#include "http_pipe.h"
#include "ov_critical.h"
#include "ov_settings.h"
#include "task_manager.h"

namespace
{

// Reads the pause state on the engine thread. The result goes through a local captured by
// reference, which relies on run_on_engine returning only after the function has run.
int32_t pipes_paused(void)
{
    int32_t paused = -1;
    run_on_engine([&] { paused = is_pause_global_pipes(); });
    return paused;
}

// Events handed back by engine callbacks, awaited with a bound.
struct Mailbox {
    // Guards values, which callbacks fill from the engine thread or other threads while the test
    // waits.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<int64_t> values;

    void put(int64_t value)
    {
        std::lock_guard<std::mutex> guard(lock);
        values.push_back(value);
        changed.notify_all();
    }
    // Waits until n values have arrived in total since the last clear, not n further ones. It
    // answers false after ten seconds, so a callback that never comes fails the test instead of
    // hanging it.
    bool wait(size_t n)
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(10),
                                [&] { return values.size() >= n; });
    }
};

// Global because the callbacks that fill it are plain functions and take no pointer to the test.
Mailbox g_mail;

// Brings the process-wide state back to a known start around each test: the critical error, the
// mailbox, the module probe and the engine itself. Tests start the engine themselves, since some
// need it not running.
class GqApiTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        set_critical_error(0);
        std::lock_guard<std::mutex> guard(g_mail.lock);
        g_mail.values.clear();
    }
    void TearDown() override
    {
        // The probe goes first, so that the shutdown below is not reported to it, or held up by
        // it, once the test is over.
        tm_set_module_probe(nullptr);
        // Stops an engine that a failed assertion left running; if the test has stopped it
        // already, the -1 is ignored.
        gq_uninit();
        set_critical_error(0);
    }
};

// Calls that need a running engine, with arguments that pass their own checks.
std::vector<std::pair<const char *, int (*)(void)>> engine_calls(void)
{
    // The lambdas capture nothing and so convert to plain function pointers. Several tests run the
    // whole list in different engine states and expect one common answer from it, so an entry must
    // not fail on its own arguments first.
    return {
        {"get_all_task_id",
         [] {
             // The count is the room in ids on the way in, so it has to be set before each call.
             uint32_t count = 4, ids[4];
             return gq_get_all_task_id(&count, ids);
         }},
        {"start_task", [] { return gq_start_task(1); }},
        {"stop_task", [] { return gq_stop_task(1); }},
        {"delete_task", [] { return gq_delete_task(1); }},
        {"get_task_info",
         [] {
             GQ_TASK_INFO info;
             return gq_get_task_info(1, &info);
         }},
        {"set_max_tasks", [] { return gq_set_max_tasks(3); }},
        {"set_limit_speed", [] { return gq_set_limit_speed(100, 100); }},
        {"vod_read_file",
         [] {
             char buffer[4];
             return gq_vod_read_file(1, 0, 4, buffer, 10);
         }},
        {"http_close", [] { return gq_http_close(1); }},
        {"stop_search_server", [] { return gq_stop_search_server(); }},
    };
}

TEST_F(GqApiTest, InitUninitAndInitAgain)
{
    GQ_PROXY_INFO proxy = {};
    strcpy(proxy.host, "127.0.0.1");
    proxy.port = 8080;
    // The second round shows that a shutdown leaves nothing behind that would stop the next start.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(gq_init(&proxy), 0);
        EXPECT_EQ(gq_check_running(), 1);
        EXPECT_EQ(gq_init(nullptr), ASYN_ERR_ALREADY_RUNNING);
        // Filled with 7 so that the zeros checked below prove that the call clears the array even
        // when it answers that there are no tasks.
        uint32_t count = 2, ids[2] = {7, 7};
        EXPECT_EQ(gq_get_all_task_id(&count, ids), TM_ERR_NO_TASKS);
        EXPECT_EQ(ids[0] + ids[1], 0u);
        char host[SETTINGS_TEXT_SIZE] = "";
        settings_get_str_item("proxy.host", host);
        EXPECT_STREQ(host, "127.0.0.1");
        EXPECT_EQ(gq_uninit(), 0);
        EXPECT_EQ(gq_check_running(), 0);
        // Only the first of two shutdowns in a row succeeds.
        EXPECT_EQ(gq_uninit(), -1);
    }
}

TEST_F(GqApiTest, CallsBeforeInitAnswerMinusOneAtOnce)
{
    for (auto &[name, call] : engine_calls())
        EXPECT_EQ(call(), -1) << name;
    EXPECT_EQ(gq_check_critical_error(), 0);
    EXPECT_EQ(gq_check_running(), 0);
}

std::vector<std::string> g_probe_log;
// Name of the module whose start is to fail; null lets every module start.
const char *g_fail_at;

// Logs "+name" for a start and "-name" for a stop. The entry is made before the answer, so the
// module that is refused has its "+" in the log too. Stops are never refused.
int record_probe(const char *module, bool starting)
{
    g_probe_log.push_back(std::string(starting ? "+" : "-") + module);
    return starting && g_fail_at && strcmp(module, g_fail_at) == 0 ? 1234 : 0;
}

TEST_F(GqApiTest, AFailedModuleStartUnwindsWhatStartedInReverse)
{
    g_probe_log.clear();
    g_fail_at = nullptr;
    tm_set_module_probe(record_probe);
    // This first run without a failure records the real start order, from which the expected log
    // of the failing run is built further down.
    ASSERT_EQ(gq_init(nullptr), 0);
    ASSERT_EQ(gq_uninit(), 0);
    std::vector<std::string> starts, stops;
    for (const std::string &entry : g_probe_log)
        (entry[0] == '+' ? starts : stops).push_back(entry.substr(1));
    ASSERT_GT(starts.size(), 3u);
    // The stops must be the exact mirror image of the starts.
    EXPECT_EQ(std::vector<std::string>(starts.rbegin(), starts.rend()), stops);
    auto at = [&](const char *name) { return std::find(starts.begin(), starts.end(), name); };
    // A distance of 1 means started directly after: data_manager, file_manager, socket_proxy.
    EXPECT_EQ(at("file_manager") - at("data_manager"), 1);
    EXPECT_EQ(at("socket_proxy") - at("file_manager"), 1);

    g_probe_log.clear();
    g_fail_at = "res_query";
    // The probe's own code must come out of gq_init unchanged.
    EXPECT_EQ(gq_init(nullptr), 1234);
    EXPECT_EQ(gq_check_running(), 0);
    uint32_t count = 1, id = 0;
    EXPECT_EQ(gq_get_all_task_id(&count, &id), -1);
    // Everything before the failed module stopped again, last first.
    std::vector<std::string> expected;
    for (const std::string &name : starts) {
        expected.push_back("+" + name);
        if (name == "res_query")
            break;
    }
    // Starts at the entry before the failed module, which never ran and gets no stop. With "+a",
    // "+b", "+res_query" the index starts at 2, is lowered to 1 and then 0, and appends "-b" and
    // "-a". The start index is taken once, so the growing list does not matter.
    for (size_t i = expected.size() - 1; i-- > 0;)
        expected.push_back("-" + expected[i].substr(1));
    EXPECT_EQ(g_probe_log, expected);

    // With the failure switched off, the same process must be able to start the engine after all.
    g_fail_at = nullptr;
    EXPECT_EQ(gq_init(nullptr), 0);
    EXPECT_EQ(gq_get_all_task_id(&count, &id), TM_ERR_NO_TASKS);
}

TEST_F(GqApiTest, CallsFromSeveralThreadsAtOnce)
{
    ASSERT_EQ(gq_init(nullptr), 0);
    // The threads only count wrong rounds; the single check is made on the test thread after they
    // have ended.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&wrong, t] {
            for (int i = 0; i < 50; ++i) {
                uint32_t count = 16, ids[16];
                GQ_TASK_INFO info;
                // With no tasks at all, starting one answers TM_ERR_NO_TASKS while asking about
                // one answers TM_ERR_NO_SUCH_TASK. The limits passed run from 1 to 16, all within
                // the accepted range.
                if (gq_get_all_task_id(&count, ids) != TM_ERR_NO_TASKS ||
                    gq_set_max_tasks(1 + (t + i) % 16) != 0 ||
                    gq_start_task(3) != TM_ERR_NO_TASKS ||
                    gq_get_task_info(3, &info) != TM_ERR_NO_SUCH_TASK)
                    ++wrong;
            }
        });
    }
    // The threads use a local of this test by reference, so all must be joined before it is read
    // or goes away.
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(GqApiTest, CriticalErrorIsReturnedAndALoopThatEndedIsNotWaitedOn)
{
    ASSERT_EQ(gq_init(nullptr), 0);
    // A critical error takes precedence over whatever each call would have answered, although the
    // engine is still running.
    set_critical_error(5555);
    for (auto &[name, call] : engine_calls())
        EXPECT_EQ(call(), 5555) << name;
    // The internal code never leaves the engine, the snapshot read included.
    set_critical_error(OV_ERR_INTERNAL);
    // Callers see the internal code as a plain -1.
    for (auto &[name, call] : engine_calls())
        EXPECT_EQ(call(), -1) << name;
    EXPECT_EQ(gq_check_critical_error() == -1 || gq_check_critical_error() == OV_ERR_NO_NETWORK,
              true);

    // The loop ends (as after a failed turn) while the engine counts as initialised.
    set_critical_error(0);
    // Ends the loop behind the API's back. The calls must then answer -1 instead of posting to a
    // loop that no longer takes anything, yet gq_uninit still has to succeed once and clear the
    // way for a new start.
    ASSERT_EQ(stop_asyn_frame(), 0);
    for (auto &[name, call] : engine_calls())
        EXPECT_EQ(call(), -1) << name;
    EXPECT_EQ(gq_check_running(), 0);
    EXPECT_EQ(gq_uninit(), 0);
    EXPECT_EQ(gq_init(nullptr), 0);
}

// A probe that makes an API call from a second thread in the middle of the shutdown. It acts on
// the stop of one module only, so a shutdown leaves exactly one value in the mailbox.
int refuse_during_stop(const char *module, bool starting)
{
    if (!starting && strcmp(module, "cmd_proxy") == 0) {
        // On the engine thread while it stops: a caller elsewhere is answered
        // at once instead of waiting for a loop that is gone.
        std::thread caller([] {
            uint32_t count = 1, id = 0;
            g_mail.put(gq_get_all_task_id(&count, &id));
        });
        // The shutdown stands still until the caller has its answer. If that call waited for the
        // engine thread, the two would wait for each other for good.
        caller.join();
    }
    return 0;
}

TEST_F(GqApiTest, ACallDuringShutdownIsAnsweredAtOnce)
{
    tm_set_module_probe(refuse_during_stop);
    ASSERT_EQ(gq_init(nullptr), 0);
    ASSERT_EQ(gq_uninit(), 0);
    // Read without the lock: the caller was joined before gq_uninit returned, so nobody else
    // touches the mailbox now.
    ASSERT_EQ(g_mail.values.size(), 1u);
    EXPECT_EQ(g_mail.values[0], -1);
}

// Puts three values in a fixed order: the query's result, the answer to a blocking call and the
// answer to a posted one. The test reads them by position.
void call_from_engine(const GQ_SHUB_ANSWER *answer)
{
    uint32_t count = 1, id = 0;
    g_mail.put(answer->result);
    g_mail.put(gq_get_all_task_id(&count, &id));
    g_mail.put(gq_set_limit_speed(10, 10)); // posted without waiting: allowed
}

TEST_F(GqApiTest, UrlIdentityQueryFailsLaterAsAnUnreachableHubWould)
{
    ASSERT_EQ(gq_init(nullptr), 0);
    GQ_SHUB_REQUEST request = {};
    request.callback = call_from_engine;
    uintptr_t handle = 0;

    // Refused by the call itself, so the callback must not run for it; the count of three values
    // at the end confirms this.
    request.url = "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567";
    EXPECT_EQ(gq_query_shub_by_url(&request, &handle), OV_ERR_INVALID_ARGUMENT);
    request.url = nullptr; // no URL and no content id
    EXPECT_EQ(gq_query_shub_by_url(&request, &handle), OV_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(gq_query_shub_by_url(nullptr, &handle), OV_ERR_INVALID_ARGUMENT);

    request.url = "http://127.0.0.1/file.bin";
    // Accepted here with a handle; the failure comes only later, through the callback.
    ASSERT_EQ(gq_query_shub_by_url(&request, &handle), 0);
    EXPECT_NE(handle, 0u);
    ASSERT_TRUE(g_mail.wait(3));
    EXPECT_EQ(g_mail.values[0], 255);
    // A blocking call from the engine thread itself is refused, not deadlocked.
    EXPECT_EQ(g_mail.values[1], TM_ERR_ON_ENGINE_THREAD);
    EXPECT_EQ(g_mail.values[2], 0);
    EXPECT_EQ(g_mail.values.size(), 3u); // the magnet link had no callback
}

// Keeps only the final event of a transfer, so the mailbox holds one value for each finished
// transfer.
int32_t record_http_event(const MINI_HTTP_EVENT *event)
{
    if (event->type == MINI_HTTP_FINISHED)
        g_mail.put(event->result);
    return 0;
}

TEST_F(GqApiTest, MiniTransferThatFailsToStartLeavesThePipesRunning)
{
    ASSERT_EQ(gq_init(nullptr), 0);
    MINI_HTTP_REQUEST request = {};
    request.callback = record_http_event;
    request.url = "not a url at all";
    request.url_length = strlen(request.url);
    uint32_t id = 0;
    // A transfer that never started must neither report an end nor leave the pipes paused, since
    // no close would follow to release them.
    EXPECT_NE(gq_http_get(&request, &id), 0);
    EXPECT_EQ(pipes_paused(), 0);
    EXPECT_TRUE(g_mail.values.empty());

    request.url = "ftp://127.0.0.1/report"; // no pipe for it
    request.url_length = strlen(request.url);
    EXPECT_EQ(gq_http_get(&request, &id), HTTP_RES_ERR_BAD_URL);
    EXPECT_EQ(pipes_paused(), 0);
    EXPECT_TRUE(g_mail.values.empty());

    // One that starts holds the pipes paused until it closes.
    request.url = "http://127.0.0.1:9/report";
    request.url_length = strlen(request.url);
    ASSERT_EQ(gq_http_post(&request, &id), 0);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(pipes_paused(), 1);
    // Closing still delivers the finished event, with -1 as its result, and the pause is lifted
    // with it.
    EXPECT_EQ(gq_http_close(id), 0);
    ASSERT_TRUE(g_mail.wait(1));
    EXPECT_EQ(g_mail.values[0], -1);
    EXPECT_EQ(pipes_paused(), 0);
    EXPECT_EQ(gq_http_close(id), -1); // gone already

    EXPECT_EQ(gq_http_get(&request, nullptr), TM_ERR_BAD_ARGUMENT);
}

// Bad arguments are refused before anything is posted; a peer-to-peer task
// is refused when its torrent file or link is not usable.
TEST_F(GqApiTest, BadCreateArgumentsAreRefused)
{
    ASSERT_EQ(gq_init(nullptr), 0);
    uint32_t id = 0;
    const char *url = "http://127.0.0.1/a.bin";
    const uint8_t cid[GQ_CID_SIZE] = {1};
    const uint32_t index = 0;
    // The calls run while the array is being filled, so result already holds each answer and the
    // loop only compares. They share one id, which must still be 0 at the end because none of them
    // may hand out a task.
    struct CASE {
        const char *name;
        int result;
        int expected;
    } cases[] = {
        {"empty url",
         gq_create_new_task_by_url(url, 0, nullptr, 0, nullptr, 0, "/tmp", 4, nullptr, 0, &id),
         TM_ERR_BAD_URL},
        {"no folder",
         gq_create_new_task_by_url(url, 22, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, &id),
         TM_ERR_BAD_FOLDER},
        {"bad name",
         gq_create_new_task_by_url(url, 22, nullptr, 0, nullptr, 0, "/tmp", 4, "a/b", 3, &id),
         OV_ERR_BAD_FILE_NAME},
        {"continue without name",
         gq_create_continue_task_by_url(url, 22, nullptr, 0, nullptr, 0, "/tmp", 4, nullptr, 0,
                                        &id),
         OV_ERR_BAD_FILE_NAME},
        {"no cid", gq_create_new_task_by_tcid(nullptr, 10, "a.bin", 5, "/tmp", 4, &id),
         TM_ERR_BAD_CID},
        {"gcid size 0", gq_create_task_by_tcid_file_size_gcid(cid, 0, cid, "a", 1, "/tmp", 4, &id),
         TM_ERR_BAD_ARGUMENT},
        {"bt without its torrent file",
         gq_create_bt_task("/tmp/nothing-here.torrent", 25, "/tmp", 4, &index, 1, 5, &id),
         BC_ERR_FILE_NOT_FOUND},
        {"emule bad link",
         gq_create_emule_task("ed2k://|file|a|1|0|/", 20, "/tmp", 4, nullptr, 0, &id),
         EMULE_ERR_BAD_LINK},
    };
    for (const CASE &c : cases)
        EXPECT_EQ(c.result, c.expected) << c.name;
    EXPECT_EQ(id, 0u);
    uint32_t count = 1;
    // No refused call may leave a half-made task in the list.
    EXPECT_EQ(gq_get_all_task_id(&count, &id), TM_ERR_NO_TASKS);
}

TEST_F(GqApiTest, SmallCallsAnsweredWithoutTasks)
{
    ASSERT_EQ(gq_init(nullptr), 0);
    // Task id 0 answers TM_ERR_NO_SUCH_TASK, unlike other ids, which answer TM_ERR_NO_TASKS while
    // the list is empty.
    EXPECT_EQ(gq_start_task(0), TM_ERR_NO_SUCH_TASK);
    EXPECT_EQ(gq_set_max_tasks(17), TM_ERR_BAD_ARGUMENT);
    ASSERT_EQ(gq_set_max_tasks(16), 0);
    int32_t stored = 0;
    settings_get_int_item("system.max_tasks", &stored);
    // The stored item is one higher than the limit passed in: 16 is kept as 17. Code that reads
    // the setting directly must allow for that.
    EXPECT_EQ(stored, 17);
    GQ_VAVERI_INFO vaveri;
    EXPECT_EQ(gq_get_vaveri_info(0, 0, &vaveri), OV_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(gq_get_vaveri_info(2, 0, &vaveri), TM_ERR_NO_TASKS);
    EXPECT_EQ(gq_set_seed_switch_type(6), 15368);
    EXPECT_EQ(gq_reporter_new_install(), OV_ERR_NOT_SUPPORTED);

    MINI_HTTP_HEADER header = {};
    header.status_code = 206;
    // 2 to the power of 33 does not fit 32 bits, so a length cut short on the way to text would
    // show up as 0.
    header.length = 1ull << 33;
    // The number picks the header value, and even numeric ones come back as text: 0 gives the
    // status and 4 the length. A value that is not there, or a number with no value behind it,
    // gives null.
    EXPECT_STREQ(gq_get_http_header_value(&header, 0), "206");
    EXPECT_EQ(gq_get_http_header_value(&header, 2), nullptr); // no Set-Cookie
    EXPECT_STREQ(gq_get_http_header_value(&header, 4), "8589934592");
    EXPECT_EQ(gq_get_http_header_value(&header, 5), nullptr);
}

} // namespace
