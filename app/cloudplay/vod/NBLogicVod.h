// The cloud-play logic: the signed-in user's cloud-play history (pages of
// 30, saved per user for the offline case, grouped into age sections on
// the application clock), the files of a BT task in it, deleting and adding
// records; and opening a video: the last play position, the play URLs
// through the engine (after a hub lookup of the ids when they are missing),
// the transcoding check, the cancel, recording the position reached, the
// subtitles with a cache per video and the screenshots along it. It works
// through the cloud-play API (NBVodInterface) and answers by reply
// notifications. Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "NBPlayRecords.h"
#include "NBTaskRecords.h"
#include "NBVodEngine.h"
#include "fnd_object.h"
#include "fnd_value.h"

// The saved list (one per device, owned by one user name).
inline constexpr const char *kNBVodListKey = "NB_VodData_VodList_Key";
inline constexpr const char *kNBVodTaskNumKey = "NB_VodData_TaskNum_Key";
inline constexpr const char *kNBVodUsernameKey = "NB_VodData_Username";
// gcid text to the archive of that video's subtitle list.
inline constexpr const char *kNBVodSubTitleCacheKey = "cacheForSubTitles";
// How often a play-URL request may come back "not ready" with a
// transcoding check that has no wait and known ids before the open fails.
inline constexpr int kNBVodMaxTransRounds = 3;

// What cloud play asks of the offline feature, filled by the composition
// root; an absent link is not called.
struct NBVodLinks {
    // The user's offline task whose source is url (percent-escaped), or
    // null.
    std::function<std::shared_ptr<NBVaveriCellData>(const std::string &url)> offlineTaskByOriginUrl;
};

class NBLogicVod : public fnd::Object
{
  public:
    NBLogicVod();

    NBVodLinks links;

    // The engine (the engine manager's unless a test sets its own).
    void setEngine(std::shared_ptr<NBVodEngine> engine) { engine_ = std::move(engine); }
    // The application clock in seconds since 1970 (the wall clock unless set).
    void setNow(std::function<double()> now) { now_ = std::move(now); }
    double now() const;

    bool bIsRefreshing() const { return bIsRefreshing_; }
    bool bUICanceled() const { return bUICanceled_; }

    // ---- the history ----------------------------------------------------------------
    void reqVodRefreshDown();
    void reqVodRefreshUp();
    void reqVodOpenBtTask(uint32_t index);
    void reqDeleteTask(uint32_t index);
    void reqGetScreenShot(uint32_t index, bool inBt);
    void reqAddVodFile();
    std::optional<std::string> titleForVodDataListSection(uint32_t section) const;
    int32_t vodCellDataSectionForDate(double date) const;
    std::optional<double> dateFromVodCellDateString(const NBText &text) const;

    // ---- opening a video ------------------------------------------------------------
    void reqOpenVodVideo(uint32_t index, bool inBt, uint32_t btFolderIndex);
    // Starts every open (the offline logic's too): clears an earlier cancel.
    void reqQueryPlayPos();
    void reqGetVodUrl();
    void reqTransWait();
    // Ends the open under way: no later step of it answers or goes on.
    void cancelActon();
    void reqRecordePlayPos();
    void reqGetSubTitle();
    void reqGetScreenSnpt();

    // ---- answers of the cloud-play API (nil or an error) -----------------------------------
    void responsePlayList(const fnd::Value &answer);
    void responseOpenBt(const fnd::Value &answer);
    void responseDeleteTask(const fnd::Value &answer);
    void responseAddVodFile(const fnd::Value &answer);
    void responseQueryPlayPos(const fnd::Value &answer);
    void responseRecordePlayPos(const fnd::Value &answer);
    void responseTransWait(const fnd::Value &answer);
    void responseGetSubTitle(const fnd::Value &answer);
    void responseGetScreenSnpt(const fnd::Value &) {}

  private:
    void updateVodListIndexDictionary();
    void saveVodDataToLocalStorage();
    void getVodDataFromLocalStorage();
    void requestPage(int32_t promoter, int32_t offset);
    void requestGetGcidInfoByUrl(const std::string &url);
    void responseGetVodUrl(const NBVodUrlAnswer &answer);
    void post(const std::string &name, const fnd::Value &parameter);
    void failOpen(const fnd::Value &error);

    std::shared_ptr<NBVodEngine> engine_;
    std::function<double()> now_;
    bool bIsRefreshing_ = false;
    bool bUICanceled_ = false;
    // The record whose delete is under way, by its hash (the list may have
    // changed by the time the answer comes).
    bool deletingIsBt_ = false;
    std::string deletingHash_;
    // Transcoding rounds of the open under way.
    int transRounds_ = 0;
};
