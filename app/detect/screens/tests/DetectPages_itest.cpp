// The browser's lists and our own sites on the real web view and engine:
// the detected-resource list opened during a detection, its rows, filter,
// offline task and check mark; the download site's neutralised buttons;
// the directory site's file list made two offline tasks; site icons from
// the site itself once the favicon service fails, then from the cache.
#include <filesystem>

#include "DetectResourceViewController.h"
#include "NBExtensions.h"
#include "QZFoundation.h"
#include "UIImage+QZUI.h"
#include "detect_browser_world.h"
#include "ui_remote_image.h"

namespace
{

using DetectPages = DetectBrowserWorld;

TEST_F(DetectPages, AListOpenedDuringADetectionFillsWhenItEnds)
{
    page("res.html", "Resources",
         link("movie.mkv") + "<a href='magnet:?xt=urn:btih:0123456789ABCDEF0123456789ABCDEF01234567"
                             "&dn=clip.mkv'>m</a>" +
             link("notes.txt"));
    data().appData->bWebStringFilterEnable = true;
    data().appData->marWebStringToFilter->push_back("[人人影视]");
    type(host() + "/res.html");
    ASSERT_TRUE(pump([&] { return detect().bLogicDetecting.get(); }));
    browser().detectAction();
    wait(1);
    ASSERT_TRUE(browser().resourceVC);
    DetectResourceViewController &list = *browser().resourceVC;
    ASSERT_TRUE(list.view()->superview()) << "shown in the top panel";
    EXPECT_TRUE(list.emptyLabel->isHidden()) << "no empty text while detecting";
    ASSERT_TRUE(settled(url("/res.html")));
    ui::TableView &table = *list.tableView;
    ASSERT_EQ(list.numberOfRowsInSection(table, 0), 3) << "filled without reopening";

    auto row = [&](int i) {
        return std::dynamic_pointer_cast<ResourceCell>(
            list.cellForRowAtIndexPath(table, ui::IndexPath{0, i}));
    };
    const auto &records = *detect().marDetectResourceList;
    for (int i = 0; i < 3; ++i) {
        const NBDetectResourceData &r = *records[size_t(i)];
        auto cell = row(i);
        const std::string icon = cell->fileIcon->image() ? cell->fileIcon->image()->name() : "";
        EXPECT_EQ(icon.rfind(NBDetect::resourceIconName(r.enumNBURLType, r.enumResourceType), 0), 0u)
            << icon;
        if (r.enumNBURLType == DetectLinkMagnet) {
            EXPECT_EQ(icon.rfind("detect_urltype_magnet", 0), 0u) << icon;
        } else if (r.strResourceName.value_or("") == "movie.mkv") {
            EXPECT_EQ(icon.rfind("walkbox_filetype_mov", 0), 0u) << icon;
        }
        EXPECT_EQ(cell->subtitleLabel->text(),
                  r.ullResourceSize ? NBString::nb_stringWithFileSize(r.ullResourceSize) : "未知大小");
        EXPECT_FALSE(cell->downloadButton->isHidden());
        EXPECT_TRUE(cell->checkButton->isHidden());
    }
    // The title filter cuts the site's tag out of a name.
    records[0]->strResourceName = "[人人影视]Show.S01.mkv";
    EXPECT_EQ(row(0)->titleLabel->text(), "Show.S01.mkv");

    // A tap makes the link an offline task: the check mark, the
    // confirmation fading in and, 1.5 s after, out.
    auto shown =
        std::dynamic_pointer_cast<ResourceCell>(table.cellForRowAtIndexPath(ui::IndexPath{0, 1}));
    ASSERT_TRUE(shown);
    ui::Driver(window_).tap(*shown->subtitleLabel);
    ASSERT_TRUE(waitHeard("rspCreatVaveriTask:", 1, 60));
    EXPECT_TRUE(records[1]->bResourceDownloaded);
    EXPECT_FALSE(table.indexPathForSelectedRow()) << "the tapped row keeps no highlight";
    EXPECT_FALSE(table.cellForRowAtIndexPath(ui::IndexPath{0, 1})->isSelected());
    EXPECT_FALSE(row(1)->checkButton->isHidden());
    EXPECT_TRUE(row(1)->downloadButton->isHidden());
    wait(DetectResourceViewController::kHudFade);
    EXPECT_EQ(list.downloadHud->alpha(), 1);
    wait(DetectResourceViewController::kHudShown + DetectResourceViewController::kHudFade);
    EXPECT_EQ(list.downloadHud->alpha(), 0);
    EXPECT_EQ(data().reportData->iActionPromoter, 1);
}

TEST_F(DetectPages, TheDownloadSitesButtonsOpenNothing)
{
    fnd::UserDefaults::standard().setObject(kNBDetectDownloadSiteKey, fnd::Value(host()));
    page("site.html", "Download site",
         "<div><button id='PlayBtn'>play</button><span class='download_btn'>"
         "<a id='one' href='/files/film.mkv'>dl</a></span></div>"
         "<div><input type='checkbox' id='_all_check_0'>"
         "<a id='all' class='dl_all' href='/files/all.zip'>all</a></div>"
         "<div id='download_list_0'><a id='a' href='/files/a.mkv'>a</a>"
         "<a id='b' href='/files/b.mkv'>b</a></div>");
    type(host() + "/site.html");
    ASSERT_TRUE(settled(url("/site.html")));
    ui::WebView &web = *browser().webView;
    for (const char *id : {"one", "all", "a", "b"}) {
        const std::string element = std::string("document.getElementById('") + id + "')";
        EXPECT_EQ(web.stringByEvaluatingJavaScriptFromString(
                      "String(" + element + ".onclick).indexOf('" + url("/stophere") + "') >= 0"),
                  "true")
            << id;
        web.stringByEvaluatingJavaScriptFromString(element + ".click()");
    }
    // The page stays, and neither the files nor the stop page were asked for.
    type(host() + "/none.html");
    ASSERT_TRUE(settled(url("/none.html")));
    const std::string log = nginx_.access_log();
    EXPECT_EQ(log.find("/files/"), std::string::npos) << log;
    EXPECT_EQ(log.find("/stophere"), std::string::npos) << log;
}

TEST_F(DetectPages, TheDirectorySiteHandsOverAFileList)
{
    const std::string site = "localhost:" + std::to_string(nginx_.port());
    fnd::UserDefaults::standard().setObject(kNBDetectDirectorySiteKey, fnd::Value(site));
    const std::string xml = "<filelist><total>2</total>"
                            "<file><name>第一集.mkv</name><url>http://src.test/ep1.mkv</url>"
                            "<size>7</size></file>"
                            "<file><name>第二集.avi</name><url>http://src.test/ep2.avi</url></file>"
                            "</filelist>";
    // The site's page hands its list over only once the client said which
    // it is.
    page("dir.html", "Directory",
         "<script>function iosClientVerCallBack(v){ if (v === 2) location.href = "
         "'http://filelist/" + QZString::qz_urlEncodedString(xml) + "'; }</script><p>dir</p>");
    type(site + "/dir.html");
    ASSERT_TRUE(pump([&] { return !heard("rspCreatMutiVaveriTask:").empty(); }, 20))
        << browser().currentRequestURL << " | " << browser().strFinishedLoaWebURL << " | "
        << detect().bLogicDetecting.get();
    ASSERT_TRUE(pump([&] { return boxText() != ""; }));
    EXPECT_EQ(boxText(), "创建离线任务完成!|共创建2个离线任务，成功2个，失败0个");
    EXPECT_EQ(QZCommonKits::getCurrentMessageBox()->tag(), NBDetectAlertCreated);
    EXPECT_EQ(data().reportData->iActionPromoter, 2);

    // Without offline rights the list gets the membership offer, and no
    // summary of the earlier batch follows it.
    QZCommonKits::killCurrentMessageBox();
    data().userData->bVip = false;
    data().vaveriData->ullVaveriTotalSpace = 0;
    type(site + "/dir.html?again");
    ASSERT_TRUE(pump([&] { return heard("rspCreatMutiVaveriTask:").size() >= 2; }, 20));
    ASSERT_TRUE(pump([&] { return boxText() != ""; }));
    EXPECT_NE(boxText().find("开通会员"), std::string::npos) << boxText();
    EXPECT_EQ(boxText().find("共创建"), std::string::npos) << boxText();
}

TEST_F(DetectPages, SiteIconsFallBackToTheSiteAndAreCachedUnderTheServiceAddress)
{
    ASSERT_TRUE(std::filesystem::copy_file(NIMBRA_SOURCE_DIR "/app/resources/detect_weiso_img.png",
                                           nginx_.root() + "/favicon.ico"));
    // A favicon service that does not answer.
    const std::string service = "127.0.0.1:" + std::to_string(test_free_port());
    fnd::UserDefaults::standard().setObject(kNBDetectFaviconHostKey, fnd::Value(service));
    const std::string site = url("/some/page.html");
    auto first = HistoryCell::dequeue(*browser().mainVC->tableView);
    first->loadFavicon(site);
    EXPECT_FALSE(first->favicon->image());
    // The service fails; the site's own icon is asked for 0.1 s later.
    ASSERT_TRUE(pump([&] {
        wait(HistoryCell::kFallbackDelay);
        return first->favicon->image() != nullptr;
    }));
    EXPECT_NE(nginx_.access_log().find("GET /favicon.ico"), std::string::npos);
    const std::string key = *NBDetect::faviconServiceURL(site);
    EXPECT_EQ(key, "https://" + service + "/_/favicon?domain=" + host());
    EXPECT_EQ(ui::RemoteImageCache::shared().imageForKey(key), first->favicon->image());

    // Another row of the same site: from the cache at once.
    auto second = HistoryCell::dequeue(*browser().mainVC->tableView);
    second->loadFavicon(url("/other.html"));
    EXPECT_EQ(second->favicon->image(), first->favicon->image());
}

} // namespace
