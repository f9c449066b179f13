// The framework HTTP client against nginx and the scripted server on
// loopback: sends off the main thread with every delivery on it, duplicate
// dropping, failures, builders, and downloads through a temporary file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QZHttpManager.h"
#include "fnd_dispatch.h"
#include "fnd_file_manager.h"
#include "fnd_run_loop.h"
#include "nginx_server.h"
#include "scripted_http_server.h"
#include "temp_dir.h"
#include "test_process.h"

namespace
{

// Sends requests through one shared HTTP manager to two loopback servers and checks what comes
// back, how often and on which thread. A Recorder is the delegate: its four callbacks note the
// thread and store what they were given. The fixture binds the main run loop to the test thread
// and starts both servers; a test then sends, and wait() runs that loop until the expected number
// of events is in. Because the manager is shared between tests, each teardown lets the exchanges
// finish before the next test reads pending counts.
class Recorder : public QZHttpConnDelegate
{
  public:
    // Pushes to both lists, so replies[i] and bodies[i] belong together only while no download
    // reports to the same Recorder: fileDidDownload adds a reply without a body.
    void httpResponseDidReceive(const QZHttpResponse &r, const fnd::Data &d) override
    {
        check_main();
        replies.push_back(r);
        bodies.emplace_back(d.begin(), d.end());
    }
    void httpRequestDidFail(const QZHttpRequest &, const fnd::Error &e) override
    {
        check_main();
        failures.push_back(e);
    }
    void fileDidDownload(const QZHttpResponse &r, const std::string &path) override
    {
        check_main();
        replies.push_back(r);
        downloaded.push_back(path);
    }
    void fileDownloadDidFail(const QZHttpRequest &, const fnd::Error &e) override
    {
        check_main();
        failures.push_back(e);
    }
    // Leaves out downloaded, because a finished download has also added a reply and would count
    // twice.
    size_t events() const { return replies.size() + failures.size(); }
    // Once one callback has run off the main loop the flag stays false, so a single check at the
    // end of a test covers the whole run.
    void check_main() { on_main = on_main && fnd::RunLoop::main().isCurrent(); }

    std::vector<QZHttpResponse> replies;
    std::vector<std::string> bodies;
    std::vector<fnd::Error> failures;
    std::vector<std::string> downloaded;
    bool on_main = true;
};

class QZHttpManagerTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        fnd::RunLoop::main().bindToCurrentThread();
        fnd::RunLoop::main().reset();
        // A fatal assertion in SetUp keeps the test body from running, so no test runs without its
        // servers.
        ASSERT_TRUE(nginx.start());
        ASSERT_TRUE(write_whole_file(nginx.root() + "/a.txt", "alpha"));
        ASSERT_TRUE(scripted.start());
    }
    // Runs while the servers are still members of the fixture, so exchanges in flight can end
    // against live servers.
    void TearDown() override { settle(); }
    // Deliveries come through the main loop, which is this very thread: sleeping here would hold
    // them back, so the loop has to be run until done() holds.
    bool wait(const std::function<bool()> &done) { return fnd::RunLoop::main().runUntil(done); }
    // Lets every exchange in flight finish and deliver.
    void settle()
    {
        // The pending list alone is not enough: the first delivery of a repeated request empties
        // it while the second exchange may still be running. The busy count covers that background
        // work.
        wait([&] { return fnd::dispatchGlobalBusy() == 0 && manager->pendingCount() == 0; });
        // Background work may have ended by queuing its delivery, so the loop is run once more.
        fnd::RunLoop::main().runPending();
    }
    // Counts the scripted server's requests only, as a running total; a test takes the difference
    // of two readings.
    uint32_t requests_seen()
    {
        uint32_t connections = 0, requests = 0;
        scripted.counts(&connections, &requests);
        return requests;
    }

    std::shared_ptr<QZHttpManager> manager = QZHttpManager::sharedManager();
    TestNginx nginx;
    ScriptedHttpServer scripted;
};

TEST_F(QZHttpManagerTest, GetAndPostRepliesComeOnTheMainThreadWithTokenAndUserData)
{
    auto rec = std::make_shared<Recorder>();
    QZHttpRequest get = QZHttpRequest::requestWithURL(nginx.url("/a.txt"), std::string(""));
    get.token = 7;
    get.userData = "mine";
    manager->sendHttpRequest(get, rec);
    EXPECT_EQ(rec->events(), 0u) << "never delivered inside the call";
    QZHttpRequest post =
        QZHttpRequest::postRequestWithURL(scripted.url("/echo"), fnd::Dictionary{{"k", "v 1"}});
    manager->sendHttpRequest(post, rec);
    QZHttpRequest missing = QZHttpRequest::requestWithURL(nginx.url("/nope"), std::nullopt);
    // Nothing was written under this name, so nginx answers 404, which must arrive as a reply and
    // not as a failure.
    manager->sendHttpRequest(missing, rec);
    ASSERT_TRUE(wait([&] { return rec->events() == 3; }));
    EXPECT_TRUE(rec->on_main);
    EXPECT_TRUE(rec->failures.empty()) << "an error status is a reply";
    std::vector<std::pair<int, std::string>> seen;
    for (size_t i = 0; i < rec->replies.size(); ++i) {
        // The echoed form body is "k=v%201", since the space is escaped as %20; its first five
        // characters are "k=v%2".
        seen.push_back({rec->replies[i].statusCode, rec->bodies[i].substr(0, 5)});
        if (rec->replies[i].token == 7) {
            EXPECT_EQ(rec->replies[i].userData, fnd::Value("mine"));
        }
    }
    // The three exchanges may finish in any order. Sorting by status and then text puts "alpha"
    // before "k=v%2" and the 404 last.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen[0], std::make_pair(200, std::string("alpha")));
    EXPECT_EQ(seen[1], std::make_pair(200, std::string("k=v%2")));
    EXPECT_EQ(seen[2].first, 404);
}

TEST_F(QZHttpManagerTest, DuplicatesAreDroppedPerDelegateUnlessRepeated)
{
    auto a = std::make_shared<Recorder>();
    auto b = std::make_shared<Recorder>();
    // Slow replies keep the first send pending while the others are made.
    QZHttpRequest req =
        QZHttpRequest::requestWithURL(scripted.url("/data/x"), std::string("size=2000&slow=1"));
    uint32_t before = requests_seen();
    manager->sendHttpRequest(req, a);
    manager->sendHttpRequest(req, a); // dropped
    manager->sendHttpRequest(req, b); // another delegate: sent
    // The copy differs in nothing but the token, which is enough to make it a different request
    // for the same delegate.
    QZHttpRequest other_token = req;
    other_token.token = 1;
    manager->sendHttpRequest(other_token, a); // differs in token: sent
    // Four sends, one dropped. The count is stable here because deliveries need the main loop,
    // which has not run since.
    EXPECT_EQ(manager->pendingCount(), 3u);
    settle();
    EXPECT_EQ(a->replies.size(), 2u);
    EXPECT_EQ(b->replies.size(), 1u);
    // The server's own count shows that the duplicate never went out, rather than being sent and
    // its reply discarded.
    EXPECT_EQ(requests_seen() - before, 3u);

    // Repeated: two exchanges, two deliveries; the first delivery removes
    // both from the pending list.
    auto c = std::make_shared<Recorder>();
    QZHttpRequest rep = req;
    rep.repeated = true;
    manager->sendHttpRequest(rep, c);
    manager->sendHttpRequest(rep, c);
    EXPECT_EQ(manager->pendingCount(), 2u);
    // Tests for at least one, not exactly one, since both replies may be delivered before the
    // condition is looked at again.
    ASSERT_TRUE(wait([&] { return c->replies.size() >= 1; }));
    EXPECT_EQ(manager->pendingCount(), 0u);
    settle();
    // The second exchange still delivers although its entry has already left the pending list.
    EXPECT_EQ(c->replies.size(), 2u);
}

TEST_F(QZHttpManagerTest, FailuresAndTheHandlerForm)
{
    auto rec = std::make_shared<Recorder>();
    // The port was picked as a free one, so nothing listens there and the connection is refused.
    std::string refused = "http://127.0.0.1:" + std::to_string(test_free_port()) + "/";
    manager->sendHttpRequest(QZHttpRequest::requestWithURL(refused, std::nullopt), rec);
    ASSERT_TRUE(wait([&] { return rec->events() == 1; }));
    ASSERT_EQ(rec->failures.size(), 1u);
    EXPECT_EQ(rec->failures[0].code, fnd::URL_ERR_CANNOT_CONNECT);

    int calls = 0;
    bool on_main = false;
    int status = 0;
    fnd::Error error;
    // The handler form has one callback for both outcomes: a null response marks a failure. The
    // lambdas capture locals by reference, so those must live until both calls are made.
    manager->sendHttpRequest(QZHttpRequest::requestWithURL(nginx.url("/a.txt"), std::nullopt),
                             [&](const QZHttpResponse *r, const fnd::Data &, const fnd::Error *) {
                                 ++calls;
                                 on_main = fnd::RunLoop::main().isCurrent();
                                 status = r ? r->statusCode : -1;
                             });
    manager->sendHttpRequest(QZHttpRequest::requestWithURL(refused, std::nullopt),
                             [&](const QZHttpResponse *r, const fnd::Data &, const fnd::Error *e) {
                                 ++calls;
                                 EXPECT_EQ(r, nullptr);
                                 if (e)
                                     error = *e;
                             });
    ASSERT_TRUE(wait([&] { return calls == 2; }));
    EXPECT_TRUE(on_main);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(error.code, fnd::URL_ERR_CANNOT_CONNECT);
}

TEST_F(QZHttpManagerTest, DownloadsGoThroughATemporaryFile)
{
    TempDir dir;
    auto rec = std::make_shared<Recorder>();
    std::string big(200000, 'z');
    ASSERT_TRUE(write_whole_file(nginx.root() + "/big.bin", big));
    ASSERT_TRUE(write_whole_file(nginx.root() + "/empty", ""));
    // The test does not create deep/er; the download has to make the missing directories itself.
    std::string dest = dir.file("deep/er/big.bin");
    QZHttpRequest req = QZHttpRequest::requestWithURL(nginx.url("/big.bin"), std::nullopt);
    req.token = 3;
    manager->requestDownload(req, dest, rec);
    manager->requestDownload(req, dest, rec); // duplicate: dropped
    EXPECT_EQ(manager->downloadCount(), 1u);
    ASSERT_TRUE(wait([&] { return rec->events() == 1; }));
    ASSERT_EQ(rec->downloaded.size(), 1u);
    EXPECT_EQ(rec->downloaded[0], dest);
    EXPECT_EQ(rec->replies[0].token, 3);
    EXPECT_EQ(read_whole_file(dest), big);
    EXPECT_EQ(manager->downloadCount(), 0u);
    std::string listing;
    // The -A option lists names with a leading dot too, so a hidden temporary file would also show
    // up.
    run_command("ls -A " + dir.file("deep/er"), &listing);
    EXPECT_EQ(listing, "big.bin\n") << "no temporary file is left";

    // A second download to the same place replaces the file; an empty body
    // gives an empty file.
    ASSERT_TRUE(write_whole_file(dest, "old"));
    manager->requestDownload(QZHttpRequest::requestWithURL(nginx.url("/empty"), std::nullopt), dest,
                             rec);
    ASSERT_TRUE(wait([&] { return rec->events() == 2; }));
    EXPECT_EQ(rec->downloaded.size(), 2u);
    EXPECT_TRUE(fnd::fileExists(dest));
    EXPECT_EQ(read_whole_file(dest), "");

    // Failure: nothing left behind, the delegate told.
    std::string refused = "http://127.0.0.1:" + std::to_string(test_free_port()) + "/x";
    manager->requestDownload(QZHttpRequest::requestWithURL(refused, std::nullopt), dir.file("f/x"),
                             rec);
    // The same Recorder counts on: two finished downloads and this failure make three events.
    ASSERT_TRUE(wait([&] { return rec->events() == 3; }));
    ASSERT_EQ(rec->failures.size(), 1u);
    // Looks at the directory rather than the file: a download that fails to connect must not even
    // leave its parent directory.
    EXPECT_FALSE(fnd::fileExists(dir.file("f")));
    EXPECT_TRUE(rec->on_main);
}

// Two downloads to one destination started within the same second, with
// different bodies arriving interleaved: each writes its own temporary file,
// so the destination holds one body whole and each delegate hears once.
TEST_F(QZHttpManagerTest, DownloadsToOneDestinationNeverShareATemporaryFile)
{
    TempDir dir;
    std::string dest = dir.file("same/place.bin");
    // Different letters and lengths make any mixture unequal to both bodies.
    std::string body_a(30000, 'a'), body_b(40000, 'b');
    auto a = std::make_shared<Recorder>();
    auto b = std::make_shared<Recorder>();
    // Echoed slowly, in pieces of 100 bytes: the two bodies overlap.
    manager->requestDownload(
        QZHttpRequest::postRequestWithURL(scripted.url("/echo?slow=1"), body_a), dest, a);
    manager->requestDownload(
        QZHttpRequest::postRequestWithURL(scripted.url("/echo?slow=1"), body_b), dest, b);
    // Sharing a destination does not make them duplicates: the requests and the delegates differ,
    // so both are kept.
    EXPECT_EQ(manager->downloadCount(), 2u);
    ASSERT_TRUE(wait([&] { return a->events() + b->events() == 2; }));
    // Gives a surplus delivery time to arrive; the one-element lists below would then no longer
    // match.
    settle();
    EXPECT_EQ(a->downloaded, std::vector<std::string>{dest});
    EXPECT_EQ(b->downloaded, std::vector<std::string>{dest});
    EXPECT_TRUE(a->failures.empty() && b->failures.empty());
    std::string got = read_whole_file(dest);
    // Either body may finish last and replace the other, so both outcomes are accepted.
    EXPECT_TRUE(got == body_a || got == body_b) << "a mixture of " << got.size() << " bytes";
    std::string listing;
    run_command("ls -A " + dir.file("same"), &listing);
    EXPECT_EQ(listing, "place.bin\n") << "no temporary file is left";
}

TEST_F(QZHttpManagerTest, CancelledDownloadReportsNothing)
{
    TempDir dir;
    auto rec = std::make_shared<Recorder>();
    // A large body sent slowly is still on its way when the cancel comes.
    QZHttpRequest req =
        QZHttpRequest::requestWithURL(scripted.url("/data/c"), std::string("size=50000&slow=1"));
    manager->requestDownload(req, dir.file("c.bin"), rec);
    // A request that matches no download answers false and leaves the running one alone, as the
    // successful cancel below shows.
    EXPECT_FALSE(manager->cancelDownload(
        QZHttpRequest::requestWithURL(scripted.url("/other"), std::nullopt)));
    EXPECT_TRUE(manager->cancelDownload(req));
    EXPECT_FALSE(manager->cancelDownload(req));
    EXPECT_EQ(manager->downloadCount(), 0u);
    // Waits out the exchange first, otherwise a late callback or file would go unnoticed.
    settle();
    EXPECT_EQ(rec->events(), 0u);
    EXPECT_FALSE(fnd::fileExists(dir.file("c.bin")));
}

} // namespace
