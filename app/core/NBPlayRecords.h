// The item the player is about to play or plays (whatever it comes from),
// its subtitles, and the user's cloud-play history with the tables that
// map it onto the history screen's sections.
#pragma once

#include <cstdint>
#include <memory>

#include "NBRecord.h"
#include "fnd_value.h"

// Where an item comes from (NBPlayData::iPlayType).
enum PlayType : int32_t {
    PlayTypeCloud = 0, // an offline task's video or a cloud-play history item
    PlayTypeLocal = 1, // a local download or a cloud-box file
    PlayTypeLanShare = 2,
};

// NBPlayData::movieType.
enum MovieKind : int32_t {
    MovieKindOnline = 0, // play URLs per definition and a cookie
    MovieKindLocal = 1,  // strLocalUrl
};

// NBPlayDataSubTitle::uSubTitleState; at most one subtitle of a list is loaded.
enum SubtitleState : int32_t {
    SubtitleNotLoaded = 0,
    SubtitleDownloading = 1,
    SubtitleLoaded = 2,
};

// How long ago a history item was last played (NBVodCellData::enumCellDataSection).
enum VodAgeSection : int32_t {
    VodAgeOverMonth = 0, // more than 30 days
    VodAgeOver3Weeks = 1,
    VodAgeOver2Weeks = 2,
    VodAgeOverWeek = 3,
    VodAgeThisWeek = 4, // within 7 days, before yesterday
    VodAgeYesterday = 5,
    VodAgeToday = 6, // today, or in the future
};

class NBPlayDataSubTitle : public NBRecord
{
  public:
    NBText strSubTitleName;
    NBText strScid;
    NBText strUrl;
    int32_t uSubTitleState = SubtitleNotLoaded;
    NBText strPath;

    fnd::Value encodeWithCoder() const;
    static std::shared_ptr<NBPlayDataSubTitle> initWithCoder(const fnd::Value &archive);
};

class NBPlayData : public NBRecord
{
  public:
    NBText strOrignUrl;
    NBText strLocalUrl;
    NBText strHighUrl;
    NBText strNormalUrl;
    uint64_t ullNormalSize = 0;
    uint64_t ullHighSize = 0;
    uint64_t ullCurrentSize = 0;
    NBText strCookie;
    uint64_t ullUrlHash = 0;
    int32_t iTransWaitTime = 0;
    int32_t iVideoStartTime = 0;
    int32_t iVideoEndTime = 0;
    NBText strVideoName;
    NBText strBtTaskName;
    int32_t movieType = MovieKindOnline;
    float fVideoTotalTime = 0;
    float fVideoCurrentTime = 0;
    bool bIsBt = false;
    uint32_t uBtIndex = 0;
    NBText strInfoHash;
    NBText strBtOriginUrl;
    bool bTransWaitOver24Hours = false;
    NBText strGcid;
    NBText strCid;
    uint64_t ullFileSize = 0;
    NBList<std::shared_ptr<NBPlayDataSubTitle>> marSubTitles;
    NBText strCurrentUrl;
    NBList<std::shared_ptr<NBPlayDataSubTitle>> marLocalSubTitles;
    uint32_t uSelectedSubtileIndex = 0;
    int32_t iPlayType = PlayTypeCloud;
    NBList<std::string> marBigScreenSnptUrl;
    NBText strVodServerHost;
    uint32_t uVodTaskId = 0;

    // Before every new item: clears what describes the item, empties the
    // subtitle and screenshot lists in place, and keeps the cookie, the
    // stream sizes, the info hash, the play task id and the local subtitles.
    void resetProperties();
};

class NBVodCellData : public NBRecord
{
  public:
    NBText strFileName;
    uint64_t ullFileSize = 0;
    uint64_t ullUrlHash = 0;
    NBText strOrignUrl;
    int32_t iVideoTime = 0;
    NBText strPlayTime;   // "yyyy-MM-dd HH:mm:ss"
    NBText strCreateTime; // same form
    NBText strGcid;
    NBText strCid;
    NBText strBigShotUrl;
    bool bIsBt = false;
    uint64_t ullMainUrlHash = 0;
    NBText strInfoHash;
    uint32_t uBtIndex = 0;
    int32_t enumCellDataSection = VodAgeOverMonth; // not archived

    // The small screenshot's URL, asked of the thumbnail module on first read.
    NBText strSmallShotUrl();
    void setStrSmallShotUrl(NBText url) { strSmallShotUrl_ = std::move(url); }

    // Archives the held values: a screenshot URL never read stays absent.
    fnd::Value encodeWithCoder() const;
    static std::shared_ptr<NBVodCellData> initWithCoder(const fnd::Value &archive);

  private:
    NBText strSmallShotUrl_;
};

// A row of the history screen.
struct NBIndexPath {
    int32_t section = 0;
    int32_t row = 0;
    auto operator<=>(const NBIndexPath &) const = default;
};

class NBVodData : public NBRecord
{
  public:
    NBList<std::shared_ptr<NBVodCellData>> marVodList;
    NBMap<NBIndexPath, int32_t> mdicVodListIndexForIndexPath; // row to index in marVodList
    NBMap<int32_t, int32_t> mdicRowsForSection;
    NBList<std::shared_ptr<NBVodCellData>> marSubFileList;
    int32_t iTaskNum = 0;
};
