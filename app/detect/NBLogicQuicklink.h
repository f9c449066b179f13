// The in-app browser's quick links (favourite sites on the start page) and
// browsing history: both lists live in NBDetectData and are stored whole as
// keyed archives in the user defaults after each change. On the first run
// of a version the quick links start as the selected recommended sites.
// Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "NBDetectRecords.h"
#include "fnd_object.h"
#include "ui_image.h"

inline constexpr const char *kNBDetectQuicklinkDataKey = "NB_DetectQuicklinkData_Key";
inline constexpr const char *kNBDetectHistoryDataKey = "NB_DetectHistoryData_Key";
// addQuicklinkWithParam's answer for a URL that already is a quick link.
inline constexpr int32_t kNBQuicklinkErrorDuplicate = -17;
// The history keeps this many visits, newest first.
inline constexpr size_t kNBHistoryCapacity = 21;

class NBLogicQuicklink : public fnd::Object
{
  public:
    // sendUsageEvent raises a usage event (removals raise 25). Observes the
    // recommended-sites answers for the object's whole life.
    explicit NBLogicQuicklink(std::function<void(int32_t event)> sendUsageEvent);
    ~NBLogicQuicklink() override;

    // 0 when added at the end and stored; -17 when the URL is one already.
    int32_t addQuicklinkWithParam(const std::string &name, const std::string &url);
    void removeQuicklinkByIndex(size_t index);
    void exchangeQuicklinkAtIndex(size_t first, size_t second);
    bool linkAlreadyFavored(const std::string &url) const;
    void removeFavoredLink(const std::string &url);
    bool linkIsRecommended(const std::string &url) const;
    // Loads the stored list when the one in memory is empty.
    void getQuicklinkListDataToCache();
    void clearQuicklinkListDataFromCache();
    // Mirrors the count into uQuicklinkCount, then stores the list.
    void saveQuicklinkData();

    // Records a visit to a page the browser finished loading.
    void addHistoryWithParam(const std::string &title, const std::string &address);
    void removeAllHistory();
    void getHistoryListToCache();
    void clearHistoryListFromCache();
    void saveDetectHistoryData();
    std::shared_ptr<NBDetectHistoryData> existInHistoryListWithStrUrl(const std::string &url) const;
    std::shared_ptr<NBDetectHistoryData>
    historyDataFolderContainDate(const std::string &date) const;
    size_t countOfHistoryData() const;

    // A cached picture of the site (stored under its URL, or under its
    // "www." form), or none.
    ui::ImagePtr screenshotFromWebsite(const std::string &url) const;

    // "yyyyMMdd" of a moment in the device's time zone: the visit day.
    static std::string visitDate(double unixSeconds);
    // A URL compared here ends with "/".
    static std::string normalizedUrl(const std::string &url);

  private:
    void rspGetRecommendUrl();

    std::function<void(int32_t)> send_usage_event_;
};
