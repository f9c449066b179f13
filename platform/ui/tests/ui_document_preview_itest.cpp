// Document preview and the open-in menu against outside tools: texts made
// by iconv (UTF-16 with a byte-order mark, and others), a PDF written by
// cairo's PDF back end and previewed to a PNG, an ImageMagick picture, the
// kinds that are refused, the open-in menu handing a file to the
// desktop's default application through the real xdg-open, and a URL
// opened with the desktop's handler of its scheme (both on a desktop of the
// program's own).
#include <gtest/gtest.h>

#include <cairo-pdf.h>
#include <cairo.h>
#include <glib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <utility>

#include "fnd_file_manager.h"
#include "temp_dir.h"
#include "ui_application.h"
#include "ui_document_preview.h"
#include "ui_driver.h"
#include "ui_label.h"
#include "ui_renderer.h"
#include "ui_test_support.h"
#include "ui_window.h"

using namespace ui;

namespace
{

const std::string kChinese = "中文预览\n第二行 second line";

class Items : public PreviewControllerDataSource, public PreviewControllerDelegate
{
  public:
    int numberOfPreviewItems(PreviewController &) override { return static_cast<int>(urls.size()); }
    std::string previewItemAtIndex(PreviewController &, int index) override
    {
        return urls[static_cast<size_t>(index)];
    }
    void previewControllerDidDismiss(PreviewController &) override { dismissed++; }
    std::vector<std::string> urls;
    int dismissed = 0;
};

// The text the preview's label shows.
std::string shownText(PreviewController &preview)
{
    auto scroll = preview.contentView();
    if (!scroll || scroll->subviews().empty())
        return "<no content>";
    auto label = std::dynamic_pointer_cast<Label>(scroll->subviews().front());
    return label ? label->text() : "<no label>";
}

// Two pages of 200 x 100 points: the first with its left half red, the
// second blue all over.
void writePdf(const std::string &path)
{
    cairo_surface_t *surface = cairo_pdf_surface_create(path.c_str(), 200, 100);
    cairo_t *cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_rectangle(cr, 0, 0, 100, 100);
    cairo_fill(cr);
    cairo_show_page(cr);
    cairo_set_source_rgb(cr, 0, 0, 1);
    cairo_paint(cr);
    cairo_show_page(cr);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
}

class PreviewTest : public uitest::UiTest
{
  protected:
    // A preview of one item, presented from a root controller in a window.
    std::shared_ptr<PreviewController> present(const std::string &item)
    {
        items->urls = {item};
        auto preview = std::make_shared<PreviewController>();
        preview->setDataSource(items);
        preview->setDelegate(items);
        root->presentViewController(preview, true);
        driver.wait(ViewController::kTransitionDuration + 0.05);
        return preview;
    }
    void SetUp() override
    {
        UiTest::SetUp();
        window->setRootViewController(root);
        window->makeKeyAndVisible();
    }
    TempDir dir;
    WindowPtr window = std::make_shared<Window>();
    ViewControllerPtr root = std::make_shared<ViewController>();
    std::shared_ptr<Items> items = std::make_shared<Items>();
    Driver driver{window};
};

} // namespace

TEST_F(PreviewTest, TextsInEveryEncodingTheToolsWriteAreShown)
{
    std::string utf8 = dir.write("utf8.txt", kChinese);
    ASSERT_EQ(
        run_command("iconv -f UTF-8 -t UTF-16 '" + utf8 + "' > '" + dir.file("utf16.txt") + "'"),
        0);
    ASSERT_EQ(read_whole_file(dir.file("utf16.txt")).substr(0, 2), "\xFF\xFE")
        << "glibc's iconv writes a little-endian byte-order mark";
    dir.write("utf16be.txt", "\xFE\xFF");
    ASSERT_EQ(run_command("iconv -f UTF-8 -t UTF-16BE '" + utf8 + "' >> '" +
                          dir.file("utf16be.txt") + "'"),
              0);
    dir.write("bom8.TXT", "\xEF\xBB\xBF" + kChinese);
    struct Case {
        const char *file;
        std::string shown;
    } cases[] = {
        {"utf8.txt", kChinese},
        {"utf16.txt", kChinese},
        {"utf16be.txt", kChinese},
        {"bom8.TXT", kChinese},
    };
    for (const Case &c : cases) {
        std::string path = dir.file(c.file);
        EXPECT_EQ(PreviewController::previewKind(path), PreviewKind::Text) << c.file;
        auto preview = present("file://" + path);
        EXPECT_EQ(preview->currentKind(), PreviewKind::Text) << c.file;
        EXPECT_EQ(shownText(*preview), c.shown) << c.file;
        EXPECT_TRUE(driver.findByText(c.file)) << "the bar names the file";
        root->dismissViewController(false);
        driver.wait(0.05);
    }
    // Legacy bytes without a mark are shown one byte a character, not refused.
    ASSERT_EQ(run_command("iconv -f UTF-8 -t GB2312 '" + utf8 + "' > '" + dir.file("gb.txt") + "'"),
              0);
    auto preview = present(dir.file("gb.txt"));
    EXPECT_EQ(preview->currentKind(), PreviewKind::Text);
    EXPECT_NE(shownText(*preview).find("second line"), std::string::npos);
}

TEST_F(PreviewTest, APdfIsPreviewedPageByPageToAPng)
{
    std::string pdf = dir.file("two pages.pdf");
    writePdf(pdf);
    auto preview = present(pdf);
    ASSERT_EQ(preview->currentKind(), PreviewKind::Pdf);
    std::string png = dir.file("preview.png");
    ASSERT_TRUE(writeViewPng(*window, png));
    ImagePtr shot = Image::fromFile(png);
    ASSERT_TRUE(shot);
    // Pages are 984 points wide (the margins aside), so the first is 492
    // high and starts 10 points below the 44-point bar.
    const Color red = Color::rgba(1, 0, 0), white = Color::rgba(1, 1, 1),
                blue = Color::rgba(0, 0, 1);
    EXPECT_TRUE(uitest::PixelIs(*shot, 200, 300, red));
    EXPECT_TRUE(uitest::PixelIs(*shot, 900, 300, white));
    EXPECT_TRUE(uitest::PixelIs(*shot, 500, 44 + 10 + 492 + 10 + 100, blue));
    EXPECT_TRUE(uitest::PixelIs(*shot, 10, 300, Color::rgba(0.6, 0.6, 0.6)));
}

TEST_F(PreviewTest, APictureIsShownAndOtherKindsAreRefused)
{
    std::string png = dir.file("green.png");
    ASSERT_EQ(run_command("/usr/bin/convert -size 300x200 xc:'#00ff00' '" + png + "'"), 0);
    auto preview = present(png);
    ASSERT_EQ(preview->currentKind(), PreviewKind::Picture);
    ImagePtr shot = renderView(*window);
    EXPECT_TRUE(uitest::PixelIs(*shot, 512, 400, Color::rgba(0, 1, 0)));
    root->dismissViewController(false);

    ASSERT_EQ(mkdir(dir.file("folder.txt").c_str(), 0755), 0);
    const std::string refused[] = {
        dir.write("letter.doc", "text in a word file"),
        dir.write("page.html", "<p>web page</p>"),
        dir.write("fake.pdf", "not a PDF at all"),
        dir.write("cut.pdf", read_whole_file(png).substr(0, 10)),
        dir.write("fake.png", "not a picture"),
        dir.write("notes-txt", "no extension"),
        dir.file("gone.txt"),
        dir.file("folder.txt"),
        "file:///%zz",
        "",
    };
    for (const std::string &item : refused)
        EXPECT_FALSE(PreviewController::canPreviewItem(item)) << item;
}

TEST_F(PreviewTest, DoneDismissesThenTellsTheDelegate)
{
    auto preview = present(dir.write("a.txt", "hello"));
    EXPECT_EQ(root->presentedViewController(), preview);
    auto done = driver.findByText("完成");
    ASSERT_TRUE(done);
    driver.tap(*done);
    EXPECT_EQ(items->dismissed, 0) << "told after the transition";
    driver.wait(ViewController::kTransitionDuration + 0.05);
    EXPECT_EQ(items->dismissed, 1);
    EXPECT_FALSE(root->presentedViewController());
}

namespace
{

// Environment variables set (or, with no value, removed) for a scope.
class ScopedEnv
{
  public:
    using Entry = std::pair<std::string, std::optional<std::string>>;
    ScopedEnv(std::initializer_list<Entry> entries)
    {
        for (const Entry &e : entries) {
            const char *old = getenv(e.first.c_str());
            saved_.push_back({e.first, old ? std::optional<std::string>(old) : std::nullopt});
            apply(e);
        }
    }
    ~ScopedEnv()
    {
        for (const Entry &e : saved_)
            apply(e);
    }

  private:
    static void apply(const Entry &e)
    {
        if (e.second)
            setenv(e.first.c_str(), e.second->c_str(), 1);
        else
            unsetenv(e.first.c_str());
    }
    std::vector<Entry> saved_;
};

// GLib reads the desktop's folders (XDG_DATA_HOME, XDG_CONFIG_HOME) once a
// process, at its first look, and scripts/test runs these tests one after
// another in one process: so the program has one desktop of its own, made
// before any test runs. Its applications, the default for plain text and the
// handler of a test scheme, write what they were given to the file that
// NIMBRA_TEST_OPENED names, which each test sets to a file of its own.
class TestDesktop : public ::testing::Environment
{
  public:
    void SetUp() override
    {
        home_.emplace();
        std::string app = home_->write(
            "app.sh", "#!/bin/sh\nprintf '%s' \"$1\" > \"$NIMBRA_TEST_OPENED.part\" && "
                      "mv \"$NIMBRA_TEST_OPENED.part\" \"$NIMBRA_TEST_OPENED\"\n");
        ASSERT_EQ(chmod(app.c_str(), 0755), 0);
        home_->write("data/applications/nimbra-test-viewer.desktop",
                     "[Desktop Entry]\nType=Application\nName=Nimbra Test Viewer\nExec=" + app +
                         " %f\nMimeType=text/plain;\n");
        home_->write("data/applications/nimbra-test-handler.desktop",
                     "[Desktop Entry]\nType=Application\nName=Nimbra Test Handler\nExec=" + app +
                         " %u\nMimeType=x-scheme-handler/nimbratest;\n");
        home_->write("config/mimeapps.list",
                     "[Default Applications]\ntext/plain=nimbra-test-viewer.desktop\n"
                     "x-scheme-handler/nimbratest=nimbra-test-handler.desktop\n");
        setenv("XDG_DATA_HOME", dataHome().c_str(), 1);
        setenv("XDG_CONFIG_HOME", home_->file("config").c_str(), 1);
    }
    std::string dataHome() const { return home_->file("data"); }

  private:
    std::optional<TempDir> home_;
};

TestDesktop *const g_desktop =
    static_cast<TestDesktop *>(::testing::AddGlobalTestEnvironment(new TestDesktop));

class OpenInRecorder : public DocumentInteractionControllerDelegate
{
  public:
    ViewControllerPtr
    documentInteractionControllerViewControllerForPreview(DocumentInteractionController &) override
    {
        return presenter;
    }
    void
    documentInteractionControllerWillPresentOptionsMenu(DocumentInteractionController &) override
    {
        log.push_back("willPresent");
    }
    void
    documentInteractionControllerDidDismissOptionsMenu(DocumentInteractionController &) override
    {
        log.push_back("didDismiss");
    }
    void willBeginSendingToApplication(DocumentInteractionController &,
                                       const std::string &app) override
    {
        log.push_back("willBegin " + app);
    }
    void didEndSendingToApplication(DocumentInteractionController &, const std::string &app,
                                    bool ok) override
    {
        log.push_back("didEnd " + app + (ok ? " ok" : " failed"));
    }
    ViewControllerPtr presenter;
    std::vector<std::string> log;
};

} // namespace

TEST_F(PreviewTest, HeadlessTheOpenInMenuHasNothingToOffer)
{
    DocumentInteractionController::setDesktopSession(false);
    auto doc =
        DocumentInteractionController::interactionControllerWithURL(dir.write("a.txt", "hello"));
    auto recorder = std::make_shared<OpenInRecorder>();
    doc->setDelegate(recorder);
    EXPECT_FALSE(doc->presentOptionsMenuFromRect({10, 10, 1, 1}, *root->view(), true));
    EXPECT_FALSE(doc->isMenuVisible());
    EXPECT_TRUE(recorder->log.empty());

    // Its own preview goes through the delegate's controller.
    EXPECT_FALSE(doc->presentPreviewAnimated(false)) << "no presenting controller";
    recorder->presenter = root;
    EXPECT_TRUE(doc->presentPreviewAnimated(false));
    driver.wait(0.05);
    EXPECT_TRUE(std::dynamic_pointer_cast<PreviewController>(root->presentedViewController()));
}

TEST_F(PreviewTest, InAWindowSessionTheDefaultApplicationGetsTheFileThroughXdgOpen)
{
    std::string opened = dir.file("opened");
    ScopedEnv env{{"NIMBRA_TEST_OPENED", opened},
                  {"DISPLAY", ":99"}, // xdg-open opens files only with a display named
                  {"XDG_CURRENT_DESKTOP", std::nullopt},
                  {"BROWSER", std::nullopt}};
    DocumentInteractionController::setDesktopSession(true);

    std::string file = dir.write("my notes.txt", "hello");
    auto doc = DocumentInteractionController::interactionControllerWithURL(file);
    auto recorder = std::make_shared<OpenInRecorder>();
    doc->setDelegate(recorder);
    ASSERT_TRUE(doc->presentOptionsMenuFromRect({100, 100, 1, 1}, *root->view(), true));
    EXPECT_TRUE(doc->isMenuVisible());
    auto row = driver.findByText("Nimbra Test Viewer");
    ASSERT_TRUE(row);
    driver.tap(*row);
    ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return recorder->log.size() >= 4; }, 30));
    EXPECT_EQ(recorder->log,
              (std::vector<std::string>{"willPresent", "didDismiss", "willBegin Nimbra Test Viewer",
                                        "didEnd Nimbra Test Viewer ok"}));
    EXPECT_FALSE(doc->isMenuVisible());
    EXPECT_EQ(read_whole_file(opened), file) << "the path reaches the application as it is";

    // A kind no application takes is not offered.
    auto other = DocumentInteractionController::interactionControllerWithURL(
        dir.write("data.nimbra-unknown-kind", "\x01\x02"));
    EXPECT_FALSE(other->presentOptionsMenuFromRect({100, 100, 1, 1}, *root->view(), true));
    DocumentInteractionController::setDesktopSession(false);
}

TEST_F(PreviewTest, InADesktopSessionAUrlOpensWithItsSchemesHandler)
{
    std::string opened = dir.file("opened");
    ScopedEnv env{{"NIMBRA_TEST_OPENED", opened}, {"XDG_CURRENT_DESKTOP", std::nullopt}};
    ASSERT_EQ(std::string(g_get_user_data_dir()), g_desktop->dataHome())
        << "GLib read the desktop's folders before the program's own desktop was made";
    Application &app = Application::shared();
    Application::setDesktopSession(true);
    const std::string url = "nimbratest://update/app?id=7&x=%E4%B8%AD";
    EXPECT_TRUE(app.openURL(url));
    ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return fnd::fileExists(opened); }, 30));
    EXPECT_EQ(read_whole_file(opened), url) << "the URL reaches the handler as it is";
    // No handler for the scheme: the URL could not be opened.
    EXPECT_FALSE(app.openURL("nimbra-no-such-scheme://x"));
    Application::setDesktopSession(false);
}
