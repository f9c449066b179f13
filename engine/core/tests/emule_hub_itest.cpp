// eMule tasks and the service's hubs (testing/fake_hub.py): the eMule hub's
// file information leads to the server hub, whose server (nginx) gives the
// link's file; a failed file-information query is asked again by the 60 s
// source timer (injected clock); an ed2k link's identity query answers with
// the hub's ids; and what the task does with each of its refusal codes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "emule_task.h"
#include "engine_call.h"
#include "fake_hub_process.h"
#include "gq_api.h"
#include "hex.h"
#include "nginx_server.h"
#include "ov_md4.h"
#include "ov_os.h"
#include "ov_settings.h"
#include "ov_time.h"
#include "p2sp_task.h"
#include "scripted_http_server.h"
#include "task_manager.h"
#include "task_wait_helper.h"
#include "skipping_clock.h"
#include "temp_dir.h"
#include "wait_until.h"

namespace
{


const uint64_t k_size = 3000000; // one eMule part: the file hash is its MD4
const char k_info[] = "\"cmd\": 5001";

std::string md4_hex(const std::string &data)
{
    MD4_CTX ctx;
    md4_initialize(&ctx);
    md4_update(&ctx, reinterpret_cast<const uint8_t *>(data.data()),
               static_cast<uint32_t>(data.size()));
    uint8_t digest[16];
    md4_finish(&ctx, digest);
    return to_hex(digest, sizeof digest);
}

// The content ids of a file as testing/content_ids.py computes them: "cid
// gcid" in lower-case hexadecimal.
std::string content_ids_of(const std::string &path)
{
    std::string out;
    std::string script = "import sys; sys.path.insert(0, '" + std::string(NIMBRA_SOURCE_DIR) +
                         "/testing'); import content_ids; c, g, _, _ = content_ids.file_ids("
                         "open('" + path + "', 'rb').read()); print(c.hex(), g.hex())";
    if (run_command("/usr/bin/python3 -c \"" + script + "\"", &out) != 0)
        return "";
    return out.substr(0, out.find('\n'));
}

class EmuleHub : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        use_skipping_clock();
        ASSERT_TRUE(nginx_.start());
        content_ = ScriptedHttpServer::pattern(k_size);
        path_ = nginx_.root() + "/movie.bin";
        ASSERT_TRUE(write_whole_file(path_, content_));
        hash_ = md4_hex(content_);
        link_ = "ed2k://|file|movie.bin|" + std::to_string(k_size) + "|" + hash_ + "|/";
        downloads_ = dir_.path() + "/downloads/";
        mkdir(downloads_.c_str(), 0755);
    }
    void TearDown() override
    {
        stop_engine();
        ov_set_clock_source(nullptr);
    }
    // The eMule servers and Kad stay off; the named hubs point at port.
    void start_engine(unsigned port, const std::vector<std::string> &hubs, bool emule = true)
    {
        ASSERT_EQ(gq_os_init(nullptr), 0);
        started_ = true;
        ASSERT_EQ(settings_initialize(), 0);
        settings_set_bool_item("emule.enable_server", 0);
        settings_set_bool_item("emule.enable_kad", 0);
        settings_set_int_item("emule.enable_bt_download", emule ? 1 : 0);
        for (const std::string &hub : hubs) {
            settings_set_str_item(("res_query_setting." + hub + "_addr").c_str(), "127.0.0.1");
            settings_set_int_item(("res_query_setting." + hub + "_port").c_str(),
                                  static_cast<int32_t>(port));
        }
        ASSERT_EQ(gq_init(nullptr), 0);
    }
    void stop_engine(void)
    {
        if (!started_)
            return;
        gq_uninit();
        settings_uninitialize();
        gq_os_uninit();
        started_ = false;
    }
    int create(uint32_t *id, const std::string &link, const std::string &folder)
    {
        return gq_create_emule_task(link.c_str(), link.size(), folder.c_str(), folder.size(),
                                    nullptr, 0, id);
    }
    uint32_t start_task(void)
    {
        uint32_t id = 0;
        EXPECT_EQ(create(&id, link_, downloads_), 0);
        EXPECT_EQ(gq_start_task(id), 0);
        return id;
    }
    void expect_downloaded(uint32_t id)
    {
        GQ_TASK_INFO info = wait_task_end(id, 120);
        EXPECT_EQ(info.state, GQ_STATE_SUCCESS) << info.failure_code;
        EXPECT_TRUE(read_whole_file(downloads_ + "movie.bin") == content_);
        EXPECT_GT(nginx_.access_log().find("/movie.bin"), 0u);
        gq_stop_task(id);
        EXPECT_EQ(gq_delete_task(id), 0);
    }
    std::vector<std::string> hub_options(void)
    {
        return {"--emule-file=" + path_, "--file=" + path_, "--server=" + nginx_.url("/movie.bin")};
    }

    TempDir dir_;
    TestNginx nginx_;
    std::string content_, path_, hash_, link_, downloads_;
    bool started_ = false;
};

// The eMule hub knows the file by its ed2k hash; the server hub, asked by
// the ids it gave, names nginx; the file comes from there.
TEST_F(EmuleHub, HubsSourcesGiveTheLinksFile)
{
    FakeHub hub("keep", {}, hub_options());
    ASSERT_NO_FATAL_FAILURE(start_engine(hub.port(), {"emule_hub", "shub"}));
    uint32_t id = start_task();
    expect_downloaded(id);
    EXPECT_EQ(hub.count_at_least(std::string(k_info) + ", \"peer_id\"", 1), 1u);
    EXPECT_EQ(hub.count("\"file_hash\": \"" + hash_ + "\", \"size\": " + std::to_string(k_size) +
                        ", \"flag\": 1, \"extra\": \"\", \"trailing\": 0"),
              1u);
    EXPECT_EQ(hub.count_at_least("\"cmd\": 2001, \"flags\": 5", 1), 1u) << "by cid, with the gcid";
}

// The first file-information query finds nothing; the source timer (60 s of
// the injected clock) asks again, and the answer brings the sources.
TEST_F(EmuleHub, SourceTimerAsksAgainAfterAFailedQuery)
{
    std::vector<std::string> options = hub_options();
    FakeHub hub("keep", {"5001:not_found"}, options);
    ASSERT_NO_FATAL_FAILURE(start_engine(hub.port(), {"emule_hub", "shub"}));
    uint32_t id = start_task();
    ASSERT_TRUE(wait_until([&] { return hub.count(k_info) == 1; }));
    // The clock moves on while the test waits, whenever the engine took the
    // first answer.
    ASSERT_TRUE(wait_until([&] {
        if (hub.count(k_info) >= 2)
            return true;
        skip_seconds(5);
        return false;
    }));
    expect_downloaded(id);
}

std::mutex g_answer_lock;
std::vector<GQ_SHUB_ANSWER> g_answers;

void on_identity(const GQ_SHUB_ANSWER *answer)
{
    std::lock_guard<std::mutex> guard(g_answer_lock);
    g_answers.push_back(*answer);
}

// An ed2k link's identity: the hub's ids with the link's size and
// extension; a hub that does not know the file answers 1.
TEST_F(EmuleHub, IdentityQueryOfAnEd2kLink)
{
    g_answers.clear();
    FakeHub hub("keep", {"5001:ok", "5001:not_found"}, hub_options());
    ASSERT_NO_FATAL_FAILURE(start_engine(hub.port(), {"emule_hub"}));
    for (int i = 0; i < 2; ++i) {
        GQ_SHUB_REQUEST request = {};
        request.url = link_.c_str();
        request.callback = on_identity;
        request.user_data = static_cast<uintptr_t>(i + 1);
        uintptr_t handle = 0;
        ASSERT_EQ(gq_query_shub_by_url(&request, &handle), 0);
        ASSERT_TRUE(wait_until([&] {
            std::lock_guard<std::mutex> guard(g_answer_lock);
            return g_answers.size() == static_cast<size_t>(i + 1);
        }));
    }
    std::lock_guard<std::mutex> guard(g_answer_lock);
    EXPECT_EQ(g_answers[0].user_data, 1u);
    EXPECT_EQ(g_answers[0].result, 0u);
    EXPECT_EQ(g_answers[0].file_size, k_size);
    EXPECT_STREQ(g_answers[0].suffix, "bin");
    EXPECT_EQ(to_hex(g_answers[0].cid, 20) + " " + to_hex(g_answers[0].gcid, 20),
              content_ids_of(path_));
    EXPECT_EQ(g_answers[1].user_data, 2u);
    EXPECT_EQ(g_answers[1].result, 1u);
}

// An identity query by content id alone (an empty URL) whose answer names
// a server of the file: the answer reaches the caller, and the server goes
// to no task, as the query is none.
TEST_F(EmuleHub, IdentityQueryByContentIdIsAnsweredWithoutATask)
{
    g_answers.clear();
    FakeHub hub("keep", {}, {"--file=" + path_, "--server=" + nginx_.url("/movie.bin")});
    ASSERT_NO_FATAL_FAILURE(start_engine(hub.port(), {"shub"}));
    const std::string ids = content_ids_of(path_);
    const std::vector<uint8_t> cid = from_hex(ids.substr(0, 40));
    ASSERT_EQ(cid.size(), 20u) << ids;
    GQ_SHUB_REQUEST request = {};
    request.url = "";
    std::copy(cid.begin(), cid.end(), request.cid);
    uint64_t size = k_size;
    request.file_size = &size;
    request.callback = on_identity;
    request.user_data = 7;
    uintptr_t handle = 0;
    ASSERT_EQ(gq_query_shub_by_url(&request, &handle), 0);
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard<std::mutex> guard(g_answer_lock);
        return !g_answers.empty();
    }));
    std::lock_guard<std::mutex> guard(g_answer_lock);
    EXPECT_EQ(g_answers[0].user_data, 7u);
    EXPECT_EQ(g_answers[0].result, 0u);
    EXPECT_EQ(to_hex(g_answers[0].gcid, 20), ids.substr(41));
}

// Each refusal code and what stays of the task after it.
TEST_F(EmuleHub, RefusalCodes)
{
    ASSERT_NO_FATAL_FAILURE(start_engine(0, {}));
    uint32_t first = start_task();
    uint32_t id = 0;
    const std::string other = "ed2k://|file|other.bin|1000|" + md4_hex("other") + "|/";
    struct {
        const char *what;
        int code;
        int expected;
    } rows[] = {
        {"folder missing", create(&id, other, dir_.path() + "/none/"), TM_ERR_BAD_FOLDER},
        {"link not parsable", create(&id, "ed2k://|file|x|", downloads_), EMULE_ERR_BAD_LINK},
        {"hash of a started task", create(&id, link_, downloads_), PT_ERR_DUPLICATE},
    };
    for (const auto &row : rows)
        EXPECT_EQ(row.code, row.expected) << row.what;
    GQ_TASK_INFO info = {};
    ASSERT_EQ(gq_get_task_info(first, &info), 0);
    EXPECT_EQ(info.state, GQ_STATE_RUNNING) << "the started task goes on";

    // The task manager refuses a second stop itself; the task's own answer
    // to a stop or an update once stopped is 4210, and it stays stopped.
    EXPECT_EQ(gq_stop_task(first), 0);
    run_on_engine([&] {
        GQ_TASK *task = nullptr;
        ASSERT_EQ(tm_find_task(first, &task), 0);
        EXPECT_EQ(emule_stop_task(task), PT_ERR_NOT_RUNNING);
        EXPECT_EQ(emule_update_task_info(task), PT_ERR_NOT_RUNNING);
        EXPECT_EQ(task->state, GQ_STATE_STOPPED);
    });
    EXPECT_EQ(gq_delete_task(first), 0);

    // With eMule downloading off, neither a task nor an identity query.
    stop_engine();
    ASSERT_NO_FATAL_FAILURE(start_engine(0, {}, false));
    EXPECT_EQ(create(&id, link_, downloads_), EMULE_ERR_DISABLED);
    GQ_SHUB_REQUEST request = {};
    request.url = link_.c_str();
    request.callback = on_identity;
    uintptr_t handle = 0;
    EXPECT_EQ(gq_query_shub_by_url(&request, &handle), EMULE_ERR_DISABLED);
}

} // namespace
