/*
 * Builds the main screen's view tree in code and hands its pieces to the controller that owns the
 * layout. The registered builder gets the owner, makes the menu bar, the content area and the
 * parked panels, and fills the controller's fields only at the end. The touch handlers hold the
 * controller weakly, because the controller keeps the views and a strong capture would tie the two
 * in a cycle. The order in which views are added is the stacking order, so moving an addSubview
 * call changes what covers what.
 */
#include "RootViewLayout.h"

#include "RootViewController.h"
#include "UIImage+QZUI.h"
#include "UIView+QZUI.h"
#include "ui_builder.h"

namespace
{

// Sets the menu buttons' width, the bar's width and the left edge of the content area, which gets
// the remaining w - 80 points.
constexpr double kMenuWidth = 80;
const ui::Color kMenuColor = ui::Color::rgba(38 / 255.0, 42 / 255.0, 48 / 255.0);
const ui::Color kContentColor = ui::Color::rgba(236 / 255.0, 238 / 255.0, 241 / 255.0);

using Action = void (RootViewController::*)(ui::View *);

// The button starts at the bar's left edge and fills its width, so a caller picks only the
// vertical place.
std::shared_ptr<ui::Button> menuButton(const std::weak_ptr<RootViewController> &root,
                                       const char *title, double y, double height, Action action)
{
    auto button =
        std::make_shared<ui::Button>(ui::ButtonType::Custom, ui::Rect(0, y, kMenuWidth, height));
    button->setTitle(title);
    button->setTitleColor(ui::Color::white(0.75));
    button->setTitleColor(ui::Color::whiteColor(), ui::ControlStateSelected);
    button->setTitleColor(ui::Color::white(0.4), ui::ControlStateDisabled);
    button->setBackgroundImage(qz_imageNamed("root_tab_selected"), ui::ControlStateSelected);
    button->titleLabel()->setFont(ui::Font::systemFont(15));
    button->addHandler(
        [root, action](ui::Control &sender) {
            // The lock keeps the controller alive for the length of the call; if it has already
            // gone, the touch does nothing.
            if (auto r = root.lock())
                ((*r).*action)(&sender);
        },
        ui::ControlEventTouchUpInside);
    return button;
}

// A hidden panel: its background off screen, the dim layer clear.
RootViewController::Panel makePanel(const std::weak_ptr<RootViewController> &root, ui::Point at)
{
    RootViewController::Panel panel;
    // Only the background takes the off-screen origin. The dim layer and the container sit at 0, 0
    // inside it and so move along when the background moves.
    const ui::Rect screen(0, 0, RootViewController::kWidth, RootViewController::kHeight);
    panel.background = std::make_shared<ui::View>(ui::Rect(at, screen.size));
    panel.translucence = std::make_shared<ui::Control>(screen);
    panel.translucence->setBackgroundColor(ui::Color::black());
    panel.translucence->setAlpha(0);
    panel.translucence->addHandler(
        [root](ui::Control &sender) {
            if (auto r = root.lock())
                r->tapTranslucenceToHideAction(&sender);
        },
        ui::ControlEventTouchUpInside);
    panel.container = std::make_shared<ui::View>(screen);
    // The dim layer goes in first so that the container lies over it.
    panel.background->addSubview(panel.translucence);
    panel.background->addSubview(panel.container);
    return panel;
}

ui::LayoutBuilders::Objects build(const std::shared_ptr<fnd::Object> &owner)
{
    // An owner of another type gives null here: the weak pointer stays empty, the handlers do
    // nothing and the field assignments below are skipped, yet the view is still built and
    // returned.
    auto root = std::dynamic_pointer_cast<RootViewController>(owner);
    std::weak_ptr<RootViewController> weak = root;
    const double w = RootViewController::kWidth, h = RootViewController::kHeight;
    auto view = std::make_shared<ui::View>(ui::Rect(0, 0, w, h));
    view->setBackgroundColor(kContentColor);

    auto left = std::make_shared<ui::View>(ui::Rect(0, 0, kMenuWidth, h));
    left->setBackgroundColor(kMenuColor);
    // Centred in the bar: 12 + 56 + 12 = 80.
    auto face = std::make_shared<ui::ImageView>(ui::Rect(12, 16, 56, 56));
    face->setUserInteractionEnabled(true);
    UIViewX::addTapGestureRecognizer(*face, [weak](ui::GestureRecognizer &) {
        if (auto r = weak.lock())
            r->showUserAction(r->userFaceImageView.get());
    });
    // The first-use hints have fixed places: the space switch's arrows end
    // on the cloud box and offline tabs, the find-resource hint's arrow on
    // the find-resource button at the top right, over the feature screens'
    // bars.
    auto walkbox = menuButton(weak, "云盒", 219, 70, &RootViewController::walkboxAction);
    // The four tabs follow each other without gaps, each starting where the last ends: 219, 289,
    // 359, 429, the last ending at 499. A change of one height must move those below it.
    auto vaveri = menuButton(weak, "离线", 289, 70, &RootViewController::vaveriAction);
    auto vod = menuButton(weak, "云播", 359, 70, &RootViewController::vodAction);
    auto local = menuButton(weak, "本地", 429, 70, &RootViewController::localAction);
    auto share = menuButton(weak, "共享", 540, 60, &RootViewController::wirelessShareAction);
    // Made by menuButton for its styling and handler only; the place given here is replaced by the
    // frame set next.
    auto find = menuButton(weak, "找资源", 0, 40, &RootViewController::findResourceAction);
    // In the whole view's coordinates, not the bar's. It ends at 8 + 76 = 84, inside the tab
    // screens' bar of 88 points.
    find->setFrame({w - 166, 8, 92, 76});
    find->setBackgroundColor(kMenuColor);
    find->layer()->setCornerRadius(8);
    auto setting = menuButton(weak, "设置", 660, 60, &RootViewController::settingAction);
    // Lies over the local tab, which spans 429 to 499, near its right edge: 50 + 26 = 76 of 80.
    auto badge = std::make_shared<ui::View>(ui::Rect(50, 435, 26, 18));
    badge->setBackgroundColor(ui::Color::rgba(0.86, 0.16, 0.16));
    // Half the height of 18, which rounds the ends fully.
    badge->layer()->setCornerRadius(9);
    // Touches on the badge must reach the tab button under it.
    badge->setUserInteractionEnabled(false);
    auto badgeLabel = std::make_shared<ui::Label>(ui::Rect(0, 0, 26, 18));
    badgeLabel->setTextColor(ui::Color::whiteColor());
    badgeLabel->setFont(ui::Font::boldSystemFont(12));
    badgeLabel->setTextAlignment(ui::TextAlignment::Center);
    badgeLabel->setBackgroundColor(ui::Color::clear());
    badge->addSubview(badgeLabel);
    badge->setHidden(true);
    auto tips = std::make_shared<ui::ImageView>(ui::Rect(58, 668, 10, 10));
    tips->setImage(qz_imageNamed("root_tips"));
    tips->setHidden(true);
    // The badge and the tips dot come last so that they lie over their buttons. The find button is
    // left out, since it belongs to the whole view.
    for (const ui::ViewPtr &v : std::initializer_list<ui::ViewPtr>{
             face, walkbox, vaveri, vod, local, share, setting, badge, tips})
        left->addSubview(v);

    auto right = std::make_shared<ui::View>(ui::Rect(kMenuWidth, 0, w - kMenuWidth, h));
    right->setTag(1000); // anchors the photo picker's popover
    // In the coordinates of the right view, hence x is 0 and not the menu width.
    auto content = std::make_shared<ui::View>(ui::Rect(0, 0, w - kMenuWidth, h));
    content->setBackgroundColor(kContentColor);
    right->addSubview(content);
    view->addSubview(left);
    view->addSubview(right);
    view->addSubview(find);

    // Stacked so that the small panel lies over the large one and the
    // bottom-up panel over the middle one.
    std::array<RootViewController::Panel, 4> panels{
        makePanel(weak, {w, 0}), makePanel(weak, {w, 0}), makePanel(weak, {w, 0}),
        makePanel(weak, {0, h})};
    // Added after the find button, so a panel that slides in covers it too. The first three wait
    // beyond the right edge, the fourth below the bottom.
    for (const auto &panel : panels)
        view->addSubview(panel.background);

    auto swipe = std::make_shared<ui::SwipeGestureRecognizer>();
    swipe->direction = ui::SwipeRight;
    swipe->addHandler([weak](ui::GestureRecognizer &) {
        if (auto r = weak.lock())
            r->rightSwipeAction();
    });
    view->addGestureRecognizer(swipe);

    if (root) {
        root->leftControlView = left;
        root->rightControlView = right;
        root->switchView = content;
        root->walkboxBtn = walkbox;
        root->vaveriBtn = vaveri;
        root->vodBtn = vod;
        root->localBtn = local;
        root->settingBtn = setting;
        root->findResourceBtn = find;
        root->wirelessShareBtn = share;
        root->downloadTaskNumView = badge;
        root->downloadTaskNumLabel = badgeLabel;
        root->tipsImageView = tips;
        root->userFaceImageView = face;
        root->panels = panels;
        root->rightSwipeGesture = swipe;
    }
    return {view};
}

} // namespace

void registerRootViewLayout()
{
    if (!ui::LayoutBuilders::hasBuilder(kRootViewLayout))
        ui::LayoutBuilders::registerBuilder(kRootViewLayout, build);
}
