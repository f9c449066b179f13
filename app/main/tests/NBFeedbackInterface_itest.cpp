// Feedback through the real engine to the simulator's configuration host:
// a report the engine takes is a success; a URL the engine refuses and a
// stopped engine are errors with the engine's status.
#include <gtest/gtest.h>

#include "NBFeedbackInterface.h"
#include "NBLogicApp.h"
#include "NBReply.h"
#include "NBSupportCore.h"
#include "fnd_file_manager.h"
#include "fnd_run_loop.h"
#include "temp_dir.h"
#include "test_process.h"

namespace
{

fnd::Value send(const std::string &url)
{
    bool answered = false;
    fnd::Value result;
    NBFeedbackInterface::requestFeedback(url, [&](const fnd::Value &v) {
        result = v;
        answered = true;
    });
    EXPECT_TRUE(fnd::RunLoop::main().runUntil([&] { return answered; }, 20));
    return result;
}

TEST(Feedback, TheEnginesAnswerReachesTheSender)
{
    TempDir home;
    fnd::setHomeDirectory(home.path());
    fnd::RunLoop::main().bindToCurrentThread();
    TestProcess server;
    ASSERT_TRUE(
        server.start({"/usr/bin/python3", NIMBRA_SOURCE_DIR "/testing/service/config.py"}, true));
    std::string port = server.read_line(TestProcess::start_ms);
    ASSERT_FALSE(port.empty());

    auto data = std::make_shared<NBDataManager>();
    NBSupportCore::shareSupportCore()->dataManager = data;
    auto app = std::make_shared<NBLogicApp>();
    ASSERT_TRUE(app->initializeDownloadEngine().isNull());

    // Taken by the engine: a success. Its delivery is the engine's report
    // channel's business (it sends only once the network and its type are
    // known, which this test does not wait for).
    EXPECT_TRUE(send("http://127.0.0.1:" + port + "/accordServer?text=hello").isNull());

    fnd::Value tooLong =
        send("http://127.0.0.1:" + port + "/accordServer?text=" + std::string(1000, 'x'));
    ASSERT_TRUE(NBError::isError(tooLong));
    EXPECT_EQ(tooLong.asError().domain, "NBGqmErrorDomain");
    EXPECT_EQ(tooLong.asError().code, 1624);

    app->uninitializeDownloadEngine();
    fnd::Value stopped = send("http://127.0.0.1:" + port + "/accordServer?text=late");
    ASSERT_TRUE(NBError::isError(stopped));
    EXPECT_NE(stopped.asError().code, 0);
    server.stop();
}

} // namespace
