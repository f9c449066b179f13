// Touches through the drivers on the virtual clock: gesture recognisers
// (a long press begins at 0.5 s, a swipe is not a tap, a pan reports its
// translation), controls' events (dragging out of a button is no tap),
// exclusive touch, touches passed up the responder chain, and the screen's
// input handing each press to the topmost window under it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fnd_clock.h"
#include "ui_button.h"
#include "ui_driver.h"
#include "ui_gesture.h"
#include "ui_test_support.h"
#include "ui_window.h"

using namespace ui;

namespace
{

// The pad covers 100 to 300 across and 100 to 200 down in the root. Points given to the driver are
// in the root's coordinates, so (150, 150) is in the pad.
class TouchTest : public uitest::UiTest
{
  protected:
    void SetUp() override
    {
        UiTest::SetUp();
        root = std::make_shared<View>(Rect(0, 0, 400, 300));
        pad = std::make_shared<View>(Rect(100, 100, 200, 100));
        root->addSubview(pad);
    }
    // Makes a recogniser of the wanted kind, logs each of its actions as "name:state" and hangs it
    // on the view. The log is held by reference and must outlive the touches; the name is copied.
    // Callers may drop the result, as the view keeps the recogniser.
    template <typename R>
    std::shared_ptr<R> attach(const ViewPtr &to, std::vector<std::string> &log,
                              const std::string &name)
    {
        auto r = std::make_shared<R>();
        r->addHandler([&log, name](GestureRecognizer &g) {
            // Indexed by the numeric value of the state, so this list must keep the order of the
            // GestureState enumeration. A state added there without a name here would read past
            // the end.
            static const char *states[] = {"possible", "began",     "changed",
                                           "ended",    "cancelled", "failed"};
            log.push_back(name + ":" + states[static_cast<int>(g.state())]);
        });
        to->addGestureRecognizer(r);
        return r;
    }
    ViewPtr root;
    ViewPtr pad;
};

} // namespace

TEST_F(TouchTest, LongPressBeginsAtHalfASecond)
{
    std::vector<std::string> log;
    attach<LongPressGestureRecognizer>(pad, log, "long");
    Driver driver(root);
    driver.input().touchDown(0, {150, 150});
    // Stops one millisecond short of the half second, and the next wait completes it, which pins
    // the limit from both sides.
    driver.wait(0.499);
    EXPECT_TRUE(log.empty());
    driver.wait(0.001);
    EXPECT_EQ(log, (std::vector<std::string>{"long:began"}));
    driver.input().touchUp(0, {150, 150});
    // The finger did not move, so no "changed" comes between the beginning and the end.
    EXPECT_EQ(log, (std::vector<std::string>{"long:began", "long:ended"}));

    // A short press is no long press, and the recogniser is ready again.
    log.clear();
    driver.tap({150, 150});
    // Waits well past the half second after the lift, to show that a timer started by the tap no
    // longer fires.
    driver.wait(1);
    EXPECT_TRUE(log.empty());
    driver.longPress(*pad);
    EXPECT_EQ(log, (std::vector<std::string>{"long:began", "long:ended"}));
}

TEST_F(TouchTest, SwipeVersusTap)
{
    std::vector<std::string> log;
    auto tap = attach<TapGestureRecognizer>(pad, log, "tap");
    auto swipe = attach<SwipeGestureRecognizer>(pad, log, "swipe");
    // Directions are bits, so one recogniser can take several of them.
    swipe->direction = SwipeLeft | SwipeRight;
    Driver driver(root);

    driver.tap({150, 150});
    EXPECT_EQ(log, (std::vector<std::string>{"tap:ended"}));
    log.clear();
    driver.swipe({280, 150}, {120, 150});
    EXPECT_EQ(log, (std::vector<std::string>{"swipe:ended"}));
    log.clear();
    // Upwards is not a direction it takes; nor is a slow stroke a swipe.
    driver.swipe({150, 190}, {150, 110});
    // The same 160 points as the accepted swipe and in an allowed direction, but spread over two
    // seconds: 80 points a second is too slow.
    driver.drag({120, 150}, {280, 150}, 2.0);
    EXPECT_TRUE(log.empty());
    // After failing on the strokes the tap recogniser is back at its start, ready for the next
    // touch.
    EXPECT_EQ(tap->state(), GestureState::Possible);
}

TEST_F(TouchTest, PanReportsTranslationAndVelocity)
{
    std::vector<std::string> log;
    auto pan = attach<PanGestureRecognizer>(pad, log, "pan");
    Point translation, velocity;
    // A second handler beside the logging one. It reads the values while the action is being sent,
    // so they belong to the state just logged.
    pan->addHandler([&](GestureRecognizer &) {
        translation = pan->translationInView(pad.get());
        velocity = pan->velocityInView(pad.get());
    });
    Driver driver(root);
    driver.input().touchDown(0, {110, 150});
    driver.wait(0.1);
    driver.input().touchMove(0, {115, 150}); // under the hysteresis
    EXPECT_TRUE(log.empty());
    driver.wait(0.1);
    driver.input().touchMove(0, {140, 160});
    EXPECT_EQ(log.back(), "pan:began");
    // Counted from the touch down at 110, not from where the pan was recognised: 140 - 110 = 30.
    // The five points under the hysteresis are not lost.
    EXPECT_EQ(translation, (Point{30, 10}));
    EXPECT_NEAR(velocity.x, 250, 1e-6); // 25 points in 0.1 s
    // Moves read in one millisecond of the clock (a busy main thread takes
    // them together) are measured from the last move read earlier.
    driver.wait(0.1);
    driver.input().touchMove(0, {150, 160});
    driver.input().touchMove(0, {155, 160});
    // The second move came with no time passed since the first, so the speed spans both: from 140
    // to 155 in 0.1 s. Dividing by the time between the two moves would divide by zero.
    EXPECT_NEAR(velocity.x, 150, 1e-6); // 15 points in 0.1 s
    driver.wait(0.1);
    driver.input().touchUp(0, {160, 160});
    EXPECT_EQ(log.back(), "pan:ended");
    // The lift brings its own position, 160, and the translation includes it: 160 - 110 = 50.
    EXPECT_EQ(translation, (Point{50, 10}));

    // A first move read in the millisecond of the touch down has the
    // direction it went.
    driver.input().touchDown(0, {150, 150});
    driver.input().touchMove(0, {130, 152});
    EXPECT_EQ(log.back(), "pan:began");
    // Only the signs are checked, because with no time elapsed there is no exact speed to expect.
    EXPECT_LT(velocity.x, 0);
    EXPECT_GT(velocity.y, 0);
    driver.input().touchUp(0, {130, 152});
}

namespace
{

class Delegate : public GestureRecognizerDelegate
{
  public:
    // The limit of 200 splits the pad in two: a touch at 250 is refused, one at 150 is let
    // through. The location is asked for without a view, so it is not in the pad's own
    // coordinates, where 250 would be 150.
    bool gestureRecognizerShouldReceiveTouch(GestureRecognizer &, const Touch &touch) override
    {
        return touch.locationInView(nullptr).x < 200;
    }
};

// A target reached by method name, as opposed to the handlers that attach adds.
class TapTarget : public fnd::Object
{
  public:
    TapTarget()
    {
        addMethod("padTapped:", [this](const fnd::Value &sender) -> std::optional<fnd::Value> {
            // Counts only if the sender is a tap recogniser, so the number of taps also proves
            // what was passed as sender.
            if (std::dynamic_pointer_cast<TapGestureRecognizer>(sender.asObject()))
                taps++;
            return std::nullopt;
        });
    }
    int taps = 0;
};

} // namespace

TEST_F(TouchTest, DelegateDecidesWhichTouchesARecogniserSees)
{
    std::vector<std::string> log;
    auto tap = attach<TapGestureRecognizer>(pad, log, "tap");
    auto delegate = std::make_shared<Delegate>();
    tap->setDelegate(delegate);
    auto target = std::make_shared<TapTarget>();
    tap->addTarget(target, "padTapped:");
    Driver driver(root);
    driver.tap({250, 150});
    // A refused touch never reaches the recogniser, so not even a failure is logged.
    EXPECT_TRUE(log.empty());
    driver.tap({150, 150});
    EXPECT_EQ(log, (std::vector<std::string>{"tap:ended"}));
    EXPECT_EQ(target->taps, 1);
    // Named by its plain address. The tap after it leaves the count at 1.
    tap->removeTarget(target.get());
    driver.tap({150, 150});
    EXPECT_EQ(target->taps, 1);
}

namespace
{

class Recorder : public fnd::Object
{
  public:
    Recorder()
    {
        addMethod("buttonTapped:", [this](const fnd::Value &sender) -> std::optional<fnd::Value> {
            // A sender that is not a button leaves a "?", which makes the comparison with "tapped"
            // a check of the sender too.
            calls.push_back(std::dynamic_pointer_cast<Button>(sender.asObject()) ? "tapped" : "?");
            return std::nullopt;
        });
    }
    std::vector<std::string> calls;
};

// Joins the names of the set bits with "+", in the order of the table and not of the bits'
// arrival: down and upIn together give "down+upIn". Bits without an entry are passed over, so a
// value made only of such bits gives an empty string.
std::string eventNames(unsigned events)
{
    static const std::pair<unsigned, const char *> names[] = {
        {ControlEventTouchDown, "down"},           {ControlEventTouchDragInside, "dragIn"},
        {ControlEventTouchDragOutside, "dragOut"}, {ControlEventTouchDragEnter, "enter"},
        {ControlEventTouchDragExit, "exit"},       {ControlEventTouchUpInside, "upIn"},
        {ControlEventTouchUpOutside, "upOut"},     {ControlEventTouchCancel, "cancel"}};
    std::string out;
    for (auto [bit, name] : names)
        if (events & bit)
            out += std::string(out.empty() ? "" : "+") + name;
    return out;
}

} // namespace

TEST_F(TouchTest, ButtonTargetActionAndDraggingOut)
{
    auto button = std::make_shared<Button>(ButtonType::Custom, Rect(10, 10, 80, 40));
    button->setTitle("确定");
    root->addSubview(button);
    auto recorder = std::make_shared<Recorder>();
    button->addTarget(recorder, "buttonTapped:", ControlEventTouchUpInside);
    std::vector<std::string> events;
    // One handler for each single bit up to and including the cancel event. Each logs its own bit,
    // so the list shows every event separately and in the order sent.
    for (unsigned bit = 1; bit <= ControlEventTouchCancel; bit <<= 1)
        button->addHandler([&events, bit](Control &) { events.push_back(eventNames(bit)); }, bit);
    std::vector<bool> highlighted;
    // Reads the highlight from within the touch down event, which shows that the button is lit
    // before its handlers run.
    button->addHandler([&](Control &c) { highlighted.push_back(c.isHighlighted()); },
                       ControlEventTouchDown);

    Driver driver(root);
    driver.tap(*button);
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"tapped"}));
    EXPECT_EQ(events, (std::vector<std::string>{"down", "upIn"}));
    EXPECT_EQ(highlighted, (std::vector<bool>{true}));
    EXPECT_FALSE(button->isHighlighted());

    // Out of the button, beyond the slop, and up there: no tap.
    events.clear();
    // The button reaches down to 50, so the finger lifts 150 points below it. The tap count stays
    // at the 1 of the first tap.
    driver.drag({50, 30}, {50, 200});
    EXPECT_EQ(recorder->calls.size(), 1u);
    EXPECT_EQ(events.front(), "down");
    EXPECT_NE(std::find(events.begin(), events.end(), "exit"), events.end());
    EXPECT_EQ(events.back(), "upOut");
    // A little off the edge still counts as inside.
    driver.drag({50, 30}, {50, 70});
    // Lifted at 70, which is 20 points under the edge, and still taken as a tap.
    EXPECT_EQ(recorder->calls.size(), 2u);

    // Disabled: no touches at all.
    button->setEnabled(false);
    driver.tap(*button);
    EXPECT_EQ(recorder->calls.size(), 2u);
    // The target is not retained.
    button->setEnabled(true);
    // Drops the test's hold on the target, so the last tap finds it gone. There is nothing to
    // compare: the tap has to run through without touching the dead object.
    recorder.reset();
    driver.tap(*button);
}

TEST_F(TouchTest, AParentsTapDoesNotTakeAButtonsTouch)
{
    std::vector<std::string> log;
    attach<TapGestureRecognizer>(root, log, "tap");
    auto button = std::make_shared<Button>(ButtonType::Custom, Rect(10, 10, 80, 40));
    root->addSubview(button);
    int taps = 0;
    button->addHandler([&](Control &) { taps++; }, ControlEventTouchUpInside);
    Driver driver(root);
    driver.tap(*button);
    EXPECT_EQ(taps, 1);
    EXPECT_TRUE(log.empty()); // it failed quietly: no action
    // A point beside the button and outside the pad. The recogniser works here, so its failure on
    // the button's touch did not last.
    driver.tap({350, 250});
    EXPECT_EQ(log.back(), "tap:ended");
}

TEST_F(TouchTest, ARecognisedGestureCancelsTheViewsTouches)
{
    // Covers the whole pad, so the stroke starts and ends on the button. Without the cancelling,
    // the lift would be an upIn.
    auto button = std::make_shared<Button>(ButtonType::Custom, Rect(0, 0, 200, 100));
    pad->addSubview(button);
    std::vector<std::string> log;
    attach<SwipeGestureRecognizer>(pad, log, "swipe")->direction = SwipeLeft;
    std::vector<std::string> events;
    button->addHandler([&](Control &) { events.push_back("cancel"); }, ControlEventTouchCancel);
    button->addHandler([&](Control &) { events.push_back("upIn"); }, ControlEventTouchUpInside);
    Driver driver(root);
    driver.swipe({280, 150}, {150, 150});
    EXPECT_EQ(log, (std::vector<std::string>{"swipe:ended"}));
    // The cancel is the only end the button sees; no upIn follows when the finger lifts.
    EXPECT_EQ(events, (std::vector<std::string>{"cancel"}));
}

namespace
{

// Logs touches under its tag and, unless it handles them, passes them on through the base class.
// The log is a plain pointer and must outlive the view.
class TouchLog : public View
{
  public:
    TouchLog(const Rect &frame, std::vector<std::string> *log, bool handles)
        : View(frame), log_(log), handles_(handles)
    {
    }
    void touchesBegan(const Touches &touches, const Event &event) override
    {
        // Written before the touch is passed on, so the inner view comes ahead of the outer one in
        // the log.
        log_->push_back(std::to_string(tag()) + ":began");
        if (!handles_)
            View::touchesBegan(touches, event); // up the chain
    }
    void touchesEnded(const Touches &touches, const Event &event) override
    {
        log_->push_back(std::to_string(tag()) + ":ended");
        if (!handles_)
            View::touchesEnded(touches, event);
    }

  private:
    std::vector<std::string> *log_;
    bool handles_;
};

} // namespace

TEST_F(TouchTest, UnhandledTouchesGoUpTheResponderChain)
{
    std::vector<std::string> log;
    auto outer = std::make_shared<TouchLog>(Rect(0, 0, 100, 100), &log, true);
    outer->setTag(1);
    auto inner = std::make_shared<TouchLog>(Rect(10, 10, 50, 50), &log, false);
    inner->setTag(2);
    auto plain = std::make_shared<View>(Rect(0, 0, 20, 20)); // no handlers of its own
    inner->addSubview(plain);
    outer->addSubview(inner);
    root->addSubview(outer);
    Driver driver(root);
    driver.tap({15, 15});
    // The point is in the plain view, which logs nothing and lets the touch through to its parent.
    // View 2 logs it and passes it on, and view 1 keeps it, so each phase appears twice, inner
    // view first.
    EXPECT_EQ(log, (std::vector<std::string>{"2:began", "1:began", "2:ended", "1:ended"}));
}

TEST_F(TouchTest, ExclusiveTouchKeepsOtherFingersOut)
{
    auto left = std::make_shared<Button>(ButtonType::Custom, Rect(0, 0, 50, 50));
    auto right = std::make_shared<Button>(ButtonType::Custom, Rect(60, 0, 50, 50));
    left->setExclusiveTouch(true);
    root->addSubview(left);
    root->addSubview(right);
    int rightTaps = 0;
    right->addHandler([&](Control &) { rightTaps++; }, ControlEventTouchUpInside);
    TouchInput input(root);
    input.touchDown(0, {25, 25});
    // The second finger comes down while the exclusive button is held, and is shut out for its
    // whole stroke: its lift is no tap either.
    input.touchDown(1, {85, 25});
    input.touchUp(1, {85, 25});
    input.touchUp(0, {25, 25});
    EXPECT_EQ(rightTaps, 0);
    // With the first finger gone the same finger and place work again, so the lock ends with the
    // touch that caused it.
    input.touchDown(1, {85, 25});
    input.touchUp(1, {85, 25});
    EXPECT_EQ(rightTaps, 1);
}

// The screen's input (what the desktop window's pointer and the headless
// scripts press through): each press goes to the topmost window under it,
// in that window's coordinates, and stays there until it lifts.
TEST_F(TouchTest, TheScreenInputPressesTheTopmostWindowUnderThePointer)
{
    auto main = std::make_shared<Window>();
    auto box = std::make_shared<Window>(Rect(200, 100, 300, 200));
    // The higher level is what puts the box above the main window, whose button would otherwise
    // cover the same points.
    box->setWindowLevel(Window::kLevelAlert);
    auto below = std::make_shared<Button>(ButtonType::Custom, Rect(0, 0, 1024, 768));
    auto inBox = std::make_shared<Button>(ButtonType::Custom, Rect(10, 10, 100, 40));
    main->addSubview(below);
    box->addSubview(inBox);
    main->makeKeyAndVisible();
    box->makeKeyAndVisible();
    std::vector<std::string> log;
    // Logs only where a press lifted, inside or outside, since that tells which button owned it.
    // The name is copied into the handlers, because the parameter is gone by the time they run.
    auto record = [&log](const std::string &name, const ButtonPtr &button) {
        button->addHandler([&log, name](Control &) { log.push_back(name + " inside"); },
                           ControlEventTouchUpInside);
        button->addHandler([&log, name](Control &) { log.push_back(name + " outside"); },
                           ControlEventTouchUpOutside);
    };
    record("below", below);
    record("box", inBox);

    ScreenInput input;
    Driver driver(input);
    driver.tap({260, 130}); // the box's button, at 60, 30 in the box
    driver.tap({100, 600}); // beside the box: the window below
    // Pressed in the box and lifted over the window below, outside the box's 200 to 500 by 100 to
    // 300. The box's button gets the end of the touch and the button underneath hears nothing.
    driver.drag({260, 130}, {700, 600});
    EXPECT_EQ(log, (std::vector<std::string>{"box inside", "below inside", "box outside"}));
    // The screen input is given no windows and finds the shown ones by itself, so they are hidden
    // here to keep them from taking presses meant for a later test.
    box->setHidden(true);
    main->setHidden(true);
}
