// Tasks made as the cloud box and the offline list make theirs (content id
// and size known, the service's server added with the session's cookie, a
// server of the task's CDN list) through that server's faults: a fault of
// half a minute is ridden out and the file comes by itself once the server
// answers again; a server that keeps failing, or answers with nothing new,
// ends the task in words within two minutes and under a hundred requests;
// a session the service refuses ends it at once unless another source
// still delivers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "connect_manager.h"
#include "data_manager.h"
#include "data_pipe.h"
#include "engine_call.h"
#include "gq_api.h"
#include "gq_task.h"
#include "hand_clock.h"
#include "hex.h"
#include "http_pipe.h"
#include "ov_time.h"
#include "p2sp_task.h"
#include "pt_internal.h"
#include "scripted_http_server.h"
#include "task_manager.h"
#include "task_wait_helper.h"
#include "temp_dir.h"
#include "test_process.h"
#include "wait_until.h"

namespace
{

const char *const kLiveCookie = "Cookie: userid=4242; sessionid=LIVE-1";

// The service simulator's cloud-box platform (testing/service/cloudbox.py)
// alone, with LIVE-1 a live session of user 4242.
class CloudBoxPlatform
{
  public:
    bool start(void)
    {
        if (!process_.start({"/usr/bin/python3", NIMBRA_SOURCE_DIR "/testing/service/cloudbox.py"},
                            true))
            return false;
        std::string port = process_.read_line(TestProcess::start_ms);
        if (port.empty())
            return false;
        base_ = "http://127.0.0.1:" + port;
        return control("/sim/box/session", R"({"userid": 4242, "session": "LIVE-1"})");
    }

    // A file of random bytes on the platform: its URL, content id and SHA-1.
    bool add_file(uint64_t size, std::string *url, uint8_t *cid, std::string *sha1)
    {
        bool ok = false;
        std::string node = test_curl(
            {"-d", R"({"name": "f.bin", "media": "random", "bytes": )" + std::to_string(size) + "}",
             base_ + "/sim/box/file"},
            &ok);
        std::smatch id, content, digest;
        if (!ok || !std::regex_search(node, id, std::regex(R"re("nodeid": "([^"]+)")re")) ||
            !std::regex_search(node, content, std::regex(R"re("cid": "([0-9A-F]{40})")re")) ||
            !std::regex_search(node, digest, std::regex(R"re("sha1": "([0-9a-f]{40})")re")))
            return false;
        *url = base_ + "/files/" + id[1].str();
        std::vector<uint8_t> bytes = from_hex(content[1].str());
        std::copy(bytes.begin(), bytes.end(), cid);
        *sha1 = digest[1].str();
        return true;
    }

    // The file's fetches answer HTTP status until cleared (status 0).
    bool fault(int status)
    {
        return control("/sim/box/fault", status == 0 ? R"({"path": "/files/", "kind": null})"
                                                     : R"({"path": "/files/", "kind": "http", )"
                                                       R"("value": )" +
                                                           std::to_string(status) + "}");
    }

    // Fetches of file bytes so far.
    uint32_t fetches(void)
    {
        bool ok = false;
        std::string state = test_curl({base_ + "/sim/box/state"}, &ok);
        uint32_t n = 0;
        const std::string mark = R"("path": "/files/")";
        for (size_t at = state.find(mark); at != std::string::npos; at = state.find(mark, at + 1))
            ++n;
        return n;
    }

  private:
    bool control(const std::string &route, const std::string &json)
    {
        bool ok = false;
        test_curl({"-d", json, base_ + route}, &ok);
        return ok;
    }

    TestProcess process_;
    std::string base_;
};

// A task known by its content id and size, the server added as the cloud
// box adds it; 0 or the engine's code.
int create_box_task(const uint8_t *cid, uint64_t size, const std::string &folder,
                    const std::string &name, const std::string &url, const std::string &cookie,
                    uint32_t *id)
{
    int ret = gq_create_new_task_by_tcid(cid, size, name.c_str(), name.size(), folder.c_str(),
                                         folder.size(), id);
    if (ret != 0)
        return ret;
    GQ_TASK_RESOURCE source = {};
    source.file_index = CM_MAIN_MANAGER;
    source.server.url = url.c_str();
    source.server.url_length = static_cast<uint32_t>(url.size());
    source.server.cookie = cookie.c_str();
    source.server.cookie_length = static_cast<uint32_t>(cookie.size());
    return gq_add_task_resource(*id, &source);
}

void remove_task(uint32_t id)
{
    gq_stop_task(id);
    EXPECT_EQ(gq_delete_task(id), 0);
}

// On the injected engine clock, moved one second at a time once the task's
// CDN pipes have nothing on its way (moving it under a request still to be
// answered would run out the socket's own time-outs instead).
class CdnServerFaults : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        use_hand_clock(0);
        ASSERT_EQ(gq_init(nullptr), 0);
    }
    void TearDown() override
    {
        gq_uninit();
        ov_set_clock_source(nullptr);
    }

    // The CDN pipes that wait for their server and the task's stored bytes,
    // or, once it holds them all, its written bytes while it finishes: one
    // mark that changes while anything moves; empty while nothing waits.
    std::string motion(uint32_t id)
    {
        std::string mark;
        run_on_engine([&] {
            GQ_TASK *task = nullptr;
            if (tm_find_task(id, &task) != 0)
                return;
            DATA_MANAGER *dm = &pt_of(task)->data_manager;
            uint64_t size = dm_get_file_size(dm), stored = dm_get_download_data_size(dm);
            if (size != 0 && stored == size) {
                if (dm_get_status_code(dm) == DM_STATUS_RUNNING)
                    mark = "finishing " + std::to_string(dm_get_writed_data_size(dm));
                return;
            }
            LIST *pipes = &task->connect_manager->cdn_pipes;
            for (LIST_ITERATOR it = list_begin(pipes); it != list_end(pipes); it = list_next(it)) {
                auto *pipe = reinterpret_cast<DATA_PIPE *>(it->data);
                uint32_t open = dp_get_uncomplete_ranges_list_size(pipe);
                if (pipe->state != PIPE_STATE_FAILED &&
                    (pipe->state != PIPE_STATE_DOWNLOADING || open != 0))
                    mark += std::to_string(pipe->state) + ":" + std::to_string(open) + " ";
            }
            if (!mark.empty())
                mark += std::to_string(stored);
        });
        return mark;
    }

    // Steps the clock until the task leaves the running states, at most
    // max_s engine seconds, calling at(second, snapshot) before each step;
    // the last snapshot and the seconds it took.
    template <typename F> GQ_TASK_INFO step_to_end(uint32_t id, uint32_t max_s, uint32_t *s, F at)
    {
        GQ_TASK_INFO info = {};
        for (*s = 0; *s < max_s;) {
            wait_until_still([&] { return motion(id); });
            EXPECT_EQ(gq_get_task_info(id, &info), 0);
            at(*s, info);
            g_hand_clock_us += 1000000u;
            // A timer due now fires within the next rounds of the engine
            // loop, and one it arms in that round within the rounds after.
            for (int i = 0; i < 4; ++i)
                run_on_engine([] {});
            ++*s;
            if (gq_get_task_info(id, &info) == 0 && info.state != GQ_STATE_RUNNING &&
                info.state != GQ_STATE_IDLE)
                break;
        }
        return info;
    }

    TempDir dir;
};

// The table: each fault of the service's server against the task, with the
// engine seconds it lasts (0: for good), the outcome (0: the file whole,
// else the failure's code, or the low half of a detailed one), and the
// bounds of engine seconds (to the end, or from the fault's end to the
// data) and of requests to the server.
TEST_F(CdnServerFaults, ShortFaultsAreRiddenOutAndLastingOnesEndInWords)
{
    CloudBoxPlatform platform;
    ASSERT_TRUE(platform.start());
    ScriptedHttpServer scripted;
    ASSERT_TRUE(scripted.start());
    const uint64_t size = 8 * 1048576;
    enum How { STATUS, REFUSED, DEAD_SESSION, SAME_PART };
    const struct {
        const char *name;
        How how;
        int status;      // STATUS: what the server answers meanwhile
        uint32_t last_s; // engine seconds of the fault; 0 for good
        uint32_t fault;
        uint32_t within_s;      // of the end, or of the data once the fault ends
        uint32_t most_requests; // 0: not counted (nothing listens)
    } cases[] = {
        {"500 for half a minute", STATUS, 500, 30, 0, 6, 30},
        {"503 for half a minute", STATUS, 503, 30, 0, 6, 30},
        {"refused for half a minute", REFUSED, 0, 30, 0, 6, 0},
        {"500 for good", STATUS, 500, 0, 500, 120, 99},
        {"503 for good", STATUS, 503, 0, HTTP_PIPE_ERR_SERVER_BUSY, 120, 99},
        {"the same part again and again", SAME_PART, 0, 0, HTTP_PIPE_ERR_NOTHING_NEW, 120, 99},
        {"a session the service no longer holds", DEAD_SESSION, 0, 0, GQ_ERR_SERVICE_REFUSED, 10,
         10},
    };
    TempDir scratch;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each its own name: a failed task leaves its temporary pair.
        const std::string name = "f" + std::to_string(&c - cases) + ".bin";
        std::string url, sha1, cookie = kLiveCookie;
        uint8_t cid[GQ_CID_SIZE];
        uint64_t bytes = size;
        ASSERT_TRUE(platform.add_file(size, &url, cid, &sha1));
        TestProcess later; // the server that answers once nothing listened
        uint16_t port = 0;
        std::function<uint32_t()> requests = [&] { return platform.fetches(); };
        if (c.how == STATUS) {
            ASSERT_TRUE(platform.fault(c.status));
        } else if (c.how == REFUSED) {
            bool ok = false;
            std::string body = test_curl({"-H", cookie, url}, &ok);
            ASSERT_TRUE(ok && body.size() == size);
            ASSERT_TRUE(write_whole_file(scratch.file("f.bin"), body));
            port = test_free_port();
            ASSERT_NE(port, 0);
            url = "http://127.0.0.1:" + std::to_string(port) + "/f.bin";
        } else if (c.how == DEAD_SESSION) {
            cookie = "Cookie: userid=4242; sessionid=REPLACED-0";
        } else {
            bytes = 3145851;
            url = scripted.url("/lie/samepart/e.bin?size=" + std::to_string(bytes));
            ASSERT_TRUE(service_cid_of(ScriptedHttpServer::pattern(bytes), scratch.path(), cid));
            requests = [&] {
                uint32_t connections = 0, n = 0;
                EXPECT_TRUE(scripted.counts(&connections, &n));
                return n;
            };
        }
        const uint32_t before = requests();
        uint32_t id = 0, seconds = 0, data_in_s = 0;
        ASSERT_EQ(create_box_task(cid, bytes, dir.path(), name, url, cookie, &id), 0);
        ASSERT_EQ(gq_start_task(id), 0);
        GQ_TASK_INFO info =
            step_to_end(id, 300, &seconds, [&](uint32_t s, const GQ_TASK_INFO &now) {
                // All the data are in (a task shows one byte short until done).
                if (data_in_s == 0 && now.downloaded_bytes + 1 >= bytes)
                    data_in_s = s;
                if (c.last_s == 0 || s != c.last_s)
                    return;
                if (c.how == STATUS) {
                    ASSERT_TRUE(platform.fault(0));
                } else {
                    ASSERT_TRUE(
                        later.start({"/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1",
                                     "--directory", scratch.path(), std::to_string(port)}));
                    ASSERT_TRUE(later.wait_listening(port));
                }
            });
        if (c.most_requests != 0)
            EXPECT_LE(requests() - before, c.most_requests);
        if (c.fault == 0) {
            // The next connect steps find the server back: the data come by
            // themselves within seconds, and the task ends with the file.
            EXPECT_GT(data_in_s, c.last_s);
            EXPECT_LE(data_in_s, c.last_s + c.within_s);
            EXPECT_EQ(info.state, GQ_STATE_SUCCESS) << std::hex << info.failure_code;
            EXPECT_EQ(sha1_of_file(dir.file(name)), sha1);
        } else {
            EXPECT_LE(seconds, c.within_s);
            EXPECT_EQ(info.state, GQ_STATE_FAILED);
            uint32_t code = info.failure_code;
            EXPECT_EQ((code & 0x80000000u) != 0 ? code & 0xFFFFu : code, c.fault)
                << std::hex << code;
        }
        remove_task(id);
        ASSERT_TRUE(platform.fault(0));
    }
}

// A task refused by its cloud-box server (a session the service no longer
// holds) while another source delivers: the refusal does not end it, and
// the file comes whole from the other source.
class CdnServerRefused : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_EQ(gq_init(nullptr), 0); }
    void TearDown() override { gq_uninit(); }
};

TEST_F(CdnServerRefused, ATaskWithAnotherSourceGoesOnWithIt)
{
    ScriptedHttpServer server;
    ASSERT_TRUE(server.start());
    // At 50 KB/s the other source takes seconds: the refusal comes first.
    const uint64_t size = 120000;
    const std::string content = ScriptedHttpServer::pattern(size);
    TempDir dir, scratch;
    uint8_t cid[GQ_CID_SIZE];
    ASSERT_TRUE(service_cid_of(content, scratch.path(), cid));
    const std::string query = "/data/r.bin?size=" + std::to_string(size);
    uint32_t id = 0;
    ASSERT_EQ(create_box_task(cid, size, dir.path(), "r.bin",
                              server.url(query + "&cookie=sid%3Dlive"), "Cookie: sid=gone", &id),
              0);
    ASSERT_EQ(add_task_server(id, server.url(query + "&slow=1")), 0);
    ASSERT_EQ(gq_start_task(id), 0);
    // The refusal is in, the task still runs and has data still to come.
    auto refused_while_running = [&] {
        bool refused = false;
        run_on_engine([&] {
            GQ_TASK *task = nullptr;
            if (tm_find_task(id, &task) != 0)
                return;
            LIST *servers = &task->connect_manager->cdn_resources;
            for (LIST_ITERATOR it = list_begin(servers); it != list_end(servers);
                 it = list_next(it))
                refused = refused || reinterpret_cast<RESOURCE *>(it->data)->last_error_code == 403;
        });
        GQ_TASK_INFO info = {};
        return refused && gq_get_task_info(id, &info) == 0 && info.state == GQ_STATE_RUNNING &&
               info.downloaded_bytes < size;
    };
    EXPECT_TRUE(wait_until(refused_while_running));
    GQ_TASK_INFO info = wait_task_end(id, 120);
    EXPECT_EQ(info.state, GQ_STATE_SUCCESS) << std::hex << info.failure_code;
    EXPECT_TRUE(read_whole_file(dir.file("r.bin")) == content);
    remove_task(id);
}

} // namespace
