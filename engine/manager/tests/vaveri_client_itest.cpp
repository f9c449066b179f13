// The offline-download client through the gqm_vaveri_ calls against the
// service double on 127.0.0.1: login, the task list with its paging and
// cache, create, renew and delete, one retry after a failed transfer, and
// the answers to service errors, HTTP errors and replies that are damaged,
// under the wrong key, compressed or larger than the receive buffer.
#include <sys/stat.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "em_settings.h"
#include "fake_offline_process.h"
#include "gqm_api.h"
#include "manager_fixture_helper.h"
#include "ov_net.h"
#include "vaveri_host.h"
#include "vaveri_records.h"

namespace
{

const uint64_t USER = 4242;
const char JUMP_KEY[] = "jump-key-bytes";

// What the callbacks saw (manager thread).
struct Seen {
    std::mutex lock;
    std::vector<VAVERI_LOGIN_RESULT> logins;
    std::vector<VAVERI_TASK_LIST_RESULT> lists;
    std::vector<VAVERI_CREATE_TASK_RESULT> creates;
    std::vector<VAVERI_ACTION_RESULT> deletes;
    std::vector<VAVERI_DELAY_RESULT> delays;
} g_seen;

template <typename T> void keep(std::vector<T> &to, const T *r)
{
    std::lock_guard<std::mutex> guard(g_seen.lock);
    to.push_back(*r);
}

void on_login(VAVERI_LOGIN_RESULT *r)
{
    keep(g_seen.logins, r);
}
void on_list(VAVERI_TASK_LIST_RESULT *r)
{
    keep(g_seen.lists, r);
}
void on_create(VAVERI_CREATE_TASK_RESULT *r)
{
    keep(g_seen.creates, r);
}
void on_delete(VAVERI_ACTION_RESULT *r)
{
    keep(g_seen.deletes, r);
}
void on_delay(VAVERI_DELAY_RESULT *r)
{
    keep(g_seen.delays, r);
}

template <typename T> size_t count_of(const std::vector<T> &v)
{
    std::lock_guard<std::mutex> guard(g_seen.lock);
    return v.size();
}

class VaveriClient : public ManagerFixture
{
  protected:
    void SetUp() override
    {
        ManagerFixture::SetUp();
        bring_network_up();
        ASSERT_EQ(gqm_set_net_type(OV_NET_TYPE_WIFI), 0);
        ASSERT_TRUE(advance_until([] { return ov_get_net_type() != 0; }));
        std::lock_guard<std::mutex> guard(g_seen.lock);
        g_seen.logins.clear();
        g_seen.lists.clear();
        g_seen.creates.clear();
        g_seen.deletes.clear();
        g_seen.delays.clear();
    }
    void TearDown() override
    {
        server_.stop();
        ManagerFixture::TearDown();
    }

    void start(const std::vector<std::string> &args)
    {
        ASSERT_TRUE(server_.start(args));
        std::string port = std::to_string(server_.port());
        ASSERT_EQ(em_settings_set_str_item(VAVERI_SETTING_SERVER_HOST, "127.0.0.1"), 0);
        ASSERT_EQ(em_settings_set_int_item(VAVERI_SETTING_SERVER_PORT, server_.port()), 0);
    }

    // Logs in and waits for the answer; gives its result.
    int32_t login(void)
    {
        VAVERI_LOGIN_PARAM p = {};
        p.user_id = USER;
        p.account_name = "tester";
        p.vip_rank = 3;
        p.session_id = "session";
        p.jump_key = reinterpret_cast<const uint8_t *>(JUMP_KEY);
        p.jump_key_length = sizeof(JUMP_KEY) - 1;
        p.user_data = 77;
        p.callback = on_login;
        uint32_t id = 0;
        size_t before = count_of(g_seen.logins);
        EXPECT_EQ(gqm_vaveri_login(&p, &id), 0);
        EXPECT_TRUE(advance_until([&] { return count_of(g_seen.logins) > before; }));
        std::lock_guard<std::mutex> guard(g_seen.lock);
        EXPECT_EQ(+g_seen.logins.back().head.user_data, 77u);
        return g_seen.logins.back().head.result;
    }

    // Asks for the list and waits for n callbacks.
    void list(size_t n)
    {
        VAVERI_TASK_LIST_PARAM p = {};
        p.count = 1500;
        p.callback = on_list;
        uint32_t id = 0;
        ASSERT_EQ(gqm_vaveri_get_task_list(&p, &id), 0);
        ASSERT_TRUE(advance_until([&] { return count_of(g_seen.lists) >= n; }));
    }

    int32_t delete_task(uint64_t task_id)
    {
        uint32_t id = 0;
        size_t before = count_of(g_seen.deletes);
        int ret = gqm_vaveri_delete_task(task_id, nullptr,
                                         reinterpret_cast<gqm_service_callback>(on_delete), &id);
        if (ret != 0)
            return ret;
        EXPECT_TRUE(advance_until([&] { return count_of(g_seen.deletes) > before; }));
        std::lock_guard<std::mutex> guard(g_seen.lock);
        return g_seen.deletes.back().result;
    }

    std::vector<uint64_t> ids(void)
    {
        uint32_t count = 0;
        EXPECT_EQ(gqm_vaveri_get_task_ids_by_state(0, nullptr, &count), 0);
        std::vector<uint64_t> out(count);
        EXPECT_EQ(gqm_vaveri_get_task_ids_by_state(0, out.data(), &count), 0);
        out.resize(count);
        return out;
    }

    FakeOfflineServer server_;
};

TEST_F(VaveriClient, LoginListCreateRenewDelete)
{
    start({"--tasks=3"});
    ASSERT_EQ(login(), 0);
    std::string request = server_.next_request();
    EXPECT_NE(request.find("\"cmd\": 16"), std::string::npos) << request;
    EXPECT_NE(request.find("\"jump_key\": \"jump-key-bytes\""), std::string::npos) << request;
    EXPECT_NE(request.find("\"user\": 4242"), std::string::npos) << request;
    EXPECT_NE(request.find("\"vip\": 3"), std::string::npos) << request;
    EXPECT_NE(request.find("\"flag\": 268435456"), std::string::npos) << request;
    {
        std::lock_guard<std::mutex> guard(g_seen.lock);
        EXPECT_EQ(+g_seen.logins[0].total_space, 1ull << 40);
        EXPECT_EQ(+g_seen.logins[0].available_space, 1ull << 39);
        EXPECT_EQ(+g_seen.logins[0].counter_a, 4u);
    }

    list(1);
    {
        std::lock_guard<std::mutex> guard(g_seen.lock);
        EXPECT_EQ(+g_seen.lists[0].head.result, 0);
        EXPECT_EQ(+g_seen.lists[0].total_count, 3);
        EXPECT_EQ(+g_seen.lists[0].received, 3);
    }
    EXPECT_EQ(ids(), (std::vector<uint64_t>{1000, 1001, 1002}));
    VAVERI_TASK_INFO info = {};
    ASSERT_EQ(gqm_vaveri_get_task_info(1000, &info), 0);
    EXPECT_STREQ(info.name, "file 0.mp4");
    EXPECT_STREQ(info.suffix, "mp4");
    EXPECT_STREQ(info.source_url, "http://src.test/file0.mp4");
    EXPECT_EQ(+info.days_left, 7);
    EXPECT_EQ(+info.state, VAVERI_FINISHED);
    struct stat st = {};
    ASSERT_EQ(stat(dir_.file(std::to_string(USER) + ".lxt").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 1044 + 3 * 3724);
    int32_t flag = 0;
    EXPECT_EQ(gqm_vaveri_has_list_cache(USER, &flag), 0);
    EXPECT_EQ(flag, 1);

    VAVERI_CREATE_TASK_PARAM create = {};
    strcpy(create.link, "http://new.test/a.mp4");
    strcpy(create.name, "a.mp4");
    create.flag = 1;
    create.callback = on_create;
    uint32_t id = 0;
    ASSERT_EQ(gqm_vaveri_create_task(&create, &id), 0);
    ASSERT_TRUE(advance_until([] { return count_of(g_seen.creates) == 1; }));
    {
        std::lock_guard<std::mutex> guard(g_seen.lock);
        const VAVERI_CREATE_TASK_RESULT &r = g_seen.creates[0];
        EXPECT_EQ(r.head.result, 0);
        EXPECT_EQ(r.head.action_id, (int32_t)id);
        EXPECT_EQ(+r.task_type, VAVERI_TYPE_HTTP);
        EXPECT_EQ(+r.progress, 5000);
        EXPECT_EQ(+r.reply_values[4], 5u);
        EXPECT_EQ(ids().front(), +r.task_id);
    }
    // The store holds that link now: refused before any request.
    EXPECT_EQ(gqm_vaveri_create_task(&create, &id), VAVERI_ERR_TASK_EXISTS);
    strcpy(create.link, "ed2k://file-without-bars");
    EXPECT_EQ(gqm_vaveri_create_task(&create, &id), VAVERI_ERR_BAD_LINK);

    ASSERT_EQ(gqm_vaveri_delay_task(1000, nullptr, reinterpret_cast<gqm_service_callback>(on_delay),
                                    &id),
              0);
    ASSERT_TRUE(advance_until([] { return count_of(g_seen.delays) == 1; }));
    EXPECT_EQ(+g_seen.delays[0].days_left, 30);
    ASSERT_EQ(gqm_vaveri_get_task_info(1000, &info), 0);
    EXPECT_EQ(+info.days_left, 30);
    EXPECT_EQ(gqm_vaveri_delay_task(999, nullptr, reinterpret_cast<gqm_service_callback>(on_delay),
                                    &id),
              VAVERI_ERR_NO_TASK);

    EXPECT_EQ(delete_task(1001), 0);
    EXPECT_EQ(gqm_vaveri_get_task_info(1001, &info), VAVERI_ERR_NO_TASK);
    EXPECT_EQ(delete_task(31337), 3); // the service's own answer for a task it does not have

    EXPECT_EQ(gqm_vaveri_logout(), 0);
    EXPECT_EQ(gqm_vaveri_get_task_info(1000, &info), -1);
    EXPECT_EQ(gqm_vaveri_get_cookie(), nullptr);
}

// A list longer than the first page: follow-up pages of 100 at 100 and 200,
// a callback after the first page and one after the last merge.
TEST_F(VaveriClient, ListPaging)
{
    start({"--tasks=250"});
    ASSERT_EQ(login(), 0);
    list(2);
    std::lock_guard<std::mutex> guard(g_seen.lock);
    EXPECT_EQ(+g_seen.lists[0].received, 100);
    EXPECT_EQ(g_seen.lists[1].head.result, 0);
    EXPECT_EQ(g_seen.lists[1].received, 250);
    uint32_t count = 0;
    EXPECT_EQ(gqm_vaveri_get_task_ids_by_state(VAVERI_FINISHED, nullptr, &count), 0);
    EXPECT_EQ(count, 250u);
}

// The answers to what can go wrong with a reply, seen through the login
// (which is never re-sent and has no cache to fall back on here).
TEST_F(VaveriClient, ReplyFaults)
{
    struct Case {
        const char *action;
        int32_t result;
    } cases[] = {
        {"service_error", VAVERI_ERR_SERVICE_BUSY},
        {"garbage", -1},
        {"bad_padding", -1},
        {"wrong_key", -1},
        {"truncated", 0},  // fields past the end read as zero
        {"compressed", 0}, // inflated, then read
        {"bad_zlib", 0},   // not inflatable: read as it came
    };
    std::vector<std::string> actions;
    for (const Case &c : cases)
        actions.push_back(c.action);
    actions.push_back("http_404");
    start(actions);
    for (const Case &c : cases)
        EXPECT_EQ(login(), c.result) << c.action;
    // The small-transfer client fails a transfer with an error status.
    EXPECT_NE(login(), 0);
}

// A transfer that fails is sent once more; the caller hears once, from the
// second action.
TEST_F(VaveriClient, CreateRetriedOnce)
{
    start({"ok", "close"});
    ASSERT_EQ(login(), 0);
    VAVERI_CREATE_TASK_PARAM create = {};
    strcpy(create.link, "http://new.test/b.mkv");
    strcpy(create.name, "b.mkv");
    create.flag = 1;
    create.callback = on_create;
    uint32_t id = 0;
    ASSERT_EQ(gqm_vaveri_create_task(&create, &id), 0);
    ASSERT_TRUE(advance_until([] { return count_of(g_seen.creates) == 1; }));
    int steps = 0; // a while longer: no second callback comes
    advance_until([&] { return ++steps > 50; });
    std::lock_guard<std::mutex> guard(g_seen.lock);
    ASSERT_EQ(g_seen.creates.size(), 1u);
    EXPECT_EQ(+g_seen.creates[0].head.result, 0);
    EXPECT_NE(g_seen.creates[0].head.action_id, (int32_t)id);
}

// A reply past the receive buffer is read back from its file; an entry whose
// name is too long keeps an empty one. A later login that the service
// refuses is let in on the cached list.
TEST_F(VaveriClient, LargeReplyAndCachedLogin)
{
    start({"--tasks=2", "ok", "big", "service_error"});
    ASSERT_EQ(login(), 0);
    list(1);
    EXPECT_EQ(ids().size(), 3u);
    VAVERI_TASK_INFO info = {};
    ASSERT_EQ(gqm_vaveri_get_task_info(99999, &info), 0);
    EXPECT_STREQ(info.name, "Unknown file name");
    EXPECT_EQ(login(), 0);
    std::lock_guard<std::mutex> guard(g_seen.lock);
    EXPECT_EQ(+g_seen.logins.back().counter_a, 3u);
    EXPECT_EQ(+g_seen.logins.back().total_space, 1ull << 40);
}

// With the network down a login answers at once from the cache, which does
// not exist yet.
TEST_F(VaveriClient, OfflineLoginWithoutCache)
{
    start({});
    ASSERT_EQ(gqm_set_net_type(0), 0);
    ASSERT_TRUE(advance_until([] { return ov_get_net_type() == 0; }));
    EXPECT_EQ(login(), OV_ERR_NO_NETWORK);
    std::lock_guard<std::mutex> guard(g_seen.lock);
    EXPECT_EQ(+g_seen.logins.back().head.action_id, VAVERI_ID_FROM_CACHE);
}

} // namespace
