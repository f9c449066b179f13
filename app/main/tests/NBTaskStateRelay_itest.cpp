// The task-state relay with the real engine: a download from nginx reaches
// the receivers on the main thread as running, then finished.
#include <gtest/gtest.h>

#include <thread>

#include "NBLogicApp.h"
#include "NBSupportCore.h"
#include "fnd_file_manager.h"
#include "fnd_run_loop.h"
#include "fnd_user_defaults.h"
#include "gqm_api.h"
#include "nginx_server.h"
#include "temp_dir.h"
#include "wait_until.h"

namespace
{

// Besides the event texts this keeps the thread of the latest call, which lets the test tell a
// hand-off to the main thread from a direct call on an engine thread.
struct Recorder : NBTaskStateReceiver {
    std::vector<std::string> calls;
    std::thread::id thread;
    void note(const char *what, const fnd::Value &list)
    {
        thread = std::this_thread::get_id();
        calls.push_back(what + std::to_string(list[0].asUInt()));
    }
    void resumeFinished(const fnd::Value &l) override { note("resume", l); }
    void pauseFinished(const fnd::Value &l) override { note("pause", l); }
    void downloadFinished(const fnd::Value &l) override { note("finished", l); }
    void downloadingTaskFailed(const fnd::Value &l) override { note("failed", l); }
};

TEST(TaskStateRelay, ADownloadFromNginxIsRelayedAsRunningThenFinished)
{
    TempDir home;
    fnd::setHomeDirectory(home.path());
    fnd::UserDefaults::setStandardPath("");
    // This thread becomes the main one, so hand-offs run here when the test turns the loop.
    fnd::RunLoop::main().bindToCurrentThread();
    TestNginx nginx;
    ASSERT_TRUE(nginx.start());
    // 3 << 20 is 3145728 bytes, the size the downloaded file is compared with at the end.
    ASSERT_TRUE(write_whole_file(nginx.root() + "/film.bin", std::string(3 << 20, 'f')));

    NBSupportCore::shareSupportCore()->dataManager = std::make_shared<NBDataManager>();
    auto app = std::make_shared<NBLogicApp>();
    app->setMachineIdPath(home.write("machine-id", "0123456789abcdef0123456789abcdef"));
    ASSERT_TRUE(app->initializeDownloadEngine().isNull());
    auto local = std::make_shared<Recorder>(), download = std::make_shared<Recorder>();
    // The receivers are set before the task is created, so its first state change cannot be
    // missed.
    NBSetTaskStateReceivers(local, download);

    std::string url = nginx.url("/film.bin");
    GQM_CREATE_TASK create = {};
    create.create_type = GQM_CREATE_URL;
    // The task structure only points into the string, so url has to stay alive and unchanged until
    // the create call returns.
    create.url = url.c_str();
    create.url_length = static_cast<uint32_t>(url.size());
    uint32_t id = 0;
    ASSERT_EQ(gqm_create_task(&create, &id), 0);
    std::string finished = "finished" + std::to_string(id);
    // The wait turns the main loop itself, because the relay delivers nothing until it runs;
    // merely sleeping would leave both lists empty.
    wait_until([&] {
        fnd::RunLoop::main().runPending();
        return !download->calls.empty() && download->calls.back() == finished;
    });
    // Comparing the whole list demands exactly one finished report and no failure before it. The
    // other list may repeat the running state, so only its last entry is fixed.
    ASSERT_EQ(download->calls, std::vector<std::string>{finished});
    ASSERT_FALSE(local->calls.empty());
    EXPECT_EQ(local->calls.back(), "resume" + std::to_string(id));
    EXPECT_EQ(local->thread, std::this_thread::get_id());
    EXPECT_EQ(download->thread, std::this_thread::get_id());
    EXPECT_EQ(read_whole_file(NBLogicApp::downloadFolder() + "/film.bin").size(), 3u << 20);

    // The receivers go first and the engine stops next, so nothing can post to the loop any more
    // when it is reset.
    NBSetTaskStateReceivers({}, {});
    app->uninitializeDownloadEngine();
    fnd::RunLoop::main().reset();
}

} // namespace
