/*
 * Builds the themed navigation bar, its buttons and the navigation controller around them.
 * Pictures, fonts and sizes come from the framework's configuration, and button widths are fitted
 * to the title whenever it is set. The controller comes from a registered layout builder, which
 * also runs setUp; that step installs the guard which tracks running transitions. While one runs,
 * pushes and pops are refused. After a push or a pop, an unseen button behind the bar's items is
 * fitted again, so that a tap on the title area reaches the screen and the outside delegate.
 */
#include "QZNavigationBar.h"

#include <algorithm>
#include <cmath>

#include "QZFramework.h"
#include "UIImage+QZUI.h"
#include "ui_builder.h"
#include "ui_graphics.h"
#include "ui_scroll_view.h"

namespace
{

// Read afresh at each call, so a button is measured with the configuration as it stands at that
// moment.
_tagSQZValueConfig layout()
{
    return QZFramework::getConfig().QZVC();
}

ui::ImagePtr skinImage(const std::optional<std::string> &name, double leftCap, double topCap)
{
    return name ? qz_stretchableImage(ui::Image::named(*name), leftCap, topCap) : nullptr;
}

ui::ImagePtr namedOrNull(const std::optional<std::string> &name)
{
    return name && !name->empty() ? ui::Image::named(*name) : nullptr;
}

// A bar button whose title insets narrow the room the title is centred in
// (beside the icon), as bar buttons are themed: the fitted widths leave
// exactly the room the insets ask for.
class QZBarButton : public ui::Button
{
  public:
    QZBarButton() : ui::Button(ui::ButtonType::Custom) {}
    // The title is centred in what the insets and the icon leave. With content 100 wide from 0,
    // side insets of 10, an icon 20 wide and a title of 40, the room is 60 and the title starts at
    // 10 + 20 + 10 = 40. A wider title is cut to the room, and a negative room counts as 0.
    ui::Rect titleRectForContentRect(const ui::Rect &content) override
    {
        const ui::Rect area = ui::insetRect(content, titleEdgeInsets());
        const ui::ImagePtr icon = currentImage();
        const double iconWidth = icon ? imageRectForContentRect(content).width() : 0;
        const ui::Size title = ui::measureText(currentTitle(), titleLabel()->font());
        const double room = std::max(0.0, area.width() - iconWidth);
        const double width = std::min(title.width, room);
        return {area.minX() + iconWidth + (room - width) / 2,
                area.minY() + (area.height() - title.height) / 2, width, title.height};
    }
};

// A themed button on a stretchable skin background, 50 wide until fitted.
ui::ButtonPtr themedButton(const std::string &title, const std::optional<std::string> &normal,
                           const std::optional<std::string> &down, double leftCap, double topCap,
                           ui::Control::Handler action)
{
    const QZFrameworkConfig &skin = QZFramework::getConfig();
    auto button = std::make_shared<QZBarButton>();
    button->setFrame({0, 0, 50, layout().fNaviBtnDefHeight});
    if (skin.fontNaviButton)
        button->titleLabel()->setFont(*skin.fontNaviButton);
    button->setTitle(title);
    if (skin.clrNaviBtnText)
        button->setTitleColor(*skin.clrNaviBtnText);
    button->setBackgroundImage(skinImage(normal, leftCap, topCap), ui::ControlStateNormal);
    button->setBackgroundImage(skinImage(down, leftCap, topCap), ui::ControlStateHighlighted);
    if (action)
        button->addHandler(std::move(action), ui::ControlEventTouchUpInside);
    return button;
}

// Null when the custom view is not itself a button, as with the plain container of
// createImgButtonForMe; the title and width functions then leave the item alone.
std::shared_ptr<ui::Button> itemButton(const ui::BarButtonItem &item)
{
    return std::dynamic_pointer_cast<ui::Button>(item.customView);
}

double titleWidth(ui::Button &button)
{
    return ui::measureText(button.currentTitle(), button.titleLabel()->font()).width;
}

// The four states are set one by one so that none of them goes on showing an earlier title.
void setTitleForAllStates(ui::Button &button, const std::string &title)
{
    for (unsigned state : {ui::ControlStateNormal, ui::ControlStateHighlighted,
                           ui::ControlStateDisabled, ui::ControlStateSelected})
        button.setTitle(title, state);
}

void oneLine(ui::Button &button, bool shrinkToFit)
{
    auto label = button.titleLabel();
    label->setNumberOfLines(1);
    if (shrinkToFit)
        label->setAdjustsFontSizeToFitWidth(true);
}

void setWidth(ui::View &view, double width)
{
    ui::Rect f = view.frame();
    view.setFrame({f.origin.x, f.origin.y, width, f.height()});
}

// The layout builder "QZNavigationBar" (the themed navigation controller)
// and the one of its bar.
void registerBuildersOnce()
{
    // The initialiser of a function's static runs once, so repeated calls register nothing twice.
    static const bool registered = [] {
        ui::LayoutBuilders::registerBuilder("QZNavigationBar", [](const auto &) {
            auto nav = std::make_shared<QZNavigationController>();
            // A controller made without this builder has to call setUp itself, or it has neither
            // the title button nor the guard.
            nav->setUp();
            return ui::LayoutBuilders::Objects{nav};
        });
        ui::LayoutBuilders::registerBuilder("QZNavigationBar/bar", [](const auto &) {
            return ui::LayoutBuilders::Objects{std::make_shared<QZNavigationBar>()};
        });
        return true;
    }();
    (void)registered;
}

} // namespace

QZNavigationBar::QZNavigationBar(const ui::Rect &frame) : ui::NavigationBar(frame)
{
    const _tagSQZValueConfig vc = layout();
    imgBK_ = skinImage(QZFramework::getConfig().imgNaviBK, vc.fNaviBKLeftCap, vc.fNaviBKTopCap);
    // The bar's own colour is cleared so that it does not show through the picture; without a
    // picture the bar keeps its usual look and draw goes to the base class.
    if (imgBK_)
        setBackgroundColor(ui::Color::clear());
}

// The proposed size is ignored: the bar keeps its present width and takes the configured height.
ui::Size QZNavigationBar::sizeThatFits(ui::Size) const
{
    return {frame().width(), layout().fNaviDefHeight};
}

void QZNavigationBar::draw(ui::GraphicsContext &context, const ui::Rect &rect)
{
    if (imgBK_)
        context.drawImage(*imgBK_, rect);
    else
        ui::NavigationBar::draw(context, rect);
}

std::shared_ptr<QZNavigationController> QZNavigationBar::createControllerForMe()
{
    registerBuildersOnce();
    // Returns in the first pass: the first object loaded is the answer, or null if it is of
    // another type.
    for (const auto &object : ui::LayoutBuilders::load("QZNavigationBar", nullptr))
        return std::dynamic_pointer_cast<QZNavigationController>(object);
    return nullptr;
}

ui::BarButtonItemPtr QZNavigationBar::createBackButtonForMe(const std::string &title,
                                                            ui::Control::Handler action)
{
    // An empty title gives no button, so a caller that needs one must supply a text, as
    // pushViewController does with kQZDefaultBackTitle.
    if (title.empty())
        return nullptr;
    const QZFrameworkConfig &skin = QZFramework::getConfig();
    const _tagSQZValueConfig vc = layout();
    auto item = std::make_shared<ui::BarButtonItem>(
        themedButton(title, skin.imgNaviBackBtnNormal, skin.imgNaviBackBtnDown,
                     vc.fNaviBackBtnLeftCap, vc.fNaviBackBtnTopCap, std::move(action)));
    adjustBackItemWidth(*item);
    return item;
}

void QZNavigationBar::setBackButtonTitle(const std::string &title,
                                         const ui::BarButtonItem &backItem)
{
    if (auto button = itemButton(backItem)) {
        setTitleForAllStates(*button, title);
        adjustBackItemWidth(backItem);
    }
}

// Fits the button to its title and moves the title off the left cap. With L = 15 and M = 100, a
// title of 30 gives 30 + 12 = 42, which is under half of M and grows by 3 to 45, with a left inset
// of 3 + 1.35. A title of 95 gives 107, is held at 100 and shrinks to fit, with a left inset of
// 12. The other insets stay as they were.
void QZNavigationBar::adjustBackItemWidth(const ui::BarButtonItem &backItem)
{
    auto button = itemButton(backItem);
    if (!button)
        return;
    const _tagSQZValueConfig vc = layout();
    const double L = vc.fNaviBackBtnLeftCap, M = vc.fNaviBackBtnMaxWidth;
    double w = titleWidth(*button) + 4 * L / 5;
    ui::EdgeInsets inset = button->titleEdgeInsets();
    if (w > M) {
        w = M;
        oneLine(*button, true);
        inset.left = L - 3;
    } else {
        if (w < M / 2)
            w += L / 5;
        oneLine(*button, false);
        inset.left = L / 5 + 3 * w / M;
    }
    button->setTitleEdgeInsets(inset);
    setWidth(*button, w);
}

ui::BarButtonItemPtr QZNavigationBar::createBarButtonForMe(
    const std::string &title, const std::optional<std::string> &iconNor,
    const std::optional<std::string> &iconDown, const std::optional<std::string> &iconDisabled,
    ui::Control::Handler action)
{
    if (title.empty())
        return nullptr;
    const QZFrameworkConfig &skin = QZFramework::getConfig();
    const _tagSQZValueConfig vc = layout();
    auto button = themedButton(title, skin.imgNaviBtnNormal, skin.imgNaviBtnDown,
                               vc.fNaviBtnLeftCap, vc.fNaviBtnTopCap, std::move(action));
    // The normal icon decides: without it the highlighted and disabled ones are not used.
    if (auto normal = namedOrNull(iconNor)) {
        button->setImage(normal, ui::ControlStateNormal);
        if (auto down = namedOrNull(iconDown))
            button->setImage(down, ui::ControlStateHighlighted);
        if (auto disabled = namedOrNull(iconDisabled))
            button->setImage(disabled, ui::ControlStateDisabled);
    }
    auto item = std::make_shared<ui::BarButtonItem>(button);
    // Comes after the icons, because the width depends on whether there is a normal one.
    adjustBarItemWidth(*item);
    return item;
}

void QZNavigationBar::setBarButtonTitle(const std::string &title,
                                        const std::optional<std::string> &iconNor,
                                        const std::optional<std::string> &iconDown,
                                        const ui::BarButtonItem &item)
{
    auto button = itemButton(item);
    if (!button)
        return;
    setTitleForAllStates(*button, title);
    // Unlike at creation, the normal icon also goes to the disabled and selected states and stands
    // in for a missing pressed one, so the old icon does not linger there. Without a new normal
    // icon the present images stay.
    if (auto normal = namedOrNull(iconNor)) {
        for (unsigned state :
             {ui::ControlStateNormal, ui::ControlStateDisabled, ui::ControlStateSelected})
            button->setImage(normal, state);
        auto down = namedOrNull(iconDown);
        button->setImage(down ? down : normal, ui::ControlStateHighlighted);
    }
    adjustBarItemWidth(item);
}

void QZNavigationBar::adjustBarItemWidth(const ui::BarButtonItem &item)
{
    auto button = itemButton(item);
    if (!button)
        return;
    const _tagSQZValueConfig vc = layout();
    const double H = vc.fNaviBtnDefHeight, L = vc.fNaviBtnLeftCap, M = vc.fNaviBtnMaxWidth;
    const double T = titleWidth(*button);
    const bool icon = button->imageForState(ui::ControlStateNormal) != nullptr;
    // The side of the square icon: the button's height less 8 points above and 8 below.
    const double d = icon ? H - 16 : 0;
    // Without an icon the width grows as the title shrinks; an empty title
    // (nothing to divide by) takes the widest button.
    double w = icon ? d + T + 20 : (T > 0 ? T + 0.5 * L * M / T : M + 1);
    // Without an icon, L = 10 and M = 100 turn a title of 50 into 50 + 10 = 60, and one of 10 into
    // 10 + 50 = 60 as well; one of 5 would need 105 and is held at 100. The M + 1 for an empty
    // title is there to land in this branch.
    if (w > M) {
        w = M;
        oneLine(*button, true);
        if (icon) {
            // The right inset leaves exactly d for the icon: with d = 14 and w = 70 it is 44, and
            // 70 - 12 - 44 = 14.
            button->setImageEdgeInsets({8, 12, 8, w - 12 - d});
            button->setTitleEdgeInsets({0, -5, 0, 3});
        } else {
            // Keeps the title off both end caps of the background.
            button->setTitleEdgeInsets({0, L, 0, L});
        }
    } else {
        oneLine(*button, false);
        if (icon) {
            // Leaves d for the icon here too: with d = 14 and T = 40 the button is 74 wide, and 74
            // - 8 - 52 = 14.
            button->setImageEdgeInsets({8, 8, 8, T + 12});
            // The two side insets cancel out, so the title's room keeps its width and only moves 6
            // points to the left.
            button->setTitleEdgeInsets({0, -6, 0, 6});
        }
    }
    setWidth(*button, w);
}

ui::BarButtonItemPtr QZNavigationBar::createImgButtonForMe(
    const std::string &imgNormal, const std::optional<std::string> &imgDown,
    const std::optional<std::string> &imgDisabled, ui::Size imgSize, ui::Size btnSize,
    ui::Control::Handler action)
{
    // The picture keeps its size in the middle of the container: 24 by 20 in 44 by 44 starts at
    // (10, 12). The handler sits on the inner button, not on the container.
    auto container = std::make_shared<ui::View>(ui::Rect(0, 0, btnSize.width, btnSize.height));
    auto button = std::make_shared<ui::Button>(ui::ButtonType::Custom,
                                               ui::Rect((btnSize.width - imgSize.width) / 2,
                                                        (btnSize.height - imgSize.height) / 2,
                                                        imgSize.width, imgSize.height));
    button->setBackgroundImage(ui::Image::named(imgNormal), ui::ControlStateNormal);
    if (auto down = namedOrNull(imgDown))
        button->setBackgroundImage(down, ui::ControlStateHighlighted);
    if (auto disabled = namedOrNull(imgDisabled))
        button->setBackgroundImage(disabled, ui::ControlStateDisabled);
    if (action)
        button->addHandler(std::move(action), ui::ControlEventTouchUpInside);
    container->addSubview(button);
    return std::make_shared<ui::BarButtonItem>(container);
}

// The kit's delegate calls, which keep the transition flag and then go on
// to the outside delegate.
class QZNavigationController::TransitionGuard : public ui::NavigationControllerDelegate
{
  public:
    explicit TransitionGuard(QZNavigationController &owner) : owner_(owner) {}
    void willShowViewController(ui::NavigationController &nav, ui::ViewController &screen,
                                bool animated) override
    {
        // Raised before the outside delegate is told, so a push or pop it tries from this call is
        // refused. A change without animation does not raise the flag.
        if (animated)
            owner_.bIsAnimating_ = true;
        if (auto d = owner_.delegate())
            d->willShowViewController(nav, screen, animated);
    }
    void didShowViewController(ui::NavigationController &nav, ui::ViewController &screen,
                               bool animated) override
    {
        // Lowered before the outside delegate is told, so that it may push or pop from this call.
        owner_.bIsAnimating_ = false;
        if (auto d = owner_.delegate())
            d->didShowViewController(nav, screen, animated);
    }

  private:
    QZNavigationController &owner_;
};

QZNavigationController::QZNavigationController()
    : ui::NavigationController(nullptr, "QZNavigationBar/bar"),
      guard_(std::make_shared<TransitionGuard>(*this))
{
    registerBuildersOnce();
}

void QZNavigationController::setUp()
{
    fakeTitleView_ = std::make_shared<ui::Button>(ui::ButtonType::Custom);
    fakeTitleView_->addHandler([this](ui::Control &) { onNaviTitleViewTapped(); },
                               ui::ControlEventTouchDown);
    bIsAnimating_ = false;
    // The base version is named on purpose: this class's own setDelegate only stores the outside
    // delegate, and the guard must be the one the base class calls.
    ui::NavigationController::setDelegate(guard_);
}

// The outside delegate does not replace the guard, which passes the calls on to it. It is held
// weakly, so its owner must keep it alive.
void QZNavigationController::setDelegate(std::weak_ptr<QZNavigationControllerDelegate> delegate)
{
    delegate_ = std::move(delegate);
}

void QZNavigationController::pushViewController(ui::ViewControllerPtr controller, bool animated)
{
    if (bIsAnimating_ || !controller)
        return;
    if (auto other = controller->navigationController(); other && other.get() != this)
        other->popViewController(false);
    ui::NavigationController::pushViewController(controller, animated);

    const auto &stack = viewControllers();
    std::string backTitle;
    // The button carries the title of the screen beneath: after pushing B onto A it reads A's
    // title, or the default text if that is empty.
    if (stack.size() > 1)
        backTitle = stack[stack.size() - 2]->navigationItem().title;
    if (backTitle.empty())
        backTitle = kQZDefaultBackTitle;
    ui::NavigationItem &item = controller->navigationItem();
    if (item.leftBarButtonItem) {
        // A button the screen brought along keeps its own handler; only its title and width
        // change.
        QZNavigationBar::setBackButtonTitle(backTitle, *item.leftBarButtonItem);
    } else if (stack.size() > 1) {
        // The screen holds the button and this controller holds the screen, so a strong pointer in
        // the handler would close a cycle and keep them all alive. Once the controller is gone a
        // press does nothing.
        std::weak_ptr<ui::ViewController> self = sharedController();
        item.leftBarButtonItem = QZNavigationBar::createBackButtonForMe(backTitle, [self](auto &) {
            if (auto nav = std::static_pointer_cast<QZNavigationController>(self.lock()))
                nav->backBtnPressed();
        });
        updateBar(); // the bar showed the screen before it had its button
    }
    if (auto top = topViewController())
        updateFakeTitleView(*top);
}

ui::ViewControllerPtr QZNavigationController::popViewController(bool animated)
{
    if (bIsAnimating_)
        return nullptr;
    // The screen itself hears of the pop first, then the outside delegate, both while the screen
    // is still on top.
    if (auto top = topViewController()) {
        if (auto *screen = dynamic_cast<QZNavigationControllerDelegate *>(top.get()))
            screen->controllerWillPopFromNavigationController(*top, *this);
        if (auto d = delegate())
            d->controllerWillPopFromNavigationController(*top, *this);
    }
    ui::ViewControllerPtr popped = ui::NavigationController::popViewController(animated);
    if (auto top = topViewController())
        updateFakeTitleView(*top);
    // The button's handler is tied to this controller. Without the reset a later push would find
    // the button and merely retitle it, even in another navigation controller.
    if (popped)
        popped->navigationItem().leftBarButtonItem.reset();
    return popped;
}

std::vector<ui::ViewControllerPtr> QZNavigationController::popToRootViewController(bool animated)
{
    if (bIsAnimating_)
        return {};
    auto popped = ui::NavigationController::popToRootViewController(animated);
    if (auto top = topViewController())
        updateFakeTitleView(*top);
    return popped;
}

// Covers the space between the bar's items. On a bar 320 by 44, a left item ending at 60 and a
// right one starting at 260 give x = 70, width 260 - 70 - 20 = 170 and height 39. Nothing happens
// before setUp has made the button.
void QZNavigationController::updateFakeTitleView(ui::ViewController &screen)
{
    const auto &bar = navigationBar();
    if (!fakeTitleView_ || !bar)
        return;
    ui::Rect area = bar->bounds();
    const ui::NavigationItem &item = screen.navigationItem();
    if (item.leftBarButtonItem && item.leftBarButtonItem->customView)
        area.origin.x = item.leftBarButtonItem->customView->frame().maxX() + 10;
    if (item.rightBarButtonItem && item.rightBarButtonItem->customView)
        area.size.width = item.rightBarButtonItem->customView->frame().minX() - area.origin.x - 20;
    area.size.height = bar->frame().height() - 5;
    fakeTitleView_->setFrame(area);
    if (!fakeTitleView_->superview())
        bar->addSubview(fakeTitleView_);
    // Behind the other subviews, so that the bar's own buttons get their touches first.
    bar->sendSubviewToBack(fakeTitleView_.get());
}

void QZNavigationController::onNaviTitleViewTapped()
{
    auto top = topViewController();
    if (!top)
        return;
    // Scrolls only when the screen's view is itself a scroll view; one nested deeper is left to
    // the two calls that follow.
    if (auto list = std::dynamic_pointer_cast<ui::ScrollView>(top->view()))
        qz_scrollToTopAnimated(*list, true);
    if (auto *screen = dynamic_cast<QZNavigationControllerDelegate *>(top.get()))
        screen->onNaviTitleViewTapped(*this);
    if (auto d = delegate())
        d->onNaviTitleViewTapped(*this);
}
