// A bubble with a text and a pointer toward a view: above the view when
// there is room, else below it, kept inside the container. A tap on the
// bubble dismisses it unless switched off; the delegate hears only of
// dismissals the user made.
#pragma once

#include <memory>
#include <string>

#include "ui_label.h"
#include "ui_view.h"

namespace ui
{

class PopTipView;

class PopTipViewDelegate
{
  public:
    virtual ~PopTipViewDelegate() = default;
    virtual void popTipViewWasDismissedByUser(PopTipView &) {}
};

class PopTipView : public View
{
  public:
    explicit PopTipView(const std::string &message);
    const char *className() const override { return "PopTipView"; }

    const std::string &message() const { return label_->text(); }
    void setTextFont(const Font &font) { label_->setFont(font); }
    void setTextColor(const Color &color) { label_->setTextColor(color); }
    void setTextAlignment(TextAlignment alignment) { label_->setTextAlignment(alignment); }
    // The bubble's fill (the view's own background stays clear).
    void setBubbleColor(const Color &color);
    Color bubbleColor() const { return bubble_; }
    double maxWidth() const { return max_width_; }
    void setMaxWidth(double width) { max_width_ = width; }
    bool dismissTapAnywhere() const { return tap_dismisses_; }
    void setDismissTapAnywhere(bool on) { tap_dismisses_ = on; }
    void setDelegate(std::weak_ptr<PopTipViewDelegate> delegate)
    {
        delegate_ = std::move(delegate);
    }

    // target and container in the same tree; the bubble joins container at
    // once (animated or not), and a dismissal fades it out.
    void presentPointingAtView(const View &target, const ViewPtr &container, bool animated);
    void dismiss(bool animated);
    bool pointsDown() const { return points_down_; }

    void touchesEnded(const Touches &touches, const Event &event) override;
    void draw(GraphicsContext &context, const Rect &rect) override;

    static constexpr double kPointer = 10;
    static constexpr double kPadding = 8;

  private:
    LabelPtr label_;
    std::weak_ptr<PopTipViewDelegate> delegate_;
    Color bubble_ = Color::rgba(0.2, 0.2, 0.2);
    double max_width_ = 240;
    double pointer_x_ = 0; // in the bubble's bounds
    bool tap_dismisses_ = true;
    bool points_down_ = true;
};

} // namespace ui
