/*
 * Builds and runs an introductory screen that leads to the search for sharing computers, along
 * with a separate how-to panel. Two registered layouts create the views and store the parts used
 * later in their owner or in the panel itself. The screen's lifecycle methods use those buttons
 * without a check, so the layout must have been built with the screen as its owner. The panel is
 * loaded by itself, slid over a given view, and taken off again by its own button.
 */
#include "WirelessShareGuideViewController.h"

#include "NBLanShareScreens.h"
#include "NBSupportCore.h"
#include "RootViewController.h"
#include "UIImage+QZUI.h"
#include "UIView+QZUI.h"
#include "ui_builder.h"
#include "ui_label.h"
#include "ui_navigation_controller.h"

namespace
{

constexpr const char *kScreenLayout = "WirelessShareGuideViewController";
constexpr const char *kDetailLayout = "WirelessShareGuideDetail";
constexpr double kWidth = 944;
constexpr double kHeight = RootViewController::kHeight;
// The guide's texts run over as many lines as they need.
ui::LabelPtr label(const ui::Rect &frame, const std::string &text, double size,
                   const ui::Color &color = NBLanShare::kInk)
{
    auto l = NBLanShare::label(frame, text, size, color);
    l->setNumberOfLines(0);
    return l;
}

// Serves both the screen and the panel: Owner is deduced from the weak pointer and from the member
// function, so both must name the same class. The pointer is weak because the owner holds the
// button through its views; a strong one would keep the two alive for good.
template <typename Owner>
ui::ButtonPtr button(const std::weak_ptr<Owner> &weak, const ui::Rect &frame,
                     const std::string &title, void (Owner::*action)())
{
    auto b = NBLanShare::button(frame, title);
    b->addHandler(
        [weak, action](ui::Control &) {
            if (auto o = weak.lock())
                ((*o).*action)();
        },
        ui::ControlEventTouchUpInside);
    return b;
}

using Guide = WirelessShareGuideViewController;

ui::LayoutBuilders::Objects buildScreen(const std::shared_ptr<fnd::Object> &owner)
{
    auto guide = std::dynamic_pointer_cast<Guide>(owner);
    // Empty when the owner is of another class. The view is still built then, but taps on its
    // buttons do nothing.
    std::weak_ptr<Guide> weak = guide;
    auto view = std::make_shared<ui::View>(ui::Rect(0, 0, kWidth, kHeight));
    view->setBackgroundColor(ui::Color::rgba(236 / 255.0, 238 / 255.0, 241 / 255.0));
    auto top = std::make_shared<ui::ImageView>(ui::Rect(0, 0, kWidth, 48));
    top->setImage(NBLanShare::stretchable("switch_view_top.png", 10));
    auto title = label({0, 10, kWidth, 28}, "局域网共享", 20, ui::Color::black());
    title->setTextAlignment(ui::TextAlignment::Center);
    auto close = button(weak, {878, 8, 55, 32}, "关闭", &Guide::cancelAction);
    // The left edges of the picture and of the text and two buttons below it are worked out by
    // hand as (944 - width) / 2: 332 for 280, 172 for 600, 352 for 240 and 392 for 160. A change
    // to kWidth means redoing them.
    auto picture = std::make_shared<ui::ImageView>(ui::Rect(332, 110, 280, 200));
    picture->setImage(qz_imageNamed("wireless_guide_picture.png"));
    auto text = label({172, 330, 600, 90},
                      "在同一个无线网络里的电脑上打开共享程序，\n"
                      "就能在这里浏览、播放和下载电脑上共享的文件。",
                      18);
    text->setTextAlignment(ui::TextAlignment::Center);
    auto search = button(weak, {352, 450, 240, 48}, "搜索共享电脑", &Guide::goToSearchHost);
    search->setBackgroundImage(NBLanShare::stretchable("wireless_password_btn.png", 10));
    search->setTitleColor(ui::Color::whiteColor());
    auto how = button(weak, {392, 516, 160, 36}, "如何使用", &Guide::detailAction);
    for (const ui::ViewPtr &v :
         std::initializer_list<ui::ViewPtr>{top, title, close, picture, text, search, how})
        view->addSubview(v);
    if (guide) {
        // These have to be filled in here, as viewDidLoad() and viewWillAppear() dereference the
        // buttons directly.
        guide->setView(view);
        guide->howTouseBtn = how;
        guide->cancelButton = close;
        guide->searchButton = search;
    }
    return {view};
}

// The how-to panel: a dim cover and the content with its steps.
ui::LayoutBuilders::Objects buildDetail(const std::shared_ptr<fnd::Object> &)
{
    auto detail = std::make_shared<WirelessShareGuideDetail>(ui::Rect(0, 0, 1024, 768));
    std::weak_ptr<WirelessShareGuideDetail> weak = detail;
    // The cover is a sibling of the content rather than its parent, so its alpha of 0.5 does not
    // fade the content. It is added first to lie underneath, and stays hidden until the panel is
    // shown.
    detail->coverView = std::make_shared<ui::View>(detail->bounds());
    detail->coverView->setBackgroundColor(ui::Color::black());
    detail->coverView->setAlpha(0.5);
    detail->coverView->setHidden(true);
    // Centred in the 1024 by 768 panel: (1024 - 600) / 2 = 212 and (768 - 500) / 2 = 134.
    auto content = std::make_shared<ui::View>(ui::Rect(212, 134, 600, 500));
    // This view and the header get their pictures later, in showShareGuideContentAt(). Both are
    // added before the title and the steps so that the text is drawn over them.
    detail->backImgageView = std::make_shared<ui::ImageView>(content->bounds());
    detail->headerImageView = std::make_shared<ui::ImageView>(ui::Rect(0, 0, 600, 56));
    auto title = label({0, 12, 600, 32}, "如何共享电脑上的文件", 20, ui::Color::whiteColor());
    title->setTextAlignment(ui::TextAlignment::Center);
    auto steps = label({40, 80, 520, 300},
                       "1. 让电脑和平板连接同一个无线网络。\n\n"
                       "2. 在电脑上安装并打开移动共享程序，选择要共享的文件夹。\n\n"
                       "3. 需要时在共享程序里设置访问密码。\n\n"
                       "4. 回到这里点“搜索共享电脑”，选择找到的电脑即可浏览文件。",
                       17);
    auto back = button(weak, {220, 420, 160, 46}, "知道了", &WirelessShareGuideDetail::backAction);
    back->setBackgroundImage(NBLanShare::stretchable("common_btn.png", 10));
    for (const ui::ViewPtr &v : std::initializer_list<ui::ViewPtr>{
             detail->backImgageView, detail->headerImageView, title, steps, back})
        content->addSubview(v);
    detail->addSubview(detail->coverView);
    detail->addSubview(content);
    return {detail};
}

} // namespace

// Has to run before the screen loads its view or WirelessShareGuideDetail::load() is called, since
// both find their builder by name.
void registerWirelessShareGuideLayouts()
{
    ui::LayoutBuilders::registerBuilder(kScreenLayout, buildScreen);
    ui::LayoutBuilders::registerBuilder(kDetailLayout, buildDetail);
}

WirelessShareGuideViewController::WirelessShareGuideViewController()
    : ui::ViewController(kScreenLayout)
{
}

std::shared_ptr<WirelessShareGuideViewController> WirelessShareGuideViewController::create()
{
    return std::shared_ptr<Guide>(new Guide());
}

void WirelessShareGuideViewController::viewDidLoad()
{
    // The layout draws its own top strip with title and close button, so the navigation bar would
    // be a second one.
    if (auto navigation = navigationController())
        navigation->setNavigationBarHidden(true, false);
    cancelButton->setBackgroundImage(NBLanShare::stretchable("common_btn.png", 10));
}

void WirelessShareGuideViewController::viewWillAppear(bool)
{
    // Repeated here because viewDidLoad() runs once, while a screen shown in between may have
    // turned the bar back on, as the folder screen does when it appears.
    if (auto navigation = navigationController())
        navigation->setNavigationBarHidden(true, false);
    howTouseBtn->setBackgroundImage(NBLanShare::stretchable("wireless_how_to_use.png", 10));
    howTouseBtn->setBackgroundImage(NBLanShare::stretchable("wireless_how_to_use_down.png", 10),
                                    ui::ControlStateHighlighted);
}

void WirelessShareGuideViewController::goToSearchHost()
{
    // Stored before the switch, so the value is in place when the host screen takes over.
    NBSupportCore::data().reportData->iActionPromoter = 2;
    NBLanShare::replaceStackWithHostScreen(*this);
}

void WirelessShareGuideViewController::detailAction()
{
    NBLanShare::showHowTo(0);
}

void WirelessShareGuideViewController::cancelAction()
{
    NBLanShare::closePanel();
}

// The layout's builder ignores its owner, hence the nullptr. The result is null when the layout
// does not yield a panel of this class, so callers have to check it.
std::shared_ptr<WirelessShareGuideDetail> WirelessShareGuideDetail::load()
{
    auto detail = std::dynamic_pointer_cast<WirelessShareGuideDetail>(
        UIViewX::viewWithNib(kDetailLayout, nullptr));
    return detail;
}

// The cover is passed separately from the panel, so slideUp() can treat the dimming apart from the
// moving content.
void WirelessShareGuideDetail::showShareGuideContentAt(const ui::ViewPtr &view)
{
    headerImageView->setImage(NBLanShare::stretchable("wireless_password_top.png", 10));
    backImgageView->setImage(NBLanShare::stretchable("wireless_password_back.png", 30));
    NBLanShare::slideUp(*this, view, coverView);
}

// Hiding the cover puts the panel back into the state it was built in, ready to be shown again.
// The button's handler holds a strong pointer during this call, so the panel outlives its removal
// until the method returns.
void WirelessShareGuideDetail::backAction()
{
    coverView->setHidden(true);
    removeFromSuperview();
}
