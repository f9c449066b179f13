// The file-open controller as the feature screens reach it: by selector on
// the controller the UI layer holds by layout name, a multi-argument
// operation taking the list of its arguments.
#include "FileOpenViewController.h"
#include "NBScreenKit.h"
#include "NBScreens.h"
#include "NBUILayer.h"
#include "NBVodScreens.h"
#include "RootViewController.h"
#include "app_ui_fixture.h"
#include "fnd_file_manager.h"

namespace
{

class FileOpenSelectors : public appuitest::AppUiTest
{
};

// Each property is set through its selector and read back from the typed object, then a
// three-argument selector opens a file.
TEST_F(FileOpenSelectors, ScreensHandFilesOverBySelector)
{
    NBRegisterVodScreens();
    screen("PlayerViewController");
    // Viewers show over the UI layer's main screen.
    NBCurrentUILayer() = layer;
    ui::ViewControllerPtr root = layer->rootVC;
    window->setRootViewController(root);
    ui::ViewControllerPtr made = NBScreens::make("FileOpenViewController");
    // Both pointers name the same object: made takes the selectors, opener gives typed access to
    // the fields they set.
    auto opener = std::static_pointer_cast<FileOpenViewController>(made);
    auto anchor = std::make_shared<ui::View>(ui::Rect(0, 0, 100, 40));

    NBScreens::send(made, "setStrFileName:", fnd::Value("film.mp4"));
    NBScreens::send(made, "setUllFileSize:", fnd::Value(uint64_t{5000}));
    NBScreens::send(made, "setStrCookies:", fnd::Value("sid=1"));
    // A rectangle travels as an array of x, y, width and height, so these four numbers must come
    // back as Rect(50, 20, 1, 1).
    NBScreens::send(made, "setRectOptionsView:",
                    fnd::Value(fnd::Array{fnd::Value(50.0), fnd::Value(20.0), fnd::Value(1.0),
                                          fnd::Value(1.0)}));
    NBScreens::send(made, "setOptionsSuperview:", fnd::Value(anchor));
    EXPECT_EQ(opener->strFileName, std::string("film.mp4"));
    EXPECT_EQ(opener->ullFileSize, 5000u);
    EXPECT_EQ(opener->strCookies, std::string("sid=1"));
    EXPECT_EQ(opener->rectOptionsView, ui::Rect(50, 20, 1, 1));
    EXPECT_EQ(opener->optionsSuperview, anchor);

    std::string path = home.file("film.mp4");
    fnd::createFile(path, "video");
    // The array follows the order of the selector's parts: the path, then file type 7, then start
    // time 12.
    NBScreens::send(made, "fileOpenWithStrURL:fileType:startTime:",
                    fnd::Value(fnd::Array{fnd::Value(path), fnd::Value(7), fnd::Value(12)}));
    wait(1);
    EXPECT_TRUE(root->presentedViewController()) << "a video goes to the player";
    // The screen registration and the current UI layer are global, so both are cleared here or
    // they would carry over into the next test.
    NBScreens::registerScreen("PlayerViewController", nullptr);
    NBCurrentUILayer().reset();
}

} // namespace
