/*
 * Asks for a share's password and tests it by requesting the computer's root listing with it. The
 * panel is built from its layout and slid up over a view; submitting sends the request and
 * observes its reply. A good reply or the back button ends in finish, which tells the delegate,
 * while a refusal or another error leaves the panel up for a new try. The chosen host's index
 * comes from the shared data, and the typed password is written back there.
 */
#include "WirelessSharePassWordView.h"

#include "NBLanShareScreens.h"
#include "NBLogicWirelessShare.h"
#include "NBReply.h"
#include "QZActivityIndicatorView.h"
#include "QZCommonKits+QZUI.h"
#include "RootViewController.h"
#include "UIView+QZUI.h"
#include "fnd_notification.h"
#include "ui_builder.h"

namespace
{

constexpr const char *kLayout = "WirelessSharePassWordView";

// Blanks and line breaks at both ends go.
std::string trimmed(const std::string &text)
{
    // Only the ends are cut: " a b\n" has its first kept character at 1 and its last at 3, so 3 -
    // 1 + 1 = 3 characters remain, "a b". Text of nothing but blanks returns early, because substr
    // from npos would throw.
    const char *blanks = " \t\r\n\v\f";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

ui::LabelPtr label(const ui::Rect &frame, double size, const ui::Color &color)
{
    auto l = std::make_shared<ui::Label>(frame);
    l->setFont(ui::Font::systemFont(size));
    l->setTextColor(color);
    l->setBackgroundColor(ui::Color::clear());
    l->setTextAlignment(ui::TextAlignment::Center);
    return l;
}

// The whole screen: a dim cover and, in the middle, the content.
ui::LayoutBuilders::Objects build(const std::shared_ptr<fnd::Object> &)
{
    auto panel = std::make_shared<WirelessSharePassWordView>(ui::Rect(0, 0, 1024, 768));
    // The handlers hold the panel weakly, since the panel owns the controls that own them.
    std::weak_ptr<WirelessSharePassWordView> weak = panel;
    panel->coverView = std::make_shared<ui::View>(panel->bounds());
    panel->coverView->setBackgroundColor(ui::Color::black());
    panel->coverView->setAlpha(0.5);
    panel->coverView->setHidden(true);

    auto content = std::make_shared<ui::View>(ui::Rect(287, 200, 450, 300));
    panel->contentView = content;
    panel->backImgageView = std::make_shared<ui::ImageView>(content->bounds());
    panel->topImageView = std::make_shared<ui::ImageView>(ui::Rect(0, 0, 450, 56));
    panel->titleLable = label({20, 12, 410, 32}, 20, ui::Color::whiteColor());
    // The field is set in 12 points from the sides of its background and 6 from its top and
    // bottom. The two buttons below keep to the background's outer edges, 45 and 405.
    panel->textBackImageView = std::make_shared<ui::ImageView>(ui::Rect(45, 96, 360, 44));
    panel->passWordTextField = std::make_shared<ui::TextField>(ui::Rect(57, 102, 336, 32));
    panel->passWordTextField->setSecureTextEntry(true);
    panel->passWordTextField->setPlaceholder("请输入共享密码");
    panel->passWordTextField->setFont(ui::Font::systemFont(18));
    // Return sends the password as the submit button does.
    panel->passWordTextField->addHandler(
        [weak](ui::Control &) {
            if (auto p = weak.lock())
                p->SubmitAction();
        },
        ui::ControlEventEditingDidEndOnExit);
    panel->errorLable = label({45, 148, 360, 24}, 15, ui::Color::rgba(0.85, 0.1, 0.1));
    panel->errorLable->setText("密码错误");
    panel->errorLable->setHidden(true);
    panel->submitButton =
        std::make_shared<ui::Button>(ui::ButtonType::Custom, ui::Rect(245, 210, 160, 46));
    panel->submitButton->setTitle("确定");
    panel->submitButton->setTitleColor(ui::Color::whiteColor());
    panel->submitButton->addHandler(
        [weak](ui::Control &) {
            if (auto p = weak.lock())
                p->SubmitAction();
        },
        ui::ControlEventTouchUpInside);
    panel->backButton =
        std::make_shared<ui::Button>(ui::ButtonType::Custom, ui::Rect(45, 210, 160, 46));
    panel->backButton->setTitle("返回");
    panel->backButton->setTitleColor(ui::Color::white(68 / 255.0));
    panel->backButton->addHandler(
        [weak](ui::Control &) {
            if (auto p = weak.lock())
                p->backAction();
        },
        ui::ControlEventTouchUpInside);
    for (const ui::ViewPtr &v : std::initializer_list<ui::ViewPtr>{
             panel->backImgageView, panel->topImageView, panel->titleLable,
             panel->textBackImageView, panel->passWordTextField, panel->errorLable,
             panel->submitButton, panel->backButton})
        content->addSubview(v);
    // The cover goes in first and so lies under the content: it dims the screen behind but not the
    // panel's own controls.
    panel->addSubview(panel->coverView);
    panel->addSubview(content);
    return {panel};
}

} // namespace

void registerWirelessSharePassWordViewLayout()
{
    ui::LayoutBuilders::registerBuilder(kLayout, build);
}

std::shared_ptr<WirelessSharePassWordView> WirelessSharePassWordView::load()
{
    auto panel = std::dynamic_pointer_cast<WirelessSharePassWordView>(
        UIViewX::viewWithNib(kLayout, nullptr));
    // Callers must expect null when the layout does not yield a panel; the host screen checks for
    // it before it locks itself.
    if (!panel)
        return nullptr;
    panel->contentView->setClipsToBounds(true);
    panel->topImageView->setImage(NBLanShare::stretchable("wireless_password_top.png", 10));
    panel->backImgageView->setImage(NBLanShare::stretchable("wireless_password_back.png", 30));
    panel->textBackImageView->setImage(NBLanShare::stretchable("wireless_password_text.png", 10));
    panel->submitButton->setBackgroundImage(
        NBLanShare::stretchable("wireless_password_btn.png", 10));
    panel->backButton->setBackgroundImage(NBLanShare::stretchable("common_btn.png", 10));
    return panel;
}

WirelessSharePassWordView::~WirelessSharePassWordView()
{
    // Needed because the reply handler captures a bare this: an observer left behind would call
    // into a destroyed panel.
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
}

void WirelessSharePassWordView::showPassWordContentAt(const ui::ViewPtr &view)
{
    NBLanShare::slideUp(*this, view, coverView);
    // The user types the password at once, without looking for the field.
    passWordTextField->becomeFirstResponder();
}

void WirelessSharePassWordView::SubmitAction()
{
    // The field lets the keyboard go while the computer answers, so that
    // a second Return sends nothing.
    passWordTextField->resignFirstResponder();
    std::string password = trimmed(passWordTextField->text());
    auto &center = fnd::NotificationCenter::defaultCenter();
    // Removed first so that repeated tries leave one observer and a reply is handled once. The new
    // one is in place before the request goes out.
    center.removeObserver(this, "rspRefreshWirelessShareTask:");
    center.addObserver(this, "rspRefreshWirelessShareTask:", [this](const fnd::Notification &n) {
        rspRefreshWirelessShareTask(NBNotification::parameter(n));
    });
    NBWirelessShareData &share = NBLanShare::shareData();
    // Stored before the computer has accepted it; the host screen clears it when a tile is next
    // chosen.
    share.strPassWord = password;
    errorLable->setHidden(true);
    if (auto root = NBLanShare::rootScreen()) {
        qz_showLoadingViewWithText(*root->view(), std::nullopt);
        // Remembered so that the reply takes the loading view off the same view it was put on.
        loading_over_ = root->view();
    }
    NBLanShare::logic().reqRefreshWirelessShareTask(share.uCurrentHostIndex, "/", password);
}

void WirelessSharePassWordView::rspRefreshWirelessShareTask(const fnd::Value &parameter)
{
    // The loading view and the observer go first, whatever the result; the next SubmitAction sets
    // up both again.
    if (auto over = loading_over_.lock())
        qz_hideLoadingView(*over);
    fnd::NotificationCenter::defaultCenter().removeObserver(this, "rspRefreshWirelessShareTask:");
    // Only success ends the panel here. A 403 shows the error line and another error a message,
    // and both leave the panel open for a new password or the back button.
    const int64_t code = NBLanShare::errorCode(parameter);
    if (!NBError::isError(parameter))
        finish(true);
    else if (code == 403) {
        errorLable->setHidden(false);
        // Another try: the user types on without looking for the field,
        // and what is typed takes the refused password's place.
        passWordTextField->becomeFirstResponder();
        passWordTextField->selectAll();
    } else
        QZCommonKits::MessageBox(NBLanShare::listingFailureText(code));
}

void WirelessSharePassWordView::backAction()
{
    // Counts as not verified, so the host screen takes the panel away without opening the share.
    finish(false);
}

void WirelessSharePassWordView::finish(bool success)
{
    // Observing ends before the delegate is told, so a late reply cannot finish the panel a second
    // time.
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
    // The delegate may remove the panel: keep it alive through the call.
    auto keep = std::static_pointer_cast<WirelessSharePassWordView>(shared());
    if (auto d = delegate.lock())
        d->wirelessSharePassWordViewDidFinishVerifying(*this, success);
}
