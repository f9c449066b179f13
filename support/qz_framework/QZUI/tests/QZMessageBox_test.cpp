// Message boxes driven as a user would: which requests show a second box,
// the cancel button first, the bus hooks, dismissal by time-out on the
// virtual clock, the delegate's veto, killing without a word to the
// delegate, the custom view's place, the progress box's time-out, and the
// restyled background read back as pixels.
#include <gtest/gtest.h>

#include "QZAlertView.h"
#include "QZCommonKits+QZUI.h"
#include "QZProtoCenter.h"
#include "qzui_test_support.h"
#include "ui_driver.h"
#include "ui_renderer.h"
#include "ui_simple_controls.h"

using qzuitest::SameColor;

namespace
{

using Log = std::vector<std::string>;

// The three notices go into one log, so a test can compare their order as well as their content.
// The question whether to dismiss is not logged, so an empty log means that no notice was given at
// all.
class Recorder : public QZAlertViewDelegate
{
  public:
    Log log;
    bool allowDismiss = true;
    void clickedButtonAtIndex(ui::AlertView &, int i) override
    {
        log.push_back("clicked " + std::to_string(i));
    }
    void willDismissWithButtonIndex(ui::AlertView &, int i) override
    {
        log.push_back("willDismiss " + std::to_string(i));
    }
    void didDismissWithButtonIndex(ui::AlertView &, int i) override
    {
        log.push_back("didDismiss " + std::to_string(i));
    }
    bool shouldDismissWithButtonIndex(QZAlertView &, int) override { return allowDismiss; }
};

// A bus centre that notes the framework's alert hooks.
class HookCentre : public QZProtoCenter
{
  public:
    Log log;
    // Both hooks return an empty optional, since they only watch. The first is given the box
    // itself, the second an array whose second item is the button's index. A value that is not a
    // box is logged as "?", which makes the comparison fail visibly.
    HookCentre()
    {
        addMethod("qz_willShowAlertView:", [this](const fnd::Value &v) {
            auto box = std::dynamic_pointer_cast<QZAlertView>(v.asObject());
            log.push_back("willShow " + (box ? box->title() : std::string("?")));
            return std::optional<fnd::Value>();
        });
        addMethod("qz_willDismissClickedAlertView:", [this](const fnd::Value &v) {
            log.push_back("willDismissClicked " + std::to_string(v.asArray().at(1).asInt()));
            return std::optional<fnd::Value>();
        });
    }
};

class MessageBoxTest : public qzuitest::WidgetTest
{
  protected:
    void SetUp() override
    {
        WidgetTest::SetUp();
        // Both box services and the bus centre are in place before a test asks for a box, so the
        // hooks see the very first one.
        QZFramework::getObj().initPropertyOfType(QZFramework::QZ_SERVICE_MESSAGE_BOX);
        QZFramework::getObj().initPropertyOfType(QZFramework::QZ_SERVICE_PROC_MSG_BOX);
        QZFramework::getObj().setProtoCenter(centre);
    }
    void TearDown() override
    {
        // The progress box goes while the base fixture is still up. The framework object is shared
        // between tests, so the centre is taken off it at the end and the next test starts without
        // this one's log.
        QZCommonKits::hideProcMsgBox();
        WidgetTest::TearDown();
        QZFramework::getObj().setProtoCenter(nullptr);
    }
    static std::shared_ptr<QZAlertView> current() { return QZCommonKits::getCurrentMessageBox(); }
    // Boxes on screen, each in its own alert-level window.
    static size_t visibleBoxes()
    {
        // The current box stays referenced after it has gone, so it cannot tell what is on screen.
        // Counting in the windows that are not hidden can.
        size_t n = 0;
        for (const auto &w : ui::Window::windows())
            if (!w->isHidden())
                n += ui::Driver(w).findAllByClass("QZAlertView").size();
        return n;
    }
    std::shared_ptr<HookCentre> centre = std::make_shared<HookCentre>();
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(MessageBoxTest, SameBoxIsNotShownTwice)
{
    auto other = std::make_shared<Recorder>();
    using B = QZCommonKits::Buttons;
    // Each case after the first differs from the request "T", 1, `recorder`, "取消" and "确定" in one
    // respect, so a second box can only be due to that.
    struct Case {
        const char *what;
        QZText title;
        int tag;
        std::shared_ptr<Recorder> delegate;
        B buttons;
        bool second;
    };
    Case cases[] = {
        {"identical", "T", 1, recorder, {"取消", "确定"}, false},
        {"another title", "U", 1, recorder, {"取消", "确定"}, true},
        {"another tag", "T", 2, recorder, {"取消", "确定"}, true},
        {"another delegate", "T", 1, other, {"取消", "确定"}, true},
        {"other buttons", "T", 1, recorder, {"取消", "好"}, true},
        {"fewer buttons", "T", 1, recorder, {"取消"}, true},
    };
    for (const auto &c : cases) {
        QZCommonKits::MessageBox("m", "T", 1, recorder, B{"取消", "确定"});
        auto first = current();
        QZCommonKits::MessageBox("m", c.title, c.tag, c.delegate, c.buttons);
        EXPECT_EQ(current() != first, c.second) << c.what;
        EXPECT_EQ(visibleBoxes(), c.second ? 2u : 1u) << c.what;
        // Clear the screen for the next case.
        if (c.second)
            first->dismissWithClickedButtonIndex(0, false);
        QZCommonKits::killCurrentMessageBox();
        // Any closing animation ends here, so the next case counts its boxes from zero.
        wait(1);
    }
    // Defaults: "提示" and the one button "确定".
    QZCommonKits::MessageBox("hello");
    ASSERT_TRUE(current());
    EXPECT_EQ(current()->title(), "提示");
    EXPECT_EQ(current()->numberOfButtons(), 1);
    EXPECT_EQ(current()->buttonTitleAtIndex(0), "确定");
    // Two requests that leave everything to the defaults are also the same request.
    QZCommonKits::MessageBox("hello");
    EXPECT_EQ(visibleBoxes(), 1u);
}

TEST_F(MessageBoxTest, CancelFirstHooksAndTappedButton)
{
    QZCommonKits::MessageBox("删除任务？", "确认", 7, recorder, {"取消", "确定"});
    auto box = current();
    ASSERT_TRUE(box);
    // The first title given becomes the cancel button, and the others follow in their order.
    EXPECT_EQ(box->cancelButtonIndex(), 0);
    EXPECT_EQ(box->buttonTitleAtIndex(1), "确定");
    EXPECT_EQ(box->tag(), 7);
    EXPECT_TRUE(box->bIsVisible());
    wait(1);
    // The box has its own window, so the driver is made for that one and not for the fixture's.
    // The wait before lets the box finish appearing.
    ui::Driver(box->window()).tap(*box->buttons()[1]);
    wait(1);
    // The delegate hears of the click first, then the start and the end of the dismissal, all with
    // the same index. The bus is told of the showing and of the clicked dismissal only.
    EXPECT_EQ(recorder->log, (Log{"clicked 1", "willDismiss 1", "didDismiss 1"}));
    EXPECT_EQ(centre->log, (Log{"willShow 确认", "willDismissClicked 1"}));
    EXPECT_FALSE(box->bIsVisible());
    EXPECT_EQ(current(), box) << "the current box stays referenced after it went";
    EXPECT_EQ(visibleBoxes(), 0u);
}

TEST_F(MessageBoxTest, TimeOutDismissesWithCancelUnlessDismissedFirst)
{
    QZCommonKits::MessageBox("m", "timed", 0, recorder, {"取消", "确定"}, 3.0);
    auto box = current();
    EXPECT_TRUE(box->bIsTimingDismiss());
    // The checks at 2.9 and 3.1 seconds bracket the time-out of 3.
    wait(2.9);
    EXPECT_TRUE(box->bIsVisible());
    wait(0.2);
    EXPECT_FALSE(box->bIsTimingDismiss());
    wait(1);
    // A time-out counts as button 0, the cancel button, but it is no click: the delegate hears
    // only that the box has gone.
    EXPECT_EQ(recorder->log, (Log{"didDismiss 0"}));
    EXPECT_EQ(visibleBoxes(), 0u);

    // The log is shared by both halves of the test, so the first half's entry is cleared.
    recorder->log.clear();
    QZCommonKits::MessageBox("m", "early", 0, recorder, {"取消", "确定"}, 3.0);
    box = current();
    wait(1);
    ui::Driver(box->window()).tap(*box->buttons()[1]);
    // This runs well past the 3 seconds. A timer still alive would add a "didDismiss 0" to the
    // log.
    wait(5);
    EXPECT_FALSE(box->bIsTimingDismiss()) << "the user's dismissal cancelled the timer";
    EXPECT_EQ(recorder->log, (Log{"clicked 1", "willDismiss 1", "didDismiss 1"}));
}

TEST_F(MessageBoxTest, VetoKeepsTheBoxAndKillTellsNothing)
{
    // The veto has to hold against both ways out: the direct dismissal below and the time-out of 2
    // seconds, which falls within the wait of 3.
    recorder->allowDismiss = false;
    QZCommonKits::MessageBox("m", "stay", 0, recorder, {"取消"}, 2.0);
    auto box = current();
    box->dismissWithClickedButtonIndex(0, true);
    wait(3);
    EXPECT_TRUE(box->bIsVisible());
    EXPECT_EQ(visibleBoxes(), 1u);
    // The delegate is asked before it is told anything, so a refused dismissal leaves no notice
    // behind.
    EXPECT_TRUE(recorder->log.empty());

    // The veto is still on, so killing must go past it. It also clears the current box, which an
    // ordinary dismissal leaves referenced.
    QZCommonKits::killCurrentMessageBox();
    wait(1);
    EXPECT_FALSE(QZCommonKits::getCurrentMessageBox());
    EXPECT_EQ(visibleBoxes(), 0u);
    EXPECT_TRUE(recorder->log.empty()) << "killing reports nothing";
}

TEST_F(MessageBoxTest, OffsetAndCustomViewGeometry)
{
    QZCommonKits::MessageBox("m", ui::Point{0, -100});
    auto moved = current();
    // The offset is applied as a translation on top of the box's normal, centred place.
    EXPECT_EQ(moved->transform().ty, -100);
    QZCommonKits::killCurrentMessageBox();

    auto custom = std::make_shared<ui::View>(ui::Rect(0, 0, 200, 60));
    QZCommonKits::MessageBox("选择", custom, 3, recorder, {"取消", "确定"});
    auto box = current();
    ASSERT_TRUE(box);
    box->layoutIfNeeded();
    // This height leaves out the custom view. The box adds 64 to it: the view's 60 and 4 of
    // spacing, 2 of which lie between the label and the view.
    double plain = box->sizeThatFits({}).height;
    EXPECT_EQ(box->frame().height(), plain + 64);
    // Under the last label (the kit's empty message label, under the title).
    ui::Rect label = box->messageLabel()->frame();
    EXPECT_GT(label.origin.y, box->titleLabel()->frame().origin.y);
    EXPECT_EQ(custom->frame().origin.y, label.origin.y + label.height() + 2);
    // The view keeps its own width of 200 and is centred in the box.
    EXPECT_EQ(custom->frame().origin.x, (box->bounds().width() - 200) / 2);
    for (const auto &button : box->buttons())
        EXPECT_GE(button->frame().origin.y, custom->frame().origin.y + 60)
            << "buttons moved below the view";
    // A later layout keeps them there.
    box->setNeedsLayout();
    box->layoutIfNeeded();
    EXPECT_GE(box->buttons()[0]->frame().origin.y, custom->frame().origin.y + 60);
}

TEST_F(MessageBoxTest, ProgressBoxGivesUpAfter61Seconds)
{
    QZCommonKits::showProcMsgBox("正在加载");
    ASSERT_TRUE(QZCommonKits::isProcMsgBoxShowing());
    wait(30);
    QZCommonKits::showProcMsgBox("仍在加载");
    EXPECT_EQ(visibleBoxes(), 1u);
    // The box may be in any of the windows, so the findings are gathered over all of them.
    bool retitled = false, spinning = false;
    for (const auto &w : ui::Window::windows()) {
        ui::Driver d(w);
        // The box puts a line break before the caption, so the search text has one too.
        retitled |= d.findByText("\n仍在加载") != nullptr;
        if (auto s = std::dynamic_pointer_cast<ui::ActivityIndicatorView>(
                d.findByClass("UIActivityIndicatorView")))
            spinning |= s->isAnimating();
    }
    EXPECT_TRUE(retitled);
    EXPECT_TRUE(spinning);
    // The second show came at 30 seconds, so the box is due to give up at 30 + 61 = 91. This check
    // is at 90.9, long after the 61 counted from the first show.
    wait(60.9);
    EXPECT_TRUE(QZCommonKits::isProcMsgBoxShowing()) << "the second show restarted the 61 s";
    wait(0.2);
    EXPECT_FALSE(QZCommonKits::isProcMsgBoxShowing());
    // Giving up replaces the progress box with an ordinary message box, which is now the current
    // one.
    ASSERT_TRUE(current());
    EXPECT_EQ(current()->title(), "提示");
    EXPECT_EQ(current()->message(), "请求超时！");
}

TEST_F(MessageBoxTest, BackgroundIsRestyledFromTheSkin)
{
    // A 40 x 40 background: a 2-pixel red frame round a green middle.
    ui::ImageContext art({40, 40});
    art.context().setFillColor(ui::Color::rgba(1, 0, 0));
    art.context().fillRect({0, 0, 40, 40});
    art.context().setFillColor(ui::Color::rgba(0, 1, 0));
    art.context().fillRect({2, 2, 36, 36});
    putPng("msg_wnd_bg", art.image());
    QZFramework::getConfig().imgAlertBK = "msg_wnd_bg";
    // `vc` is a copy, so the changed insets take effect only once it is set back. Like the image
    // name, they must be in place before the box is made.
    _tagSQZValueConfig vc = QZFramework::getConfig().QZVC();
    // Insets of 2 match the red frame, so the corners keep their size and only the parts between
    // them are stretched.
    vc.sAlertInsets = {2, 2, 2, 2};
    QZFramework::getConfig().setQZVC(vc);

    QZCommonKits::MessageBox("m", "styled");
    auto box = current();
    box->layoutIfNeeded();
    const auto &background = box->backgroundView();
    ASSERT_TRUE(background->image());
    ui::Size size = background->frame().size;
    // The image is made at two pixels to a point and is 8 pixels narrower than the frame. A
    // background 280 wide would give 280 * 2 - 8 = 552.
    EXPECT_EQ(background->image()->pixelWidth(), int(size.width * 2 - 8));
    EXPECT_EQ(background->image()->pixelHeight(), int(size.height * 2));
    const ui::Image &img = *background->image();
    EXPECT_TRUE(SameColor(img.pixelAt(0, 0), ui::Color::rgba(1, 0, 0)));
    // Row 1 lies within the red frame, and its middle is red only if the edge was stretched
    // sideways rather than covered by the green.
    EXPECT_TRUE(SameColor(img.pixelAt(img.pixelWidth() / 2, 1), ui::Color::rgba(1, 0, 0)))
        << "the top edge stretched along";
    EXPECT_TRUE(SameColor(img.pixelAt(img.pixelWidth() / 2, img.pixelHeight() / 2),
                          ui::Color::rgba(0, 1, 0)));
    wait(1);
    ui::ImagePtr screen = ui::Window::renderScreen();
    ui::Rect f = box->frame();
    // Eight points in from the left is past the red frame, so the green middle must show there.
    EXPECT_TRUE(
        SameColor(screen->pixelAt(int(f.origin.x + 8), int(f.midY())), ui::Color::rgba(0, 1, 0)))
        << "the box shows the skin's middle";
}

} // namespace
