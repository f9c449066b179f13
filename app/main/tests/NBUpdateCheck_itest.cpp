// The update check over HTTP against the simulator's configuration host,
// found through the application's address key.
#include <gtest/gtest.h>

#include "NBLogicApp.h"
#include "NBServiceAddress.h"
#include "NBSupportCore.h"
#include "fnd_notification.h"
#include "fnd_run_loop.h"
#include "fnd_user_defaults.h"
#include "temp_dir.h"
#include "test_process.h"

namespace
{

TEST(UpdateCheckHttp, ANewerVersionOnTheConfigurationHostIsAnnounced)
{
    TempDir dir;
    fnd::UserDefaults::setStandardPath(dir.file("defaults.archive"));
    fnd::RunLoop::main().bindToCurrentThread();
    TestProcess host;
    // The number packs the major version into the top byte and the minor into the next: 9.1
    // becomes 0x09010000, or 151060480, which is above the 2.0 set below.
    ASSERT_TRUE(
        host.start({"/usr/bin/python3", NIMBRA_SOURCE_DIR "/testing/service/config.py",
                    "--version=9.1:" + std::to_string((9 << 24) | (1 << 16)), "--mandatory=1"},
                   true));
    // The host prints its port as its first line, and the address cannot be built without it.
    std::string port = host.read_line(TestProcess::start_ms);
    ASSERT_FALSE(port.empty());
    fnd::UserDefaults::standard().setObject(kNBConfigHostKey,
                                            fnd::Value("http://127.0.0.1:" + port));

    auto data = std::make_shared<NBDataManager>();
    data->appData->strAppVersion = "2.0";
    NBSupportCore::shareSupportCore()->dataManager = data;
    auto app = std::make_shared<NBLogicApp>();
    int prompts = 0;
    fnd::NotificationCenter::defaultCenter().addObserver(
        &prompts, "rspCheckUpdate:", [&](const fnd::Notification &) { prompts++; });
    // A null result only means that the request went out; the outcome arrives later through the
    // main loop.
    ASSERT_TRUE(app->reqCheckUpdate().isNull());
    EXPECT_TRUE(fnd::RunLoop::main().runUntil([&] { return prompts == 1; }, 20));
    EXPECT_EQ(data->appData->strUpdateVersion.value_or(""), "9.1");
    EXPECT_TRUE(data->appData->bMandatoryUpdate);
    // The host logs the requests it gets, so this line proves which file the check fetched.
    EXPECT_NE(host.read_line(5000).find("/nimbraHD_main_config.xml"), std::string::npos);

    // The observer refers to the local counter, so it has to be removed before the counter goes
    // out of scope.
    fnd::NotificationCenter::defaultCenter().removeObserver(&prompts);
    fnd::RunLoop::main().reset();
    host.stop();
}

} // namespace
