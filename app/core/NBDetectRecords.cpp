/*
 * Turns history entries and quick links into archive dictionaries and back. Encoder and decoder
 * share literal key names, so a key changed on one side alone reads back as absent, and one
 * changed on both loses the values in archives already stored.
 */
#include "NBDetectRecords.h"

#include "NBArchive.h"

fnd::Value NBDetectHistoryData::encodeWithCoder() const
{
    fnd::Dictionary a;
    NBArchive::putText(a, "_strHistoryDate", strHistoryDate);
    NBArchive::putText(a, "_strHistoryName", strHistoryName);
    NBArchive::putText(a, "_strHistoryURL", strHistoryURL);
    NBArchive::putBool(a, "_bHistoryFolder", bHistoryFolder);
    // encodeList would turn a null list into an empty array; skipping the key lets an entry
    // without a sublist come back with none.
    if (marHistorySubList)
        a["_marHistorySubList"] = NBArchive::encodeList(marHistorySubList);
    return fnd::Value(std::move(a));
}

std::shared_ptr<NBDetectHistoryData> NBDetectHistoryData::initWithCoder(const fnd::Value &a)
{
    auto r = std::make_shared<NBDetectHistoryData>();
    r->strHistoryDate = NBArchive::text(a, "_strHistoryDate");
    r->strHistoryName = NBArchive::text(a, "_strHistoryName");
    r->strHistoryURL = NBArchive::text(a, "_strHistoryURL");
    r->bHistoryFolder = NBArchive::flag(a, "_bHistoryFolder");
    // Recurses through initWithCoder for each sub-entry: a folder holding two entries gives a list
    // of two records, each decoding its own sublist. A missing key gives a null list.
    r->marHistorySubList = NBArchive::decodeList<NBDetectHistoryData>(a["_marHistorySubList"]);
    return r;
}

fnd::Value NBDetectQuicklinkData::encodeWithCoder() const
{
    fnd::Dictionary a;
    NBArchive::putText(a, "_strQuicklinkName", strQuicklinkName);
    NBArchive::putText(a, "_strQuicklinkURL", strQuicklinkURL);
    return fnd::Value(std::move(a));
}

std::shared_ptr<NBDetectQuicklinkData> NBDetectQuicklinkData::initWithCoder(const fnd::Value &a)
{
    auto r = std::make_shared<NBDetectQuicklinkData>();
    r->strQuicklinkName = NBArchive::text(a, "_strQuicklinkName");
    r->strQuicklinkURL = NBArchive::text(a, "_strQuicklinkURL");
    return r;
}

NBDetectData::NBDetectData()
    : marDetectRecommendedUrlList(nb_newList<std::shared_ptr<NBDetectRecommendedUrlData>>(0)),
      marDetectForbidenUrlList(nb_newList<std::string>(0))
{
}
