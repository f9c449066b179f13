/*
 * Runs the main screen: a menu tap either swaps a feature screen into the content area or slides a
 * screen in on one of four panels. The UI layer owns those screens and is reached through a weak
 * pointer; this class keeps the view on show, the saved tab and one closed block per panel.
 * Showing or hiding a panel is a chain of one slide and one fade joined by completion blocks, with
 * bAnimating set from the first step to the last, and new shows and content switches are refused
 * meanwhile. First-use hints share one overlay controller, and those for the offline list give way
 * to the right panels.
 */
#include "RootViewController.h"

#include "NBAssistLayer.h"
#include "NBLogicAuthority.h"
#include "NBLogicCenter.h"
#include "NBReply.h"
#include "NBScreens.h"
#include "NBSupportCore.h"
#include "NBUILayer.h"
#include "RootViewLayout.h"
#include "UIImage+QZUI.h"
#include "UIView+QZUI.h"
#include "fnd_file_manager.h"
#include "fnd_notification.h"
#include "fnd_user_defaults.h"
#include "ui_animation.h"
#include "ui_builder.h"
#include "ui_navigation_controller.h"

namespace
{

fnd::UserDefaults &defaults()
{
    return fnd::UserDefaults::standard();
}

// Missing counts as YES.
bool flagOrYes(const char *key)
{
    // Read as an object and not as a bool, so that a key never written can be told from a stored
    // false.
    fnd::Value value = defaults().objectForKey(key);
    return value.isNull() || value.asBool();
}

// A null screen is accepted here and in viewOf, because a feature that is not registered leaves
// its controller empty.
void preloaded(const ui::ViewControllerPtr &screen)
{
    if (screen)
        qz_preloadView(*screen);
}

ui::ViewPtr viewOf(const ui::ViewControllerPtr &screen)
{
    return screen ? screen->view() : nullptr;
}

// A 0.2 s transition of a dim layer to alpha, then next.
void fadeDim(ui::View &dim, double alpha, const char *curve, std::function<void()> next)
{
    ui::Transaction::begin();
    // next is tied to this transaction, which holds both the fade and the new alpha, so the next
    // step of a panel waits for the dim layer and not just for the call to return.
    ui::Transaction::setCompletionBlock(std::move(next));
    auto fade = std::make_shared<ui::Transition>(ui::Transition::Type::Fade);
    fade->duration = RootViewController::kPanelStep;
    fade->timingFunction = curve;
    dim.layer()->addAnimation(fade, "fade");
    dim.setAlpha(alpha);
    ui::Transaction::commit();
}

} // namespace

std::shared_ptr<RootViewController> RootViewController::create(std::weak_ptr<NBUILayer> uiLayer)
{
    // The constructor names the layout, so it is registered first. Observing comes last because
    // self() needs a shared_ptr that already owns the object; called from the constructor,
    // shared_from_this would throw.
    registerRootViewLayout();
    std::shared_ptr<RootViewController> root(new RootViewController(std::move(uiLayer)));
    root->observe();
    return root;
}

RootViewController::RootViewController(std::weak_ptr<NBUILayer> uiLayer)
    : ui::ViewController(kRootViewLayout), ui_layer_(std::move(uiLayer))
{
}

RootViewController::~RootViewController()
{
    // Handlers are registered under this raw address, so they have to go before the address can
    // belong to another object.
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
}

std::shared_ptr<RootViewController> RootViewController::self()
{
    return std::static_pointer_cast<RootViewController>(shared_from_this());
}

void RootViewController::observe()
{
    auto &center = fnd::NotificationCenter::defaultCenter();
    // The centre keeps the handlers, so they hold the screen weakly; a strong pointer would keep
    // it alive and the destructor, which removes them, would not run.
    std::weak_ptr<RootViewController> weak = self();
    auto on = [&](const char *name,
                  std::function<void(RootViewController &, const fnd::Notification &)> fn) {
        center.addObserver(this, name, [weak, fn](const fnd::Notification &n) {
            if (auto root = weak.lock())
                fn(*root, n);
        });
    };
    on("rspLogin:", [](RootViewController &root, const fnd::Notification &n) {
        if (!NBNotification::parameter(n).isNull())
            return;
        // Asking for the view loads it if needed, so the picture's outlet is set before
        // showUserPicture looks for it.
        root.view();
        root.showUserPicture();
    });
    on("notificationLogoutSuccess",
       [](RootViewController &root, const fnd::Notification &) { root.resetRootView(); });
    // The count grows even while the view is not loaded. The label is then left alone and catches
    // up when viewDidLoad or viewWillAppear refreshes it.
    on("createDownloadTaskSuccess", [](RootViewController &root, const fnd::Notification &) {
        root.uDownloadTaskNum++;
        root.refreshdownloadTaskNumLabel();
    });
    on("notificationGetUserPictureSuccess",
       [](RootViewController &root, const fnd::Notification &) { root.showUserPicture(); });
}

// Screen events.

void RootViewController::viewDidLoad()
{
    for (const ui::ViewPtr &view :
         {switchView, panels[Large].container, panels[Middle].container, panels[Small].container}) {
        view->layer()->setShadowColor(ui::Color::black());
        view->layer()->setShadowRadius(10);
        view->layer()->setShadowOpacity(0.75);
        // The shadow falls outside the view's bounds, so clipping would cut it off.
        view->setClipsToBounds(false);
    }
    // Comes before the first tab is chosen: if that tab is the offline list, vaveriAction finds
    // the overlay controller already made and hands it its own hints too.
    showRootMaskGuideView();

    // With status 0 the saved tab is not consulted. localAction then saves the local tab, so that
    // is the one the next start finds.
    if (NBAssistLayer::sharedNetworkStatus() == 0) {
        localAction(localBtn.get());
    } else {
        switch (defaults().integerForKey("tabToGo")) {
        case NBRootFeatureVaveri:
            vaveriAction(vaveriBtn.get());
            break;
        case NBRootFeatureVod:
            vodAction(vodBtn.get());
            break;
        case NBRootFeatureLocal:
            localAction(localBtn.get());
            break;
        // NBRootFeatureWalkbox is 0, so that tab, a key never written and a number without a case
        // of its own all end here.
        default:
            walkboxAction(walkboxBtn.get());
            break;
        }
    }
    refreshdownloadTaskNumLabel();
    refreshTipsImageView();
    showUserPicture();
}

void RootViewController::viewWillAppear(bool)
{
    refreshdownloadTaskNumLabel();
    // The authority is read again at each appearance. The button is held weakly, so it may be gone
    // by then.
    if (auto button = findResourceBtn.lock())
        button->setEnabled(
            NBSupportCore::shareSupportCore()->logicLayer->authorityLogic->vaveriAuthority());
}

void RootViewController::viewDidUnload()
{
    // The refresh methods take a null outlet as "not loaded" and return. The badge's view and
    // label go together, since only the view is tested before the label is used.
    vodBtn.reset();
    userFaceImageView.reset();
    downloadTaskNumView.reset();
    downloadTaskNumLabel.reset();
    tipsImageView.reset();
    for (PanelIndex index : {Large, Middle, Small})
        panels[index].translucence.reset();
    // Without this, the tab action in the next viewDidLoad would find the same view still current,
    // return early and leave the new content area empty.
    currentView.reset();
    currentScreen.reset();
}

// Menu.

void RootViewController::selectTab(int32_t feature, const ui::Button *button,
                                   const ui::ViewControllerPtr &screen)
{
    // hideRightPanel reads eSelectedView to decide whether the offline list's hints come back.
    eSelectedView = feature;
    setBtnSelected(button);
    preloaded(screen);
    // A null screen is a valid choice: the old view goes and the content area stays empty.
    switchToScreen(screen);
    // Read back by viewDidLoad at the next start and by resetRootView after a logout.
    defaults().setObject("tabToGo", fnd::Value(feature));
}

void RootViewController::walkboxAction(ui::View *sender)
{
    auto layer = uiLayer();
    selectTab(NBRootFeatureWalkbox, dynamic_cast<ui::Button *>(sender),
              layer ? layer->walkboxVC : nullptr);
}

void RootViewController::vaveriAction(ui::View *)
{
    auto layer = uiLayer();
    selectTab(NBRootFeatureVaveri, vaveriBtn.get(), layer ? layer->vaveriVC : nullptr);
    // Asked for after the switch, because the hints point at controls of the list that has just
    // come on show.
    showVaveriMaskGuideView();
}

void RootViewController::vodAction(ui::View *sender)
{
    auto layer = uiLayer();
    selectTab(NBRootFeatureVod, dynamic_cast<ui::Button *>(sender), layer ? layer->vodVC : nullptr);
}

void RootViewController::localAction(ui::View *sender)
{
    auto layer = uiLayer();
    // Opening the local tab counts the new tasks as seen; the refresh below then hides the badge.
    uDownloadTaskNum = 0;
    eSelectedView = NBRootFeatureLocal;
    setBtnSelected(dynamic_cast<ui::Button *>(sender));
    ui::ViewControllerPtr screen = layer ? layer->localVC : nullptr;
    preloaded(screen);
    switchToScreen(screen);
    refreshdownloadTaskNumLabel();
    defaults().setObject("tabToGo", fnd::Value(int32_t{NBRootFeatureLocal}));
}

void RootViewController::settingAction(ui::View *)
{
    auto layer = uiLayer();
    if (!layer)
        return;
    // Neither the tab buttons nor tabToGo change, so the next start opens a feature tab and not
    // the settings.
    eSelectedView = NBRootFeatureSetting;
    // The screen is released once the panel has closed, so it is normally made anew here. One left
    // over from a show that was ignored is used again.
    if (!layer->settingVC)
        layer->settingVC = NBScreens::make("SettingViewController");
    preloaded(layer->settingVC);
    // The panel stores the closed block until it is hidden, so the block holds the layer weakly
    // and does not prolong its life.
    std::weak_ptr<NBUILayer> weak = layer;
    showViewFromBottom(viewOf(layer->settingVC), 60, [weak] {
        if (auto l = weak.lock())
            NBReleaseController(l->settingVC);
    });
}

void RootViewController::showUserAction(ui::View *)
{
    auto layer = uiLayer();
    if (!layer)
        return;
    if (!layer->userInfoVC)
        layer->userInfoVC = NBScreens::make("UserInfoViewController");
    preloaded(layer->userInfoVC);
    std::weak_ptr<NBUILayer> weak = layer;
    showViewFromBottom(viewOf(layer->userInfoVC), 100, [weak] {
        if (auto l = weak.lock())
            NBReleaseController(l->userInfoVC);
    });
}

void RootViewController::findResourceAction(ui::View *)
{
    auto layer = uiLayer();
    if (!layer)
        return;
    NBScreens::send(layer->vaveriVC, "clearAllFilters");
    // Unlike the settings and user screens, this one is not released when its panel closes, so the
    // next tap shows the same controller again.
    if (!layer->detectVC)
        layer->detectVC = NBScreens::make("DetectViewController");
    showScreenInLargePanel(layer->detectVC);
}

void RootViewController::wirelessShareAction(ui::View *)
{
    auto layer = uiLayer();
    if (!layer)
        return;
    NBScreens::send(layer->vaveriVC, "clearAllFilters");
    if (!layer->wirelessShareVC) {
        // The first page is chosen only when the navigation controller is made. As the layer keeps
        // that controller, a later change of the flag has no effect while it lives.
        ui::ViewControllerPtr first = NBScreens::make(defaults().boolForKey("HadGetWirelessHost")
                                                          ? "WirelessShareHostViewController"
                                                          : "WirelessShareGuideViewController");
        if (first)
            layer->wirelessShareVC = std::make_shared<ui::NavigationController>(first);
    }
    if (!layer->wirelessShareVC)
        return;
    qz_preloadView(*layer->wirelessShareVC);
    ui::View &view = *layer->wirelessShareVC->view();
    // Sized before the show, because showRightPanel takes the panel's place from the view's frame:
    // a width of 944 puts the left edge at 1024 - 944 = 80, leaving an 80 point strip of dim layer
    // to tap.
    UIViewX::setHeight(view, kHeight);
    UIViewX::setWidth(view, 944);
    showScreenInLargePanel(layer->wirelessShareVC);
}

void RootViewController::showScreenInLargePanel(const ui::ViewControllerPtr &screen)
{
    if (!screen)
        return;
    preloaded(screen);
    // The panel's screen hears that it shows and hides, as a pushed screen
    // does, so that its own pushes and pops reach it too.
    screen->beginAppearance(true, false);
    // The closed block holds the screen strongly, so it lives until it has heard that the panel
    // closed.
    showBottomLayerRightView(screen->view(), [screen] {
        screen->beginAppearance(false, false);
        screen->endAppearance(false, false);
    });
    // The show reports no result, so a view without a superview is the sign that it was refused.
    // The closed block was dropped with it and will not run, so the appearance begun above is
    // ended here.
    if (!screen->view()->superview()) {
        // Ignored while a panel moved: the screen never showed.
        screen->beginAppearance(false, false);
        screen->endAppearance(false, false);
        return;
    }
    screen->endAppearance(true, false);
}

void RootViewController::switchToView(const ui::ViewPtr &view)
{
    // Also stops two null views from counting as a change. During a panel step the content stays
    // as it is.
    if (view == currentView || bAnimating)
        return;
    if (currentView)
        currentView->removeFromSuperview();
    if (view)
        switchView->addSubview(view);
    currentView = view;
}

void RootViewController::switchToScreen(const ui::ViewControllerPtr &screen)
{
    ui::ViewPtr view = viewOf(screen);
    // The same test as in switchToView, made before any screen is told something; otherwise
    // screens would hear of a switch that is then refused.
    if (view == currentView || bAnimating)
        return;
    // Before the main screen shows, its own appearance tells the screen.
    const bool onShow = isAppeared();
    // May be null: the screen is held weakly, and its owner may have released it since.
    ui::ViewControllerPtr leaving = currentScreen.lock();
    if (onShow) {
        if (leaving)
            leaving->beginAppearance(false, false);
        if (screen)
            screen->beginAppearance(true, false);
    }
    switchToView(view);
    currentScreen = screen;
    if (onShow) {
        if (leaving)
            leaving->endAppearance(false, false);
        if (screen)
            screen->endAppearance(true, false);
    }
}

void RootViewController::forwardAppearance(bool appearing, bool did, bool animated)
{
    ui::ViewControllerPtr screen = currentScreen.lock();
    if (!screen)
        return;
    if (did)
        screen->endAppearance(appearing, animated);
    else
        screen->beginAppearance(appearing, animated);
}

// Selects the one tab that is this button and clears the others. A null button, such as a failed
// cast of the sender, clears all four.
void RootViewController::setBtnSelected(const ui::Button *button)
{
    if (bAnimating)
        return;
    for (const auto &tab : {vaveriBtn, vodBtn, walkboxBtn, localBtn})
        if (tab)
            tab->setSelected(tab.get() == button);
}

void RootViewController::refreshdownloadTaskNumLabel()
{
    if (!downloadTaskNumView)
        return;
    downloadTaskNumView->setHidden(uDownloadTaskNum == 0);
    if (uDownloadTaskNum != 0)
        downloadTaskNumLabel->setText(std::to_string(uDownloadTaskNum));
}

void RootViewController::refreshTipsImageView()
{
    if (!tipsImageView)
        return;
    const bool wanted = tipsImageWanted();
    // Hidden only when neither reason holds: the tips were seen and no application update is
    // waiting.
    tipsImageView->setHidden(!wanted && !NBSupportCore::data().appData->bAppUpdate);
}

bool RootViewController::tipsImageWanted()
{
    fnd::Value shown = defaults().objectForKey("TipsImageShow");
    if (!shown.isNull())
        return shown.asBool();
    defaults().setObject("TipsImageShow", fnd::Value(true));
    return true;
}

void RootViewController::showUserPicture()
{
    if (!userFaceImageView)
        return;
    std::string path = NBSupportCore::data().userData->strUserFacePath.value_or("");
    // A picture that cannot be read is no better than a missing one.
    ui::ImagePtr face =
        !path.empty() && fnd::fileExists(path) ? ui::Image::fromFile(path) : nullptr;
    userFaceImageView->setImage(face ? face : qz_imageNamed("root_face_default"));
}

void RootViewController::flyToLocalAnimationWithView(const ui::ViewPtr &view)
{
    if (!view)
        return;
    ui::View &main = *this->view();
    // The frame is converted while the view still sits in its old superview; adding it to the main
    // view takes it out of there. The view itself flies and is removed at the end, so callers pass
    // one they can spare.
    ui::Rect frame = view->convertRectToView(view->bounds(), &main);
    view->setFrame(frame);
    // A picture in flight: taps on the local tab beneath it reach the tab.
    view->setUserInteractionEnabled(false);
    main.addSubview(view);
    ui::Point target = localBtn->convertPointToView(UIViewX::boundsCenter(*localBtn), &main);
    // The scale brings each side to 18 points: a picture 90 wide and 60 high gets 0.2 and 0.3. An
    // empty side keeps scale 1, which avoids a division by zero.
    double sx = frame.size.width > 0 ? kFlySide / frame.size.width : 1;
    double sy = frame.size.height > 0 ? kFlySide / frame.size.height : 1;
    ui::View::animate(
        kFlyDuration,
        [view, target, sx, sy] {
            view->setCenter(target);
            view->setTransform(ui::AffineTransform::scale(sx, sy));
        },
        [view](bool) { view->removeFromSuperview(); });
}

void RootViewController::resetRootView()
{
    // After a logout only the offline list keeps its place; a saved vod or local tab falls back to
    // the walkbox tab.
    if (defaults().integerForKey("tabToGo") == NBRootFeatureVaveri)
        vaveriAction(vaveriBtn.get());
    else
        walkboxAction(walkboxBtn.get());
    if (leftControlView)
        leftControlView->setUserInteractionEnabled(true);
}

// First-use overlays.

void RootViewController::showMaskGuide(const char *key, int kind)
{
    if (!flagOrYes(key))
        return;
    // One controller serves all kinds of hints. It is made on demand and lies above whatever the
    // main view holds at that moment.
    if (!maskGuideViewController) {
        maskGuideViewController = std::make_shared<MaskGuideViewController>();
        maskGuideViewController->setDelegate(self());
        view()->addSubview(maskGuideViewController->view());
    }
    maskGuideViewController->maskGuide(kind);
    // Cleared when the hint is shown, not when it is dismissed, so a hint that is never answered
    // does not return, unless putOffVaveriMaskGuide sets the flag again.
    defaults().setObject(key, fnd::Value(false));
}

void RootViewController::showRootMaskGuideView()
{
    showMaskGuide("FirstShowRootView", 0);
}

void RootViewController::showVaveriMaskGuideView()
{
    // When a panel is in the way the stored flag is left untouched, so the hint is still due when
    // hideRightPanel asks again.
    if (!rightPanelShown())
        showMaskGuide("FirstShowVaveriView", 1);
}

void RootViewController::putOffVaveriMaskGuide()
{
    if (!maskGuideViewController)
        return;
    const int hint = maskGuideViewController->currentHint();
    // Only the offline list's two hints are withdrawn; a root or detect hint stays up when a panel
    // opens.
    if (hint != MaskGuideViewController::kVaveriVideoHint &&
        hint != MaskGuideViewController::kVaveriSearchHint)
        return;
    maskGuideViewController->view()->removeFromSuperview();
    maskGuideViewController.reset();
    // Makes up for the false written by showMaskGuide; without it the withdrawn hint would count
    // as seen.
    defaults().setObject("FirstShowVaveriView", fnd::Value(true));
}

void RootViewController::showDetectMaskGuideView()
{
    showMaskGuide("FirstShowDetectView", 2);
}

void RootViewController::guideViewDidDismiss(int)
{
    maskGuideViewController.reset();
}

// Panels.

void RootViewController::beginPanelAnimation()
{
    // Each call needs its endPanelAnimation at the end of the chain. If that were missed, the
    // whole screen would stay closed to touches and every later show would be ignored.
    bAnimating = true;
    view()->setUserInteractionEnabled(false);
}

void RootViewController::endPanelAnimation()
{
    bAnimating = false;
    view()->setUserInteractionEnabled(true);
}

void RootViewController::showRightPanel(PanelIndex index, const ui::ViewPtr &shown, Block closed)
{
    // A refused show drops its closed block without running it.
    if (!shown || bAnimating)
        return;
    putOffVaveriMaskGuide();
    beginPanelAnimation();
    Panel &panel = panels[index];
    panel.translucence->setAlpha(0);
    // Start position: the background, with dim layer and container inside, waits just past the
    // right edge, and the dim layer is clear until the slide is over.
    UIViewX::setLeft(*panel.background, kWidth);
    UIViewX::clearSubviews(*panel.container);
    panel.closed = std::move(closed);
    ui::Rect frame = shown->frame();
    // Set on each show, since hiding the large or small panel leaves its container moved out to
    // 1024. The right edges meet: a view 400 wide starts at 624.
    panel.container->setFrame(
        {kWidth - frame.size.width, frame.origin.y, frame.size.width, frame.size.height});
    panel.container->addSubview(shown);

    std::weak_ptr<RootViewController> weak = self();
    ui::ViewPtr background = panel.background;
    ui::View::animate(
        kPanelStep, [background] { UIViewX::setLeft(*background, 0); },
        [weak, index, shown](bool) {
            auto root = weak.lock();
            if (!root)
                return;
            fadeDim(*root->panels[index].translucence, kDimAlpha, "easeIn", [weak, index, shown] {
                auto root = weak.lock();
                if (!root)
                    return;
                root->endPanelAnimation();
                auto layer = root->uiLayer();
                // isViewLoaded is asked before view(), which would otherwise load the screen just
                // for the comparison. The detect hints appear only once their screen stands still.
                if (index == Large && layer && layer->detectVC && layer->detectVC->isViewLoaded() &&
                    layer->detectVC->view() == shown)
                    root->showDetectMaskGuideView();
            });
        });
}

void RootViewController::hideRightPanel(PanelIndex index, Block completion)
{
    beginPanelAnimation();
    std::weak_ptr<RootViewController> weak = self();
    // The middle panel slides out whole; the others leave their dim layer
    // to fade.
    ui::ViewPtr moving = index == Middle ? panels[index].background : panels[index].container;
    ui::View::animate(
        kPanelStep, [moving] { UIViewX::setLeft(*moving, kWidth); },
        [weak, index, completion](bool) {
            auto root = weak.lock();
            if (!root)
                return;
            Panel &panel = root->panels[index];
            UIViewX::clearSubviews(*panel.container);
            fadeDim(*panel.translucence, 0, "easeOut", [weak, index, completion] {
                auto root = weak.lock();
                if (!root)
                    return;
                Panel &panel = root->panels[index];
                // Parks the background again. For the large and small panels only the container
                // has moved so far, and a background left at 0 would still count as shown in
                // rightPanelShown.
                UIViewX::setLeft(*panel.background, kWidth);
                // Touches and shows are allowed again before the two blocks run, so either of them
                // may open a panel. hideViewFromBottom does this the other way round.
                root->endPanelAnimation();
                if (completion)
                    completion();
                // Taken out of the panel before it is called, so it runs once and the panel no
                // longer holds what it captured.
                if (Block closed = std::exchange(panel.closed, nullptr))
                    closed();
                // Comes last, so that a panel opened by one of the blocks is seen and keeps the
                // hints away.
                if (root->eSelectedView == NBRootFeatureVaveri)
                    root->showVaveriMaskGuideView();
            });
        });
}

void RootViewController::showBottomLayerRightView(const ui::ViewPtr &view, Block closed)
{
    showRightPanel(Large, view, std::move(closed));
}

void RootViewController::showMiddleLayerRightView(const ui::ViewPtr &view, Block closed)
{
    showRightPanel(Middle, view, std::move(closed));
}

void RootViewController::showTopLayerRightView(const ui::ViewPtr &view, Block closed)
{
    showRightPanel(Small, view, std::move(closed));
}

void RootViewController::hideBottomLayerRightViewWithCompletion(Block completion)
{
    hideRightPanel(Large, std::move(completion));
}

void RootViewController::hideMiddleLayerRightViewWithCompletion(Block completion)
{
    hideRightPanel(Middle, std::move(completion));
}

void RootViewController::hideTopLayerRightViewWithCompletion(Block completion)
{
    hideRightPanel(Small, std::move(completion));
}

bool RootViewController::rightPanelShown() const
{
    // A parked background has its left edge at 1024 and an open one at 0, so anything less than
    // 1024 counts as shown. The bottom panel is not asked.
    for (PanelIndex index : {Large, Middle, Small})
        if (UIViewX::left(*panels[index].background) < kWidth)
            return true;
    return false;
}

void RootViewController::showViewFromBottom(const ui::ViewPtr &shown, double stopAtTop,
                                            Block closed)
{
    if (!shown || bAnimating)
        return;
    beginPanelAnimation();
    Panel &panel = panels[Vertical];
    panel.translucence->setAlpha(0);
    UIViewX::setTop(*panel.background, kHeight);
    UIViewX::clearSubviews(*panel.container);
    panel.closed = std::move(closed);
    panel.container->setFrame(shown->frame());
    // Only the horizontal centring lasts, because the next line sets the top edge. A view 600 wide
    // with stopAtTop 60 ends up at left 512 - 300 = 212, top 60.
    panel.container->setCenter({kWidth / 2, kHeight / 2});
    UIViewX::setTop(*panel.container, stopAtTop);
    panel.container->addSubview(shown);

    std::weak_ptr<RootViewController> weak = self();
    ui::ViewPtr background = panel.background;
    ui::View::animate(
        kPanelStep, [background] { UIViewX::setTop(*background, 0); },
        [weak](bool) {
            auto root = weak.lock();
            if (!root)
                return;
            fadeDim(*root->panels[Vertical].translucence, kDimAlpha, "easeIn", [weak] {
                if (auto root = weak.lock())
                    root->endPanelAnimation();
            });
        });
}

void RootViewController::hideViewFromBottom()
{
    // Nothing shown from the bottom: no fade or slide to wait for, and the
    // screen stays open to taps (callers hide after every download start).
    if (!bAnimating && UIViewX::top(*panels[Vertical].background) >= kHeight)
        return;
    beginPanelAnimation();
    std::weak_ptr<RootViewController> weak = self();
    // The reverse of the show: the dim layer fades first, then the background slides down with
    // everything in it.
    fadeDim(*panels[Vertical].translucence, 0, "easeOut", [weak] {
        auto root = weak.lock();
        if (!root)
            return;
        ui::ViewPtr background = root->panels[Vertical].background;
        ui::View::animate(
            kPanelStep, [background] { UIViewX::setTop(*background, kHeight); },
            [weak](bool) {
                auto root = weak.lock();
                if (!root)
                    return;
                Panel &panel = root->panels[Vertical];
                UIViewX::clearSubviews(*panel.container);
                // Before the flag clears: a show from this block is ignored.
                if (Block closed = std::exchange(panel.closed, nullptr))
                    closed();
                root->endPanelAnimation();
            });
    });
}

void RootViewController::tapTranslucenceToHideAction(const ui::View *sender)
{
    // Without this test a null sender would match a panel whose dim layer was dropped in
    // viewDidUnload, and that panel would be hidden.
    if (!sender)
        return;
    if (sender == panels[Large].translucence.get())
        hideBottomLayerRightView();
    else if (sender == panels[Middle].translucence.get())
        hideMiddleLayerRightView();
    else if (sender == panels[Small].translucence.get())
        hideTopLayerRightView();
    else if (sender == panels[Vertical].translucence.get())
        hideViewFromBottom();
}

void RootViewController::rightSwipeAction()
{
    // The small panel is asked first, so with both open one swipe closes it and the next closes
    // the middle one. Only a panel fully in place, at 0, answers; the large panel ignores swipes.
    if (UIViewX::left(*panels[Small].background) == 0)
        hideTopLayerRightView();
    else if (UIViewX::left(*panels[Middle].background) == 0)
        hideMiddleLayerRightView();
}
