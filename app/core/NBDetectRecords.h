// The in-app browser's records: links detected in the page on screen, the
// browsing history, the quick links, the recommended sites and the
// forbidden-URL list.
#pragma once

#include <cstdint>
#include <memory>

#include "NBRecord.h"
#include "fnd_observable.h"
#include "fnd_value.h"

// NBDetectResourceData::enumNBURLType, numbered as the engine's URL types.
enum DetectLinkKind : int32_t {
    DetectLinkGalvor = 2, // the body after the scheme is base64 text
    DetectLinkEd2k = 3,
    DetectLinkMagnet = 4,
    DetectLinkTorrent = 5, // the URL of a torrent file
};

class NBDetectResourceData : public NBRecord
{
  public:
    fnd::Value numResourceID; // the engine's id of the link (a number)
    NBText strResourceName;
    NBText strResourceURL;
    uint64_t ullResourceSize = 0;
    int32_t enumResourceType = 0; // file type number of the name
    bool bResourceDownloaded = false;
    int32_t enumNBURLType = 0;
    uint64_t ullVaveriTaskId = 0;
};

class NBDetectHistoryData : public NBRecord
{
  public:
    NBText strHistoryName;
    NBText strHistoryURL;
    NBText strHistoryDate; // "YYYYMMdd"
    bool bHistoryFolder = false;
    // Entries grouped under a folder entry; none (counts as empty) for others.
    NBList<std::shared_ptr<NBDetectHistoryData>> marHistorySubList;

    fnd::Value encodeWithCoder() const;
    static std::shared_ptr<NBDetectHistoryData> initWithCoder(const fnd::Value &archive);
};

class NBDetectQuicklinkData : public NBRecord
{
  public:
    NBText strQuicklinkName;
    NBText strQuicklinkURL;

    fnd::Value encodeWithCoder() const;
    static std::shared_ptr<NBDetectQuicklinkData> initWithCoder(const fnd::Value &archive);
};

class NBDetectRecommendedUrlData : public NBRecord
{
  public:
    int32_t iWebsiteType = 0;
    bool bSelected = false; // preselected as a quick link on a first start
    NBText strWebsiteName;
    NBText strWebsiteUrl;
    NBText strSmallIconUrl;
    NBText strBigIconUrl;
};

class NBDetectData : public NBRecord
{
  public:
    // Makes the recommended-site and forbidden-URL lists; the data manager
    // gives the four others.
    NBDetectData();

    // From a detection request until its answer; every set is told.
    fnd::Observable<bool> bLogicDetecting;
    NBList<std::shared_ptr<NBDetectResourceData>> marDetectResourceList;
    NBList<fnd::Value> marDetectResourceIDList;                        // the engine's ids (numbers)
    NBList<std::shared_ptr<NBDetectHistoryData>> marDetectHistoryList; // latest first
    NBList<std::shared_ptr<NBDetectQuicklinkData>> marDetectQuicklinkList; // newest last
    // Set each time the quick links are stored; every set is told.
    fnd::Observable<uint32_t> uQuicklinkCount;
    NBList<std::shared_ptr<NBDetectRecommendedUrlData>> marDetectRecommendedUrlList;
    NBList<std::string> marDetectForbidenUrlList;
    uint64_t ullVaveriTaskIdCreated = 0;
};
