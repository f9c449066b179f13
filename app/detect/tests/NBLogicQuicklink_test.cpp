// Quick links and browsing history as the browser's screens use them: the
// duplicate rule, the 21 newest visits, what survives a reload from the
// user defaults, the first-use links, the removal event and the site
// pictures.
#include <gtest/gtest.h>

#include <cstdlib>

#include "NBLogicQuicklink.h"
#include "NBReply.h"
#include "NBSupportCore.h"
#include "fnd_file_manager.h"
#include "fnd_user_defaults.h"
#include "temp_dir.h"
#include "ui_remote_image.h"

namespace
{

// Runs the quick link logic on a new data manager and a temporary home folder. The lists live in
// memory and in the user defaults; reload() drops the first and reads the second, so a check after
// it sees what was really stored.
class Quicklinks : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        fnd::setHomeDirectory(home_.path());
        fnd::UserDefaults::setStandardPath("");
        data_ = std::make_shared<NBDataManager>();
        NBSupportCore::shareSupportCore()->dataManager = data_;
        // The file index is read while the event is being raised, so the recorded pair shows which
        // link the event was about.
        logic_ = std::make_shared<NBLogicQuicklink>(
            [this](int32_t e) { events_.emplace_back(e, data_->reportData->iActionFileIndex); });
    }

    // A fresh start: the lists in memory emptied, then loaded from the store.
    void reload()
    {
        logic_->clearQuicklinkListDataFromCache();
        logic_->getQuicklinkListDataToCache();
        logic_->clearHistoryListFromCache();
        logic_->getHistoryListToCache();
    }

    std::vector<std::string> urls() const
    {
        std::vector<std::string> out;
        for (const auto &link : *data_->detectData->marDetectQuicklinkList)
            out.push_back(link->strQuicklinkURL.value_or(""));
        return out;
    }
    std::vector<std::string> visits() const
    {
        std::vector<std::string> out;
        for (const auto &visit : *data_->detectData->marDetectHistoryList)
            out.push_back(visit->strHistoryURL.value_or(""));
        return out;
    }

    TempDir home_;
    std::shared_ptr<NBDataManager> data_;
    std::shared_ptr<NBLogicQuicklink> logic_;
    std::vector<std::pair<int32_t, int32_t>> events_; // (event, iActionFileIndex)
};

TEST_F(Quicklinks, UrlsCompareWithATrailingSlashAndExactCase)
{
    EXPECT_EQ(logic_->addQuicklinkWithParam("Site", "http://site.test"), 0);
    EXPECT_EQ(logic_->addQuicklinkWithParam("Again", "http://site.test/"),
              kNBQuicklinkErrorDuplicate);
    EXPECT_EQ(logic_->addQuicklinkWithParam("Caps", "http://SITE.test"), 0);
    EXPECT_TRUE(logic_->linkAlreadyFavored("http://site.test"));
    EXPECT_EQ(data_->detectData->uQuicklinkCount.get(), 2u);

    reload();
    EXPECT_EQ(urls(), (std::vector<std::string>{"http://site.test/", "http://SITE.test/"}));

    // Removal adds the slash as well, so the form typed without it finds the stored link.
    logic_->removeFavoredLink("http://site.test");
    EXPECT_EQ(urls(), std::vector<std::string>{"http://SITE.test/"});
    EXPECT_EQ(events_, (std::vector<std::pair<int32_t, int32_t>>{{25, 0}}));
    reload();
    EXPECT_EQ(urls(), std::vector<std::string>{"http://SITE.test/"});
    logic_->removeQuicklinkByIndex(5); // past the end: nothing
    EXPECT_EQ(events_.size(), 1u);
}

TEST_F(Quicklinks, HistoryKeepsTheNewest21AndARevisitMovesToTheFront)
{
    // 22 visits are one more than the capacity of 21: page 1 drops out, page 22 is at the front
    // and page 2 at the back.
    for (int i = 1; i <= 22; i++)
        logic_->addHistoryWithParam("Page", "http://p.test/" + std::to_string(i));
    ASSERT_EQ(visits().size(), kNBHistoryCapacity);
    EXPECT_EQ(visits().front(), "http://p.test/22");
    EXPECT_EQ(visits().back(), "http://p.test/2") << "the oldest visit leaves";

    auto old = logic_->existInHistoryListWithStrUrl("http://p.test/5");
    ASSERT_TRUE(old);
    // The lookup returns the stored visit, not a copy. The made-up date therefore shows below that
    // a revisit moves the old entry and keeps its name and date.
    old->strHistoryDate = "19990101";
    logic_->addHistoryWithParam("New title", "http://p.test/5");
    EXPECT_EQ(visits().front(), "http://p.test/5");
    EXPECT_EQ(data_->detectData->marDetectHistoryList->front()->strHistoryName, "Page");
    EXPECT_EQ(data_->detectData->marDetectHistoryList->front()->strHistoryDate, "19990101");

    // The move alone is not stored; the next visit stores both.
    reload();
    EXPECT_EQ(visits().front(), "http://p.test/22");
    // The reload undid the earlier move, so page 5 moves to the front again. Adding page 23 then
    // writes the whole list, with 23 before 5.
    logic_->addHistoryWithParam("Page", "http://p.test/5");
    logic_->addHistoryWithParam("Page", "http://p.test/23");
    reload();
    EXPECT_EQ(visits()[0], "http://p.test/23");
    EXPECT_EQ(visits()[1], "http://p.test/5");

    logic_->removeAllHistory();
    reload();
    EXPECT_TRUE(visits().empty());
}

TEST_F(Quicklinks, VisitDayIsTheCalendarDayInTheDeviceTimeZone)
{
    const char *saved = std::getenv("TZ");
    // The value is copied because a later setenv may invalidate the pointer that getenv returned.
    std::string before = saved ? saved : "";
    setenv("TZ", "Asia/Shanghai", 1);
    // The C library reads TZ again at tzset(); without the call the old zone could stay in use.
    tzset();
    // 2024-12-30 00:30 in Shanghai; its week belongs to 2025.
    EXPECT_EQ(NBLogicQuicklink::visitDate(1735489800), "20241230");
    // 2024-12-29 23:30 UTC is already the 30th there.
    EXPECT_EQ(NBLogicQuicklink::visitDate(1735515000), "20241230");
    if (saved)
        setenv("TZ", before.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(Quicklinks, FirstUseStartsWithTheSelectedRecommendedSites)
{
    auto site = [](const char *name, const char *url, bool selected) {
        auto s = std::make_shared<NBDetectRecommendedUrlData>();
        s->strWebsiteName = name;
        s->strWebsiteUrl = url;
        s->bSelected = selected;
        return s;
    };
    // One and Three are selected and Two is not, so the first use has to give two links, in this
    // order and with the slash added where it is missing.
    data_->detectData->marDetectRecommendedUrlList->assign(
        {site("One", "http://one.test", true), site("Two", "http://two.test", false),
         site("Three", "http://three.test/", true)});

    data_->appData->bFirstUsed = false;
    NBNotificationCenter::postNotificationName("rspGetRecommendUrl:", fnd::Value(), nullptr);
    EXPECT_TRUE(urls().empty());

    data_->appData->bFirstUsed = true;
    NBNotificationCenter::postNotificationName("rspGetRecommendUrl:", fnd::Value(), nullptr);
    EXPECT_EQ(urls(), (std::vector<std::string>{"http://one.test/", "http://three.test/"}));
    EXPECT_TRUE(logic_->linkIsRecommended("http://two.test/"));

    // Stored links win over the recommended ones.
    logic_->removeQuicklinkByIndex(0);
    // Removing the first link stored the rest, and this empties only the memory. The notification
    // then has to bring back Three from the store, not One and Three from the recommended sites.
    logic_->clearQuicklinkListDataFromCache();
    NBNotificationCenter::postNotificationName("rspGetRecommendUrl:", fnd::Value(), nullptr);
    EXPECT_EQ(urls(), std::vector<std::string>{"http://three.test/"});
}

TEST_F(Quicklinks, SitePictureIsFoundUnderTheUrlOrItsWwwForm)
{
    auto picture = ui::Image::withColor(ui::Color{1, 0, 0, 1}, ui::Size{4, 4});
    // The picture is stored under the www form with a slash, so the first lookup has to add both
    // and the second one just the slash.
    ui::RemoteImageCache::shared().setImage("http://www.site.test/", picture);
    EXPECT_EQ(logic_->screenshotFromWebsite("http://site.test"), picture);
    EXPECT_EQ(logic_->screenshotFromWebsite("http://www.site.test"), picture);
    EXPECT_EQ(logic_->screenshotFromWebsite("http://www.other.test/"), nullptr);
    EXPECT_EQ(logic_->screenshotFromWebsite("no-scheme"), nullptr);
    // The picture cache is shared by the process, so it is emptied for the tests that follow.
    ui::RemoteImageCache::shared().removeAll();
}

} // namespace
