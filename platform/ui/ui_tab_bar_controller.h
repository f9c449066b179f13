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
    const char *className() const override { return "UITabBarController"; }
    const std::vector<ViewControllerPtr> &viewControllers() const { return controllers_; }
    void setViewControllers(std::vector<ViewControllerPtr> controllers);
    size_t selectedIndex() const { return selected_; }
    ViewControllerPtr selectedViewController() const;
    // By code: no delegate calls.
    void setSelectedIndex(size_t index);
    const std::shared_ptr<TabBar> &tabBar();
    void setDelegate(std::weak_ptr<TabBarControllerDelegate> delegate)
    {
        delegate_ = std::move(delegate);
    }

    void loadView() override;

  protected:
    void forwardAppearance(bool appearing, bool did, bool animated) override;

  private:
    void userSelect(size_t index);
    void show(size_t index);

    std::vector<ViewControllerPtr> controllers_;
    std::shared_ptr<TabBar> bar_;
    std::weak_ptr<TabBarControllerDelegate> delegate_;
    size_t selected_ = 0;
};

} // namespace ui
