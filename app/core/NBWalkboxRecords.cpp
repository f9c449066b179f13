/*
 * Archives one cloud-box file as a keyed dictionary and rebuilds a new record from it. Both
 * directions name the same twelve keys, one for each field of the record, so a new field needs a
 * line in both.
 */
#include "NBWalkboxRecords.h"

#include "NBArchive.h"

fnd::Value NBWalkboxCellData::encodeWithCoder() const
{
    fnd::Dictionary a;
    NBArchive::putText(a, "_strFileName", strFileName);
    NBArchive::putText(a, "_strExt", strExt);
    NBArchive::putText(a, "_strFilePath", strFilePath);
    NBArchive::putText(a, "_strURL", strURL);
    NBArchive::putText(a, "_strNodeId", strNodeId);
    NBArchive::putText(a, "_strCid", strCid);
    NBArchive::putText(a, "_strGcid", strGcid);
    NBArchive::putText(a, "_strThumURL", strThumURL);
    // The time and the size are written as unsigned 64-bit numbers, so sizes beyond 4 GB keep
    // their value.
    NBArchive::putUnsigned(a, "_ullLastModifiedTime", ullLastModifiedTime);
    NBArchive::putUnsigned(a, "_ullFileSize", ullFileSize);
    NBArchive::putInteger(a, "_iType", iType);
    // Signed, because a status may be negative: -2 has to come back as -2 to keep the file out of
    // the stored ones.
    NBArchive::putInteger(a, "_iStatus", iStatus);
    return fnd::Value(std::move(a));
}

std::shared_ptr<NBWalkboxCellData> NBWalkboxCellData::initWithCoder(const fnd::Value &a)
{
    auto r = std::make_shared<NBWalkboxCellData>();
    r->strFileName = NBArchive::text(a, "_strFileName");
    r->strExt = NBArchive::text(a, "_strExt");
    r->strFilePath = NBArchive::text(a, "_strFilePath");
    r->strURL = NBArchive::text(a, "_strURL");
    r->strNodeId = NBArchive::text(a, "_strNodeId");
    r->strCid = NBArchive::text(a, "_strCid");
    r->strGcid = NBArchive::text(a, "_strGcid");
    r->strThumURL = NBArchive::text(a, "_strThumURL");
    r->ullLastModifiedTime = NBArchive::unsigned64(a, "_ullLastModifiedTime");
    r->ullFileSize = NBArchive::unsigned64(a, "_ullFileSize");
    r->iType = NBArchive::integer(a, "_iType");
    r->iStatus = NBArchive::integer(a, "_iStatus");
    return r;
}
