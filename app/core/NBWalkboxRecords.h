// The user's cloud box: its files (stored, and failed on the service) and
// its space.
#pragma once

#include <cstdint>
#include <memory>

#include "NBRecord.h"
#include "fnd_value.h"

class NBWalkboxCellData : public NBRecord
{
  public:
    NBText strFileName;
    NBText strExt;
    NBText strFilePath;
    int32_t iType = 0; // file type number of the name
    uint64_t ullFileSize = 0;
    NBText strURL;
    NBText strThumURL;
    NBText strNodeId;
    uint64_t ullLastModifiedTime = 0;
    int32_t iStatus = 0; // 0 stored; any other value puts the file in the failed list
    NBText strCid;
    NBText strGcid;

    fnd::Value encodeWithCoder() const;
    static std::shared_ptr<NBWalkboxCellData> initWithCoder(const fnd::Value &archive);
};

class NBWalkboxData : public NBRecord
{
  public:
    NBList<std::shared_ptr<NBWalkboxCellData>> marWalkboxList; // latest change first
    NBList<std::shared_ptr<NBWalkboxCellData>> marFailedList;  // latest change first
    uint64_t ullCloudTotalSpace = 0;
    uint64_t ullCloudUsedSpace = 0;
};
