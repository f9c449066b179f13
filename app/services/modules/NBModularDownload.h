// The local download module: the one way other features put a file on the
// device as an engine task (by content id or by URL), and the bridge that
// keeps the local task records current while tasks run: a status poll every
// 2 seconds, and the engine's finished and failed events turned into record
// updates and notifications. Main thread only; the engine's task-state
// relay hands its events to the main thread before they reach here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "NBRecord.h"
#include "NBTaskRecords.h"
#include "NBTaskStateReceiver.h"
#include "fnd_object.h"
#include "fnd_run_loop.h"
#include "fnd_value.h"
#include "gqm_api.h"

// The persisted map of a local task's id ("%u") to its GCID text, shared by
// this module and the local download logic.
namespace NBLocalGcids
{

inline constexpr const char *kKey = "localGcidToTaskid";
// Stores gcid under the task id; the map is created when absent.
void store(uint32_t taskId, const std::string &gcid);
NBText lookup(uint32_t taskId);

} // namespace NBLocalGcids

namespace NBLocalTaskFill
{

// The record's fields that the engine's task record gives: name, id, path
// (folder "/" name), state, sizes, file type, content id, the stored GCID
// and the words of its failure (failureReason).
void fromTaskInfo(NBLocalCellData &record, const GQM_TASK_INFO &info);
// What a failed task's row says of its engine failure code before "取回失败":
// a full disk, or the service's refusal of the session the task asks with
// (it was made under an older login); none for other failures.
NBText failureReason(uint32_t failureCode);
// The offline-acceleration flag of a running task and the share of its speed
// that those sources deliver, never more than the task's whole speed.
void vaveriSpeed(NBLocalCellData &record);
// The thumbnail file stored for the record's task, when one is.
void thumbnailPath(NBLocalCellData &record);
// The record of a task just created appended to the local list and counted
// as unfinished; nothing when the engine does not know the task (the list
// then lacks it until its next load).
void appendNewTask(uint32_t taskId);

} // namespace NBLocalTaskFill

class NBModularDownload : public fnd::Object, public NBTaskStateReceiver
{
  public:
    // Seconds between two status queries while tasks run.
    static constexpr double kQueryInterval = 2.0;
    // Files below this size are created by URL even when a CID is known:
    // a content id lookup costs more than the whole file.
    static constexpr uint64_t kSmallFileLimit = 16384;

    ~NBModularDownload() override;

    // Creates one local engine task and sets the download record's uTaskId:
    // nil, or an error object (the local task list is left untouched then).
    // cid and url may be none or empty, but not both; a known gcid is kept
    // in the persisted map.
    fnd::Value startDownload(const NBText &name, uint64_t fileSize, const NBText &cid,
                             const NBText &gcid, const NBText &url, const NBText &cookie,
                             bool vaveriMode);

    // Refreshes the records of the running tasks and posts
    // "rspQueryDownloadStatus:" with parameter; starts the poll while tasks
    // run and stops it when none does. nil, or an error nobody needs to show.
    fnd::Value reqQueryDownloadStatus(const fnd::Value &parameter);
    void startQueryTimer();
    void killQueryTimer();
    bool queryTimerRunning() const { return downloadQueryTimer != nullptr; }

    // The engine's events: a one-element list holding the task id.
    void downloadFinished(const fnd::Value &list) override;
    void downloadingTaskFailed(const fnd::Value &list) override;

    // The free bytes of the documents' file system (the device's answer
    // unless a test sets another source).
    void setFreeDiskSpaceSource(std::function<uint64_t()> source)
    {
        freeSpace_ = std::move(source);
    }

    // The arguments of the creation under way; cleared right after it.
    NBText strFileName;
    uint64_t ullFileSize = 0;
    NBText strCID;
    NBText strURL;
    NBText strCookie;
    bool bVaveriMode = false;
    uint32_t uTaskId = 0; // the last task created
    std::shared_ptr<fnd::Timer> downloadQueryTimer;

  private:
    fnd::Value createTaskByCID();
    fnd::Value createTaskByURL();
    fnd::Value addResourceForTask();
    fnd::Value createTask(GQM_CREATE_TASK &create, const char *failureFormat);
    void timeoutToQuery(fnd::Timer &timer);

    std::function<uint64_t()> freeSpace_;
};
