// The two task lists the user sees: offline tasks (downloaded by the
// service for the user) with the files of BitTorrent tasks, and the local
// download tasks of the engine.
#pragma once

#include <cstdint>
#include <memory>

#include "NBRecord.h"
#include "fnd_observable.h"
#include "fnd_value.h"

// Offline task states: one bit per task.
enum VaveriTaskState : int32_t {
    VaveriTaskStateWaiting = 1,
    VaveriTaskStateDownloading = 2,
    VaveriTaskStatePaused = 4,
    VaveriTaskStateFinished = 8, // the service keeps the file uLeftDays more days
    VaveriTaskStateFailed = 16,
    VaveriTaskStateExpired = 32,
    VaveriTaskStateDeleted = 64,
};
// The masks the lists select by.
inline constexpr int32_t kVaveriCurrentMask = 31;
inline constexpr int32_t kVaveriExpiredMask = 32;
// uTaskType of a BT task.
inline constexpr int32_t kVaveriBtTaskType = 5;

// Local task states: the engine's state of the task.
enum NBLocalTaskState : int32_t {
    NBLocalTaskWaiting = 0,
    NBLocalTaskDownloading = 1,
    NBLocalTaskPaused = 2,
    NBLocalTaskFinished = 3,
    NBLocalTaskFailed = 4,
};

// One offline task, or one file of a BT task (bIsBt).
class NBVaveriCellData : public NBRecord
{
  public:
    uint64_t ullTaskId = 0;
    int32_t uTaskType = 0;
    int32_t uTaskState = 0;
    NBText strTaskName;
    uint64_t ullTaskSize = 0;
    int32_t iTaskProgress = 0;
    fnd::Data dCid;  // 20 bytes
    fnd::Data dGcid; // 20 bytes
    NBText strCidHex;
    NBText strGcidHex;
    NBText strURL;
    NBText strCookie;
    uint32_t uLeftDays = 0;
    int32_t iFileType = 0;
    uint32_t uSubNum = 0;
    uint32_t uFinishNum = 0;
    NBText strNormalURLForDownload;
    uint64_t ullNormalSize = 0;
    NBText strHighURLForDownload;
    uint64_t ullHighSize = 0;
    NBText strOriginURL;
    bool bIsBt = false;
    uint32_t uFileIndex = 0;

    // The small screenshot's URL, asked of the thumbnail module on first read.
    NBText strSmallShotUrl();
    void setStrSmallShotUrl(NBText url) { strSmallShotUrl_ = std::move(url); }

  private:
    NBText strSmallShotUrl_;
};

class NBVaveriData : public NBRecord
{
  public:
    bool bVaveriListComplete = false;
    NBList<std::shared_ptr<NBVaveriCellData>> marVaveriList; // current, then expired
    NBList<std::shared_ptr<NBVaveriCellData>> marNormalVaveriList;
    NBList<std::shared_ptr<NBVaveriCellData>> marOverdueVaveriList;
    NBList<std::shared_ptr<NBVaveriCellData>> marSubFileList;
    uint64_t ullVaveriTotalSpace = 0;
    uint64_t ullVaveriUsedSpace = 0;
    uint32_t uMutiTaskCount = 0;
    uint32_t uMutiTaskSuccessfulCount = 0;
    uint32_t uMutiTaskFailedCount = 0;
    uint64_t ullBtMainTaskId = 0;
};

// One local download task of the engine.
class NBLocalCellData : public NBRecord
{
  public:
    NBText strTaskName;
    NBText strTaskPath;
    int32_t uTaskState = NBLocalTaskWaiting;
    int32_t uTaskType = 0; // file type number of the name
    uint32_t uTaskID = 0;
    uint64_t ullTaskFileSize = 0;
    uint64_t ullTaskDownloadedSize = 0;
    uint32_t uTaskDownloadSpeed = 0;
    NBText strCID;
    NBText strGcid;
    NBText strTaskFailedReason;
    bool bIsVaveriTask = false;
    uint32_t uVaveriDownloadSpeed = 0;

    // The local thumbnail file's path when the local logic set one, else
    // the remote URL asked of the thumbnail module on first read.
    NBText strThumPath();
    void setStrThumPath(NBText path) { strThumPath_ = std::move(path); }

  private:
    NBText strThumPath_;
};

class NBLocalData : public NBRecord
{
  public:
    NBList<std::shared_ptr<NBLocalCellData>> marTaskList;
    NBList<uint32_t> marRunningTaskIndexList; // indexes into marTaskList
    uint64_t ullDownloadedTaskSize = 0;
    uint64_t ullRemainSpace = 0;
    uint64_t ullTotalSpace = 0;
    // Local tasks not finished; every set is told to its observers (the
    // application badge follows it).
    fnd::Observable<int32_t> iDownloadUnfinishedTaskCount;
};
