// The values of the usage report about to be built from one user action.
// The code that acts writes what its report reads; the usage statistics
// read them. Never reset as a whole: a field keeps the last value written.
#pragma once

#include <cstdint>
#include <memory>

#include "NBRecord.h"

class NBReportData : public NBRecord
{
  public:
    bool bJustStart = false;
    int32_t iActionFileIndex = -1;
    int32_t bInBT = 0; // 1 for a file of a BT task (a 32-bit integer, not a flag)
    int32_t iActionPromoter = -1;
    int32_t iActionParam1 = 0;
    int32_t iActionParam2 = 0;
    int32_t iActionParam3 = 0;
    std::shared_ptr<fnd::Object> user_data;
    int32_t iUrlLevel = -1;
    NBText strURL;
    NBText strPath;
    NBText strName;
    uint64_t ullVaveriTaskId = 0;
    uint64_t ullFileSize = 0;
    int32_t iTaskState = -1;
    NBText strKey;
    int32_t iSearhEngine = -1;
    uint32_t uActionId = 0;
    int32_t lResult = 0;
    int32_t iUserChoice = -1;
    int32_t iNumber = -1;
    int64_t llTotalMovieTime = 0;
    float fTotalPlayTime = 0;
    float fTotalLoadTime = 0;
    float fFirstBufferTime = 0;
    int32_t iInterruptBufferCount = 0;
    float fTotalInterruptBufferTime = 0;
    int32_t iDragBufferCount = 0;
    float fTotalDragBufferTime = 0;
    int32_t iForegroundBufferCount = 0;
    float fTotalForegroundBufferTime = 0;
    int32_t iLevelSwitchBufferCount = 0;
    float fTotalLevelSwitchBufferTime = 0;
    float fTotalWifiTime = 0;
    float fTotalWWANTime = 0;
    float fDownloadSpeedAtBuffering = 0;
};
