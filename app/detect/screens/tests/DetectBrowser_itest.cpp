// The browser on the real web view and the real engine: typed addresses,
// the bubble against the engine's count (its not-found text readable), a
// followed link detected once, back and forward, the one-second forgetting
// of a counted page, searches as they reach the server, downloadable links
// made offline tasks, failed loads, the usage reports of the list and of a
// detection as the statistics server receives them, the hints' arrows on
// their controls, the leftward pan that opens the found resources and the
// start page's tap that puts the keyboard away.
#include "DetectResourceViewController.h"
#include "NBGuideViewController.h"
#include "NBLogicQuicklink.h"
#include "app_ui_fixture.h"
#include "detect_browser_world.h"
#include "silent_listener.h"
#include "test_process.h"
#include "ui_test_support.h"

namespace
{

using DetectBrowser = DetectBrowserWorld;

TEST_F(DetectBrowser, TypedAddressLoadsOverHttpAndTheBubbleCountsTheEngineLinks)
{
    type(host() + "/list.html");
    EXPECT_EQ(box().urlTF->text(), host() + "/list.html");
    ASSERT_TRUE(settled(url("/list.html")));
    EXPECT_EQ(browser().webView->currentUrl(), url("/list.html"));
    EXPECT_NE(nginx_.access_log().find("GET /list.html HTTP"), std::string::npos);
    EXPECT_EQ(bubble(), ids());
    EXPECT_NE(bubble(), "");
    EXPECT_FALSE(browser().detectImgView->isHidden());
    EXPECT_TRUE(browser().detectNoFoundedBtn->isHidden());
    EXPECT_FALSE(browser().bCanPlaySounds) << "the found sound played once";
    EXPECT_EQ(box().urlTF->text(), url("/list.html"));
    EXPECT_EQ(std::count(events_.begin(), events_.end(), 23), 1);
    ASSERT_FALSE(detect().marDetectHistoryList->empty());
    EXPECT_EQ(detect().marDetectHistoryList->front()->strHistoryName.value_or(""), "List");
    EXPECT_TRUE(box().homeBtn->isEnabled());
    EXPECT_TRUE(box().saveBtn->isEnabled());

    type(host() + "/many.html");
    ASSERT_TRUE(settled(url("/many.html")));
    EXPECT_EQ(ids(), "99+");
    EXPECT_EQ(bubble(), "99+");

    type(host() + "/none.html");
    ASSERT_TRUE(settled(url("/none.html")));
    EXPECT_EQ(bubble(), "");
    EXPECT_TRUE(browser().detectImgView->isHidden());
    EXPECT_FALSE(browser().detectNoFoundedBtn->isHidden());
    // Its "无资源" reads on the disc: the glyphs' colour (the pixel farthest
    // from the disc's) against the disc's, above the glyphs, at 4.5:1 or more.
    const ui::View &none = *browser().detectNoFoundedBtn;
    const ui::Rect disc = none.convertRectToView(none.bounds(), nullptr);
    const ui::ImagePtr shown = ui::Window::renderScreen();
    const ui::Color ground = shown->pixelAt(int(disc.midX()), int(disc.minY()) + 10);
    double strongest = 0;
    for (int y = int(disc.minY()); y < int(disc.maxY()); ++y)
        for (int x = int(disc.minX()); x < int(disc.maxX()); ++x)
            strongest = std::max(strongest, uitest::contrast(shown->pixelAt(x, y), ground));
    EXPECT_GE(strongest, 4.5);

    // Home: the start page again, no page, nothing detected.
    box().homeAction();
    EXPECT_FALSE(browser().webView);
    EXPECT_FALSE(browser().mainVC->view()->isHidden());
    EXPECT_EQ(box().inputBoxState, NBInputBoxInitial);
    EXPECT_TRUE(detect().marDetectResourceIDList->empty());
}

TEST_F(DetectBrowser, AFollowedLinkIsDetectedOnceAndANewerDetectionOutlivesTheReset)
{
    type(host() + "/a.html");
    ASSERT_TRUE(settled(url("/a.html")));
    const std::string countA = bubble();
    EXPECT_EQ(countA, ids());
    EXPECT_EQ(detections(), 1u);

    // A's reply was counted: A is forgotten one second later. The link
    // followed now starts B's detection within that second.
    browser().webView->stringByEvaluatingJavaScriptFromString(
        "document.getElementById('next').click()");
    ASSERT_TRUE(pump([&] { return browser().detectingURL == url("/b.html"); }));
    EXPECT_EQ(bubble(), "") << "a new detection clears the bubble";
    EXPECT_EQ(detections(), 2u);
    wait(DetectViewController::kDetectingResetDelay);
    EXPECT_EQ(browser().detectingURL, url("/b.html")) << "the reset of A leaves B's detection";
    ASSERT_TRUE(settled(url("/b.html")));
    EXPECT_EQ(bubble(), "3") << "B's reply was counted";
    EXPECT_EQ(detections(), 2u) << "the page of a followed link is not detected again";
    wait(DetectViewController::kDetectingResetDelay);
    EXPECT_EQ(browser().detectingURL, "");

    // A reply for a page that is not being detected touches nothing.
    fnd::NotificationCenter::defaultCenter().postPayload(
        "rspDetectResource:", fnd::Value(fnd::Array{fnd::Value(url("/a.html"))}));
    EXPECT_EQ(bubble(), "3");

    // Back clears the bubble at once and detects A when it has finished.
    ASSERT_TRUE(box().backBtn->isEnabled());
    box().backAction();
    EXPECT_EQ(bubble(), "");
    ASSERT_TRUE(pump([&] { return detections() == 3; }));
    ASSERT_TRUE(settled(url("/a.html")));
    EXPECT_EQ(bubble(), countA);
    EXPECT_TRUE(box().fowardBtn->isEnabled());
}

TEST_F(DetectBrowser, TheStarSavesThePageAndTheBadgeCountsNewLinks)
{
    type(host() + "/list.html");
    ASSERT_TRUE(settled(url("/list.html")));
    EXPECT_FALSE(box().saveBtn->isSelected());
    events_.clear();
    box().favorAction();
    EXPECT_TRUE(box().saveBtn->isSelected());
    EXPECT_EQ(box().quicklinkaddCountLabel->text(), "+1");
    EXPECT_EQ(events_, std::vector<int32_t>{24});
    EXPECT_EQ(data().reportData->iActionPromoter, 0);
    EXPECT_EQ(data().reportData->strName.value_or(""), "List");
    EXPECT_EQ(data().reportData->lResult, 0);
    EXPECT_EQ(boxText(), "");

    // Saved again: refused with its message, and still counted.
    EXPECT_FALSE(browser().saveAction());
    EXPECT_EQ(boxText(), "提示|该链接已经被收藏");
    EXPECT_EQ(data().reportData->lResult, kNBQuicklinkErrorDuplicate);
    QZCommonKits::killCurrentMessageBox();

    // The star again removes the link; home takes a new count.
    box().favorAction();
    EXPECT_FALSE(box().saveBtn->isSelected());
    EXPECT_EQ(box().quicklinkaddCountLabel->text(), "");
    box().favorAction();
    EXPECT_EQ(box().quicklinkaddCountLabel->text(), "+1");
    box().homeAction();
    EXPECT_EQ(box().quicklinkaddCountLabel->text(), "");
}

// The browser's first-use hints have fixed places: each arrow drawn in a
// hint's picture ends on the control it names (the star that saves the
// page, the bubble of the resources found), and a tap there reaches it. On
// the start page, where the hints first show, the bubble shows as nothing
// found and the star as it is there, shown but off until a page is open.
TEST_F(DetectBrowser, HintArrowsEndOnTheStarAndTheFoundBubble)
{
    ui::View &main = *layer_->rootVC->view();
    if (auto mask = layer_->rootVC->maskGuideViewController)
        mask->view()->removeFromSuperview(); // checked with the mask gone, as a tap finds them
    const ui::Point starTip{105, 32}, bubbleTip{330, 57}; // in the pictures
    {
        SCOPED_TRACE("start page");
        ASSERT_FALSE(browser().webView);
        appuitest::expectHintArrowOn(6, bubbleTip, browser().detectView, main);
        EXPECT_FALSE(browser().detectNoFoundedBtn->isHidden());
        const ui::Rect hint = MaskGuideViewController::kHints[5].frame;
        const ui::Point onMask{hint.minX() + starTip.x, hint.minY() + starTip.y};
        const ui::ButtonPtr &star = box().saveBtn;
        EXPECT_TRUE(star->convertRectToView(star->bounds(), &main).contains(onMask));
        EXPECT_FALSE(star->isHidden());
        EXPECT_FALSE(star->isEnabled());
    }
    type(host() + "/list.html");
    ASSERT_TRUE(settled(url("/list.html")));
    SCOPED_TRACE("page shown");
    appuitest::expectHintArrowOn(5, starTip, box().saveBtn, main);
    appuitest::expectHintArrowOn(6, bubbleTip, browser().detectView, main);
}

TEST_F(DetectBrowser, SearchesArriveWholeAtTheSearchSite)
{
    struct Case {
        const char *typed, *request;
    } cases[] = {
        {"c++", "GET /s?wd=c%2B%2B HTTP"},
        {"a&b", "GET /s?wd=a%26b HTTP"},
        {"#1", "GET /s?wd=%231 HTTP"},
        {"中文 词", "GET /s?wd=%E4%B8%AD%E6%96%87%20%E8%AF%8D HTTP"},
    };
    for (const Case &c : cases) {
        type(c.typed);
        const std::string query = *NBDetect::searchURL(NBSearchEngineWeb, c.typed);
        ASSERT_TRUE(pump([&] { return browser().strFinishedLoaWebURL == query; }, 20))
            << c.typed << " " << browser().strFinishedLoaWebURL << " "
            << browser().currentRequestURL << " " << query;
        EXPECT_NE(nginx_.access_log().find(c.request), std::string::npos) << c.typed;
        // The field shows the words as typed.
        EXPECT_EQ(box().urlTF->text(), "http://" + host() + "/s?wd=" + c.typed);
    }

    // The start page: engine 0 adds its words, engine 1 takes an empty
    // field; neither choice is saved.
    box().homeAction();
    DetectMainViewController &start = *browser().mainVC;
    start.searchTF->setText("abc");
    start.searchAction();
    EXPECT_EQ(start.searchTF->text(), "abc Tavimo下载分享");
    ASSERT_TRUE(pump([&] {
        return !box().bWebviewLoading &&
               browser().strFinishedLoaWebURL.find("/weibo/") != std::string::npos;
    }));
    EXPECT_NE(nginx_.access_log().find(
                  "GET /weibo/abc%20Tavimo%E4%B8%8B%E8%BD%BD%E5%88%86%E4%BA%AB HTTP"),
              std::string::npos);
    EXPECT_EQ(data().reportData->iActionPromoter, 3);
    EXPECT_EQ(data().reportData->iSearhEngine, 0);

    box().homeAction();
    start.searchEngineAction();
    ASSERT_TRUE(start.searchEnginesMenu);
    start.searchEnginesMenu->baiduButton->sendActionsForControlEvents(
        ui::ControlEventTouchUpInside);
    EXPECT_EQ(start.currentSearchEngine, 1);
    EXPECT_FALSE(start.searchEnginesMenu);
    start.searchTF->setText("");
    start.searchAction();
    ASSERT_TRUE(pump(
        [&] { return !box().bWebviewLoading && browser().strFinishedLoaWebURL == url("/s?wd="); }));
    EXPECT_EQ(data().reportData->strKey.value_or("?"), "");
    EXPECT_EQ(data().appData->defaultAppSearchEngine, 0);
    EXPECT_FALSE(
        fnd::UserDefaults::standard().objectForKey("NB_Save_App_Search_Engine").isNumber());
}

TEST_F(DetectBrowser, ADownloadableLinkBecomesAnOfflineTaskAndFailuresShowWhereTheyShould)
{
    page("dl.html", "Download", "<a id='get' href='http://files.test/get/download.php'>get</a>");
    type(host() + "/dl.html");
    ASSERT_TRUE(settled(url("/dl.html")));
    browser().webView->stringByEvaluatingJavaScriptFromString(
        "document.getElementById('get').click()");
    ASSERT_TRUE(pump([&] { return boxText() == "链接可下载|确认添加任务到离线空间？"; }));
    EXPECT_EQ(QZCommonKits::getCurrentMessageBox()->tag(), NBDetectAlertDownloadable);
    EXPECT_EQ(browser().webView->currentUrl(), url("/dl.html")) << "the navigation was refused";
    ASSERT_TRUE(answer(1));
    ASSERT_TRUE(waitHeard("rspCreatVaveriTask:", 1, 20)) << boxText();
    EXPECT_EQ(boxText(), "|创建离线任务成功!");
    EXPECT_EQ(QZCommonKits::getCurrentMessageBox()->tag(), NBDetectAlertCreated);
    EXPECT_EQ(data().reportData->iActionPromoter, 3);
    // The offline list has not fetched the new task: "查看" closes the
    // browser's panel instead.
    ASSERT_TRUE(answer(1));
    wait(1);
    EXPECT_FALSE(browser().view()->superview()) << "the panel closed";

    // The same link again: the service has it already.
    layer_->rootVC->findResourceAction(nullptr);
    wait(1);
    ASSERT_TRUE(browser().urlDownloadableWithRequestUrl("http://files.test/get/download.php"));
    ASSERT_TRUE(answer(1));
    ASSERT_TRUE(waitHeard("rspCreatVaveriTask:", 2, 60));
    EXPECT_EQ(boxText(), "离线任务已存在|");

    // Typed without a scheme, the link is created as the page would load.
    QZCommonKits::killCurrentMessageBox();
    type("files.test/typed/download.php");
    ASSERT_TRUE(pump([&] { return boxText() == "链接可下载|确认添加任务到离线空间？"; }));
    EXPECT_EQ(browser().downloadableURL, "http://files.test/typed/download.php");
    ASSERT_TRUE(answer(1));
    ASSERT_TRUE(waitHeard("rspCreatVaveriTask:", 3, 20)) << boxText();
    EXPECT_EQ(boxText(), "|创建离线任务成功!");

    // A closed port fails with the message; a stopped load shows none.
    QZCommonKits::killCurrentMessageBox();
    const std::string closed = "127.0.0.1:" + std::to_string(test_free_port()) + "/closed.html";
    type(closed);
    ASSERT_TRUE(pump([&] { return !box().bWebviewLoading && boxText() != ""; }));
    EXPECT_EQ(browser().currentRequestURL, "http://" + closed);
    EXPECT_EQ(boxText(), "网页加载失败|您可以尝试刷新界面，或返回上一个界面");
    EXPECT_NE(data().reportData->lResult, 0);
    EXPECT_EQ(box().progressView->frame().size.width, 0);
    QZCommonKits::killCurrentMessageBox();
    // A page that never answers, stopped: a cancelled load, no message.
    TestSilentListener silent;
    ASSERT_NE(silent.port(), 0);
    type(silent.url("/slow.html").substr(std::string("http://").size()));
    ASSERT_TRUE(pump([&] { return box().bWebviewLoading; }));
    box().stopLoadAction();
    ASSERT_TRUE(pump([&] { return !box().bWebviewLoading; }));
    EXPECT_EQ(data().reportData->lResult, -999);
    EXPECT_EQ(boxText(), "");
}

// An address that cannot load, typed into a fresh browser: the address
// stays as typed and the failure box says so, for a closed port and for
// one the browser engine refuses to reach (the discard port).
TEST_F(DetectBrowser, AnAddressThatCannotLoadKeepsItsTextAndShowsTheFailureBox)
{
    const std::string closed =
        "http://127.0.0.1:" + std::to_string(test_free_port()) + "/closed.html";
    for (const std::string &address : {std::string("http://127.0.0.1:9/"), closed}) {
        box().homeAction();
        ASSERT_FALSE(browser().webView);
        type(address);
        ASSERT_TRUE(pump([&] { return !box().bWebviewLoading && boxText() != ""; })) << address;
        EXPECT_EQ(boxText(), "网页加载失败|您可以尝试刷新界面，或返回上一个界面") << address;
        // What comes after the failure (the engine's own empty page) leaves
        // the address alone.
        pump([] { return false; }, 1);
        EXPECT_EQ(box().urlTF->text(), address);
        EXPECT_EQ(browser().currentRequestURL, address);
        QZCommonKits::killCurrentMessageBox();
    }
}

// A pan that begins leftward opens the list of found resources over the
// browser; one that begins rightward or mostly upward opens nothing.
TEST_F(DetectBrowser, ALeftwardPanOpensTheFoundResources)
{
    type(host() + "/list.html");
    ASSERT_TRUE(settled(url("/list.html")));
    ui::Driver driver(window_);
    const ui::Point middle = browser().view()->convertPointToView(
        ui::Point{browser().view()->bounds().size.width / 2, 400}, window_.get());
    struct Stroke {
        const char *name;
        ui::Point by;
    } strokes[] = {{"rightward", {250, 0}}, {"upward", {-40, -250}}};
    for (const Stroke &s : strokes) {
        driver.swipe(middle, {middle.x + s.by.x, middle.y + s.by.y});
        wait(1);
        EXPECT_FALSE(browser().resourceVC) << s.name;
    }
    driver.swipe(middle, {middle.x - 250, middle.y});
    wait(1);
    ASSERT_TRUE(browser().resourceVC);
    DetectResourceViewController &list = *browser().resourceVC;
    ASSERT_TRUE(list.view()->superview()) << "shown in the top panel";
    EXPECT_EQ(list.numberOfRowsInSection(*list.tableView, 0), 3);
}

// On the start page a tap beside the controls puts the keyboard away; a
// tap on a button while it is up does the button's work.
TEST_F(DetectBrowser, ATapOnTheStartPageDismissesTheKeyboard)
{
    DetectMainViewController &start = *browser().mainVC;
    ASSERT_FALSE(start.view()->isHidden());
    ui::Driver driver(window_);
    // A point of the page whose view is neither a control nor the list.
    auto bare = [&]() -> std::optional<ui::Point> {
        const ui::Rect area = start.view()->bounds();
        for (double y = area.size.height - 5; y > 0; y -= 20)
            for (double x = 5; x < area.size.width; x += 20) {
                ui::Point at = start.view()->convertPointToView({x, y}, window_.get());
                bool plain = true, onPage = false;
                for (auto v = window_->hitTest(at, nullptr); plain && v; v = v->superview()) {
                    plain = !dynamic_cast<ui::Control *>(v.get()) && v != start.tableView;
                    onPage = onPage || v == start.view();
                }
                if (plain && onPage)
                    return at;
            }
        return std::nullopt;
    }();
    ASSERT_TRUE(bare);

    driver.tap(*start.searchTF);
    ASSERT_TRUE(start.searchTF->isFirstResponder());
    driver.tap(*bare);
    EXPECT_FALSE(start.searchTF->isFirstResponder());

    driver.tap(*start.searchTF);
    ASSERT_TRUE(start.searchTF->isFirstResponder());
    driver.tap(*start.searchEngineButton);
    wait(1);
    EXPECT_TRUE(start.searchEnginesMenu) << "the button's menu opened";
}

// The application's usage events reach the simulator's statistics server.
class DetectReports : public DetectBrowserWorld
{
  protected:
    DetectReports() { reportEvents_ = true; }
};

// A page's detection counts among its links the torrent link whose task
// the offline list holds (and not another torrent link).
TEST_F(DetectReports, ADetectionIsReportedWithItsFields)
{
    std::string content = home_.write("seed/film.bin", std::string(70000, 'f'));
    ASSERT_EQ(run_command("mktorrent -l 15 -o " + nginx_.root() + "/film.torrent " + content), 0);
    const std::string torrent = url("/film.torrent");
    ASSERT_TRUE(vaveri().reqCreateVaveriTaskByParam(
        fnd::Value(fnd::Array{fnd::Value("film"), fnd::Value(torrent)})));
    ASSERT_TRUE(waitHeard("rspCreatVaveriTask:", 1, 60));
    ASSERT_TRUE(vaveri().isBtTorrentUrlInVaveri(torrent));

    page("seeds.html", "Seeds",
         "<a href='" + torrent + "'>film.torrent</a>" + link("other.torrent") + link("film.mkv"));
    type(host() + "/seeds.html");
    ASSERT_TRUE(settled(url("/seeds.html")));
    auto detection = reportFields("nb_ipad_web_detect");
    ASSERT_FALSE(detection.empty()) << "no detection report reached the statistics server";
    EXPECT_EQ(detection["u7"], url("/seeds.html"));
    EXPECT_EQ(detection["u8"], "0");
    EXPECT_EQ(detection["u9"], std::to_string(detect().marDetectResourceIDList->size()));
    EXPECT_EQ(detection["u9"], "3");
    EXPECT_EQ(detection["u10"], "1");
}

} // namespace
