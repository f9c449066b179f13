// The account logic where no server answers: the login's own refusals, one
// answer per attempt when the engine is not running, the member events, the
// offline figures, the partner return address and the user's rights.
#include "NBLogicAuthority.h"
#include "NBLogicLogin.h"
#include "NBVaveriLogin.h"
#include "account_fixture.h"
#include "gqm_api.h"

namespace
{

// Drives the login and rights logic with the engine shut down, so that each answer comes from the
// logic's own checks or from a member or offline result the test hands in itself.
class AccountLogic : public AccountFixture
{
  protected:
    void SetUp() override
    {
        AccountFixture::SetUp();
        // The engine goes down before makeCore builds the logic, so a login here never has a
        // running engine to register its callbacks with.
        gqm_uninit();
        makeCore();
    }
    NBLogicLogin &login() { return *center().loginLogic; }
};

TEST_F(AccountLogic, TooFewLoginValuesAnswerAtOnceWithoutAUsageEvent)
{
    // A missing password, an empty password and an empty name: an empty value is refused just as
    // an absent one is.
    for (const fnd::Array &params :
         {fnd::Array{fnd::Value("demo")}, fnd::Array{fnd::Value("demo"), fnd::Value("")},
          fnd::Array{fnd::Value(""), fnd::Value("pw")}}) {
        posted_.clear();
        login().reqLogin(fnd::Value(params));
        // The run loop has not turned since the call, so this refusal is posted within reqLogin
        // itself.
        ASSERT_EQ(heard("rspLogin:").size(), 1u);
        expectError(heard("rspLogin:")[0].payload, kNBLogicErrorDomain, -1, "参数太少");
    }
    // An accepted attempt records event 4 even when the engine is down, as the next test shows;
    // these are refused before that point.
    EXPECT_TRUE(events_.empty());
    EXPECT_FALSE(data().userData->strUsername);
}

// An engine that is not running refuses the callback registration and
// would refuse the login call too: the attempt still has one answer.
TEST_F(AccountLogic, AnEngineThatIsDownAnswersOnce)
{
    login().reqLogin(fnd::Value(fnd::Array{fnd::Value("demo"), fnd::Value("pw")}));
    fnd::RunLoop::main().runPending(); // both refusals would be posted at once
    ASSERT_EQ(heard("rspLogin:").size(), 1u);
    expectError(heard("rspLogin:")[0].payload, kNBGqmErrorDomain, -1, "网络连接超时，请稍后再试。");
    EXPECT_EQ(events_, std::vector<int32_t>{4});
    EXPECT_EQ(data().reportData->iActionPromoter, 0);
    EXPECT_EQ(data().userData->enumLoginState, NBLoginStateLoggedOut);
}

TEST_F(AccountLogic, SessionUrlsWithoutAUsableUserIdAnswerMinusOne)
{
    login().setILoginType(NBLoginTypeRenren);
    // In turn: no userid at all, one hidden percent-encoded in x, one that is only text inside
    // username, one of 30 digits, which no 64-bit number can hold, and a good userid with no
    // session_id.
    for (const char *url : {"http://a/qz_login_callback?session_id=S&username=u",
                            "http://a/qz_login_callback?session_id=S&x=userid%3D5&username=u",
                            "http://a/qz_login_callback?session_id=S&username=userid=5",
                            "http://a/qz_login_callback?session_id=S&userid="
                            "123456789012345678901234567890&username=u",
                            "http://a/qz_login_callback?userid=5&username=u"}) {
        SCOPED_TRACE(url);
        posted_.clear();
        login().requestSessionLogin(url);
        ASSERT_EQ(heard("rspLogin:").size(), 1u);
        expectError(heard("rspLogin:")[0].payload, kNBGqmErrorDomain, -1, "");
    }
    // Unlike posted_, events_ is not cleared between the URLs: one event for each of the five
    // attempts.
    EXPECT_EQ(events_.size(), 5u);
    EXPECT_EQ(data().reportData->iActionPromoter, NBLoginTypeRenren);
    // The name is taken from the URL and stays in the record after the refusal, whereas a failed
    // login reported by the member service clears it.
    EXPECT_EQ(data().userData->strUsername.value_or(""), "u");
}

TEST_F(AccountLogic, MemberEventsOfARunningSession)
{
    data().userData->enumLoginState = NBLoginStateOnline;
    login().responseMemberLogin(MEMBER_EVENT_KICKED, MEMBER_ERR_KICKED);
    EXPECT_EQ(data().userData->enumLoginState, NBLoginStateKickedOut);
    login().responseMemberLogin(MEMBER_EVENT_EXPIRED, MEMBER_ERR_EXPIRED);
    EXPECT_EQ(data().userData->enumLoginState, NBLoginStateExpired);
    // An unknown event must post nothing, which the count of two changes below confirms.
    login().responseMemberLogin(9, 0); // not an event of the client
    auto changes = heard("NBloginStateChange:");
    ASSERT_EQ(changes.size(), 2u);
    expectError(changes[0].payload, kNBGqmErrorDomain, 2, "GQM_KICK_OUT_EVENT");
    expectError(changes[1].payload, kNBGqmErrorDomain, 3, "GQM_NEED_RELOGIN_EVENT");
    // Losing a session that is already running is told by NBloginStateChange: alone; rspLogin: is
    // kept for answers to an attempt.
    EXPECT_TRUE(heard("rspLogin:").empty());
}

TEST_F(AccountLogic, AFailedLoginClearsTheRecordButNotTheSavedName)
{
    fnd::UserDefaults::standard().setObject(kNBAutoLoginUsernameKey, fnd::Value("ZGVtbw=="));
    data().userData->strUsername = "demo";
    data().userData->strPassword = "pw";
    login().responseMemberLogin(MEMBER_EVENT_LOGIN_FAILED, 3);
    EXPECT_TRUE(heard("rspLogin:").empty()); // on a later turn
    // The record is already cleared when the call returns, before the answer goes out, so whoever
    // hears rspLogin: finds the user logged out.
    EXPECT_EQ(data().userData->enumLoginState, NBLoginStateLoggedOut);
    EXPECT_FALSE(data().userData->strUsername);
    EXPECT_FALSE(data().userData->strPassword);
    ASSERT_TRUE(waitHeard("rspLogin:"));
    expectError(heard("rspLogin:")[0].payload, kNBGqmErrorDomain, 3, "密码不正确");
    EXPECT_EQ(fnd::UserDefaults::standard().stringForKey(kNBAutoLoginUsernameKey), "ZGVtbw==");
}

// A finished offline login: the figures are taken only from a result 0,
// and a total below the available space leaves the used space as it was.
TEST_F(AccountLogic, OfflineFiguresFromTheServiceLogin)
{
    // Row 1: 10 in total less 3 available gives 7 used. Row 2: 10 less 11 would wrap round as
    // unsigned, so the used space stays at 5 while the total is still taken. Row 3: result 28
    // changes neither figure and posts no notification.
    struct Case {
        int32_t result;
        uint64_t available, total, used_before, total_after, used_after;
        bool notified;
    } cases[] = {
        {0, 3, 10, 0, 10, 7, true},
        {0, 11, 10, 5, 10, 5, true},
        {28, 3, 10, 5, 0, 5, false},
    };
    for (const Case &c : cases) {
        posted_.clear();
        events_.clear();
        data().vaveriData->ullVaveriTotalSpace = 0;
        data().vaveriData->ullVaveriUsedSpace = c.used_before;
        NBVaveriLoginResult result;
        result.result = c.result;
        result.availableSpace = c.available;
        result.totalSpace = c.total;
        login().responseVaveriLogin(result);
        EXPECT_EQ(data().vaveriData->ullVaveriTotalSpace, c.total_after);
        EXPECT_EQ(data().vaveriData->ullVaveriUsedSpace, c.used_after);
        EXPECT_EQ(heard("vaveriSpaceChangedNotification").size(), c.notified ? 1u : 0u);
        // The login stands either way.
        EXPECT_EQ(data().userData->enumLoginState, NBLoginStateOnline);
        // The same four events in the same order for each row, the failed offline login included.
        EXPECT_EQ(events_, (std::vector<int32_t>{37, 38, 46, 45}));
        ASSERT_TRUE(waitHeard("rspLogin:"));
        EXPECT_TRUE(heard("rspLogin:")[0].payload.isNull());
    }
}

TEST_F(AccountLogic, PartnerReturnAddress)
{
    fnd::UserDefaults::standard().setObject("NBServiceAccountSite", fnd::Value("http://site"));
    data().appData->strAppVersion = "2.1";
    data().deviceData->strPeerId = "0123456789ABCDEF";
    // v is the application's version and p the peer id, both read from the records set above; t
    // and m are the same in the expected text whatever those hold.
    EXPECT_EQ(login().getallianceLoginUrl(),
              "http://site/client_login.html?t=6&v=2.1&p=0123456789ABCDEF&m=0");
}

TEST_F(AccountLogic, RightsFollowTheRecords)
{
    // The authority needs a VIP or a total above 0. Creating stops for a user who is not a VIP
    // once the used space reaches 8 << 30: 8589934591 still passes, 8589934592 does not, and a VIP
    // passes with that same figure.
    struct Case {
        bool vip;
        uint64_t total, used;
        bool authority, create;
    } cases[] = {
        {false, 0, 0, false, true},          {true, 0, 0, true, true},
        {false, 1, 0, true, true},           {false, 1, (8ull << 30) - 1, true, true},
        {false, 1, 8ull << 30, true, false}, {true, 1, 8ull << 30, true, true},
        {false, 1, ~0ull, true, false},
    };
    NBLogicAuthority &rights = *center().authorityLogic;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.used);
        data().userData->bVip = c.vip;
        data().vaveriData->ullVaveriTotalSpace = c.total;
        data().vaveriData->ullVaveriUsedSpace = c.used;
        EXPECT_EQ(rights.vaveriAuthority(), c.authority);
        EXPECT_EQ(rights.vaveriRenewalAndCreatLimit(), c.create);
        EXPECT_FALSE(rights.vaveriSpeedUpLimit());
    }
}

TEST_F(AccountLogic, TheAccelerationSwitchIsRestoredPerUser)
{
    NBLogicAuthority &rights = *center().authorityLogic;
    data().userData->ullUserId = 77;
    // The switches are keyed by the user id written as decimal text. The opposite value under 78
    // would show up if the wrong entry were read for user 77.
    fnd::UserDefaults::standard().setObject(
        kNBVaveriSpeedUpKey,
        fnd::Value(fnd::Dictionary{{"77", fnd::Value(false)}, {"78", fnd::Value(true)}}));
    rights.setLoginResponseVaveriSpeedUpAuthority();
    EXPECT_FALSE(data().appData->bVaveriSpeedUp);
    EXPECT_EQ(data().reportData->iUserChoice, 1);
    EXPECT_EQ(data().reportData->lResult, -1);

    data().userData->ullUserId = 79; // no entry
    // Set back to 0 so that the -1 checked below must come from the second call.
    data().reportData->lResult = 0;
    rights.setLoginResponseVaveriSpeedUpAuthority();
    // A user without an entry gets the switch on, and iUserChoice is 0 for on and 1 for off.
    EXPECT_TRUE(data().appData->bVaveriSpeedUp);
    EXPECT_EQ(data().reportData->iUserChoice, 0);
    EXPECT_EQ(data().reportData->lResult, -1);
    EXPECT_EQ(events_, (std::vector<int32_t>{37, 37}));
}

} // namespace
