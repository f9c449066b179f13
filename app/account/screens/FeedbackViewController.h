// The feedback screen, laid over the settings panel: a feedback text and an
// optional contact (a QQ number or an e-mail address), checked in UTF-8
// bytes and sent through the usage-statistics logic; its answer comes back
// as "sendFeedbackResult:". It takes itself away by sliding down, dropping
// what was typed. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "fnd_notification.h"
#include "ui_button.h"
#include "ui_image_view.h"
#include "ui_text_field.h"
#include "ui_text_view.h"
#include "ui_view_controller.h"

class FeedbackViewController : public ui::ViewController,
                               public ui::TextViewDelegate,
                               public ui::TextFieldDelegate
{
  public:
    static std::shared_ptr<FeedbackViewController> create();
    ~FeedbackViewController() override;
    const char *className() const override { return "FeedbackViewController"; }
    void viewDidLoad() override;

    void sendAction(ui::View *sender);
    void backAction(ui::View *sender);
    void tapBackground(ui::View *sender);
    void textViewResignFirstResponder();
    // The input passes its rules, else its refusal is shown.
    bool contactLegal();
    bool feedbackLegal();

    bool textViewShouldChangeText(ui::TextView &view, ui::TextRange range,
                                  const std::string &replacement) override;
    void textViewDidEndEditing(ui::TextView &view) override;
    bool textFieldShouldReturn(ui::TextField &field) override;

    static constexpr const char *kPlaceholder = "您的反馈与建议，是我们前进的最大动力！";
    static constexpr size_t kMaxBytes = 256; // texts must stay below it

    // Outlets, set by the layout "FeedbackViewController".
    std::shared_ptr<ui::TextView> feedbackTextView;
    std::shared_ptr<ui::TextField> contactTextField;
    ui::ImageViewPtr backgroundImageView;
    std::shared_ptr<ui::Button> backButton, sendButton;

  private:
    FeedbackViewController();
    void observe();
    void sendedResult(const fnd::Notification &notification);
};
