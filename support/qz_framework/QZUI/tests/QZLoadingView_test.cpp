// The loading view over a screen: its width from captions measured by the
// kit, the scroll offset, touches blocked while it shows and given back at
// once when it goes, the time-out on the virtual clock, a new show during
// the fade-out; the toast's growth and fades; the go-top button.
#include <gtest/gtest.h>

#include "QZActivityIndicatorView.h"
#include "QZCommonKits+QZUI.h"
#include "QZGifImageView.h"
#include "QZGoTopButton.h"
#include "QZToast.h"
#include "qzui_test_support.h"
#include "ui_driver.h"
#include "ui_font.h"
#include "ui_renderer.h"

namespace
{

const std::vector<uint32_t> kGrey = {0x000000, 0x555555, 0xAAAAAA, 0xFFFFFF};

class TimeoutTarget : public QZActivityIndicatorDelegate
{
  public:
    std::vector<double> timeouts;
    void activityIndicatorLoadingTimeout(QZActivityIndicatorView &, double t) override
    {
        timeouts.push_back(t);
    }
};

class LoadingTest : public qzuitest::WidgetTest
{
  protected:
    void SetUp() override
    {
        WidgetTest::SetUp();
        // Four frames, each with a 2 x 2 white square (colour 3 of the palette) at x = 0, 2, 4 and
        // 6.
        qzuitest::GifWriter spinner(8, 8, kGrey);
        for (int i = 0; i < 4; i++)
            spinner.control(2, 10).image(i * 2, 0, 2, 2, {3, 3, 3, 3});
        bundle.write("loading_ani_white.gif", spinner.finish());
        // The configuration names the image without the extension that the file in the bundle has.
        QZFramework::getConfig().imgLoadingAnimateWhite = "loading_ani_white";
        screen->setBackgroundColor(ui::Color::whiteColor());
        screen->addSubview(button);
        window->addSubview(screen);
        button->addHandler([this](ui::Control &) { taps++; }, ui::ControlEventTouchUpInside);
    }
    // A caption whose one-line width in the loading font is near `width`.
    static std::string captionOfWidth(double width)
    {
        // The text grows until one more "x" would pass the limit, so the result is never wider
        // than `width` and falls short by less than one letter.
        std::string text;
        ui::Font font = ui::Font::systemFont(13);
        while (ui::TextLayout(text + "x", font).size().width <= width)
            text += "x";
        return text;
    }
    ui::ViewPtr screen = std::make_shared<ui::View>(ui::Rect(0, 0, 1024, 768));
    std::shared_ptr<ui::Button> button =
        std::make_shared<ui::Button>(ui::ButtonType::Custom, ui::Rect(10, 10, 80, 40));
    int taps = 0;
};

TEST_F(LoadingTest, WidthFollowsTheCaption)
{
    struct Case {
        std::optional<std::string> caption;
        double width;
    };
    std::string w40 = captionOfWidth(40), w300 = captionOfWidth(300), w750 = captionOfWidth(750);
    // The caption may be a little narrower than 300, so the exact comparison below needs its real
    // width.
    double measured300 = ui::TextLayout(w300, ui::Font::systemFont(13)).size().width;
    // The width is the caption's plus 20, held between 100 and 728. The 40 caption gives about 60
    // and is raised to 100. The 750 one would give about 770 and is cut to 768 - 40, which comes
    // from the height of the host, not from its width of 1024.
    Case cases[] = {
        {std::nullopt, 100}, {"", 100}, {w40, 100}, {w300, measured300 + 20}, {w750, 768 - 40}};
    for (const auto &c : cases) {
        // Each case needs a host of its own, since a second show on the same one returns the view
        // already there.
        auto view = std::make_shared<ui::View>(ui::Rect(0, 0, 1024, 768));
        auto loading = qz_showLoadingViewWithText(*view, c.caption);
        ASSERT_TRUE(loading);
        EXPECT_EQ(loading->frame().width(), c.width) << c.caption.value_or("(none)");
        EXPECT_EQ(loading->frame().height(), 100);
        EXPECT_EQ(loading->center().x, 512);
        EXPECT_EQ(loading->tag(), 1234321);
    }
    auto wide = std::make_shared<ui::View>(ui::Rect(0, 0, 1024, 768));
    auto loading = qz_showLoadingViewWithText(*wide, w750);
    EXPECT_EQ(loading->textLabel()->frame().origin.x, 5) << "a wide caption is inset";
    auto gif = std::dynamic_pointer_cast<QZGifImageView>(loading->loadingView());
    ASSERT_TRUE(gif) << "the skin's white loading animation";
    EXPECT_EQ(gif->fSpeedRate(), 2.0f);
    EXPECT_EQ(gif->frame().size.width, 42);

    auto scroll = std::make_shared<ui::ScrollView>(ui::Rect(0, 0, 400, 300));
    scroll->setContentSize({400, 3000});
    scroll->setContentOffset({0, 500});
    // The centre is taken from the scrolled position: 500 + 300 / 2 = 650. Without the offset the
    // view would sit at 150, out of sight.
    auto covering = qz_showLoadingView(*scroll);
    EXPECT_EQ(covering->center().y, 650) << "covers the visible part";
}

TEST_F(LoadingTest, OneViewPerScreenAndTouchesBlocked)
{
    ui::Driver driver(window);
    auto first = qz_showLoadingViewWithText(*screen, "加载中");
    auto again = qz_showLoadingViewWithText(*screen, "仍在加载");
    EXPECT_EQ(first, again);
    EXPECT_EQ(driver.findAllByClass("QZActivityIndicatorView").size(), 1u);
    // The second show changes the stored text only, so `text()` and the label differ from here on.
    EXPECT_EQ(*first->text(), "仍在加载");
    EXPECT_EQ(first->textLabel()->text(), "加载中") << "the label keeps the first caption";

    driver.tap(*button);
    EXPECT_EQ(taps, 0) << "the covered screen takes no touches";
    qz_hideLoadingView(*screen);
    driver.tap(*button);
    EXPECT_EQ(taps, 1) << "touches come back at once, during the fade-out";
    EXPECT_TRUE(first->superview()) << "still fading";
    // Long enough for the fade to end, which is when the view leaves the screen.
    driver.wait(0.4);
    EXPECT_FALSE(first->superview());
    qz_hideLoadingView(*screen); // nothing to hide: nothing happens
}

TEST_F(LoadingTest, ShowDuringTheFadeOutCoversTheScreenAgain)
{
    ui::Driver driver(window);
    auto first = qz_showLoadingViewWithText(*screen, "一");
    qz_hideLoadingView(*screen);
    // This is still inside the fade-out, so the first view is on the screen when the second show
    // comes.
    driver.wait(0.1);
    auto second = qz_showLoadingViewWithText(*screen, "二");
    EXPECT_NE(second, first) << "a view on its way out is not revived";
    // The first view's fade ends during this wait. Its ending must remove only itself and must not
    // give touches back, because the second view now holds them.
    driver.wait(1);
    EXPECT_FALSE(first->superview());
    EXPECT_EQ(second->superview(), screen);
    driver.tap(*button);
    EXPECT_EQ(taps, 0) << "the screen stays covered while its caller waits";
}

TEST_F(LoadingTest, TimeOutStopsAndTellsTheTarget)
{
    auto target = std::make_shared<TimeoutTarget>();
    auto loading = qz_showLoadingViewWithTarget(*screen, target, 10);
    // The checks at 9.9 and 10.1 seconds bracket the time-out. The target is given the time-out
    // that was asked for, 10, not the time measured.
    wait(9.9);
    EXPECT_TRUE(target->timeouts.empty());
    wait(0.2);
    EXPECT_EQ(target->timeouts, (std::vector<double>{10}));
    wait(0.5);
    EXPECT_FALSE(loading->superview());
    // The time-out gives touches back by itself, without a call to hide the view.
    EXPECT_TRUE(screen->isUserInteractionEnabled());
}

TEST_F(LoadingTest, ThemedMessageBoxOverALoadingView)
{
    // This fixture's set-up does not prepare the message box service, so the test does it before
    // asking for a box.
    QZFramework::getObj().initPropertyOfType(QZFramework::QZ_SERVICE_MESSAGE_BOX);
    // The art is a single colour, so however it is stretched, a point inside the box reads the
    // same.
    ui::ImageContext art({40, 120});
    art.context().setFillColor(ui::Color::rgba(0.1, 0.3, 0.6));
    art.context().fillRect({0, 0, 40, 120});
    putPng("msg_wnd_bg", art.image());
    QZFramework::getConfig().imgAlertBK = "msg_wnd_bg";
    qz_showLoadingViewWithText(*screen, "正在获取离线列表");
    // Moving the box up by 200 clears the centre of the screen. The loading view there is at least
    // 100 wide and 100 high, so it covers 462 to 562 by 334 to 434, and the point (470, 350) read
    // below is inside it.
    QZCommonKits::MessageBox("网络连接已断开", ui::Point{0, -200});
    wait(1);
    ui::ImagePtr shot = ui::Window::renderScreen();
    ASSERT_TRUE(shot);
    // The picture is only written out for a person to look at; nothing is compared with the file.
    std::string path = ::testing::TempDir() + "qzui_message_over_loading.png";
    ASSERT_TRUE(write_whole_file(path, qzuitest::asText(shot->pngData())));
    auto box = QZCommonKits::getCurrentMessageBox();
    ui::Rect f = box->frame();
    EXPECT_TRUE(qzuitest::SameColor(shot->pixelAt(int(f.origin.x + 6), int(f.midY())),
                                    ui::Color::rgba(0.1, 0.3, 0.6)))
        << "the box, moved up, in the skin's colour";
    // The loading view's translucent black over the white screen, both under
    // the alert window's 0.4 black dimming: 1 * 0.5 * 0.6.
    EXPECT_TRUE(qzuitest::SameColor(shot->pixelAt(470, 350), ui::Color::rgba(0.3, 0.3, 0.3)));
}

TEST_F(LoadingTest, ToastGrowsForLongTextAndFades)
{
    auto toast = std::make_shared<QZToast>();
    // With insets of 8 above and below and 10 at the sides, the 200 x 40 toast leaves a label of
    // 180 x 24 at (10, 8).
    toast->setPreferredSize({200, 40});
    toast->setTextInsets({8, 10, 8, 10});
    toast->setDuration(2);
    toast->setText("短");
    toast->layoutText();
    EXPECT_EQ(toast->frame().size.height, 40);
    EXPECT_EQ(toast->textLabel()->frame(), ui::Rect(10, 8, 180, 24));
    // The long text wraps within the same 180, so only the height grows and the insets stay as
    // they were.
    toast->setText("下载任务已经全部完成，请到本地列表中查看已经下载的文件");
    toast->layoutText();
    double label = toast->textLabel()->frame().height();
    EXPECT_GT(toast->frame().size.height, 40);
    EXPECT_EQ(toast->frame().size.height, 8 + label + 8);
    EXPECT_EQ(toast->frame().size.width, 200);

    toast->showAbove(screen, {100, 600});
    EXPECT_EQ(toast->frame().origin.y, 600);
    // Half a second to fade in and 1.9 of the 2 seconds on show: the toast is 0.1 short of
    // starting to go.
    wait(0.5 + 1.9);
    EXPECT_EQ(toast->superview(), screen);
    toast->showAbove(screen, {100, 600}); // shown again: the disappearance is cancelled
    // Had the first disappearance stayed pending, it would have begun 0.1 into this wait and the
    // toast would be gone by the end.
    wait(0.5 + 1.9);
    EXPECT_EQ(toast->superview(), screen);
    // This passes the last 0.1 of the second showing and the fade of 0.5, with 0.2 to spare.
    wait(0.2 + 0.5 + 0.1);
    EXPECT_FALSE(toast->superview());
    // The opacity is restored after the fade, or the next showing would start from an invisible
    // toast.
    EXPECT_EQ(toast->alpha(), 1);
}

TEST_F(LoadingTest, GoTopButtonShowsOnceScrolledDown)
{
    auto scroll = std::make_shared<ui::ScrollView>(ui::Rect(0, 0, 400, 300));
    scroll->setContentSize({400, 3000});
    auto top = std::make_shared<QZGoTopButton>(ui::Rect(350, 250, 40, 40));
    EXPECT_TRUE(top->isHidden());
    EXPECT_EQ(top->alpha(), 0.5);
    top->setScroller(scroll);
    EXPECT_TRUE(top->isHidden()) << "at offset 0";
    // One point is the least scroll that must bring the button out.
    scroll->setContentOffset({0, 1});
    // The test passes on the scroll report itself. The button changes its visibility on this call,
    // so it is called again after the return to the top.
    top->scrollViewDidScroll(*scroll);
    EXPECT_FALSE(top->isHidden());
    top->onButtonPressed();
    wait(1);
    EXPECT_EQ(scroll->contentOffset().y, 0);
    top->scrollViewDidScroll(*scroll);
    EXPECT_TRUE(top->isHidden());
}

} // namespace
