// A short-lived message: a label over a stretchable background image that
// fades in above a view, stays for its duration and fades out. Main thread
// only.
#pragma once

#include <memory>
#include <string>

#include "fnd_run_loop.h"
#include "ui_image_view.h"
#include "ui_label.h"

class QZToast : public ui::ImageView
{
  public:
    QZToast() = default;
    ~QZToast() override;
    const char *className() const override { return "QZToast"; }

    // Makes the label on first use: white, centred, any number of lines.
    void setText(const std::string &text);
    // Width preferredSize.width; height preferredSize.height or more when
    // the text needs it, growing downwards.
    void layoutText();
    // Shows the toast with its origin at location in view. Showing it again
    // restarts the fade-in and cancels a pending disappearance.
    void showAbove(const ui::ViewPtr &view, ui::Point location);
    void disappear();

    double duration() const { return duration_; }
    void setDuration(double seconds) { duration_ = seconds; }
    ui::Size preferredSize() const { return preferredSize_; }
    void setPreferredSize(ui::Size size) { preferredSize_ = size; }
    ui::EdgeInsets textInsets() const { return textInsets_; }
    void setTextInsets(const ui::EdgeInsets &insets) { textInsets_ = insets; }
    const ui::LabelPtr &textLabel() const { return textLabel_; }

    static constexpr double kFade = 0.5;

  private:
    void cancelPending();

    ui::LabelPtr textLabel_;
    double duration_ = 0;
    ui::Size preferredSize_;
    ui::EdgeInsets textInsets_;
    std::shared_ptr<fnd::Timer> pendingDisappear_;
    // Each show or disappearance starts a new turn; a fade that finishes in
    // a later turn does nothing.
    uint64_t turn_ = 0;
};
