// The photo upload screen: the picker over a photo folder made by
// ImageMagick, from the cloud-box screen's upload button to the stored
// file in the list, with the upload's failures, closing the popover during
// an upload and a photo whose asset has no name; the popover's arrow and
// the busy caption as drawn.
#include <algorithm>
#include <cstdlib>
#include <regex>

#include "ui_test_support.h"
#include "walkbox_screens_world.h"

namespace
{

ui::Rect onScreen(const ui::View &view)
{
    return view.convertRectToView(view.bounds(), nullptr);
}

class PhotoUpload : public WalkboxScreensWorld
{
  protected:
    void SetUp() override
    {
        WalkboxScreensWorld::SetUp();
        if (HasFatalFailure())
            return;
        std::string folder = home_.path() + "/Pictures";
        std::string command = "mkdir -p '" + folder + "' && convert -size 320x240 " +
                              "gradient:orange-purple '" + folder + "/sunset.png' && " +
                              "convert -size 64x64 xc:teal '" + folder + "/sea.png'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    // The upload button tapped and the folder's album opened in the picker.
    PhotoLibraryViewController &openPicker()
    {
        WalkboxViewController &screen = showList();
        driver().tap(*screen.uploadBtn);
        wait(1);
        auto photos = std::dynamic_pointer_cast<PhotoLibraryViewController>(layer->photoLibraryVC);
        if (!photos) {
            ADD_FAILURE() << "no photo upload screen";
            std::abort();
        }
        EXPECT_TRUE(photos->photoLibraPop && photos->photoLibraPop->isPopoverVisible());
        auto albums = std::dynamic_pointer_cast<ui::PhotoAlbumListController>(
            photos->imagePicker->viewControllers().front());
        albums->didSelectRowAtIndexPath(*albums->tableView(), {0, 0});
        wait(1);
        return *photos;
    }
    // A photo picked, read and encoded, its upload sent.
    void pick(PhotoLibraryViewController &photos, const std::string &name)
    {
        photos.imagePicker->pick(name);
        ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return photos.bUploading; }, 30));
    }
    static bool uploadShown(PhotoLibraryViewController &photos)
    {
        const auto &item = photos.theAlbumVC->navigationItem().rightBarButtonItem;
        return busy(*photos.loadingView) && item && item->title == "取消";
    }
    // The upload polled on the virtual clock until it ends.
    void runUpload()
    {
        for (int polls = 0; polls < 20 && data().uploadData->iStatus != 4; ++polls) {
            settle();
            size_t told = heard("rspQueryUploadStatus:").size();
            advance(1000);
            ASSERT_TRUE(waitHeard("rspQueryUploadStatus:", told + 1)) << "no status";
            if (NBError::isError(heard("rspQueryUploadStatus:").back().payload))
                return;
        }
    }
};

TEST_F(PhotoUpload, APickedPhotoIsStoredAndAppearsInTheList)
{
    PhotoLibraryViewController &photos = openPicker();
    ASSERT_TRUE(photos.theAlbumVC);
    EXPECT_EQ(photos.imagePicker->viewControllers().front()->title(), "我的相册");
    EXPECT_EQ(photos.loadingView, photos.theAlbumVC->view());

    // A second pick while the first is encoded is ignored.
    photos.imagePicker->pick("sunset.png");
    ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return photos.bImageToData_ing; }, 30));
    photos.imagePicker->pick("sea.png");
    ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return photos.bUploading; }, 30));
    EXPECT_TRUE(uploadShown(photos));

    // Still running after the first status: the busy view stays.
    ASSERT_TRUE(waitHeard("rspQueryUploadStatus:"));
    if (data().uploadData->iStatus != 4) {
        EXPECT_TRUE(uploadShown(photos));
    }
    ASSERT_NO_FATAL_FAILURE(runUpload());
    ASSERT_EQ(data().uploadData->iStatus, 4);
    EXPECT_FALSE(photos.bUploading);
    EXPECT_FALSE(busy(*photos.loadingView));
    EXPECT_FALSE(photos.theAlbumVC->navigationItem().rightBarButtonItem);
    EXPECT_EQ(data().reportData->iActionPromoter, 3);
    EXPECT_EQ(registered(), std::vector<std::string>{"/sunset.png"});
    // Stored as a JPEG, whatever the name says.
    std::string received = simulator("/sim/box/received");
    EXPECT_EQ(received.substr(0, 3), "\xFF\xD8\xFF");

    // The finished upload refreshed the list.
    ASSERT_TRUE(waitHeard("rspGetWalkboxFileList:", 3));
    wait(1);
    EXPECT_EQ(rowNames(), std::vector<std::string>{"sunset.png"});
}

// The popover points at the upload button from below it: its arrow lies
// beside the button, and the button's title is drawn as it was before.
TEST_F(PhotoUpload, ThePopoverArrowPointsAtTheButtonWithoutCoveringItsTitle)
{
    WalkboxViewController &screen = showList();
    screen.uploadBtn->layoutIfNeeded();
    const ui::Rect button = onScreen(*screen.uploadBtn);
    const ui::Rect title = onScreen(*screen.uploadBtn->titleLabel());
    ASSERT_FALSE(title.isEmpty());
    ui::ImagePtr before = ui::Window::renderScreen();

    PhotoLibraryViewController &photos = openPicker();
    const ui::PopoverController &popover = *photos.photoLibraPop;
    ASSERT_TRUE(popover.arrowView());
    const ui::Rect arrow = onScreen(*popover.arrowView());
    EXPECT_EQ(popover.arrowDirection(), ui::PopoverArrowUp);
    EXPECT_GE(arrow.minY(), button.maxY()) << "the arrow stays below the button";
    EXPECT_NEAR(arrow.minY(), button.maxY(), 0.5) << "its tip on the button's lower edge";
    EXPECT_GT(arrow.midX(), button.minX());
    EXPECT_LT(arrow.midX(), button.maxX());
    EXPECT_GE(onScreen(*popover.popoverView()).minY(), arrow.maxY());

    ui::ImagePtr after = ui::Window::renderScreen();
    int changed = 0;
    for (int y = int(title.minY()); y < int(title.maxY()); ++y)
        for (int x = int(title.minX()); x < int(title.maxX()); ++x)
            changed += !uitest::SameColor(after->pixelAt(x, y), before->pixelAt(x, y));
    EXPECT_EQ(changed, 0) << "pixels of the title drawn over";
}

// "正在上传..." stands out from the busy square behind it: the glyphs'
// colour against the lightest background pixel under the caption (the
// same screen drawn without the caption) has a contrast of at least 4.5.
TEST_F(PhotoUpload, TheBusyCaptionIsReadable)
{
    PhotoLibraryViewController &photos = openPicker();
    ASSERT_NO_FATAL_FAILURE(pick(photos, "sunset.png"));
    auto busy = std::dynamic_pointer_cast<QZActivityIndicatorView>(
        photos.loadingView->viewWithTag(QZActivityIndicatorView::kLoadingViewTag));
    ASSERT_TRUE(busy);
    const ui::LabelPtr &caption = busy->textLabel();
    ASSERT_EQ(caption->text(), "正在上传...");
    const ui::Rect area = onScreen(*caption);
    ASSERT_FALSE(area.isEmpty());

    ui::ImagePtr shown = ui::Window::renderScreen();
    caption->setHidden(true);
    ui::ImagePtr behind = ui::Window::renderScreen();
    caption->setHidden(false);

    // The glyphs' colour: the pixel the caption changed most; the
    // background: the one under the caption closest to it.
    ui::Color glyph;
    double strongest = 0, weakest = 1e9;
    for (int y = int(area.minY()); y < int(area.maxY()); ++y)
        for (int x = int(area.minX()); x < int(area.maxX()); ++x) {
            double moved = uitest::contrast(shown->pixelAt(x, y), behind->pixelAt(x, y));
            if (moved > strongest)
                strongest = moved, glyph = shown->pixelAt(x, y);
        }
    ASSERT_GT(strongest, 1.0) << "the caption is drawn";
    for (int y = int(area.minY()); y < int(area.maxY()); ++y)
        for (int x = int(area.minX()); x < int(area.maxX()); ++x)
            weakest = std::min(weakest, uitest::contrast(glyph, behind->pixelAt(x, y)));
    EXPECT_GE(weakest, 4.5);
    photos.cancelAction();
    settle();
}

TEST_F(PhotoUpload, FailedUploadsEndTheBusyStateWithTheirMessage)
{
    PhotoLibraryViewController &photos = openPicker();
    const struct {
        const char *what;
        std::string path, kind, value;
        std::string message;
    } cases[] = {
        {"registration refused", "/j/1/commit", "\"action\"", "103", "上传失败，请重试"},
        {"cloud box full", "/j/1/list", "\"body\"",
         R"({"status": 200, "self_info": {"size": 5368709100}, "child_nodes": []})",
         "网盘空间已满，请清理后重试"},
        {"list check failed", "/j/1/list", "\"http\"", "500", "上传失败，请重试"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        closeBox();
        fault(c.path, c.kind, c.value, true);
        size_t before = heard("rspAddWalkboxFile:").size();
        ASSERT_NO_FATAL_FAILURE(pick(photos, "sea.png"));
        EXPECT_TRUE(uploadShown(photos));
        ASSERT_TRUE(waitHeard("rspAddWalkboxFile:", before + 1));
        settle();
        wait(1);
        EXPECT_FALSE(photos.bUploading);
        EXPECT_FALSE(busy(*photos.loadingView));
        EXPECT_FALSE(photos.theAlbumVC->navigationItem().rightBarButtonItem);
        EXPECT_EQ(boxText(), c.message);
    }
}

// A tap outside the popover during an upload cancels it, then the screen
// goes.
TEST_F(PhotoUpload, ClosingThePopoverCancelsTheUpload)
{
    PhotoLibraryViewController &photos = openPicker();
    std::weak_ptr<PhotoLibraryViewController> screen =
        std::static_pointer_cast<PhotoLibraryViewController>(layer->photoLibraryVC);
    ASSERT_NO_FATAL_FAILURE(pick(photos, "sea.png"));
    ASSERT_TRUE(screen.lock()->bUploading);
    driver().tap(ui::Point{20, 740});
    wait(1);
    EXPECT_FALSE(layer->photoLibraryVC);
    EXPECT_TRUE(screen.expired());
    expectError(heard("rspAddWalkboxFile:").back().payload, kNBLogicErrorDomain, -11,
                "用户取消该操作");
    EXPECT_EQ(boxText(), "");
    EXPECT_TRUE(box().bWalkboxUploadCanceled);
}

// A photo whose asset has no file name goes up under "NB_<seconds>.PNG",
// although its bytes are JPEG; without a photo folder nothing opens.
TEST_F(PhotoUpload, AnUnnamedPhotoIsNamedByTheTimeAndAMissingFolderSaysSo)
{
    PhotoLibraryViewController &photos = openPicker();
    photos.pickedImg = ui::Image::fromFile(home_.path() + "/Pictures/sea.png");
    photos.handleWithAssetRepresentation(nullptr);
    ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return photos.bUploading; }, 30));
    ASSERT_TRUE(waitHeard("rspQueryUploadStatus:"));
    std::vector<std::string> paths = registered();
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_TRUE(std::regex_match(paths[0], std::regex("/NB_[0-9]+\\.PNG"))) << paths[0];
    photos.cancelAction();
    settle();

    layer->photoLibraryVC = nullptr;
    closeBox();
    ui::PhotoLibrary::setFolder(home_.path() + "/no-such-folder");
    driver().tap(*list().uploadBtn);
    wait(1);
    EXPECT_EQ(boxText(), "获取图片失败");
    auto shown = std::dynamic_pointer_cast<PhotoLibraryViewController>(layer->photoLibraryVC);
    EXPECT_FALSE(shown && shown->photoLibraPop);
}

} // namespace
