// Check boxes of the framework: QZCheckBox, a button showing one of six
// pictures (unchecked or checked, each normal, pressed and disabled) and
// toggling on a tap; QZCheckButton, a box picture with a title beside it,
// on the skin's check pictures unless given others. Main thread only.
#pragma once

#include <memory>

#include "ui_button.h"
#include "ui_image_view.h"
#include "ui_label.h"

class QZCheckBox : public ui::Button
{
  public:
    explicit QZCheckBox(const ui::Rect &frame = {}) : ui::Button(ui::ButtonType::Custom, frame) {}
    const char *className() const override { return "QZCheckBox"; }

    // Stores the pictures, makes a tap toggle, and shows the current state.
    void initImages(ui::ImagePtr uncheckedNormal, ui::ImagePtr uncheckedDown,
                    ui::ImagePtr uncheckedDisabled, ui::ImagePtr checkedNormal,
                    ui::ImagePtr checkedDown, ui::ImagePtr checkedDisabled);
    bool isChecked() const { return isChecked_; }
    // Shows the three pictures of that state.
    void setIsChecked(bool checked);
    void toggleCheckState() { setIsChecked(!isChecked_); }

  private:
    ui::ImagePtr imgUncheckedNormal_, imgUncheckedDown_, imgUncheckedDisabled_;
    ui::ImagePtr imgCheckedNormal_, imgCheckedDown_, imgCheckedDisabled_;
    bool isChecked_ = false;
};

class QZCheckButton : public ui::Button
{
  public:
    // For a frame W x H: the box at (2, 0, H, H), the title at
    // (H + 4, 0, W - H - 4, H) in Arial 14, left-aligned.
    explicit QZCheckButton(const ui::Rect &frame = {});
    const char *className() const override { return "QZCheckButton"; }

    bool checked() const { return checked_; }
    // Shows imgChecked or imgUnchecked (the skin's pictures when unset).
    void setChecked(bool checked);
    void clicked() { setChecked(!checked_); }

    const std::shared_ptr<ui::ImageView> &checkboxImageView() const { return checkboxImageView_; }
    // The title beside the box (the button's own title label stays unused).
    const ui::LabelPtr &boxTitleLabel() const { return titleLabel_; }
    ui::ImagePtr imgChecked;
    ui::ImagePtr imgUnchecked;

  private:
    std::shared_ptr<ui::ImageView> checkboxImageView_;
    ui::LabelPtr titleLabel_;
    bool checked_ = false;
};
