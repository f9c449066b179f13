/*
 * Keeps a stack of view controllers and shows the top one's view beneath a bar. Pushing, popping
 * and replacing change the stack first and then go through one transition step, which swaps the
 * views, refreshes the bar, lays out the content and starts the slides; the closing calls wait
 * until the slides are over. Before the view is loaded only the stack changes, and loading then
 * shows whatever is on top. The controller whose view is in the content is tracked apart from the
 * stack, and layout and appearance calls go to it.
 */
#include "ui_navigation_controller.h"

#include <algorithm>
#include <cmath>

#include "ui_builder.h"

namespace ui
{

NavigationBar::NavigationBar(const Rect &frame) : View(frame), title_(std::make_shared<Label>())
{
    setBackgroundColor(Color::rgba(0.43, 0.52, 0.64));
    title_->setFont(Font::boldSystemFont(20));
    title_->setTextColor(Color::whiteColor());
    title_->setTextAlignment(TextAlignment::Center);
    addSubview(title_);
}

void NavigationBar::showItem(const NavigationItem &item, const NavigationItem *previous,
                             std::function<void()> back)
{
    // A view that has meanwhile moved to another superview stays there; only views still in this
    // bar are taken out.
    for (ViewPtr *old : {&title_view_, &left_, &right_})
        if (*old && (*old)->superview().get() == this)
            (*old)->removeFromSuperview();
    if (back_)
        back_->removeFromSuperview();
    // Keeps backButton() null unless a new button is made below.
    back_.reset();
    title_->setText(item.titleView ? "" : item.title);
    title_view_ = item.titleView;
    left_ = item.leftBarButtonItem ? item.leftBarButtonItem->barView() : nullptr;
    right_ = item.rightBarButtonItem ? item.rightBarButtonItem->barView() : nullptr;
    // An item's own left button takes the place of the back button, and the root has no previous
    // item, so it gets none.
    if (!left_ && previous && !item.hidesBackButton) {
        back_ = std::make_shared<Button>(ButtonType::RoundedRect);
        std::string title = previous->backBarButtonItem
                                ? previous->backBarButtonItem->title
                                : (previous->title.empty() ? "Back" : previous->title);
        back_->setTitle(title);
        // back is called unchecked, so callers must pass a non-empty function.
        back_->addHandler([back = std::move(back)](Control &) { back(); },
                          ControlEventTouchUpInside);
        Size fit = back_->sizeThatFits({});
        // A fitting width of 60 gives 76, while 30 gives 46 and is raised to 50.
        back_->setFrame({0, 0, std::max(50.0, fit.width + 16), 30});
        left_ = back_;
    }
    for (const ViewPtr &v : {title_view_, left_, right_})
        if (v)
            addSubview(v);
    setNeedsLayout();
    layoutIfNeeded();
}

void NavigationBar::layoutSubviews()
{
    Rect b = bounds();
    // Items sit on whole points, so that their pictures' pieces meet
    // without blended seams.
    auto centredY = [&b](const ViewPtr &v) {
        // In a bar 44 high, a view 31 high would start at 6.5 and is put at 6.
        return std::floor((b.height() - v->frame().height()) / 2);
    };
    if (left_)
        left_->setFrame({5, centredY(left_), left_->frame().width(), left_->frame().height()});
    if (right_)
        right_->setFrame({std::floor(b.width() - 5 - right_->frame().width()), centredY(right_),
                          right_->frame().width(), right_->frame().height()});
    // The wider side counts for both, so that the title stays centred in the bar: in a bar 320
    // wide, a left item ending at 75 gives 80 on each side and a title 160 wide.
    double side = std::max(left_ ? left_->frame().maxX() : 0.0,
                           right_ ? b.width() - right_->frame().minX() : 0.0) +
                  5;
    Rect middle{side, 0, std::max(0.0, b.width() - 2 * side), b.height()};
    title_->setFrame(middle);
    if (title_view_)
        title_view_->setCenter({b.midX(), b.midY()});
}

NavigationController::NavigationController(ViewControllerPtr root, std::string barBuilderName)
    : bar_builder_(std::move(barBuilderName))
{
    // No shared_ptr owns this object during construction, so the root gets its parent later, in
    // viewDidLoad.
    if (root)
        stack_.push_back(std::move(root));
}

const std::shared_ptr<NavigationBar> &NavigationController::navigationBar()
{
    // Loading the view is what creates bar_, so it has to come first.
    view();
    return bar_;
}

void NavigationController::loadView()
{
    setView(std::make_shared<View>(Rect(0, 0, 1024, 748)));
    if (!bar_builder_.empty())
        for (const auto &object : LayoutBuilders::load(bar_builder_, nullptr))
            if ((bar_ = std::dynamic_pointer_cast<NavigationBar>(object)))
                break;
    if (!bar_)
        bar_ = std::make_shared<NavigationBar>();
    view()->addSubview(bar_);
}

void NavigationController::viewDidLoad()
{
    // Controllers stacked before loading were not shown by transition; they are picked up here,
    // with the top one's view at index 0, under the bar.
    for (const auto &c : stack_)
        c->setParent(sharedController());
    if (!stack_.empty()) {
        shown_ = stack_.back();
        view()->insertSubview(shown_->view(), 0);
    }
    updateBar();
    layoutContent();
}

void NavigationController::layoutContent()
{
    Rect b = view()->bounds();
    // The bar is asked for its height, so a subclass may differ from 44; with 44 in a view 748
    // high the content gets 704, and with the bar hidden all 748.
    double height = bar_hidden_ ? 0 : bar_->sizeThatFits(b.size).height;
    bar_->setFrame({0, 0, b.width(), height});
    bar_->setHidden(bar_hidden_);
    // Sized again with the controller's view (a popover's box, a panel).
    bar_->setAutoresizingMask(AutoresizingFlexibleWidth);
    if (shown_) {
        shown_->view()->setFrame({0, height, b.width(), b.height() - height});
        shown_->view()->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    }
}

void NavigationController::updateBar()
{
    if (!bar_ || stack_.empty())
        return;
    const NavigationItem *previous =
        stack_.size() > 1 ? &stack_[stack_.size() - 2]->navigationItem() : nullptr;
    // Weak, because this controller owns the bar, whose back button keeps the callback; a strong
    // pointer would close a cycle.
    std::weak_ptr<ViewController> self = sharedController();
    bar_->showItem(stack_.back()->navigationItem(), previous, [self] {
        if (auto nav = std::static_pointer_cast<NavigationController>(self.lock()))
            nav->popViewController(true);
    });
}

void NavigationController::setNavigationBarHidden(bool hidden, bool)
{
    bar_hidden_ = hidden;
    // Before loading only the flag is kept, and viewDidLoad's layout applies it.
    if (isViewLoaded())
        layoutContent();
}

void NavigationController::forwardAppearance(bool appearing, bool did, bool animated)
{
    if (!shown_)
        return;
    if (did)
        shown_->endAppearance(appearing, animated);
    else
        shown_->beginAppearance(appearing, animated);
}

void NavigationController::transition(const ViewControllerPtr &from, const ViewControllerPtr &to,
                                      bool animated)
{
    // With the view not loaded, viewDidLoad shows the top later.
    if (!isViewLoaded() || from == to)
        return;
    auto delegate = delegate_.lock();
    // Read once, so that the begin and end appearance calls stay paired even if this controller
    // leaves the screen during the slide.
    bool onScreen = isAppeared();
    if (to) {
        to->view(); // loaded before the delegate hears of it
        if (delegate)
            delegate->willShowViewController(*this, *to, animated);
    }
    if (onScreen && from)
        from->beginAppearance(false, animated);
    if (onScreen && to)
        to->beginAppearance(true, animated);
    // Must be set before layoutContent, which sizes the view of shown_.
    shown_ = to;
    if (to)
        view()->insertSubview(to->view(), view()->subviews().size() - 1); // under the bar
    updateBar();
    layoutContent();
    if (from && to && onScreen) {
        // A push comes in from the right, a pop (the old top gone from the
        // stack) from the left.
        bool forward = std::find(stack_.begin(), stack_.end(), from) != stack_.end();
        double width = view()->bounds().width();
        slideIn(*to->view(),
                forward ? Transition::Subtype::FromRight : Transition::Subtype::FromLeft, animated);
        // The old view leaves by one full width: in a view 320 wide a push moves it by -320, a pop
        // by 320.
        slideOut(*from->view(), {forward ? -width : width, 0}, animated);
    }
    // The captured pointers keep this controller and both others alive until the slide ends, even
    // a popped one that nobody else holds.
    afterTransition(animated, [self = sharedController(), from, to, animated, onScreen] {
        auto nav = std::static_pointer_cast<NavigationController>(self);
        // A further change during the slide may have brought from back, as when a push is popped
        // at once; its view must then stay.
        if (from && from != nav->shown_)
            from->view()->removeFromSuperview();
        if (onScreen && from)
            from->endAppearance(false, animated);
        if (onScreen && to)
            to->endAppearance(true, animated);
        if (auto d = nav->delegate_.lock(); d && to)
            d->didShowViewController(*nav, *to, animated);
    });
}

void NavigationController::pushViewController(ViewControllerPtr controller, bool animated)
{
    if (!controller)
        return;
    controller->setParent(sharedController());
    // Taken before push_back, after which the top is the new controller itself.
    ViewControllerPtr from = topViewController();
    stack_.push_back(controller);
    transition(from, controller, animated);
}

ViewControllerPtr NavigationController::popViewController(bool animated)
{
    // The root is never popped.
    if (stack_.size() < 2)
        return nullptr;
    ViewControllerPtr popped = stack_.back();
    // The stack shrinks before the transition, which takes a from no longer in it as a pop.
    stack_.pop_back();
    transition(popped, stack_.back(), animated);
    popped->setParent(nullptr);
    return popped;
}

std::vector<ViewControllerPtr> NavigationController::popToRootViewController(bool animated)
{
    if (stack_.size() < 2)
        return {};
    ViewControllerPtr top = stack_.back();
    // From a stack of A, B, C it returns B and C, and slides straight from C to A.
    std::vector<ViewControllerPtr> popped(stack_.begin() + 1, stack_.end());
    stack_.resize(1);
    transition(top, stack_.front(), animated);
    for (const auto &c : popped)
        c->setParent(nullptr);
    return popped;
}

void NavigationController::setViewControllers(std::vector<ViewControllerPtr> controllers,
                                              bool animated)
{
    ViewControllerPtr from = topViewController();
    // All old parents are cleared before the new ones are set, so a controller in both lists ends
    // up with this one as its parent.
    for (const auto &c : stack_)
        c->setParent(nullptr);
    stack_ = std::move(controllers);
    for (const auto &c : stack_)
        c->setParent(sharedController());
    transition(from, topViewController(), animated);
    // transition does nothing for an unchanged top, but the controller below it, which names the
    // back button, may be another one.
    if (from == topViewController())
        updateBar();
}

} // namespace ui
