// The main screen and its panels headless on the virtual clock: the first
// tab with and without network, the new-task badge, the overlays and the
// tips mark, the user's picture, the reset after a logout, the panels'
// geometry, closed blocks, swipes and the animation gate, and the pixels of
// the dim layer and the badge.
#include "app_ui_fixture.h"

#include "NBLogicLogin.h"
#include "UIImage+QZUI.h"
#include "UIView+QZUI.h"
#include "ui_renderer.h"
#include "ui_test_support.h"

namespace
{

using appuitest::AppUiTest;
using appuitest::expectHintArrowOn;
using appuitest::TestScreen;

class MainScreen : public AppUiTest
{
  protected:
    // The main screen as the window's root, its view loaded; the first-use
    // overlays, which cover the screen, already seen unless asked for.
    RootViewController &root(bool overlays = false)
    {
        if (!overlays)
            for (const char *key :
                 {"FirstShowRootView", "FirstShowVaveriView", "FirstShowDetectView"})
                defaults().setObject(key, fnd::Value(false));
        if (window->rootViewController() != layer->rootVC) {
            layer->switchToRootViewController();
            wait(1);
        }
        return *layer->rootVC;
    }
    static ui::Rect onScreen(const ui::View &view)
    {
        return view.convertRectToView(view.bounds(), nullptr);
    }
    static ui::ViewPtr sized(double w, double h, ui::Point at = {0, 0})
    {
        return std::make_shared<ui::View>(ui::Rect(at.x, at.y, w, h));
    }
};

TEST_F(MainScreen, FirstTabFollowsTabToGoAndTheNetwork)
{
    struct Case {
        int32_t network;
        std::optional<int> stored;
        int32_t selected;
    } cases[] = {{1, 2, NBRootFeatureVod},
                 {1, 1, NBRootFeatureVaveri},
                 {1, 3, NBRootFeatureLocal},
                 {1, 7, NBRootFeatureWalkbox},
                 {1, std::nullopt, NBRootFeatureWalkbox},
                 {0, 2, NBRootFeatureLocal},
                 {0, 0, NBRootFeatureLocal}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.network) + " " + std::to_string(c.stored.value_or(-1)));
        startCore(c.network);
        screen("VodViewController");
        screen("LocalViewController");
        startCore(c.network); // the screens are made at construction
        if (c.stored)
            defaults().setObject("tabToGo", fnd::Value(*c.stored));
        else
            defaults().removeObjectForKey("tabToGo");
        RootViewController &main = root();
        EXPECT_EQ(main.eSelectedView, c.selected);
        EXPECT_EQ(defaults().integerForKey("tabToGo"), c.selected);
        const ui::Button *selected = c.selected == NBRootFeatureVod      ? main.vodBtn.get()
                                     : c.selected == NBRootFeatureLocal  ? main.localBtn.get()
                                     : c.selected == NBRootFeatureVaveri ? main.vaveriBtn.get()
                                                                         : main.walkboxBtn.get();
        for (const auto &tab : {main.walkboxBtn, main.vaveriBtn, main.vodBtn, main.localBtn})
            EXPECT_EQ(tab->isSelected(), tab.get() == selected);
        // Built screens show in the content area; the others stay absent.
        ui::ViewControllerPtr shown = c.selected == NBRootFeatureVod     ? layer->vodVC
                                      : c.selected == NBRootFeatureLocal ? layer->localVC
                                                                         : nullptr;
        EXPECT_EQ(main.currentView, shown ? shown->view() : nullptr);
        if (shown) {
            EXPECT_EQ(main.currentView->superview(), main.switchView);
        }
    }
}

// A feature screen hears that it shows and hides: on a tab switch, and
// while a full-screen screen covers the main screen (its row menus close).
TEST_F(MainScreen, FeatureScreensHearWhenTheyShowAndHide)
{
    screen("VaveriViewController");
    screen("LocalViewController");
    startCore(1); // the screens are made at construction
    defaults().setObject("tabToGo", fnd::Value(1));
    RootViewController &main = root();
    auto vaveri = screens["VaveriViewController"];
    auto local = screens["LocalViewController"];
    ASSERT_TRUE(vaveri && local);
    EXPECT_TRUE(vaveri->isAppeared()) << "the first tab shows with the main screen";
    EXPECT_FALSE(local->isAppeared());

    ui::Driver(window).tap(*main.localBtn);
    EXPECT_FALSE(vaveri->isAppeared());
    EXPECT_TRUE(local->isAppeared());

    auto cover = std::make_shared<TestScreen>("Cover", ui::Rect(0, 0, 1024, 768),
                                              std::vector<std::string>{});
    main.presentViewController(cover, false);
    wait(1);
    EXPECT_FALSE(local->isAppeared()) << "covered";
    cover->dismissViewController(false);
    wait(1);
    EXPECT_TRUE(local->isAppeared());
    EXPECT_FALSE(vaveri->isAppeared());

    ui::Driver(window).tap(*main.vaveriBtn);
    EXPECT_TRUE(vaveri->isAppeared());
    EXPECT_FALSE(local->isAppeared());
}

// The first-use hints have fixed places: each arrow drawn in a hint's
// picture ends on the control the hint names, and a tap there reaches it.
TEST_F(MainScreen, HintArrowsEndOnTheControlsTheyName)
{
    data().userData->bVip = true; // the find-resource button takes taps
    RootViewController &main = root();
    struct Case {
        size_t hint;
        ui::Point tip; // in the picture
        ui::ViewPtr target;
    } cases[] = {{0, {6, 35}, main.walkboxBtn},
                 {0, {6, 105}, main.vaveriBtn},
                 {2, {211, 3}, main.findResourceBtn.lock()}};
    for (const Case &c : cases)
        expectHintArrowOn(c.hint, c.tip, c.target, *main.view());
}

TEST_F(MainScreen, NewTaskBadgeCountsUntilTheLocalTabOpens)
{
    RootViewController &main = root();
    EXPECT_TRUE(main.downloadTaskNumView->isHidden());
    for (int i = 0; i < 3; i++)
        post("createDownloadTaskSuccess");
    EXPECT_FALSE(main.downloadTaskNumView->isHidden());
    EXPECT_EQ(main.downloadTaskNumLabel->text(), "3");

    ui::Driver(window).tap(*main.localBtn);
    EXPECT_EQ(main.eSelectedView, NBRootFeatureLocal);
    EXPECT_TRUE(main.downloadTaskNumView->isHidden());
    // Counted while the local tab shows, too.
    post("createDownloadTaskSuccess");
    EXPECT_FALSE(main.downloadTaskNumView->isHidden());
    EXPECT_EQ(main.downloadTaskNumLabel->text(), "1");

    // The badge as drawn: red behind white text.
    ui::ImagePtr shot = ui::Window::renderScreen();
    ui::Rect badge = onScreen(*main.downloadTaskNumView);
    EXPECT_TRUE(uitest::PixelIs(*shot, int(badge.origin.x + 3), int(badge.midY()),
                                ui::Color::rgba(0.86, 0.16, 0.16)));
    int white = 0;
    for (int y = int(badge.origin.y); y < int(badge.origin.y + badge.size.height); y++)
        for (int x = int(badge.origin.x); x < int(badge.origin.x + badge.size.width); x++)
            white += shot->pixelAt(x, y).green > 0.8;
    EXPECT_GT(white, 5) << "the digit is drawn";
}

TEST_F(MainScreen, OverlaysShowOnceAndTheTipsMarkFollowsItsRules)
{
    RootViewController &main = root(true);
    // The root overlay at view load, once.
    ASSERT_TRUE(main.maskGuideViewController);
    EXPECT_EQ(main.maskGuideViewController->view()->superview(), main.view());
    EXPECT_FALSE(defaults().boolForKey("FirstShowRootView"));
    main.vaveriAction(main.vaveriBtn.get());
    EXPECT_FALSE(defaults().boolForKey("FirstShowVaveriView"));
    int queued = main.maskGuideViewController->queuedChain();
    EXPECT_EQ(queued, 1) << "asked while the root overlay shows";
    // Tapped away, the controller goes; the offline tab again asks nothing.
    for (int i = 0; i < 10 && main.maskGuideViewController; i++)
        main.maskGuideViewController->tapMaskAction();
    EXPECT_FALSE(main.maskGuideViewController);
    main.vaveriAction(main.vaveriBtn.get());
    EXPECT_FALSE(main.maskGuideViewController);

    // Tips: shown at the first start, stored YES; NO hides it unless an
    // update exists.
    EXPECT_FALSE(main.tipsImageView->isHidden());
    EXPECT_TRUE(defaults().boolForKey("TipsImageShow"));
    defaults().setObject("TipsImageShow", fnd::Value(false));
    main.refreshTipsImageView();
    EXPECT_TRUE(main.tipsImageView->isHidden());
    data().appData->bAppUpdate = true;
    main.refreshTipsImageView();
    EXPECT_FALSE(main.tipsImageView->isHidden());
}

TEST_F(MainScreen, FindResourceFollowsTheOfflineRightAndShowsItsOverlayOnce)
{
    screen("DetectViewController", {}, {0, 0, 944, 748});
    data().userData->bVip = false;
    RootViewController &main = root();
    ASSERT_TRUE(main.findResourceBtn.lock());
    EXPECT_FALSE(main.findResourceBtn.lock()->isEnabled());
    // Granted: enabled at the next appearance.
    data().userData->bVip = true;
    layer->switchToLoginViewController();
    layer->switchToRootViewController();
    EXPECT_TRUE(main.findResourceBtn.lock()->isEnabled());

    defaults().setObject("FirstShowDetectView", fnd::Value(true));
    main.findResourceAction(main.findResourceBtn.lock().get());
    EXPECT_FALSE(main.maskGuideViewController) << "only once the panel is in";
    wait(0.5);
    ASSERT_TRUE(layer->detectVC);
    EXPECT_EQ(onScreen(*layer->detectVC->view()).origin.x, 80);
    ASSERT_TRUE(main.maskGuideViewController);
    EXPECT_FALSE(defaults().boolForKey("FirstShowDetectView"));
    for (int i = 0; i < 10 && main.maskGuideViewController; i++)
        main.maskGuideViewController->tapMaskAction();
    main.hideBottomLayerRightView();
    wait(0.5);
    main.findResourceAction(nullptr);
    wait(0.5);
    EXPECT_FALSE(main.maskGuideViewController);
}

// The offline list's hints point at its controls: never over a panel that
// covers them, shown once the panel has closed.
TEST_F(MainScreen, OfflineHintsWaitForThePanelOverTheList)
{
    screen("VaveriViewController");
    RootViewController &main = root();
    defaults().setObject("FirstShowVaveriView", fnd::Value(true));
    main.showMiddleLayerRightView(sized(600, 768), nullptr);
    wait(0.5);
    main.vaveriAction(main.vaveriBtn.get());
    EXPECT_FALSE(main.maskGuideViewController) << "not over the panel";
    EXPECT_TRUE(defaults().boolForKey("FirstShowVaveriView"));
    main.hideMiddleLayerRightView();
    wait(0.5);
    ASSERT_TRUE(main.maskGuideViewController);
    EXPECT_EQ(main.maskGuideViewController->view()->superview(), main.view());
    EXPECT_FALSE(defaults().boolForKey("FirstShowVaveriView"));

    // A panel opened over the list while its hint shows (the file list of
    // a task opened by code) puts the hint off until it closes.
    main.maskGuideViewController->tapMaskAction();
    ASSERT_TRUE(main.maskGuideViewController);
    EXPECT_EQ(main.maskGuideViewController->currentHint(),
              MaskGuideViewController::kVaveriSearchHint);
    auto hints = main.maskGuideViewController->view();
    main.showMiddleLayerRightView(sized(600, 768), nullptr);
    wait(0.5);
    EXPECT_FALSE(hints->superview());
    EXPECT_FALSE(main.maskGuideViewController);
    main.hideMiddleLayerRightView();
    wait(0.5);
    ASSERT_TRUE(main.maskGuideViewController);
    EXPECT_EQ(main.maskGuideViewController->currentHint(),
              MaskGuideViewController::kVaveriVideoHint);
}

TEST_F(MainScreen, LanSharePanelReachesTheWindowsBottom)
{
    // The window has no status bar: a panel a status bar's height short
    // would leave a strip of the dim layer under it.
    screen("WirelessShareGuideViewController");
    defaults().setObject("HadGetWirelessHost", fnd::Value(false));
    RootViewController &main = root();
    main.wirelessShareAction(main.wirelessShareBtn.get());
    wait(0.5);
    ASSERT_TRUE(layer->wirelessShareVC);
    ui::Rect panel = onScreen(*layer->wirelessShareVC->view());
    ui::Rect window = onScreen(*main.view());
    EXPECT_EQ(panel.origin.y, window.origin.y);
    EXPECT_EQ(panel.origin.y + panel.size.height, window.origin.y + window.size.height);
    EXPECT_EQ(panel.origin.x + panel.size.width, window.origin.x + window.size.width);
}

TEST_F(MainScreen, UserPictureFallsBackToTheDefault)
{
    RootViewController &main = root();
    ui::ImagePtr fallback = main.userFaceImageView->image();
    ASSERT_TRUE(fallback);
    auto sameAsDefault = [&] {
        ui::ImagePtr now = main.userFaceImageView->image();
        return now && now->size() == fallback->size() &&
               uitest::SameColor(now->pixelAt(28, 22), fallback->pixelAt(28, 22));
    };
    ui::ImagePtr face = ui::Image::withColor(ui::Color::greenColor(), {40, 40});
    fnd::Data png = face->pngData();
    home.write("face.png", std::string(png.begin(), png.end()));
    home.write("broken.png", "not a picture");
    data().userData->strUserFacePath = home.file("face.png");
    post("notificationGetUserPictureSuccess");
    EXPECT_TRUE(uitest::PixelIs(*main.userFaceImageView->image(), 5, 5, ui::Color::greenColor()));
    // A failed login changes nothing; a successful one reads the path again.
    data().userData->strUserFacePath = home.file("broken.png");
    post("rspLogin:", fnd::Value(fnd::Error{"NBGqmErrorDomain", 5, ""}));
    EXPECT_TRUE(uitest::PixelIs(*main.userFaceImageView->image(), 5, 5, ui::Color::greenColor()));
    post("rspLogin:");
    EXPECT_TRUE(sameAsDefault()) << "an unreadable file";
    data().userData->strUserFacePath = home.file("missing.png");
    post("notificationGetUserPictureSuccess");
    EXPECT_TRUE(sameAsDefault()) << "a missing file";
}

TEST_F(MainScreen, LogoutResetsToTheOfflineTab)
{
    RootViewController &main = root();
    main.vodAction(main.vodBtn.get());
    main.leftControlView->setUserInteractionEnabled(false);
    NBSupportCore::shareSupportCore()->logicLayer->loginLogic->reqLogout();
    EXPECT_EQ(main.eSelectedView, NBRootFeatureVaveri);
    EXPECT_EQ(defaults().integerForKey("tabToGo"), 1);
    EXPECT_TRUE(main.leftControlView->isUserInteractionEnabled());
    defaults().removeObjectForKey("tabToGo");
    post("notificationLogoutSuccess");
    EXPECT_EQ(main.eSelectedView, NBRootFeatureWalkbox);
}

TEST_F(MainScreen, PanelGeometry)
{
    RootViewController &main = root();
    auto right = sized(600, 500);
    main.showMiddleLayerRightView(right, nullptr);
    wait(0.5);
    ui::Rect r = onScreen(*right);
    EXPECT_EQ(r.origin.x, 424);
    EXPECT_EQ(r.origin.x + r.size.width, 1024);
    EXPECT_EQ(main.panels[RootViewController::Middle].translucence->alpha(), 0.5);

    auto bottom = sized(700, 400);
    main.showViewFromBottom(bottom, 60, nullptr);
    wait(0.5);
    ui::Rect b = onScreen(*bottom);
    EXPECT_EQ(b.origin.y, 60);
    EXPECT_EQ(b.midX(), 512);
    main.hideViewFromBottom();
    wait(0.5);
    // Another origin is kept inside the container.
    auto offset = sized(700, 400, {10, 20});
    main.showViewFromBottom(offset, 60, nullptr);
    wait(0.5);
    EXPECT_EQ(onScreen(*offset).origin.y, 80);
    EXPECT_EQ(onScreen(*offset).midX(), 522);

    // The dim layer darkens the content by half, the panel's view aside.
    main.hideViewFromBottom();
    wait(0.5);
    ui::ImagePtr shot = ui::Window::renderScreen();
    ui::Color content = main.switchView->backgroundColor();
    EXPECT_TRUE(uitest::PixelIs(
        *shot, 300, 700, ui::Color::rgba(content.red / 2, content.green / 2, content.blue / 2)));
    main.hideMiddleLayerRightView();
    wait(0.5);
    shot = ui::Window::renderScreen();
    EXPECT_TRUE(uitest::PixelIs(*shot, 300, 700, content));
}

// Screens hide the bottom panel after every download start, shown or not:
// with nothing shown, taps on the main screen are not held back.
TEST_F(MainScreen, HidingAnEmptyBottomPanelKeepsTheScreenOpenToTaps)
{
    RootViewController &main = root();
    main.hideViewFromBottom();
    EXPECT_TRUE(main.view()->isUserInteractionEnabled());
    EXPECT_FALSE(main.bAnimating);
}

TEST_F(MainScreen, ClosedBlocksRunOnceAfterTheCompletion)
{
    RootViewController &main = root();
    std::vector<std::string> log;
    main.showTopLayerRightView(sized(300, 768), [&] { log.push_back("first closed"); });
    wait(0.5);
    // A second show replaces the view and drops the first block uncalled.
    auto second = sized(320, 768);
    main.showTopLayerRightView(second, [&] { log.push_back("second closed"); });
    wait(0.5);
    ASSERT_EQ(main.panels[RootViewController::Small].container->subviews().size(), 1u);
    EXPECT_EQ(main.panels[RootViewController::Small].container->subviews()[0], second);
    main.hideTopLayerRightViewWithCompletion([&] { log.push_back("completion"); });
    EXPECT_TRUE(main.bAnimating);
    EXPECT_FALSE(main.view()->isUserInteractionEnabled());
    wait(0.5);
    EXPECT_FALSE(main.bAnimating);
    EXPECT_EQ(log, (std::vector<std::string>{"completion", "second closed"}));
    // A hide with nothing shown runs its completion only.
    main.hideTopLayerRightViewWithCompletion([&] { log.push_back("again"); });
    wait(0.5);
    EXPECT_EQ(log.back(), "again");
    EXPECT_EQ(log.size(), 3u);
}

TEST_F(MainScreen, ADimTapClosesTheSettingsPanelAndReleasesTheScreen)
{
    screen("SettingViewController", {}, {0, 0, 700, 600});
    RootViewController &main = root();
    main.settingAction(main.settingBtn.get());
    wait(0.5);
    ASSERT_TRUE(layer->settingVC);
    EXPECT_EQ(main.eSelectedView, NBRootFeatureSetting);
    EXPECT_EQ(onScreen(*layer->settingVC->view()).origin.y, 60);
    ui::Driver(window).tap(ui::Point{20, 20}); // on the dim layer
    wait(0.5);
    EXPECT_FALSE(layer->settingVC);
    EXPECT_TRUE(main.panels[RootViewController::Vertical].container->subviews().empty());
}

TEST_F(MainScreen, SwipesCloseSmallThenMiddleThenNothing)
{
    RootViewController &main = root();
    int closed = 0;
    main.showMiddleLayerRightView(sized(600, 768), [&] { closed += 10; });
    wait(0.5);
    main.showTopLayerRightView(sized(300, 768), [&] { closed += 1; });
    wait(0.5);
    ui::Driver driver(window);
    auto swipe = [&] {
        driver.swipe({500, 400}, {800, 400});
        wait(0.5);
    };
    swipe();
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(UIViewX::left(*main.panels[RootViewController::Middle].background), 0);
    swipe();
    EXPECT_EQ(closed, 11);
    swipe();
    EXPECT_EQ(closed, 11);
    EXPECT_FALSE(main.bAnimating);
}

TEST_F(MainScreen, ShowsDuringAnAnimationAreIgnored)
{
    RootViewController &main = root();
    bool called = false;
    main.showBottomLayerRightView(sized(600, 768), nullptr);
    auto late = sized(300, 768);
    main.showTopLayerRightView(late, [&] { called = true; });
    main.showViewFromBottom(late, 60, [&] { called = true; });
    main.showTopLayerRightView(nullptr, [&] { called = true; });
    wait(0.5);
    EXPECT_FALSE(late->superview());
    main.hideTopLayerRightView();
    wait(0.5);
    EXPECT_FALSE(called);

    // A show from the bottom-up panel's closed block is ignored; from a
    // right panel's, it runs.
    main.showViewFromBottom(sized(500, 300), 60,
                            [&] { main.showTopLayerRightView(late, nullptr); });
    wait(0.5);
    main.hideViewFromBottom();
    wait(0.5);
    EXPECT_FALSE(late->superview());
    main.hideBottomLayerRightViewWithCompletion([&] { main.showTopLayerRightView(late, nullptr); });
    wait(0.5);
    EXPECT_TRUE(late->superview());
}

TEST_F(MainScreen, FlyToLocalEndsOnTheLocalTab)
{
    RootViewController &main = root();
    auto row = sized(400, 60, {100, 300});
    main.switchView->addSubview(row);
    main.flyToLocalAnimationWithView(row);
    EXPECT_EQ(row->superview(), main.view());
    ui::Rect end = onScreen(*row);
    ui::Rect tab = onScreen(*main.localBtn);
    EXPECT_NEAR(end.midX(), tab.midX(), 0.01);
    EXPECT_NEAR(end.midY(), tab.midY(), 0.01);
    EXPECT_NEAR(end.size.width, 18, 0.01);
    EXPECT_NEAR(end.size.height, 18, 0.01);
    // The tab answers a tap while the row flies onto it.
    wait(0.3);
    ui::Driver(window).tap(*main.localBtn);
    EXPECT_EQ(main.eSelectedView, NBRootFeatureLocal);
    wait(0.5);
    EXPECT_FALSE(row->superview());
}

} // namespace
