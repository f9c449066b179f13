// URL tasks from end to end through the core engine API against nginx and
// the scripted server on loopback: whole downloads compared with the source
// by SHA-1, stop and continue, the failures and their detailed codes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "connect_manager.h"
#include "data_manager.h"
#include "data_pipe.h"
#include "engine_call.h"
#include "ftp_server.h"
#include "gq_api.h"
#include "gq_task.h"
#include "hand_clock.h"
#include "http_pipe.h"
#include "nginx_server.h"
#include "ov_settings.h"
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

class P2spTaskTest : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_EQ(gq_init(nullptr), 0); }
    void TearDown() override { gq_uninit(); }

    int create(const std::string &url, const std::string &name, uint32_t *id,
               bool continuing = false)
    {
        const std::string &folder = dir.path();
        auto create_fn = continuing ? gq_create_continue_task_by_url : gq_create_new_task_by_url;
        return create_fn(url.c_str(), url.size(), nullptr, 0, nullptr, 0, folder.c_str(),
                         folder.size(), name.empty() ? nullptr : name.c_str(), name.size(), id);
    }

    GQ_TASK_INFO wait_end(uint32_t id, int timeout_s = 60) { return wait_task_end(id, timeout_s); }

    void remove(uint32_t id)
    {
        gq_stop_task(id);
        EXPECT_EQ(gq_delete_task(id), 0);
    }

    TempDir dir;
};

class P2spNginx : public P2spTaskTest
{
  protected:
    void SetUp() override
    {
        P2spTaskTest::SetUp();
        // Files under /slow/ trickle, so that a test can stop them midway.
        ASSERT_TRUE(nginx.start("    location /slow/ { limit_rate 8m; }\n"));
    }
    void TearDown() override
    {
        P2spTaskTest::TearDown();
        nginx.stop();
    }
    std::string serve(const std::string &name, uint64_t size)
    {
        std::string content = ScriptedHttpServer::pattern(size);
        EXPECT_TRUE(write_whole_file(nginx.root() + "/" + name, content));
        return content;
    }
    TestNginx nginx;
};

TEST_F(P2spNginx, SmallFileDownloadsWhole)
{
    std::string content = serve("small.bin", 300001);
    uint32_t id = 0;
    ASSERT_EQ(create(nginx.url("/small.bin"), "", &id), 0);
    ASSERT_EQ(gq_start_task(id), 0);
    GQ_TASK_INFO info = wait_end(id);
    EXPECT_EQ(info.state, GQ_STATE_SUCCESS) << info.failure_code;
    EXPECT_EQ(info.downloaded_bytes, content.size());
    char name[64];
    uint32_t length = sizeof(name);
    ASSERT_EQ(gq_get_task_file_name(id, name, &length), 0);
    EXPECT_STREQ(name, "small.bin");
    EXPECT_TRUE(read_whole_file(dir.file("small.bin")) == content);
    remove(id);
}

// A big file from its origin, equal to the source. Without a hub the task
// keeps to its origin server (origin mode), on one pipe.
TEST_F(P2spNginx, FiftyMebibytesFromTheOrigin)
{
    std::string content = serve("big.bin", 50ull * 1048576 + 777);
    uint32_t id = 0;
    ASSERT_EQ(create(nginx.url("/big.bin"), "", &id), 0);
    ASSERT_EQ(gq_start_task(id), 0);
    uint32_t most_pipes = 0;
    GQ_TASK_INFO info = {};
    // 50 MiB through the sanitizers on a busy machine: bounded just under
    // ctest's limit for one test, never by a guess at its speed.
    wait_until(
        [&] {
            EXPECT_EQ(gq_get_task_info(id, &info), 0);
            most_pipes = std::max(most_pipes, info.working_server_pipes);
            return info.state != GQ_STATE_RUNNING;
        },
        std::chrono::seconds(240));
    ASSERT_EQ(info.state, GQ_STATE_SUCCESS) << info.failure_code;
    EXPECT_GE(most_pipes, 1u);
    EXPECT_TRUE(read_whole_file(dir.file("big.bin")) == content);
    remove(id);
    // Kept until the task was let go, the config file goes with it.
    EXPECT_FALSE(std::ifstream(dir.file("big.bin.zorp.cfg")).good());
}

// Stopped midway, deleted, then continued from its temporary pair.
TEST_F(P2spNginx, StopThenContinueGivesTheSameBytes)
{
    mkdir((nginx.root() + "/slow").c_str(), 0755);
    std::string content = serve("slow/part.bin", 24ull * 1048576 + 5);
    std::string url = nginx.url("/slow/part.bin");
    // Stopped once the first MiB is in: under the engine's 1 MiB/s limit the
    // other 23 take over 15 s however many connections the task opens, so a
    // busy machine cannot let the whole file arrive before this thread looks
    // again (nginx's rate alone, per connection, once let it).
    ASSERT_EQ(gq_set_limit_speed(1024, -1), 0);
    uint32_t id = 0;
    ASSERT_EQ(create(url, "", &id), 0);
    ASSERT_EQ(gq_start_task(id), 0);
    GQ_TASK_INFO info = {};
    ASSERT_TRUE(wait_until([&] {
        return gq_get_task_info(id, &info) == 0 &&
               (info.downloaded_bytes >= 1048576 || info.state != GQ_STATE_RUNNING);
    }));
    ASSERT_EQ(info.state, GQ_STATE_RUNNING) << "finished before it could be stopped";
    EXPECT_EQ(gq_stop_task(id), 0);
    EXPECT_EQ(gq_stop_task(id), TM_ERR_NOT_STARTED);
    EXPECT_EQ(gq_delete_task(id), 0);
    ASSERT_EQ(gq_set_limit_speed(-1, -1), 0);

    char name[128];
    ASSERT_TRUE(pt_find_temporary_pair_by_url(dir.path().c_str(), url.c_str(), name, sizeof(name)));
    EXPECT_STREQ(name, "part.bin");
    EXPECT_EQ(create(url, "", &id), 0) << "a new task may take a numbered name";
    remove(id);
    ASSERT_EQ(create(url, name, &id, true), 0);
    ASSERT_EQ(gq_start_task(id), 0);
    EXPECT_EQ(gq_start_task(id), TM_ERR_ALREADY_STARTED);
    info = wait_end(id);
    EXPECT_EQ(info.state, GQ_STATE_SUCCESS) << info.failure_code;
    EXPECT_TRUE(read_whole_file(dir.file("part.bin")) == content);
    remove(id);
}

TEST_F(P2spNginx, CreationChecks)
{
    serve("a.bin", 1000);
    std::string url = nginx.url("/a.bin");
    uint32_t id = 0, other = 0;
    ASSERT_EQ(create(url, "", &id), 0);
    std::string upper = url;
    upper.replace(0, 4, "HTTP");
    EXPECT_EQ(create(upper, "", &other), PT_ERR_DUPLICATE);
    EXPECT_EQ(create(nginx.url("/b.bin"), "b.bin", &other, true), PT_ERR_NOTHING_TO_CONTINUE);
    dir.write("done.bin", "x");
    EXPECT_EQ(create(nginx.url("/done.bin"), "done.bin", &other), FILE_INFO_ERR_TARGET_EXISTS);
    // A lone half of a pair is removed and the task created.
    dir.write("half.bin.zorp", "x");
    EXPECT_EQ(create(nginx.url("/half.bin"), "half.bin", &other), 0);
    EXPECT_FALSE(std::ifstream(dir.file("half.bin.zorp")).good());
    remove(other);
    // A wrapped link: Base64 of two characters, the URL and two more.
    std::string wrapped = "AA" + nginx.url("/w.bin") + "ZZ", encoded;
    ASSERT_EQ(run_command("printf %s '" + wrapped + "' | base64 -w0", &encoded), 0);
    ASSERT_EQ(create("galvor://" + encoded + "/", "", &other), 0);
    EXPECT_EQ(create(nginx.url("/w.bin"), "", &id), PT_ERR_DUPLICATE);
    remove(other);
    remove(id);
}

// A URL task connects its origin pipe as it is created; deleting it closes
// the pipe asynchronously. A stop right after must still let that close
// finish, or the pipe outlives the engine (the leak checker says so at exit).
TEST_F(P2spNginx, StopRightAfterADeleteLeavesNoPipeBehind)
{
    serve("d.bin", 1000);
    for (int round = 0; round < 10; ++round) {
        uint32_t ids[3] = {};
        for (int i = 0; i < 3; ++i) {
            std::string name = "d" + std::to_string(round) + "_" + std::to_string(i);
            ASSERT_EQ(create(nginx.url("/d.bin?" + name), name, &ids[i]), 0);
        }
        for (uint32_t id : ids)
            ASSERT_EQ(gq_delete_task(id), 0);
        ASSERT_EQ(gq_uninit(), 0);
        EXPECT_EQ(dp_live_pipe_count(), 0u);
        ASSERT_EQ(gq_init(nullptr), 0);
    }
}

// The task table: the default limit of five, ids in order, and the snapshot
// rows. A refresh writes a row for each of the first tasks in the list
// whatever their state, and one also runs when an idle task's origin pipe
// (opened at creation) finishes its small file, so an idle task may or may not
// have a row yet; a started one always has, and a deleted one never again.
TEST_F(P2spNginx, TaskTableLimitsAndSnapshot)
{
    serve("t.bin", 100000);
    uint32_t ids[6] = {};
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(
            create(nginx.url("/t.bin?" + std::to_string(i)), "t" + std::to_string(i), &ids[i]), 0);
    EXPECT_EQ(create(nginx.url("/t.bin?5"), "t5", &ids[5]), TM_ERR_TASK_LIMIT);
    for (int i = 1; i < 5; ++i)
        EXPECT_EQ(ids[i], ids[i - 1] + 1);
    GQ_TASK_INFO info = {};
    EXPECT_EQ(gq_get_task_info(ids[4] + 1, &info), TM_ERR_NO_SUCH_TASK) << "no task, no row";
    int before = gq_get_task_info(ids[0], &info);
    if (before == 0) {
        EXPECT_EQ(info.task_id, ids[0]);
        EXPECT_EQ(info.state, GQ_STATE_IDLE);
        EXPECT_EQ(info.start_time, 0u) << "never started";
    } else {
        EXPECT_EQ(before, TM_ERR_NO_SUCH_TASK);
    }
    ASSERT_EQ(gq_start_task(ids[0]), 0);
    ASSERT_EQ(gq_get_task_info(ids[0], &info), 0);
    EXPECT_NE(info.start_time, 0u);
    EXPECT_EQ(gq_delete_task(ids[0]), TM_ERR_CANNOT_DELETE) << "running";
    info = wait_end(ids[0]);
    EXPECT_EQ(info.state, GQ_STATE_SUCCESS);
    uint32_t count = 2, listed[2];
    EXPECT_EQ(gq_get_all_task_id(&count, listed), TM_ERR_ARRAY_TOO_SMALL);
    EXPECT_EQ(count, 5u);
    for (uint32_t id : ids)
        if (id != 0)
            remove(id);
    for (uint32_t id : ids) {
        if (id != 0) {
            EXPECT_EQ(gq_get_task_info(id, &info), TM_ERR_NO_SUCH_TASK) << "row cleared on delete";
        }
    }
}

// A process killed with SIGKILL midway leaves a pair that a new process
// continues to the same bytes.
TEST(P2spKilled, ContinuesAfterSigkill)
{
    TestNginx nginx;
    ASSERT_TRUE(nginx.start());
    std::string content = ScriptedHttpServer::pattern(60ull * 1048576 + 3);
    ASSERT_TRUE(write_whole_file(nginx.root() + "/k.bin", content));
    TempDir dir;
    std::string url = nginx.url("/k.bin");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        uint32_t id = 0;
        if (gq_init(nullptr) != 0 ||
            gq_create_new_task_by_url(url.c_str(), url.size(), nullptr, 0, nullptr, 0,
                                      dir.path().c_str(), dir.path().size(), nullptr, 0,
                                      &id) != 0 ||
            gq_start_task(id) != 0)
            _exit(3);
        for (;;)
            pause();
    }
    // Killed once the config file exists and some data reached the disk.
    bool on_disk = wait_until([&] {
        struct stat st = {};
        return stat(dir.file("k.bin.zorp.cfg").c_str(), &st) == 0 &&
               stat(dir.file("k.bin.zorp").c_str(), &st) == 0 && st.st_blocks * 512 > 8 * 1048576;
    });
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_TRUE(on_disk) << "the killed process never wrote 8 MiB";
    ASSERT_EQ(gq_init(nullptr), 0);
    char name[128];
    ASSERT_TRUE(pt_find_temporary_pair_by_url(dir.path().c_str(), url.c_str(), name, sizeof(name)));
    uint32_t id = 0;
    ASSERT_EQ(gq_create_continue_task_by_url(url.c_str(), url.size(), nullptr, 0, nullptr, 0,
                                             dir.path().c_str(), dir.path().size(), name,
                                             strlen(name), &id),
              0);
    ASSERT_EQ(gq_start_task(id), 0);
    GQ_TASK_INFO info = wait_task_end(id, 120);
    EXPECT_EQ(info.state, GQ_STATE_SUCCESS) << info.failure_code;
    EXPECT_TRUE(read_whole_file(dir.file("k.bin")) == content);
    gq_stop_task(id);
    EXPECT_EQ(gq_delete_task(id), 0);
    gq_uninit();
}

// On a slow source the task's downloaded bytes move in small steps as the
// bytes come (a buffer holds what arrives in about a quarter second), not a
// quarter MiB at a time; and the task is done only with the whole file.
TEST_F(P2spTaskTest, ProgressMovesWithTheBytesOnASlowSource)
{
    ScriptedHttpServer server;
    ASSERT_TRUE(server.start());
    const uint64_t size = 512 * 1024; // at most 50 KB/s: ten seconds or more
    uint32_t id = 0;
    ASSERT_EQ(create(server.url("/data/p.bin?slow=1&size=" + std::to_string(size)), "p.bin", &id),
              0);
    ASSERT_EQ(gq_start_task(id), 0);
    std::set<uint64_t> shown;
    GQ_TASK_INFO info = {};
    wait_until(
        [&] {
            if (gq_get_task_info(id, &info) != 0)
                return false;
            if (info.downloaded_bytes != 0 && info.downloaded_bytes < size)
                shown.insert(info.downloaded_bytes);
            return info.state != GQ_STATE_RUNNING && info.state != GQ_STATE_IDLE;
        },
        std::chrono::seconds(240));
    EXPECT_EQ(info.state, GQ_STATE_SUCCESS) << info.failure_code;
    EXPECT_TRUE(read_whole_file(dir.file("p.bin")) == ScriptedHttpServer::pattern(size));
    // Once a second the figure is refreshed: in 256 KiB steps it would show
    // at most two values on the way.
    EXPECT_GE(shown.size(), 5u);
    remove(id);
}

// URL tasks on the injected engine clock: the retry waits, the idle rule and
// the refresh run as the test moves the clock, one second at a time, and
// only while no pipe has work on its way (moving it under a connect or a body
// still arriving would run out the socket's own time-outs instead).
class P2spClockTest : public P2spTaskTest
{
  protected:
    void SetUp() override
    {
        use_hand_clock(0);
        P2spTaskTest::SetUp();
    }
    void TearDown() override
    {
        P2spTaskTest::TearDown();
        ov_set_clock_source(nullptr);
    }

    // The live pipes of the task and its downloaded bytes, as one mark that
    // changes while anything moves.
    std::string activity(uint32_t id)
    {
        std::string mark;
        run_on_engine([&] {
            GQ_TASK *task = nullptr;
            if (tm_find_task(id, &task) != 0)
                return;
            CONNECT_MANAGER *cm = task->connect_manager;
            for (LIST *list : {&cm->connecting_server_pipes, &cm->working_server_pipes})
                for (LIST_ITERATOR it = list_begin(list); it != list_end(list);
                     it = list_next(it)) {
                    auto *pipe = reinterpret_cast<DATA_PIPE *>(it->data);
                    if (pipe->state != PIPE_STATE_FAILED)
                        mark += std::to_string(pipe->state) + ":" +
                                std::to_string(dp_get_uncomplete_ranges_list_size(pipe)) + " ";
                }
            if (!mark.empty())
                mark += std::to_string(dm_get_download_data_size(&pt_of(task)->data_manager));
        });
        return mark;
    }

    void advance_second(void)
    {
        g_hand_clock_us += 1000000u;
        // A timer due now fires within the next rounds of the engine loop,
        // and one it arms in that round within the rounds after.
        for (int i = 0; i < 4; ++i)
            run_on_engine([] {});
    }

    // Steps the clock until the task leaves the running states, at most
    // max_s engine seconds; the last snapshot, and the seconds it took when asked.
    GQ_TASK_INFO step_to_end(uint32_t id, uint32_t max_s, uint32_t *seconds = nullptr)
    {
        GQ_TASK_INFO info = {};
        uint32_t s = 0;
        while (s < max_s) {
            wait_until_still([&] { return activity(id); });
            advance_second();
            ++s;
            if (gq_get_task_info(id, &info) == 0 && info.state != GQ_STATE_RUNNING &&
                info.state != GQ_STATE_IDLE)
                break;
        }
        if (seconds != nullptr)
            *seconds = s;
        return info;
    }

    ScriptedHttpServer server;
};

// A dead origin that is the task's only source, with no hub configured that
// could name another, fails the task as soon as its error is final (at once
// for 404 and 410), else once three attempts in a row brought no new byte,
// in engine seconds that a user can wait out. The code is the detailed one (bit 31)
// naming the origin's error in its low 16 bits, and the snapshot carries the
// origin's error while the task runs.
TEST_F(P2spClockTest, DeadOriginFailsWithTheDetailedCode)
{
    ASSERT_TRUE(server.start());
    uint16_t refused = test_free_port();
    ASSERT_NE(refused, 0);
    const struct {
        std::string url;
        uint32_t origin_error;
        uint32_t within_s; // engine seconds
    } cases[] = {
        {server.url("/status/404"), 404, 10},
        {server.url("/status/410"), 410, 10},
        {server.url("/status/416"), 9246, 20},
        // Three attempts without a new byte end the task: a refused
        // connection, a silent server, one that stalls after a few bytes
        // (each attempt ends a read time-out of silence after its last
        // byte, all of them within 60 s of the last new one), and one whose
        // every answer brings only the first half again (0: its last error
        // is one of several).
        {"http://127.0.0.1:" + std::to_string(refused) + "/gone.bin", ECONNREFUSED, 20},
        {server.url("/silent/quiet.bin"), 9254, 60},
        {server.url("/stall/ten.bin?after=10"), 9255, 60},
        {server.url("/data/half.bin?size=80000&cut=40000&noranges=1"), 0, 30},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        uint32_t id = 0;
        ASSERT_EQ(create(c.url, "dead.bin", &id), 0);
        ASSERT_EQ(gq_start_task(id), 0);
        uint32_t seconds = 0;
        GQ_TASK_INFO info = step_to_end(id, 900, &seconds);
        EXPECT_EQ(info.state, GQ_STATE_FAILED);
        EXPECT_LE(seconds, c.within_s);
        EXPECT_NE(info.failure_code & 0x80000000u, 0u) << std::hex << info.failure_code;
        EXPECT_EQ(info.failure_code & 0xFFFFu, info.origin_error) << std::hex << info.failure_code;
        if (c.origin_error != 0)
            EXPECT_EQ(info.origin_error, c.origin_error);
        else
            EXPECT_NE(info.origin_error, 0u);
        remove(id);
    }
}

// Servers that cut bodies short or trickle them still give the whole file.
TEST_F(P2spClockTest, CutAndSlowServersComplete)
{
    ASSERT_TRUE(server.start());
    const uint64_t size = 300001;
    std::string content = ScriptedHttpServer::pattern(size);
    const std::string options[] = {"cut=70000", "slow=1", "cut=50000&close=1", "nolength=1"};
    for (const std::string &o : options) {
        SCOPED_TRACE(o);
        uint32_t id = 0;
        std::string url = server.url("/data/f.bin?size=" + std::to_string(size) + "&" + o);
        ASSERT_EQ(create(url, "f.bin", &id), 0);
        ASSERT_EQ(gq_start_task(id), 0);
        GQ_TASK_INFO info = step_to_end(id, 900);
        EXPECT_EQ(info.state, GQ_STATE_SUCCESS) << std::hex << info.failure_code;
        EXPECT_TRUE(read_whole_file(dir.file("f.bin")) == content);
        remove(id);
        ::remove(dir.file("f.bin").c_str());
    }
}

// Servers that lie. A task never ends done with a file that is not one of
// the server's bodies whole: it ends done with one, or fails with the code
// that names the server's fault; and it never sends requests without end.
TEST_F(P2spTaskTest, LyingServersNeverGiveAMixedFile)
{
    ScriptedHttpServer server;
    ASSERT_TRUE(server.start());
    const uint64_t size = 3ull * 1048576 + 4321;
    const std::string sized = "size=" + std::to_string(size);
    const struct {
        std::string path;
        uint64_t size;
        uint32_t fault; // 0: done, with the file's bytes or (otherbody) the other body
    } cases[] = {
        // A 206 of 16 KiB whose Content-Range cannot be read: ranges are
        // no longer asked of it, and the whole file comes in one answer.
        {"/lie/badrange/a.bin?" + sized, size, 0},
        // A part from byte 0 answered 200 with another body, other parts
        // 206, no validator: one answer is read whole, from one connection.
        {"/lie/otherbody/b.bin?" + sized, size, 0},
        // The same when the part from byte 0 is answered 206 and a later
        // part 200, the file longer than two requests ask.
        {"/lie/midbody/g.bin?size=41943041", 41943041, 0},
        // Another ETag on every answer, the file longer than two requests
        // ask: three fresh starts, then it fails.
        {"/lie/etagchurn/c.bin?size=41943041", 41943041, DM_ERR_KEEPS_CHANGING},
        // Several parts in one body: ranges are no longer asked of it.
        {"/lie/multipart/d.bin?" + sized, size, 0},
        // A chunked body that ignores ranges is read whole.
        {"/data/e.bin?size=100000&chunked=4096&noranges=1&close=1", 100000, 0},
        // A length no file of the engine can have.
        {"/data/f.bin?length=18446744073709551615", size, DM_ERR_TOO_LARGE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        uint32_t before = 0, requests = 0, connections = 0;
        ASSERT_TRUE(server.counts(&connections, &before));
        // Each its own name: a failed task leaves its temporary pair.
        const std::string name = c.path.substr(c.path.rfind('/') + 1, 5);
        uint32_t id = 0;
        ASSERT_EQ(create(server.url(c.path), name, &id), 0);
        ASSERT_EQ(gq_start_task(id), 0);
        GQ_TASK_INFO info = wait_end(id, 300);
        ASSERT_TRUE(server.counts(&connections, &requests));
        EXPECT_LE(requests - before, 40u);
        if (c.fault == 0) {
            EXPECT_EQ(info.state, GQ_STATE_SUCCESS) << std::hex << info.failure_code;
            std::string body = read_whole_file(dir.file(name));
            std::string other = ScriptedHttpServer::pattern(c.size);
            for (char &b : other)
                b = static_cast<char>(~b);
            EXPECT_TRUE(body == ScriptedHttpServer::pattern(c.size) || body == other)
                << "a file of " << body.size() << " bytes that is not one of the server's bodies";
        } else {
            EXPECT_EQ(info.state, GQ_STATE_FAILED);
            uint32_t code = info.failure_code;
            EXPECT_EQ((code & 0x80000000u) != 0 ? code & 0xFFFFu : code, c.fault)
                << std::hex << code;
        }
        remove(id);
    }
}

// Tasks made as the cloud box and the offline list make theirs: by content
// id with the size known (the group content id stays with the
// application), the service's server added with the session's cookie.
// Whatever the server does with ranges, each task ends
// whole (byte-equal) or failed with the code that names the fault, within
// its bound of time and of requests: a server that ignores Range and
// answers 200 with the whole file, without a validator or with one, at
// sizes below and above what one request asks; one that refuses the
// session's cookie. (One that answers every request with the same part is
// among the server faults of cdn_server_faults_itest.cpp, on the engine's
// clock: it ends only after the floor of time those servers are given.)
TEST_F(P2spTaskTest, TasksKnownByContentEndWholeOrInWordsWhateverTheServerDoesWithRanges)
{
    ScriptedHttpServer server;
    ASSERT_TRUE(server.start());
    const std::string live = "cookie=sid%3Dlive";
    const uint64_t mib = 1048576;
    const struct {
        std::string path;
        uint64_t size;
        const char *cookie;
        uint32_t fault; // 0: done, else the failure's code, or the low half of a detailed one
        uint32_t most_requests;
        int within_s;
    } cases[] = {
        {"/data/a.bin?size=2097152&noranges=1&" + live, 2 * mib, "sid=live", 0, 5, 120},
        {"/data/b.bin?size=8388615&noranges=1&" + live, 8 * mib + 7, "sid=live", 0, 5, 120},
        {"/data/c.bin?size=50331653&noranges=1&" + live, 48 * mib + 5, "sid=live", 0, 5, 240},
        {"/data/d.bin?size=8388615&noranges=1&etag=v1&" + live, 8 * mib + 7, "sid=live", 0, 5, 120},
        {"/data/f.bin?size=8388615&noranges=1&" + live, 8 * mib + 7, "sid=gone",
         GQ_ERR_SERVICE_REFUSED, 10, 60},
    };
    TempDir scratch;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        const std::string content = ScriptedHttpServer::pattern(c.size);
        uint8_t cid[GQ_CID_SIZE];
        ASSERT_TRUE(service_cid_of(content, scratch.path(), cid));
        const std::string name = c.path.substr(c.path.rfind('/') + 1, 5);
        const std::string folder = dir.path(), url = server.url(c.path);
        const std::string cookie = std::string("Cookie: ") + c.cookie;
        uint32_t before = 0, requests = 0, connections = 0;
        ASSERT_TRUE(server.counts(&connections, &before));
        uint32_t id = 0;
        ASSERT_EQ(gq_create_new_task_by_tcid(cid, c.size, name.c_str(), name.size(), folder.c_str(),
                                             folder.size(), &id),
                  0);
        GQ_TASK_RESOURCE source = {};
        source.file_index = CM_MAIN_MANAGER;
        source.server.url = url.c_str();
        source.server.url_length = static_cast<uint32_t>(url.size());
        source.server.cookie = cookie.c_str();
        source.server.cookie_length = static_cast<uint32_t>(cookie.size());
        ASSERT_EQ(gq_add_task_resource(id, &source), 0);
        ASSERT_EQ(gq_start_task(id), 0);
        GQ_TASK_INFO info = wait_end(id, c.within_s);
        ASSERT_TRUE(server.counts(&connections, &requests));
        EXPECT_LE(requests - before, c.most_requests);
        if (c.fault == 0) {
            EXPECT_EQ(info.state, GQ_STATE_SUCCESS) << std::hex << info.failure_code;
            EXPECT_TRUE(read_whole_file(dir.file(name)) == content);
        } else {
            EXPECT_EQ(info.state, GQ_STATE_FAILED);
            uint32_t code = info.failure_code;
            EXPECT_EQ((code & 0x80000000u) != 0 ? code & 0xFFFFu : code, c.fault)
                << std::hex << code;
        }
        remove(id);
    }
}

// A task known by its content id, stopped midway and continued (the
// application restarted) from the service's server, which ignores Range:
// the request for the rest is answered with the whole file, and the server,
// then known to send only whole files, is asked for the whole file and read
// through the bytes the task holds to those it lacks.
TEST_F(P2spTaskTest, TaskKnownByContentContinuesFromAServerThatIgnoresRange)
{
    ScriptedHttpServer server;
    ASSERT_TRUE(server.start());
    const uint64_t size = 3ull * 1048576 + 11;
    const std::string content = ScriptedHttpServer::pattern(size);
    TempDir scratch;
    uint8_t cid[GQ_CID_SIZE];
    ASSERT_TRUE(service_cid_of(content, scratch.path(), cid));
    const std::string folder = dir.path(), name = "g.bin";
    const std::string query = "/data/g.bin?size=" + std::to_string(size) + "&noranges=1";
    auto add_server = [&](uint32_t id, const std::string &url) {
        GQ_TASK_RESOURCE source = {};
        source.file_index = CM_MAIN_MANAGER;
        source.server.url = url.c_str();
        source.server.url_length = static_cast<uint32_t>(url.size());
        return gq_add_task_resource(id, &source);
    };
    uint32_t id = 0;
    ASSERT_EQ(gq_create_new_task_by_tcid(cid, size, name.c_str(), name.size(), folder.c_str(),
                                         folder.size(), &id),
              0);
    // At 50 KB/s the first run stores its first units long before the end.
    ASSERT_EQ(add_server(id, server.url(query + "&slow=1")), 0);
    ASSERT_EQ(gq_start_task(id), 0);
    GQ_TASK_INFO info = {};
    ASSERT_TRUE(wait_until(
        [&] { return gq_get_task_info(id, &info) == 0 && info.downloaded_bytes >= 65536; }));
    remove(id);
    ASSERT_EQ(gq_create_continue_task_by_tcid(cid, name.c_str(), name.size(), folder.c_str(),
                                              folder.size(), &id),
              0);
    ASSERT_EQ(add_server(id, server.url(query)), 0);
    ASSERT_EQ(gq_start_task(id), 0);
    info = wait_end(id, 120);
    EXPECT_EQ(info.state, GQ_STATE_SUCCESS) << std::hex << info.failure_code;
    EXPECT_TRUE(read_whole_file(dir.file(name)) == content);
    remove(id);
}

// An FTP origin through the whole task: the file in a sub-folder, equal to
// the source.
TEST_F(P2spClockTest, FtpOriginDownloadsWhole)
{
    TestFtpServer ftp;
    ASSERT_TRUE(ftp.start());
    std::string content = ScriptedHttpServer::pattern(3ull * 1048576 + 4321);
    ftp.write("pub/file.bin", content);
    uint32_t id = 0;
    ASSERT_EQ(create(ftp.url("/pub/file.bin"), "", &id), 0);
    ASSERT_EQ(gq_start_task(id), 0);
    GQ_TASK_INFO info = step_to_end(id, 900);
    EXPECT_EQ(info.state, GQ_STATE_SUCCESS) << std::hex << info.failure_code;
    EXPECT_EQ(info.downloaded_bytes, content.size());
    EXPECT_TRUE(read_whole_file(dir.file("file.bin")) == content);
    remove(id);
}

uint32_t ranged_replies(const TestNginx &nginx)
{
    std::string log = nginx.access_log();
    uint32_t n = 0;
    for (size_t at = log.find(" 206 "); at != std::string::npos; at = log.find(" 206 ", at + 1))
        ++n;
    return n;
}

// A second server given to the task, as a hub answer gives it once origin
// mode is left: both servers serve ranges of the one file, which is equal to
// the source.
TEST_F(P2spClockTest, TwoServersAtOnce)
{
    TestNginx first, second;
    // The origin is held to 4 MB/s, or on loopback it could send the whole
    // file before the second server's pipe connects and leave it nothing.
    ASSERT_TRUE(first.start("limit_rate 4m;"));
    ASSERT_TRUE(second.start());
    std::string content = ScriptedHttpServer::pattern(20ull * 1048576 + 99);
    ASSERT_TRUE(write_whole_file(first.root() + "/two.bin", content));
    ASSERT_TRUE(write_whole_file(second.root() + "/two.bin", content));
    uint32_t id = 0;
    ASSERT_EQ(create(first.url("/two.bin"), "", &id), 0);
    // The origin's pipe connects as the task is created and, the size still
    // unknown, asks for the whole file; so does any pipe that connects before
    // a reply told the size. The second server comes once the size is known,
    // or it too could be asked for the whole file and never for a range.
    ASSERT_TRUE(wait_until([&] { return task_file_size(id) != 0; }))
        << "the origin never told the size";
    ASSERT_EQ(add_task_server(id, second.url("/two.bin")), 0);
    ASSERT_EQ(gq_start_task(id), 0);
    GQ_TASK_INFO info = step_to_end(id, 900);
    EXPECT_EQ(info.state, GQ_STATE_SUCCESS) << std::hex << info.failure_code;
    EXPECT_TRUE(read_whole_file(dir.file("two.bin")) == content);
    EXPECT_GE(ranged_replies(first), 1u) << first.access_log();
    EXPECT_GE(ranged_replies(second), 1u) << second.access_log();
    remove(id);
}

} // namespace
