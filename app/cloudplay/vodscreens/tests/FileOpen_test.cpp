// The file-open controller on the headless kit: the viewer chosen by type
// and size (model from the device configuration), the player found by its
// layout name (a recording stand-in here), the streaming door that only an
// online user passes, the open-in menu's report, and text previews that
// show a UTF-16 copy while the user's file stays byte-equal.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

#include "FileOpenViewController.h"
#include "NBMessageDescription.h"
#include "NBReply.h"
#include "NBScreenKit.h"
#include "NBUILayer.h"
#include "NBVodScreens.h"
#include "RootViewController.h"
#include "app_ui_fixture.h"
#include "fnd_dispatch.h"
#include "fnd_file_manager.h"
#include "fnd_run_loop.h"
#include "ui_alert_view.h"

namespace
{

// A one-page PDF that the preview opens.
const char kPdf[] = "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
                    "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
                    "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>endobj\n"
                    "trailer<</Root 1 0 R>>\n%%EOF\n";

// Roughly 3 MB of mixed Chinese and ASCII lines in UTF-8.
std::string largeText()
{
    std::string text;
    while (text.size() < (3u << 20))
        text += "一行中文，第二行的文字 and some ascii text 12345\n";
    return text;
}

// A named pipe at path that a thread fills with bytes once released: a
// reader of path waits for that, as if the disk were slow. Released at the
// latest after ten seconds of real time, so that a reader on the test's own
// thread fails the test instead of hanging it.
class SlowFile
{
  public:
    SlowFile(const std::string &path, std::string bytes) : path_(path)
    {
        ok_ = mkfifo(path.c_str(), 0600) == 0;
        if (ok_)
            writer_ = std::thread([this, bytes = std::move(bytes), go = release_.get_future()] {
                go.wait_for(std::chrono::seconds(10));
                FILE *out = fopen(path_.c_str(), "w");
                if (!out)
                    return;
                fwrite(bytes.data(), 1, bytes.size(), out);
                fclose(out);
            });
    }
    ~SlowFile()
    {
        release();
        if (writer_.joinable())
            writer_.join();
    }
    bool ok() const { return ok_; }
    void release()
    {
        if (!released_)
            release_.set_value();
        released_ = true;
    }

  private:
    std::string path_;
    bool ok_ = false;
    bool released_ = false;
    std::promise<void> release_;
    std::thread writer_;
};

std::string shell(const std::string &command)
{
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

class FileOpen : public appuitest::AppUiTest
{
  protected:
    void SetUp() override
    {
        AppUiTest::SetUp();
        NBRegisterVodScreens();
        screen("PlayerViewController");
        // Viewers show over the UI layer's main screen.
        NBCurrentUILayer() = layer;
        root = layer->rootVC;
        window->setRootViewController(root);
        opener = std::static_pointer_cast<FileOpenViewController>(
            NBScreens::make("FileOpenViewController"));
        fnd::NotificationCenter::defaultCenter().addObserver(
            this, "notifiyUIOpenFileFinished:", [this](const fnd::Notification &n) {
                finished.push_back(NBNotification::parameter(n));
                playerShownAtPost.push_back(root->presentedViewController() != nullptr);
            });
    }
    void TearDown() override
    {
        fnd::NotificationCenter::defaultCenter().removeObserver(this);
        NBScreens::registerScreen("PlayerViewController", nullptr);
        NBCurrentUILayer().reset();
        AppUiTest::TearDown();
    }
    std::string file(const std::string &name, const std::string &bytes)
    {
        std::string path = home.file(name);
        fnd::createFile(path, bytes);
        return path;
    }
    void dismissAll()
    {
        if (root->presentedViewController())
            root->dismissViewController(false);
        wait(1);
    }

    ui::ViewControllerPtr root;
    std::shared_ptr<FileOpenViewController> opener;
    std::vector<fnd::Value> finished;
    std::vector<bool> playerShownAtPost;
};

int64_t codeOf(const fnd::Value &v)
{
    return NBError::isError(v) ? v.asError().code : 0;
}

} // namespace

TEST_F(FileOpen, DocumentsByTypeAndSizeOnTheModel)
{
    std::string pdf = file("big.pdf", kPdf);
    struct Case {
        const char *model;
        uint64_t size;
        bool preview;
    } cases[] = {
        {"iPad3,1", 12u << 20, true},
        {"iPad2,1", 12u << 20, false},
        {"iPad1,1", 5248000, false},
        {"iPad1,1", 5247999, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model + std::string(" ") + std::to_string(c.size));
        finished.clear();
        data().deviceData->strModel = std::string(c.model);
        opener->strFileName = "big.pdf";
        opener->ullFileSize = c.size;
        opener->fileOpenWithStrURL(pdf, 9, 0);
        ASSERT_EQ(finished.size(), 1u);
        if (c.preview) {
            EXPECT_TRUE(finished[0].isNull());
            EXPECT_TRUE(
                std::dynamic_pointer_cast<ui::PreviewController>(root->presentedViewController()));
        } else {
            EXPECT_EQ(codeOf(finished[0]), -23); // the open-in menu
            EXPECT_FALSE(root->presentedViewController());
        }
        // The report clears the properties.
        EXPECT_EQ(opener->enumFileType, 999);
        EXPECT_FALSE(opener->strFileName);
        dismissAll();
    }
}

TEST_F(FileOpen, OtherTypesAndTheOpenInMenu)
{
    struct Case {
        const char *name;
        int32_t type;
        size_t reports;
        int64_t code;
    } cases[] = {
        {"page.html", 2, 1, -23}, // web pages go to the open-in menu, not the web view
        {"song.mp3", 12, 1, -23},
        {"noname", 999, 0, 0},     // nothing at all
        {"broken.pdf", 9, 1, -22}, // the preview refuses it
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        finished.clear();
        opener->strFileName = std::string(c.name);
        opener->ullFileSize = 10;
        // Buffered copies are named by content key.
        opener->fileOpenWithStrURL(file("D86AA706B8FE8E", "not a document"), c.type, 0);
        ASSERT_EQ(finished.size(), c.reports);
        if (c.reports)
            EXPECT_EQ(codeOf(finished[0]), c.code);
        else
            EXPECT_EQ(opener->strFileName, std::string(c.name)) << "the properties stay";
        if (c.code == -23) {
            // Other programs get the file under the name the user knows.
            std::string handed = opener->quicklookController()->documentController()->url();
            EXPECT_EQ(handed.substr(handed.rfind('/') + 1), c.name);
            std::string bytes;
            EXPECT_TRUE(fnd::readWholeFile(handed, &bytes));
            EXPECT_EQ(bytes, "not a document");
        }
        EXPECT_FALSE(root->presentedViewController());
    }
    // Headless, no application takes the file: message 1101 came first.
    ASSERT_TRUE(currentBox());
}

TEST_F(FileOpen, VideosGoToThePlayerByItsLayoutName)
{
    opener->strFileName = "clip.mkv";
    opener->fileOpenWithStrURL("/videos/clip.mkv", 7, 40);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_TRUE(finished[0].isNull());
    EXPECT_FALSE(playerShownAtPost[0]) << "posted before the player shows";
    ASSERT_TRUE(screens["PlayerViewController"]);
    EXPECT_EQ(root->presentedViewController(), screens["PlayerViewController"]);
    EXPECT_EQ(data().playData->strLocalUrl, "/videos/clip.mkv");
    EXPECT_EQ(data().playData->movieType, MovieKindLocal);
    EXPECT_EQ(opener->enumFileType, 7);
    EXPECT_EQ(events, (std::vector<int32_t>{12}));
    dismissAll();

    // Streams: only an online user gets the player.
    finished.clear();
    events.clear();
    for (int32_t state : {2, 3}) {
        data().userData->enumLoginState = state;
        opener->vodPlayWithStrURL(std::string("http://cdn/n"), std::string("http://cdn/h"), 0);
    }
    EXPECT_TRUE(finished.empty());
    EXPECT_FALSE(root->presentedViewController());
    data().userData->enumLoginState = NBLoginStateOnline;
    opener->vodPlayWithStrURL(std::string("http://cdn/n"), std::string("http://cdn/h"), 0);
    EXPECT_EQ(finished.size(), 1u);
    EXPECT_EQ(data().playData->movieType, MovieKindOnline);
    EXPECT_EQ(events, (std::vector<int32_t>{22}));
    EXPECT_TRUE(root->presentedViewController());
}

// While a message box holds the key window (a box fading out as another
// shows), a video still opens over the main screen.
TEST_F(FileOpen, AVideoOpensOverTheMainScreenWhileABoxIsKey)
{
    auto box = std::make_shared<ui::AlertView>("提示", "创建离线任务成功!",
                                               std::weak_ptr<ui::AlertViewDelegate>(), "确认");
    box->show();
    ASSERT_NE(ui::Window::keyWindow(), window);
    opener->strFileName = "clip.mkv";
    opener->fileOpenWithStrURL("/videos/clip.mkv", 7, 0);
    EXPECT_EQ(root->presentedViewController(), screens["PlayerViewController"]);
    box->dismissWithClickedButtonIndex(0, false);
    dismissAll();
}

TEST_F(FileOpen, TextPreviewShowsAUtf16CopyAndLeavesTheFileAlone)
{
    const std::string text = "一行中文\nsecond line\n";
    std::string utf8 = file("utf8.txt", text);
    std::string gb = home.file("legacy.TXT");
    shell("printf '%s' '" + text + "' | iconv -f UTF-8 -t GB2312 > " + gb);
    std::string dashed = file("notes-txt", text);
    for (const std::string &path : {gb, utf8, dashed}) {
        SCOPED_TRACE(path);
        std::string before;
        ASSERT_TRUE(fnd::readWholeFile(path, &before));
        std::string expected = shell("iconv -f " + std::string(path == gb ? "GB2312" : "UTF-8") +
                                     " -t UTF-16 " + path);
        ASSERT_FALSE(expected.empty());
        finished.clear();
        opener->strFileName = "notes.txt";
        opener->ullFileSize = before.size();
        opener->fileOpenWithStrURL(path, 1, 0);
        ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return !finished.empty(); }));
        ASSERT_EQ(finished.size(), 1u);
        EXPECT_TRUE(finished[0].isNull());
        // Titled with the display name, whatever the file on show is named.
        auto preview =
            std::dynamic_pointer_cast<ui::PreviewController>(root->presentedViewController());
        ASSERT_TRUE(preview);
        EXPECT_TRUE(ui::Driver(preview->view()).findByText("notes.txt"));
        std::string shown;
        ASSERT_TRUE(fnd::readWholeFile(opener->quicklookController()->fileUrl(), &shown));
        EXPECT_NE(opener->quicklookController()->fileUrl(), path);
        EXPECT_EQ(shown, expected);
        // The user's file is never rewritten.
        fnd::createFile(home.file("saved"), before);
        EXPECT_EQ(shell("cmp " + home.file("saved") + " " + path + " && echo same"), "same\n");
        dismissAll();
    }
}

// Converting a large text leaves the screen answering: the main loop runs
// other work while the text is still being read, and the preview of its
// UTF-16 copy shows afterwards with the usual report.
TEST_F(FileOpen, ALargeTextConvertsWithoutBlockingTheMainLoop)
{
    const std::string text = largeText();
    const std::string plain = file("plain.txt", text);
    SlowFile slow(home.file("large.txt"), text);
    ASSERT_TRUE(slow.ok());
    opener->strFileName = "large.txt";
    opener->ullFileSize = text.size();
    opener->fileOpenWithStrURL(home.file("large.txt"), 1, 0);
    bool answeredBeforeTheReport = false;
    fnd::dispatchMainAsync([&] {
        answeredBeforeTheReport = finished.empty() && !root->presentedViewController();
        slow.release();
    });
    ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return !finished.empty(); }, 30));
    EXPECT_TRUE(answeredBeforeTheReport);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_TRUE(finished[0].isNull());
    EXPECT_TRUE(std::dynamic_pointer_cast<ui::PreviewController>(root->presentedViewController()));
    std::string shown;
    ASSERT_TRUE(fnd::readWholeFile(opener->quicklookController()->fileUrl(), &shown));
    EXPECT_EQ(shown, shell("iconv -f UTF-8 -t UTF-16 " + plain));
    dismissAll();
}

// A conversion that finishes after its controller is gone, or after a
// later request, shows nothing and reports nothing.
TEST_F(FileOpen, ALateConversionIsDropped)
{
    struct Recorder : QuickLookControllerDelegate {
        int reports = 0;
        void quickLookDidFinishedOpenFile(QuickLookController &) override { ++reports; }
        void quickLookDidFailedOpenFile(QuickLookController &, const fnd::Value &) override
        {
            ++reports;
        }
    };
    for (bool gone : {true, false}) {
        SCOPED_TRACE(gone ? "controller gone" : "later request");
        auto recorder = std::make_shared<Recorder>();
        auto quicklook = std::make_shared<QuickLookController>();
        quicklook->setDelegate(recorder);
        const std::string path = home.file(gone ? "gone.txt" : "later.txt");
        SlowFile slow(path, "一行中文\n");
        ASSERT_TRUE(slow.ok());
        quicklook->previewWithPath(path, "notes.txt", root);
        if (gone)
            quicklook.reset();
        else
            quicklook->presentOptionsWithPath(file("other.pdf", kPdf), "other.pdf", {}, nullptr);
        const int before = recorder->reports;
        slow.release();
        ASSERT_TRUE(fnd::RunLoop::main().runUntil([] { return fnd::dispatchGlobalBusy() == 0; }));
        fnd::RunLoop::main().runPending();
        EXPECT_EQ(recorder->reports, before);
        EXPECT_FALSE(root->presentedViewController());
    }
}
