// The photo library over a folder of ImageMagick-made pictures: its albums,
// the picker driven by taps (album list, photo grid, pick) answering the
// picture and a reference URL that the assets library resolves to the
// file's name and bytes; URLs that try to leave the folder, and a folder
// that cannot be read.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "temp_dir.h"
#include "ui_driver.h"
#include "ui_image_picker.h"
#include "ui_test_support.h"
#include "ui_window.h"

using namespace ui;

namespace
{

const char *const kConvertTool = "/usr/bin/convert";

// ASSERT_EQ needs a function that returns void and leaves only this helper, so SetUp carries on
// after a failed picture. The failure still counts as fatal, and GoogleTest then skips the test
// body.
void makePicture(const std::string &path, const std::string &args)
{
    ASSERT_EQ(run_command(std::string(kConvertTool) + " " + args + " '" + path + "'"), 0) << path;
}

class Recorder : public ImagePickerControllerDelegate
{
  public:
    void willShowViewController(NavigationController &nav, ViewController &, bool) override
    {
        // Records the depth of the navigation stack at each call: 1 with the album list alone, 2
        // once a photo grid is on top of it.
        shown.push_back(nav.viewControllers().size());
    }
    void imagePickerDidFinishPicking(ImagePickerController &, const ImagePickerInfo &got) override
    {
        // Counted rather than flagged, so that a pick answered twice would show.
        picks++;
        info = got;
    }
    std::vector<size_t> shown;
    int picks = 0;
    ImagePickerInfo info;
};

class PhotoLibraryTest : public uitest::UiTest
{
  protected:
    void SetUp() override
    {
        UiTest::SetUp();
        lib = dir.file("Pictures");
        ASSERT_EQ(mkdir(lib.c_str(), 0755), 0);
        // Written before a-first.jpg, so the order the albums test expects comes from the names
        // and not from when the files were made.
        makePicture(dir.file("Pictures/b-second.png"), "-size 40x30 xc:blue");
        makePicture(dir.file("Pictures/a-first.jpg"), "-size 64x48 plasma:fractal -quality 80");
        ASSERT_EQ(mkdir(dir.file("Pictures/Trip").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(dir.file("Pictures/Empty").c_str(), 0755), 0);
        makePicture(dir.file("Pictures/Trip/beach.gif"), "-size 20x10 xc:orange");
        makePicture(dir.file("Pictures/.hidden.png"), "-size 4x4 xc:red");
        makePicture(dir.file("outside.png"), "-size 4x4 xc:green");
        // The link has a picture's name and sits inside the folder, but its target lies outside.
        // It must neither be listed in an album nor resolve from a URL.
        ASSERT_EQ(symlink(dir.file("outside.png").c_str(), dir.file("Pictures/link.png").c_str()),
                  0);
        dir.write("Pictures/notes.txt", "not a picture");
        PhotoLibrary::setFolder(lib);
    }
    void TearDown() override
    {
        // The folder is static state that outlives the fixture, while the temporary directory goes
        // away with it. Later tests must not be left pointing at a removed folder.
        PhotoLibrary::setFolder("");
        UiTest::TearDown();
    }
    TempDir dir;
    std::string lib;
};

} // namespace

TEST_F(PhotoLibraryTest, AlbumsAreTheFolderAndItsSubfoldersWithPictures)
{
    std::vector<PhotoAlbum> albums;
    ASSERT_TRUE(PhotoLibrary::albums(&albums));
    // Empty holds no picture and so makes no album. The hidden file, the link and the text file
    // are missing from the first album's photos, and photos of a subfolder carry its name in
    // front, as in "Trip/beach.gif".
    ASSERT_EQ(albums.size(), 2u);
    EXPECT_EQ(albums[0].name, "Pictures");
    EXPECT_EQ(albums[0].photos, (std::vector<std::string>{"a-first.jpg", "b-second.png"}));
    EXPECT_EQ(albums[1].name, "Trip");
    EXPECT_EQ(albums[1].photos, (std::vector<std::string>{"Trip/beach.gif"}));
    EXPECT_TRUE(ImagePickerController::isSourceTypeAvailable(ImagePickerSourceType::PhotoLibrary));
    EXPECT_FALSE(ImagePickerController::isSourceTypeAvailable(ImagePickerSourceType::Camera));
}

TEST_F(PhotoLibraryTest, APickAnswersThePictureAndAURLThatResolvesToTheFilesBytes)
{
    auto window = std::make_shared<Window>();
    auto picker = std::make_shared<ImagePickerController>();
    auto recorder = std::make_shared<Recorder>();
    picker->setPickerDelegate(recorder);
    window->setRootViewController(picker);
    window->makeKeyAndVisible();
    Driver driver(window);
    driver.wait(0.1);

    auto list = std::dynamic_pointer_cast<PhotoAlbumListController>(picker->topViewController());
    ASSERT_TRUE(list);
    ASSERT_TRUE(driver.findByText("Trip"));
    driver.tap(*driver.findByText("Pictures"));
    // Gives the push of the grid time to finish before the top controller is read and its cells
    // are tapped.
    driver.wait(1);
    auto grid = std::dynamic_pointer_cast<PhotoGridController>(picker->topViewController());
    ASSERT_TRUE(grid);
    EXPECT_EQ(recorder->shown.back(), 2u);
    // The screens that use the grid reach its scroll view as the first subview.
    EXPECT_EQ(grid->view()->subviews().front(), grid->gridView());

    driver.tap(*grid->cellAt(0));
    // Checked straight after the tap with no wait between: the pick is answered during the tap.
    // Cell 0 is a-first.jpg, first by name, which is why the size below is 64 x 48 and not 40 x
    // 30.
    ASSERT_EQ(recorder->picks, 1);
    EXPECT_EQ(recorder->info.mediaType, "public.image");
    ASSERT_TRUE(recorder->info.originalImage);
    EXPECT_EQ(recorder->info.originalImage->pixelWidth(), 64);
    EXPECT_EQ(recorder->info.originalImage->pixelHeight(), 48);

    std::shared_ptr<Asset> asset;
    bool answered = false;
    AssetsLibrary library;
    library.assetForURL(
        recorder->info.referenceURL,
        [&](std::shared_ptr<Asset> a) {
            asset = std::move(a);
            answered = true;
        },
        [&](const fnd::Error &) { answered = true; });
    EXPECT_FALSE(answered) << "the answer comes later, on the run loop";
    ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return answered; }));
    // The error callback also sets answered, but leaves the asset null, so this line is what tells
    // success from failure.
    ASSERT_TRUE(asset);
    auto rep = asset->defaultRepresentation();
    EXPECT_EQ(rep->filename(), "a-first.jpg");
    std::string bytes = read_whole_file(dir.file("Pictures/a-first.jpg"));
    EXPECT_EQ(rep->size(), static_cast<int64_t>(bytes.size()));
    fnd::Data data = rep->data();
    // The representation must give the file's own bytes, not the decoded picture encoded again.
    // They are read back from disk because the plasma picture has no fixed content to compare
    // with.
    EXPECT_EQ(std::string(data.begin(), data.end()), bytes);
}

TEST_F(PhotoLibraryTest, TheGridDecodesOnlyThumbnailsInSight)
{
    for (int i = 0; i < 60; i++) {
        char name[32];
        // The zero padding keeps name order equal to number order (p02 before p10), so cell i
        // shows picture i.
        snprintf(name, sizeof name, "Many/p%02d.png", i);
        dir.write(std::string("Pictures/") + name,
                  read_whole_file(dir.file("Pictures/b-second.png")));
    }
    std::vector<PhotoAlbum> albums;
    ASSERT_TRUE(PhotoLibrary::albums(&albums));
    auto many = std::find_if(albums.begin(), albums.end(),
                             [](const PhotoAlbum &a) { return a.name == "Many"; });
    ASSERT_NE(many, albums.end());
    auto grid = std::make_shared<PhotoGridController>(*many);
    grid->view()->setFrame({0, 0, 320, 436});
    // The grid is in no window here, so the test gives it a frame and starts its appearance by
    // hand.
    grid->beginAppearance(true, false);
    // The cast is unchecked and relies on the grid's cells being buttons. A cell whose picture is
    // not decoded has no current image.
    auto thumb = [&](size_t i) {
        return std::static_pointer_cast<Button>(grid->cellAt(i))->currentImage();
    };
    // 4 columns of 79 points; rows 0-5 reach into 436 points.
    EXPECT_TRUE(thumb(0));
    // Cell 23 is the last of row 5. Cell 24 opens row 6, which starts at 6 * 79 = 474 points or
    // lower, beyond the 436 in sight.
    EXPECT_TRUE(thumb(23));
    EXPECT_FALSE(thumb(24));
    EXPECT_FALSE(thumb(59));
    grid->gridView()->setContentOffset({0, grid->gridView()->maximumOffset().y});
    EXPECT_TRUE(thumb(59));
    // 60 photos make 15 rows. Cell 30 is in row 7, below the first view and above the last one, so
    // a jump to the end must not decode the rows between.
    EXPECT_FALSE(thumb(30)) << "rows scrolled past are not decoded";
}

TEST_F(PhotoLibraryTest, ReferenceURLsResolveOnlyToPicturesInsideTheFolder)
{
    EXPECT_EQ(PhotoLibrary::pathForReferenceURL(PhotoLibrary::referenceURL("Trip/beach.gif")),
              dir.file("Pictures/Trip/beach.gif"));
    // The ids are percent-encoded: "..%2Foutside.png" reads as "../outside.png", a picture that
    // does exist, so it is refused for where it lies and not for being absent. "Trip//beach.gif"
    // would reach a real photo too, but is not the form that referenceURL makes.
    const char *refused[] = {
        "assets-library://asset/asset.PNG?id=..%2Foutside.png&ext=PNG",
        "assets-library://asset/asset.PNG?id=Trip%2F..%2F..%2Foutside.png&ext=PNG",
        "assets-library://asset/asset.PNG?id=%2Fetc%2Fpasswd&ext=PNG",
        "assets-library://asset/asset.PNG?id=link.png&ext=PNG",
        "assets-library://asset/asset.PNG?id=.hidden.png&ext=PNG",
        "assets-library://asset/asset.TXT?id=notes.txt&ext=TXT",
        "assets-library://asset/asset.PNG?id=gone.png&ext=PNG",
        "assets-library://asset/asset.PNG?id=Trip&ext=PNG",
        "assets-library://asset/asset.PNG?id=a%2Fb%2Fc.png&ext=PNG",
        "assets-library://asset/asset.PNG?id=Trip%2F%2Fbeach.gif&ext=GIF",
        "assets-library://asset/asset.PNG?ext=PNG",
        "file:///etc/passwd",
        "",
    };
    AssetsLibrary library;
    for (const char *url : refused) {
        EXPECT_EQ(PhotoLibrary::pathForReferenceURL(url), "") << url;
        bool answered = false;
        // Starts as a real object so that null can only come from the result callback. If the
        // error callback answered instead, the asset would stay set and the check below would
        // fail.
        std::shared_ptr<Asset> asset = std::make_shared<Asset>("", "");
        library.assetForURL(
            url,
            [&](std::shared_ptr<Asset> a) {
                asset = std::move(a);
                answered = true;
            },
            [&](const fnd::Error &) { answered = true; });
        ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return answered; }));
        EXPECT_FALSE(asset) << url;
    }
}

TEST_F(PhotoLibraryTest, AFolderThatCannotBeReadFails)
{
    // One path does not exist, the other is a file and not a folder. Both must count as a library
    // that cannot be read.
    for (const std::string &folder : {dir.file("missing"), dir.file("Pictures/notes.txt")}) {
        PhotoLibrary::setFolder(folder);
        EXPECT_FALSE(PhotoLibrary::isAvailable()) << folder;
        EXPECT_FALSE(
            ImagePickerController::isSourceTypeAvailable(ImagePickerSourceType::PhotoLibrary));
        std::vector<PhotoAlbum> albums;
        EXPECT_FALSE(PhotoLibrary::albums(&albums));
        fnd::Error error;
        bool failed = false;
        // The library is a temporary that is gone at the end of this statement, before the run
        // loop delivers the answer, so the request must not depend on it. The result callback does
        // nothing: a success would leave failed unset and end in a timeout.
        AssetsLibrary().assetForURL(
            PhotoLibrary::referenceURL("a-first.jpg"), [](std::shared_ptr<Asset>) {},
            [&](const fnd::Error &e) {
                error = e;
                failed = true;
            });
        ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return failed; }));
        EXPECT_EQ(error.domain, kAssetsLibraryErrorDomain);
        // An unreadable folder is an error with a code, unlike a URL that matches no picture,
        // which is answered with a null asset.
        EXPECT_EQ(error.code, kAssetsLibraryAccessDeniedError);
    }
}
