// The account logic against the service simulator's launcher on loopback,
// with the real engine in a scratch home: password and session logins with
// their refusals, the offline service down, the session lost to a login
// elsewhere or to expiry, the logout, the user-storage replies and the
// registration.
#include <atomic>
#include <map>

#include "AppDelegate.h"
#include "NBAssistLayer.h"
#include "NBCredentialStore.h"
#include "NBLogicApp.h"
#include "NBLogicAuthority.h"
#include "NBLogicLogin.h"
#include "NBLogicPrivPassword.h"
#include "NBLogicRegister.h"
#include "NBRegistInterface.h"
#include "NBUserActionInterface.h"
#include "QZCommonKitsNB.h"
#include "account_fixture.h"
#include "fnd_json.h"
#include "gqm_api.h"
#include "ov_net.h"
#include "rerun_self.h"
#include "test_process.h"
#include "ui_bundle.h"

namespace
{

// The simulator's ready-made account. The id appears again as text in the expected drive id and in
// the saved report id, so a change here must be carried over to those.
const char kDemo[] = "demo", kDemoPassword[] = "demo-pass";
const uint64_t kDemoId = 1234567;

// Runs the real engine against a simulator process of the test's own. Each test calls launch()
// itself, since the server options differ, then logs in through logIn() and reads the outcome from
// the notifications, the usage events, the user record and the simulator's log.
class Login : public AccountFixture
{
  protected:
    void TearDown() override
    {
        // The engine stops first, while its home and the simulator are still there, so it is not
        // left talking to a server that has gone.
        gqm_uninit();
        AccountFixture::TearDown();
        sim_.stop();
    }

    // The simulator with extra options, then the application's launch on
    // its home, the engine's network up.
    void launch(const std::vector<std::string> &options = {})
    {
        // Fills ports_, which url() and get() depend on, so neither can be used before launch().
        launchOnSimulator(sim_, options, &ports_);
        // The launch's update check answers (event 1) whenever the
        // configuration host does, apart from any login: not counted here.
        center().usageEventRecorder = [this](int32_t event) {
            if (event != 1)
                events_.push_back(event);
        };
        // Whatever the launch itself posted or recorded is dropped, so the tests can count from
        // zero.
        posted_.clear();
        events_.clear();
    }

    std::string url(const std::string &server, const std::string &path)
    {
        // server has to be a name that launch() put into ports_; operator[] would add an unknown
        // one with an empty port.
        return "http://127.0.0.1:" + ports_[server] + path;
    }
    // A GET of the simulator's, as JSON.
    fnd::Value get(const std::string &server, const std::string &path)
    {
        bool ok = false;
        std::string body = test_curl_fetch(url(server, path), "", &ok);
        fnd::Value out;
        // A failed fetch is not parsed. The failure is recorded and the test goes on with the
        // value as it was constructed.
        EXPECT_TRUE(ok && fnd::jsonParse(body, &out)) << body;
        return out;
    }
    // The simulator's next log line holding text.
    std::string logLine(const std::string &text)
    {
        // Reading consumes the log: lines passed over on the way to a match are gone for later
        // calls, so a test has to ask for lines in the order the simulator writes them. An empty
        // line ends the search.
        for (std::string line; !(line = sim_.read_line(20000)).empty();)
            if (line.find(text) != std::string::npos)
                return line;
        return "";
    }
    // The same line read as the JSON object it is; null, and a failure that
    // says so, when no such line came.
    fnd::Value logEntry(const std::string &text)
    {
        std::string line = logLine(text);
        fnd::Value entry;
        EXPECT_TRUE(fnd::jsonParse(line, &entry) && entry.isDictionary())
            << "no log line with " << text << ": '" << line << "'";
        return entry;
    }

    NBLogicLogin &login() { return *center().loginLogic; }
    NBUserData &user() { return *data().userData; }

    // A login with name and password; its one answer.
    fnd::Value logIn(const std::string &name, const std::string &password)
    {
        // Counting from the answers already heard lets a test log in several times without
        // clearing posted_.
        size_t before = heard("rspLogin:").size();
        login().reqLogin(fnd::Value(fnd::Array{fnd::Value(name), fnd::Value(password)}));
        EXPECT_EQ(heard("rspLogin:").size(), before) << "answered within the call";
        EXPECT_TRUE(waitHeard("rspLogin:", before + 1, 60));
        // A login that timed out returns null as well, the same value as a success; only the
        // failure recorded by the wait above tells them apart.
        return heard("rspLogin:").size() > before ? heard("rspLogin:")[before].payload
                                                  : fnd::Value();
    }

    TestProcess sim_;
    // From a server's name, such as "member", to its port as text.
    std::map<std::string, std::string> ports_;
};

TEST_F(Login, TheDemoAccountLogsInThenOut)
{
    launch();
    std::string peer = data().deviceData->strPeerId.value_or("");
    ASSERT_EQ(peer.size(), 16u);

    fnd::Value answer = logIn(kDemo, kDemoPassword);
    EXPECT_TRUE(answer.isNull()) << answer.asError().message;
    // Events 4 (the request), then 37, 38, 46, 45, all before the answer.
    EXPECT_EQ(events_, (std::vector<int32_t>{4, 37, 38, 46, 45}));
    // The count of usage events at the moment the answer was posted: all five had been recorded by
    // then.
    EXPECT_EQ(heard("rspLogin:")[0].eventsBefore, 5u);
    EXPECT_EQ(heard("vaveriSpaceChangedNotification").size(), 1u);

    EXPECT_EQ(user().enumLoginState, NBLoginStateOnline);
    EXPECT_EQ(user().ullUserId, kDemoId);
    EXPECT_EQ(user().strUsername.value_or(""), kDemo);
    EXPECT_EQ(user().strPassword.value_or(""), kDemoPassword);
    EXPECT_EQ(user().strSessionid.value_or(""), "S3SS10N-abc");
    EXPECT_EQ(user().strJunmkey.value_or(""), "JK-42");
    EXPECT_EQ(user().strNickname.value_or(""), kDemo);
    EXPECT_EQ(user().strVipExpireDate.value_or(""), "20991231");
    EXPECT_TRUE(user().bVip);
    EXPECT_TRUE(user().bYearVip);
    EXPECT_EQ(data().deviceData->strPeerId.value_or(""), peer); // 16 characters: kept
    EXPECT_NE(data().vaveriData->ullVaveriTotalSpace, 0u);
    EXPECT_TRUE(data().appData->bVaveriSpeedUp);
    EXPECT_EQ(data().reportData->iActionParam2, static_cast<int32_t>(gqm_get_max_tasks()));

    // The user storage, sent with the session cookie, gives the drive id.
    ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return user().strXdriveId.has_value(); }, 30));
    EXPECT_EQ(*user().strXdriveId, "XD-1234567");
    std::string storage = logLine("/userInfo/getUserStorage");
    // The simulator's own view of the request: the session it was sent with was still live.
    EXPECT_NE(storage.find("\"session_live\": true"), std::string::npos) << storage;
    EXPECT_NE(storage.find("\"onlyjson\": \"true\""), std::string::npos) << storage;
    // The storage reply that came in meanwhile must not be taken for a second answer to the login.
    EXPECT_EQ(heard("rspLogin:").size(), 1u);

    // Saved: the name in the defaults, the password never there.
    fnd::UserDefaults &defaults = fnd::UserDefaults::standard();
    EXPECT_EQ(defaults.stringForKey(kNBAutoLoginUsernameKey), "ZGVtbw==");
    EXPECT_TRUE(defaults.objectForKey(kNBAutoLoginPasswordKey).isNull());
    EXPECT_EQ(defaults.stringForKey(kNBLastUserIdForReportKey), "1234567");
    // The check above covers one key only; searching the raw archive finds the plain password
    // under any other key too.
    EXPECT_EQ(
        read_whole_file(home_.file("Library/Preferences/defaults.archive")).find(kDemoPassword),
        std::string::npos);

    // Everything per user is filled in before the logout.
    ASSERT_TRUE(center().privPasswordLogic->savePassWord("1234"));
    // The one value set here that the logout has to keep, as the loop below checks.
    user().strUserNewNo = "1234999";
    user().strCookie = "regsession=1";
    user().strImagePath = "/x.png";
    user().strMilitaryname = "上尉";
    user().usUserRank = 3;
    user().bNewUser = true;
    // Holds on to the list itself, so that the check after the logout can tell a list emptied in
    // place from one replaced by a new list, which other holders would not see.
    auto list_owner = data().vaveriData->marVaveriList;
    data().walkboxData->marWalkboxList->push_back(std::make_shared<NBWalkboxCellData>());
    data().walkboxData->marFailedList->push_back(std::make_shared<NBWalkboxCellData>());
    data().localData->marTaskList->push_back(std::make_shared<NBLocalCellData>());
    data().localData->marRunningTaskIndexList->push_back(0);
    data().vaveriData->marVaveriList->push_back(std::make_shared<NBVaveriCellData>());
    data().vaveriData->marSubFileList->push_back(std::make_shared<NBVaveriCellData>());
    data().vaveriData->marNormalVaveriList->push_back(std::make_shared<NBVaveriCellData>());
    data().vaveriData->marOverdueVaveriList->push_back(std::make_shared<NBVaveriCellData>());
    data().vodData->marVodList->push_back(std::make_shared<NBVodCellData>());
    data().vodData->marSubFileList->push_back(std::make_shared<NBVodCellData>());
    (*data().vodData->mdicRowsForSection)[0] = 1;
    (*data().vodData->mdicVodListIndexForIndexPath)[NBIndexPath{}] = 0;
    // Figures other than 0, so that the zero sum after the logout proves something; the total of
    // vaveriData is already filled in by the login.
    data().walkboxData->ullCloudTotalSpace = data().walkboxData->ullCloudUsedSpace = 9;
    data().vaveriData->ullVaveriUsedSpace = 9;
    defaults.setObject("tabToGo", fnd::Value(3));

    // The second round logs out a user who is already out: it must succeed, post its notification
    // again and leave the same empty state.
    for (int round = 1; round <= 2; round++) {
        SCOPED_TRACE(round);
        EXPECT_TRUE(login().reqLogout().isNull());
        EXPECT_EQ(heard("notificationLogoutSuccess").size(), static_cast<size_t>(round));
        EXPECT_EQ(user().enumLoginState, NBLoginStateLoggedOut);
        EXPECT_EQ(user().ullUserId, 0u);
        // The failure message dereferences the text, which works only because gtest builds the
        // message when the check fails, that is, when there is a value to print.
        for (const NBText *text :
             {&user().strUsername, &user().strPassword, &user().strNickname,
              &user().strMilitaryname, &user().strVipExpireDate, &user().strSessionid,
              &user().strJunmkey, &user().strUserFacePath, &user().strImagePath, &user().strCookie,
              &user().strXdriveId})
            EXPECT_FALSE(text->has_value()) << **text;
        EXPECT_FALSE(user().bVip || user().bNewUser || user().bPlatinumVip || user().bYearVip);
        EXPECT_EQ(user().usUserRank + user().usVipRank, 0);
        EXPECT_EQ(user().strUserNewNo.value_or(""), "1234999");
        EXPECT_TRUE(data().walkboxData->marWalkboxList->empty());
        EXPECT_TRUE(data().walkboxData->marFailedList->empty());
        EXPECT_TRUE(data().localData->marTaskList->empty());
        EXPECT_TRUE(data().localData->marRunningTaskIndexList->empty());
        EXPECT_TRUE(data().vaveriData->marVaveriList->empty());
        EXPECT_EQ(data().vaveriData->marVaveriList, list_owner); // emptied in place
        EXPECT_TRUE(data().vaveriData->marSubFileList->empty());
        EXPECT_TRUE(data().vaveriData->marNormalVaveriList->empty());
        EXPECT_TRUE(data().vaveriData->marOverdueVaveriList->empty());
        EXPECT_TRUE(data().vodData->marVodList->empty());
        EXPECT_TRUE(data().vodData->marSubFileList->empty());
        EXPECT_TRUE(data().vodData->mdicRowsForSection->empty());
        EXPECT_TRUE(data().vodData->mdicVodListIndexForIndexPath->empty());
        EXPECT_EQ(data().walkboxData->ullCloudTotalSpace + data().walkboxData->ullCloudUsedSpace +
                      data().vaveriData->ullVaveriTotalSpace +
                      data().vaveriData->ullVaveriUsedSpace,
                  0u);
        EXPECT_TRUE(defaults.objectForKey(kNBAutoLoginUsernameKey).isNull());
        EXPECT_FALSE(center().privPasswordLogic->existPassWord());
        // The logout sets the tab back to 1 instead of removing the key; it was 3 before.
        EXPECT_EQ(defaults.integerForKey("tabToGo"), 1);
        // Follows from the cleared records: neither a VIP nor a total above 0 means no authority,
        // while a used space of 0 is below the limit for creating.
        EXPECT_FALSE(center().authorityLogic->vaveriAuthority());
        EXPECT_TRUE(center().authorityLogic->vaveriRenewalAndCreatLimit());
    }
    // The member session was ended at the server.
    EXPECT_NE(logLine("\"cmd\": 9,"), "");
}

// The saved password in a real Secret Service: gnome-keyring-daemon on a
// private session bus, its keyring unlocked from standard input; this
// program runs again inside it for the inner test.
TEST(LoginKeyring, CredentialsInAKeyringSession)
{
    // The same variable steers both tests: this one runs only without it and the inner one only
    // with it, so the inner run cannot start a keyring session of its own.
    if (getenv(kInsideKeyring))
        GTEST_SKIP() << "already inside the session";
    std::string out;
    // The inner test is picked by its name as text, so renaming it means changing this string too.
    EXPECT_TRUE(rerun_self_in_keyring_session(
        kInsideKeyring, "Login.InsideKeyringTheLoginSavesAndTheLogoutRemoves", 180, &out))
        << out;
}

TEST_F(Login, InsideKeyringTheLoginSavesAndTheLogoutRemoves)
{
    if (!getenv(kInsideKeyring))
        GTEST_SKIP() << "runs inside the keyring session only";
    launch();
    ASSERT_TRUE(logIn(kDemo, kDemoPassword).isNull());
    // The login's answer does not wait for the password to be stored, so the store is polled until
    // the password turns up.
    EXPECT_TRUE(fnd::RunLoop::main().runUntil(
        [] { return NBCredentialStore::lookupPassword(kDemo).has_value(); }, 30));
    EXPECT_EQ(NBCredentialStore::lookupPassword(kDemo).value_or(""), kDemoPassword);
    // The next start reads both back.
    data().userData->strUsername.reset();
    // With both emptied in memory, what getUserInfo fills in can only have come from the defaults
    // and the keyring.
    data().userData->strPassword.reset();
    center().appLogic->getUserInfo();
    EXPECT_EQ(user().strUsername.value_or(""), kDemo);
    EXPECT_EQ(user().strPassword.value_or(""), kDemoPassword);

    login().reqLogout();
    // The removal is polled for as well, since it may finish after reqLogout has returned.
    EXPECT_TRUE(fnd::RunLoop::main().runUntil(
        [] { return !NBCredentialStore::lookupPassword(kDemo).has_value(); }, 30));
}

TEST_F(Login, RefusedLogins)
{
    // The first row fails the server's own password check. The second sends the right password, so
    // its refusal comes from the scripted answer 7 alone.
    struct Case {
        const char *password;
        const char *script; // the member server's answer, else its own check
        int code;
        const char *text;
    } cases[] = {
        {"wrong", nullptr, 3, "密码不正确"},
        {kDemoPassword, "7", 7, "您的帐户已被锁定"},
    };
    launch();
    // A name saved by some earlier login: a refused attempt must leave it as it is.
    fnd::UserDefaults::standard().setObject(kNBAutoLoginUsernameKey, fnd::Value("c2F2ZWQ="));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        posted_.clear();
        events_.clear();
        // The script has to be in place before the login it is meant for.
        if (c.script)
            get("member", std::string("/sim/script?login=") + c.script);
        fnd::Value answer = logIn(kDemo, c.password);
        expectError(answer, kNBGqmErrorDomain, c.code, c.text);
        EXPECT_EQ(heard("rspLogin:").size(), 1u);
        EXPECT_EQ(user().enumLoginState, NBLoginStateLoggedOut);
        EXPECT_FALSE(user().strUsername || user().strPassword);
        EXPECT_EQ(fnd::UserDefaults::standard().stringForKey(kNBAutoLoginUsernameKey), "c2F2ZWQ=");
        // Only the request is recorded; 37, 38, 46 and 45 belong to a login that went through.
        EXPECT_EQ(events_, std::vector<int32_t>{4});
    }
}

TEST_F(Login, TheOfflineServiceDownLeavesTheLoginOnline)
{
    launch({"--down=offline"});
    fnd::Value answer = logIn(kDemo, kDemoPassword);
    // The member login alone decides the answer. The failed offline login shows only in the space
    // figures, which stay 0, and in the missing space notification.
    EXPECT_TRUE(answer.isNull()) << answer.asError().message;
    EXPECT_EQ(user().enumLoginState, NBLoginStateOnline);
    EXPECT_EQ(data().vaveriData->ullVaveriTotalSpace, 0u);
    EXPECT_EQ(data().vaveriData->ullVaveriUsedSpace, 0u);
    EXPECT_TRUE(heard("vaveriSpaceChangedNotification").empty());
    // The events are the same as with the offline service up, so they do not tell the two cases
    // apart.
    EXPECT_EQ(events_, (std::vector<int32_t>{4, 37, 38, 46, 45}));
}

TEST_F(Login, TheSessionIsLostToALoginElsewhereOrToExpiry)
{
    // state serves twice: as the expected login state and as the code of the error in the
    // notification, which are the same number.
    struct Case {
        const char *control;
        int state;
        const char *text;
    } cases[] = {{"/sim/login?user=demo", NBLoginStateKickedOut, "GQM_KICK_OUT_EVENT"},
                 {"/sim/expire?user=demo", NBLoginStateExpired, "GQM_NEED_RELOGIN_EVENT"}};
    launch();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.control);
        // Cleared for each round, so that index 0 below is this round's change and not the one
        // before.
        posted_.clear();
        ASSERT_TRUE(logIn(kDemo, kDemoPassword).isNull());
        get("member", c.control);
        // The member client's next keep-alive ping learns of it (the ping
        // right after the login may have told it already).
        gqm_member_keepalive();
        // Also satisfied by a change posted before the keep-alive call, so it does not matter
        // which ping brought the news.
        ASSERT_TRUE(waitHeard("NBloginStateChange:"));
        expectError(heard("NBloginStateChange:")[0].payload, kNBGqmErrorDomain, c.state, c.text);
        EXPECT_EQ(user().enumLoginState, c.state);
        // As the UI layer does on the user's confirmation.
        login().reqLogout();
    }
}

TEST_F(Login, ASessionTheSimulatorIssuedLogsIn)
{
    launch();
    // The simulator opens a real session for the user and hands back its id and user id, which are
    // then put into a return address like the one a partner login ends with.
    fnd::Value session = get("member", "/sim/login?user=demo");
    login().setILoginType(NBLoginTypeWeibo);
    login().requestSessionLogin(
        url("member", "/qz_login_callback?session_id=") + session["session"].asString() +
        "&userid=" + std::to_string(session["userid"].asUInt()) + "&username=demo");
    ASSERT_TRUE(waitHeard("rspLogin:", 1, 60));
    EXPECT_TRUE(heard("rspLogin:")[0].payload.isNull());
    EXPECT_EQ(user().enumLoginState, NBLoginStateOnline);
    EXPECT_EQ(user().ullUserId, kDemoId);
    EXPECT_EQ(user().strSessionid.value_or(""), session["session"].asString());
    // No password: nothing is saved for an automatic login.
    EXPECT_TRUE(fnd::UserDefaults::standard().objectForKey(kNBAutoLoginUsernameKey).isNull());

    // A session the simulator never issued is refused.
    login().reqLogout();
    login().requestSessionLogin(url("member", "/qz_login_callback?session_id=forged&userid=") +
                                std::to_string(kDemoId) + "&username=demo");
    // posted_ still holds the first login's answer, so the refusal is the second one.
    ASSERT_TRUE(waitHeard("rspLogin:", 2, 60));
    // A refused session gives the same code and text as a wrong password, although no password was
    // sent.
    expectError(heard("rspLogin:")[1].payload, kNBGqmErrorDomain, 3, "密码不正确");
}

// The storage replies after a login; the login's own request takes "ok".
class StorageRecorder : public NBUserStorageDelegate
{
  public:
    void responseWalkboxGetUserStorage(const fnd::Value &error, const fnd::Value &userData) override
    {
        answers.push_back({error, userData});
    }
    // Error and tag of each reply, in order of arrival.
    std::vector<std::pair<fnd::Value, fnd::Value>> answers;
};

TEST_F(Login, UserStorageReplies)
{
    // The replies are handed out one per request: the login's own request takes "ok" and the loop
    // below gets the other four in the order of cases.
    launch({"--user-info=--storage=ok,5,nodata,nocookie,badjson"});
    ASSERT_TRUE(logIn(kDemo, kDemoPassword).isNull());
    // Without this wait, a request of the test's own could take the "ok" meant for the login and
    // shift each later reply by one.
    ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return user().strXdriveId.has_value(); }, 30));
    auto recorder = std::make_shared<StorageRecorder>();
    auto storage = NBUserActionInterface::defaultUserActionInterface();
    storage->setDelegate(recorder);
    // One value is too few: refused at once with -1, so no scripted reply is used up.
    EXPECT_EQ(storage->requestGetUserStorage(fnd::Value(fnd::Array{fnd::Value(kDemoId)})), -1);
    struct Case {
        int64_t code;
        const char *text;
    } cases[] = {{5, "rtn != 0"},
                 {-2, "未找到协议当中的字段  data "},
                 {-2, "未找到协议当中的字段  _cookie "},
                 {-1, ""}}; // the JSON parser's own text
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(i);
        // Set afresh for each reply, so that a bad one that overwrites or clears the drive id is
        // noticed.
        user().strXdriveId = "kept";
        // The second value is a tag that comes back as userData with the reply, which ties each
        // answer to its request.
        ASSERT_EQ(storage->requestGetUserStorage(
                      fnd::Value(fnd::Array{fnd::Value(kDemoId), fnd::Value(int64_t(i))})),
                  0);
        ASSERT_TRUE(
            fnd::RunLoop::main().runUntil([&] { return recorder->answers.size() == i + 1; }, 30));
        const auto &[error, tag] = recorder->answers[i];
        EXPECT_EQ(tag.asInt(), static_cast<int64_t>(i));
        ASSERT_TRUE(NBError::isError(error));
        EXPECT_EQ(error.asError().domain, kNBInterfaceErrorDomain);
        EXPECT_EQ(error.asError().code, cases[i].code);
        // An empty text in the table means that the message is not compared.
        if (*cases[i].text) {
            EXPECT_EQ(error.asError().message, cases[i].text);
        }
        EXPECT_EQ(*user().strXdriveId, "kept");
    }
}

// Works out the expected hash with the system's tools, independently of the application's own
// code. printf adds no newline and tr removes the one from cut, so the second md5sum reads exactly
// the 32 hex digits of the first. The password stands in single quotes and so must not contain
// one.
std::string md5sum_twice(const std::string &password)
{
    std::string out;
    EXPECT_EQ(run_command("printf %s '" + password +
                              "' | md5sum | cut -c1-32 | tr -d '\\n' | md5sum | cut -c1-32",
                          &out),
              0);
    return out.substr(0, 32);
}

TEST_F(Login, RegistrationThenLoginWithTheNewAccount)
{
    // Four scripted answers, used up by the loop over scripted below; the registrations after it
    // reach the server's own check.
    launch({"--registration=--register=4002,4006,noresult,badjson"});
    NBLogicRegister &regist = *center().registerLogic;
    regist.reqGetValidateCode(fnd::Value());
    ASSERT_TRUE(waitHeard("rspGetValidateCode:"));
    ASSERT_TRUE(heard("rspGetValidateCode:")[0].payload.isNull());
    fnd::Value image = logEntry("\"get\": \"/image\"");
    EXPECT_EQ(image["query"]["t"][0].asString(), "MDA");
    EXPECT_EQ(image["query"]["t"].size(), 1u);
    // The type is checked first, so that a missing entry cannot pass for false. The first picture
    // is asked for without a cookie, and the reply sets one.
    EXPECT_EQ(image["has_cookie"].type(), fnd::Value::Type::Bool);
    EXPECT_FALSE(image["has_cookie"].asBool());
    std::string code = image["code"].asString();
    std::string cookie = image["cookie"].asString();
    ASSERT_EQ(code.size(), 5u);
    ASSERT_EQ(cookie.size(), 16u);
    // rfind from position 0 tests for a prefix: more may follow the session part in the stored
    // cookie.
    EXPECT_EQ(user().strCookie.value_or("").rfind("regsession=" + cookie, 0), 0u);
    EXPECT_EQ(user().strImagePath.value_or(""), NBRegistInterface::imagePath());
    // The eight bytes that open every PNG file: a picture was stored and not, say, an error page.
    EXPECT_EQ(read_whole_file(NBRegistInterface::imagePath()).substr(0, 8), "\x89PNG\r\n\x1a\n");

    // Longer than the 15 characters sent as the nickname, so the cut shows: "newcomer-accoun"
    // against the full name as the account.
    const std::string name = "newcomer-account1"; // 17 characters
    // The space, & and = have a meaning in a form body or a shell; the password must still come
    // out right in the hash and in the later login.
    const std::string password = "n3w pass&=";
    auto register_once = [&](const std::string &typed) {
        // Waits for one answer more than before, so the answer returned is the one to this call.
        size_t before = heard("rspRegister:").size();
        regist.reqRegister(
            fnd::Value(fnd::Array{fnd::Value(3), fnd::Value(name), fnd::Value(password),
                                  fnd::Value(""), fnd::Value(typed)}));
        EXPECT_TRUE(waitHeard("rspRegister:", before + 1));
        return heard("rspRegister:").back().payload;
    };
    // One row for each scripted answer, in launch order. A null text stands for a message that is
    // not compared.
    struct Case {
        const char *domain;
        int64_t code;
        const char *text;
    } scripted[] = {{kNBLogicDomain, 4002, "该用户名已被使用"},
                    {kNBLogicDomain, 4006, "验证码错误"},
                    {kNBLogicDomain, -1, "未找到协议当中的字段  result "},
                    {kNBInterfaceErrorDomain, -1, nullptr}};
    for (const Case &c : scripted) {
        SCOPED_TRACE(c.code);
        fnd::Value answer = register_once(code);
        ASSERT_TRUE(NBError::isError(answer));
        EXPECT_EQ(answer.asError().domain, c.domain);
        EXPECT_EQ(answer.asError().code, c.code);
        if (c.text) {
            EXPECT_EQ(answer.asError().message, c.text);
        }
        // Name and password enter the user record only once a registration has been accepted.
        EXPECT_FALSE(user().strUsername || user().strPassword);
    }
    // A wrong code at the server's own check.
    expectError(register_once("WRONG"), kNBLogicDomain, 4006, "验证码错误");
    // The server dropped the picture's code with the wrong try: a new one.
    regist.reqGetValidateCode(fnd::Value());
    ASSERT_TRUE(waitHeard("rspGetValidateCode:", 2));
    ASSERT_TRUE(heard("rspGetValidateCode:")[1].payload.isNull());
    // The first picture's line was consumed earlier, so this reads the code of the new picture.
    code = logEntry("\"get\": \"/image\"")["code"].asString();
    ASSERT_EQ(code.size(), 5u);
    EXPECT_TRUE(register_once(code).isNull());
    EXPECT_EQ(user().strUsername.value_or(""), name);
    EXPECT_EQ(user().strPassword.value_or(""), password);
    ASSERT_TRUE(user().strUserNewNo.has_value());
    // One event 3 for each registration: four scripted, one with the wrong code and one accepted.
    // Asking for a picture records none.
    EXPECT_EQ(events_, std::vector<int32_t>(6, 3));

    // What the server decoded from the form.
    std::string form;
    // The refused attempts are logged as posts too, so the loop passes over them to the accepted
    // one; an empty result means the log ran out and fails the test.
    while ((form = logLine("\"post\": \"/register\"")).find("\"decided\": \"ok\"") ==
           std::string::npos)
        ASSERT_FALSE(form.empty());
    fnd::Value entry;
    ASSERT_TRUE(fnd::jsonParse(form, &entry));
    const fnd::Value &f = entry["form"];
    // The form carries the password only as the MD5 of its MD5 in hex.
    EXPECT_EQ(f["psw"].asString(), md5sum_twice(password));
    EXPECT_EQ(f["nickname"].asString(), name.substr(0, 15));
    EXPECT_EQ(f["account"].asString(), name);
    for (const auto &[key, value] : std::map<std::string, std::string>{
             {"m", "new"}, {"type", "3"}, {"psw2", "5"}, {"verifytype", "MDA"}, {"f", "1001"}})
        EXPECT_EQ(f[key].asString(), value) << key;

    // The new account logs in at once with the name and password kept.
    fnd::Value answer = logIn(*user().strUsername, *user().strPassword);
    EXPECT_TRUE(answer.isNull()) << answer.asError().message;
    // The number given out at registration is the user id that the login reports.
    EXPECT_EQ(std::to_string(user().ullUserId), *user().strUserNewNo);
}

} // namespace
