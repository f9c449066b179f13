// The main screen: a menu bar on the left (four feature tabs, settings,
// find-resource and LAN share buttons, the user's picture, the new-task
// badge and the tips mark), a content area showing one feature screen, and
// four sliding panels for screens that open over the content: three from
// the right edge (large, middle, small) and one from the bottom. A panel
// holds one view, dims what lies below it and keeps a closed block that
// runs once after the panel was hidden. Every panel step lasts 0.2 s on the
// application clock; while one runs the screen takes no touches and every
// show is ignored. Landscape, 1024 x 768. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "NBGuideViewController.h"
#include "ui_button.h"
#include "ui_control.h"
#include "ui_gesture.h"
#include "ui_image_view.h"
#include "ui_label.h"
#include "ui_view_controller.h"

class NBUILayer;

// The selected feature (eSelectedView).
enum NBRootFeature : int32_t {
    NBRootFeatureWalkbox = 0,
    NBRootFeatureVaveri = 1,
    NBRootFeatureVod = 2,
    NBRootFeatureLocal = 3,
    NBRootFeatureSetting = 6,
};

class RootViewController : public ui::ViewController, public MaskGuideViewDelegate
{
  public:
    using Block = std::function<void()>;

    // uiLayer: where the feature screens and the panels' screens are kept.
    static std::shared_ptr<RootViewController> create(std::weak_ptr<NBUILayer> uiLayer);
    ~RootViewController() override;
    const char *className() const override { return "RootViewController"; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidUnload() override;

    // Menu actions.
    void walkboxAction(ui::View *sender);
    void vaveriAction(ui::View *sender);
    void vodAction(ui::View *sender);
    void localAction(ui::View *sender);
    void settingAction(ui::View *sender);
    void showUserAction(ui::View *sender);
    void findResourceAction(ui::View *sender);
    void wirelessShareAction(ui::View *sender);

    void switchToView(const ui::ViewPtr &view);
    // switchToView: with the screen's view; the screen that leaves and the
    // one that comes hear it while the main screen is on show.
    void switchToScreen(const ui::ViewControllerPtr &screen);
    void setBtnSelected(const ui::Button *button);
    void refreshdownloadTaskNumLabel();
    void refreshTipsImageView();
    // The settings' tips mark is wanted: on the first look (which records
    // it as wanted), then as the settings screen left it.
    static bool tipsImageWanted();
    void flyToLocalAnimationWithView(const ui::ViewPtr &view);
    void resetRootView();
    void showRootMaskGuideView();
    // Its hints point at the offline list's controls: shown only while no
    // panel covers them, else when the last panel has closed.
    void showVaveriMaskGuideView();
    void showDetectMaskGuideView();
    void guideViewDidDismiss(int hint) override;

    // Panels.
    void showBottomLayerRightView(const ui::ViewPtr &view, Block closed);
    void showMiddleLayerRightView(const ui::ViewPtr &view, Block closed);
    void showTopLayerRightView(const ui::ViewPtr &view, Block closed);
    void hideBottomLayerRightView() { hideBottomLayerRightViewWithCompletion(nullptr); }
    void hideMiddleLayerRightView() { hideMiddleLayerRightViewWithCompletion(nullptr); }
    void hideTopLayerRightView() { hideTopLayerRightViewWithCompletion(nullptr); }
    void hideBottomLayerRightViewWithCompletion(Block completion);
    void hideMiddleLayerRightViewWithCompletion(Block completion);
    void hideTopLayerRightViewWithCompletion(Block completion);
    void showViewFromBottom(const ui::ViewPtr &view, double stopAtTop, Block closed);
    void hideViewFromBottom();
    void tapTranslucenceToHideAction(const ui::View *sender);
    void rightSwipeAction();

    uint32_t uDownloadTaskNum = 0;
    int32_t eSelectedView = NBRootFeatureVaveri;
    bool bAnimating = false;
    ui::ViewPtr currentView;
    // The feature screen whose view is currentView.
    std::weak_ptr<ui::ViewController> currentScreen;
    std::shared_ptr<MaskGuideViewController> maskGuideViewController;

    // One panel: a screen-sized background holding the dim layer and,
    // above it, the container of the shown view.
    struct Panel {
        ui::ViewPtr background;
        std::shared_ptr<ui::Control> translucence;
        ui::ViewPtr container;
        Block closed;
    };
    enum PanelIndex { Large, Middle, Small, Vertical };

    // Outlets, set by the layout "RootViewController".
    ui::ViewPtr leftControlView;
    ui::ViewPtr rightControlView;
    ui::ViewPtr switchView;
    std::shared_ptr<ui::Button> walkboxBtn, vaveriBtn, vodBtn, localBtn;
    std::shared_ptr<ui::Button> settingBtn, wirelessShareBtn;
    std::weak_ptr<ui::Button> findResourceBtn;
    ui::ViewPtr downloadTaskNumView;
    ui::LabelPtr downloadTaskNumLabel;
    ui::ImageViewPtr tipsImageView;
    ui::ImageViewPtr userFaceImageView;
    std::array<Panel, 4> panels;
    std::shared_ptr<ui::SwipeGestureRecognizer> rightSwipeGesture;

    // The whole screen and each step of a panel.
    static constexpr double kWidth = 1024;
    static constexpr double kHeight = 768;
    static constexpr double kPanelStep = 0.2;
    static constexpr double kDimAlpha = 0.5;
    static constexpr double kFlyDuration = 0.7;
    static constexpr double kFlySide = 18;

  protected:
    // The feature screen shows and hides with the main screen.
    void forwardAppearance(bool appearing, bool did, bool animated) override;

  private:
    explicit RootViewController(std::weak_ptr<NBUILayer> uiLayer);
    // Shows screen's view in the large panel; the screen hears when it
    // shows and when the panel has closed.
    void showScreenInLargePanel(const ui::ViewControllerPtr &screen);
    void observe();
    std::shared_ptr<NBUILayer> uiLayer() const { return ui_layer_.lock(); }
    // Marks the tab and shows the screen's view, unless a panel moves.
    void selectTab(int32_t feature, const ui::Button *button, const ui::ViewControllerPtr &screen);
    void showUserPicture();
    void showMaskGuide(const char *key, int kind);

    void beginPanelAnimation();
    void endPanelAnimation();
    void showRightPanel(PanelIndex index, const ui::ViewPtr &view, Block closed);
    void hideRightPanel(PanelIndex index, Block completion);
    // A right panel covers the feature screen.
    bool rightPanelShown() const;
    // A panel is about to cover the offline list: its hints go, to come
    // back when the panels have closed.
    void putOffVaveriMaskGuide();
    std::shared_ptr<RootViewController> self();

    std::weak_ptr<NBUILayer> ui_layer_;
};
