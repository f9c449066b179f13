/*
 * Finds hosts that share files on the local network, lists their folders, creates download tasks
 * from the listed files, opens a file through the buffer folder and collects subtitles for a
 * video. A host search starts with SSDP and turns to the engine when that ends well but finds
 * nobody. Outcomes go out as notifications that carry null or an error, while the lists themselves
 * lie in the shared data of NBSupportCore. Work from other threads reaches that data through the
 * main queue, and a search number drops reports of a search that was stopped or replaced.
 */
#include "NBLogicWirelessShare.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "NBExtensions.h"
#include "NBReply.h"
#include "NBSupportCore.h"
#include "NBWirelessShareParse.h"
#include "fnd_dispatch.h"
#include "fnd_text.h"
#include "gqm_api.h"

namespace
{

// Observers register under these exact texts, colon included. A changed name compiles but no
// longer reaches them.
const char kHostList[] = "rspRefreshWirelessShareHost:";
const char kHostFinish[] = "rspRefreshWirelessShareHostFinish:";
const char kListing[] = "rspRefreshWirelessShareTask:";
const char kCreate[] = "rspCreateWirelessShareTask:";
const char kOpen[] = "rspOpenWirelessShareTask:";
const char kSubtitles[] = "rspVodGetSubTitle:";

const char kHostsFailed[] = "获取主机列表失败";
const char kHostsDone[] = "获取主机列表完成";
const char kNotFound[] = "没有找到该文件。";
const char kUserCancelled[] = "用户取消该操作";
const char kCreateFailed[] = "创建任务失败";
const char kUnknownHost[] = "未知主机名";

const double kHostInfoTimeout = 10;
const double kOpenTimeout = 10;

// -11 goes out when the user cancels a search, a listing or an opening; -3 when the chosen host or
// file cannot be used.
enum : int { kCancelledCode = -11, kNotFoundCode = -3 };

fnd::Value error(const char *domain, int64_t code, const std::string &text)
{
    return NBError::errorWithDomain(domain, code, text);
}

// The engine search reports to the logic object of the process.
std::mutex g_engine_owner_lock;
// The engine's callbacks have no context argument, so they find their object here. The pointer is
// weak so that this registration does not keep the object alive.
std::weak_ptr<NBLogicWirelessShare> g_engine_owner; // under g_engine_owner_lock

// Returns a strong pointer, so the object cannot go away while a callback uses it, or null when it
// is already gone.
std::shared_ptr<NBLogicWirelessShare> engine_owner()
{
    std::lock_guard<std::mutex> guard(g_engine_owner_lock);
    return g_engine_owner.lock();
}

// Engine threads: copies of the reports go to the main thread.
void refreshWirelessShareHost_callback(const LAN_SERVER_INFO *info)
{
    auto owner = engine_owner();
    if (!owner)
        return;
    // The block runs after this callback has returned, so it takes a copy of the bytes. A null
    // info leaves the record empty, which the handler reports as a failed host list.
    fnd::Data record;
    if (info) {
        // The handler reads the record by fixed offsets; a change in the size of the structure
        // stops the build here.
        static_assert(sizeof(LAN_SERVER_INFO) == kNBShareHostRecordSize);
        const auto *bytes = reinterpret_cast<const uint8_t *>(info);
        record.assign(bytes, bytes + sizeof(*info));
    }
    uint64_t search = owner->currentSearch();
    std::weak_ptr<NBLogicWirelessShare> weak = owner;
    fnd::dispatchMainAsync([weak, record, search] {
        auto logic = weak.lock();
        // The number is compared again on the main thread, because the search may end while the
        // block waits: a report queued under search 3 is dropped once a stop has raised the number
        // to 4.
        if (logic && logic->currentSearch() == search)
            logic->responseRefreshWirelessShareHost(record);
    });
}

void refreshWirelessShareHostFinish_callback(int32_t result)
{
    auto owner = engine_owner();
    if (!owner)
        return;
    // stopSearchWirelessShareHost() posts a finish of its own, so one still queued from the engine
    // must not follow it.
    uint64_t search = owner->currentSearch();
    std::weak_ptr<NBLogicWirelessShare> weak = owner;
    fnd::dispatchMainAsync([weak, result, search] {
        auto logic = weak.lock();
        if (logic && logic->currentSearch() == search)
            logic->responseRefreshWirelessShareHostFinish(result);
    });
}

// Copies the bytes instead of casting the pointer, so the offset needs no alignment. The caller
// makes sure that four bytes are there.
uint32_t word_at(const fnd::Data &record, size_t offset)
{
    uint32_t word = 0;
    std::memcpy(&word, record.data() + offset, sizeof(word));
    return word;
}

// A text that fills its field has no terminator, so the search for one ends at the field's size.
std::string text_at(const fnd::Data &record, size_t offset, size_t size)
{
    const char *start = reinterpret_cast<const char *>(record.data() + offset);
    return std::string(start, strnlen(start, size));
}

// "name.ext" → "name"; a name without a dot stays whole.
std::string without_extension(const std::string &name)
{
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// The case is kept, so findSubTitlesForPlayer() accepts "srt" but not "SRT". A name without a dot
// has the empty extension.
std::string extension_of(const std::string &name)
{
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? "" : name.substr(dot + 1);
}

} // namespace

NBLogicWirelessShare::NBLogicWirelessShare(std::function<void(int32_t)> usageEvent)
    : usageEvent_(std::move(usageEvent))
{
}

// Callbacks hold weak pointers, so one that still arrives finds no object. The running search and
// transfer are cancelled so that they do not go on for nobody.
NBLogicWirelessShare::~NBLogicWirelessShare()
{
    search_++;
    ssdp_.cancel_search_server();
    if (theOpenningRequest)
        theOpenningRequest->cancel();
}

// Works only while a shared_ptr owns the object, so it must not be called from the constructor;
// the destructor cannot use it either.
std::weak_ptr<NBLogicWirelessShare> NBLogicWirelessShare::weakSelf()
{
    return std::static_pointer_cast<NBLogicWirelessShare>(shared_from_this());
}

void NBLogicWirelessShare::post(const std::string &name, const fnd::Value &parameter)
{
    NBNotificationCenter::postNotificationName(name, parameter, this);
}

void NBLogicWirelessShare::usageEvent(int32_t event)
{
    if (usageEvent_)
        usageEvent_(event);
}

// Makes this object the delegate of the shared interface. It needs shared_from_this(), so it
// cannot run in the constructor; listing and creating call it before they use the interface.
void NBLogicWirelessShare::attachInterface()
{
    NBWirelessShareInterface::defaultWirelessShareInterface()->setDelegate(
        std::static_pointer_cast<NBLogicWirelessShare>(shared_from_this()));
}

// ---- host search -----------------------------------------------------------------------------

void NBLogicWirelessShare::reqSearchWirelessShareHost()
{
    NBReportData &report = *NBSupportCore::data().reportData;
    // Replaces just the unset value -1, so a promoter set by the caller survives. This comes
    // before the usage event so that its handler finds the value in place.
    if (report.iActionPromoter == -1)
        report.iActionPromoter = 0;
    usageEvent(40);
    // The new number makes reports of earlier searches fail their comparison from here on.
    uint64_t search = ++search_;
    std::weak_ptr<NBLogicWirelessShare> weak = weakSelf();
    ssdp_.start_search_server(
        [weak, search](const std::string &location, const std::atomic<bool> &stop) {
            if (auto logic = weak.lock())
                logic->responseRefreshWirelessShareHostSSDP(location, stop, search);
        },
        [weak, search](int result) {
            fnd::dispatchMainAsync([weak, search, result] {
                auto logic = weak.lock();
                if (logic && logic->currentSearch() == search)
                    logic->responseRefreshWirelessShareHostFinishSSDP(result);
            });
        });
    // Clearing after the start loses no host as long as this runs on the main thread: hosts are
    // appended by blocks on the main queue, which cannot run before this method returns.
    NBSupportCore::data().wirelessShareData->marWirelessShareHostList->clear();
}

// Turns one answer of the SSDP search into a host entry. It asks the address for /qz_server_info
// and reads the description from the Set-Cookie header. The transfer blocks the calling thread, so
// this must not run on the main thread, and results leave through onMain.
void NBLogicWirelessShare::responseRefreshWirelessShareHostSSDP(const std::string &location,
                                                                const std::atomic<bool> &stop,
                                                                uint64_t search)
{
    std::weak_ptr<NBLogicWirelessShare> weak = weakSelf();
    // Wraps a step for the main thread and checks there, just before it runs, that the object
    // still exists and the search is still the current one.
    auto onMain = [weak, search](std::function<void(NBLogicWirelessShare &)> fn) {
        fnd::dispatchMainAsync([weak, search, fn = std::move(fn)] {
            auto logic = weak.lock();
            if (logic && logic->currentSearch() == search)
                fn(*logic);
        });
    };
    // An empty location stands for a failure of the search and is reported as one.
    if (location.empty()) {
        onMain([](NBLogicWirelessShare &logic) {
            logic.post(kHostList, error(kNBGqmErrorDomain, -1, kHostsFailed));
        });
        return;
    }
    fnd::UrlRequest request("http://" + location + "/qz_server_info");
    request.timeout = kHostInfoTimeout;
    fnd::UrlResponse response;
    fnd::UrlTransferSink sink;
    // The sinks may refer to local variables because urlTransfer() returns only when the transfer
    // is over. The body is dropped, as the description is in the headers.
    sink.onResponse = [&](const fnd::UrlResponse &r) {
        response = r;
        return true;
    };
    sink.onData = [](const char *, size_t) { return true; };
    fnd::Error failure;
    bool ok = fnd::urlTransfer(request, sink, &stop, &failure);
    // Must come before the check of ok: a stop makes the transfer fail too, and that is no error
    // to show.
    if (stop.load())
        return;
    if (!ok) {
        fnd::Value loaderError(NBShareClientErrorOf(failure));
        onMain([loaderError](NBLogicWirelessShare &logic) { logic.post(kHostList, loaderError); });
        return;
    }
    std::string cookie = response.header("Set-Cookie");
    auto host = cookie.empty() ? nullptr : hostInfoByDescription(cookie);
    // A device that answers without a usable description is not a share host, so it is passed over
    // without an error.
    if (!host)
        return;
    // The location was checked to be the sender's own dotted address.
    size_t colon = location.find(':');
    host->strIpAddr = location.substr(0, colon);
    host->uPort = colon == std::string::npos
                      ? 0
                      : static_cast<uint32_t>(std::stoul(location.substr(colon + 1)));
    if (!host->strHostName)
        host->strHostName = kUnknownHost;
    // The host joins the list before the notification, so an observer that reads the list at once
    // finds it there.
    onMain([host](NBLogicWirelessShare &logic) {
        NBSupportCore::data().wirelessShareData->marWirelessShareHostList->push_back(host);
        logic.post(kHostList, fnd::Value());
    });
}

void NBLogicWirelessShare::responseRefreshWirelessShareHostFinishSSDP(int32_t result)
{
    if (result != 0) {
        post(kHostFinish, error(kNBGqmErrorDomain, result, kHostsDone));
        return;
    }
    // Hosts and the finish pass through the same main queue, so the hosts queued earlier are
    // counted here. With none found no finish is posted yet; the engine search that follows will
    // post it.
    if (!NBSupportCore::data().wirelessShareData->marWirelessShareHostList->empty())
        post(kHostFinish, fnd::Value());
    else
        reqSearchServerByGqm();
}

void NBLogicWirelessShare::reqSearchServerByGqm()
{
    {
        // The owner has to be known before the engine starts, because its threads may report at
        // once. The search number is not raised: both searches count as one, and a stop or a new
        // search ends the pair.
        std::lock_guard<std::mutex> guard(g_engine_owner_lock);
        g_engine_owner = weakSelf();
    }
    LAN_SEARCH_REQUEST request = {};
    request.reserved1 = 1;
    request.port = kNBSharePort;
    request.last_port = kNBSharePort;
    request.reserved2 = 1;
    request.found = refreshWirelessShareHost_callback;
    request.finished = refreshWirelessShareHostFinish_callback;
    int status = gqm_start_search_server(&request);
    // A search that cannot start will send no finish callback, so the finish is posted here.
    if (status != 0) {
        post(kHostFinish, error(kNBGqmErrorDomain, status, kHostsFailed));
        return;
    }
    NBSupportCore::data().wirelessShareData->marWirelessShareHostList->clear();
}

// Reads the copied engine record: type at 0, port at 8, file count at 12, password flag at 16,
// then the texts for address (20, 16 bytes), name (36, 64 bytes) and description (100, 256 bytes).
// The last field ends at 356, which the size check has to cover.
void NBLogicWirelessShare::responseRefreshWirelessShareHost(const fnd::Data &record)
{
    if (record.size() < kNBShareHostRecordSize) {
        post(kHostList, error(kNBGqmErrorDomain, -1, kHostsFailed));
        return;
    }
    auto host = std::make_shared<NBWirelessShareHostCellData>();
    host->serverType = static_cast<int32_t>(word_at(record, 0));
    host->uPort = word_at(record, 8);
    host->uFileNum = word_at(record, 12);
    host->bHasPassword = word_at(record, 16) != 0;
    host->strIpAddr = text_at(record, 20, 16);
    std::string name = text_at(record, 36, 64);
    // Bytes that are not UTF-8 do not reach the screens: a bad name gives way to the placeholder
    // and a bad description stays unset.
    host->strHostName = fnd::utf8Valid(name) ? name : kUnknownHost;
    std::string description = text_at(record, 100, 256);
    if (fnd::utf8Valid(description))
        host->strDescription = description;
    NBSupportCore::data().wirelessShareData->marWirelessShareHostList->push_back(host);
    post(kHostList, fnd::Value());
}

// A missing result becomes code -1, a non-zero result keeps its own code, and zero is posted as
// null. Observers can tell a good end by the null parameter.
void NBLogicWirelessShare::responseRefreshWirelessShareHostFinish(
    const std::optional<int32_t> &result)
{
    if (!result)
        post(kHostFinish, error(kNBGqmErrorDomain, -1, kHostsFailed));
    else if (*result != 0)
        post(kHostFinish, error(kNBGqmErrorDomain, *result, kHostsDone));
    else
        post(kHostFinish, fnd::Value());
}

// Ends both kinds of search, whichever is running, and posts the finish with -11 itself, without
// waiting for either of them to confirm.
void NBLogicWirelessShare::stopSearchWirelessShareHost()
{
    search_++; // nothing of the stopped search is reported from here on
    ssdp_.cancel_search_server();
    post(kHostFinish, error(kNBGqmErrorDomain, kCancelledCode, kHostsFailed));
    gqm_stop_search_server();
}

// ---- listing -----------------------------------------------------------------------------------

void NBLogicWirelessShare::reqRefreshWirelessShareTask(
    uint32_t hostIndex, const std::string &requestPath,
    const std::optional<std::string> &hostPassword)
{
    attachInterface();
    auto &share = NBWirelessShareInterface::defaultWirelessShareInterface();
    // Takes back the flag that cancelOpenWirelessFolder() leaves set, or the new listing would
    // still count as cancelled.
    share->setBUICanceled(false);
    // Only the root folder raises the event, so walking through the folders of a host is not
    // counted again.
    if (requestPath == "/")
        usageEvent(41);
    auto host = SafeArray::objAtIndex(
        NBSupportCore::data().wirelessShareData->marWirelessShareHostList, hostIndex);
    if (!host) {
        post(kListing, error(kNBLogicErrorDomain, kNotFoundCode, kNotFound));
        return;
    }
    // A non-zero answer means that the request was refused for its arguments, and the error is
    // posted here. On zero nothing is posted yet; the listing notification follows from
    // responseRefreshWirelessShareTask().
    if (share->requestRefreshWirelessShareFileList((*host)->strIpAddr.value_or(""), (*host)->uPort,
                                                   requestPath, hostPassword) != 0)
        post(kListing, error(kNBInterfaceErrorDomain, -1, "请求主机任务列表参数有误~~"));
}

// The parameter hides the helper error() inside this method. Its value is passed on as it is, null
// included.
void NBLogicWirelessShare::responseRefreshWirelessShareTask(const fnd::Value &error,
                                                            const fnd::Value &)
{
    post(kListing, error);
}

void NBLogicWirelessShare::cancelOpenWirelessFolder()
{
    auto &share = NBWirelessShareInterface::defaultWirelessShareInterface();
    // The flag goes up before the request is cancelled and stays up until the next listing clears
    // it.
    share->setBUICanceled(true);
    share->cancelOpenFolder();
    post(kListing, error(kNBLogicErrorDomain, kCancelledCode, kUserCancelled));
}

// ---- download tasks ----------------------------------------------------------------------------

fnd::Value NBLogicWirelessShare::reqCreateWirelessShareTask(uint32_t index,
                                                            const NBWirelessShareFileList &list)
{
    // Problems found here are returned to the caller and not posted. A null return means that the
    // request was accepted; the outcome follows as a create notification.
    attachInterface();
    auto entry = SafeArray::objAtIndex(list, index);
    if (!entry)
        return error(kNBGqmErrorDomain, -1, "index 无效");
    const NBWirelessShareFileCellData &file = **entry;
    if (!file.strDownloadURL || file.strDownloadURL->empty())
        return error(kNBGqmErrorDomain, -1, "创建任务url为空");
    int refused =
        NBWirelessShareInterface::defaultWirelessShareInterface()
            ->requestTryCreateWirelessShareTask(*file.strDownloadURL, file.ullTaskSize,
                                                file.strTaskName.value_or(""), file.strCid);
    if (refused != 0)
        return error(kNBGqmErrorDomain, refused, kCreateFailed);
    // Set once the request is accepted and before the event is raised, so the event's handler
    // reads the index of this file.
    NBSupportCore::data().reportData->iActionFileIndex = static_cast<int32_t>(index);
    usageEvent(43);
    return fnd::Value();
}

void NBLogicWirelessShare::responseCreateWirelessShareTask(const fnd::Value &failure,
                                                           const fnd::Value &description)
{
    // A timeout does not end the creation: when a description came with it, the download task is
    // created all the same. Other failures are posted as they are.
    bool timedOut = NBError::isError(failure) && failure.asError().code == kNBShareTimedOut;
    if (!description.isDictionary() || (!failure.isNull() && !timedOut)) {
        post(kCreate, failure);
        return;
    }
    const fnd::Value &cid = description["cid"];
    // The leading "0" turns an empty size into 0, where stoull would throw; "01048576" still reads
    // as 1048576, because the default base is ten.
    int status = createWirelessShareTask(
        description["url"].asString(), std::stoull("0" + description["size"].asString()),
        description["name"].asString(),
        cid.isString() ? std::optional<std::string>(cid.asString()) : std::nullopt);
    post(kCreate, status == 0 ? fnd::Value() : error(kNBGqmErrorDomain, status, kCreateFailed));
}

// Handles a file whose bytes already lie in the engine's download folder: the engine is asked to
// take it over as a local file. If it refuses, the normal download task takes its place.
void NBLogicWirelessShare::responseCreateWirelessShareLittleTask(const fnd::Value &failure,
                                                                 const fnd::Value &description)
{
    if (!description.isDictionary()) {
        post(kCreate, failure);
        return;
    }
    std::string folder = NBSupportCore::data().appData->strGqmDownloadPath.value_or("");
    std::string name = description["name"].asString();
    std::string cid = description["cid"].asString();
    GQM_CREATE_TASK create = {};
    create.create_type = GQM_CREATE_LOCAL_FILE;
    // The engine gets pointers into these local strings, so they have to stay alive and unchanged
    // until gqm_create_task() returns.
    create.folder_path = folder.c_str();
    create.folder_path_length = static_cast<uint32_t>(folder.size());
    create.file_name = name.c_str();
    create.file_name_length = static_cast<uint32_t>(name.size());
    create.cid = description["cid"].isString() ? cid.c_str() : nullptr;
    create.file_size = std::stoull("0" + description["size"].asString());
    uint32_t id = 0;
    if (gqm_create_task(&create, &id) == 0) {
        post(kCreate, failure);
        return;
    }
    // Refused, as when its bytes do not have the listed content id: the copy
    // placed for it goes, and a download task fetches the file instead, with
    // the engine's checks.
    unlink((folder + "/" + name).c_str());
    // Null as the failure leads straight to the creation of the download task.
    responseCreateWirelessShareTask(fnd::Value(), description);
}

// Returns 0 when the task exists, -1 without a URL, OV_ERR_DISK_FULL when space is short, or else
// the engine's own code.
int NBLogicWirelessShare::createWirelessShareTask(const std::string &url, uint64_t size,
                                                  const std::string &name,
                                                  const std::optional<std::string> &cid)
{
    if (url.empty())
        return -1;
    uint64_t need = gqm_get_all_task_need_space();
    uint64_t free = NBDevice::getFreeDiskSpace();
    // The order of the two tests matters because the numbers are unsigned: with need 5 and free 3
    // the difference would wrap to a huge value and pass. With free 10 and need 4, a file of up to
    // 6 fits. Adding size to need instead could overflow.
    if (!(need < free && free - need >= size))
        return OV_ERR_DISK_FULL;
    GQM_CREATE_TASK create = {};
    create.create_type = GQM_CREATE_URL_WITH_CID;
    create.url = url.c_str();
    create.url_length = static_cast<uint32_t>(url.size());
    create.file_name = name.c_str();
    create.file_name_length = static_cast<uint32_t>(name.size());
    create.cid = cid ? cid->c_str() : nullptr;
    create.file_size = size;
    uint32_t id = 0;
    return gqm_create_task(&create, &id);
}

void NBLogicWirelessShare::destoryWirelessShareVodTask(uint32_t taskId, bool deleteFile)
{
    gqm_destroy_task(taskId, deleteFile ? 1 : 0);
}

// ---- open --------------------------------------------------------------------------------------

void NBLogicWirelessShare::reqOpenWirelessTask(uint32_t index)
{
    auto entry = SafeArray::objAtIndex(
        NBSupportCore::data().wirelessShareData->arWirelessShareCurrentFileList, index);
    // Without an entry the name stays empty, and the check below answers with the not-found error.
    std::string name = entry ? (*entry)->strTaskName.value_or("") : "";
    std::string folder = NBSupportCore::data().appData->strBufferPath.value_or("");
    // A listed name is only ever one file of the buffer folder.
    if (!entry || !(*entry)->strDownloadURL || !NBShareNameIsOneComponent(name) || folder.empty()) {
        post(kOpen, error(kNBLogicErrorDomain, kNotFoundCode, kNotFound));
        return;
    }
    std::string path = folder + "/" + name;
    // The path is published before the transfer starts, but the file is complete there only after
    // openEnded() has renamed it and posted the null result.
    NBSupportCore::data().bufferData->strBufferFilePath = path;
    fnd::UrlRequest request(*(*entry)->strDownloadURL);
    request.timeout = kOpenTimeout;
    std::weak_ptr<NBLogicWirelessShare> weak = weakSelf();
    theOpenningRequest = NBShareTransfer::start(std::move(request), NBShareBody::ToFile, folder,
                                                [weak, path](NBShareTransferEnd &end) {
                                                    if (auto logic = weak.lock())
                                                        logic->openEnded(end, path);
                                                });
}

// Ends an opening: the temporary file becomes the buffer file, or it is deleted and an error is
// posted.
void NBLogicWirelessShare::openEnded(NBShareTransferEnd &end, const std::string &path)
{
    // The handle goes first, so an observer of the notifications below may start the next opening
    // without this method clearing it afterwards.
    theOpenningRequest.reset();
    if (!end.finished) {
        post(kOpen, fnd::Value(end.error));
        return;
    }
    int status = end.response.statusCode;
    // Only a 2xx body is the file; an error page is never opened as one.
    if (status < 200 || status > 299) {
        std::remove(end.tempPath.c_str());
        post(kOpen, error(kNBInterfaceErrorDomain, status, "服务器响应错误"));
        return;
    }
    // The rename replaces an older file of that name in one step, so a reader does not meet a
    // half-written one. It works only while both paths are on the same file system.
    if (std::rename(end.tempPath.c_str(), path.c_str()) != 0) {
        std::remove(end.tempPath.c_str());
        post(kOpen, error(kNBInterfaceErrorDomain, kNBShareFileError, "cannot write " + path));
        return;
    }
    post(kOpen, fnd::Value());
}

// Posts the cancel result even when no transfer is running, so the screen gets an answer in either
// case.
void NBLogicWirelessShare::cancelOpenWirelessTask()
{
    if (theOpenningRequest)
        theOpenningRequest->cancel();
    theOpenningRequest.reset();
    post(kOpen, error(kNBLogicErrorDomain, kCancelledCode, kUserCancelled));
}

// ---- subtitles ---------------------------------------------------------------------------------

void NBLogicWirelessShare::findSubTitlesForPlayer(const std::string &videoName)
{
    std::string base = without_extension(videoName);
    std::weak_ptr<NBLogicWirelessShare> weak = weakSelf();
    fnd::dispatchMainAfter(0.1, [weak, base] {
        auto logic = weak.lock();
        if (!logic)
            return;
        // The list is read when the delayed block runs, not when the method is called, so it is
        // the folder shown at that moment.
        auto entries = NBSupportCore::data().wirelessShareData->arWirelessShareCurrentFileList;
        auto &subtitles = NBSupportCore::data().playData->marSubTitles;
        if (entries && subtitles)
            for (const auto &entry : *entries) {
                std::string name = entry->strTaskName.value_or("");
                std::string extension = extension_of(name);
                // rfind with position 0 tests whether the name begins with base. For "Film.mkv"
                // the base is "Film", so "Film.srt", "Film.en.srt" and also "Film2.srt" are taken,
                // but not "Other.srt". An empty base accepts the subtitle files of the whole
                // folder.
                if (without_extension(name).rfind(base, 0) != 0 ||
                    (extension != "srt" && extension != "ass" && extension != "ssa"))
                    continue;
                auto subtitle = std::make_shared<NBPlayDataSubTitle>();
                subtitle->strSubTitleName = name;
                subtitle->strUrl = entry->strDownloadURL;
                // Found subtitles are added to what the list already holds; nothing is cleared
                // here.
                subtitles->push_back(subtitle);
            }
        // Posted also when nothing was found, so the receiver learns that the search is over.
        logic->post(kSubtitles, fnd::Value());
    });
}
