/*
 * Keeps a checked flag and the pictures shown for it in step for two kinds of button. In both, a
 * tap handler flips the flag through the same setter that callers use, so pictures change in one
 * place per class.
 */
#include "QZCheckBox.h"

#include "QZFramework.h"

void QZCheckBox::initImages(ui::ImagePtr uncheckedNormal, ui::ImagePtr uncheckedDown,
                            ui::ImagePtr uncheckedDisabled, ui::ImagePtr checkedNormal,
                            ui::ImagePtr checkedDown, ui::ImagePtr checkedDisabled)
{
    imgUncheckedNormal_ = std::move(uncheckedNormal);
    imgUncheckedDown_ = std::move(uncheckedDown);
    imgUncheckedDisabled_ = std::move(uncheckedDisabled);
    imgCheckedNormal_ = std::move(checkedNormal);
    imgCheckedDown_ = std::move(checkedDown);
    imgCheckedDisabled_ = std::move(checkedDisabled);
    // Call initImages once per box, as each call registers a further toggle handler.
    addHandler([this](ui::Control &) { toggleCheckState(); }, ui::ControlEventTouchUpInside);
    setIsChecked(isChecked_);
}

void QZCheckBox::setIsChecked(bool checked)
{
    isChecked_ = checked;
    // All three control states are replaced together, so a later press or disabling shows the
    // right picture without another call.
    setImage(checked ? imgCheckedNormal_ : imgUncheckedNormal_, ui::ControlStateNormal);
    setImage(checked ? imgCheckedDown_ : imgUncheckedDown_, ui::ControlStateHighlighted);
    setImage(checked ? imgCheckedDisabled_ : imgUncheckedDisabled_, ui::ControlStateDisabled);
}

QZCheckButton::QZCheckButton(const ui::Rect &frame)
    : ui::Button(ui::ButtonType::Custom, frame),
      checkboxImageView_(std::make_shared<ui::ImageView>()),
      titleLabel_(std::make_shared<ui::Label>())
{
    const double W = frame.width(), H = frame.height();
    setBackgroundColor(ui::Color::clear());
    // For a frame of 120 x 20 the box spans x 2 to 22 and the title 24 to 120.
    checkboxImageView_->setFrame({2, 0, H, H});
    titleLabel_->setFrame({H + 4, 0, W - H - 4, H});
    titleLabel_->setBackgroundColor(ui::Color::clear());
    titleLabel_->setFont(ui::Font::named("Arial", 14));
    titleLabel_->setTextAlignment(ui::TextAlignment::Left);
    addSubview(checkboxImageView_);
    addSubview(titleLabel_);
    // The constructor sets no picture; the box stays empty until the first setChecked or tap.
    addHandler([this](ui::Control &) { clicked(); }, ui::ControlEventTouchUpInside);
}

void QZCheckButton::setChecked(bool checked)
{
    checked_ = checked;
    const QZFrameworkConfig &skin = QZFramework::getConfig();
    // A skin picture is looked up once and then kept in the public field, so a picture assigned
    // there by the caller is not overwritten.
    if (!imgChecked && skin.imgCheckButtonChecked)
        imgChecked = ui::Image::named(*skin.imgCheckButtonChecked);
    if (!imgUnchecked && skin.imgCheckButtonUnchecked)
        imgUnchecked = ui::Image::named(*skin.imgCheckButtonUnchecked);
    checkboxImageView_->setImage(checked ? imgChecked : imgUnchecked);
}
