// Controllers side by side behind a tab bar: one button per controller in
// equal slots along the bottom; a tap shows that controller's view.
#pragma once

#include <memory>
#include <vector>

#include "ui_view_controller.h"

namespace ui
{

class TabBarController;

// Its class name is what screens look for when they restyle the bar.
class TabBarButton : public Button
{
  public:
    TabBarButton() : Button(ButtonType::Custom) {}
    const char *className() const override { return "UITabBarButton"; }
};

class TabBar : public View
{
  public:
    explicit TabBar(const Rect &frame = {});
    const char *className() const override { return "UITabBar"; }
    const std::vector<std::shared_ptr<TabBarButton>> &buttons() const { return buttons_; }
    // One button per item; tapped(index) on a tap.
    void setItems(const std::vector<const TabBarItem *> &items, std::function<void(size_t)> tapped);
    void setSelectedIndex(size_t index);
    void layoutSubviews() override;
    Size sizeThatFits(Size size) const override { return {size.width, kHeight}; }
    static constexpr double kHeight = 49;

  private:
    std::vector<std::shared_ptr<TabBarButton>> buttons_;
};

class TabBarControllerDelegate
{
  public:
    virtual ~TabBarControllerDelegate() = default;
    virtual bool shouldSelectViewController(TabBarController &, ViewController &) { return true; }
    virtual void didSelectViewController(TabBarController &, ViewController &) {}
};

class TabBarController : public ViewController
{
  public:
    // barBuilderName: a layout builder whose first top-level tab bar (a
    // subclass, say) replaces the standard one; the bar's height is what
    // its sizeThatFits answers.
    explicit TabBarController(std::string barBuilderName = "");
    const char *className() const override { return "UITabBarController"; }
    const std::vector<ViewControllerPtr> &viewControllers() const { return controllers_; }
    void setViewControllers(std::vector<ViewControllerPtr> controllers);
    size_t selectedIndex() const { return selected_; }
    ViewControllerPtr selectedViewController() const;
    // By code: no delegate calls. Subclasses may restyle around it.
    virtual void setSelectedIndex(size_t index);
    const std::shared_ptr<TabBar> &tabBar();
    void setDelegate(std::weak_ptr<TabBarControllerDelegate> delegate)
    {
        delegate_ = std::move(delegate);
    }

    void loadView() override;

  protected:
    void forwardAppearance(bool appearing, bool did, bool animated) override;
    // A tap on the bar's button of that index: asks the delegate, selects
    // and tells the delegate. Subclasses may add to it.
    virtual void tabBarDidSelectItem(size_t index);

  private:
    void show(size_t index);

    std::string bar_builder_;
    std::vector<ViewControllerPtr> controllers_;
    std::shared_ptr<TabBar> bar_;
    std::weak_ptr<TabBarControllerDelegate> delegate_;
    size_t selected_ = 0;
};

} // namespace ui
