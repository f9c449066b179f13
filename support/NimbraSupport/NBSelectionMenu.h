// A small pop-up menu: a panel with a pointer arrow holding one button per
// title, shown at a point of a screen's view, below the point when the
// panel fits there and above it otherwise. A tap on a title reports its
// index, a tap outside the panel reports a cancel; either way the menu
// fades out. The view and its panel come from the layout "NBSelectionMenu".
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui_button.h"
#include "ui_image_view.h"
#include "ui_view.h"

class NBSelectionMenu;

class NBSelectionMenuDelegate
{
  public:
    virtual ~NBSelectionMenuDelegate() = default;
    virtual void selectionMenuDidSelectIndex(NBSelectionMenu &, long) {}
    virtual void selectionMenuWillDismiss(NBSelectionMenu &) {}
};

class NBSelectionMenu : public ui::View
{
  public:
    using Completion = std::function<void(long index)>;
    using Cancel = std::function<void()>;

    NBSelectionMenu() = default;
    const char *className() const override { return "NBSelectionMenu"; }

    // Null (nothing shown) without a parent or titles.
    static std::shared_ptr<NBSelectionMenu>
    showSelectionMenuAtView(const ui::ViewPtr &parent, ui::Point menuOrigin,
                            const std::vector<std::string> &titles, Completion completion,
                            Cancel cancel);
    // The same at (kMenuLeft, top).
    static std::shared_ptr<NBSelectionMenu>
    showSelectionMenuAtView(const ui::ViewPtr &parent, double menuTop,
                            const std::vector<std::string> &titles, Completion completion,
                            Cancel cancel);
    static std::shared_ptr<NBSelectionMenu>
    showSelectionMenuAtView(const ui::ViewPtr &parent, double menuTop,
                            const std::vector<std::string> &titles,
                            std::weak_ptr<NBSelectionMenuDelegate> delegate);

    // The actions of the title buttons and of the dismiss gesture.
    void selectAction(ui::Button &button);
    void dismissGesture();
    void touchDownAction(ui::Button &button);
    void touchUpAction(ui::Button &button);

    bool bArrowUp() const { return arrow_up_; }
    void setBArrowUp(bool up) { arrow_up_ = up; }
    std::shared_ptr<NBSelectionMenuDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<NBSelectionMenuDelegate> delegate)
    {
        delegate_ = std::move(delegate);
    }
    ui::ViewPtr sectiontionView() const { return section_view_.lock(); }
    void setSectiontionView(const ui::ViewPtr &view) { section_view_ = view; }
    std::shared_ptr<ui::ImageView> backImageView() const { return back_image_view_.lock(); }
    void setBackImageView(const std::shared_ptr<ui::ImageView> &view) { back_image_view_ = view; }
    const Completion &completion() const { return completion_; }
    void setCompletion(Completion completion) { completion_ = std::move(completion); }
    const Cancel &cancel() const { return cancel_; }
    void setCancel(Cancel cancel) { cancel_ = std::move(cancel); }

    // The layout the menu is loaded from; the default one is registered on
    // first use unless the application registered its own.
    static constexpr const char *kLayoutName = "NBSelectionMenu";
    static constexpr double kMenuLeft = 545;
    static constexpr double kRowHeight = 37;
    static constexpr double kPanelExtra = 23;
    static constexpr double kFade = 0.3;

  private:
    void build(const ui::ViewPtr &parent, ui::Point origin, const std::vector<std::string> &titles);
    void fadeOut();

    bool arrow_up_ = false;
    // Set by the first choice or dismissal: the fade-out takes no second.
    bool closing_ = false;
    std::weak_ptr<NBSelectionMenuDelegate> delegate_;
    std::weak_ptr<ui::View> section_view_;
    Completion completion_;
    Cancel cancel_;
    std::weak_ptr<ui::ImageView> back_image_view_;
};
