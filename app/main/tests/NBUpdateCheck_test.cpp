// The update check on the virtual clock: the decision of each kind of main
// configuration file, the notice of a newer version, and exactly one next
// check per reply at the delay its outcome chose.
#include <gtest/gtest.h>

#include "NBLogicApp.h"
#include "NBSupportCore.h"
#include "QZCommonKitsNB.h"
#include "fnd_clock.h"
#include "fnd_notification.h"
#include "fnd_run_loop.h"

namespace
{

// Counts fetches instead of sending them; the test plays the replies.
struct CountingUpdate : NBUpdateInterface {
    int requests = 0;
    // Returning 0 reports the request as sent. No reply follows by itself, so each check stays
    // open until the test delivers one.
    int requestUpdateInfo() override
    {
        requests++;
        return 0;
    }
};

// Every test begins with one check already requested and its reply outstanding. The test then
// plays that reply and looks at the record, the notices and the timer it leaves.
class UpdateCheckTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // With the virtual clock, timers become due only through advance, so delays of a day are
        // tested at once and to the millisecond. The reset below drops timers left by earlier
        // tests.
        fnd::clockUseVirtual(true);
        fnd::RunLoop::main().bindToCurrentThread();
        fnd::RunLoop::main().reset();
        data_ = std::make_shared<NBDataManager>();
        data_->appData->strAppVersion = "2.1.0";
        NBSupportCore::shareSupportCore()->dataManager = data_;
        app_ = std::make_shared<NBLogicApp>();
        update_ = std::make_shared<CountingUpdate>();
        app_->setUpdateInterface(update_);
        fnd::NotificationCenter::defaultCenter().addObserver(
            this, "rspCheckUpdate:", [this](const fnd::Notification &) { prompts_++; });
        ASSERT_TRUE(app_->reqCheckUpdate().isNull());
        ASSERT_EQ(update_->requests, 1);
    }
    void TearDown() override
    {
        // The observer captures this fixture, so it must not outlive it.
        fnd::NotificationCenter::defaultCenter().removeObserver(this);
        fnd::RunLoop::main().reset();
        fnd::clockUseVirtual(false);
    }

    // Calls the reply handler directly with a default response. The decision is complete when it
    // returns, so tests check the results without turning the loop.
    void receive(const std::string &body)
    {
        update_->httpResponseDidReceive(QZHttpResponse(), fnd::Data(body.begin(), body.end()));
    }
    // The next check comes after exactly seconds, and only one.
    void expectNextCheckAfter(int64_t seconds)
    {
        // The delay is pinned from both sides: for 600 seconds nothing may happen at 599999 ms,
        // and the fetch must go out 1 ms later. The counter has to stand at 1 on entry, which is
        // why loops set it back after each round.
        EXPECT_EQ(fnd::RunLoop::main().timerCount(), 1u);
        fnd::RunLoop::main().advance(seconds * 1000 - 1);
        EXPECT_EQ(update_->requests, 1);
        fnd::RunLoop::main().advance(1);
        EXPECT_EQ(update_->requests, 2);
        // The fetch schedules nothing by itself; a further check depends on the reply to this one.
        EXPECT_EQ(fnd::RunLoop::main().timerCount(), 0u);
    }
    // verNum is the whole attribute, so an empty text leaves it out. The odd mandatory_update
    // value is deliberate: with its blank, sign and zeros it still has to read as 1.
    static std::string element(const std::string &verNum, const std::string &more = "")
    {
        return "<lastest_version " + verNum +
               " ver_str=\"2.2\" release_time=\"2026-12-01\" "
               "app_store_url=\"http://store.test/app\" "
               "what_is_new=\"fixes\" mandatory_update=\" +0001\" " +
               more + "/>";
    }

    std::shared_ptr<NBDataManager> data_;
    std::shared_ptr<NBLogicApp> app_;
    std::shared_ptr<CountingUpdate> update_;
    int prompts_ = 0;
};

TEST_F(UpdateCheckTest, ANewerVersionIsStoredAndAnnounced)
{
    uint32_t newer = QZCommonKitsNB::versionNumberWithString("2.2.0");
    receive("<config>" +
            element("ver_num=\"" + std::to_string(newer) + "\"", "disable_dolby=\"yes\"") +
            "</config>");
    EXPECT_TRUE(data_->appData->bAppUpdate);
    EXPECT_TRUE(data_->appData->bMandatoryUpdate);
    EXPECT_TRUE(data_->appData->bDisableDolby);
    EXPECT_EQ(*data_->appData->strUpdateVersion, "2.2");
    EXPECT_EQ(*data_->appData->strAppstoreURL, "http://store.test/app");
    EXPECT_EQ(prompts_, 1);
    // 86400 seconds is one day, the delay after a reply that could be read.
    expectNextCheckAfter(86400);
}

TEST_F(UpdateCheckTest, AnEqualOrMissingVersionOffersNothing)
{
    uint32_t same = QZCommonKitsNB::versionNumberWithString("2.1.0");
    // The first round offers the running version's own number, the second has no ver_num at all;
    // neither counts as newer.
    for (const std::string &verNum : {"ver_num=\"" + std::to_string(same) + "\"", std::string()}) {
        SCOPED_TRACE(verNum);
        receive(element(verNum));
        EXPECT_FALSE(data_->appData->bAppUpdate);
        EXPECT_FALSE(data_->appData->bDisableDolby);
        // The descriptive texts are stored even when no update is offered.
        EXPECT_EQ(*data_->appData->strWhatIsNew, "fixes");
        EXPECT_EQ(prompts_, 0);
        EXPECT_EQ(data_->reportData->lResult, 0);
        // A value that no reply gives makes the next round prove that the result is written anew
        // and not left over.
        data_->reportData->lResult = 5;
        expectNextCheckAfter(86400);
        update_->requests = 1;
    }
}

TEST_F(UpdateCheckTest, TwoElementsGiveOneOutcomeFromTheLastComplete)
{
    uint32_t newer = QZCommonKitsNB::versionNumberWithString("3.0");
    // The second element has no more than a ver_str and is therefore incomplete. It neither
    // cancels the update found in the first nor adds a second notice or timer.
    receive("<c>" + element("ver_num=\"" + std::to_string(newer) + "\"") +
            "<lastest_version ver_str=\"9\"/></c>");
    EXPECT_TRUE(data_->appData->bAppUpdate);
    EXPECT_EQ(prompts_, 1);
    expectNextCheckAfter(86400);
}

TEST_F(UpdateCheckTest, FailuresKeepTheRecordAndRetryAfterTenMinutes)
{
    // The three rounds are an element lacking its other attributes, text that is not well-formed
    // XML, and a request that fails before any body arrives. The last goes to the failure
    // callback, not to the parser.
    for (const std::string &body :
         {std::string("<lastest_version ver_str=\"9\"/>"), std::string("<broken"), std::string()}) {
        SCOPED_TRACE(body);
        if (body.empty())
            update_->httpRequestDidFail(QZHttpRequest(),
                                        fnd::Error{"NSURLErrorDomain", -1004, "refused"});
        else
            receive(body);
        // No round may leave a version behind, not even the first, whose element does carry a
        // ver_str.
        EXPECT_FALSE(data_->appData->strUpdateVersion.has_value());
        EXPECT_EQ(prompts_, 0);
        EXPECT_EQ(data_->reportData->lResult, -1); // the check's report: the error's code
        data_->reportData->lResult = 5;
        expectNextCheckAfter(600);
        update_->requests = 1;
    }
}

TEST_F(UpdateCheckTest, AFileWithoutTheElementEndsTheChecks)
{
    // The file is well-formed but lacks the element, which is no failure: neither the ten-minute
    // retry nor the daily check is scheduled.
    receive("<config><other ver_str=\"2\"/></config>");
    EXPECT_EQ(fnd::RunLoop::main().timerCount(), 0u);
    // Ten days is well past both delays, so a check scheduled by either rule would show up as a
    // second request.
    fnd::RunLoop::main().advance(10LL * 86400 * 1000);
    EXPECT_EQ(update_->requests, 1);
}

} // namespace
