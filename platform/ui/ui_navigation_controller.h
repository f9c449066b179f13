// A stack of view controllers under a navigation bar: pushing slides the
// new one in, popping goes back; the bar shows the top controller's
// navigation item with a back button named after the one below.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ui_label.h"
#include "ui_view_controller.h"

namespace ui
{

class NavigationController;

class NavigationBar : public View
{
  public:
    explicit NavigationBar(const Rect &frame = {});
    const char *className() const override { return "UINavigationBar"; }
    // Shows item (the top one); previous names the back button, which
    // calls back when tapped.
    void showItem(const NavigationItem &item, const NavigationItem *previous,
                  std::function<void()> back);
    Size sizeThatFits(Size size) const override { return {size.width, kHeight}; }
    const LabelPtr &titleLabel() const { return title_; }
    // The back button while one shows.
    const std::shared_ptr<Button> &backButton() const { return back_; }
    void layoutSubviews() override;
    static constexpr double kHeight = 44;

  private:
    LabelPtr title_;
    ViewPtr title_view_;
    ViewPtr left_;
    ViewPtr right_;
    std::shared_ptr<Button> back_;
};

// Every call optional.
class NavigationControllerDelegate
{
  public:
    virtual ~NavigationControllerDelegate() = default;
    virtual void willShowViewController(NavigationController &, ViewController &, bool /*animated*/)
    {
    }
    virtual void didShowViewController(NavigationController &, ViewController &, bool /*animated*/)
    {
    }
};

class NavigationController : public ViewController
{
  public:
    // barBuilderName: a layout builder whose first top-level navigation
    // bar (a subclass, say) replaces the standard one.
    explicit NavigationController(ViewControllerPtr root = nullptr,
                                  std::string barBuilderName = "");
    const char *className() const override { return "UINavigationController"; }

    const std::vector<ViewControllerPtr> &viewControllers() const { return stack_; }
    ViewControllerPtr topViewController() const { return stack_.empty() ? nullptr : stack_.back(); }
    // Subclasses may guard or extend the stack changes.
    virtual void pushViewController(ViewControllerPtr controller, bool animated);
    virtual ViewControllerPtr popViewController(bool animated);
    virtual std::vector<ViewControllerPtr> popToRootViewController(bool animated);
    void setViewControllers(std::vector<ViewControllerPtr> controllers, bool animated);

    const std::shared_ptr<NavigationBar> &navigationBar();
    // Shows the top controller's navigation item again, after its bar
    // items changed.
    void updateBar();
    bool isNavigationBarHidden() const { return bar_hidden_; }
    void setNavigationBarHidden(bool hidden, bool animated);

    void setDelegate(std::weak_ptr<NavigationControllerDelegate> delegate)
    {
        delegate_ = std::move(delegate);
    }

    void loadView() override;
    void viewDidLoad() override;

  protected:
    void forwardAppearance(bool appearing, bool did, bool animated) override;

  private:
    // Shows to in place of from (either may be null), with appearance calls
    // when on screen and the delegate's calls around it.
    void transition(const ViewControllerPtr &from, const ViewControllerPtr &to, bool animated);
    void layoutContent();

    std::vector<ViewControllerPtr> stack_;
    std::string bar_builder_;
    std::shared_ptr<NavigationBar> bar_;
    ViewControllerPtr shown_; // whose view is in the content now
    std::weak_ptr<NavigationControllerDelegate> delegate_;
    bool bar_hidden_ = false;
};

} // namespace ui
