// Mini tasks through the manager against nginx and the scripted server:
// files fetched with gqm_http_get_file and member GETs and POSTs compared
// with curl's output, the header handed to the application, a start that
// fails while other transfers run, cancel and clear, and names that would
// leave their folder.
#include <sys/stat.h>

#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "gqm_api.h"
#include "manager_fixture_helper.h"
#include "mini_task.h"
#include "nginx_server.h"
#include "ov_path.h"
#include "scripted_http_server.h"
#include "test_process.h"

namespace
{

// What the application's callback saw of one transfer (manager thread).
struct AppRecord {
    // Guards the fields while callbacks may still arrive. The callback writes result and pushes
    // the type in one locked step, so once finished() has returned true the tests read the rest
    // without the lock.
    std::mutex lock;
    std::vector<uint32_t> types;
    MINI_HTTP_HEADER head{};
    // Starts at a number that no test expects, so a result that was never delivered cannot pass
    // for 0, -1 or -2.
    int32_t result = 12345;
    uint32_t transfer_id = 0;
};

// Rebuilds the record pointer from user_data, so the AppRecord has to stay in place until the
// final event has come. A type 0 event fills head, and other types fill result.
void on_app_event(const GQM_HTTP_FILE_EVENT *e)
{
    AppRecord *r = reinterpret_cast<AppRecord *>(e->user_data);
    std::lock_guard<std::mutex> guard(r->lock);
    r->types.push_back(e->type);
    r->transfer_id = e->transfer_id;
    // The header is copied by value, so the record does not depend on how long the event's own
    // memory lasts.
    if (e->type == 0)
        r->head = *e->head;
    else
        r->result = e->result;
}

// A transfer counts as finished when its latest event is of type 5. The empty check comes first
// because back() on an empty vector is undefined.
bool finished(AppRecord &r)
{
    std::lock_guard<std::mutex> guard(r.lock);
    return !r.types.empty() && r.types.back() == 5;
}

// What the member callback saw (manager thread).
struct MemberRecord {
    // Taken by the callback and by the polling predicate of the member test. Calls is counted
    // rather than kept as a flag, so that a second delivery would show.
    std::mutex lock;
    int calls = 0;
    int32_t result = 12345;
    uint64_t received = 0;
    uint32_t status = 0;
};

// The buffer and text arguments stay unnamed: the test looks at the receive buffers it supplied
// itself, and needs only the count, result and status from here.
void on_member_done(uintptr_t user_data, int32_t result, char *, uint64_t received,
                    const MINI_HTTP_HEADER *head, const char *)
{
    MemberRecord *r = reinterpret_cast<MemberRecord *>(user_data);
    std::lock_guard<std::mutex> guard(r->lock);
    ++r->calls;
    r->result = result;
    r->received = received;
    r->status = head->status_code;
}

// Owns the URL strings that the requests point to, so a request from file_request stays usable for
// the whole test body.
class MiniTask : public ManagerFixture
{
  protected:
    void SetUp() override
    {
        ManagerFixture::SetUp();
        bring_network_up();
    }

    // Makes a complete, valid request that writes into the scratch folder. Tests for refusals
    // change one part of it, so that part alone can be the cause. Both the fixture and the record
    // must outlive the transfer.
    GQM_HTTP_GET_FILE file_request(const std::string &url, const std::string &name,
                                   AppRecord *record)
    {
        // A list never moves its elements as it grows. With a vector, a later call could relocate
        // the strings and leave the pointers in earlier requests dangling.
        urls_.push_back(url);
        GQM_HTTP_GET_FILE r = {};
        r.url = urls_.back().c_str();
        r.url_length = static_cast<uint32_t>(urls_.back().size());
        r.folder_path_length = static_cast<uint32_t>(dir_.path().size());
        // std::string::copy writes no terminator. The zeroed struct and the limit of one less than
        // the array supply it.
        dir_.path().copy(r.folder_path, sizeof(r.folder_path) - 1);
        r.file_name_length = static_cast<uint32_t>(name.size());
        name.copy(r.file_name, sizeof(r.file_name) - 1);
        r.callback = on_app_event;
        r.user_data = reinterpret_cast<uintptr_t>(record);
        r.timeout_s = 10;
        return r;
    }

    std::list<std::string> urls_; // the requests point into these
};

TEST_F(MiniTask, FilesFetchedMatchCurlAndReplaceTheOldFile)
{
    TestNginx nginx;
    ScriptedHttpServer scripted;
    ASSERT_TRUE(nginx.start());
    ASSERT_TRUE(scripted.start());
    std::string big(300000, '\0');
    // The i / 97 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, but byte 256
    // is 3328 + 2, which is 2 after the cast. A block written 256 bytes off would therefore be
    // noticed.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 13 + i / 97);
    ASSERT_TRUE(write_whole_file(nginx.root() + "/big.bin", big));
    dir_.write("big.bin", "the old content");

    struct Case {
        std::string url;
        std::string name;
    } cases[] = {
        {nginx.url("/big.bin"), "big.bin"},
        {scripted.url("/data/chunk?size=70000&chunked=4000"), "chunked.bin"},
        {scripted.url("/data/open?size=50000&nolength=1&close=1"), "nolength.bin"},
    };
    AppRecord records[3];
    // All three transfers are started before any is waited for, so they are under way together,
    // each with its own record.
    for (int i = 0; i < 3; ++i) {
        GQM_HTTP_GET_FILE r = file_request(cases[i].url, cases[i].name, &records[i]);
        uint32_t id = 0;
        ASSERT_EQ(gqm_http_get_file(&r, &id), 0) << cases[i].url;
        EXPECT_NE(id, 0u);
    }
    ASSERT_TRUE(advance_until(
        [&] { return finished(records[0]) && finished(records[1]) && finished(records[2]); }));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(cases[i].url);
        bool ok = false;
        // Curl asks for the same URL a second time to get the expected bytes, so the comparison
        // relies on both servers giving the same reply to each request.
        std::string expected = test_curl_fetch(cases[i].url, "", &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(records[i].result, 0);
        // Exactly one header event and then one final event. A repeated event or the reverse order
        // fails here.
        EXPECT_EQ(records[i].types, (std::vector<uint32_t>{0, 5}));
        EXPECT_EQ(records[i].head.status_code, 200u);
        // Without a length in the reply the header shows what arrived.
        EXPECT_EQ(records[i].head.length, expected.size());
        std::string got = read_whole_file(dir_.file(cases[i].name));
        EXPECT_EQ(got.size(), expected.size());
        // Counts the matching bytes at the start, so a failure reports the position of the first
        // difference and does not print up to 300000 bytes of binary data.
        size_t at = 0;
        while (at < got.size() && at < expected.size() && got[at] == expected[at])
            ++at;
        EXPECT_EQ(at, expected.size()) << "first difference";
    }
    // No temporary file stays behind.
    std::string listing;
    // The -a matters, since ls leaves out names that begin with a dot and a leftover of that kind
    // would be missed.
    run_command("ls -a '" + dir_.path() + "'", &listing);
    EXPECT_EQ(listing.find(".tmp"), std::string::npos) << listing;
}

TEST_F(MiniTask, FailedTransferKeepsTheOldFile)
{
    ScriptedHttpServer scripted;
    ASSERT_TRUE(scripted.start());
    dir_.write("keep.bin", "the old content");
    AppRecord record;
    GQM_HTTP_GET_FILE r =
        file_request(scripted.url("/data/k?size=9000&cut=3000"), "keep.bin", &record);
    uint32_t id = 0;
    ASSERT_EQ(gqm_http_get_file(&r, &id), 0);
    ASSERT_TRUE(advance_until([&] { return finished(record); }));
    // Which error a broken transfer gives is left open. The rule held here is that it is not 0 and
    // that the file of that name stays as it was.
    EXPECT_NE(record.result, 0);
    EXPECT_EQ(read_whole_file(dir_.file("keep.bin")), "the old content");
}

TEST_F(MiniTask, NamesThatLeaveTheFolderAreRefused)
{
    AppRecord record;
    // The refusal comes from the start call itself, so no server is needed. The URL is the same
    // acceptable one each time, which leaves the name as the only reason for 1624.
    for (const char *name : {"../escape", "a/b", "..", ".", "a\\b"}) {
        GQM_HTTP_GET_FILE r = file_request("http://127.0.0.1:1/x", name, &record);
        uint32_t id = 0;
        EXPECT_EQ(gqm_http_get_file(&r, &id), 1624) << name;
    }
    GQM_HTTP_GET_FILE r = file_request("http://a", "x", &record); // 8 characters
    uint32_t id = 0;
    EXPECT_EQ(gqm_http_get_file(&r, &id), 1624);
    // URL and name are good again here, so the null callback alone causes the refusal.
    r = file_request("http://127.0.0.1:1/x", "x", &record);
    r.callback = nullptr;
    EXPECT_EQ(gqm_http_get_file(&r, &id), 1624);
}

TEST_F(MiniTask, AStartThatFailsLeavesTheOthersRunning)
{
    ScriptedHttpServer scripted;
    ASSERT_TRUE(scripted.start());
    AppRecord slow, broken;
    GQM_HTTP_GET_FILE r = file_request(scripted.url("/data/s?size=20000&slow=1"), "s.bin", &slow);
    uint32_t id = 0;
    ASSERT_EQ(gqm_http_get_file(&r, &id), 0);
    // A URL the core cannot make a request of fails at once.
    GQM_HTTP_GET_FILE bad = file_request("http://:0/nothing", "b.bin", &broken);
    // The failed start comes between the start of the slow transfer and the wait for it, so the
    // wait shows that the first transfer still reaches its end.
    EXPECT_NE(gqm_http_get_file(&bad, &id), 0);
    ASSERT_TRUE(advance_until([&] { return finished(slow); }));
    EXPECT_EQ(slow.result, 0);
    // The strings are compared inside EXPECT_TRUE, so a failure does not print 20000 bytes.
    EXPECT_TRUE(read_whole_file(dir_.file("s.bin")) == ScriptedHttpServer::pattern(20000));
    EXPECT_TRUE(broken.types.empty()); // nothing is delivered for a failed start
    EXPECT_FALSE(ov_file_exist(dir_.file("b.bin").c_str()));
}

TEST_F(MiniTask, CancelAndClearDeliverAtOnce)
{
    ScriptedHttpServer scripted;
    ASSERT_TRUE(scripted.start());
    dir_.write("c.bin", "old");
    AppRecord cancelled, cleared[2];
    GQM_HTTP_GET_FILE r =
        file_request(scripted.url("/data/c?size=400000&slow=1"), "c.bin", &cancelled);
    uint32_t id = 0;
    ASSERT_EQ(gqm_http_get_file(&r, &id), 0);
    EXPECT_EQ(gqm_http_cancel(id), 0);
    ASSERT_TRUE(finished(cancelled)); // delivered during the call
    // A cancelled transfer ends with -2, while those ended by mini_clear below get -1.
    EXPECT_EQ(cancelled.result, -2);
    EXPECT_EQ(gqm_http_cancel(id), 0); // only closed in the core now
    EXPECT_EQ(cancelled.types.back(), 5u);
    EXPECT_EQ(read_whole_file(dir_.file("c.bin")), "old");

    // The files are named d0 and d1. Both ids go into the same variable, because the clear below
    // needs none of them.
    for (int i = 0; i < 2; ++i) {
        GQM_HTTP_GET_FILE c = file_request(scripted.url("/data/d?size=400000&slow=1"),
                                           "d" + std::to_string(i), &cleared[i]);
        ASSERT_EQ(gqm_http_get_file(&c, &id), 0);
    }
    // The lambda returns 0 only to give run_on_manager a value. Both final events must be there
    // when it returns, as the loop below checks them without waiting.
    EXPECT_EQ(run_on_manager([] {
                  mini_clear();
                  return 0;
              }),
              0);
    for (AppRecord &record : cleared) {
        ASSERT_TRUE(finished(record));
        EXPECT_EQ(record.result, -1);
    }
    // Events still on their way find no task and give their memory back
    // (the sanitizers watch for leaks).
    int turns = 0;
    // The predicate counts its own evaluations and turns true at the 26th, which gives late events
    // a bounded number of turns. The return value is ignored, as nothing particular is awaited.
    advance_until([&turns] { return ++turns > 25; });
}

// Member transfers: a POST whose body comes from a file and one from memory,
// and a GET into the receive buffer, each against curl.
TEST_F(MiniTask, MemberPostsAndGetsMatchCurl)
{
    ScriptedHttpServer scripted;
    ASSERT_TRUE(scripted.start());
    std::string body = ScriptedHttpServer::pattern(40000);
    std::string posted = dir_.write("post.bin", body);
    // Static storage lets the lambdas below use these objects without a capture. The value is
    // assigned separately because a static's initialiser runs once per process, and a repeated run
    // would keep the URL of an earlier server.
    static std::string url;
    url = scripted.url("/echo");
    bool ok = false;
    std::string expected = test_curl({"--data-binary", "@" + posted, url}, &ok);
    ASSERT_TRUE(ok);
    // Confirms that the echo URL returns what was posted, which is why body itself can serve as
    // the expected reply for both POSTs.
    ASSERT_TRUE(expected == body);

    static MINI_FILE_REQUEST requests[3];
    static std::vector<char> buffers[3];
    static MemberRecord records[3];
    for (int i = 0; i < 3; ++i) {
        MINI_FILE_REQUEST &r = requests[i];
        r = {};
        // The records outlive a single run of the test, so the count is reset before it is used to
        // detect completion.
        records[i].calls = 0;
        // 65536 bytes hold the largest expected reply, the 40000 echoed bytes.
        buffers[i].assign(65536, '\0');
        r.url = url.c_str();
        r.url_length = static_cast<uint32_t>(url.size());
        r.recv_buffer = buffers[i].data();
        r.recv_buffer_size = static_cast<uint32_t>(buffers[i].size());
        r.callback = on_member_done;
        r.user_data = reinterpret_cast<uintptr_t>(&records[i]);
        r.body_length = static_cast<uint32_t>(body.size());
    }
    requests[0].file_mode = 1;
    // copy() returns the number of characters it wrote, so text and length are set in one step.
    // The 511 limit and the zeroed request leave a terminator.
    requests[0].folder_length = static_cast<uint32_t>(dir_.path().copy(requests[0].folder, 511));
    requests[0].name_length =
        static_cast<uint32_t>(std::string("post.bin").copy(requests[0].name, 511));
    // The request holds a pointer to the local string, so body must stay alive and unchanged until
    // this transfer is done.
    requests[1].body = body.data();
    static std::string get_url;
    get_url = scripted.url("/data/g?size=30000");
    requests[2].url = get_url.c_str();
    requests[2].url_length = static_cast<uint32_t>(get_url.size());
    // Each start runs only if the one before returned 0, so the first error code is the one that
    // the check shows.
    EXPECT_EQ(run_on_manager([] {
                  int ret = em_post_mini_file_to_url_impl(&requests[0]);
                  if (ret == 0)
                      ret = em_post_mini_file_to_url_impl(&requests[1]);
                  if (ret == 0)
                      ret = em_get_mini_file_from_url_impl(&requests[2]);
                  return ret;
              }),
              0);
    ASSERT_TRUE(advance_until([] {
        for (MemberRecord &r : records) {
            std::lock_guard<std::mutex> guard(r.lock);
            if (r.calls == 0)
                return false;
        }
        return true;
    }));
    std::string got = test_curl_fetch(get_url, "", &ok);
    ASSERT_TRUE(ok);
    const std::string *wanted[3] = {&body, &body, &got};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i].calls, 1);
        EXPECT_EQ(records[i].result, 0);
        EXPECT_EQ(records[i].status, 200u);
        ASSERT_EQ(records[i].received, wanted[i]->size());
        EXPECT_TRUE(std::string(buffers[i].data(), wanted[i]->size()) == *wanted[i]);
    }

    // A file to post that is missing fails the start.
    requests[0].name_length =
        static_cast<uint32_t>(std::string("gone.bin").copy(requests[0].name, 511));
    // The new name has as many characters as "post.bin", so it overwrites the old one completely.
    // Everything else in the request is as in the POST that worked.
    EXPECT_EQ(run_on_manager([] { return em_post_mini_file_to_url_impl(&requests[0]); }),
              DT_ERR_FILE_MISSING);
}

} // namespace
