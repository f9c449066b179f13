/*
 * Gives the search bar's own text field a configured icon and an extra button at its right end.
 * InitQZSearchBar has to run first: it finds the field the handlers work on and hooks its editing
 * event, and the first edit then creates the button.
 */
#include "QZSearchBar.h"

#include "QZFramework.h"
#include "UIImage+QZUI.h"
#include "ui_image_view.h"

std::shared_ptr<ui::TextField> QZSearchBar::fetchTextField() const
{
    for (const ui::ViewPtr &view : subviews())
        if (auto field = std::dynamic_pointer_cast<ui::TextField>(view))
            return field;
    return nullptr;
}

bool QZSearchBar::InitQZSearchBar()
{
    myTF_ = fetchTextField();
    if (!myTF_)
        return false;
    if (const auto &name = QZFramework::getConfig().imgSearchIcon)
        if (ui::ImagePtr icon = qz_imageNamed(*name)) {
            auto iconView = std::make_shared<ui::ImageView>(icon);
            // Half the picture's size, so 40 by 40 shows as 20 by 20.
            iconView->setFrame({0, 0, icon->size().width / 2, icon->size().height / 2});
            myTF_->setLeftView(iconView);
        }
    myTF_->addHandler([this](ui::Control &) { textFieldEditingDidBegin(); },
                      ui::ControlEventEditingDidBegin);
    myTF_->setClearButtonMode(ui::TextFieldViewMode::WhileEditing);
    return true;
}

void QZSearchBar::textFieldEditingDidBegin()
{
    if (extendedClearBtn_ || !myTF_)
        return;
    const ui::Rect f = myTF_->frame();
    // A square as high as the field: in a field of 200 by 30 it starts at 170. Later edits return
    // above, so the frame is taken just once.
    extendedClearBtn_ = std::make_shared<ui::Button>(
        ui::ButtonType::Custom, ui::Rect(f.width() - f.height(), 0, f.height(), f.height()));
    extendedClearBtn_->setBackgroundColor(ui::Color::clear());
    extendedClearBtn_->addHandler([this](ui::Control &) { onExtendedClearBtnPressed(); },
                                  ui::ControlEventTouchUpInside);
    myTF_->addSubview(extendedClearBtn_);
}

void QZSearchBar::onExtendedClearBtnPressed()
{
    if (!myTF_)
        return;
    if (myTF_->isEditing())
        setText("");
    else
        myTF_->becomeFirstResponder();
}
