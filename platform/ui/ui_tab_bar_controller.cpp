/*
 * Shows one of several controllers' views above a row of buttons. A tap runs from the button's
 * handler to tabBarDidSelectItem, which asks the delegate, then to setSelectedIndex, which swaps
 * the views and reports appearance, and then to show, which marks the button and places the view.
 * The bar is created in loadView, so code that may run earlier reaches it through tabBar(), while
 * show relies on it being there. The bar knows only indexes; the controllers and the selection
 * belong to the controller.
 */
#include "ui_tab_bar_controller.h"

#include "ui_builder.h"

namespace ui
{

TabBar::TabBar(const Rect &frame) : View(frame)
{
    setBackgroundColor(Color::white(0.1));
}

void TabBar::setItems(const std::vector<const TabBarItem *> &items,
                      std::function<void(size_t)> tapped)
{
    for (const auto &b : buttons_)
        b->removeFromSuperview();
    buttons_.clear();
    // Each handler holds its own copy of the callback and of its index, so the index must match
    // the position in buttons_, which setSelectedIndex and layoutSubviews also count by.
    for (size_t i = 0; i < items.size(); i++) {
        auto button = std::make_shared<TabBarButton>();
        button->setTitle(items[i]->title());
        if (items[i]->image())
            button->setImage(items[i]->image());
        button->setTitleColor(Color::white(0.6));
        button->setTitleColor(Color::whiteColor(), ControlStateSelected);
        button->addHandler([tapped, i](Control &) { tapped(i); }, ControlEventTouchUpInside);
        addSubview(button);
        buttons_.push_back(std::move(button));
    }
    setNeedsLayout();
    layoutIfNeeded();
}

void TabBar::setSelectedIndex(size_t index)
{
    // Sets every button, so marking one also clears the one before; an index past the end clears
    // them all.
    for (size_t i = 0; i < buttons_.size(); i++)
        buttons_[i]->setSelected(i == index);
}

void TabBar::layoutSubviews()
{
    Rect b = bounds();
    // With no buttons the slot is 0, which avoids dividing by zero. Four buttons on a bar 1024
    // wide get 256 each.
    double slot = buttons_.empty() ? 0 : b.width() / buttons_.size();
    for (size_t i = 0; i < buttons_.size(); i++)
        buttons_[i]->setFrame({slot * i, 0, slot, b.height()});
}

TabBarController::TabBarController(std::string barBuilderName)
    : bar_builder_(std::move(barBuilderName))
{
}

const std::shared_ptr<TabBar> &TabBarController::tabBar()
{
    // Called for its effect: loading the view is what creates bar_.
    view();
    return bar_;
}

void TabBarController::loadView()
{
    // The view is set before view() is called below, so that call finds it and does not start
    // loading again.
    setView(std::make_shared<View>(Rect(0, 0, 1024, 748)));
    Rect b = view()->bounds();
    if (!bar_builder_.empty())
        for (const auto &object : LayoutBuilders::load(bar_builder_, nullptr))
            if ((bar_ = std::dynamic_pointer_cast<TabBar>(object)))
                break;
    if (!bar_)
        bar_ = std::make_shared<TabBar>();
    // Asked of the bar, so a subclass can be taller. The standard 49 puts the bar at y = 748 - 49
    // = 699.
    double height = bar_->sizeThatFits(b.size).height;
    bar_->setFrame({0, b.height() - height, b.width(), height});
    bar_->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleTopMargin);
    view()->addSubview(bar_);
}

ViewControllerPtr TabBarController::selectedViewController() const
{
    return selected_ < controllers_.size() ? controllers_[selected_] : nullptr;
}

void TabBarController::setViewControllers(std::vector<ViewControllerPtr> controllers)
{
    // Must run before the list is replaced, while selected_ still refers to the old controllers; a
    // view that was never loaded is not loaded just to be removed.
    if (auto old = selectedViewController(); old && old->isViewLoaded())
        old->view()->removeFromSuperview();
    for (const auto &c : controllers_)
        c->setParent(nullptr);
    controllers_ = std::move(controllers);
    std::vector<const TabBarItem *> items;
    for (const auto &c : controllers_) {
        c->setParent(sharedController());
        items.push_back(&c->tabBarItem());
    }
    // The bar belongs to this controller and keeps the callback, so a strong pointer here would
    // form a cycle and neither would be freed.
    std::weak_ptr<ViewController> self = sharedController();
    tabBar()->setItems(items, [self](size_t i) {
        if (auto tabs = std::static_pointer_cast<TabBarController>(self.lock()))
            tabs->tabBarDidSelectItem(i);
    });
    // The first controller is selected without asking the delegate. With an empty list
    // selectedViewController() answers null and show places nothing.
    selected_ = 0;
    show(0);
}

void TabBarController::show(size_t index)
{
    bar_->setSelectedIndex(index);
    auto c = selectedViewController();
    if (!c)
        return;
    Rect b = view()->bounds();
    c->view()->setFrame({0, 0, b.width(), b.height() - bar_->frame().height()});
    // Index 0 puts the view beneath the bar.
    view()->insertSubview(c->view(), 0);
}

void TabBarController::setSelectedIndex(size_t index)
{
    // Past this check the list is not empty and selected_ is valid, so from is not null.
    if (index >= controllers_.size() || index == selected_)
        return;
    auto from = selectedViewController();
    auto to = controllers_[index];
    bool onScreen = isAppeared();
    // Loads the view before the appearance calls start, so the incoming controller has it when
    // they arrive.
    to->view();
    if (onScreen) {
        from->beginAppearance(false, false);
        to->beginAppearance(true, false);
    }
    from->view()->removeFromSuperview();
    selected_ = index;
    show(index);
    if (onScreen) {
        from->endAppearance(false, false);
        to->endAppearance(true, false);
    }
}

// Tapping the selected tab still asks and tells the delegate, although setSelectedIndex then
// changes nothing.
void TabBarController::tabBarDidSelectItem(size_t index)
{
    if (index >= controllers_.size())
        return;
    auto delegate = delegate_.lock();
    if (delegate && !delegate->shouldSelectViewController(*this, *controllers_[index]))
        return;
    setSelectedIndex(index);
    if (delegate)
        delegate->didSelectViewController(*this, *controllers_[index]);
}

// Passes this controller's own appearance on to the selected child alone; a child that is not
// selected gets its calls from setSelectedIndex when it is switched to.
void TabBarController::forwardAppearance(bool appearing, bool did, bool animated)
{
    if (auto c = selectedViewController()) {
        if (did)
            c->endAppearance(appearing, animated);
        else
            c->beginAppearance(appearing, animated);
    }
}

} // namespace ui
