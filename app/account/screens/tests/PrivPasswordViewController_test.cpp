/*
 * Taps the passcode pad as a user would and checks what it stores, shows and posts in its set,
 * close and check modes. A typical test saves digits if it needs them, builds a screen with
 * show(), presses keys, then reads the store, the dots, the prompt and the settings switch. Two
 * observers record the posts made on the way. Dots clear and some screens close after a delay, so
 * waits stand between steps that depend on them. The last tests reach the pad through the lock
 * window or the keyboard.
 */
#include "PrivPasswordViewController.h"

#include "NBLogicPrivPassword.h"
#include "account_screens_fixture.h"

namespace
{

using Digits = std::vector<int>;

// The switch and the post counters live for the whole test, while each show() replaces the screen.
// A test that calls show() more than once has to reset them itself.
class PasscodeScreen : public accounttest::AccountScreenTest
{
  protected:
    void SetUp() override
    {
        AccountScreenTest::SetUp();
        layer->switchToRootViewController();
        // Both callbacks capture this fixture and are registered under it, which lets TearDown
        // drop them with one call.
        fnd::NotificationCenter::defaultCenter().addObserver(
            this, kNBPrivatePasswordRemoved, [this](const fnd::Notification &n) {
                removed++;
                // The post has to come from the screen made by the latest show(), so an older
                // screen still posting would fail here.
                EXPECT_EQ(n.object, screen.get());
            });
        fnd::NotificationCenter::defaultCenter().addObserver(
            this, kNBPrivatePasswordInputRight, [this](const fnd::Notification &) {
                inputRight++;
                // Sampled inside the callback, because by the time the test body can look again
                // the screen may already be gone.
                shownAtInputRight = shown();
            });
        passwordSwitch = std::make_shared<ui::Switch>();
    }
    void TearDown() override
    {
        // Done before the base teardown, so that a post made there cannot reach callbacks that use
        // this fixture's members.
        fnd::NotificationCenter::defaultCenter().removeObserver(this);
        AccountScreenTest::TearDown();
    }
    NBLogicPrivPassword &store() { return *NBSupportCore::shareSupportCore()->logicLayer->privPasswordLogic; }
    void storeDigits(const Digits &digits)
    {
        // A failed ASSERT returns from this helper only; the calling test is marked as failed but
        // runs on.
        ASSERT_TRUE(store().savePassWord(PrivPasswordViewController::passcodeText(digits)));
    }
    bool stored(const Digits &digits)
    {
        return store().checkPassWord(PrivPasswordViewController::passcodeText(digits));
    }
    // A screen in mode over the main screen, as the settings screen shows it.
    void show(int32_t mode)
    {
        screen = PrivPasswordViewController::create();
        qz_preloadView(*screen);
        screen->setPasswordSwitch(passwordSwitch);
        screen->setPassWordViewStyle(mode);
        layer->rootVC->view()->addSubview(screen->view());
    }
    // False before the first show(), when the view is not loaded, and when the view has no parent.
    bool shown() const { return screen && screen->isViewLoaded() && screen->view()->superview() != nullptr; }
    void press(const Digits &digits)
    {
        // The key for digit d is found by the tag kFirstKeyTag + d, so 0 sits at kFirstKeyTag
        // itself.
        for (int d : digits)
            ui::Driver(window).tap(*screen->view()->viewWithTag(PrivPasswordViewController::kFirstKeyTag + d));
    }
    void pressDelete() { ui::Driver(window).tap(*ui::Driver(screen->view()).findByText("删除")); }
    void pressCancel() { ui::Driver(window).tap(*screen->cancelBtn); }
    int dots() const
    {
        int n = 0;
        // A visible picture adds 1 and a hidden one 0, so the sum is the number of digits the pad
        // shows as typed.
        for (const auto &p : screen->pointPicArr)
            n += !p->isHidden();
        return n;
    }
    // Which prompt shows: "input", "again" or "wrong".
    std::string prompt() const
    {
        // The wrong prompt is tested first and wins if two are visible; an empty result means that
        // none is.
        if (!screen->inputWrongPic->isHidden())
            return "wrong";
        if (!screen->inputAgainPic->isHidden())
            return "again";
        return screen->inputPic->isHidden() ? "" : "input";
    }

    std::shared_ptr<PrivPasswordViewController> screen;
    std::shared_ptr<ui::Switch> passwordSwitch;
    int removed = 0;
    int inputRight = 0;
    bool shownAtInputRight = false;
};

TEST_F(PasscodeScreen, TheTextIsTheListOfTheDigits)
{
    // The helpers hand the store this same text to save and to check, so its indents, commas and
    // line breaks matter as much as the digits.
    EXPECT_EQ(PrivPasswordViewController::passcodeText({1, 2, 3, 4}),
              "(\n    1,\n    2,\n    3,\n    4\n)");
}

TEST_F(PasscodeScreen, SetTwiceWithAMismatchThenAMatch)
{
    passwordSwitch->setOn(true);
    show(NBPrivPasswordSet);
    EXPECT_FALSE(screen->cancelBtn->isHidden());
    EXPECT_TRUE(screen->passwordBackground->isHidden());
    press({1, 2, 3, 4});
    EXPECT_EQ(prompt(), "again");
    EXPECT_EQ(dots(), 4);
    // The four dots stay filled after a complete entry and clear only once this delay has passed.
    wait(PrivPasswordViewController::kDotsResetDelay);
    EXPECT_EQ(dots(), 0);
    press({5, 6, 7, 8});
    EXPECT_EQ(prompt(), "wrong");
    wait(PrivPasswordViewController::kDotsResetDelay);
    EXPECT_EQ(dots(), 0);
    EXPECT_FALSE(store().existPassWord());
    // Because 1234 is still held after 5678 failed, the next four digits are compared with it
    // again, and a single 1234 is enough to finish.
    EXPECT_EQ(screen->passWordArr, (Digits{1, 2, 3, 4})) << "the first entry is kept";
    press({1, 2, 3, 4});
    EXPECT_TRUE(stored({1, 2, 3, 4}));
    // The post also goes out when a passcode is saved, not just when one is removed.
    EXPECT_EQ(removed, 1);
    EXPECT_TRUE(passwordSwitch->isOn());
    // 0.6 s falls short of the 0.7 s delay and the further 0.1 s reaches it, so the two checks
    // bracket the moment of closing.
    wait(0.6);
    EXPECT_TRUE(shown()) << "closes 0.7 s later";
    wait(0.1);
    EXPECT_FALSE(shown());
}

TEST_F(PasscodeScreen, SetWhileOneIsStoredRemovesItAtOnce)
{
    storeDigits({4, 3, 2, 1});
    passwordSwitch->setOn(true);
    show(NBPrivPasswordSet);
    press({1, 1, 1, 1});
    EXPECT_EQ(prompt(), "wrong");
    // With a passcode stored, an entry is compared with the store and is not kept as the first
    // half of a new one.
    EXPECT_TRUE(screen->passWordArr.empty());
    EXPECT_TRUE(store().existPassWord());
    press({4, 3, 2, 1});
    EXPECT_FALSE(store().existPassWord());
    EXPECT_FALSE(shown()) << "closed at once";
    EXPECT_FALSE(passwordSwitch->isOn());
    EXPECT_EQ(removed, 1);
}

TEST_F(PasscodeScreen, CloseRemovesTheStoredPasscode)
{
    storeDigits({2, 0, 2, 0});
    show(NBPrivPasswordClose);
    press({2, 0, 2, 1});
    EXPECT_EQ(prompt(), "wrong");
    EXPECT_TRUE(store().existPassWord());
    press({2, 0, 2, 0});
    EXPECT_FALSE(store().existPassWord());
    EXPECT_EQ(removed, 1);
    // Close mode leaves the pad up for kCloseDelay after the right digits, whereas set mode over a
    // stored passcode closes at once.
    EXPECT_TRUE(shown());
    wait(PrivPasswordViewController::kCloseDelay);
    EXPECT_FALSE(shown());
}

TEST_F(PasscodeScreen, CheckLetsInAfterAnyNumberOfWrongEntries)
{
    storeDigits({9, 9, 9, 9});
    show(NBPrivPasswordCheck);
    EXPECT_TRUE(screen->cancelBtn->isHidden());
    EXPECT_FALSE(screen->passwordBackground->isHidden());
    // Twenty digits go in without a pause, so each new entry must be taken even though the dots of
    // the last one have not had time to clear.
    for (int i = 0; i < 5; i++)
        press({1, 2, 3, 4});
    EXPECT_EQ(inputRight, 0);
    press({9, 9, 9, 9});
    EXPECT_EQ(inputRight, 1);
    EXPECT_TRUE(shownAtInputRight) << "posted before the screen goes";
    wait(0.01);
    EXPECT_FALSE(shown());
    EXPECT_TRUE(store().existPassWord());
}

TEST_F(PasscodeScreen, CancelPutsTheSwitchToTheStoreAndTellsSettings)
{
    struct Case {
        int32_t mode;
        bool stored;
        bool switchBefore;
        int removedPosts;
    };
    const Case cases[] = {
        {NBPrivPasswordSet, false, true, 1},   // switched on, then cancelled: off
        {NBPrivPasswordClose, true, false, 1}, // switched off, then cancelled: on
    };
    for (const Case &c : cases) {
        // The cases share one store and one counter, so both are reset before the next screen is
        // built.
        store().clearPassWord();
        if (c.stored)
            storeDigits({1, 2, 3, 4});
        removed = 0;
        passwordSwitch->setOn(c.switchBefore);
        show(c.mode);
        // Half an entry is pending when cancel is pressed, and it must leave no trace in the
        // store.
        press({1, 2});
        pressCancel();
        // The switch ends up matching the store, not its earlier position: the first case goes
        // from on to off, the second from off to on.
        EXPECT_EQ(passwordSwitch->isOn(), c.stored) << c.mode;
        EXPECT_FALSE(shown()) << c.mode;
        EXPECT_EQ(removed, c.removedPosts) << c.mode;
        EXPECT_EQ(store().existPassWord(), c.stored) << c.mode;
    }
}

TEST_F(PasscodeScreen, DeleteWorksOnlyInsideAnEntry)
{
    show(NBPrivPasswordSet);
    pressDelete();
    EXPECT_TRUE(screen->passWordArr.empty());
    press({1, 2, 3, 4});
    pressDelete();
    EXPECT_EQ(screen->passWordArr.size(), 4u) << "a complete first entry stays";
    // The fifth digit begins the second entry, so the dots restart at 1 and delete takes back the
    // 5 without touching the first four.
    press({5});
    EXPECT_EQ(dots(), 1);
    pressDelete();
    EXPECT_EQ(screen->passWordArr, (Digits{1, 2, 3, 4}));
    EXPECT_EQ(dots(), 0);
    press({7, 8});
    pressDelete();
    EXPECT_EQ(dots(), 1);
}

TEST_F(PasscodeScreen, AnUnknownModeChangesNothing)
{
    storeDigits({1, 2, 3, 4});
    show(NBPrivPasswordSet);
    bool cancelHidden = screen->cancelBtn->isHidden();
    // After the unknown value 7 the screen stays in set mode's layout, but a full entry of the
    // stored digits neither removes them, closes the pad nor posts anything.
    screen->setPassWordViewStyle(7);
    EXPECT_EQ(screen->cancelBtn->isHidden(), cancelHidden);
    press({1, 2, 3, 4});
    EXPECT_TRUE(store().existPassWord());
    EXPECT_TRUE(shown());
    EXPECT_EQ(removed + inputRight, 0);
}

TEST_F(PasscodeScreen, TheLockWindowOpensOnTheRightPasscode)
{
    storeDigits({3, 1, 4, 1});
    layer->displayPrivatePasswordWindow();
    auto lock = std::dynamic_pointer_cast<PrivPasswordViewController>(layer->privPasswordVC);
    ASSERT_TRUE(lock);
    EXPECT_EQ(lock->passWordViewStyle(), NBPrivPasswordCheck);
    EXPECT_TRUE(lock->cancelBtn->isHidden());
    // The lock has a window of its own, so the taps need a driver on that window; press() would
    // aim at the fixture's screen, which is not set here.
    ui::Driver pad(layer->privatePasswordWindow);
    for (int d : {3, 1, 4, 1})
        pad.tap(*lock->view()->viewWithTag(PrivPasswordViewController::kFirstKeyTag + d));
    wait(0.1);
    EXPECT_FALSE(layer->isDisplayingPrivatePasswordWindow());
}

} // namespace

// On a desktop the keyboard's digits and backspace press the pad's own
// buttons, nothing more: a set entry typed twice stores the passcode.
TEST_F(PasscodeScreen, TheKeyboardsDigitsPressThePadsButtons)
{
    show(NBPrivPasswordSet);
    ui::Driver d(window);
    for (const char *key : {"1", "2", "9"})
        ASSERT_TRUE(d.pressKey(key)) << key;
    EXPECT_EQ(screen->passWordArr, (Digits{1, 2, 9}));
    ASSERT_TRUE(d.pressKey("\b"));
    EXPECT_EQ(screen->passWordArr, (Digits{1, 2}));
    EXPECT_FALSE(d.pressKey("a")) << "no button has a letter";
    // Backspace left 1 and 2, so 3 and 4 complete the first entry and the next four digits confirm
    // it.
    for (const char *key : {"3", "4", "1", "2", "3", "4"})
        ASSERT_TRUE(d.pressKey(key)) << key;
    EXPECT_TRUE(stored({1, 2, 3, 4}));
}

// At launch with a passcode stored the pad lies over the first screen and
// the keyboard's digits fill it, as they do elsewhere, although the launch
// makes the main window key after the pad was shown.
TEST_F(PasscodeScreen, AtLaunchTheKeyboardsDigitsFillThePad)
{
    storeDigits({2, 7, 1, 8});
    data().appData->bFirstUsed = false;
    // The application delegate's launch: the first screen, then the main
    // window key and visible; the application becomes active after it.
    struct Launch : ui::ApplicationDelegate {
        std::function<void()> steps;
        bool didFinishLaunchingWithOptions(ui::Application &, const fnd::Value &) override
        {
            steps();
            return true;
        }
    };
    auto launch = std::make_shared<Launch>();
    launch->steps = [this] {
        layer->appUIBegin();
        window->makeKeyAndVisible();
    };
    ui::Application::shared().setDelegate(launch);
    ui::Application::shared().launch();
    screen = std::dynamic_pointer_cast<PrivPasswordViewController>(layer->privPasswordVC);
    ASSERT_TRUE(screen);

    // Typed as the window types: through the screen's input.
    ui::ScreenInput keys;
    ui::Driver keyboard(keys);
    for (const char *key : {"2", "7", "1"})
        ASSERT_TRUE(keyboard.type(key)) << key;
    // Three digits must leave the pad open with three dots; the fourth then completes the passcode
    // and closes the lock window.
    EXPECT_EQ(dots(), 3);
    ASSERT_TRUE(keyboard.type("8"));
    wait(0.1);
    EXPECT_FALSE(layer->isDisplayingPrivatePasswordWindow());
}
