/*
 * Exercises the settings panel and the user info panel through their own actions on the main
 * screen, from labels and switches to logout. A test writes the records and defaults first and
 * opens the panel afterwards, because the labels and switches are checked against what was stored
 * at opening. It then acts on the panel and checks the records, the reported events and the
 * message box. The layer owns an open panel and releases it on closing, so reopening shows which
 * state outlives the panel. Waits after opening and closing let the movement end.
 */
#include "SettingViewController.h"

#include "NBLogicLocal.h"
#include "NBLogicPrivPassword.h"
#include "NBModularManager.h"
#include "UserInfoViewController.h"
#include "account_screens_fixture.h"
#include "ui_button.h"
#include "ui_dump.h"

namespace
{

// Starts each test on the main screen with no panel open; the helpers below open one and return
// it.
class SettingsPanel : public accounttest::AccountScreenTest
{
  protected:
    void SetUp() override
    {
        AccountScreenTest::SetUp();
        screen("VaveriViewController", {"clearAllFilters"});
        startCore(1); // the offline screen stand-in is made by the UI layer
        NBSupportCore::shareSupportCore()->modularManager = std::make_shared<NBModularManager>();
        vaveri = screens["VaveriViewController"];
        NBCurrentUILayer() = layer;
        defaults().setObject("FirstShowRootView", fnd::Value(false)); // no first-use mask
        layer->switchToRootViewController();
        wait(1);
    }
    // Goes through the main screen's action as a user would. The result is null if no settings
    // panel came up.
    std::shared_ptr<SettingViewController> openSettings()
    {
        layer->rootVC->settingAction(nullptr);
        wait(1);
        return std::dynamic_pointer_cast<SettingViewController>(layer->settingVC);
    }
    std::shared_ptr<UserInfoViewController> openUserInfo()
    {
        layer->rootVC->showUserAction(nullptr);
        wait(1);
        return std::dynamic_pointer_cast<UserInfoViewController>(layer->userInfoVC);
    }
    void flip(ui::Switch &s)
    {
        // A real tap rather than setOn(), so that the switch's action runs and writes its keys.
        ui::Driver(window).tap(s);
        wait(0.1);
    }
    std::shared_ptr<appuitest::TestScreen> vaveri;
};

TEST_F(SettingsPanel, LabelsComeFromTheRecords)
{
    struct Case {
        NBText nickname;
        uint64_t cloudUsed, cloudTotal, offlineUsed, offlineTotal;
        const char *name, *cloud, *offline;
    };
    // Sizes step by 1024: 512 stays in bytes, 1024 gives 1.0K and 1 << 20 gives 1.0M. A missing
    // nickname and a cloud total of 0 each have a text of their own, while an offline total of 0
    // shows 0B/0B even though 5 bytes are in use.
    const Case cases[] = {
        {std::nullopt, 0, 0, 5, 0, "昵称为空", "没有获取到空间大小", "0B/0B"},
        {"demo", 1024, 2048, 512, 1 << 20, "demo", "1.0K / 2.0K", "512B / 1.0M"},
    };
    for (const Case &c : cases) {
        data().userData->strNickname = c.nickname;
        data().walkboxData->ullCloudUsedSpace = c.cloudUsed;
        data().walkboxData->ullCloudTotalSpace = c.cloudTotal;
        data().vaveriData->ullVaveriUsedSpace = c.offlineUsed;
        data().vaveriData->ullVaveriTotalSpace = c.offlineTotal;
        auto settings = openSettings();
        ASSERT_TRUE(settings);
        EXPECT_EQ(settings->usernameL->text(), c.name);
        EXPECT_EQ(settings->userSpaceL->text(), c.cloud);
        EXPECT_EQ(settings->vaveriSpaceL->text(), c.offline);
        settings->completeAction(nullptr);
        wait(1);
        // The local pointer still holds the panel here; what is checked is that the layer has
        // dropped its own.
        EXPECT_FALSE(layer->settingVC) << "released when the panel closes";
        auto info = openUserInfo();
        ASSERT_TRUE(info);
        EXPECT_EQ(info->usernameL->text(), c.name);
        EXPECT_EQ(info->userSpaceL->text(), c.cloud);
        EXPECT_EQ(info->vaveriSpaceL->text(), c.offline);
        info->completeAction(nullptr);
        wait(1);
    }
    // Without a version in the record, the label shows a fixed text instead of staying blank.
    EXPECT_EQ(openSettings()->appVersionL->text(),
              data().appData->strAppVersion.value_or("为空！"));
}

// Every row, down to the logout button, shows whole on the screen as the
// panel opens, without a scroll.
TEST_F(SettingsPanel, EveryRowShowsWholeOnTheScreen)
{
    auto settings = openSettings();
    ASSERT_TRUE(settings);
    ui::Driver d(window);
    for (const char *text : {"帐号", "给我们评分", "版本", "注销登录"}) {
        auto view = d.findByText(text);
        ASSERT_TRUE(view) << text;
        // A label is measured by its parent, the row that holds it, while a button is measured by
        // itself. Otherwise a row cut off below its text would pass.
        const ui::View &box = view->superview() && !dynamic_cast<ui::Button *>(view.get())
                                  ? *view->superview()
                                  : *view;
        // Converted to window coordinates, since a position inside the row says nothing about the
        // edges of the screen.
        const ui::Rect at = box.convertRectToView(box.bounds(), window.get());
        EXPECT_GE(at.minY(), 0) << text;
        EXPECT_LE(at.maxY(), window->bounds().height()) << text;
    }
}

TEST_F(SettingsPanel, SwitchesWriteTheirKeysAndEvents)
{
    data().userData->ullUserId = 42;
    // An entry for another account, 7, is stored beforehand to show that writing the entry of user
    // 42 adds to the dictionary and does not replace it.
    defaults().setObject("vaverispeedup", fnd::Value(fnd::Dictionary{{"7", fnd::Value(true)}}));
    // Both records are set before the panel opens, so that the switches start on and the first
    // flip turns them off.
    data().appData->bVaveriSpeedUp = true;
    data().appData->bWebStringFilterEnable = true;
    auto settings = openSettings();
    ASSERT_TRUE(settings->vaveriSwitch->isOn());
    ASSERT_TRUE(settings->optimizeSwitch->isOn());
    int reloads = 0;
    // The callback refers to a local counter, so the observer has to be removed before this test
    // returns.
    fnd::NotificationCenter::defaultCenter().addObserver(
        this, "reloadDataByFilterWebName", [&](const fnd::Notification &) { reloads++; });

    flip(*settings->vaveriSwitch);
    EXPECT_FALSE(data().appData->bVaveriSpeedUp);
    fnd::Value speedUp = defaults().objectForKey("vaverispeedup");
    EXPECT_FALSE(speedUp["42"].asBool());
    EXPECT_TRUE(speedUp["7"].asBool()) << "other accounts keep their entry";
    // The reported value runs opposite to the switch: turning it off reports 1. The optimize
    // switch does the same in iActionPromoter, with 1 for off and 0 for on.
    EXPECT_EQ(data().reportData->iUserChoice, 1);
    EXPECT_EQ(data().reportData->lResult, 0);
    EXPECT_EQ(events.back(), 37);

    flip(*settings->optimizeSwitch);
    EXPECT_FALSE(data().appData->bWebStringFilterEnable);
    EXPECT_FALSE(defaults().objectForKey("WebStringFilter").asBool());
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(data().reportData->iActionPromoter, 1);
    EXPECT_EQ(data().reportData->iActionParam1, 1);
    EXPECT_EQ(events.back(), 45);
    flip(*settings->optimizeSwitch);
    EXPECT_TRUE(defaults().objectForKey("WebStringFilter").asBool());
    EXPECT_EQ(data().reportData->iActionPromoter, 0);
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
}

TEST_F(SettingsPanel, PasscodeSwitchOpensThePasscodeScreen)
{
    auto settings = openSettings();
    EXPECT_FALSE(settings->passwordSwitch->isOn());
    flip(*settings->passwordSwitch);
    ASSERT_TRUE(settings->privateVC);
    EXPECT_EQ(settings->privateVC->passWordViewStyle(), NBPrivPasswordSet);
    EXPECT_EQ(settings->privateVC->view()->superview(), layer->rootVC->view());
    ui::Driver(window).tap(*settings->privateVC->cancelBtn);
    EXPECT_FALSE(settings->passwordSwitch->isOn()) << "a cancelled change flips back";
    // The panel keeps the passcode screen object after a cancel, but the view is unloaded.
    EXPECT_FALSE(settings->privateVC->isViewLoaded());
}

TEST_F(SettingsPanel, BufferCaptionAndClearing)
{
    auto settings = openSettings();
    EXPECT_EQ(settings->bufferSizeL->text(), "清除缓存（0B）");
    settings->clearCasheAction(nullptr);
    EXPECT_EQ(settings->bufferSizeL->text(), "正在清除");
    // The button is held weakly, hence the lock(). It is disabled while a clearing runs.
    EXPECT_FALSE(settings->cleanCacheBtn.lock()->isEnabled());
    // The buffer module clears on a thread of its own and answers on the
    // loop (no buffer folder is set here: an error).
    ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return !data().bufferData->bIsNoClean; }, 30));
    EXPECT_EQ(boxTitle(), "清除缓存失败");
    EXPECT_EQ(settings->bufferSizeL->text(), "正在清除") << "left until the next showing";
}

TEST_F(SettingsPanel, RatingHidesTheMarkForGoodAndOpensTheStoreWhenConfigured)
{
    EXPECT_FALSE(openSettings()->tipsImageView->isHidden()) << "shown on the first opening";
    layer->rootVC->hideViewFromBottom();
    wait(1);
    defaults().setObject(kNBAppStoreHostKey, fnd::Value("store.example"));
    defaults().setObject(kNBAppStoreIdKey, fnd::Value("123"));
    auto settings = openSettings();
    // Opening the panel a second time does not use up the mark; only the rating action hides it.
    EXPECT_FALSE(settings->tipsImageView->isHidden());
    settings->scoreAction(nullptr);
    EXPECT_TRUE(settings->tipsImageView->isHidden());
    // The link is put together from the two defaults set above, the host and the id.
    EXPECT_EQ(ui::Application::shared().openedURLs().back(),
              "itms-apps://store.example/WebObjects/MZStore.woa/wa/viewContentsUserReviews"
              "?type=Purple+Software&id=123");
    EXPECT_EQ(boxTitle(), "") << "opened: nothing to say";
    // A desktop with no program for store links: a box says the link could
    // not be opened, instead of nothing happening.
    ui::Application::setDesktopSession(true);
    // The desktop setting belongs to the application as a whole, so it is switched back straight
    // after the action to keep it out of the later steps.
    settings->scoreAction(nullptr);
    ui::Application::setDesktopSession(false);
    EXPECT_EQ(boxTitle(), "无法打开链接");
    QZCommonKits::killCurrentMessageBox();
    // No store configured: the same.
    defaults().removeObjectForKey(kNBAppStoreHostKey);
    // The id is still stored, so a missing host alone is enough to end in the message.
    settings->scoreAction(nullptr);
    EXPECT_EQ(boxTitle(), "无法打开链接");
    QZCommonKits::killCurrentMessageBox();
    settings->completeAction(nullptr);
    wait(1);
    // This is a newly built panel, so the hidden mark must have been remembered outside the old
    // one.
    EXPECT_TRUE(openSettings()->tipsImageView->isHidden()) << "never comes back";
}

TEST_F(SettingsPanel, TaskNumberLabel)
{
    class FixedLocal : public NBLogicLocal
    {
      public:
        uint32_t getDownloadEngineTaskNum() override { return count; }
        uint32_t count = 0;
    };
    auto local = std::make_shared<FixedLocal>();
    NBSupportCore::shareSupportCore()->logicLayer->localLogic = local;
    for (uint32_t count : {0u, 1u, 2u}) {
        // Set before the panel opens, as the label is filled from the engine's count at that
        // point.
        local->count = count;
        auto settings = openSettings();
        // A count of 0 from the engine shows as 3, while 1 and 2 show as they are.
        EXPECT_EQ(settings->taskNumL->text(), count ? std::to_string(count) : "3");
        settings->completeAction(nullptr);
        wait(1);
    }
}

// Logout from either panel, confirmed or not.
TEST_F(SettingsPanel, LogoutReturnsToTheLoginScreen)
{
    struct Case {
        bool fromUserInfo;
        int button;
    };
    // Button 0 leaves the user logged in and button 1 confirms the logout; each is tried from both
    // panels.
    for (const Case c : {Case{false, 0}, Case{false, 1}, Case{true, 0}, Case{true, 1}}) {
        // A confirmed logout leaves the login screen in the window, so every case first goes back
        // to the main screen.
        layer->switchToRootViewController();
        data().userData->strNickname = "demo";
        data().userData->enumLoginState = NBLoginStateOnline;
        int filtersBefore = vaveri->count("clearAllFilters");
        ui::ViewControllerPtr panel;
        if (c.fromUserInfo) {
            auto info = openUserInfo();
            info->logoutAction(nullptr);
            // Holds the panel beyond its release by the layer, so that its label and view can
            // still be read after the logout.
            panel = info;
        } else {
            auto settings = openSettings();
            settings->logoutAction(nullptr);
            panel = settings;
        }
        EXPECT_EQ(boxTitle(), "注销登录");
        EXPECT_EQ(boxMessage(), "注销后，本地文件不会删除，下次登录后可继续查看。");
        // The whole message shows, wrapped.
        const std::string box = ui::dumpViewTree(*currentBox());
        // The dump would show a cut text by the word cut, and the lines field right after the end
        // of the message shows that it was wrapped.
        EXPECT_EQ(box.find(" cut"), std::string::npos) << box;
        EXPECT_NE(box.find("继续查看。\" lines="), std::string::npos) << box;
        ASSERT_TRUE(answer(currentBox(), c.button));
        auto label = c.fromUserInfo
                         ? std::dynamic_pointer_cast<UserInfoViewController>(panel)->usernameL
                         : std::dynamic_pointer_cast<SettingViewController>(panel)->usernameL;
        if (c.button == 0) {
            EXPECT_EQ(window->rootViewController(), layer->rootVC);
            EXPECT_EQ(label->text(), "demo");
        } else {
            EXPECT_NE(window->rootViewController(), layer->rootVC);
            EXPECT_TRUE(layer->loginVC);
            EXPECT_EQ(label->text(), "") << "emptied by the logout";
            EXPECT_EQ(data().userData->enumLoginState, NBLoginStateLoggedOut);
            // Only a logout confirmed in the user info panel clears the filters, and it does so
            // once.
            EXPECT_EQ(vaveri->count("clearAllFilters") - filtersBefore, c.fromUserInfo ? 1 : 0);
            // Either panel is hidden and released: the next login does not
            // find it over the main screen.
            wait(1);
            EXPECT_FALSE(c.fromUserInfo ? layer->userInfoVC : layer->settingVC);
            EXPECT_FALSE(panel->view()->superview());
        }
        // After a refused logout the panel is still open, and it has to be closed before the next
        // case opens another.
        layer->rootVC->hideViewFromBottom();
        wait(1);
    }
}

TEST_F(SettingsPanel, MemberBadgeFollowsTheRecord)
{
    for (bool vip : {true, false}) {
        // Set before opening, which is when the badge is first checked; the login answer posted
        // below must leave it in step with the record.
        data().userData->bVip = vip;
        auto info = openUserInfo();
        EXPECT_EQ(info->vipMarkImage.lock()->isHidden(), !vip);
        post("rspLogin:");
        EXPECT_EQ(info->vipMarkImage.lock()->isHidden(), !vip);
        info->completeAction(nullptr);
        wait(1);
    }
}

} // namespace
