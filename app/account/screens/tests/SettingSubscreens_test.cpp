#include <atomic>
#include <thread>

#include "FeedbackViewController.h"
#include "NBLogicLocal.h"
#include "NBLogicReport.h"
#include "NBModularManager.h"
#include "SettingTaskNumViewController.h"
#include "SettingViewController.h"
#include "account_screens_fixture.h"
#include "fnd_dispatch.h"

namespace
{

// The local-download logic as the engine would answer it, recording which
// thread set the maximum.
class RecordingLocal : public NBLogicLocal
{
  public:
    uint32_t getDownloadEngineTaskNum() override { return count; }
    void setDownloadEngineTaskNum(uint32_t n) override
    {
        // Compared with the thread that built this object, so the recorder has to be created on
        // the main thread, as SetUp does.
        offMain = std::this_thread::get_id() != mainThread;
        count = n;
        sets++;
    }
    // Atomic because the setter runs on a worker while the test reads from the main thread. The
    // initial 2 is what puts the tick on the second row.
    std::atomic<uint32_t> count{2};
    std::atomic<int> sets{0};
    std::atomic<bool> offMain{false};
    std::thread::id mainThread = std::this_thread::get_id();
};

// Leaves each test with the settings panel open and the recorder in place; the feedback fixture
// builds on this state.
class SettingSubscreens : public accounttest::AccountScreenTest
{
  protected:
    void SetUp() override
    {
        AccountScreenTest::SetUp();
        local = std::make_shared<RecordingLocal>();
        // Has to be in place before the panel opens, so that the screens find the recorder's
        // count.
        NBSupportCore::shareSupportCore()->logicLayer->localLogic = local;
        defaults().setObject("FirstShowRootView", fnd::Value(false));
        layer->switchToRootViewController();
        layer->rootVC->settingAction(nullptr);
        wait(1);
        settings = std::dynamic_pointer_cast<SettingViewController>(layer->settingVC);
    }
    // Pumps the main loop until the worker's step has run.
    void settleWorkers()
    {
        // Gives up after 30 and fails, so a stuck worker cannot hang the run.
        ASSERT_TRUE(
            fnd::RunLoop::main().runUntil([] { return fnd::dispatchGlobalBusy() == 0; }, 30));
    }
    std::shared_ptr<RecordingLocal> local;
    std::shared_ptr<SettingViewController> settings;
};

TEST_F(SettingSubscreens, TaskNumberGoesToTheEngineOffTheMainThread)
{
    settings->downloadNumAction(nullptr);
    auto screen = std::dynamic_pointer_cast<SettingTaskNumViewController>(layer->settingTaskNumVC);
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->view()->superview(), settings->view());
    EXPECT_EQ(screen->twoTaskL->text(), "√");
    EXPECT_EQ(screen->oneTaskL->text() + screen->threeTaskL->text(), "");
    struct Case {
        std::string shown; // the settings label before the choice
        uint32_t chosen;
        int32_t previous;
    };
    // The previous value is taken from the label's text: "2" gives 2, "3" gives 3 even though 3 is
    // chosen again, and "--", which is no number, is reported as 1.
    const Case cases[] = {{"2", 3, 2}, {"3", 3, 3}, {"--", 1, 1}};
    for (const Case &c : cases) {
        settings->taskNumL->setText(c.shown);
        // Emptied for each case, so the comparison below proves that a choice reports exactly one
        // event.
        events.clear();
        if (c.chosen == 1)
            screen->selectOneTaskAction(nullptr);
        else
            screen->selectThreeTaskAction(nullptr);
        EXPECT_EQ(loading(layer->rootVC->view()), "操作中...");
        EXPECT_EQ(events, std::vector<int32_t>{46});
        EXPECT_EQ(data().reportData->iActionParam1, 1);
        EXPECT_EQ(data().reportData->iActionParam2, c.previous) << c.shown;
        EXPECT_EQ(data().reportData->iActionParam3, int32_t(c.chosen));
        // The label changes at once, before the worker has run; only the loading message waits for
        // the engine.
        EXPECT_EQ(settings->taskNumL->text(), std::to_string(c.chosen));
        settleWorkers();
        EXPECT_EQ(local->count, c.chosen);
        EXPECT_TRUE(local->offMain);
        EXPECT_FALSE(loading(layer->rootVC->view())) << "removed once the engine answered";
    }
    screen->backAction(nullptr);
    wait(0.3);
    EXPECT_FALSE(layer->settingTaskNumVC);
    // The local pointer keeps the screen alive after the layer has let go of it, so its view can
    // still be examined.
    EXPECT_FALSE(screen->view()->superview());
}

class FeedbackScreen : public SettingSubscreens
{
  protected:
    void SetUp() override
    {
        SettingSubscreens::SetUp();
        settings->feedbackAction(nullptr);
        feedback = std::dynamic_pointer_cast<FeedbackViewController>(layer->feedbackVC);
    }
    std::shared_ptr<FeedbackViewController> feedback;
};

TEST_F(FeedbackScreen, TypingStopsBelow256Bytes)
{
    ui::Driver d(window);
    d.tap(*feedback->feedbackTextView);
    EXPECT_EQ(feedback->feedbackTextView->text(), FeedbackViewController::kPlaceholder);
    // The limit counts UTF-8 bytes, not characters: 252 plus the 3 bytes of one Chinese character
    // makes 255, and one more letter would reach 256.
    d.type(std::string(252, 'a'));
    EXPECT_EQ(feedback->feedbackTextView->text(), std::string(252, 'a')) << "the placeholder went";
    d.type("中"); // 255 bytes
    EXPECT_EQ(feedback->feedbackTextView->text().size(), 255u);
    d.type("b"); // 256: refused
    EXPECT_EQ(feedback->feedbackTextView->text().size(), 255u);
    EXPECT_EQ(boxTitle(), NBMessageDescription::descriptionByCode(604));
    QZCommonKits::killCurrentMessageBox();
    // Removes the whole three-byte character, which takes the text from 255 bytes back to 252.
    d.deleteBackward();
    EXPECT_EQ(feedback->feedbackTextView->text(), std::string(252, 'a'));
    // The insertion is refused as a whole: its first character alone would have fitted at 255
    // bytes, yet the text stays at 252.
    d.type("中文"); // a paste reaching 258 bytes
    EXPECT_EQ(feedback->feedbackTextView->text().size(), 252u);
}

TEST_F(FeedbackScreen, ChecksBeforeSending)
{
    struct Case {
        std::string text, contact;
        std::string title; // the message shown; "" when sent
    };
    const std::string m606 = NBMessageDescription::descriptionByCode(606);
    const std::string m608 = NBMessageDescription::descriptionByCode(608);
    // The placeholder and pure white space count as no text. A contact may be empty, a number or a
    // mail address, but not letters followed by digits. The long address has 251 + 5 = 256 bytes.
    // The sent texts differ from each other because a repeat of the last one is refused.
    const Case cases[] = {
        {FeedbackViewController::kPlaceholder, "", m606},
        {" \n \n", "12345", m606},
        {"good", "qq12345", m608},
        {"good", std::string(251, '1') + "@x.cn", m608}, // 256 bytes
        {std::string(256, 'a'), "", "发送失败"},
        {"good", "12345", ""},
        {"good too", "me@example.com", ""},
        {"good three", "", ""},
    };
    for (const Case &c : cases) {
        feedback->feedbackTextView->setText(c.text);
        feedback->contactTextField->setText(c.contact);
        // Nothing may have been sent yet, in which case the size counts as 0. A refused case must
        // leave this size unchanged.
        size_t sentBefore = NBSupportCore::shareSupportCore()
                                ->logicLayer->reportLogic->strFeedback()
                                .value_or("")
                                .size();
        feedback->sendAction(nullptr);
        if (c.title.empty()) {
            EXPECT_EQ(NBSupportCore::shareSupportCore()->logicLayer->reportLogic->strFeedback(),
                      c.text);
        } else {
            EXPECT_EQ(boxTitle(), c.title) << c.text << " / " << c.contact;
            EXPECT_EQ(NBSupportCore::shareSupportCore()
                          ->logicLayer->reportLogic->strFeedback()
                          .value_or("")
                          .size(),
                      sentBefore);
        }
        QZCommonKits::killCurrentMessageBox();
        wait(1);
        // A second box can come up during the wait; closing it keeps it from being read as the
        // next case's message.
        QZCommonKits::killCurrentMessageBox();
    }
}

TEST_F(FeedbackScreen, AnswersBecomeMessages)
{
    feedback->feedbackTextView->setText("hello");
    feedback->contactTextField->setText("12345");
    // The answer is posted directly, without a send, which tests the screen's reaction by itself:
    // success empties both fields.
    post("sendFeedbackResult:");
    EXPECT_EQ(boxTitle(), NBMessageDescription::descriptionByCode(603));
    EXPECT_EQ(feedback->feedbackTextView->text(), FeedbackViewController::kPlaceholder);
    EXPECT_EQ(feedback->contactTextField->text(), "");
    post("sendFeedbackResult:", error(-1));
    EXPECT_EQ(boxTitle(), NBMessageDescription::descriptionByCode(605));
    // The report logic refuses the text it sent last: 607.
    feedback->feedbackTextView->setText("same text");
    feedback->sendAction(nullptr);
    wait(1);
    QZCommonKits::killCurrentMessageBox();
    // Filled in again so that the second send carries the same text, whatever the first one did to
    // the field.
    feedback->feedbackTextView->setText("same text");
    feedback->sendAction(nullptr);
    EXPECT_EQ(boxTitle(), NBMessageDescription::descriptionByCode(607));
    EXPECT_EQ(feedback->feedbackTextView->text(), "same text") << "kept for another try";
    EXPECT_FALSE(loading(layer->rootVC->view()));
}

TEST_F(FeedbackScreen, LeavingDropsTheText)
{
    feedback->feedbackTextView->setText("draft");
    feedback->backAction(nullptr);
    wait(0.3);
    EXPECT_FALSE(layer->feedbackVC);
    settings->feedbackAction(nullptr);
    auto again = std::dynamic_pointer_cast<FeedbackViewController>(layer->feedbackVC);
    ASSERT_TRUE(again);
    // The fixture still holds the old screen, so its address cannot be reused and a difference
    // proves that a new one was built.
    EXPECT_NE(again, feedback);
    EXPECT_EQ(again->feedbackTextView->text(), FeedbackViewController::kPlaceholder);
}

} // namespace
