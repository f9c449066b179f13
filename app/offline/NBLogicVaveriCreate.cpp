// Creating offline tasks: single creates by link kind, the torrent fetch,
// batches with their counters, the new task on top of the list and the
// record of which info hash a torrent URL gave.
#include <cstring>
#include <filesystem>
#include <system_error>

#include "NBExtensions.h"
#include "NBLogicAuthority.h"
#include "NBLogicCenter.h"
#include "NBLogicReport.h"
#include "NBLogicVaveri.h"
#include "NBLogicVaveriShared.h"
#include "NBServiceAddress.h"
#include "QZCommonKits+QZUI.h"
#include "QZCommonKitsNB.h"
#include "fnd_user_defaults.h"
#include "gqm_api.h"

// Creates offline tasks from links and keeps the books of a batch. A link is sorted by kind:
// ordinary and magnet links go straight to the engine, while a torrent is first downloaded to the
// buffer folder and handed over in the download callback. The engine's reply then takes the single
// or the batch path, depending on bCreatMutiTask_. Both paths record the reply and put the new
// task at the top of the shared list. A batch ends when its failed and successful counts together
// reach the number of entries.
static const char kCreateFailed[] = "创建离线任务失败!";
static const char kUnknownName[] = "未知文件名";

// Link kinds of the engine's classification.
enum : int32_t { kLinkFlagship = 2, kLinkMagnet = 4, kLinkTorrent = 5 };

// The kind of a flagship-scheme link is the kind of the link it wraps:
// Base64 after "scheme://", two framing characters at each end. A decoded
// text too short to hold a link keeps the flagship kind.
static int32_t flagship_inner_kind(const std::string &url)
{
    size_t at = url.find("://");
    // A link without "://" is passed on as no text at all, and a failed decode ends in the
    // flagship kind below.
    std::optional<std::string> decoded = QZCommonKitsNB::base64Decode(
        at == std::string::npos ? std::nullopt : std::optional<std::string>(url.substr(at + 3)));
    if (NBString::nullForString(decoded) || decoded->size() < 4)
        return kLinkFlagship;
    return gqm_vaveri_get_url_type(decoded->substr(2, decoded->size() - 4).c_str());
}

// Takes the name in params[0] and the URL in params[1]. True means that a request or a torrent
// fetch is under way, not that a task exists; false means that the refusal has been posted
// already. The batch loop counts its failures by this result.
bool NBLogicVaveri::reqCreateVaveriTaskByParam(const fnd::Value &params)
{
    if (!vaveri_center().authorityLogic->vaveriAuthority()) {
        vaveri_post("rspCreatVaveriTask:", vaveri_logic_error(-24, kCreateFailed), this);
        return false;
    }
    std::string name = params[0].asString(), url = params[1].asString();
    // Only the placeholder name is replaced by one read from the URL; if the engine can't read
    // one, the placeholder stays.
    if (name == kUnknownName) {
        char buffer[512] = {};
        uint32_t length = sizeof buffer;
        if (gqm_get_file_name_and_size_from_url(url.c_str(), static_cast<uint32_t>(url.size()),
                                                buffer, &length, nullptr) == 0)
            name = std::string(buffer, strnlen(buffer, sizeof buffer));
    }
    // The limit counts bytes, not characters: a name of 600 bytes keeps its first 511.
    if (name.size() > 511)
        name.resize(511);
    NBReportData &report = *vaveri_data().reportData;
    report.strURL = url;
    report.strName = name;
    if (report.iActionPromoter == -1)
        report.iActionPromoter = 0;

    int32_t kind = gqm_vaveri_get_url_type(url.c_str());
    // Only the kind is taken from the wrapped link; the engine still gets the URL as it came.
    if (kind == kLinkFlagship)
        kind = flagship_inner_kind(url);
    if (kind == kLinkMagnet)
        return creatMagnetVaveriTask(url, name);
    if (kind == kLinkTorrent) {
        // The local downloads give way to the torrent until it is here.
        NBCoreServices::localDownloadsGiveWay(NBCoreServices::kTorrentFetchLimit);
        downloadBTTorrent(url, name);
        // The outcome is still open here, so later failures of the fetch or the create have to
        // count themselves in a batch.
        return true;
    }
    return creatNormalVaveriTask(url, name);
}

// The engine's answer to a create request: a refusal is posted at once.
bool NBLogicVaveri::answerCreate(int status)
{
    // An accepted request posts nothing yet; its answer follows with the engine's reply.
    if (status == 0)
        return true;
    vaveri_post("rspCreatVaveriTask:",
                vaveri_gqm_error(status, status == GQM_ERR_TASK_EXISTS ? "该任务已经添加至离线空间!"
                                                                       : kCreateFailed),
                this);
    return false;
}

static void record_create_call(uint32_t action, int status)
{
    NBReportData &report = *vaveri_data().reportData;
    report.uActionId = action;
    report.lResult = status;
    NBSendUsageEvent(20);
}

bool NBLogicVaveri::creatNormalVaveriTask(const std::string &url, const std::string &name)
{
    uint32_t action = 0;
    int status = NBVaveriEngine::createTask(url, name, &action);
    record_create_call(action, status);
    return answerCreate(status);
}

bool NBLogicVaveri::creatMagnetVaveriTask(const std::string &url, const std::string &name)
{
    uint32_t action = 0;
    // A magnet link goes in as the URL with an empty path; a fetched torrent uses the same engine
    // call with a path and an empty URL.
    int status = NBVaveriEngine::createBtTask(name, "", url, &action);
    record_create_call(action, status);
    return answerCreate(status);
}

// The torrent goes into the buffer folder under a name of ours (the URL's
// MD5), never under a name taken from the URL: only that file of ours is
// replaced.
void NBLogicVaveri::downloadBTTorrent(const std::string &url, const std::string &name)
{
    vaveri_data().reportData->uActionId = 0;
    NBSendUsageEvent(20);
    // Name, URL and path are held in members because the download callbacks don't bring the first
    // two back: the name goes into the create call, the URL and path into the info hash record.
    strBTName_ = name;
    strBTURL_ = url;
    strBTPath_ = vaveri_data().appData->strBufferPath.value_or("") + "/" +
                 QZCommonKitsNB::md5Encode(url) + ".torrent";
    // With an error code instead of an exception, a missing old file is no obstacle.
    std::error_code ec;
    std::filesystem::remove(strBTPath_, ec);
    // The object registers itself for the callbacks through shared_from_this, so it must already
    // be owned by a shared_ptr.
    QZHttpManager::sharedManager()->requestDownload(
        QZHttpRequest::requestWithURL(url, std::nullopt), strBTPath_,
        std::dynamic_pointer_cast<NBLogicVaveri>(shared_from_this()));
}

void NBLogicVaveri::fileDidDownload(const QZHttpResponse &, const std::string &filePath)
{
    // Ends the pause begun before the fetch; the failure callback does the same, or the local
    // downloads would stay held back.
    NBCoreServices::localDownloadsGoOn();
    creatBTVaveriTaskWithFilePath(filePath);
}

void NBLogicVaveri::fileDownloadDidFail(const QZHttpRequest &, const fnd::Error &)
{
    NBCoreServices::localDownloadsGoOn();
    vaveri_post("rspCreatVaveriTask:", vaveri_logic_error(-15, "获取BT种子失败！"), this);
    vaveri_data().reportData->lResult = -15;
    vaveri_center().reportLogic->sendReportNow(20);
    // A torrent that can't be fetched is a refused entry of its batch, so
    // that the batch still ends.
    if (bCreatMutiTask_) {
        // The batch loop saw this entry as started and didn't count it, so it is counted here.
        uMutiTaskFailedCount_++;
        if (uMutiTaskFailedCount_ + uMutiTaskSuccessfulCount_ >= uMutiTaskCount_)
            endBatch();
    }
}

// Runs once the torrent file is on disk. A refusal here comes after the batch loop has counted the
// entry as started, so this method adds the failure and may be the one that ends the batch.
bool NBLogicVaveri::creatBTVaveriTaskWithFilePath(const std::string &path)
{
    uint32_t action = 0;
    int status = NBVaveriEngine::createBtTask(strBTName_, path, "", &action);
    NBReportData &report = *vaveri_data().reportData;
    report.uActionId = action;
    report.lResult = status;
    report.strPath = path;
    vaveri_center().reportLogic->changeReportKeyForVaveriCreate();
    // The service already has this torrent's task, so the URL is worth recording although the
    // create was refused.
    if (status == GQM_ERR_TASK_EXISTS)
        recordPendingTorrent();
    bool accepted = answerCreate(status);
    if (!accepted && bCreatMutiTask_) {
        uMutiTaskFailedCount_++;
        if (uMutiTaskFailedCount_ + uMutiTaskSuccessfulCount_ >= uMutiTaskCount_)
            endBatch();
    }
    return accepted;
}

void NBLogicVaveri::recordPendingTorrent()
{
    // The URL doubles as the mark of a pending record: clearing it below makes a second call do
    // nothing.
    if (strBTURL_.empty())
        return;
    recordBtTorrentUrl(strBTURL_, strBTPath_);
    strBTURL_.clear();
}

// The flag is read when the reply arrives, not when the request was sent.
void NBLogicVaveri::responseCreatVaveriTask(const NBVaveriCreateReply &reply)
{
    if (bCreatMutiTask_)
        responseCreatMutiVaveriTask(reply);
    else
        responseCreatSingleVaveriTask(reply);
}

// Common to single and batch replies, and called before the result is checked, so failed creates
// are reported too.
void NBLogicVaveri::recordCreateReply(const NBVaveriCreateReply &reply)
{
    NBDataManager &d = vaveri_data();
    d.detectData->ullVaveriTaskIdCreated = reply.taskId;
    NBReportData &report = *d.reportData;
    report.uActionId = reply.actionId;
    report.ullVaveriTaskId = reply.taskId;
    report.ullFileSize = reply.size;
    report.iTaskState = reply.state;
    report.lResult = reply.result;
    vaveri_center().reportLogic->sendReportNow(20);
}

void NBLogicVaveri::responseCreatSingleVaveriTask(const NBVaveriCreateReply &reply)
{
    recordCreateReply(reply);
    if (reply.result != 0)
        return vaveri_post("rspCreatVaveriTask:", vaveri_gqm_error(reply.result, "创建任务失败"),
                           this);
    // The URL is recorded only after the service has confirmed the task.
    recordPendingTorrent();
    uint64_t available = reply.availableSpace;
    if (vaveri_data().vaveriData->ullVaveriUsedSpace != available)
        available -= std::min(available, reply.size);
    addNewTaskToData(reply.taskId, reply.totalSpace, available);
    fnd::NotificationCenter::defaultCenter().postNotification("vaveriSpaceChangedNotification",
                                                              fnd::Value(), this);
    vaveri_post("rspRefreshVaveri:", fnd::Value(), this);
    vaveri_post("rspCreatVaveriTask:", fnd::Value(), this);
}

// Updates the space figures, then the list. If the engine can't describe the task, the new figures
// stay but no row is added.
void NBLogicVaveri::addNewTaskToData(uint64_t taskId, uint64_t total, uint64_t available)
{
    NBVaveriData &v = *vaveri_data().vaveriData;
    // A total of 0 leaves the old figures alone. With a total of 100 and 30 available the used
    // space becomes 70; an available figure above the total is skipped, as the unsigned difference
    // would wrap.
    if (total != 0) {
        v.ullVaveriTotalSpace = total;
        if (total >= available)
            v.ullVaveriUsedSpace = total - available;
    }
    NBVaveriTaskInfo info;
    if (NBVaveriEngine::taskInfo(taskId, &info) != 0)
        return;
    auto cell = vaveri_cell_from_task(info);
    // Inserting at the front moves the older rows down by one, so a row number taken before this
    // call points to another task afterwards.
    v.marVaveriList->insert(v.marVaveriList->begin(), cell);
    if (cell->uTaskType == kVaveriBtTaskType)
        reqQueryOneTaskInfo(taskId);
}

// Starts the entries one after another without waiting for replies. An entry is either a plain URL
// string or an array of name and URL; other kinds count as failed.
void NBLogicVaveri::reqCreateMutiVaveriTaskByParam(const fnd::Value &list)
{
    if (!vaveri_center().authorityLogic->vaveriAuthority()) {
        // The offer is the user's answer; the reply's error tells the
        // screens that no batch ran.
        QZCommonKits::MessageBox(
            std::string("您还不是Tavimo会员，使用离线空间需开通会员服务。您可以登录") +
            NBServiceAddress(kNBMembershipSiteKey) + "开通会员");
        return vaveri_post("rspCreatMutiVaveriTask:", vaveri_logic_error(-24, kCreateFailed), this);
    }
    // The flag and counters must be set before the loop, since they decide how replies are routed
    // and counted.
    bCreatMutiTask_ = true;
    uMutiTaskCount_ = static_cast<uint32_t>(list.size());
    uMutiTaskSuccessfulCount_ = uMutiTaskFailedCount_ = 0;
    for (size_t i = 0; i < list.size(); i++) {
        const fnd::Value &entry = list[i];
        bool started = false;
        if (entry.isString())
            started = reqCreateVaveriTaskByParam(
                fnd::Value(fnd::Array{fnd::Value("NULL"), fnd::Value(entry.asString())}));
        else if (entry.isArray())
            started = reqCreateVaveriTaskByParam(entry);
        if (!started)
            uMutiTaskFailedCount_++;
    }
    // Closes the batch here only if no entry got under way, which includes an empty list (0 of 0).
    // With 3 entries and 1 refused, the two outstanding results bring the sum to 3 and end it
    // later.
    if (bCreatMutiTask_ && uMutiTaskFailedCount_ == uMutiTaskCount_)
        endBatch();
}

// Drops the flag first, so that replies from now on are treated as single creates, then publishes
// the counters for the screens to read.
void NBLogicVaveri::endBatch()
{
    bCreatMutiTask_ = false;
    NBVaveriData &v = *vaveri_data().vaveriData;
    v.uMutiTaskCount = uMutiTaskFailedCount_ + uMutiTaskSuccessfulCount_;
    v.uMutiTaskSuccessfulCount = uMutiTaskSuccessfulCount_;
    v.uMutiTaskFailedCount = uMutiTaskFailedCount_;
    // The list refresh is posted once for the whole batch, not for each reply, and only if a task
    // was added.
    if (v.uMutiTaskSuccessfulCount > 0) {
        fnd::NotificationCenter::defaultCenter().postNotification("vaveriSpaceChangedNotification",
                                                                  fnd::Value(), this);
        vaveri_post("rspRefreshVaveri:", fnd::Value(), this);
    }
    vaveri_post("rspCreatMutiVaveriTask:", fnd::Value(), this);
}

void NBLogicVaveri::responseCreatMutiVaveriTask(const NBVaveriCreateReply &reply)
{
    recordCreateReply(reply);
    if (reply.result != 0) {
        uMutiTaskFailedCount_++;
    } else {
        uMutiTaskSuccessfulCount_++;
        recordPendingTorrent();
        addNewTaskToData(reply.taskId, reply.totalSpace, reply.availableSpace);
    }
    // Counted after the list is updated, so the last reply's task is already in place when the
    // batch is announced.
    if (uMutiTaskFailedCount_ + uMutiTaskSuccessfulCount_ >= uMutiTaskCount_)
        endBatch();
}

void NBLogicVaveri::recordBtTorrentUrl(const std::string &url, const std::string &path)
{
    fnd::UserDefaults &defaults = fnd::UserDefaults::standard();
    fnd::Value records = defaults.objectForKey(kNBBtUrlRecordsKey);
    // A missing or unusable entry in the defaults starts a new dictionary.
    if (!records.isDictionary())
        records = fnd::Value(fnd::Dictionary{});
    GQM_TORRENT_SEED_INFO *seed = nullptr;
    if (gqm_get_torrent_seed_info(path.c_str(), 2, &seed) == 0 && seed) {
        // Maps the MD5 of the URL to the info hash in hex, copied out before the seed is released.
        // A torrent that can't be read adds nothing.
        records.set(QZCommonKitsNB::md5Encode(url),
                    fnd::Value(QZCommonKitsNB::hexStringFromBytes(seed->info_hash, 20)));
        gqm_release_torrent_seed_info(seed);
    }
    defaults.setObject(kNBBtUrlRecordsKey, records);
}

// A record alone isn't enough: the engine must still know a task with that info hash, so the
// record of a deleted task answers false.
bool NBLogicVaveri::isBtTorrentUrlInVaveri(const std::string &url)
{
    fnd::Value records = fnd::UserDefaults::standard().objectForKey(kNBBtUrlRecordsKey);
    const fnd::Value &hash = records[QZCommonKitsNB::md5Encode(url)];
    return hash.isString() && NBVaveriEngine::taskIdByInfoHash(hash.asString()) != 0;
}

void NBLogicVaveri::clearBtTorrentUrlRecords()
{
    fnd::UserDefaults::standard().setObject(kNBBtUrlRecordsKey, fnd::Value(fnd::Dictionary{}));
}
