// The offline-download client through the gqm_vaveri_ calls against the
// service double on 127.0.0.1: login, the task list with its paging (pages
// out of order, later pages failing) and cache, create, renew and delete,
// one retry after a failed transfer, and the answers to service errors,
// HTTP errors and replies that are damaged, cut short, under the wrong key,
// compressed or larger than the receive buffer; web pages whose URLs share
// a hash, served by nginx.
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "em_detect.h"
#include "em_settings.h"
#include "fake_offline_process.h"
#include "gqm_api.h"
#include "manager_fixture_helper.h"
#include "nginx_server.h"
#include "ov_checksum.h"
#include "ov_net.h"
#include "temp_dir.h"
#include "vaveri_client.h"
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
    std::vector<VAVERI_ACTION_RESULT> bt_infos;
    std::vector<VAVERI_TAKE_OFF_FLUX_RESULT> fluxes;
    std::vector<VAVERI_VOD_URL_RESULT> vods;
    std::vector<std::vector<VAVERI_VOD_FRAGMENT>> fragments;
    std::vector<VAVERI_BT_FILE_LIST_RESULT> bt_lists;
    std::vector<std::vector<VAVERI_BT_SUB_FILE_INFO>> bt_files;
    std::vector<VAVERI_WEBPAGE_RESULT> pages;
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

void on_bt_info(VAVERI_ACTION_RESULT *r)
{
    keep(g_seen.bt_infos, r);
}
void on_flux(VAVERI_TAKE_OFF_FLUX_RESULT *r)
{
    keep(g_seen.fluxes, r);
}
void on_vod(VAVERI_VOD_URL_RESULT *r)
{
    std::lock_guard<std::mutex> guard(g_seen.lock);
    g_seen.vods.push_back(*r);
    g_seen.fragments.emplace_back(r->fragments, r->fragments + r->fragment_count);
}
void on_bt_list(VAVERI_BT_FILE_LIST_RESULT *r)
{
    std::lock_guard<std::mutex> guard(g_seen.lock);
    g_seen.bt_lists.push_back(*r);
    g_seen.bt_files.emplace_back(r->files, r->files + r->list_number);
}
void on_page(VAVERI_WEBPAGE_RESULT *r)
{
    keep(g_seen.pages, r);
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
        g_seen.bt_infos.clear();
        g_seen.fluxes.clear();
        g_seen.vods.clear();
        g_seen.fragments.clear();
        g_seen.bt_lists.clear();
        g_seen.bt_files.clear();
        g_seen.pages.clear();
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
        for (const char *key : {VAVERI_SETTING_PLAY_HOST, VAVERI_SETTING_FLUX_HOST})
            ASSERT_EQ(em_settings_set_str_item(key, "127.0.0.1"), 0);
        for (const char *key : {VAVERI_SETTING_PLAY_PORT, VAVERI_SETTING_FLUX_PORT})
            ASSERT_EQ(em_settings_set_int_item(key, server_.port()), 0);
    }

    // The next logged request of a command (others are passed over).
    std::string request_of(const std::string &marker)
    {
        for (int i = 0; i < 50; ++i) {
            std::string line = server_.next_request();
            if (line.empty() || line.find(marker) != std::string::npos)
                return line;
        }
        return "";
    }

    // A BT create and its answer.
    VAVERI_CREATE_TASK_RESULT create_bt(const VAVERI_CREATE_BT_TASK_PARAM &p)
    {
        uint32_t id = 0;
        size_t before = count_of(g_seen.creates);
        EXPECT_EQ(gqm_vaveri_create_bt_task(&p, &id), 0);
        EXPECT_TRUE(advance_until([&] { return count_of(g_seen.creates) > before; }));
        std::lock_guard<std::mutex> guard(g_seen.lock);
        return g_seen.creates.back();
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

    // The next logged lines, up to n of them, that contain marker; fewer
    // when no more come while advance_until moves the clock (an answer may
    // wait for a manager timer).
    std::vector<std::string> lines_of(const std::string &marker, size_t n)
    {
        std::vector<std::string> out;
        advance_until([&] {
            std::string line = server_.next_request(20);
            if (line.find(marker) != std::string::npos)
                out.push_back(line);
            return out.size() >= n;
        });
        return out;
    }

    // Lets the manager turn a while: long enough for a callback that should
    // not come.
    void turn_a_while(void)
    {
        int steps = 0;
        advance_until([&] { return ++steps > 50; });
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
    EXPECT_EQ(gqm_vaveri_create_task(&create, &id), GQM_ERR_TASK_EXISTS);
    strcpy(create.link, "ed2k://file-without-bars");
    EXPECT_EQ(gqm_vaveri_create_task(&create, &id), GQM_ERR_BAD_LINK);

    ASSERT_EQ(
        gqm_vaveri_delay_task(1000, nullptr, reinterpret_cast<gqm_service_callback>(on_delay), &id),
        0);
    ASSERT_TRUE(advance_until([] { return count_of(g_seen.delays) == 1; }));
    EXPECT_EQ(+g_seen.delays[0].days_left, 30);
    ASSERT_EQ(gqm_vaveri_get_task_info(1000, &info), 0);
    EXPECT_EQ(+info.days_left, 30);
    EXPECT_EQ(
        gqm_vaveri_delay_task(999, nullptr, reinterpret_cast<gqm_service_callback>(on_delay), &id),
        GQM_ERR_NO_TASK);

    EXPECT_EQ(delete_task(1001), 0);
    EXPECT_EQ(gqm_vaveri_get_task_info(1001, &info), GQM_ERR_NO_TASK);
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

// Replies that decrypt but end early confirm nothing: a create, renew or
// delete is not reported done, and a list page holding fewer entries than
// it declares is neither merged nor cached.
TEST_F(VaveriClient, CutRepliesChangeNothing)
{
    start({"--tasks=3", "ok", "short_page", "ok", "no_result", "no_result", "no_result"});
    ASSERT_EQ(login(), 0);
    list(1);
    std::string cache = dir_.file(std::to_string(USER) + ".lxt");
    struct stat st = {};
    {
        std::lock_guard<std::mutex> guard(g_seen.lock);
        EXPECT_EQ(g_seen.lists[0].head.result, -1);
    }
    EXPECT_TRUE(ids().empty());
    EXPECT_NE(stat(cache.c_str(), &st), 0) << "no cache of a cut page";
    list(2); // nothing stays under way
    EXPECT_EQ(ids().size(), 3u);

    VAVERI_CREATE_TASK_PARAM create = {};
    strcpy(create.link, "http://new.test/c.mp4");
    strcpy(create.name, "c.mp4");
    create.flag = 1;
    create.callback = on_create;
    uint32_t id = 0;
    ASSERT_EQ(gqm_vaveri_create_task(&create, &id), 0);
    ASSERT_TRUE(advance_until([] { return count_of(g_seen.creates) == 1; }));
    EXPECT_EQ(g_seen.creates[0].head.result, -1);
    EXPECT_EQ(+g_seen.creates[0].task_id, 0u);
    EXPECT_EQ(ids().size(), 3u);

    ASSERT_EQ(
        gqm_vaveri_delay_task(1000, nullptr, reinterpret_cast<gqm_service_callback>(on_delay), &id),
        0);
    ASSERT_TRUE(advance_until([] { return count_of(g_seen.delays) == 1; }));
    EXPECT_EQ(g_seen.delays[0].head.result, -1);
    VAVERI_TASK_INFO info = {};
    ASSERT_EQ(gqm_vaveri_get_task_info(1000, &info), 0);
    EXPECT_EQ(+info.days_left, 7);
    EXPECT_EQ(delete_task(1001), -1);
    EXPECT_EQ(gqm_vaveri_get_task_info(1001, &info), 0);
}

// A longer list whose second page is cut: the first page's tasks stay, the
// callback hears of the cut, and no cache is written.
TEST_F(VaveriClient, CutLaterPageIsNotCached)
{
    start({"--tasks=150", "--page-action=100:short_page"});
    ASSERT_EQ(login(), 0);
    list(2);
    std::lock_guard<std::mutex> guard(g_seen.lock);
    EXPECT_EQ(g_seen.lists[0].head.result, 0);
    EXPECT_EQ(g_seen.lists[1].head.result, -1);
    uint32_t count = 0;
    EXPECT_EQ(gqm_vaveri_get_task_ids_by_state(0, nullptr, &count), 0);
    EXPECT_EQ(count, 100u);
    struct stat st = {};
    EXPECT_NE(stat(dir_.file(std::to_string(USER) + ".lxt").c_str(), &st), 0);
}

// Pages of 200 at 100, 300 and 500 answered 500 first, then 100, then 300:
// the page at 500 waits for its turn and the list comes out whole.
TEST_F(VaveriClient, PagesAnsweredOutOfOrder)
{
    start({"--tasks=650", "--page-order=500,100,300"});
    ASSERT_EQ(login(), 0);
    list(2);
    std::vector<std::string> sent = lines_of("\"sent\"", 4);
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_NE(sent[1].find("500"), std::string::npos) << sent[1];
    EXPECT_NE(sent[2].find("100"), std::string::npos) << sent[2];
    EXPECT_NE(sent[3].find("300"), std::string::npos) << sent[3];
    {
        std::lock_guard<std::mutex> guard(g_seen.lock);
        ASSERT_EQ(g_seen.lists.size(), 2u);
        EXPECT_EQ(g_seen.lists[0].received, 100);
        EXPECT_EQ(g_seen.lists[1].head.result, 0);
        EXPECT_EQ(g_seen.lists[1].received, 650);
    }
    std::vector<uint64_t> all = ids();
    ASSERT_EQ(all.size(), 650u);
    for (size_t i = 0; i < all.size(); ++i)
        ASSERT_EQ(all[i], 1000 + i) << "in the service's order";
    struct stat st = {};
    ASSERT_EQ(stat(dir_.file(std::to_string(USER) + ".lxt").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 1044 + 650 * 3724);
}

// Two later pages that fail, the one at 300 (its connection closed) before
// the one at 500 (a service error): the caller hears of one failure only.
TEST_F(VaveriClient, OnlyTheFirstFailedPageIsReported)
{
    start({"--tasks=650", "--page-order=300,500", "--page-action=300:close",
           "--page-action=500:service_error"});
    ASSERT_EQ(login(), 0);
    list(2);
    std::vector<std::string> sent = lines_of("\"sent\": 500", 1);
    ASSERT_EQ(sent.size(), 1u);
    turn_a_while();
    std::lock_guard<std::mutex> guard(g_seen.lock);
    ASSERT_EQ(g_seen.lists.size(), 2u);
    EXPECT_EQ(g_seen.lists[0].head.result, 0);
    EXPECT_NE(g_seen.lists[1].head.result, 0);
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
        {"truncated", 0},  // cut after its result: the fields it lacks read as zero
        {"no_result", -1}, // decrypts, but ends inside its result
        {"compressed", 0}, // inflated, then read
        {"bad_zlib", 0},   // not inflatable: read as it came
    };
    std::vector<std::string> actions;
    for (const Case &c : cases)
        actions.push_back(c.action);
    actions.push_back("http_404");
    actions.push_back("short_body");
    start(actions);
    for (const Case &c : cases)
        EXPECT_EQ(login(), c.result) << c.action;
    // The small-transfer client fails a transfer with an error status, and
    // one whose body ends before its length (or the client does: 6160).
    EXPECT_NE(login(), 0);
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

const char HASH[] = "0123456789ABCDEF0123456789ABCDEF01234567";

// A torrent of three files of 4000, 6000 and 9000 bytes.
std::string three_file_torrent(void)
{
    std::string files;
    for (const char *f : {"i4000e4:pathl5:a.bin", "i6000e4:pathl5:b.bin", "i9000e4:pathl5:c.bin"})
        files += std::string("d6:length") + f + "ee";
    return "d4:infod5:filesl" + files +
           "e4:name4:dir112:piece lengthi16384e6:pieces40:" + std::string(40, 'p') + "ee";
}

// BT tasks from a magnet link and a torrent file, their refresh, create
// again and taking flux off.
TEST_F(VaveriClient, BtCreateRefreshAgainAndFlux)
{
    start({"--tasks=1", "--refresh-marks"});
    ASSERT_EQ(login(), 0);
    list(1);

    std::string magnet = std::string("magnet:?xt=urn:btih:") + HASH + "&dn=Movie";
    VAVERI_CREATE_BT_TASK_PARAM bt = {};
    bt.magnet = magnet.c_str();
    bt.flag = 1;
    bt.callback = on_create;
    VAVERI_CREATE_TASK_RESULT r = create_bt(bt);
    ASSERT_EQ(r.head.result, 0);
    EXPECT_EQ(+r.task_type, VAVERI_TYPE_BT);
    EXPECT_EQ(+r.state, VAVERI_PAUSED); // files finished, finished, paused
    EXPECT_EQ(+r.progress, 8000);
    std::string request = request_of("\"cmd\": 13");
    EXPECT_NE(request.find(std::string("\"hash\": \"") + HASH), std::string::npos) << request;
    EXPECT_NE(request.find("\"name\": \"Movie\""), std::string::npos) << request;
    EXPECT_NE(request.find("\"index_count\": 1500"), std::string::npos) << request;
    uint64_t bt_id = r.task_id;
    VAVERI_TASK_INFO info = {};
    ASSERT_EQ(gqm_vaveri_get_task_info(bt_id, &info), 0);
    EXPECT_EQ(std::string(info.source_url), std::string("bt://") + HASH);
    EXPECT_STREQ(info.name, "Movie");
    EXPECT_EQ(+info.sub_file_count, 3);
    EXPECT_EQ(+info.finished_sub_files, 2);
    // The info hash is held now, as a magnet or as a "bt://" link.
    uint32_t id = 0;
    EXPECT_EQ(gqm_vaveri_create_bt_task(&bt, &id), GQM_ERR_TASK_EXISTS);
    std::string bt_link = std::string("bt://") + HASH;
    bt.magnet = bt_link.c_str();
    EXPECT_EQ(gqm_vaveri_create_bt_task(&bt, &id), GQM_ERR_TASK_EXISTS);
    EXPECT_EQ(gqm_vaveri_create_task_again(bt_id, nullptr,
                                           reinterpret_cast<gqm_service_callback>(on_create), &id),
              GQM_ERR_TASK_EXISTS);

    // A torrent file: sent whole, with the files above 5120 bytes selected.
    std::string torrent = three_file_torrent();
    std::string path = dir_.file("three.torrent");
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(torrent.data(), 1, torrent.size(), f);
    fclose(f);
    VAVERI_CREATE_BT_TASK_PARAM from_file = {};
    from_file.torrent_path = path.c_str();
    from_file.flag = 1;
    from_file.callback = on_create;
    EXPECT_EQ(create_bt(from_file).head.result, 0);
    request = request_of("\"cmd\": 13");
    EXPECT_NE(request.find("\"torrent_length\": " + std::to_string(torrent.size())),
              std::string::npos)
        << request;
    EXPECT_NE(request.find("\"indexes\": [1, 2]"), std::string::npos) << request;
    EXPECT_NE(request.find("\"name\": \"dir1\""), std::string::npos) << request;
    uint32_t too_many[4] = {0, 1, 2, 3};
    from_file.indexes = too_many;
    from_file.index_count = 4;
    EXPECT_EQ(gqm_vaveri_create_bt_task(&from_file, &id), OV_ERR_INVALID_ARGUMENT);
    from_file.indexes = nullptr;
    EXPECT_EQ(gqm_vaveri_create_bt_task(&from_file, &id), OV_ERR_INVALID_ARGUMENT);

    // BT task information rewrites the task's descriptive fields.
    ASSERT_EQ(gqm_vaveri_query_bt_task_info(
                  &bt_id, 1, nullptr, reinterpret_cast<gqm_service_callback>(on_bt_info), &id),
              0);
    ASSERT_TRUE(advance_until([] { return count_of(g_seen.bt_infos) == 1; }));
    EXPECT_EQ(g_seen.bt_infos[0].result, 0);
    ASSERT_EQ(gqm_vaveri_get_task_info(bt_id, &info), 0);
    EXPECT_STREQ(info.name, "Movie refreshed");
    EXPECT_EQ(+info.state, VAVERI_DOWNLOADING);
    EXPECT_EQ(+info.progress, 3000);
    EXPECT_EQ(+info.days_left, 1);

    // Flux: a task of the list; a BT task needs one of its files.
    auto flux = [&](uint64_t task, uint64_t file) {
        size_t before = count_of(g_seen.fluxes);
        int ret = gqm_vaveri_take_off_flux_from_high_speed(
            task, file, nullptr, reinterpret_cast<gqm_service_callback>(on_flux), &id);
        if (ret == 0) {
            EXPECT_TRUE(advance_until([&] { return count_of(g_seen.fluxes) > before; }));
        }
        return ret;
    };
    ASSERT_EQ(flux(1000, 0), 0);
    EXPECT_EQ(+g_seen.fluxes[0].remaining_flux, 456789u);
    EXPECT_EQ(+g_seen.fluxes[0].task_id, 1000u);
    request = request_of("\"cmd\": 9");
    EXPECT_NE(request.find("\"file\": 1000"), std::string::npos) << request;
    EXPECT_NE(request.find("\"constant\": 17"), std::string::npos) << request;
    EXPECT_NE(request.find("\"user\": 4242"), std::string::npos) << request;
    EXPECT_EQ(flux(bt_id, 0), -1);
    EXPECT_EQ(flux(bt_id, 5), -1);
    EXPECT_EQ(flux(777, 0), GQM_ERR_NO_TASK);

    // Create again: refused for a task whose source is still held; an
    // expired task's source is created anew.
    auto again = [&](uint64_t task) {
        return gqm_vaveri_create_task_again(task, nullptr,
                                            reinterpret_cast<gqm_service_callback>(on_create), &id);
    };
    EXPECT_EQ(again(1000), GQM_ERR_TASK_EXISTS);
    EXPECT_EQ(again(31337), GQM_ERR_NO_TASK);
    VAVERI_OVERDUE_LIST_PARAM overdue = {};
    overdue.kind = 1;
    ASSERT_EQ(gqm_vaveri_get_overdue_or_deleted_task_list(&overdue, &id), 0);
    ASSERT_TRUE(advance_until([] {
        VAVERI_TASK_INFO t = {};
        return gqm_vaveri_get_task_info(777, &t) == 0;
    }));
    size_t before = count_of(g_seen.creates);
    ASSERT_EQ(again(777), 0);
    ASSERT_TRUE(advance_until([&] { return count_of(g_seen.creates) > before; }));
    EXPECT_EQ(g_seen.creates.back().head.result, 0);
    request = request_of("\"cmd\": 12");
    EXPECT_NE(request.find("\"link\": \"http://old.test/old.mp3\""), std::string::npos) << request;
}

// Service answers of the binary BT and flux commands.
TEST_F(VaveriClient, BtCreateAndFluxRefusals)
{
    start({"--tasks=1", "ok", "ok", "same_task", "flux_error"});
    ASSERT_EQ(login(), 0);
    list(1);
    std::string link = std::string("bt://") + HASH;
    VAVERI_CREATE_BT_TASK_PARAM bt = {};
    bt.magnet = link.c_str();
    bt.name = "Named";
    bt.callback = on_create;
    EXPECT_EQ(create_bt(bt).head.result, GQM_ERR_TASK_EXISTS);
    uint32_t id = 0;
    ASSERT_EQ(gqm_vaveri_take_off_flux_from_high_speed(
                  1000, 0, nullptr, reinterpret_cast<gqm_service_callback>(on_flux), &id),
              0);
    ASSERT_TRUE(advance_until([] { return count_of(g_seen.fluxes) == 1; }));
    EXPECT_EQ(g_seen.fluxes[0].head.result, VAVERI_ERR_FLUX_501);
    bt.magnet = "magnet:?xt=urn:btih:nothex";
    EXPECT_NE(gqm_vaveri_create_bt_task(&bt, &id), 0);
}

// A BT task's files through the XML request, then from the store; play URLs.
TEST_F(VaveriClient, BtFileListAndPlayUrls)
{
    // login, list, create, file list, flux, two play-URL requests, then faults
    start({"--tasks=1", "ok", "ok", "ok", "ok", "ok", "ok", "ok", "bad_root", "not_gzip"});
    ASSERT_EQ(login(), 0);
    list(1);
    VAVERI_CREATE_BT_TASK_PARAM bt = {};
    std::string link = std::string("bt://") + HASH;
    bt.magnet = link.c_str();
    bt.callback = on_create;
    uint64_t bt_id = create_bt(bt).task_id;

    VAVERI_BT_FILE_LIST_PARAM p = {};
    p.task_id = bt_id;
    p.count = 100;
    p.callback = on_bt_list;
    uint32_t id = 0;
    ASSERT_EQ(gqm_vaveri_get_bt_task_file_list(&p, &id), 0);
    ASSERT_TRUE(advance_until([] { return count_of(g_seen.bt_lists) == 1; }));
    std::string request = request_of("getbtlist_req");
    EXPECT_NE(request.find("\"name\": \"tester\""), std::string::npos) << request;
    EXPECT_NE(request.find("\"encoding\": \"gzip\""), std::string::npos) << request;
    {
        std::lock_guard<std::mutex> guard(g_seen.lock);
        const VAVERI_BT_FILE_LIST_RESULT &r = g_seen.bt_lists[0];
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.action_id, (int32_t)id);
        EXPECT_EQ(+r.task_id, bt_id);
        ASSERT_EQ(r.list_number, 3);
        const std::vector<VAVERI_BT_SUB_FILE_INFO> &files = g_seen.bt_files[0];
        EXPECT_EQ(+files[0].file_id, 71u);
        EXPECT_EQ(+files[0].state, VAVERI_FINISHED); // its second listing
        EXPECT_EQ(+files[0].progress, 10000);
        EXPECT_STREQ(files[0].name, "Movie.mkv");
        EXPECT_STREQ(files[0].suffix, "mkv");
        EXPECT_STREQ(files[0].download_url, "http://dl.test/Movie.mkv");
        EXPECT_STREQ(files[0].cookie, "Cookie: k=71");
        EXPECT_EQ(+files[1].file_index, 1);
        EXPECT_EQ(+files[2].file_index, 7);
    }
    // Stored now: answered at once, with no request.
    ASSERT_EQ(gqm_vaveri_get_bt_task_file_list(&p, &id), 0);
    {
        std::lock_guard<std::mutex> guard(g_seen.lock);
        ASSERT_EQ(g_seen.bt_lists.size(), 2u);
        EXPECT_EQ(g_seen.bt_lists[1].action_id, VAVERI_ID_FROM_STORE);
        EXPECT_EQ(g_seen.bt_files[1].size(), 3u);
    }
    VAVERI_TASK_INFO info = {};
    ASSERT_EQ(gqm_vaveri_get_task_info(72, &info), 0);
    EXPECT_EQ(+info.task_type, VAVERI_TYPE_BT_SUB_FILE);
    ASSERT_EQ(gqm_vaveri_take_off_flux_from_high_speed(
                  bt_id, 72, nullptr, reinterpret_cast<gqm_service_callback>(on_flux), &id),
              0);
    ASSERT_TRUE(advance_until([] { return count_of(g_seen.fluxes) == 1; }));
    request = request_of("\"cmd\": 9");
    EXPECT_NE(request.find("\"file\": 72"), std::string::npos) << request;
    EXPECT_NE(request.find("\"type\": 6"), std::string::npos) << request;

    auto vod = [&](uint32_t type) {
        VAVERI_VOD_URL_PARAM v = {};
        v.video_type = type;
        v.file_size = 5000;
        memset(v.cid, 0xAB, sizeof(v.cid));
        v.max_fragments = 8;
        v.callback = on_vod;
        size_t before = count_of(g_seen.vods);
        EXPECT_EQ(gqm_vaveri_get_vod_url(&v, &id), 0);
        EXPECT_TRUE(advance_until([&] { return count_of(g_seen.vods) > before; }));
        std::lock_guard<std::mutex> guard(g_seen.lock);
        return g_seen.vods.back();
    };
    VAVERI_VOD_URL_RESULT r = vod(VAVERI_VIDEO_PLAY);
    request = request_of("getplayurl_req");
    EXPECT_NE(request.find("Sessionid=session"), std::string::npos) << request;
    EXPECT_NE(request.find("\"cid\": \"ABABAB"), std::string::npos) << request;
    ASSERT_EQ(r.head.result, 0);
    EXPECT_STREQ(r.slots[0].url, "http://p.test/n.mp4");
    EXPECT_EQ(+r.slots[0].file_size, 1000u);
    EXPECT_STREQ(r.slots[1].url, "http://p.test/m.mp4"); // middle wins over high
    EXPECT_EQ(+r.slots[1].bit_rate, 600);
    EXPECT_EQ(+r.video_length, 321);
    EXPECT_EQ(+r.cid[0], 0xABu);
    EXPECT_EQ(+r.fragment_count, 2u); // a third "file" is past the count
    EXPECT_STREQ(g_seen.fragments.back()[1].url, "http://p.test/f1");
    // Only a "play_url" element: nothing for a TS request.
    EXPECT_EQ(vod(VAVERI_VIDEO_TS).head.result, VAVERI_ERR_NO_PLAY_URL);
    EXPECT_EQ(vod(VAVERI_VIDEO_PLAY).head.result, VAVERI_ERR_BAD_DOCUMENT);
    EXPECT_EQ(vod(VAVERI_VIDEO_PLAY).head.result, 0); // a reply not packed is read as it came
}

void write_file(const std::string &path, const std::string &text);

// Two pages whose URLs fold onto one 28-bit hash, each with links of its
// own (one of them percent-encoded when handed out): each page is fetched
// and answered with its own links and ids, and the ids stay the same
// however often they are asked for.
TEST_F(VaveriClient, PagesWhoseUrlsShareAHashKeepTheirOwnLinks)
{
    TestNginx nginx;
    ASSERT_TRUE(nginx.start());
    ASSERT_EQ(mkdir((nginx.root() + "/p").c_str(), 0755), 0);
    write_file(nginx.root() + "/p/21", "<html><body><a href=\"http://h.test/a/one~cut.mkv\">Uno</a>"
                                       "<a href=\"http://h.test/a/two.avi\">Two</a></body></html>");
    write_file(nginx.root() + "/p/1A", "<html><body><a href=\"http://h.test/b/one.mkv\">1</a>"
                                       "<a href=\"http://h.test/b/two.avi\">2</a>"
                                       "<a href=\"http://h.test/b/three.mp4\">3</a></body></html>");
    const std::string a = nginx.url("/p/21"), b = nginx.url("/p/1A");
    uint32_t hash_a = 0, hash_b = 0;
    ov_get_url_hash_value(a.c_str(), (uint32_t)a.size(), &hash_a);
    ov_get_url_hash_value(b.c_str(), (uint32_t)b.size(), &hash_b);
    ASSERT_EQ(hash_a, hash_b) << "the pair must collide for this test to mean anything";

    auto page = [&](const std::string &url) {
        uint32_t id = 0;
        size_t before = count_of(g_seen.pages);
        EXPECT_EQ(gqm_vaveri_get_downloadable_url_from_webpage(url.c_str(), 9, on_page, &id), 0);
        EXPECT_TRUE(advance_until([&] { return count_of(g_seen.pages) > before; }));
        std::lock_guard<std::mutex> guard(g_seen.lock);
        EXPECT_EQ(std::string(g_seen.pages.back().page_url), url);
        return g_seen.pages.back();
    };
    auto link_ids = [](const std::string &url) {
        uint32_t count = 8;
        std::vector<uint32_t> out(count);
        EXPECT_EQ(gqm_vaveri_get_downloadable_url_ids(url.c_str(), out.data(), &count), 0);
        out.resize(count);
        return out;
    };
    auto link_of = [](uint32_t id) {
        EM_DOWNLOADABLE_URL link = {};
        EXPECT_EQ(gqm_vaveri_get_downloadable_url_info(id, &link), 0);
        return std::string(link.url);
    };

    VAVERI_WEBPAGE_RESULT r = page(a);
    EXPECT_EQ(r.result, 0);
    EXPECT_NE(r.action_id, VAVERI_ID_FROM_PAGE_CACHE);
    EXPECT_EQ(r.link_count, 2);
    r = page(b);
    EXPECT_EQ(r.result, 0);
    EXPECT_NE(r.action_id, VAVERI_ID_FROM_PAGE_CACHE) << "another page is fetched";
    EXPECT_EQ(r.link_count, 3);

    std::vector<uint32_t> ids_a = link_ids(a);
    ASSERT_EQ(ids_a.size(), 2u);
    EXPECT_EQ(link_ids(a), ids_a);
    std::vector<uint32_t> ids_b = link_ids(b);
    ASSERT_EQ(ids_b.size(), 3u);
    EXPECT_EQ(link_ids(b), ids_b);
    EXPECT_EQ(link_of(ids_a[0]), "http://h.test/a/one%7Ecut.mkv");
    EXPECT_EQ(link_of(ids_a[1]), "http://h.test/a/two.avi");
    for (uint32_t id : ids_b)
        EXPECT_EQ(link_of(id).rfind("http://h.test/b/", 0), 0u) << link_of(id);

    // Both are held now, each under its own URL.
    r = page(a);
    EXPECT_EQ(r.action_id, VAVERI_ID_FROM_PAGE_CACHE);
    EXPECT_EQ(r.link_count, 2);
    r = page(b);
    EXPECT_EQ(r.action_id, VAVERI_ID_FROM_PAGE_CACHE);
    EXPECT_EQ(r.link_count, 3);
}

const char ROWS[] = "<html><body><table>"
                    "<tr><td><a href=\"http://h.test/one.mkv\">Film One</a><td>1.5GB</tr>"
                    "<tr><td><a href=\"http://h.test/two.avi\">Film Two</a><td>700MB</tr>"
                    "<tr><td><a href=\"http://h.test/song.mp3\">Song</a><td>5MB</tr>"
                    "</table></body></html>";

const char REGEX_CONFIG[] =
    "<VaveriDetectConfig><special_websites_for_detect><website url=\"rules/\">"
    "<rule matching_scheme=\"1\"><start_string>&lt;tr&gt;</start_string>"
    "<end_string>&lt;/tr&gt;</end_string>"
    "<download_url>&lt;a href=\"([^\"]+)\"</download_url>"
    "<name>\"&gt;([^&lt;]+)&lt;/a&gt;</name>"
    "<file_size>&lt;td&gt;([0-9.,]+[KMG]B)</file_size></rule>"
    "</website></special_websites_for_detect></VaveriDetectConfig>";

// The string rules: the same blocks, cut out between marker texts.
const char STRING_CONFIG[] =
    "<VaveriDetectConfig><special_websites_for_detect><website url=\"strings/\">"
    "<rule matching_scheme=\"1\"><string_start include=\"1\">&lt;a href=\"</string_start>"
    "<string_end>&lt;/tr&gt;</string_end>"
    "<download_url_start>&lt;a href=\"</download_url_start><download_url_end>\"</download_url_end>"
    "<name_start>\"&gt;</name_start><name_end>&lt;/a&gt;</name_end>"
    "<file_size_start>&lt;td&gt;</file_size_start><file_size_end include=\"1\">B</file_size_end>"
    "</rule></website></special_websites_for_detect></VaveriDetectConfig>";

void write_file(const std::string &path, const std::string &text)
{
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

// Web pages: their links through the rules that the configuration download
// brought (the regex file from the host, the string file from the local
// copy when the host has none), the page kept for the run, ids and records,
// and a link marked once it became an offline task.
TEST_F(VaveriClient, WebPageLinksAndDetectionConfig)
{
    TempDir files;
    ASSERT_EQ(mkdir(files.file("rules").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(files.file("strings").c_str(), 0700), 0);
    write_file(files.file("rules/list.html"), ROWS);
    write_file(files.file("strings/list.html"), ROWS);
    write_file(files.file("plain.html"), ROWS);
    write_file(files.file("detect_regex_config.xml"), REGEX_CONFIG);
    write_file(dir_.file("detect_string_config.xml"), STRING_CONFIG);
    start({"--tasks=1", "--files=" + files.path()});
    ASSERT_EQ(em_settings_set_str_item(VAVERI_SETTING_CONFIG_HOST, "127.0.0.1"), 0);
    ASSERT_EQ(em_settings_set_int_item(VAVERI_SETTING_CONFIG_PORT, server_.port()), 0);
    // A fresh start reads the endpoints again and starts the refresh timers.
    ASSERT_EQ(run_on_manager([] { return uninit_vaveri_module() + init_vaveri_module(); }), 0);
    ASSERT_TRUE(advance_until([&] {
        static int steps = 0;
        return ++steps > 5200 / 20;
    }));
    EXPECT_NE(request_of("detect_string_config.xml"), "");
    ASSERT_EQ(login(), 0);
    std::string base = "http://127.0.0.1:" + std::to_string(server_.port()) + "/";

    auto page = [&](const std::string &url, uint32_t *id) {
        size_t before = count_of(g_seen.pages);
        int ret = gqm_vaveri_get_downloadable_url_from_webpage(url.c_str(), 5, on_page, id);
        EXPECT_EQ(ret, 0) << url;
        EXPECT_TRUE(advance_until([&] { return count_of(g_seen.pages) > before; }));
        std::lock_guard<std::mutex> guard(g_seen.lock);
        return g_seen.pages.back();
    };
    uint32_t id = 0;
    VAVERI_WEBPAGE_RESULT r = page(base + "rules/list.html", &id);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.action_id, (int32_t)id);
    EXPECT_EQ(+r.user_data, 5u);
    EXPECT_EQ(r.link_count, 2); // the rule's blocks: the song is no video
    EXPECT_EQ(page(base + "strings/list.html", &id).link_count, 2);
    EXPECT_EQ(page(base + "plain.html", &id).link_count, 3); // no site: every link
    r = page(base + "rules/list.html", &id);
    EXPECT_EQ(r.action_id, VAVERI_ID_FROM_PAGE_CACHE);
    EXPECT_EQ(r.link_count, 2);

    std::string rules = base + "rules/list.html";
    uint32_t count = 0;
    ASSERT_EQ(gqm_vaveri_get_downloadable_url_ids(rules.c_str(), nullptr, &count), 0);
    EXPECT_EQ(count, 2u);
    uint32_t ids[5] = {};
    count = 5;
    ASSERT_EQ(gqm_vaveri_get_downloadable_url_ids(rules.c_str(), ids, &count), 0);
    ASSERT_EQ(count, 2u);
    EM_DOWNLOADABLE_URL link = {};
    ASSERT_EQ(gqm_vaveri_get_downloadable_url_info(ids[0], &link), 0);
    EXPECT_EQ(+link.status, 0u);
    std::string other = base + "nothing.html";
    count = 3;
    EXPECT_EQ(gqm_vaveri_get_downloadable_url_ids(other.c_str(), ids, &count), GQM_ERR_BAD_LINK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(gqm_vaveri_get_downloadable_url_info(12345, &link), GQM_ERR_BAD_LINK);

    // Once an offline task has the link, its record says so.
    VAVERI_CREATE_TASK_PARAM create = {};
    strcpy(create.link, link.url);
    strcpy(create.name, "film");
    create.flag = 1;
    create.callback = on_create;
    ASSERT_EQ(gqm_vaveri_create_task(&create, &id), 0);
    ASSERT_TRUE(advance_until([] { return count_of(g_seen.creates) == 1; }));
    ASSERT_EQ(g_seen.creates[0].head.result, 0);
    EM_DOWNLOADABLE_URL again = {};
    ASSERT_EQ(gqm_vaveri_get_downloadable_url_info(ids[0], &again), 0);
    EXPECT_EQ(+again.status, 2u);

    // Page B asked for while page A is fetched: A's callback never comes.
    std::string a = base + "plain.html?a", b = base + "plain.html?b";
    ASSERT_EQ(gqm_vaveri_get_downloadable_url_from_webpage(a.c_str(), 1, on_page, &id), 0);
    EXPECT_EQ(gqm_vaveri_get_downloadable_url_from_webpage(a.c_str(), 1, on_page, &id),
              GQM_ERR_BUSY);
    size_t before = count_of(g_seen.pages);
    r = page(b, &id);
    int steps = 0;
    advance_until([&] { return ++steps > 50; });
    EXPECT_EQ(count_of(g_seen.pages), before + 1);
    EXPECT_EQ(std::string(r.page_url), b);
    EXPECT_EQ(gqm_vaveri_get_downloadable_url_from_webpage("ftp://x.test/y", 1, on_page, &id),
              GQM_ERR_BAD_LINK);
    // No place for the action id: refused before the engine looks at the page.
    EXPECT_EQ(gqm_vaveri_get_downloadable_url_from_webpage(a.c_str(), 0, on_page, nullptr),
              OV_ERR_INVALID_ARGUMENT);
}

} // namespace
