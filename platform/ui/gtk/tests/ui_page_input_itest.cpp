// A web page inside the window host, driven by real input events (xdotool),
// under a window whose pan recogniser takes leftward drags (as the browser
// opens its found resources): a click over the page presses its button,
// typing after a click in its text box fills the box, the wheel scrolls the
// page, a click on one of the kit's own fields outside the page takes the
// keyboard back; a leftward drag over the page is the recogniser's alone,
// and a drag the recogniser leaves reaches the page whole.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cmath>
#include <string>
#include <vector>

#include "fnd_clock.h"
#include "fnd_run_loop.h"
#include "ui_application.h"
#include "ui_display_helper.h"
#include "ui_gesture.h"
#include "ui_text_field.h"
#include "ui_web_view.h"
#include "ui_window.h"
#include "ui_window_host.h"

namespace
{

struct FinishCounter : ui::WebViewDelegate {
    void webViewDidFinishLoad(ui::WebView &) override { finishes++; }
    int finishes = 0;
};

// Begins only on a mostly leftward movement.
struct LeftwardPan : ui::GestureRecognizerDelegate {
    bool gestureRecognizerShouldBegin(ui::GestureRecognizer &recognizer) override
    {
        const ui::Point v =
            static_cast<ui::PanGestureRecognizer &>(recognizer).velocityInView(nullptr);
        return v.x < 0 && std::abs(v.x) > std::abs(v.y);
    }
};

const ui::Rect kPage(100, 100, 400, 300);

class PageInputTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        host = showTestWindowHost([this] {
            window = std::make_shared<ui::Window>();
            web = std::make_shared<ui::WebView>(kPage);
            field = std::make_shared<ui::TextField>(ui::Rect(600, 100, 300, 40));
            window->addSubview(web);
            window->addSubview(field);
            pan->setDelegate(leftward);
            pan->addHandler(
                [this](ui::GestureRecognizer &g) { pans += g.state() == ui::GestureState::Began; });
            window->addGestureRecognizer(pan);
            window->makeKeyAndVisible();
            web->setDelegate(counter);
            web->loadHTMLString(
                "<html><body style='margin:0;height:3000px'><script>"
                "var log = [];"
                "['mousedown', 'mouseup'].forEach(function(type) {"
                "  document.addEventListener(type, function(e) {"
                "    log.push(type + ' ' + e.clientX + ',' + e.clientY); }); });"
                "document.addEventListener('mousemove', function(e) {"
                "  if (e.buttons & 1) window.dragged = e.clientX + ',' + e.clientY; });"
                "</script>"
                "<button id='b' style='position:absolute;left:10px;top:10px;width:100px;"
                "height:40px' onclick='document.title=\"clicked\"'>b</button>"
                "<input id='t' style='position:absolute;left:10px;top:80px;width:200px;"
                "height:30px'></body></html>",
                "http://127.0.0.1/");
        });
        ASSERT_TRUE(host);
        // A first load starts the engine's web process: slow on a busy machine.
        ASSERT_TRUE(pumpUntil([this] { return counter->finishes == 1; }, 90));
        input = std::make_unique<XInput>(host->window());
    }
    void TearDown() override
    {
        web.reset();
        field.reset();
        window.reset();
        host.reset();
        fnd::RunLoop::main().reset();
        ui::Application::shared().reset();
    }

    int xdotool(std::vector<std::string> args) { return input->run(std::move(args)); }
    // A real click at a point of the window.
    void clickAt(double x, double y) { ASSERT_TRUE(input->click(x, y)); }
    void clickInPage(double x, double y) { clickAt(kPage.minX() + x, kPage.minY() + y); }
    bool pageSays(const std::string &script, const std::string &answer)
    {
        return pumpUntil(
            [&] { return web->stringByEvaluatingJavaScriptFromString(script) == answer; });
    }

    std::unique_ptr<ui::WindowHost> host;
    std::unique_ptr<XInput> input;
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<ui::WebView> web;
    std::shared_ptr<ui::TextField> field;
    std::shared_ptr<FinishCounter> counter = std::make_shared<FinishCounter>();
    std::shared_ptr<ui::PanGestureRecognizer> pan = std::make_shared<ui::PanGestureRecognizer>();
    std::shared_ptr<LeftwardPan> leftward = std::make_shared<LeftwardPan>();
    int pans = 0;
};

TEST_F(PageInputTest, PointerKeysAndWheelReachThePageAndLeaveItByAClickElsewhere)
{
    clickInPage(60, 30);
    EXPECT_TRUE(pageSays("document.title", "clicked"));

    clickInPage(110, 95);
    ASSERT_TRUE(pageSays("document.activeElement.id", "t"));
    ASSERT_EQ(xdotool({"type", "--delay", "20", "abc"}), 0);
    EXPECT_TRUE(pageSays("document.getElementById('t').value", "abc"));
    ASSERT_EQ(xdotool({"key", "BackSpace"}), 0);
    EXPECT_TRUE(pageSays("document.getElementById('t').value", "ab"))
        << web->stringByEvaluatingJavaScriptFromString("document.getElementById('t').value");

    ASSERT_TRUE(input->click(kPage.midX(), kPage.midY(), 5, 3));
    EXPECT_TRUE(pumpUntil([&] {
        return std::atoi(web->stringByEvaluatingJavaScriptFromString("window.scrollY").c_str()) > 0;
    }));

    // The kit's own field takes the keyboard back from the page.
    clickAt(750, 120);
    ASSERT_TRUE(pumpUntil([&] { return field->isFirstResponder(); }));
    ASSERT_EQ(xdotool({"type", "--delay", "20", "xy"}), 0);
    EXPECT_TRUE(pumpUntil([&] { return field->text() == "xy"; }));
    EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString("document.getElementById('t').value"),
              "ab");
}

// A drag over the page goes to the recogniser around it when it takes the
// drag, and to the page otherwise: the page sees a press, the drag and the
// release where they happened, and nothing of the drags it did not get.
TEST_F(PageInputTest, ADragOverThePageIsTheRecognisersOrThePagesWhole)
{
    auto inPage = [](double x, double y) { return ui::Point{kPage.minX() + x, kPage.minY() + y}; };
    const ui::Point left = inPage(350, 200), leftEnd = inPage(150, 210);
    ASSERT_TRUE(input->drag(left.x, left.y, leftEnd.x, leftEnd.y, 10));
    EXPECT_TRUE(pumpUntil([&] { return pans == 1; }));

    // Downward, drifting left: not the recogniser's.
    const ui::Point down = inPage(200, 20), downEnd = inPage(190, 160);
    ASSERT_TRUE(input->drag(down.x, down.y, downEnd.x, downEnd.y, 10));
    EXPECT_TRUE(pageSays("log.join('|')", "mousedown 200,20|mouseup 190,160"))
        << web->stringByEvaluatingJavaScriptFromString("log.join('|')");
    EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString("window.dragged"), "190,160");
    EXPECT_EQ(pans, 1);
}

} // namespace
