// A picture opened through the file-open controller shows in the real web
// view over the root screen, under a display of the test's own: the load's
// end is reported as the open's success, the picture's pixels are in the
// tree, and the done button takes the screen away. A path whose name holds
// characters that mean something in a URL still names the file.
#include "FileOpenViewController.h"
#include "NBReply.h"
#include "NBScreenKit.h"
#include "NBUILayer.h"
#include "NBVodScreens.h"
#include "RootViewController.h"
#include "app_ui_fixture.h"
#include "media_fixture.h"
#include "temp_dir.h"
#include "ui_display_helper.h"
#include "ui_glib_run_loop.h"
#include "ui_renderer.h"
#include "ui_test_support.h"

namespace
{

class FileOpenWebView : public appuitest::AppUiTest
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(openTestDisplay());
        AppUiTest::SetUp();
        bridge = std::make_unique<ui::GlibRunLoop>(fnd::RunLoop::main());
        NBRegisterVodScreens();
        // Viewers show over the UI layer's main screen.
        NBCurrentUILayer() = layer;
        root = layer->rootVC;
        window->setRootViewController(root);
        opener = std::static_pointer_cast<FileOpenViewController>(
            NBScreens::make("FileOpenViewController"));
        fnd::NotificationCenter::defaultCenter().addObserver(
            this, "notifiyUIOpenFileFinished:", [this](const fnd::Notification &n) {
                finished.push_back(NBNotification::parameter(n));
            });
    }
    void TearDown() override
    {
        fnd::NotificationCenter::defaultCenter().removeObserver(this);
        opener.reset();
        NBCurrentUILayer().reset();
        AppUiTest::TearDown();
        bridge.reset();
    }
    // A red picture of 640 x 480 under name in the scratch home.
    std::string picture(const std::string &name)
    {
        std::string made =
            make_media("webview_red.jpg", "-f lavfi -i color=c=red:size=640x480 -frames:v 1");
        std::string path = home.file(name);
        EXPECT_TRUE(write_whole_file(path, read_whole_file(made)));
        return path;
    }
    void openPicture(const std::string &name)
    {
        opener->strFileName = name;
        opener->ullFileSize = 1000;
        opener->fileOpenWithStrURL(picture(name), 3, 0);
    }
    bool redAt(int x, int y)
    {
        return uitest::PixelIs(*ui::renderView(*root->view()), x, y, ui::Color::redColor(),
                               16.0 / 255);
    }

    std::unique_ptr<ui::GlibRunLoop> bridge;
    std::shared_ptr<FileOpenViewController> opener;
    ui::ViewControllerPtr root;
    std::vector<fnd::Value> finished;
};

} // namespace

TEST_F(FileOpenWebView, AJpegShowsOverTheRootScreenUntilDone)
{
    for (const char *name : {"photo.jpg", "照片 #1?.jpg"}) {
        SCOPED_TRACE(name);
        finished.clear();
        openPicture(name);
        auto screen = opener->webViewVC;
        ASSERT_TRUE(screen);
        EXPECT_EQ(screen->view()->superview(), root->view());
        EXPECT_EQ(screen->fileNameL->text(), name);
        ASSERT_TRUE(pumpUntil([&] { return !finished.empty(); }, 90));
        EXPECT_TRUE(finished[0].isNull())
            << (NBError::isError(finished[0]) ? finished[0].asError().message : std::string());
        EXPECT_EQ(opener->enumFileType, 999) << "the properties are cleared after the report";
        // The middle of the web view, below the tool bar: the picture.
        EXPECT_TRUE(pumpUntil([&] { return redAt(512, 406); }, 30));
        EXPECT_FALSE(redAt(512, 20)) << "the tool bar stays above the page";

        screen->doneButton->sendActionsForControlEvents(ui::ControlEventTouchUpInside);
        EXPECT_FALSE(screen->view()->superview());
        EXPECT_FALSE(opener->webViewVC);
    }
}

TEST_F(FileOpenWebView, AMissingFileReportsTheWebViewsError)
{
    opener->strFileName = std::string("gone.jpg");
    opener->fileOpenWithStrURL(home.file("gone.jpg"), 3, 0);
    ASSERT_TRUE(pumpUntil([&] { return !finished.empty(); }, 90));
    EXPECT_TRUE(NBError::isError(finished[0]));
}
