// The worker's queueing, delivery and stopping, with files that are not media
// (no outside process needed).
#include "gmt_collector_helper.h"
#include "temp_dir.h"
#include "zeb_gmt_internal.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace
{

// Drives the worker with files that hold no media, so each request ends quickly with status 0 and
// only queueing, delivery and stopping are under test. Some tests use the library-wide worker
// through init, add_task and uninit; others create their own and look into its queues.
// GmtCollector records what the callbacks receive, and Gate holds the worker thread inside a
// callback so that the number of waiting requests is known exactly. A held gate has to be released
// before the worker is stopped.
TEST(ZebGmtWorker, RefusesWhenStoppedOrArgumentsAreBad)
{
    GmtCollector c;
    zeb_gmt_request req = c.request("/nonexistent", 0, 8, 8);
    EXPECT_EQ(zeb_gmt_add_task(&req), ZEB_GMT_ERR_BAD_ARG);
    ASSERT_EQ(zeb_gmt_init(), ZEB_GMT_OK);
    EXPECT_EQ(zeb_gmt_init(), ZEB_GMT_OK); // already running
    EXPECT_EQ(zeb_gmt_add_task(nullptr), ZEB_GMT_ERR_BAD_ARG);
    // Each copy spoils one field and keeps the others valid, so a refusal can only come from that
    // field.
    zeb_gmt_request bad[] = {req, req, req, req, req};
    bad[0].path = nullptr;
    bad[1].position = -1;
    bad[2].width = -1;
    bad[3].height = -1;
    bad[4].width = ZEB_GMT_MAX_PICTURE_SIDE + 1;
    for (const zeb_gmt_request &b : bad)
        EXPECT_EQ(zeb_gmt_add_task(&b), ZEB_GMT_ERR_BAD_ARG);
    EXPECT_EQ(zeb_gmt_uninit(), ZEB_GMT_OK);
    // Stopping a worker that is not running is no error.
    EXPECT_EQ(zeb_gmt_uninit(), ZEB_GMT_OK);
    EXPECT_EQ(zeb_gmt_add_task(&req), ZEB_GMT_ERR_BAD_ARG);
}

TEST(ZebGmtWorker, FilesThatAreNotMediaAreDeliveredWithoutInformation)
{
    TempDir dir;
    std::string text = dir.write("notes.mp4", "this is not a media file\n");
    std::string empty = dir.write("empty.avi", "");
    GmtCollector c;
    ASSERT_EQ(zeb_gmt_init(), ZEB_GMT_OK);
    for (const std::string &path : {text, empty, dir.file("missing.mkv")}) {
        zeb_gmt_request req = c.request(path, 3, 64, 64);
        ASSERT_EQ(zeb_gmt_add_task(&req), ZEB_GMT_OK);
    }
    // Stopping discards requests still queued, so all three results have to arrive before uninit.
    ASSERT_TRUE(c.wait_for(3));
    EXPECT_EQ(zeb_gmt_uninit(), ZEB_GMT_OK);
    std::vector<GmtResult> r = c.results();
    // Results come in the order of the requests, and a file that cannot be opened still reports
    // its path.
    EXPECT_EQ(r[0].path, text);
    EXPECT_EQ(r[1].path, empty);
    EXPECT_EQ(r[2].path, dir.file("missing.mkv"));
    for (const GmtResult &one : r) {
        EXPECT_EQ(one.status, 0);
        EXPECT_FALSE(one.has_info);
    }
}

// A gate the first callback waits at, so that requests pile up behind it.
struct Gate {
    // Guards both flags below; the one condition variable serves both directions.
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, open = false;
    void wait_inside()
    {
        std::unique_lock<std::mutex> lock(m);
        entered = true;
        cv.notify_all();
        // The predicate covers a release that comes before the wait. The gate never closes again,
        // so later callers pass straight through.
        cv.wait(lock, [&] { return open; });
    }
    void wait_entered()
    {
        // Returns once the worker thread is inside the callback, which means its request has
        // already left the input queue.
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return entered; });
    }
    void release()
    {
        std::lock_guard<std::mutex> guard(m);
        open = true;
        cv.notify_all();
    }
};

TEST(ZebGmtWorker, FiftyFirstPendingRequestIsRefused)
{
    TempDir dir;
    std::string path = dir.write("x.bin", "x");
    GmtCollector c;
    Gate gate;
    int uninit_in_callback = -1;
    // Runs on the worker thread. The first call stores a result of 0 or more, so later callbacks
    // skip the branch and do not wait.
    c.hook = [&](zeb_gmt_output *) {
        if (uninit_in_callback < 0) {
            uninit_in_callback = zeb_gmt_uninit(); // cannot join its own thread
            gate.wait_inside();
        }
    };
    ASSERT_EQ(zeb_gmt_init(), ZEB_GMT_OK);
    zeb_gmt_request req = c.request(path, 0, 0, 0);
    ASSERT_EQ(zeb_gmt_add_task(&req), ZEB_GMT_OK);
    // Without this wait the first request might still be in the queue and take one of the 50
    // places, and the last add in the loop would be refused.
    gate.wait_entered();
    for (int i = 0; i < ZEB_GMT_QUEUE_CAPACITY; i++)
        ASSERT_EQ(zeb_gmt_add_task(&req), ZEB_GMT_OK) << i;
    EXPECT_EQ(zeb_gmt_add_task(&req), ZEB_GMT_ERR_REFUSED);
    gate.release();
    // One request held at the gate plus 50 queued ones give 51 results.
    ASSERT_TRUE(c.wait_for(1 + ZEB_GMT_QUEUE_CAPACITY));
    EXPECT_EQ(uninit_in_callback, ZEB_GMT_ERR_REFUSED);
    EXPECT_EQ(zeb_gmt_uninit(), ZEB_GMT_OK);
}

TEST(ZebGmtWorker, OutputsWithoutCallbackWaitAndHoldOffAGentleStop)
{
    TempDir dir;
    std::string path = dir.write("y.bin", "y");
    zeb_gmt_worker *w = nullptr;
    ASSERT_EQ(zeb_get_mediainfo_thumbnail_create_thread(nullptr), ZEB_GMT_ERR_BAD_ARG);
    ASSERT_EQ(zeb_get_mediainfo_thumbnail_create_thread(&w), ZEB_GMT_OK);
    GmtCollector c;
    // With no callback to take it, the output goes to the worker's output queue and stays there.
    zeb_gmt_request silent = {path.c_str(), 0, 0, 0, nullptr, 0};
    zeb_gmt_request marker = c.request(path, 0, 0, 0);
    ASSERT_EQ(zeb_get_mediainfo_thumbnail_add_task(w, &silent), ZEB_GMT_OK);
    ASSERT_EQ(zeb_get_mediainfo_thumbnail_add_task(w, &marker), ZEB_GMT_OK);
    ASSERT_TRUE(c.wait_for(1)); // served in order: the silent output is queued by now
    EXPECT_EQ(queue_get_len_new(w->output), 1u);
    // A refused stop leaves the worker usable, as does the unknown mode below; only the last call
    // ends it.
    EXPECT_EQ(zeb_get_mediainfo_thumbnail_destory_thread(w, ZEB_GMT_STOP_IF_DELIVERED),
              ZEB_GMT_ERR_REFUSED);
    EXPECT_EQ(zeb_get_mediainfo_thumbnail_destory_thread(w, 7), ZEB_GMT_ERR_BAD_ARG);
    EXPECT_EQ(zeb_get_mediainfo_thumbnail_destory_thread(w, ZEB_GMT_STOP_NOW), ZEB_GMT_OK);
}

TEST(ZebGmtWorker, StopWithRequestsStillQueuedFreesThem)
{
    TempDir dir;
    std::string path = dir.write("z.bin", "z");
    GmtCollector c;
    Gate gate;
    c.hook = [&](zeb_gmt_output *) { gate.wait_inside(); };
    zeb_gmt_worker *w = nullptr;
    ASSERT_EQ(zeb_get_mediainfo_thumbnail_create_thread(&w), ZEB_GMT_OK);
    zeb_gmt_request req = c.request(path, 0, 0, 0);
    // The first request is held in the callback while the other four stay queued.
    for (int i = 0; i < 5; i++)
        ASSERT_EQ(zeb_get_mediainfo_thumbnail_add_task(w, &req), ZEB_GMT_OK);
    gate.wait_entered();
    // Set while the worker is still held at the gate, so it sees the flag before it can take a
    // second request.
    w->stop.store(1); // what destroy does first: later requests are refused
    EXPECT_EQ(zeb_get_mediainfo_thumbnail_add_task(w, &req), ZEB_GMT_ERR_REFUSED);
    gate.release();
    EXPECT_EQ(zeb_get_mediainfo_thumbnail_destory_thread(w, ZEB_GMT_STOP_NOW), ZEB_GMT_OK);
    EXPECT_EQ(c.results().size(), 1u); // the rest were freed, not delivered
}

} // namespace
