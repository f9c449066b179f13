// A modal alert: title, message and buttons (the cancel button first) in a
// box over a dimmed alert-level window. A tap on a button goes through
// dismissWithClickedButtonIndex, which a subclass may override to keep the
// box up; the delegate then hears clicked, will-dismiss and, after the
// transition, did-dismiss. The box's parts are ordinary subviews (an image
// view of the exact image-view class for the background, labels, buttons)
// so that callers can restyle them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ui_button.h"
#include "ui_image_view.h"
#include "ui_label.h"
#include "ui_window.h"

namespace ui
{

class AlertView;
class ScrollView;

class AlertViewDelegate
{
  public:
    virtual ~AlertViewDelegate() = default;
    virtual void clickedButtonAtIndex(AlertView &, int) {}
    virtual void alertViewCancel(AlertView &) {}
    virtual void willPresentAlertView(AlertView &) {}
    virtual void didPresentAlertView(AlertView &) {}
    virtual void willDismissWithButtonIndex(AlertView &, int) {}
    virtual void didDismissWithButtonIndex(AlertView &, int) {}
    virtual bool alertViewShouldEnableFirstOtherButton(AlertView &) { return true; }
};

class AlertView : public View
{
  public:
    AlertView(std::string title, std::string message, std::weak_ptr<AlertViewDelegate> delegate,
              const std::string &cancelButtonTitle,
              const std::vector<std::string> &otherButtonTitles = {});
    const char *className() const override { return "UIAlertView"; }

    const std::string &title() const { return title_->text(); }
    void setTitle(const std::string &title);
    const std::string &message() const { return message_->text(); }
    void setMessage(const std::string &message);
    void setDelegate(std::weak_ptr<AlertViewDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<AlertViewDelegate> delegate() const { return delegate_.lock(); }

    // Answers the new button's index.
    int addButtonWithTitle(const std::string &title);
    int numberOfButtons() const { return static_cast<int>(buttons_.size()); }
    std::string buttonTitleAtIndex(int index) const;
    int cancelButtonIndex() const { return cancel_index_; }
    int firstOtherButtonIndex() const;
    const std::vector<std::shared_ptr<Button>> &buttons() const { return buttons_; }
    const ImageViewPtr &backgroundView() const { return background_; }
    const LabelPtr &titleLabel() const { return title_; }
    const LabelPtr &messageLabel() const { return message_; }

    void show();
    bool isVisible() const { return visible_; }
    virtual void dismissWithClickedButtonIndex(int index, bool animated);
    // Every box still shown taken off the screen at once, its delegate not
    // told: a box and its window hold each other until it is dismissed, so
    // a run that ends (a test's teardown) must not leave one showing.
    static void dismissAll();
    // The alert-level window the box is shown in, while it is.
    const WindowPtr &window() const { return window_; }

    void layoutSubviews() override;
    Size sizeThatFits(Size size) const override;
    static constexpr double kWidth = 284;

  private:
    void buttonTapped(int index);
    // The height that shows all of the title and message.
    double naturalHeight() const;
    // The message at frame, inside a scroll view when its text is taller.
    void placeMessage(Rect frame, double textHeight);
    // The key window goes back to the one before this box, when this box
    // holds it.
    void handBackKeyWindow();

    LabelPtr title_;
    LabelPtr message_;
    std::shared_ptr<ScrollView> message_scroll_; // made when a message overflows
    ImageViewPtr background_;
    std::vector<std::shared_ptr<Button>> buttons_;
    std::weak_ptr<AlertViewDelegate> delegate_;
    WindowPtr window_;
    std::weak_ptr<Window> previous_key_;
    int cancel_index_ = -1;
    int tapped_ = -1; // the button whose tap is being handled
    bool visible_ = false;
};

} // namespace ui
