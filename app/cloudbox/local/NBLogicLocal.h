// The local download logic: the list of the engine's local tasks as the
// shared records (newest first), pause, resume and removal of one task on a
// worker thread with one answer each, the engine's pause and resume
// confirmations, pause and resume of all tasks for the mobile-network
// guard, the engine's task count and speed limit, the tasks' GCIDs (asked
// of the server hub when none is stored) and the thumbnails of finished
// pictures. Main thread, except the worker steps, which call only the engine.
#pragma once

#include "NBCoreServices.h"

#include <cstdint>
#include <string>
#include <vector>

#include "NBRecord.h"
#include "NBTaskRecords.h"
#include "NBTaskStateReceiver.h"
#include "fnd_object.h"
#include "fnd_run_loop.h"
#include "fnd_value.h"

class NBLogicLocal : public fnd::Object, public NBTaskStateReceiver
{
  public:
    NBLogicLocal();
    ~NBLogicLocal() override;

    // Rebuilds marTaskList from the engine: nil, or an error object. The
    // main thread never waits for the engine's task list: while the engine
    // answers busy (it reads its task store after a start), the list stays
    // as it was and the answer is that error (isEngineBusy); the logic then
    // asks again from the run loop every kListRetryInterval seconds, up to
    // kListRetryLimit times, and announces the load that ends the wait
    // (its own or any caller's) with "rspGetLocalFileList:" (nil or the
    // error).
    fnd::Value getLocalFileList(const fnd::Value &ignored = fnd::Value());
    static bool isEngineBusy(const fnd::Value &error);
    static constexpr double kListRetryInterval = 0.1;
    // 10 s: the largest store loads in about a second, a fresh one at once.
    static constexpr int kListRetryLimit = 100;

    // Requests about one task. The argument is a list whose first element
    // is the task's position in marTaskList and whose optional second
    // element is the id of the task the user chose there: a request whose
    // position holds no record, or another task than that id, answers -3
    // and touches no task. Answers "rspPauseLocalFile:",
    // "rspResumeLocalFile:" or "rspRemoveLocalFile:" once.
    void reqPauseLocalFile(const fnd::Value &request);
    void reqResumeLocalFile(const fnd::Value &request);
    void reqRemoveLocalFile(const fnd::Value &request);
    // Makes sure the video at position has its thumbnail address.
    void reqGetScreenShot(uint32_t position);

    // The engine's total downloaded bytes into ullDownloadedTaskSize.
    fnd::Value getLocalDownloadSize(const fnd::Value &ignored = fnd::Value());
    // The engine's download limit (KB/s) while local downloads give way
    // (NBCoreServices::localDownloadsGiveWay).
    static constexpr int32_t kTorrentFetchLimit = NBCoreServices::kTorrentFetchLimit;
    static constexpr int32_t kTransferLimit = NBCoreServices::kTransferLimit;
    void stopLocalDownload(int32_t limit = kTorrentFetchLimit);
    // No limit (-1) again.
    void resumeLocalDownload();
    // The engine's number of simultaneous downloads.
    virtual uint32_t getDownloadEngineTaskNum();
    virtual void setDownloadEngineTaskNum(uint32_t count);

    // Pauses every waiting and running task, remembering them; resumes
    // them, the running ones first. nil, or an error object.
    fnd::Value pasueAllRunningTask();
    fnd::Value resumeAllRunningTask();

    // The engine confirmed a pause or a resume (a list holding the task id).
    void pauseFinished(const fnd::Value &list) override;
    void resumeFinished(const fnd::Value &list) override;

    // Asks the server hub for the GCID of a task's content; the answer is
    // stored in the persisted map on the main thread.
    void getGcidByCid(const NBText &cid, uint64_t fileSize, uint32_t taskId);

    // Observer of "downloadFinishedNotification:" (parameter: position).
    void downloadFinishedNotification(const fnd::Value &position);

    // The tasks remembered by the last pause of all.
    std::vector<uint32_t> runningTaskIds;
    std::vector<uint32_t> waittingTaskIds;

  private:
    enum class Action { Pause, Resume, Remove };
    // One read of the engine's list into marTaskList (kept as it was when
    // the ids cannot be read).
    fnd::Value loadList();
    // The run loop's asking again while the engine is busy, and its end.
    void waitForList();
    void retryList();
    void endWaitForList(const fnd::Value &result);
    // The record a request names, checked as reqPauseLocalFile says; null
    // after answering the error itself.
    std::shared_ptr<NBLocalCellData> requestedRecord(const fnd::Value &request, const char *reply,
                                                     const char *missingText);
    // The engine call of the action on a worker thread; an error comes back
    // to the main thread and is posted under reply.
    void runInBackground(Action action, uint32_t taskId);
    void responseOnMainThread(Action action, const fnd::Value &error);

    std::shared_ptr<fnd::Timer> listRetryTimer_;
    int listRetries_ = 0;
};

// The logic centre's local logic, which every other feature asks to hold
// the local downloads back.
NBLogicLocal &NBLocalLogic();
