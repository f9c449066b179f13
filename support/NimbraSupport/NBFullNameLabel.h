// A one-line label for a file or task name. When the name does not fit, a
// small detail button sits at the label's right end; pressing it opens a
// bubble with the whole name over as many lines as it needs, in the view
// set as fullNameSuperView. The bubble closes after 4 s, at the next tap or
// swipe anywhere, or when the button is pressed again. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "fnd_run_loop.h"
#include "ui_button.h"
#include "ui_label.h"

class NBFullNameLabel : public ui::Label
{
  public:
    explicit NBFullNameLabel(const ui::Rect &frame = {}) : ui::Label(frame) {}
    ~NBFullNameLabel() override;
    const char *className() const override { return "NBFullNameLabel"; }

    // The text, then the detail button added or removed as the text is cut
    // off or not.
    void setText(const std::string &text);
    // The detail button's action. Nothing without a fullNameSuperView at
    // least kMinimumSuperWidth wide: the bubble has no width to wrap in.
    void fullNameAction();
    void dismissGesture();

    ui::ViewPtr fullNameSuperView() const { return super_view_.lock(); }
    void setFullNameSuperView(const ui::ViewPtr &view) { super_view_ = view; }

    const ui::ButtonPtr &detailButton() const { return detail_button_; }
    const ui::ViewPtr &fullNameView() const { return full_name_view_; }
    const ui::ViewPtr &gestureView() const { return gesture_view_; }
    uint32_t lineCount() const { return line_count_; }

    static constexpr double kMinimumSuperWidth = 2;
    static constexpr double kCloseAfter = 4;
    static constexpr double kFade = 0.3;

  private:
    void installCover(const ui::ViewPtr &superView);

    ui::ButtonPtr detail_button_;
    ui::ViewPtr full_name_view_;
    ui::ViewPtr gesture_view_;
    uint32_t line_count_ = 0;
    double shadow_gap_ = 0;
    std::weak_ptr<ui::View> super_view_;
    std::shared_ptr<fnd::Timer> pending_close_;
};
