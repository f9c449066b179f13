// The history's age sections and the history screen's table maps, in a
// fixed time zone so that calendar days are the same on every machine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "NBVodSections.h"

namespace
{

// Date texts are read as local time, so the zone is fixed before each test and put back afterwards
// for other tests in the same process.
class NBVodSections : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        const char *tz = getenv("TZ");
        // Copied into a string, because the setenv below may invalidate the pointer that getenv
        // returned.
        savedTz_ = tz ? std::optional<std::string>(tz) : std::nullopt;
        setenv("TZ", "Asia/Shanghai", 1);
        // Makes the C library take up the changed TZ.
        tzset();
    }
    void TearDown() override
    {
        if (savedTz_)
            setenv("TZ", savedTz_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    // The text must be a valid date, since the result is dereferenced without a check.
    static double at(const char *text) { return *NBVodDateFromString(std::string(text)); }

    // The section is worked out here from the given now, because NBVodUpdateListIndex receives no
    // time and can only group by what the items already hold. A null playTime leaves the time
    // missing.
    static std::shared_ptr<NBVodCellData> item(const char *playTime, double now)
    {
        auto cell = std::make_shared<NBVodCellData>();
        if (playTime)
            cell->strPlayTime = std::string(playTime);
        cell->enumCellDataSection = NBVodSectionOfPlayTime(cell->strPlayTime, now);
        return cell;
    }
    static std::vector<std::string> titles(const NBVodData &vod, double now)
    {
        std::vector<std::string> out;
        for (int32_t s = 0; s < static_cast<int32_t>(vod.mdicRowsForSection->size()); ++s)
            out.push_back(NBVodTitleForSection(vod, s, now).value_or("<none>"));
        return out;
    }

    // Empty when TZ was not set at all, which TearDown restores by unsetting it rather than by
    // setting an empty text.
    std::optional<std::string> savedTz_;
};

} // namespace

TEST_F(NBVodSections, DatesReadOnlyInTheirOneForm)
{
    EXPECT_TRUE(NBVodDateFromString(std::string("2026-12-14 08:30:00")));
    for (const char *bad : {"", "2026-12-14", "2026-12-14 08:30", "2026-13-01 00:00:00",
                            "2026-12-14T08:30:00", "2026-12-14 08:30:00x", "yyyy-MM-dd HH:mm:ss"})
        EXPECT_FALSE(NBVodDateFromString(std::string(bad))) << bad;
    EXPECT_FALSE(NBVodDateFromString(std::nullopt));
    EXPECT_EQ(at("2026-12-14 00:00:00") - at("2026-12-13 00:00:00"), 86400);
}

// Nine items give eight sections. Within the week each day gets its own title; older items go by
// whole weeks, so 10, 16 and 25 days give one, two and three weeks, and 40 days a month.
TEST_F(NBVodSections, EightSectionsOfTheAgeRules)
{
    double now = at("2026-12-14 12:00:00");
    NBVodData vod;
    vod.marVodList = nb_newList<std::shared_ptr<NBVodCellData>>(10);
    for (const char *t : {"2026-12-14 09:00:00", "2026-12-13 23:59:59", "2026-12-11 10:00:00",
                          "2026-12-11 08:00:00", "2026-12-09 10:00:00", "2026-12-04 10:00:00",
                          "2026-11-28 10:00:00", "2026-11-19 10:00:00", "2026-11-04 10:00:00"})
        vod.marVodList->push_back(item(t, now));
    NBVodUpdateListIndex(vod);
    EXPECT_EQ(titles(vod, now), (std::vector<std::string>{"今天", "昨天", "12月11日", "12月9日",
                                                          "一周前", "两周前", "三周前", "一个月前"}));
    // The two items of 11 December share a section.
    EXPECT_EQ((*vod.mdicRowsForSection)[2], 2);
    // Sections 0 and 1 hold one item each, so row 1 of section 2 is list index 1 + 1 + 1 = 3. The
    // parentheses keep the macro from splitting its argument at the comma.
    EXPECT_EQ((*vod.mdicVodListIndexForIndexPath)[(NBIndexPath{2, 1})], 3);
    EXPECT_EQ((*vod.mdicVodListIndexForIndexPath)[(NBIndexPath{3, 0})], 4);
}

// Yesterday goes by the calendar: 20 minutes across midnight are enough. The week goes by elapsed
// time, where one second past 7 days changes the section. The last case is 30 days and one second.
TEST_F(NBVodSections, AgeRulesAtTheirEdges)
{
    struct Case {
        const char *now, *played;
        int32_t section;
    } cases[] = {
        // The day before across a month and a year.
        {"2026-12-01 00:10:00", "2026-11-30 23:50:00", VodAgeYesterday},
        {"2027-01-01 08:00:00", "2026-12-31 08:00:00", VodAgeYesterday},
        {"2026-12-14 00:00:01", "2026-12-14 00:00:00", VodAgeToday},
        {"2026-12-14 10:00:00", "2026-12-15 10:00:00", VodAgeToday}, // in the future
        {"2026-12-14 10:00:00", "2026-12-07 10:00:00", VodAgeThisWeek}, // exactly 7 days
        {"2026-12-14 10:00:00", "2026-12-07 09:59:59", VodAgeOverWeek},
        {"2026-12-31 10:00:00", "2026-12-01 09:59:59", VodAgeOverMonth},
    };
    // The play time is the first argument, although the table lists now first.
    for (const Case &c : cases)
        EXPECT_EQ(NBVodAgeSectionOf(at(c.played), at(c.now)), c.section) << c.now << " " << c.played;
}

// Only neighbours share a section, so the list order is kept and the same title can appear twice.
TEST_F(NBVodSections, SectionsRepeatAndUnknownTimes)
{
    double now = at("2026-12-14 12:00:00");
    NBVodData vod;
    vod.marVodList = nb_newList<std::shared_ptr<NBVodCellData>>(4);
    // Today, a month ago, today again: three sections.
    vod.marVodList->push_back(item("2026-12-14 09:00:00", now));
    vod.marVodList->push_back(item("2026-10-01 09:00:00", now));
    vod.marVodList->push_back(item("2026-12-14 08:00:00", now));
    vod.marVodList->push_back(item(nullptr, now));
    NBVodUpdateListIndex(vod);
    EXPECT_EQ(titles(vod, now), (std::vector<std::string>{"今天", "一个月前", "今天", "未知时间"}));

    NBVodData empty;
    empty.marVodList = nb_newList<std::shared_ptr<NBVodCellData>>(0);
    NBVodUpdateListIndex(empty);
    // The map exists even for an empty list, so a caller can ask for its size.
    EXPECT_TRUE(empty.mdicRowsForSection->empty());
    EXPECT_FALSE(NBVodTitleForSection(empty, 0, now));
    // The list has sections 0 to 3; a number past them gives no title.
    EXPECT_FALSE(NBVodTitleForSection(vod, 9, now));
}
