// Without any secret service (no session bus): the start-up lookup finds
// nothing at once, a save fails with a clear error, and a password that an
// older build kept in the defaults leaves the defaults file all the same.
#include <gtest/gtest.h>

#include <cstdlib>

#include "NBCredentialStore.h"
#include "NBLogicApp.h"
#include "NBReply.h"
#include "NBSupportCore.h"
#include "QZCommonKitsNB.h"
#include "fnd_dispatch.h"
#include "fnd_file_manager.h"
#include "fnd_run_loop.h"
#include "fnd_user_defaults.h"
#include "temp_dir.h"

namespace
{

fnd::Value wait_answer(void (*start)(std::function<void(const fnd::Value &)>))
{
    bool answered = false;
    fnd::Value result;
    start([&](const fnd::Value &v) {
        result = v;
        answered = true;
    });
    EXPECT_TRUE(fnd::RunLoop::main().runUntil([&] { return answered; }, 20));
    return result;
}

std::string b64(const std::string &text)
{
    return QZCommonKitsNB::base64Encode(fnd::Data(text.begin(), text.end()));
}

TEST(CredentialStoreWithoutService, NothingIsSavedAndTheReasonIsClear)
{
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    TempDir home;
    fnd::setHomeDirectory(home.path());
    fnd::UserDefaults::setStandardPath("");
    fnd::RunLoop::main().bindToCurrentThread();

    EXPECT_FALSE(NBCredentialStore::lookupPassword("demo"));
    fnd::Value saved = wait_answer(
        [](auto done) { NBCredentialStore::savePassword("demo", "s3cret", std::move(done)); });
    ASSERT_TRUE(NBError::isError(saved));
    EXPECT_EQ(saved.asError().domain, "NBLogicErrorDomain");
    EXPECT_NE(NBError::nbDescription(saved).value_or("").find("could not be saved"),
              std::string::npos);

    // A password left in the defaults by an older build is taken for this
    // run and removed from the file, though no store can keep it.
    fnd::UserDefaults &defaults = fnd::UserDefaults::standard();
    defaults.setObject("autoLoginUsername", fnd::Value(b64("demo")));
    defaults.setObject("autoLoginPassword", fnd::Value(b64("old-pass")));
    auto data = std::make_shared<NBDataManager>();
    NBSupportCore::shareSupportCore()->dataManager = data;
    std::make_shared<NBLogicApp>()->getUserInfo();
    EXPECT_EQ(data->userData->strUsername.value_or(""), "demo");
    EXPECT_EQ(data->userData->strPassword.value_or(""), "old-pass");
    EXPECT_EQ(read_whole_file(defaults.path()).find(b64("old-pass")), std::string::npos);
    EXPECT_TRUE(fnd::RunLoop::main().runUntil([] { return fnd::dispatchGlobalBusy() == 0; }, 20));

    // The next start finds nothing saved.
    auto next = std::make_shared<NBDataManager>();
    NBSupportCore::shareSupportCore()->dataManager = next;
    std::make_shared<NBLogicApp>()->getUserInfo();
    EXPECT_EQ(next->userData->strUsername.value_or(""), "demo");
    EXPECT_FALSE(next->userData->strPassword);
    fnd::RunLoop::main().runPending();
}

} // namespace
