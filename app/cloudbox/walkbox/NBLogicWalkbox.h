// The cloud-box logic: the file list (kept per user for use without a
// network), the steps of a photo upload before the upload module takes
// over, removing a file, turning a file into a local download, and fetching
// a file into the buffer folder so that it can be opened. Screens send it
// req... requests; it answers with notifications named after the response
// ("rspGetWalkboxFileList:" ...), nil for success or an error under
// "NBNimbra". Main thread; only the list's save writes in the background.
#pragma once

#include <cstdint>

#include "NBBufferOpen.h"
#include "fnd_notification.h"
#include "fnd_object.h"
#include "fnd_value.h"

// The cloud box's size: no platform reply carries it.
inline constexpr uint64_t kNBWalkboxTotalSpace = 5368709120ULL;

// The saved list's keys in the user defaults.
inline constexpr const char *kNBWalkboxUserNameKey = "NB_WalkboxData_UserName";
inline constexpr const char *kNBWalkboxListKey = "NB_WalkboxData_WalkboxList_Key";
inline constexpr const char *kNBWalkboxFailedListKey = "NB_WalkboxData_FailedList_Key";
inline constexpr const char *kNBWalkboxTotalSpaceKey = "NB_WalkboxData_CloudTotalSpace_Key";
inline constexpr const char *kNBWalkboxUsedSpaceKey = "NB_WalkboxData_CloudUsedSpace_Key";

class NBLogicWalkbox : public fnd::Object
{
  public:
    ~NBLogicWalkbox() override;

    // YES once the current photo upload was cancelled or failed before the
    // transfer; the steps that follow a reply are then skipped.
    bool bWalkboxUploadCanceled = false;
    // YES once the current open was cancelled: a late buffering reply is
    // not announced.
    bool bWalkboxOpenCanceled() const { return bufferOpen_.bOpenCanceled; }

    // [tag] (any other count: no tag) → "rspGetWalkboxFileList:", then
    // "rspWalkboxUsedSpaceChange:".
    void reqGetWalkboxFileList(const fnd::Value &params);
    // [row in the stored list followed by the failed list] → "rspRemoveWalkboxFile:".
    void reqRemoveWalkboxFile(const fnd::Value &params);
    // [bytes, ignored, file name] → "rspAddWalkboxFile:", then the upload
    // module's "rspQueryUploadStatus:".
    void reqAddWalkboxFile(const fnd::Value &params);
    void reqCancelAddFile(const fnd::Value &params);
    // [row in the stored list] → "rspDownloadWalkboxFile:"; the same
    // outcome is returned.
    fnd::Value reqDownloadWalkboxFile(const fnd::Value &params);
    // [row in the stored list] → "rspOpenWalkboxFile:"; the buffer record
    // then names the local copy and its type.
    void reqOpenWalkboxFile(const fnd::Value &params);
    void reqCancelOpen(const fnd::Value &params);

    // Appends the engine task's record to the local list (nothing when the
    // engine does not know it).
    void addNewTaskToLocalData(uint32_t taskId);
    void getWalkboxDataFromLocalStorage();
    void saveWalkboxDataToLocalStorage();

    // From the platform client.
    void responseGetUserFileList(const fnd::Value &error, const fnd::Value &tag);
    void responseAddFile(const fnd::Value &error, const fnd::Value &tag);
    void responseDeleteFile(const fnd::Value &error, const fnd::Value &tag);

  private:
    void continueUpload();
    void post(const char *name, const fnd::Value &outcome);

    NBBufferOpen bufferOpen_{"rspOpenWalkboxFile:", this};
};
