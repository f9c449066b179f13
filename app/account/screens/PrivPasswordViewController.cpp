/*
 * Collects digits from a keypad and acts after each fourth one, according to the mode. Keys append
 * to passWordArr, the dots follow its size, and showInputState passes the digits as text to the
 * handler for the mode, which asks the passcode store. In the set mode the array can hold two
 * rounds, eight digits, so sizes are read modulo four. Closing drops the view, and the next load
 * starts with an empty entry. Delayed steps leave the last dot or a prompt visible for a moment
 * before the screen changes.
 */
#include "PrivPasswordViewController.h"

#include "NBAccountScreenKit.h"
#include "NBAccountScreens.h"
#include "NBLogicPrivPassword.h"
#include "NBUILayer.h"
#include "UIImage+QZUI.h"
#include "fnd_notification.h"
#include "fnd_run_loop.h"
#include "ui_builder.h"
#include "ui_key_focus.h"

using namespace NBAccountScreens;

namespace
{

NBLogicPrivPassword &store()
{
    return *logic().privPasswordLogic;
}

ui::ImageViewPtr prompt(const ui::Rect &frame, const char *image)
{
    auto view = std::make_shared<ui::ImageView>(frame);
    view->setImage(qz_imageNamed(image));
    return view;
}

ui::LayoutBuilders::Objects build(const std::shared_ptr<fnd::Object> &owner)
{
    auto screen = std::dynamic_pointer_cast<PrivPasswordViewController>(owner);
    std::weak_ptr<PrivPasswordViewController> weak = screen;
    auto view = std::make_shared<ui::View>(ui::Rect(0, 0, 1024, 768));
    view->setBackgroundColor(ui::Color::rgba(0, 0, 0, 0.6));
    auto backdrop = prompt(view->bounds(), "passcode_background");
    view->addSubview(backdrop);
    // Centred across the screen: 337 + 350 / 2 = 512, half of 1024.
    auto pad = std::make_shared<ui::View>(ui::Rect(337, 120, 350, 560));
    pad->setBackgroundColor(ui::Color::rgba(38 / 255.0, 42 / 255.0, 48 / 255.0, 0.95));
    pad->layer()->setCornerRadius(12);
    view->addSubview(pad);

    // The three prompts share one frame, so only one may be visible at a time; showPrompt keeps to
    // that later.
    auto input = prompt({75, 20, 200, 30}, "passcode_input");
    auto again = prompt({75, 20, 200, 30}, "passcode_input_again");
    auto wrong = prompt({75, 20, 200, 30}, "passcode_input_wrong");
    again->setHidden(true);
    wrong->setHidden(true);
    for (const auto &p : {input, again, wrong})
        pad->addSubview(p);
    std::vector<ui::ImageViewPtr> points;
    // The wells stay visible and the dots over them are switched. They start at x 79, 131, 183 and
    // 235, which leaves 79 points free on both sides of the pad.
    for (int i = 0; i < 4; i++) {
        auto well = prompt({79.0 + i * 52, 70, 36, 36}, "passcode_point_well");
        auto dot = prompt({79.0 + i * 52, 70, 36, 36}, "passcode_point");
        dot->setHidden(true);
        pad->addSubview(well);
        pad->addSubview(dot);
        points.push_back(dot);
    }
    // 1 2 3 / 4 5 6 / 7 8 9 / cancel 0 delete.
    auto key = [&](const std::string &title, double x, double y) {
        auto b = button({x, y, 96, 80}, title, nullptr);
        b->titleLabel()->setFont(ui::Font::systemFont(34));
        b->setBackgroundColor(ui::Color::white(1, 0.08));
        b->layer()->setCornerRadius(8);
        pad->addSubview(b);
        return b;
    };
    for (int digit = 0; digit <= 9; digit++) {
        // Position in a grid of three columns. Digit 5 has index 4, so column 1, row 1: x 127, y
        // 234. Digit 0 takes index 10, so column 1, row 3: x 127, y 442, between cancel and
        // delete.
        int index = digit == 0 ? 10 : digit - 1;
        auto b = key(std::to_string(digit), 16 + (index % 3) * 111, 130 + (index / 3) * 104);
        // keyButtonAction gets the digit back by subtracting kFirstKeyTag, so tag 107 means 7.
        b->setTag(PrivPasswordViewController::kFirstKeyTag + digit);
        // The keyboard's digits press the pad's own buttons.
        ui::setKeyEquivalent(b, std::to_string(digit));
        b->addHandler(action(screen, &PrivPasswordViewController::keyButtonAction),
                      ui::ControlEventTouchUpInside);
    }
    auto cancel = key("取消", 16, 442);
    cancel->titleLabel()->setFont(ui::Font::systemFont(22));
    cancel->addHandler(action(screen, &PrivPasswordViewController::cancelButtonAction),
                       ui::ControlEventTouchUpInside);
    auto del = key("删除", 238, 442);
    del->titleLabel()->setFont(ui::Font::systemFont(22));
    del->addHandler(action(screen, &PrivPasswordViewController::deleteButtonAction),
                    ui::ControlEventTouchUpInside);
    // The keyboard's backspace presses the delete button.
    ui::setKeyEquivalent(del, "\b");

    if (screen) {
        screen->firstPoint = points[0];
        screen->secondPoint = points[1];
        screen->thirdPoint = points[2];
        screen->fourthPoint = points[3];
        screen->inputPic = input;
        screen->inputAgainPic = again;
        screen->inputWrongPic = wrong;
        screen->passwordBackground = backdrop;
        screen->cancelBtn = cancel;
    }
    return {view};
}

} // namespace

std::shared_ptr<PrivPasswordViewController> PrivPasswordViewController::create()
{
    std::shared_ptr<PrivPasswordViewController> screen(new PrivPasswordViewController());
    std::weak_ptr<PrivPasswordViewController> weak = screen;
    // Lets code that knows the screen only by its layout name set the mode. The weak capture
    // avoids a cycle, as the screen holds the method.
    screen->addMethod("setPassWordViewStyle:",
                      [weak](const fnd::Value &style) -> std::optional<fnd::Value> {
                          if (auto self = weak.lock())
                              self->setPassWordViewStyle(static_cast<int32_t>(style.asInt()));
                          return std::nullopt;
                      });
    return screen;
}

PrivPasswordViewController::PrivPasswordViewController() : ui::ViewController(kNBPrivPasswordLayout)
{
    if (!ui::LayoutBuilders::hasBuilder(kNBPrivPasswordLayout))
        ui::LayoutBuilders::registerBuilder(kNBPrivPasswordLayout, build);
}

// Runs again whenever the view is rebuilt after killMessageBox, which emptied the list of dots, so
// both the list and the entry are set up afresh here. Eight is the longest entry: two rounds of
// four in the set mode.
void PrivPasswordViewController::viewDidLoad()
{
    pointPicArr = {firstPoint, secondPoint, thirdPoint, fourthPoint};
    passWordArr.clear();
    passWordArr.reserve(8);
    checkingAlert_ = true;
}

// The outlets are null until the layout is built, so an earlier call stores the mode without
// changing what is shown. Set the mode once the view is loaded.
void PrivPasswordViewController::setPassWordViewStyle(int32_t style)
{
    passWordViewStyle_ = style;
    bool lock = style == NBPrivPasswordCheck || style == NBPrivPasswordLaunch;
    bool settings = style == NBPrivPasswordSet || style == NBPrivPasswordClose;
    // An unknown mode is stored but leaves the controls alone, and showInputState ignores its
    // entries.
    if (!lock && !settings)
        return;
    if (cancelBtn)
        cancelBtn->setHidden(lock);
    if (passwordBackground)
        passwordBackground->setHidden(!lock);
}

// Both savePassWord and checkPassWord receive this text, so its spacing and line breaks matter: a
// change here would make a correct entry differ from a passcode saved before.
std::string PrivPasswordViewController::passcodeText(const std::vector<int> &digits)
{
    std::string text = "(\n";
    for (size_t i = 0; i < digits.size(); i++)
        text += (i ? ",\n    " : "    ") + std::to_string(digits[i]);
    return text + "\n)";
}

// Typing.

void PrivPasswordViewController::keyButtonAction(ui::View *sender)
{
    if (!sender)
        return;
    passWordArr.push_back(sender->tag() - kFirstKeyTag);
    auto count = static_cast<int32_t>(passWordArr.size());
    // The dots are updated before the entry is judged, so the fourth one is shown even when the
    // handler then clears the digits.
    showInputPointPic(count);
    if (count % 4 == 0)
        showInputState();
}

void PrivPasswordViewController::showInputPointPic(int32_t count)
{
    // The second round reuses the same four dots: a count of 4 shows four, 5 shows one and 8 shows
    // four again.
    int32_t shown = count < 5 ? count : count - 4;
    for (size_t i = 0; i < pointPicArr.size(); i++)
        if (pointPicArr[i])
            pointPicArr[i]->setHidden(static_cast<int32_t>(i) >= shown);
}

void PrivPasswordViewController::deleteButtonAction(ui::View *)
{
    // At 0 there is nothing to delete. At 4 the first round of the set mode is complete, and
    // delete must not reach back into it.
    if (passWordArr.size() % 4 == 0)
        return;
    passWordArr.pop_back();
    auto count = static_cast<int32_t>(passWordArr.size());
    // Going from 5 digits to 4 must show no dots, but showInputPointPic(4) would show four, so the
    // first round is subtracted here: 4 becomes 0.
    showInputPointPic(count > 3 ? count - 4 : count);
}

void PrivPasswordViewController::showInputState()
{
    std::string passcode = passcodeText(passWordArr);
    switch (passWordViewStyle_) {
    case NBPrivPasswordSet:
        handlePasswordSettings(passcode);
        break;
    case NBPrivPasswordCheck:
        handlePasswordChecking(passcode);
        break;
    case NBPrivPasswordLaunch:
        handlePasswordLauching(passcode);
        break;
    case NBPrivPasswordClose:
        handlePasswordClose(passcode);
        break;
    default:
        break;
    }
}

// Outcomes.

void PrivPasswordViewController::handlePasswordSettings(const std::string &passcode)
{
    // If a passcode already exists, the set mode asks for it and removes it instead of storing a
    // new one.
    if (store().existPassWord()) {
        if (!store().checkPassWord(passcode))
            return showWrongEntry();
        store().clearPassWord();
        killMessageBox();
        postRemoved();
        updateSwitch();
        return;
    }
    // The first round stays in passWordArr; only its dots are cleared, ready for the repeat.
    if (passWordArr.size() == 4) {
        showPrompt(inputAgainPic);
        after(kDotsResetDelay, &PrivPasswordViewController::hideAllPoints);
        return;
    }
    if (passWordArr.size() != 8)
        return;
    std::vector<int> second(passWordArr.begin() + 4, passWordArr.end());
    // Only the first round is kept, so after a mismatch the user repeats just the second. With
    // 1234 then 1243 the array returns to 1234, and typing 1234 brings it to eight digits and a
    // match.
    passWordArr.resize(4);
    if (passWordArr != second) {
        showPrompt(inputWrongPic);
        after(kDotsResetDelay, &PrivPasswordViewController::hideAllPoints);
        return;
    }
    // Only the closing waits, so that the last dot can be seen; the passcode is saved at once.
    // Saving comes before the notification and the switch update, because the switch reads the
    // store.
    after(kCloseDelay, &PrivPasswordViewController::killMessageBox);
    store().savePassWord(passcodeText(passWordArr));
    postRemoved();
    updateSwitch();
}

void PrivPasswordViewController::handlePasswordChecking(const std::string &passcode)
{
    if (!store().checkPassWord(passcode))
        return showWrongEntry();
    // Closing is queued on the run loop instead of done within the key's own handler, so the
    // notification goes out while the view is still in place.
    after(0, &PrivPasswordViewController::killMessageBox);
    fnd::NotificationCenter::defaultCenter().postNotification(kNBPrivatePasswordInputRight);
}

void PrivPasswordViewController::handlePasswordLauching(const std::string &passcode)
{
    // The launch mode unlocks in the same way as the check mode, with the same notification.
    handlePasswordChecking(passcode);
}

void PrivPasswordViewController::handlePasswordClose(const std::string &passcode)
{
    if (!store().checkPassWord(passcode))
        return showWrongEntry();
    // The store is cleared first, so that the switch update below finds no passcode and turns the
    // switch off.
    store().clearPassWord();
    after(kCloseDelay, &PrivPasswordViewController::killMessageBox);
    postRemoved();
    updateSwitch();
}

void PrivPasswordViewController::cancelButtonAction(ui::View *)
{
    // The switch may already have been flipped by the user, so it is put back to what the store
    // says.
    updateSwitch();
    killMessageBox();
    if (passWordViewStyle_ == NBPrivPasswordSet || passWordViewStyle_ == NBPrivPasswordClose)
        postRemoved();
}

// Helpers.

void PrivPasswordViewController::showWrongEntry()
{
    // The digits go at once so that the next key starts a new entry; the dots stay a little longer
    // to show that the fourth key was taken.
    passWordArr.clear();
    showPrompt(inputWrongPic);
    after(kDotsResetDelay, &PrivPasswordViewController::hideAllPoints);
}

// One of the three prompts visible, the other two hidden.
void PrivPasswordViewController::showPrompt(const ui::ImageViewPtr &shown)
{
    for (const auto &p : {inputPic, inputAgainPic, inputWrongPic})
        if (p)
            p->setHidden(p != shown);
}

// A delayed step on the main run loop; never cancelled, and nothing once
// the screen is gone.
void PrivPasswordViewController::after(double seconds, void (PrivPasswordViewController::*step)())
{
    std::weak_ptr<PrivPasswordViewController> weak =
        std::static_pointer_cast<PrivPasswordViewController>(shared_from_this());
    fnd::RunLoop::main().performAfter(seconds, [weak, step] {
        if (auto self = weak.lock())
            ((*self).*step)();
    });
}

void PrivPasswordViewController::killMessageBox()
{
    // view() would otherwise load a layout only to remove it. The test also lets a delayed close
    // run after the view has already gone.
    if (!isViewLoaded())
        return;
    view()->removeFromSuperview();
    // Without a view the next access builds the layout again and runs viewDidLoad, which resets
    // the entry. With the list emptied, a late hideAllPoints has nothing to touch.
    setView(nullptr);
    pointPicArr.clear();
}

void PrivPasswordViewController::postRemoved()
{
    fnd::NotificationCenter::defaultCenter().postNotification(kNBPrivatePasswordRemoved,
                                                              fnd::Value(), this);
}

void PrivPasswordViewController::updateSwitch()
{
    // The switch follows the store rather than the mode, so call this after any save or clear. It
    // is null unless the presenter supplied one.
    if (passwordSwitch_)
        passwordSwitch_->setOn(store().existPassWord());
}
