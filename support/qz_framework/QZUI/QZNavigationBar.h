// The framework's themed navigation: a bar drawn from the skin's background
// at the skin's height, the themed bar buttons (back, text with optional
// icons, image only) with widths fitted to their titles, and a navigation
// controller that refuses stack changes during an animated transition,
// gives every pushed screen a themed back button and lays an invisible
// button over the bar's title area. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui_button.h"
#include "ui_navigation_controller.h"

class QZNavigationController;

// What a back button reads when the screen below has no title.
inline constexpr const char *kQZDefaultBackTitle = "返回";

class QZNavigationBar : public ui::NavigationBar
{
  public:
    // The skin's imgNaviBK, stretchable with fNaviBKLeftCap and fNaviBKTopCap.
    explicit QZNavigationBar(const ui::Rect &frame = {});
    const char *className() const override { return "QZNavigationBar"; }
    const ui::ImagePtr &imgBK() const { return imgBK_; }

    // The skin's fNaviDefHeight whatever is asked.
    ui::Size sizeThatFits(ui::Size size) const override;
    void draw(ui::GraphicsContext &context, const ui::Rect &rect) override;

    // The navigation controller of the layout builder "QZNavigationBar":
    // a QZNavigationController whose bar is a QZNavigationBar.
    static std::shared_ptr<QZNavigationController> createControllerForMe();

    // A bar item holding a themed back button; null for an empty title.
    static ui::BarButtonItemPtr createBackButtonForMe(const std::string &title,
                                                      ui::Control::Handler action);
    static void setBackButtonTitle(const std::string &title, const ui::BarButtonItem &backItem);
    static void adjustBackItemWidth(const ui::BarButtonItem &backItem);

    // A bar item holding a themed text button with optional icons (names
    // of the kit's cached images); null for an empty title.
    static ui::BarButtonItemPtr createBarButtonForMe(const std::string &title,
                                                     const std::optional<std::string> &iconNor,
                                                     const std::optional<std::string> &iconDown,
                                                     const std::optional<std::string> &iconDisabled,
                                                     ui::Control::Handler action);
    static void setBarButtonTitle(const std::string &title,
                                  const std::optional<std::string> &iconNor,
                                  const std::optional<std::string> &iconDown,
                                  const ui::BarButtonItem &item);
    static void adjustBarItemWidth(const ui::BarButtonItem &item);

    // A bar item whose custom view (btnSize) holds an image-only button
    // (imgSize) in its centre.
    static ui::BarButtonItemPtr createImgButtonForMe(const std::string &imgNormal,
                                                     const std::optional<std::string> &imgDown,
                                                     const std::optional<std::string> &imgDisabled,
                                                     ui::Size imgSize, ui::Size btnSize,
                                                     ui::Control::Handler action);

  private:
    ui::ImagePtr imgBK_;
};

// Optional calls to the outside delegate of a QZNavigationController, and
// to its top screen (which may implement the last two as well).
class QZNavigationControllerDelegate : public ui::NavigationControllerDelegate
{
  public:
    virtual void onNaviTitleViewTapped(QZNavigationController &) {}
    virtual void controllerWillPopFromNavigationController(ui::ViewController &,
                                                           QZNavigationController &)
    {
    }
};

class QZNavigationController : public ui::NavigationController
{
  public:
    // Made by the layout builder "QZNavigationBar", which then wires it to
    // itself (setUp).
    QZNavigationController();
    const char *className() const override { return "QZNavigationController"; }
    void setUp();

    // The outside delegate; the kit's delegate stays this controller.
    void setDelegate(std::weak_ptr<QZNavigationControllerDelegate> delegate);
    std::shared_ptr<QZNavigationControllerDelegate> delegate() const { return delegate_.lock(); }

    // Ignored (push) or answered with nothing (pops) while an animated
    // transition runs.
    void pushViewController(ui::ViewControllerPtr controller, bool animated) override;
    ui::ViewControllerPtr popViewController(bool animated) override;
    std::vector<ui::ViewControllerPtr> popToRootViewController(bool animated) override;
    bool isAnimating() const { return bIsAnimating_; }

    void backBtnPressed() { popViewController(true); }
    // Scrolls the top screen's list up and tells the screen and the delegate.
    void onNaviTitleViewTapped();
    // The title-area button between the screen's bar items.
    void updateFakeTitleView(ui::ViewController &screen);
    const ui::ButtonPtr &fakeTitleView() const { return fakeTitleView_; }

  private:
    class TransitionGuard;

    ui::ButtonPtr fakeTitleView_;
    std::shared_ptr<TransitionGuard> guard_;
    bool bIsAnimating_ = false;
    std::weak_ptr<QZNavigationControllerDelegate> delegate_;
};
