/*
 * Turns subtitles and cloud-play history items into keyed dictionaries and back, and clears the
 * play item for its next use. Each encodeWithCoder is paired with an initWithCoder that reads the
 * same keys, so a key or its kind must change on both sides or the value is lost on reading.
 * Decoding does not fail: it fills a new record, and a missing key leaves a text absent or a
 * number 0.
 */
#include "NBPlayRecords.h"

#include "NBArchive.h"
#include "NBCoreServices.h"

// ---- NBPlayDataSubTitle ---------------------------------------------------------------
// The name's key alone has no leading underscore.

fnd::Value NBPlayDataSubTitle::encodeWithCoder() const
{
    fnd::Dictionary a;
    NBArchive::putText(a, "strSubTitleName", strSubTitleName);
    NBArchive::putText(a, "_strScid", strScid);
    NBArchive::putText(a, "_strUrl", strUrl);
    NBArchive::putText(a, "_strPath", strPath);
    NBArchive::putInteger(a, "_uSubTitleState", uSubTitleState);
    return fnd::Value(std::move(a));
}

std::shared_ptr<NBPlayDataSubTitle> NBPlayDataSubTitle::initWithCoder(const fnd::Value &a)
{
    auto r = std::make_shared<NBPlayDataSubTitle>();
    r->strSubTitleName = NBArchive::text(a, "strSubTitleName");
    r->strScid = NBArchive::text(a, "_strScid");
    r->strUrl = NBArchive::text(a, "_strUrl");
    r->strPath = NBArchive::text(a, "_strPath");
    r->uSubTitleState = NBArchive::integer(a, "_uSubTitleState");
    return r;
}

// ---- NBPlayData ---------------------------------------------------------------------------

void NBPlayData::resetProperties()
{
    // The list holds the members' addresses, so reset() acts on the members themselves. Each text
    // becomes absent, not "".
    for (NBText *text :
         {&strOrignUrl, &strLocalUrl, &strHighUrl, &strNormalUrl, &strVideoName, &strBtTaskName,
          &strGcid, &strCid, &strCurrentUrl, &strVodServerHost, &strBtOriginUrl})
        text->reset();
    ullUrlHash = 0;
    iTransWaitTime = 0;
    iVideoStartTime = 0;
    iVideoEndTime = 0;
    fVideoTotalTime = 0;
    bIsBt = false;
    uBtIndex = 0;
    bTransWaitOver24Hours = false;
    ullFileSize = 0;
    movieType = MovieKindOnline;
    fVideoCurrentTime = 0;
    uSelectedSubtileIndex = 0;
    iPlayType = PlayTypeCloud;
    // Other holders of this list see it emptied too. A list that was never assigned stays null.
    if (marSubTitles)
        marSubTitles->clear();
    if (marBigScreenSnptUrl)
        marBigScreenSnptUrl->clear();
}

// ---- NBVodCellData --------------------------------------------------------------------------

NBText NBVodCellData::strSmallShotUrl()
{
    return NBCoreServices::lazyThumbnailUrl(strSmallShotUrl_, strGcid, strCid);
}

fnd::Value NBVodCellData::encodeWithCoder() const
{
    fnd::Dictionary a;
    NBArchive::putText(a, "_strFileName", strFileName);
    NBArchive::putText(a, "_strOrignUrl", strOrignUrl);
    NBArchive::putText(a, "_strPlayTime", strPlayTime);
    NBArchive::putText(a, "_strCreateTime", strCreateTime);
    // Reads the field and not strSmallShotUrl(), so that archiving asks the thumbnail module for
    // nothing.
    NBArchive::putText(a, "_strSmallShotUrl", strSmallShotUrl_);
    NBArchive::putText(a, "_strBigShotUrl", strBigShotUrl);
    NBArchive::putText(a, "_strInfoHash", strInfoHash);
    NBArchive::putText(a, "_strGcid", strGcid);
    NBArchive::putText(a, "_strCid", strCid);
    // Unsigned, so that values above the signed 64-bit range survive, such as 0xFFFFFFFFFFFFFFFF.
    NBArchive::putUnsigned(a, "_ullUrlHash", ullUrlHash);
    NBArchive::putUnsigned(a, "_ullFileSize", ullFileSize);
    NBArchive::putUnsigned(a, "_ullMainUrlHash", ullMainUrlHash);
    NBArchive::putInteger(a, "_iVideoTime", iVideoTime);
    NBArchive::putUnsigned(a, "_uBtIndex", uBtIndex);
    NBArchive::putBool(a, "_bIsBt", bIsBt);
    return fnd::Value(std::move(a));
}

std::shared_ptr<NBVodCellData> NBVodCellData::initWithCoder(const fnd::Value &a)
{
    auto r = std::make_shared<NBVodCellData>();
    r->strFileName = NBArchive::text(a, "_strFileName");
    r->strOrignUrl = NBArchive::text(a, "_strOrignUrl");
    r->strPlayTime = NBArchive::text(a, "_strPlayTime");
    r->strCreateTime = NBArchive::text(a, "_strCreateTime");
    // A URL archived as absent stays absent here, so the first read can still ask for it with the
    // restored strGcid and strCid.
    r->setStrSmallShotUrl(NBArchive::text(a, "_strSmallShotUrl"));
    r->strBigShotUrl = NBArchive::text(a, "_strBigShotUrl");
    r->strInfoHash = NBArchive::text(a, "_strInfoHash");
    r->strGcid = NBArchive::text(a, "_strGcid");
    r->strCid = NBArchive::text(a, "_strCid");
    r->ullUrlHash = NBArchive::unsigned64(a, "_ullUrlHash");
    r->ullFileSize = NBArchive::unsigned64(a, "_ullFileSize");
    r->ullMainUrlHash = NBArchive::unsigned64(a, "_ullMainUrlHash");
    r->iVideoTime = NBArchive::integer(a, "_iVideoTime");
    r->uBtIndex = NBArchive::unsigned32(a, "_uBtIndex");
    r->bIsBt = NBArchive::flag(a, "_bIsBt");
    // enumCellDataSection still has its default, VodAgeOverMonth, whatever strPlayTime says; it
    // has to be worked out again after a restore.
    return r;
}
