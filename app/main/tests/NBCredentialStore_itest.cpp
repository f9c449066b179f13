// The saved password in a real Secret Service: gnome-keyring-daemon on a
// private session bus (dbus-run-session), its login keyring unlocked by a
// password on its standard input. The outer test runs this program again
// inside that session for the inner one, so nothing here ever touches the
// user's own keyring or prompts.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>

#include "NBCredentialStore.h"
#include "NBLogicApp.h"
#include "NBReply.h"
#include "NBSupportCore.h"
#include "QZCommonKitsNB.h"
#include "fnd_file_manager.h"
#include "fnd_run_loop.h"
#include "fnd_user_defaults.h"
#include "rerun_self.h"
#include "temp_dir.h"

namespace
{

const char kInsideKeyring[] = "NIMBRA_TEST_IN_KEYRING_SESSION";

std::string b64(const std::string &text)
{
    return QZCommonKitsNB::base64Encode(fnd::Data(text.begin(), text.end()));
}

fnd::Value wait_answer(const std::function<void(std::function<void(const fnd::Value &)>)> &start)
{
    bool answered = false;
    fnd::Value result;
    start([&](const fnd::Value &v) {
        result = v;
        answered = true;
    });
    EXPECT_TRUE(fnd::RunLoop::main().runUntil([&] { return answered; }, 30));
    return result;
}

TEST(CredentialStore, RoundTripInAKeyringSession)
{
    if (getenv(kInsideKeyring))
        GTEST_SKIP() << "already inside the session";
    std::string out;
    EXPECT_TRUE(rerun_self_in_keyring_session(kInsideKeyring, "CredentialStoreInside.*", 120, &out))
        << out;
}

TEST(CredentialStoreInside, SavedLookedUpRemovedAndNeverInTheDefaults)
{
    if (!getenv(kInsideKeyring))
        GTEST_SKIP() << "runs inside the keyring session only";
    TempDir home;
    fnd::setHomeDirectory(home.path());
    fnd::UserDefaults::setStandardPath("");
    fnd::RunLoop::main().bindToCurrentThread();
    auto data = std::make_shared<NBDataManager>();
    NBSupportCore::shareSupportCore()->dataManager = data;

    EXPECT_FALSE(NBCredentialStore::lookupPassword("demo"));
    EXPECT_TRUE(wait_answer([](auto done) {
                    NBCredentialStore::savePassword("demo", "s3cret pass", std::move(done));
                }).isNull());
    EXPECT_EQ(NBCredentialStore::lookupPassword("demo").value_or(""), "s3cret pass");
    EXPECT_FALSE(NBCredentialStore::lookupPassword("other"));

    // The start-up lookup: the name from the defaults, the password from the store.
    fnd::UserDefaults &defaults = fnd::UserDefaults::standard();
    defaults.setObject("autoLoginUsername", fnd::Value(b64("demo")));
    std::make_shared<NBLogicApp>()->getUserInfo();
    EXPECT_EQ(data->userData->strPassword.value_or(""), "s3cret pass");
    EXPECT_EQ(read_whole_file(defaults.path()).find("s3cret"), std::string::npos);

    // An older build's password in the defaults moves into the store.
    defaults.setObject("autoLoginUsername", fnd::Value(b64("old")));
    defaults.setObject("autoLoginPassword", fnd::Value(b64("legacy-pass")));
    std::make_shared<NBLogicApp>()->getUserInfo();
    EXPECT_TRUE(fnd::RunLoop::main().runUntil(
        [] { return NBCredentialStore::lookupPassword("old").has_value(); }, 30));
    EXPECT_EQ(NBCredentialStore::lookupPassword("old").value_or(""), "legacy-pass");
    EXPECT_TRUE(defaults.objectForKey("autoLoginPassword").isNull());
    EXPECT_EQ(read_whole_file(defaults.path()).find(b64("legacy-pass")), std::string::npos);

    EXPECT_TRUE(wait_answer([](auto done) {
                    NBCredentialStore::removePassword("demo", std::move(done));
                }).isNull());
    EXPECT_FALSE(NBCredentialStore::lookupPassword("demo"));
    // Removing what is not there is no error.
    EXPECT_TRUE(wait_answer([](auto done) {
                    NBCredentialStore::removePassword("demo", std::move(done));
                }).isNull());

    // A locked keyring reads as nothing saved, without a prompt.
    GError *error = nullptr;
    SecretService *service =
        secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    ASSERT_TRUE(service) << (error ? error->message : "");
    GList *collections = secret_service_get_collections(service);
    ASSERT_GE(secret_service_lock_sync(service, collections, nullptr, nullptr, &error), 1)
        << (error ? error->message : "");
    g_list_free_full(collections, g_object_unref);
    g_object_unref(service);
    EXPECT_FALSE(NBCredentialStore::lookupPassword("old"));
}

} // namespace
