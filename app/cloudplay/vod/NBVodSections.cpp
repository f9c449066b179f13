/*
 * Turns play times into age sections and lays the history list out as table sections and rows.
 * NBVodUpdateListIndex groups items by the section already stored in each, so enumCellDataSection
 * must be set before it runs. The titles read the two maps it fills, so it must run again when the
 * list changes. A title takes the play time of its section's first row and ages it afresh at now.
 * No state is kept here between calls.
 */
#include "NBVodSections.h"

#include <cstdio>
#include <ctime>

namespace
{

struct Day {
    int year, month, day;
    bool operator==(const Day &) const = default;
};

Day localDay(double seconds)
{
    time_t t = static_cast<time_t>(seconds);
    struct tm tm {};
    localtime_r(&t, &tm);
    return {tm.tm_year, tm.tm_mon, tm.tm_mday};
}

// The calendar day before the day of seconds (across months and years).
Day dayBefore(double seconds)
{
    time_t t = static_cast<time_t>(seconds);
    struct tm tm {};
    localtime_r(&t, &tm);
    // On the first of a month this gives day 0, which mktime turns into the last day of the month
    // before: 1 March becomes 28 or 29 February.
    tm.tm_mday -= 1;
    tm.tm_hour = 12; // away from a daylight-saving change at midnight
    tm.tm_isdst = -1;
    time_t back = mktime(&tm);
    return localDay(static_cast<double>(back));
}

} // namespace

std::optional<double> NBVodDateFromString(const NBText &text)
{
    if (!text || text->size() != 19)
        return std::nullopt;
    struct tm tm {};
    int consumed = 0;
    // %n stores how many characters were read, and it must be all 19: "2026-1-14 10:00:00x" fills
    // six fields but stops at 18.
    if (sscanf(text->c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
               &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &consumed) != 6 ||
        consumed != 19)
        return std::nullopt;
    if (tm.tm_mon < 1 || tm.tm_mon > 12 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 ||
        tm.tm_min > 59 || tm.tm_sec > 60 || tm.tm_hour < 0 || tm.tm_min < 0 || tm.tm_sec < 0)
        return std::nullopt;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    tm.tm_isdst = -1;
    time_t t = mktime(&tm);
    if (t == static_cast<time_t>(-1))
        return std::nullopt;
    return static_cast<double>(t);
}

int32_t NBVodAgeSectionOf(double date, double now)
{
    // The limits are 30, 21, 14 and 7 days in seconds, longest first so that the first match is
    // the right one. Exactly 7 days falls through to the calendar tests.
    double age = now - date;
    if (age > 2592000)
        return VodAgeOverMonth;
    if (age > 1814400)
        return VodAgeOver3Weeks;
    if (age > 1209600)
        return VodAgeOver2Weeks;
    if (age > 604800)
        return VodAgeOverWeek;
    // A time ahead of now counts as today. At 00:30 an item played at 23:50 is 40 minutes old but
    // belongs to yesterday, as days are compared, not hours.
    if (date > now || localDay(date) == localDay(now))
        return VodAgeToday;
    if (localDay(date) == dayBefore(now))
        return VodAgeYesterday;
    return VodAgeThisWeek;
}

int32_t NBVodSectionOfPlayTime(const NBText &playTime, double now)
{
    auto date = NBVodDateFromString(playTime);
    return date ? NBVodAgeSectionOf(*date, now) : VodAgeOverMonth;
}

std::string NBVodSectionTitle(int32_t section, double date)
{
    switch (section) {
    case VodAgeOver3Weeks:
        return "三周前";
    case VodAgeOver2Weeks:
        return "两周前";
    case VodAgeOverWeek:
        return "一周前";
    case VodAgeYesterday:
        return "昨天";
    case VodAgeToday:
        return "今天";
    case VodAgeThisWeek: {
        Day d = localDay(date);
        return std::to_string(d.month + 1) + "月" + std::to_string(d.day) + "日";
    }
    default:
        return "一个月前";
    }
}

void NBVodUpdateListIndex(NBVodData &vod)
{
    if (!vod.mdicVodListIndexForIndexPath)
        vod.mdicVodListIndexForIndexPath = nb_newMap<NBIndexPath, int32_t>();
    if (!vod.mdicRowsForSection)
        vod.mdicRowsForSection = nb_newMap<int32_t, int32_t>();
    auto &map = *vod.mdicVodListIndexForIndexPath;
    auto &rows = *vod.mdicRowsForSection;
    map.clear();
    rows.clear();
    if (!vod.marVodList)
        return;
    const auto &list = *vod.marVodList;
    // 999 means no item came before. Two items of today, then this week's 12-10 and 12-09, give
    // sections of 2, 1 and 1 rows, with item 3 at section 2, row 0.
    int32_t s = 0, r = 0, previous = 999;
    std::optional<std::string> previousDay;
    for (size_t i = 0; i < list.size(); ++i) {
        const NBVodCellData &item = *list[i];
        int32_t a = item.enumCellDataSection;
        if (previous != 999 && a != previous) {
            rows[s] = r;
            ++s;
            r = 0;
        }
        if (a == VodAgeThisWeek) {
            std::optional<std::string> day;
            if (item.strPlayTime && item.strPlayTime->size() > 10)
                day = item.strPlayTime->substr(0, 10);
            if (day && previousDay && !previousDay->empty() && *day != *previousDay) {
                rows[s] = r;
                ++s;
                r = 0;
            }
            previousDay = day;
        }
        map[NBIndexPath{s, r}] = static_cast<int32_t>(i);
        ++r;
        // Row counts are written when a section closes; nothing follows the last item to close its
        // section, so it is done here.
        if (i + 1 == list.size())
            rows[s] = r;
        previous = a;
    }
}

std::optional<std::string> NBVodTitleForSection(const NBVodData &vod, int32_t section, double now)
{
    if (!vod.marVodList || vod.marVodList->empty() || !vod.mdicRowsForSection)
        return std::nullopt;
    auto rows = vod.mdicRowsForSection->find(section);
    if (rows == vod.mdicRowsForSection->end() || rows->second == 0)
        return std::nullopt;
    int32_t index = 0;
    if (vod.mdicVodListIndexForIndexPath) {
        auto at = vod.mdicVodListIndexForIndexPath->find(NBIndexPath{section, 0});
        if (at != vod.mdicVodListIndexForIndexPath->end())
            index = at->second;
    }
    // The maps may have been built from a longer list, so the index is checked before use.
    if (index < 0 || static_cast<size_t>(index) >= vod.marVodList->size())
        return std::nullopt;
    const NBText &playTime = (*vod.marVodList)[static_cast<size_t>(index)]->strPlayTime;
    auto date = NBVodDateFromString(playTime);
    // A play time that is missing, or that does not read as a date.
    if (!date)
        return std::string("未知时间");
    return NBVodSectionTitle(NBVodAgeSectionOf(*date, now), *date);
}
