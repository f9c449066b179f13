// The web view on a machine without a display (a headless run): it has no
// engine, shows nothing and tells every load's failure at the next turn,
// as the engine tells its own; GTK, which aborts when asked for a window
// without a display, is never asked.
#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "fnd_clock.h"
#include "fnd_run_loop.h"
#include "ui_graphics.h"
#include "ui_web_view.h"

namespace
{

class FailureRecorder : public ui::WebViewDelegate
{
  public:
    void didFailLoadWithError(ui::WebView &, const ui::WebLoadError &error) override
    {
        failures.push_back(error);
    }
    std::vector<ui::WebLoadError> failures;
};

TEST(WebViewWithoutADisplay, ShowsNothingAndItsLoadsFailAtTheNextTurn)
{
    ASSERT_EQ(gdk_display_get_default(), nullptr) << "this program opens no display";
    fnd::clockUseVirtual(false);
    fnd::RunLoop::main().bindToCurrentThread();
    fnd::RunLoop::main().reset();
    auto web = std::make_shared<ui::WebView>(ui::Rect(0, 0, 300, 200));
    auto recorder = std::make_shared<FailureRecorder>();
    web->setDelegate(recorder);
    web->setScalesPageToFit(true);

    web->loadRequest(fnd::UrlRequest("file:///tmp/picture.jpg"));
    web->loadHTMLString("<p>hello</p>", "http://127.0.0.1/");
    EXPECT_TRUE(recorder->failures.empty());
    ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return recorder->failures.size() == 2; }, 10));
    EXPECT_EQ(recorder->failures[0].error.domain, fnd::kUrlErrorDomain);
    EXPECT_EQ(recorder->failures[0].error.code, fnd::URL_ERR_UNKNOWN);
    EXPECT_EQ(recorder->failures[0].failingUrl, "file:///tmp/picture.jpg");
    EXPECT_FALSE(web->isLoading());
    EXPECT_EQ(web->currentUrl(), "");
    EXPECT_FALSE(web->canGoBack());
    web->goBack();
    web->reload();
    web->stopLoading();
    EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString("1 + 1"), "");

    // Laid out and drawn, it leaves its place as it was.
    web->setFrame(ui::Rect(0, 0, 320, 240));
    web->layoutIfNeeded();
    ui::ImageContext canvas({320, 240});
    web->draw(canvas.context(), web->bounds());
    EXPECT_EQ(canvas.image()->pixelAt(160, 120).alpha, 0);
    fnd::RunLoop::main().reset();
}

} // namespace
