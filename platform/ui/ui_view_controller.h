// View controllers: each manages one view, made when first asked for (from
// a layout builder's name, or by loadView), and hears when it appears and
// disappears. Containers (navigation, tab bar) and modal presentation send
// those calls; presenting covers the window full screen, or shows a form
// sheet centred over a dimming view. Transitions take kTransitionDuration
// on the application clock; completions run after them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui_button.h"
#include "ui_view.h"

namespace ui
{

class NavigationController;
class TabBarController;
class ViewController;
using ViewControllerPtr = std::shared_ptr<ViewController>;

// A button of a navigation bar or toolbar: a title, an image or a custom
// view, and the action a tap sends.
class BarButtonItem : public fnd::Object
{
  public:
    enum class Style { Plain, Bordered, Done };
    BarButtonItem() = default;
    BarButtonItem(std::string title, std::function<void()> action, Style style = Style::Bordered)
        : title(std::move(title)), action(std::move(action)), style(style)
    {
    }
    explicit BarButtonItem(ViewPtr customView) : customView(std::move(customView)) {}

    std::string title;
    ImagePtr image;
    ViewPtr customView;
    std::function<void()> action;
    Style style = Style::Bordered;
    bool enabled = true;
    int tag = 0;

    // The view a bar shows: the custom view, else a button made once.
    ViewPtr barView();

  private:
    ViewPtr button_;
};
using BarButtonItemPtr = std::shared_ptr<BarButtonItem>;

// What a navigation bar shows while its controller is on top.
struct NavigationItem {
    std::string title;
    ViewPtr titleView;
    BarButtonItemPtr leftBarButtonItem;
    BarButtonItemPtr rightBarButtonItem;
    // Shown on the next controller's bar to come back here.
    BarButtonItemPtr backBarButtonItem;
    bool hidesBackButton = false;
};

// A controller's entry in a tab bar. Screens that draw their own tab bar
// switch the setters off for the whole process, so that a controller's
// own code cannot put the standard look back.
class TabBarItem
{
  public:
    const std::string &title() const { return title_; }
    void setTitle(const std::string &title);
    const ImagePtr &image() const { return image_; }
    void setImage(ImagePtr image);
    int tag = 0;
    static void setSettersEnabled(bool enabled);

  private:
    std::string title_;
    ImagePtr image_;
};

enum class ModalPresentationStyle { FullScreen, FormSheet };

class ViewController : public Responder
{
  public:
    // builderName: the layout builder that makes the view (it sets the
    // view with setView, or its first top-level view is taken).
    explicit ViewController(std::string builderName = "");
    ~ViewController() override;
    const char *className() const override { return "UIViewController"; }
    ViewControllerPtr sharedController()
    {
        return std::static_pointer_cast<ViewController>(shared_from_this());
    }

    // The view, loaded first when needed: loadView, then viewDidLoad.
    ViewPtr view();
    bool isViewLoaded() const { return view_ != nullptr; }
    void setView(ViewPtr view);
    const std::string &builderName() const { return builder_name_; }

    // Hooks.
    virtual void loadView();
    virtual void viewDidLoad() {}
    virtual void viewDidUnload() {}
    virtual void viewWillAppear(bool /*animated*/) {}
    virtual void viewDidAppear(bool /*animated*/) {}
    virtual void viewWillDisappear(bool /*animated*/) {}
    virtual void viewDidDisappear(bool /*animated*/) {}
    // Releases the view when it is in no window (viewDidUnload follows).
    virtual void didReceiveMemoryWarning();

    const std::string &title() const { return title_; }
    // Also the navigation item's title.
    virtual void setTitle(const std::string &title);
    NavigationItem &navigationItem() { return navigation_item_; }
    TabBarItem &tabBarItem() { return tab_bar_item_; }

    // Relations.
    ViewControllerPtr parentViewController() const { return parent_.lock(); }
    ViewControllerPtr presentingViewController() const { return presenting_.lock(); }
    ViewControllerPtr presentedViewController() const { return presented_; }
    std::shared_ptr<NavigationController> navigationController() const;
    std::shared_ptr<TabBarController> tabBarController() const;

    // Modal presentation.
    ModalPresentationStyle modalPresentationStyle() const { return modal_style_; }
    void setModalPresentationStyle(ModalPresentationStyle style) { modal_style_ = style; }
    // The form sheet's size, centred in the window.
    static constexpr Size kFormSheetSize{540, 620};
    void presentViewController(ViewControllerPtr controller, bool animated,
                               std::function<void()> completion = {});
    // Dismisses what this controller presented (or, when it presented
    // nothing, itself from its presenter).
    void dismissViewController(bool animated, std::function<void()> completion = {});

    // Containers: the parent sends these and keeps the flag that says
    // whether the view is on screen.
    void beginAppearance(bool appearing, bool animated);
    void endAppearance(bool appearing, bool animated);
    bool isAppeared() const { return appeared_; }
    void setParent(const ViewControllerPtr &parent) { parent_ = parent; }

    static constexpr double kTransitionDuration = 0.3;

  private:
    ViewControllerPtr screenOwner();

  protected:
    // Presenting or pushing: the container sends appearance to children
    // that are on screen only; a controller with children forwards.
    virtual void forwardAppearance(bool /*appearing*/, bool /*did*/, bool /*animated*/) {}

  private:
    std::string builder_name_;
    ViewPtr view_;
    std::string title_;
    NavigationItem navigation_item_;
    TabBarItem tab_bar_item_;
    std::weak_ptr<ViewController> parent_;
    std::weak_ptr<ViewController> presenting_;
    ViewControllerPtr presented_;
    // While a form sheet is up: the dimming view and the sheet's container.
    ViewPtr dimming_;
    ViewPtr container_;
    // While a full-screen controller is up: the window and the view it
    // covers, put back on dismissal.
    std::weak_ptr<View> host_;
    ViewPtr covered_;
    ModalPresentationStyle modal_style_ = ModalPresentationStyle::FullScreen;
    bool appeared_ = false;
};

// Runs fn after the transitions' duration (at once, next turn, when not
// animated).
void afterTransition(bool animated, std::function<void()> fn);
// What a window shows of an animated transition, over its duration: view
// coming in from a side, or leaving by an offset. Nothing when not animated
// or no window shows layers (the change itself is made at once anyway).
void slideIn(View &view, Transition::Subtype from, bool animated);
void slideOut(View &view, Point by, bool animated);

} // namespace ui
