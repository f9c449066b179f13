// The password panel of a protected sharing computer: it slides up over
// the main screen with the keyboard in its field, sends the typed password
// (the submit button or Return) with a listing of the root folder, says
// "密码错误" and stays, the refused password selected, when the computer
// refuses it, and tells its delegate when the folder was listed or the
// user went back. Main thread only.
#pragma once

#include <memory>

#include "ui_button.h"
#include "ui_image_view.h"
#include "ui_label.h"
#include "ui_text_field.h"
#include "ui_view.h"

class WirelessSharePassWordView;

class WirelessSharePassWordViewDelegate
{
  public:
    virtual ~WirelessSharePassWordViewDelegate() = default;
    // success: the root folder was listed with the password.
    virtual void wirelessSharePassWordViewDidFinishVerifying(WirelessSharePassWordView &view,
                                                             bool success) = 0;
};

class WirelessSharePassWordView : public ui::View
{
  public:
    // A panel from its layout, its images set.
    static std::shared_ptr<WirelessSharePassWordView> load();
    explicit WirelessSharePassWordView(const ui::Rect &frame) : ui::View(frame) {}
    ~WirelessSharePassWordView() override;
    const char *className() const override { return "WirelessSharePassWordView"; }

    // Adds the panel to view below its bottom and slides it up in 0.2 s;
    // the cover shows once it is in place.
    void showPassWordContentAt(const ui::ViewPtr &view);
    void SubmitAction();
    void backAction();

    std::weak_ptr<WirelessSharePassWordViewDelegate> delegate;
    ui::LabelPtr titleLable;
    std::shared_ptr<ui::TextField> passWordTextField;
    ui::LabelPtr errorLable;
    ui::ViewPtr coverView;
    ui::ViewPtr contentView;
    ui::ImageViewPtr topImageView;
    ui::ImageViewPtr backImgageView;
    ui::ImageViewPtr textBackImageView;
    ui::ButtonPtr submitButton;
    ui::ButtonPtr backButton;

  private:
    void rspRefreshWirelessShareTask(const fnd::Value &parameter);
    void finish(bool success);
    // Where the loading view went up.
    std::weak_ptr<ui::View> loading_over_;
};

void registerWirelessSharePassWordViewLayout();
