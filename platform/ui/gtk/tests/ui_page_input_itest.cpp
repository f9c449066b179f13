// A web page inside the window host, driven by real input events (xdotool):
// a click over the page presses its button, typing after a click in its
// text box fills the box, the wheel scrolls the page, and a click on one of
// the kit's own fields outside the page takes the keyboard back.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "fnd_clock.h"
#include "fnd_run_loop.h"
#include "ui_application.h"
#include "ui_display_helper.h"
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
            window->makeKeyAndVisible();
            web->setDelegate(counter);
            web->loadHTMLString(
                "<html><body style='margin:0;height:3000px'>"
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

} // namespace
