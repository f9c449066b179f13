// The history's age sections and the table maps of the history screen.
// Days are the calendar days of the device's time zone. Pure functions of
// their arguments; the caller gives "now" from the application clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "NBPlayRecords.h"

// Seconds since 1970 of a local "yyyy-MM-dd HH:mm:ss"; none when the text
// is missing or is not exactly that form.
std::optional<double> NBVodDateFromString(const NBText &text);
// The VodAgeSection of a play time at now.
int32_t NBVodAgeSectionOf(double date, double now);
// The play time's section at now; a missing or unreadable play time is
// taken as older than a month.
int32_t NBVodSectionOfPlayTime(const NBText &playTime, double now);
// "今天", "昨天", "%d月%d日" (month and day of date), "一周前" ...
std::string NBVodSectionTitle(int32_t section, double date);
// Rebuilds mdicVodListIndexForIndexPath and mdicRowsForSection: a new table
// section wherever the age section changes and, among the items of this
// week, wherever the calendar day changes.
void NBVodUpdateListIndex(NBVodData &vod);
// The title of table section s at now; none for a section without rows.
std::optional<std::string> NBVodTitleForSection(const NBVodData &vod, int32_t section, double now);
