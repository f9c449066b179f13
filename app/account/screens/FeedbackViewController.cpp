/*
 * Builds a form for a feedback text and an optional contact, checks both and hands them to the
 * report logic. The layout builder runs when the view loads and fills the outlets; the observers
 * are set earlier, in create(), so an answer can arrive while there is no view. sendAction puts
 * the loading view on the root screen and sendedResult takes it off again, then shows the outcome.
 * The placeholder is ordinary text in the view, so typing, checking and clearing each have to tell
 * it from real input.
 */
#include "FeedbackViewController.h"

#include "NBAccountScreenKit.h"
#include "NBAccountScreens.h"
#include "NBExtensions.h"
#include "NBLogicReport.h"
#include "NBMessageDescription.h"
#include "NBReply.h"
#include "QZActivityIndicatorView.h"
#include "QZCommonKits+QZUI.h"
#include "RootViewController.h"
#include "UIView+QZUI.h"
#include "ui_builder.h"

using namespace NBAccountScreens;

namespace
{

constexpr double kWidth = 600;
constexpr double kHeight = 708;

ui::LayoutBuilders::Objects build(const std::shared_ptr<fnd::Object> &owner)
{
    // The cast gives null when the owner is not this screen; the view is still built then, but no
    // outlets or delegates are set.
    auto s = std::dynamic_pointer_cast<FeedbackViewController>(owner);
    using F = FeedbackViewController;
    auto view = std::make_shared<NBAppearingView>(ui::Rect(0, 0, kWidth, kHeight), s);
    auto background = std::make_shared<ui::ImageView>(view->bounds());
    background->setBackgroundColor(ui::Color::rgba(44 / 255.0, 49 / 255.0, 56 / 255.0));
    background->setUserInteractionEnabled(true);
    // The screen holds the background and the background holds this closure, so a strong pointer
    // here would be a cycle that keeps the screen alive.
    UIViewX::addTapGestureRecognizer(*background, [weak = std::weak_ptr(s)](ui::GestureRecognizer &) {
        if (auto f = weak.lock())
            f->tapBackground(nullptr);
    });
    // Added before the controls, so it lies beneath them and takes the taps that fall beside them.
    view->addSubview(background);
    auto title = label({0, 0, kWidth, 60}, "意见反馈", 22, ui::Color::whiteColor());
    title->setTextAlignment(ui::TextAlignment::Center);
    auto back = button({16, 10, 84, 40}, "返回", action(s, &F::backAction));
    auto send = button({kWidth - 100, 10, 84, 40}, "发送", action(s, &F::sendAction));
    auto text = std::make_shared<ui::TextView>(ui::Rect(20, 76, kWidth - 40, 260));
    text->setFont(ui::Font::systemFont(18));
    text->setBackgroundColor(ui::Color::whiteColor());
    auto contactCaption = label({20, 352, kWidth - 40, 30}, "联系方式（QQ或邮箱，选填）", 16,
                                ui::Color::white(0.7));
    auto contact = std::make_shared<ui::TextField>(ui::Rect(20, 386, kWidth - 40, 44));
    contact->setBorderStyle(ui::TextBorderStyle::RoundedRect);
    contact->setBackgroundColor(ui::Color::whiteColor());
    contact->setFont(ui::Font::systemFont(18));
    contact->setReturnKeyType(ui::ReturnKeyType::Done);
    for (const ui::ViewPtr &v :
         std::initializer_list<ui::ViewPtr>{title, back, send, text, contactCaption, contact})
        view->addSubview(v);
    if (s) {
        s->feedbackTextView = text;
        s->contactTextField = contact;
        s->backgroundImageView = background;
        s->backButton = back;
        s->sendButton = send;
        text->setDelegate(s);
        contact->setDelegate(s);
    }
    return {view};
}

// Empty text counts as digits, which is what lets contactLegal accept a contact left blank.
bool isDigits(const std::string &text)
{
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

} // namespace

std::shared_ptr<FeedbackViewController> FeedbackViewController::create()
{
    // observe() calls shared_from_this(), which works only once a shared_ptr owns the object, so
    // it cannot be called from the constructor.
    std::shared_ptr<FeedbackViewController> f(new FeedbackViewController());
    f->observe();
    return f;
}

FeedbackViewController::FeedbackViewController() : ui::ViewController(kNBFeedbackLayout)
{
    // The builder is registered under the layout's name by the first screen created; later ones
    // find it there.
    if (!ui::LayoutBuilders::hasBuilder(kNBFeedbackLayout))
        ui::LayoutBuilders::registerBuilder(kNBFeedbackLayout, build);
}

FeedbackViewController::~FeedbackViewController()
{
    // The centre knows this observer by its raw address, so the entry must not outlive the object.
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
}

void FeedbackViewController::observe()
{
    // The centre and the method table keep these closures. A strong pointer in them would keep the
    // screen alive, and the destructor that removes the observer would not run.
    std::weak_ptr<FeedbackViewController> weak =
        std::static_pointer_cast<FeedbackViewController>(shared_from_this());
    fnd::NotificationCenter::defaultCenter().addObserver(
        this, "sendFeedbackResult:", [weak](const fnd::Notification &n) {
            if (auto self = weak.lock())
                self->sendedResult(n);
        });
    std::weak_ptr<FeedbackViewController> resign = weak;
    addMethod("textViewResignFirstResponder",
              [resign](const fnd::Value &) -> std::optional<fnd::Value> {
                  if (auto self = resign.lock())
                      self->textViewResignFirstResponder();
                  return std::nullopt;
              });
}

void FeedbackViewController::viewDidLoad()
{
    if (auto image = settingBackground())
        backgroundImageView->setImage(image);
    feedbackTextView->setText(kPlaceholder);
}

// Typing.

bool FeedbackViewController::textViewShouldChangeText(ui::TextView &view, ui::TextRange,
                                                      const std::string &replacement)
{
    // The placeholder is real text: typing replaces it. The kit applies a
    // change at its range in the old text, so an emptied view takes the
    // typed text here.
    bool placeholder = view.text() == kPlaceholder;
    if (placeholder)
        view.setText("");
    // A deletion goes through unmeasured, since it cannot make the text longer. In a view showing
    // the placeholder, the whole placeholder is already gone by now.
    if (replacement.empty())
        return true;
    // A result of 255 bytes passes and one of 256 is refused, so about 85 Chinese characters of
    // three bytes each fit. If the placeholder was just removed, a refusal leaves the view empty
    // until textViewDidEndEditing puts it back.
    if (proposedBytes(view.text(), replacement) >= kMaxBytes) {
        NBMessageDescription::showDescriptionByCode(604);
        return false;
    }
    if (!placeholder)
        return true;
    view.setText(replacement);
    return false;
}

void FeedbackViewController::textViewDidEndEditing(ui::TextView &view)
{
    if (view.text().empty())
        view.setText(kPlaceholder);
}

bool FeedbackViewController::textFieldShouldReturn(ui::TextField &)
{
    textViewResignFirstResponder();
    return true;
}

void FeedbackViewController::tapBackground(ui::View *)
{
    textViewResignFirstResponder();
}

void FeedbackViewController::textViewResignFirstResponder()
{
    // Either field may be the one being edited, so both are asked. They are null until the layout
    // is loaded, and sendedResult can get here before that.
    if (feedbackTextView)
        feedbackTextView->resignFirstResponder();
    if (contactTextField)
        contactTextField->resignFirstResponder();
}

// Sending.

bool FeedbackViewController::contactLegal()
{
    const std::string &contact = contactTextField->text();
    // An empty contact, "12345" and "a@b" pass; "abc" is refused with message 608. An "@" at any
    // position is enough, and the size must be below 256 bytes.
    bool legal = contact.size() < kMaxBytes &&
                 (contact.find('@') != std::string::npos || isDigits(contact));
    if (!legal)
        NBMessageDescription::showDescriptionByCode(608);
    return legal;
}

bool FeedbackViewController::feedbackLegal()
{
    const std::string &text = feedbackTextView->text();
    // An untouched view holds the placeholder, which must count as no feedback or it would be sent
    // as the user's words.
    if (NBString::isEmptyString(text, true) || text == kPlaceholder) {
        NBMessageDescription::showDescriptionByCode(606);
        return false;
    }
    if (text.size() >= kMaxBytes) {
        QZCommonKits::MessageBox(std::string("您的反馈过长，请分批发送"), std::string("发送失败"));
        return false;
    }
    return true;
}

void FeedbackViewController::sendAction(ui::View *)
{
    // The contact is checked first and a refusal stops there, so one tap shows one message at
    // most.
    if (!contactLegal() || !feedbackLegal())
        return;
    auto layer = uiLayer();
    if (layer && !layer->checkNetworkEnable())
        return;
    // The loading view goes on the root screen's view, not on this one; sendedResult has to hide
    // it on that same view.
    if (layer && layer->rootVC)
        qz_showLoadingViewWithText(*layer->rootVC->view(), std::string("发送中..."));
    logic().reportLogic->feedback({feedbackTextView->text(), contactTextField->text()});
}

void FeedbackViewController::sendedResult(const fnd::Notification &notification)
{
    textViewResignFirstResponder();
    // Asking whether the view is loaded first avoids building the root view merely to hide
    // something on it.
    if (auto layer = uiLayer(); layer && layer->rootVC && layer->rootVC->isViewLoaded())
        qz_hideLoadingView(*layer->rootVC->view());
    const fnd::Value &error = NBNotification::parameter(notification);
    if (NBError::isError(error)) {
        // The code is compared together with its domain, because the same number in another domain
        // means a different error.
        bool repeated = error.asError().domain == kNBLogicErrorDomain &&
                        error.asError().code == kNBFeedbackErrorRepeated;
        NBMessageDescription::showDescriptionByCode(repeated ? 607 : 605);
        return;
    }
    // Reached on success only. After an error the method has returned above, so the typed text
    // stays for another try.
    NBMessageDescription::showDescriptionByCode(603);
    if (isViewLoaded()) {
        feedbackTextView->setText(kPlaceholder);
        contactTextField->setText("");
    }
}

void FeedbackViewController::backAction(ui::View *)
{
    // The text is reset before the release, so nothing of this screen is touched after it.
    feedbackTextView->setText(kPlaceholder);
    slideDownAndRelease(*this, &NBUILayer::feedbackVC);
}
