/*
 * Runs a tab bar whose buttons are covered by pictures and optional labels of its own. Screens and
 * their two picture names sit in three lists that share one index; adding, removing or changing
 * entries touches only these lists, and refreshView carries them over to the bar. After that,
 * selecting a tab swaps pictures through showTab and hands the index to the base class. The last
 * selected index is shared by all controllers of the process, so it may not fit the tabs of the
 * one at hand.
 */
#include "QZTabBarController.h"

#include <cmath>
#include <cstring>

#include "QZFramework.h"
#include "UIImage+QZUI.h"
#include "UIView+QZUI.h"
#include "ui_builder.h"
#include "ui_graphics.h"
#include "ui_navigation_controller.h"

namespace
{

// The last selected tab of every tab bar controller of the process.
int lastSelected = 0;

ui::ImagePtr pictureNamed(const std::string &name)
{
    return name.empty() ? nullptr : ui::Image::named(name);
}

void registerBuildersOnce()
{
    // The static's initializer runs once however often this is called. One name builds the bar
    // that the controller's constructor asks for, the other the whole controller.
    static const bool registered = [] {
        ui::LayoutBuilders::registerBuilder("QZTabBar/bar", [](const auto &) {
            return ui::LayoutBuilders::Objects{std::make_shared<QZTabBar>()};
        });
        ui::LayoutBuilders::registerBuilder("QZTabBar", [](const auto &) {
            return ui::LayoutBuilders::Objects{std::make_shared<QZTabBarController>()};
        });
        return true;
    }();
    (void)registered;
}

} // namespace

QZTabBar::QZTabBar(const ui::Rect &frame) : ui::TabBar(frame)
{
    const _tagSQZValueConfig vc = QZFramework::getConfig().QZVC();
    // The configuration is read once, at construction; a bar that already exists keeps its picture
    // when the configuration changes later.
    if (const auto &name = QZFramework::getConfig().imgTabBarBK)
        imgBK_ =
            qz_stretchableImage(ui::Image::named(*name), vc.fTabBarBKLeftCap, vc.fTabBarBKTopCap);
    if (imgBK_)
        setBackgroundColor(ui::Color::clear());
}

ui::Size QZTabBar::sizeThatFits(ui::Size) const
{
    // Keeps the current width and ignores the offered size; only the height comes from the
    // configuration.
    return {frame().width(), QZFramework::getConfig().QZVC().fTabBarDefHeight};
}

void QZTabBar::draw(ui::GraphicsContext &context, const ui::Rect &rect)
{
    if (imgBK_)
        context.drawImage(*imgBK_, rect);
    else
        ui::TabBar::draw(context, rect);
}

std::shared_ptr<QZTabBarController> QZTabBar::createControllerForMe()
{
    registerBuildersOnce();
    // The loop returns at its first pass, so only the first object counts. The result is null when
    // nothing was loaded or that object is not a QZTabBarController.
    for (const auto &object : ui::LayoutBuilders::load("QZTabBar", nullptr))
        return std::dynamic_pointer_cast<QZTabBarController>(object);
    return nullptr;
}

QZTabBarController::QZTabBarController() : ui::TabBarController("QZTabBar/bar")
{
    registerBuildersOnce();
}

int QZTabBarController::lastSelectedIndex()
{
    return lastSelected;
}

int QZTabBarController::indexOf(const ui::ViewController *screen) const
{
    for (size_t i = 0; i < marCtrls_.size(); i++)
        if (marCtrls_[i].get() == screen)
            return static_cast<int>(i);
    return -1;
}

int QZTabBarController::addViewController(const ui::ViewControllerPtr &screen,
                                          const std::string &imgUnselected,
                                          const std::string &imgSelected)
{
    // A screen is listed once: adding it again only replaces its picture names and returns the
    // index it already has.
    if (int at = indexOf(screen.get()); at >= 0) {
        setViewController(screen, imgUnselected, imgSelected);
        return at;
    }
    marCtrls_.push_back(screen);
    marUnselImages_.push_back(imgUnselected);
    marSelImages_.push_back(imgSelected);
    return static_cast<int>(marCtrls_.size()) - 1;
}

void QZTabBarController::removeViewController(const ui::ViewControllerPtr &screen)
{
    int at = indexOf(screen.get());
    if (at < 0)
        return;
    // All three lists lose the same position, or later screens would get their neighbours'
    // pictures. The pictures on the bar still follow the old order until refreshView runs.
    marCtrls_.erase(marCtrls_.begin() + at);
    marUnselImages_.erase(marUnselImages_.begin() + at);
    marSelImages_.erase(marSelImages_.begin() + at);
}

void QZTabBarController::setViewController(const ui::ViewControllerPtr &screen,
                                           const std::string &imgUnselected,
                                           const std::string &imgSelected)
{
    int at = indexOf(screen.get());
    if (at < 0)
        return;
    marUnselImages_[at] = imgUnselected;
    marSelImages_[at] = imgSelected;
}

void QZTabBarController::refreshView()
{
    if (!isViewLoaded())
        return;
    // Comes before the walk over the bar's subviews, so that the buttons match the current
    // screens.
    setViewControllers(marCtrls_);
    for (const auto &picture : marCustomViews_)
        picture->removeFromSuperview();
    marCustomViews_.clear();
    marLabels_.clear();
    if (marCtrls_.empty())
        return;

    const auto &bar = tabBar();
    // Whole-number size of one tab's cell: a bar 320 wide with 3 tabs gives 106.
    const double S = std::trunc(bar->bounds().width() / marCtrls_.size());
    const double B = std::trunc(bar->bounds().height());
    const ui::ViewController *chosen = selectedViewController().get();
    size_t d = 0;
    for (const ui::ViewPtr &button : bar->subviews()) {
        // The bar may hold other subviews, so d counts only the tab buttons and serves as the
        // index into the screen lists.
        if (std::strcmp(button->className(), "UITabBarButton") != 0 || d >= marCtrls_.size())
            continue;
        const ui::Rect bb = button->bounds();
        // Makes the picture fill the cell even if the button is smaller, centred across and level
        // with the button's bottom edge. For a cell of 106 by 49 and a button of 100 by 48 at the
        // origin it starts at -3, -1.
        auto picture = std::make_shared<ui::ImageView>(
            ui::Rect(bb.minX() - (S - bb.width()) / 2, bb.minY() - (B - bb.height()), S, B));
        const ui::ViewControllerPtr &screen = marCtrls_[d];
        // If the base class reports no selected screen, the first tab is drawn as the selected
        // one.
        const bool selected = screen.get() == chosen || (!chosen && d == 0);
        picture->setImage(pictureNamed(selected ? marSelImages_[d] : marUnselImages_[d]));
        marCustomViews_.push_back(picture);
        button->addSubview(picture);
        if (sampleLabel) {
            auto label = std::make_shared<ui::Label>();
            label->setBackgroundColor(ui::Color::clear());
            label->setTextAlignment(ui::TextAlignment::Center);
            std::string title = screen->title();
            // A navigation controller without a title of its own borrows that of its first screen.
            if (auto nav = std::dynamic_pointer_cast<ui::NavigationController>(screen);
                title.empty() && nav && !nav->viewControllers().empty())
                title = nav->viewControllers().front()->title();
            label->setText(title);
            applyStyleOnLabel(*label, selected);
            marLabels_.push_back(label);
            button->addSubview(label);
        }
        d++;
    }
}

void QZTabBarController::applyStyleOnLabel(ui::Label &label, bool selected) const
{
    if (!sampleLabel)
        return;
    // Without a separate sample for the selected state both states use sampleLabel. The sample's
    // frame is copied too, so it also sets where the label sits inside the button.
    const ui::Label &sample = selected && sampleLabelSelected ? *sampleLabelSelected : *sampleLabel;
    label.setFrame(sample.frame());
    label.setTextColor(sample.textColor());
    label.setFont(sample.font());
}

void QZTabBarController::showTab(int index, bool selected)
{
    // Callers may pass a stale lastSelected, so an index without a picture is ignored here.
    if (index < 0 || static_cast<size_t>(index) >= marCustomViews_.size())
        return;
    marCustomViews_[index]->setImage(
        pictureNamed(selected ? marSelImages_[index] : marUnselImages_[index]));
    // Labels exist only if sampleLabel was set when refreshView ran.
    if (static_cast<size_t>(index) < marLabels_.size())
        applyStyleOnLabel(*marLabels_[index], selected);
}

void QZTabBarController::setSelectedViewController(const ui::ViewControllerPtr &screen)
{
    const int at = indexOf(screen.get());
    // Before refreshView has built the pictures a selection is dropped, and lastSelected stays as
    // it was.
    if (at < 0 || marCustomViews_.empty())
        return;
    showTab(at, true);
    // Selecting the same tab again must skip this, or it would undo the picture just set.
    if (lastSelected != at)
        showTab(lastSelected, false);
    lastSelected = at;
    // The base version is named outright, because this class's own setSelectedIndex calls back
    // into this method and would never end.
    ui::TabBarController::setSelectedIndex(static_cast<size_t>(at));
}

void QZTabBarController::setSelectedIndex(size_t index)
{
    if (index < marCtrls_.size())
        setSelectedViewController(marCtrls_[index]);
}

void QZTabBarController::tabBarDidSelectItem(size_t index)
{
    // The fades are added before the base class handles the choice, while lastSelected still names
    // the earlier tab. If both are the same tab, it gets one fade.
    if (auto picture = getItemView(static_cast<int>(index)))
        qz_applyFadeAnimationWithKey(*picture, "FadeAnimation");
    if (auto last = getItemView(lastSelected); last && lastSelected != static_cast<int>(index))
        qz_applyFadeAnimationWithKey(*last, "FadeAnimation");
    ui::TabBarController::tabBarDidSelectItem(index);
}

std::shared_ptr<ui::ImageView> QZTabBarController::getItemView(int index) const
{
    return index >= 0 && static_cast<size_t>(index) < marCustomViews_.size()
               ? marCustomViews_[index]
               : nullptr;
}

void QZTabBarController::viewWillAppear(bool animated)
{
    ui::TabBarController::viewWillAppear(animated);
    const size_t n = viewControllers().size();
    if (n < 2)
        return;
    const size_t current = selectedIndex();
    // Switches to another tab and straight back: with 4 tabs, 1 goes to 3 and back, and 3 goes to
    // 0 and back. The base calls leave lastSelected and the pictures untouched. With fewer than
    // two tabs there is no other one to visit.
    ui::TabBarController::setSelectedIndex(current == n - 1 ? 0 : n - 1);
    ui::TabBarController::setSelectedIndex(current);
}
