// The offline-download logic: the application side of the service's
// server-side download tasks. It lists them (with the expired ones and the
// saved list when the service can't be reached), creates them from links
// and torrents, deletes, renews and re-creates them, lists the files of BT
// tasks, opens files through the buffer or cloud play, and downloads them
// to the device. It reaches the service only through the engine's offline
// client (NBVaveriEngine), keeps its results in the data manager's offline
// records and answers by reply notifications. Main thread; the engine's
// replies come to the NBVaveriReplySink methods on a later main-loop turn.
//
// A request that works on one task takes an index into the offline list
// (or, with the BT flag, into the BT file list). An index at or past the
// end of the list finds no task: the request answers "没有找到该文件。"
// (-3), so that a list that changed under a screen never acts on another
// task.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "NBBufferOpen.h"
#include "NBTaskRecords.h"
#include "NBVaveriEngine.h"
#include "QZHttpManager.h"
#include "fnd_object.h"
#include "fnd_value.h"

// The persisted map of torrent URLs (MD5 text) to their info hashes.
inline constexpr const char *kNBBtUrlRecordsKey = "btUrlRecords";
// The user defaults key of the service's cookie domain (a leading dot);
// the setting wins over the built-in domain below.
inline constexpr const char *kNBVaveriCookieDomainKey = "NBServiceCookieDomain";
inline constexpr const char *kNBVaveriDefaultCookieDomain = ".vaveri.invalid";
// The file type "every type" of the filtered view.
inline constexpr int32_t kNBAllFileTypes = 999;

// What the offline feature asks of cloud play, filled by the composition
// root; an absent link is not called.
struct NBOfflineLinks {
    // The steps that a video's play request hands over to: the last play
    // position and the play URLs of the item in the play record. Without
    // them the play record is filled and nothing more happens.
    std::function<void()> queryPlayPos;
    std::function<void()> getVodUrl;
    // Cloud play's steps that the list's screens end a video with: its
    // play position recorded when the player closes, and its open under
    // way cancelled.
    std::function<void()> recordPlayPos;
    std::function<void()> cancelVideoOpen;
};

class NBLogicVaveri : public fnd::Object, public NBVaveriReplySink, public QZHttpConnDelegate
{
  public:
    NBLogicVaveri();

    NBOfflineLinks links;

    // ---- task list -------------------------------------------------------------------
    uint32_t uVaveriActionId() const { return uVaveriActionId_; }
    bool isRefreshing() const { return isRefreshing_; }
    void reqRefreshVaveriTask();
    void reqRefreshVaveriOverdueTask();
    void setNoRefreshing() { isRefreshing_ = false; }
    // Cancels the stored engine action; a list or expired-list fetch so
    // cancelled ends its refresh (no notification).
    void cancelActon();
    NBList<std::shared_ptr<NBVaveriCellData>> arrayByFileType(int32_t fileType,
                                                              const NBText &keyWord);
    std::shared_ptr<NBVaveriCellData> getVaveriInfoByOrignUrl(const NBText &url);
    void reqGetScreenShot(uint32_t index, bool inBt);
    // nil, or an error object.
    fnd::Value reloadVaveriTask(int32_t mask, const NBList<std::shared_ptr<NBVaveriCellData>> &to);
    fnd::Value reloadOneVaveriTask(uint64_t taskId, bool inBt);
    std::shared_ptr<NBVaveriCellData> getCellDataByVaveriid(uint64_t taskId, bool inBt);

    // ---- creating --------------------------------------------------------------------
    // params: (name, URL). YES when a create (or the torrent fetch) started.
    bool reqCreateVaveriTaskByParam(const fnd::Value &params);
    // Entries: URL texts, or (name, URL) lists.
    void reqCreateMutiVaveriTaskByParam(const fnd::Value &list);
    bool isBtTorrentUrlInVaveri(const std::string &url);
    void clearBtTorrentUrlRecords();
    const std::string &strBTPath() const { return strBTPath_; }

    // ---- deleting, renewing, re-creating, BT lists ---------------------------------------
    void reqDeleteVaveriTask(uint32_t index, bool inBt);
    void reqDelayVaveriTask(uint32_t index, bool inBt);
    void reqReCreateVaveriTask(uint32_t index, bool inBt);
    void reqOpenBT(uint32_t index);
    fnd::Value reloadVaveriBTTask(int32_t mask, const std::shared_ptr<NBVaveriCellData> &task);
    void reqQueryOneTaskInfo(uint64_t taskId);

    // ---- opening and playing ---------------------------------------------------------
    bool bVaveriOpenCanceled() const { return bufferOpen_.bOpenCanceled; }
    void reqOpenVaveriTask(uint32_t index, bool inBt);
    fnd::Value cancelOpenVaveriTask();
    void reqOpenVodVideo(int32_t index, bool inBt, uint32_t btFolderIndex);
    void setCookieToSystem(const std::string &url, const NBText &cookie);

    // ---- downloading to the device ---------------------------------------------------
    void reqDownloadVaveriTask(uint32_t index, bool inBt);
    void reqGetVodUrlForDownload(uint32_t index, bool inBt);
    void reqDownloadVaveriVideoTask(uint32_t index, const NBText &downloadURL, bool inBt);
    fnd::Value reqTakeOffFluxFromHighSpeed(uint64_t taskId, uint64_t fileId, uint32_t retryNum);
    void addNewTaskToLocalData(uint32_t engineTaskId);

    // ---- engine replies (NBVaveriReplySink) ------------------------------------------
    void responseRefreshVaveri(const NBVaveriListReply &reply) override;
    void responseRefreshVaveriOverdue(const NBVaveriReply &reply) override;
    void responseCreatVaveriTask(const NBVaveriCreateReply &reply) override;
    void responseDeleteVaveriTask(const NBVaveriReply &reply) override;
    void responseDelayVaveriTask(const NBVaveriReply &reply) override;
    void responseCreateVaveriTaskAgain(const NBVaveriCreateReply &reply) override;
    void responseDeleteVaveriOverdueForReCreate(const NBVaveriReply &reply) override;
    void responseOpenBT(const NBVaveriReply &reply) override;
    void responseQueryVaveriBtTask(const NBVaveriReply &reply) override;
    void responseGetVodUrlForDownload(const NBVaveriVodUrlReply &reply) override;
    void responseTakeOffFlux(const NBVaveriFluxReply &reply) override;

    // The torrent fetch (QZHttpConnDelegate).
    void fileDidDownload(const QZHttpResponse &response, const std::string &filePath) override;
    void fileDownloadDidFail(const QZHttpRequest &request, const fnd::Error &error) override;

  private:
    // What a request remembers for its reply, kept here under the token
    // that travels as the request's user data (the engine never sees a
    // pointer of ours, and a cancelled action leaves nothing behind).
    struct Block {
        uint64_t taskId = 0;
        uint64_t size = 0; // a delete's task size; a take-off-flux's file id
        bool inBt = false;
        uint32_t index = 0;
        uint32_t retries = 0;
        uint32_t actionId = 0;
    };
    uintptr_t keep(const Block &block);
    // The block of a reply's token, removed; none for an unknown token.
    std::optional<Block> take(uintptr_t token);
    void storeAction(uint32_t actionId, uintptr_t token);

    // The record at index of the offline list (or the BT file list);
    // none past the end.
    std::shared_ptr<NBVaveriCellData> recordAt(uint32_t index, bool inBt);
    void endRefresh();
    void completeEvent(int32_t event, int32_t result);
    void joinLists();

    bool creatNormalVaveriTask(const std::string &url, const std::string &name);
    bool creatMagnetVaveriTask(const std::string &url, const std::string &name);
    void downloadBTTorrent(const std::string &url, const std::string &name);
    bool creatBTVaveriTaskWithFilePath(const std::string &path);
    bool answerCreate(int status);
    void responseCreatSingleVaveriTask(const NBVaveriCreateReply &reply);
    void responseCreatMutiVaveriTask(const NBVaveriCreateReply &reply);
    void recordCreateReply(const NBVaveriCreateReply &reply);
    void recordPendingTorrent();
    void addNewTaskToData(uint64_t taskId, uint64_t total, uint64_t available);
    void recordBtTorrentUrl(const std::string &url, const std::string &path);
    void endBatch();

    void startDownload(const std::shared_ptr<NBVaveriCellData> &record, bool inBt,
                       const std::string &name, uint64_t size, const NBText &cid, const NBText &url,
                       const NBText &cookie);

    uint32_t uVaveriActionId_ = 0;
    bool isRefreshing_ = false;
    // The kind of the stored action: a cancelled fetch of the list ends
    // the refresh.
    bool actionIsListFetch_ = false;
    std::string strBTURL_, strBTName_, strBTPath_;
    bool bCreatMutiTask_ = false;
    uint32_t uMutiTaskCount_ = 0, uMutiTaskSuccessfulCount_ = 0, uMutiTaskFailedCount_ = 0;
    NBBufferOpen bufferOpen_{"rspOpenVaveriTask:", this};
    std::map<uintptr_t, Block> blocks_;
    uintptr_t nextToken_ = 1;
};

// The file name of a transcoded download: "<base>-高清.<ext>" for the high
// definition, "<base>-标清.<ext>" otherwise, the base without "高清" and
// "标清", and ".flv" added unless the extension is flv in any case.
std::string NBVaveriDefinitionFileName(const std::string &name, bool high);

// Case- and diacritic-insensitive containment, as the list's filter reads it.
bool NBVaveriNameContains(const std::string &name, const std::string &keyWord);
