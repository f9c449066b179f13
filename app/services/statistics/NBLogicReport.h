// The usage report logic: turns numbered usage events (0 to 49, no 14)
// into usage report records. The raiser leaves an event's inputs in the
// data manager's report record and calls report(); the record is made at
// once from the current state of the data records, and either sent or held
// in its event's slot until the operation's reply notification completes
// it (result code, network status, elapsed time on the application clock).
// A held record observes its notification only while it is held; there is
// no time-out: the next record of the same event replaces it. Offline
// creates wait in a map by engine action id, page detections in a map by
// page URL. The start record spans each stay in the foreground. The same
// object carries the user's feedback request. Main thread, except that
// report(13) may come from the buffer module's clearing thread and is then
// made on the main queue.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "NBReportRecord.h"
#include "fnd_notification.h"
#include "fnd_object.h"
#include "fnd_value.h"

// The feedback request's refusals ("NBLogicErrorDomain").
inline constexpr int32_t kNBFeedbackErrorEmpty = -1;
inline constexpr int32_t kNBFeedbackErrorRepeated = -8;

// What the statistics read of a LAN-share listing entry.
struct NBReportShareEntry {
    NBText strCid;
    uint64_t ullTaskSize = 0;
    int32_t iFileType = 0;
    uint32_t uFileProperty = 0; // 1 file, 2 folder, 3 special folder
};

// The LAN share's side of its events: the entry at a position of the list
// that the file screen left in the report record's user_data (bounds-safe:
// a position beyond the end names the first entry). Installed by the LAN
// share; without one, events 42 and 43 find no entry.
class NBReportShareSource
{
  public:
    virtual ~NBReportShareSource();
    virtual std::optional<NBReportShareEntry> entryAt(const std::shared_ptr<fnd::Object> &list,
                                                      int32_t index) = 0;
};

class NBLogicReport : public fnd::Object
{
  public:
    // Watches the return to the foreground.
    NBLogicReport();
    ~NBLogicReport() override;
    NBLogicReport(const NBLogicReport &) = delete;
    NBLogicReport &operator=(const NBLogicReport &) = delete;

    static constexpr int kEventCount = 50;
    // "nb_ipad_…" of an event; "" for a number outside the table.
    static std::string eventName(int32_t event);

    // Makes event's record; any other number does nothing.
    void report(int32_t event);
    // 15: completes the offline-list record; 20: the offline-create record
    // of the report record's action id; other numbers nothing.
    void sendReportNow(int32_t event);
    // Moves the create record held under action id 0 (a torrent URL before
    // its file was fetched) under the report record's action id.
    void changeReportKeyForVaveriCreate();
    // u17 of the held offline-list record: the time to its first reply.
    void recordFirstResponseTimeForVaveriGetList();
    // A resource's identity: a local torrent's or a magnet's info hash, an
    // ed2k link's "000000" and file hash, else the text (cut to 84
    // characters from 255 bytes on); "" when a link cannot be read.
    std::string getCharacteristicByUrlOrPath(const std::string &text);

    // The message and, with exactly two entries, the contact. Answers the
    // refusal (-1 empty request, -8 the last message again), which is also
    // posted as "sendFeedbackResult:"; else sends through the feedback
    // interface and answers null.
    fnd::Value feedback(const std::vector<std::string> &request);
    // Posts "sendFeedbackResult:" with error (null: sent).
    void responseSendFeedback(const fnd::Value &error);

    // The start record's end: sends it with u8 when one is held.
    void applicationDidEnterBackground();
    void applicationWillTerminate();
    void applicationWillEnterForegroundNotification();

    // The network status of the records (the assist layer's, installed at
    // launch; 0 without one).
    void setNetworkStatusSource(std::function<int32_t()> source)
    {
        network_status_ = std::move(source);
    }
    // Where finished records go (the report interface unless replaced;
    // the event tests read the records here).
    void setSender(std::function<void(const NBReportRecord &)> sender)
    {
        sender_ = std::move(sender);
    }
    // Whether a torrent-file link already has an offline task (the offline
    // logic's answer, installed at launch; without it no such link counts).
    void setTorrentOfflineSource(std::function<bool(const std::string &url)> source)
    {
        torrent_offline_ = std::move(source);
    }
    void setShareSource(std::shared_ptr<NBReportShareSource> source)
    {
        share_source_ = std::move(source);
    }

    // The slots, for tests and the termination.
    const std::optional<NBReportRecord> &heldReport(int32_t event) const;
    const std::map<std::string, NBReportRecord> &vaveriCreateReports() const { return create_map_; }
    const std::map<std::string, NBReportRecord> &webDetectReports() const { return detect_map_; }
    // The last feedback message accepted for sending.
    const NBText &strFeedback() const { return str_feedback_; }

  private:
    struct EventEntry {
        const char *word;
        void (*build)(NBLogicReport &);
    };
    static const EventEntry kEvents[kEventCount];

    enum class User { LastForReport, Username, OnCompletion, UserId };
    using Handler = std::function<void(NBLogicReport &, const fnd::Value &parameter)>;
    // An observation while a record is held: id names it (the notification
    // name unless two handlers share one name).
    struct Watch {
        std::string name;
        Handler handler;
        std::string id = "";
    };

    // ---- the mechanism (NBLogicReport.cpp)
    NBReportMaker make(int32_t event, User user, bool stamp = true);
    void send(NBReportRecord record);
    void sendNow(int32_t event, NBReportRecord record);
    // Into the slot (dropping what was there), observing each watch.
    void hold(int32_t event, NBReportRecord record, std::initializer_list<Watch> watches);
    void watch(const std::string &id, const std::string &name, Handler handler);
    void unwatch(const std::string &id);
    // The common completion: with no record only unwatch; else fill, send,
    // empty the slot, unwatch.
    void complete(int32_t event, const std::string &id,
                  const std::function<void(NBReportRecord &)> &fill);
    // "%.4lf" of now minus the record's begin time, which goes; none
    // without one.
    std::optional<std::string> elapsed(NBReportRecord &record);
    std::string elapsedOrZero(NBReportRecord &record);
    std::string networkStatus();
    static std::string resultCode(const fnd::Value &parameter);
    static double now();
    void finishStay();
    void replacePeerIdIfNeeded(NBReportRecord &record);

    // ---- application, account, cloud box, local, settings, LAN share
    void setupReport();
    void checkUpdateReport();
    void startReport();
    void registerReport();
    void loginReport();
    void walkboxGetListReport();
    void walkboxOpenReport();
    void walkboxRemoveReport();
    void walkboxUploadReport();
    void walkboxDownloadReport();
    void localOpenReport(int32_t event);
    void localRemoveReport();
    void localPlayReport();
    void clearBufferReport();
    void settingPrivacyPasswordReport();
    void settingDownloadAccelerateReport();
    void setting3GProtectionReport();
    void wirelessHowToUseReport();
    void wirelessSearchHostReport();
    void wirelessConnectHostReport();
    void wirelessOpenFileReport();
    void wirelessDownloadFileReport();
    void settingFileNameFilterSwitchReport();
    void settingDownloadTaskNum();
    void resultOnlyReport(int32_t event);

    void rspRegister(const fnd::Value &p);
    void rspLogin(const fnd::Value &p);
    void rspGetWalkboxFileList(const fnd::Value &p);
    void rspOpenWalkboxFile(const fnd::Value &p);
    void rspRemoveWalkboxFile(const fnd::Value &p);
    void rspAddWalkboxFile(const fnd::Value &p);
    void rspQueryUploadStatus(const fnd::Value &p);
    void rspCreateDownloadTask(const fnd::Value &p);
    void rspRemoveLocalFile(const fnd::Value &p);
    void rspClearBuffer(const fnd::Value &p);
    void rspRefreshWirelessShareHostFinish(const fnd::Value &p);
    void rspRefreshWirelessShareTask(const fnd::Value &p);
    void rspRefreshWirelessShareTaskForOpen(const fnd::Value &p);
    void rspOpenWirelessSharetask(const fnd::Value &p);
    void rspCreateWirelessShareTask(const fnd::Value &p);

    // ---- offline download and web detection
    void vaveriGetListReport();
    void vaveriOpenReport();
    void vaveriRemoveReport();
    void vaveriDownloadReport();
    void vaveriRenewReport();
    void vaveriCreateReport();
    void vaveriRecreateReport();
    void vaveriPlayReport();
    void webOpenReport();
    void webSaveReport();
    void webRemoveReport();
    void webDetectReport();
    void vaveriQueryDownloadTransReport();
    void completeVaveriGetList();
    void completeCreatVaveriTaskReport(const std::string &key);

    void rspOpenBt(const fnd::Value &p);
    void rspGetVodUrl(const fnd::Value &p);
    void rspOpenVaveriTask(const fnd::Value &p);
    void rspDeleteVaveriTask(const fnd::Value &p);
    void rspDownloadTask(const fnd::Value &p);
    void rspDelayVaveriTask(const fnd::Value &p);
    void rspReCreateVaveriTask(const fnd::Value &p);
    void rspDetectResource(const fnd::Value &p);
    void rspGetVodUrlForDownload(const fnd::Value &p);

    // ---- cloud play
    void vodTransWaitReport();
    void vodAddRecordReport();
    void vodPlayPosReport(int32_t event);
    void vodGetListReport();
    void vodRemoveReport();
    void vodOpenReport();
    void vodGetSubTitlesReport();
    void vodSelectOrCloseSutbtitleReport();

    void rspGetVodTransWait(const fnd::Value &p);
    void rspAddVodFile(const fnd::Value &p);
    void rspQueryPlayPos(const fnd::Value &p);
    void rspRecordePlayPos(const fnd::Value &p);
    void rspVodPlayList(const fnd::Value &p);
    void rspVodDeleteTask(const fnd::Value &p);
    void rspVodOpenBT(const fnd::Value &p);
    void rspVodOpenVideo(const fnd::Value &p);
    void rspVodGetSubTitle(const fnd::Value &p);
    void rspDownloadSubTileFile(const fnd::Value &p);
    void playerStatisticsFinished(const fnd::Value &p);

    std::optional<NBReportRecord> slots_[kEventCount];
    std::map<std::string, NBReportRecord> create_map_; // event 20, by action id
    std::map<std::string, NBReportRecord> detect_map_; // event 26, by page URL
    std::map<std::string, uint64_t> watches_;          // observation id to token
    NBText str_feedback_;
    std::function<int32_t()> network_status_;
    std::shared_ptr<NBReportShareSource> share_source_;
    std::function<void(const NBReportRecord &)> sender_;
    std::function<bool(const std::string &)> torrent_offline_;
};
