// Controls through the drivers: text fields (first responder, keyboard
// notifications, delegate questions in UTF-16 ranges, secure entry, clear
// button, placeholder hook), text views, switches, sliders, the search bar,
// image view frame animation and buttons' per-state looks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fnd_notification.h"
#include "ui_button.h"
#include "ui_driver.h"
#include "ui_image_view.h"
#include "ui_renderer.h"
#include "ui_search_bar.h"
#include "ui_simple_controls.h"
#include "ui_test_support.h"
#include "ui_text_field.h"
#include "ui_text_view.h"

using namespace ui;

namespace
{

// Gives each test a root view the size of the main screen and a list of the keyboard notifications
// in the order they were posted.
class ControlTest : public uitest::UiTest
{
  protected:
    void SetUp() override
    {
        UiTest::SetUp();
        root = std::make_shared<View>(Rect(0, 0, 1024, 768));
        for (const char *name :
             {keyboard::kWillShow, keyboard::kDidShow, keyboard::kWillHide, keyboard::kDidHide})
            fnd::NotificationCenter::defaultCenter().addObserver(
                this, name, [this](const fnd::Notification &n) { notes.push_back(n.name); });
    }
    void TearDown() override
    {
        // The first responder is global, so a field left focused would carry over into the next
        // test. Resigning comes first, then the run loop carries out what that left pending, and
        // the observer goes last, while the fixture it writes to still exists.
        if (auto r = Responder::firstResponder())
            r->resignFirstResponder();
        fnd::RunLoop::main().runPending();
        fnd::NotificationCenter::defaultCenter().removeObserver(this);
        UiTest::TearDown();
    }
    ViewPtr root;
    std::vector<std::string> notes;
};

class FieldDelegate : public TextFieldDelegate
{
  public:
    bool textFieldShouldChangeCharacters(TextField &, TextRange range,
                                         const std::string &text) override
    {
        // The question is recorded before the answer, so refused changes are in the list too. Just
        // the exact text "x" is refused; a deletion, which arrives as empty text, goes through.
        asked.push_back({range, text});
        return text != "x";
    }
    bool textFieldShouldReturn(TextField &) override
    {
        returns++;
        return true;
    }
    std::vector<std::pair<TextRange, std::string>> asked;
    int returns = 0;
};

} // namespace

TEST_F(ControlTest, TextFieldTypingAsksTheDelegateInUtf16Ranges)
{
    auto field = std::make_shared<TextField>(Rect(10, 10, 300, 31));
    root->addSubview(field);
    auto delegate = std::make_shared<FieldDelegate>();
    field->setDelegate(delegate);
    std::vector<std::string> events;
    // Both handlers write to one list, so the order of changes and the final exit can be compared
    // in one go.
    field->addHandler([&](Control &) { events.push_back("changed"); }, ControlEventEditingChanged);
    field->addHandler([&](Control &) { events.push_back("exit"); },
                      ControlEventEditingDidEndOnExit);
    Driver driver(root);

    EXPECT_FALSE(driver.type("ignored")); // nothing takes text yet
    driver.tap(*field);
    EXPECT_TRUE(field->isFirstResponder());
    EXPECT_TRUE(field->isEditing());
    EXPECT_TRUE(driver.type("中文"));
    EXPECT_TRUE(driver.type("😀"));
    EXPECT_TRUE(driver.type("x")); // refused by the delegate
    EXPECT_TRUE(driver.deleteBackward());
    // The single deletion took the whole emoji, both of its UTF-16 units, and the refused "x" left
    // no trace in the text.
    EXPECT_EQ(field->text(), "中文");
    using Asked = std::vector<std::pair<TextRange, std::string>>;
    // The two Chinese characters are one unit each, so the emoji goes in at 2. It takes units 2
    // and 3, which is why "x" is asked about at 4 and the deletion covers two units from 2.
    EXPECT_EQ(delegate->asked,
              (Asked{{{0, 0}, "中文"}, {{2, 0}, "😀"}, {{4, 0}, "x"}, {{2, 2}, ""}}));
    EXPECT_TRUE(driver.pressReturn());
    EXPECT_EQ(delegate->returns, 1);
    // Two accepted insertions and one deletion make three changes; the refused "x" sends none.
    // Return adds the exit event, with the delegate having answered true.
    EXPECT_EQ(events, (std::vector<std::string>{"changed", "changed", "changed", "exit"}));
}

TEST_F(ControlTest, OneFirstResponderAndTheKeyboardNotifications)
{
    auto first = std::make_shared<TextField>(Rect(10, 10, 300, 31));
    auto second = std::make_shared<TextField>(Rect(10, 60, 300, 31));
    root->addSubview(first);
    root->addSubview(second);
    Driver driver(root);

    driver.tap(*first);
    // Focusing posts the will-show notification at once; did-show has to wait until the animation
    // time has passed on the virtual clock.
    EXPECT_EQ(notes, (std::vector<std::string>{keyboard::kWillShow}));
    driver.wait(keyboard::kAnimationDuration);
    EXPECT_EQ(notes.back(), keyboard::kDidShow);
    EXPECT_TRUE(keyboard::isVisible());
    // The keyboard sits on the bottom edge of the 768-point screen: 768 - 352 = 416.
    EXPECT_EQ(keyboard::shownFrame(), Rect(0, 416, 1024, 352));

    // Moving to another field keeps the keyboard up.
    driver.tap(*second);
    EXPECT_FALSE(first->isFirstResponder());
    EXPECT_TRUE(second->isFirstResponder());
    driver.wait(1);
    // Still the two from the first field. The full second of waiting would have let a delayed hide
    // or show come through.
    EXPECT_EQ(notes.size(), 2u);

    second->resignFirstResponder();
    driver.wait(1);
    // Resigning without a successor is what hides the keyboard, with the same pair of
    // notifications as showing it.
    EXPECT_EQ(notes, (std::vector<std::string>{keyboard::kWillShow, keyboard::kDidShow,
                                               keyboard::kWillHide, keyboard::kDidHide}));
    EXPECT_FALSE(Responder::firstResponder());
}

namespace
{

// Notes each call of the placeholder hook and passes it on to the base class, so the number of
// rects is the number of times the placeholder was drawn.
class PlaceholderField : public TextField
{
  public:
    using TextField::TextField;
    void drawPlaceholderInRect(GraphicsContext &context, const Rect &rect) override
    {
        placeholderRects.push_back(rect);
        TextField::drawPlaceholderInRect(context, rect);
    }
    std::vector<Rect> placeholderRects;
};

} // namespace

TEST_F(ControlTest, SecureEntryClearButtonAndPlaceholderHook)
{
    auto field = std::make_shared<PlaceholderField>(Rect(0, 0, 200, 30));
    field->setPlaceholder("密码");
    field->setClearButtonMode(TextFieldViewMode::WhileEditing);
    field->setSecureTextEntry(true);
    root->addSubview(field);
    // Secure entry masks typed text, not the placeholder, which still reads in the clear while the
    // field is empty.
    EXPECT_EQ(field->displayedText(), "密码");
    // The hook runs during rendering, so the view has to be rendered before the rects are counted.
    renderView(*root);
    ASSERT_EQ(field->placeholderRects.size(), 1u);

    Driver driver(root);
    driver.tap(*field);
    driver.type("ab😀");
    EXPECT_EQ(field->text(), "ab😀");
    // "a" and "b" give a dot each and the emoji gives two, hence four dots for three visible
    // characters.
    EXPECT_EQ(field->displayedText(), "●●●●"); // one dot a UTF-16 unit
    renderView(*root);
    EXPECT_EQ(field->placeholderRects.size(), 1u); // text shown: no placeholder

    // In the WhileEditing mode the button needs the field to be in editing, which the tap above
    // began. It also goes away once the text is empty, as the end of the test shows.
    ASSERT_TRUE(field->showsClearButton());
    // Converting to a null view gives the outermost coordinates, the ones in which the driver's
    // point taps are made.
    Rect clear =
        field->convertRectToView(field->clearButtonRectForBounds(field->bounds()), nullptr);
    driver.tap({clear.midX(), clear.midY()});
    EXPECT_EQ(field->text(), "");
    EXPECT_FALSE(field->showsClearButton());
}

TEST_F(ControlTest, TextViewReturnInsertsALineFeed)
{
    auto view = std::make_shared<TextView>(Rect(0, 0, 300, 200));
    root->addSubview(view);
    Driver driver(root);
    driver.tap(*view);
    driver.type("第一行");
    // In a text view Return becomes part of the text, where in a text field it asks the delegate
    // and sends the exit event.
    driver.pressReturn();
    driver.type("second");
    EXPECT_EQ(view->text(), "第一行\nsecond");
    // Turning editing off also makes the view give up first responder, with no separate resign
    // call.
    view->setEditable(false);
    EXPECT_FALSE(view->isFirstResponder());
}

TEST_F(ControlTest, SwitchAndSliderSendValueChanged)
{
    // The zero size is on purpose: a switch takes its own fixed size whatever the frame says, as
    // the check against kSize shows.
    auto toggle = std::make_shared<Switch>(Rect(10, 10, 0, 0));
    auto slider = std::make_shared<Slider>(Rect(10, 100, 223, 23));
    root->addSubview(toggle);
    root->addSubview(slider);
    int toggles = 0;
    std::vector<double> values;
    toggle->addHandler([&](Control &) { toggles++; }, ControlEventValueChanged);
    // The slider is read inside the handler, so the list holds its value at the moment of each
    // event and not just the final one.
    slider->addHandler([&](Control &) { values.push_back(slider->value()); },
                       ControlEventValueChanged);
    Driver driver(root);

    EXPECT_EQ(toggle->frame().size, Switch::kSize);
    driver.tap(*toggle);
    EXPECT_TRUE(toggle->isOn());
    driver.tap(*toggle);
    EXPECT_FALSE(toggle->isOn());
    EXPECT_EQ(toggles, 2);

    // From the thumb at the left end to past the right end.
    Point thumb = slider->convertPointToView(
        {slider
             ->thumbRectForBounds(slider->bounds(), slider->trackRectForBounds(slider->bounds()), 0)
             .midX(),
         11.5},
        nullptr);
    // The slider ends at x = 10 + 223 = 233. Dragging on to 400 therefore shows that the value
    // stops at 1 instead of running past the end.
    driver.drag(thumb, {400, thumb.y});
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(slider->value(), 1);
    // Sorted values mean the slider did not jump back at some point of a drag that moves steadily
    // to the right.
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    // Touching the track away from the thumb does not move it, and begins
    // and ends no drag: a player seeks at a drag's end.
    std::vector<std::string> events;
    // These handlers are added after the first drag, so its touches are not in the list. The
    // second one covers a release inside or outside the control.
    slider->addHandler([&](Control &) { events.push_back("down"); }, ControlEventTouchDown);
    slider->addHandler([&](Control &) { events.push_back("up"); },
                       ControlEventTouchUpInside | ControlEventTouchUpOutside);
    values.clear();
    // The thumb now rests at the right end, while x = 30 is 20 points into the slider. Both the
    // tap and the drag thus start well away from it.
    driver.tap({30, 111});
    driver.drag({30, 111}, {120, 111});
    EXPECT_TRUE(values.empty());
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(slider->value(), 1);
    // The thumb itself still begins and ends one.
    driver.tap(slider->convertPointToView({slider->bounds().maxX() - 13, 11.5}, nullptr));
    EXPECT_EQ(events, (std::vector<std::string>{"down", "up"}));
}

namespace
{

class BarDelegate : public SearchBarDelegate
{
  public:
    void searchBarTextDidChange(SearchBar &, const std::string &text) override
    {
        log.push_back("change:" + text);
    }
    void searchBarSearchButtonClicked(SearchBar &bar) override
    {
        // The text is read back from the bar, which shows that the bar already holds what was
        // typed when the search is reported.
        log.push_back("search:" + bar.text());
    }
    void searchBarCancelButtonClicked(SearchBar &) override { log.push_back("cancel"); }
    std::vector<std::string> log;
};

} // namespace

TEST_F(ControlTest, SearchBarHasItsFieldAsADirectSubview)
{
    // A height of 0 is given and the bar sets its own, kHeight.
    auto bar = std::make_shared<SearchBar>(Rect(0, 0, 400, 0));
    EXPECT_EQ(bar->frame().height(), SearchBar::kHeight);
    // Looks through the direct subviews only, with no recursion, because the test's point is that
    // the field is not nested deeper. Code that walks the bar's subviews by class name depends on
    // this.
    auto found = std::find_if(bar->subviews().begin(), bar->subviews().end(), [](const ViewPtr &v) {
        return std::string(v->className()) == "UISearchBarTextField";
    });
    ASSERT_NE(found, bar->subviews().end());
    EXPECT_EQ(*found, bar->textField());

    auto delegate = std::make_shared<BarDelegate>();
    bar->setDelegate(delegate);
    bar->setShowsCancelButton(true);
    root->addSubview(bar);
    Driver driver(root);
    driver.tap(*bar->textField());
    driver.type("电影");
    driver.pressReturn();
    driver.tap(*bar->cancelButton());
    // Typing two characters in one call gives one change entry with the whole text. The search
    // follows from Return and the last entry from the cancel button.
    EXPECT_EQ(delegate->log, (std::vector<std::string>{"change:电影", "search:电影", "cancel"}));
}

TEST_F(ControlTest, ImageViewFramesFollowTheClock)
{
    std::vector<ImagePtr> frames;
    // Dividing by 2.0 gives the greys 0, 0.5 and 1; whole-number division would make the first two
    // frames the same colour.
    for (int i = 0; i < 3; i++)
        frames.push_back(Image::withColor(Color::white(i / 2.0), {2, 2}));
    ImagePtr still = Image::withColor(Color::redColor(), {2, 2});
    auto view = std::make_shared<ImageView>(still);
    view->setAnimationImages(frames);
    // Three frames share 0.3 seconds, so each stays for 0.1.
    view->setAnimationDuration(0.3);
    view->startAnimating(); // repeat count 0: for ever
    // The image view is not put into this root: its frames follow the virtual clock, not being on
    // screen.
    Driver driver(root);
    EXPECT_EQ(view->displayedImage(), frames[0]);
    driver.wait(0.1);
    EXPECT_EQ(view->displayedImage(), frames[1]);
    // 0.1 + 0.2 = 0.3 is one full round, so the first frame is showing again.
    driver.wait(0.2);
    EXPECT_EQ(view->displayedImage(), frames[0]);
    driver.wait(30);
    EXPECT_TRUE(view->isAnimating());

    view->setAnimationRepeatCount(1);
    // Starting again while the endless animation is running begins a new round at this moment, now
    // with a count of one.
    view->startAnimating();
    // 0.299 is just inside the last frame, which runs from 0.2 to 0.3. One more millisecond ends
    // the round and the still image comes back.
    driver.wait(0.299);
    EXPECT_EQ(view->displayedImage(), frames[2]);
    driver.wait(0.001);
    EXPECT_FALSE(view->isAnimating());
    EXPECT_EQ(view->displayedImage(), still);
}

TEST_F(ControlTest, ButtonLooksFollowTheState)
{
    auto button = std::make_shared<Button>(ButtonType::Custom, Rect(0, 0, 60, 30));
    button->setTitle("普通");
    button->setTitle("按下", ControlStateHighlighted);
    button->setTitleColor(Color::redColor(), ControlStateHighlighted);
    ImagePtr bg = Image::withColor(Color::blueColor(), {4, 4});
    button->setBackgroundImage(bg);
    EXPECT_EQ(button->currentTitle(), "普通");
    button->setHighlighted(true);
    EXPECT_EQ(button->currentTitle(), "按下");
    EXPECT_EQ(button->currentTitleColor(), Color::redColor());
    EXPECT_EQ(button->currentBackgroundImage(), bg); // the normal one
    button->setHighlighted(false);
    button->setSelected(true);
    EXPECT_EQ(button->currentTitle(), "普通");
    // titleForState gives just what was set for that state, so it is empty for the selected one.
    // currentTitle is what falls back to the normal title.
    EXPECT_FALSE(button->titleForState(ControlStateSelected));

    // Shrink to fit: the title's font gets smaller until it fits.
    button->setTitle("一个很长很长的按钮标题");
    button->titleLabel()->setAdjustsFontSizeToFitWidth(true);
    // Eleven full-width characters take about 55 points at size 5, so the lower limit still lets
    // the title fit a button 60 wide.
    button->titleLabel()->setMinimumFontSize(5);
    root->addSubview(button);
    // The label's frame and font are settled during layout, so layout has to run before they are
    // read. The same goes for the insets below.
    root->layoutIfNeeded();
    EXPECT_LT(button->titleLabel()->fontForDrawing().pointSize, 15);
    // The extra point leaves room for rounding between the measured width and the label's frame.
    EXPECT_LE(measureText(button->currentTitle(), button->titleLabel()->fontForDrawing()).width,
              button->titleLabel()->frame().width() + 1);
    // Insets move the content.
    button->setContentEdgeInsets({0, 20, 0, 0});
    root->layoutIfNeeded();
    EXPECT_GE(button->titleLabel()->frame().minX(), 20);
}

TEST_F(ControlTest, ActivityIndicatorHidesWhenStopped)
{
    ActivityIndicatorView spinner(ActivityIndicatorStyle::Gray);
    EXPECT_TRUE(spinner.isHidden());
    spinner.startAnimating();
    EXPECT_FALSE(spinner.isHidden());
    spinner.stopAnimating();
    EXPECT_TRUE(spinner.isHidden());
    // Switching the option off while the spinner is stopped shows it at once, without starting it
    // again.
    spinner.setHidesWhenStopped(false);
    EXPECT_FALSE(spinner.isHidden());
}
