/*
 * Judges the browser's navigations, has the engine search a page for links, and turns those links
 * into offline tasks. reqDetectResource leads through the page sink to responseDetectResource,
 * which stores the link ids; getDetectResourceListInfoFromGQM then reads them into resource
 * records, and an index into that list picks the one to create or look up. The lists live in the
 * shared detection record, so they can change between a request and its reply. Outcomes are
 * announced as notifications, one name for detection and one for task creation.
 */
#include "NBLogicDetect.h"

#include <algorithm>
#include <cctype>
#include <new>
#include <utility>

#include "LXBrimolaXMLParser.h"
#include "NBLogicAuthority.h"
#include "NBLogicCenter.h"
#include "NBReply.h"
#include "NBSupportCore.h"
#include "QZCommonKitsNB.h"
#include "fnd_user_defaults.h"
#include "gqm_api.h"

namespace
{

const char kFileListPrefix[] = "http://filelist";
const char kGalvorPrefix[] = "galvor://";
const char kDetectReply[] = "rspDetectResource:";
const char kCreateReply[] = "rspCreatVaveriTask:";
// The offline logic names a task of this name after its URL.
const char kUnknownTaskName[] = "未知文件名";
const char kUnknownFileName[] = "未知文件";
const char kBadUrl[] = "bad url";
const int32_t kOfflineStatusHasTask = 2;
// Where a detected link came from, as the usage statistics count it.
const int32_t kPromoterDetectedList = 1;
const int32_t kPromoterFileList = 2;
const int32_t kUsageEventDetect = 26;

NBLogicCenter &center()
{
    return *NBSupportCore::shareSupportCore()->logicLayer;
}

NBDetectData &detect()
{
    return *NBSupportCore::data().detectData;
}

std::string lowered(std::string text)
{
    // The parameter is an unsigned char because std::tolower is undefined for the negative values
    // that bytes above 127 can have as plain char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The authority of a URL without its user part, lower-cased: what the site
// settings are compared with.
std::string authority_of(const std::string &url)
{
    size_t start = url.find("://");
    if (start == std::string::npos)
        return "";
    start += 3;
    size_t end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? end : end - start);
    // Searching from the right drops everything up to the last '@', even when the user part holds
    // one itself.
    if (size_t at = authority.rfind('@'); at != std::string::npos)
        authority.erase(0, at + 1);
    return lowered(std::move(authority));
}

std::string site_setting(const char *key)
{
    return lowered(fnd::UserDefaults::standard().stringForKey(key));
}

// text less its first and last count UTF-8 characters; empty when it has
// no more than twice that many.
std::string utf8_trim(const std::string &text, size_t count)
{
    // Holds the byte offset at which each character begins. Continuation bytes, whose top bits are
    // 10, are passed over, so the cuts below never split a character.
    std::vector<size_t> starts;
    for (size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            starts.push_back(i);
    if (starts.size() <= 2 * count)
        return "";
    // With a count of 2, "AAhttpZZ" has eight starts, so from is 2 and to is 6, which leaves
    // "http". Four characters or fewer have already returned empty.
    size_t from = starts[count], to = starts[starts.size() - count];
    return text.substr(from, to - from);
}

// The URL that an offline task of a link keeps as its origin: a Galvor
// link's inner link (Base64 after the scheme, two framing characters at
// each end); the link itself when that decodes to too little.
std::string origin_url_of(const NBDetectResourceData &resource)
{
    std::string url = resource.strResourceURL.value_or("");
    if (resource.enumNBURLType != DetectLinkGalvor)
        return url;
    // The sizeof less one leaves out the literal's closing zero byte. A link without the scheme is
    // decoded as a whole.
    std::string body = url.compare(0, sizeof kGalvorPrefix - 1, kGalvorPrefix) == 0
                           ? url.substr(sizeof kGalvorPrefix - 1)
                           : url;
    std::string inner = utf8_trim(QZCommonKitsNB::base64DecodeFixed(body).value_or(""), 2);
    return inner.empty() ? url : inner;
}

std::string last_path_component(const std::string &url)
{
    size_t slash = url.rfind('/');
    return slash == std::string::npos ? url : url.substr(slash + 1);
}

} // namespace

std::string NBDetectStopPageURL()
{
    std::string host = site_setting(kNBDetectDownloadSiteKey);
    return host.empty() ? "" : "http://" + host + "/stophere";
}

bool NBDetectIsDirectorySitePage(const std::string &url)
{
    std::string host = site_setting(kNBDetectDirectorySiteKey);
    // The check for an empty setting matters: a URL without an authority also gives an empty text,
    // and the two would otherwise count as equal.
    return !host.empty() && authority_of(url) == host;
}

NBLogicDetect::NBLogicDetect()
{
    // Replies go to the centre's detection logic of the moment.
    NBDetectSetPageSink([](const NBDetectPageReply &reply) {
        // A reply arrives on a later turn, when the logic layer, this logic or the data manager
        // may be gone. The sink captures nothing and looks them up each time, so it doesn't depend
        // on the object that installed it.
        const auto &core = NBSupportCore::shareSupportCore();
        if (core->logicLayer && core->logicLayer->detectLogic && core->dataManager)
            core->logicLayer->detectLogic->responseDetectResource(reply);
    });
}

NBLogicDetect::~NBLogicDetect()
{
    // The observer added for a task's creation captures this object, so it must not outlive it.
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
}

// ---- navigations -------------------------------------------------------------------------

bool NBLogicDetect::logicDetect_webViewShouldStartLoadWithURL(const std::string &url)
{
    std::string stopPage = NBDetectStopPageURL();
    if (!stopPage.empty() && url == stopPage)
        return false;
    if (url.compare(0, sizeof kFileListPrefix - 1, kFileListPrefix) == 0) {
        // Only the directory site's own page may fill the user's offline
        // space; a list from any other page (or one of its frames) is
        // refused without a task.
        if (NBDetectIsDirectorySitePage(currentURL_))
            createBrimolaTask(NBBrimolaFileListFromURL(url));
        // The pseudo-URL is never loaded, whether or not its list was accepted.
        return false;
    }
    return !isInBlackList(url);
}

void NBLogicDetect::logicDetect_webViewDidStartLoadURL(const std::string &url)
{
    // The directory-site check of a later file-list navigation reads this value, so it has to
    // follow each page that starts loading.
    currentURL_ = url;
}

bool NBLogicDetect::urlDownloadable(const std::string &url) const
{
    return gqm_vaveri_is_url_downloadable(url.c_str()) != 0;
}

bool NBLogicDetect::isInBlackList(const std::string &url) const
{
    const auto &list = detect().marDetectForbidenUrlList;
    if (!list)
        return false;
    return std::any_of(list->begin(), list->end(), [&](const std::string &entry) {
        // An empty entry is found in any text and would block every page, so it is skipped. Other
        // entries match anywhere in the URL, with case respected.
        return !entry.empty() && url.find(entry) != std::string::npos;
    });
}

// ---- detection ---------------------------------------------------------------------------

void NBLogicDetect::reqDetectResource(const std::string &pageUrl)
{
    NBSupportCore::data().reportData->strURL = pageUrl;
    NBSendUsageEvent(kUsageEventDetect);
    // The old ids go before the flag is set, so an observer of the flag doesn't find the previous
    // page's links.
    detect().marDetectResourceIDList->clear();
    detect().bLogicDetecting.set(true);
    int status = NBDetectEngine::detectPage(pageUrl);
    // Busy: the running detection of this page answers.
    if (status == 0 || status == GQM_ERR_BUSY)
        return;
    // No reply will follow a request that failed to start, so it is finished here; otherwise the
    // detecting flag would stay set.
    finishDetection(pageUrl, NBError::errorWithDomain(kNBGqmErrorDomain, status, "请求嗅探失败!"));
}

void NBLogicDetect::finishDetection(const std::string &pageUrl, const fnd::Value &error)
{
    // The flag falls before the notification goes out, so a receiver already sees the detection as
    // ended. The parameter is a list of the page URL alone on success, and of the URL and the
    // error on failure.
    detect().bLogicDetecting.set(false);
    fnd::Array parameter{fnd::Value(pageUrl)};
    if (!error.isNull())
        parameter.push_back(error);
    NBNotificationCenter::postNotificationName(kDetectReply, fnd::Value(std::move(parameter)),
                                               this);
}

void NBLogicDetect::responseDetectResource(const NBDetectPageReply &reply)
{
    const std::string &page = reply.pageUrl;
    if (reply.result != 0)
        return finishDetection(page, NBError::logicError(reply.result, "嗅探失败!"));
    auto readFailed = [](int status) {
        return NBError::errorWithDomain(kNBGqmErrorDomain, status, "获取嗅探资源失败");
    };
    uint32_t count = 0;
    // The first call, without a buffer, asks just for the number of ids; the second fills a buffer
    // of that size.
    if (int status = NBDetectEngine::linkIds(page, nullptr, &count))
        return finishDetection(page, readFailed(status));
    // A page without links is a success, not an error.
    if (count == 0)
        return finishDetection(page, fnd::Value());
    // The non-throwing form turns a failed allocation into an ordinary error reply instead of an
    // exception.
    std::unique_ptr<uint32_t[]> ids(new (std::nothrow) uint32_t[count]());
    if (!ids)
        return finishDetection(page, NBError::logicError(-13, "内存分配失败"));
    if (int status = NBDetectEngine::linkIds(page, ids.get(), &count))
        return finishDetection(page, readFailed(status));
    if (count > 0) {
        auto &list = *detect().marDetectResourceIDList;
        // The second call may have lowered the count, so the new count, not the size of the
        // buffer, decides how many ids are taken.
        list.assign(ids.get(), ids.get() + count);
    }
    finishDetection(page, fnd::Value());
}

// Returns 0 when each id gave a record, and -1 when there are no ids or one can't be read. After
// such a failure the records read before it stay in the list.
int32_t NBLogicDetect::getDetectResourceListInfoFromGQM()
{
    NBDetectData &d = detect();
    d.marDetectResourceList->clear();
    if (d.marDetectResourceIDList->empty())
        return -1;
    for (const fnd::Value &id : *d.marDetectResourceIDList) {
        NBDetectLinkRecord link;
        if (NBDetectEngine::linkRecord(static_cast<uint32_t>(id.asUInt()), &link) != 0)
            return -1;
        auto resource = std::make_shared<NBDetectResourceData>();
        resource->numResourceID = id;
        // UTF-8, else GB18030; a valid empty UTF-8 name stays empty.
        resource->strResourceName =
            QZCommonKitsNB::stringByCString_NB(link.name.c_str()).value_or(kUnknownFileName);
        std::string url = QZCommonKitsNB::stringByCString_NB(link.url.c_str()).value_or("");
        // A URL that is empty or can't be decoded is replaced, so each record in the list has some
        // URL text.
        resource->strResourceURL = url.empty() ? kBadUrl : url;
        resource->ullResourceSize = link.size;
        resource->enumResourceType = QZCommonKitsNB::getFileTypeFromName(resource->strResourceName);
        resource->enumNBURLType = link.urlType;
        // The engine's status isn't consulted for a torrent link; the hook decides, and without a
        // hook the torrent counts as not downloaded.
        resource->bResourceDownloaded =
            link.urlType == DetectLinkTorrent
                ? links.torrentInOffline && links.torrentInOffline(*resource->strResourceURL)
                : link.offlineStatus == kOfflineStatusHasTask;
        d.marDetectResourceList->push_back(resource);
    }
    return 0;
}

void NBLogicDetect::clearDetectResourceList()
{
    // Ids left behind would let getDetectResourceListInfoFromGQM fill the list again.
    detect().marDetectResourceList->clear();
    detect().marDetectResourceIDList->clear();
}

// ---- offline tasks -----------------------------------------------------------------------

void NBLogicDetect::reqCreateVaveriTaskByResource(size_t index)
{
    const auto &list = *detect().marDetectResourceList;
    if (index >= list.size())
        return;
    // The creation reply doesn't say which resource it concerns, so the index is remembered for
    // rspCreatVaveriTask.
    selectedIndex_ = index;
    // Without room the refusal goes out under the same name as a real reply, so listeners handle
    // both in one place. It is posted before this call adds its own observer.
    if (!center().authorityLogic->vaveriRenewalAndCreatLimit()) {
        NBNotificationCenter::postNotificationName(kCreateReply,
                                                   NBError::logicError(-19, "离线空间已满"), this);
        return;
    }
    const NBDetectResourceData &resource = *list[index];
    std::string name = resource.strResourceName.value_or("");
    fnd::Array params{fnd::Value(name.empty() ? kUnknownTaskName : name),
                      fnd::Value(resource.strResourceURL.value_or(""))};
    auto &centre = fnd::NotificationCenter::defaultCenter();
    // Removing first keeps a second request from leaving two observers. The observer is in place
    // before the hook runs, so a reply posted during that call is caught too.
    centre.removeObserver(this, kCreateReply);
    centre.addObserver(this, kCreateReply, [this](const fnd::Notification &n) {
        rspCreatVaveriTask(NBNotification::parameter(n));
    });
    NBSupportCore::data().reportData->iActionPromoter = kPromoterDetectedList;
    if (links.createOfflineTask)
        links.createOfflineTask(fnd::Value(std::move(params)));
}

void NBLogicDetect::rspCreatVaveriTask(const fnd::Value &parameter)
{
    fnd::NotificationCenter::defaultCenter().removeObserver(this, kCreateReply);
    const auto &list = *detect().marDetectResourceList;
    // A null parameter means success. The index is checked again because the list may have been
    // cleared or rebuilt since the request.
    if (!parameter.isNull() || selectedIndex_ >= list.size())
        return;
    list[selectedIndex_]->bResourceDownloaded = true;
    // The new id is taken from the shared detection record, so it has to be stored there before
    // the reply is posted.
    list[selectedIndex_]->ullVaveriTaskId = detect().ullVaveriTaskIdCreated;
}

int64_t NBLogicDetect::vaveriIndexByCreatedTask(size_t index)
{
    const auto &list = *detect().marDetectResourceList;
    if (index >= list.size() || !list[index]->bResourceDownloaded)
        return kNBDetectNoTaskIndex;
    NBDetectResourceData &resource = *list[index];
    // The id is known when the task was created from this list. A resource that already had a task
    // has to be looked up, and the lookup stores what it finds.
    uint64_t taskId = resource.ullVaveriTaskId;
    if (taskId == 0)
        taskId = vaveriTaskIdByResourceData(resource);
    return vaveriIndexByVaveriTaskId(taskId);
}

int64_t NBLogicDetect::vaveriIndexByVaveriTaskId(uint64_t taskId) const
{
    const auto &tasks = NBSupportCore::data().vaveriData->marVaveriList;
    // Zero stands for "no task" and must not match a record whose id was never filled in.
    if (taskId == 0 || !tasks)
        return kNBDetectNoTaskIndex;
    for (size_t i = 0; i < tasks->size(); ++i)
        if ((*tasks)[i]->ullTaskId == taskId)
            return static_cast<int64_t>(i);
    return kNBDetectNoTaskIndex;
}

uint64_t NBLogicDetect::vaveriTaskIdByResourceData(NBDetectResourceData &resource)
{
    if (resource.ullVaveriTaskId != 0)
        return resource.ullVaveriTaskId;
    const std::string url = resource.strResourceURL.value_or("");
    int status = 0;
    uint64_t taskId = 0;
    switch (resource.enumNBURLType) {
    case DetectLinkMagnet:
    case DetectLinkTorrent: {
        // A torrent is known by the info hash of the copy fetched into the
        // buffer folder.
        std::string source = resource.enumNBURLType == DetectLinkMagnet
                                 ? url
                                 : NBSupportCore::data().appData->strBufferPath.value_or("") + "/" +
                                       last_path_component(url);
        std::string hash = QZCommonKitsNB::getEigenvalueByUrlOrPath(source);
        if (hash.empty())
            return 0;
        status = NBDetectEngine::taskIdByContentHash(hash, &taskId);
        break;
    }
    case DetectLinkEd2k:
        status = NBDetectEngine::taskIdByLink(4, url, &taskId);
        break;
    default:
        // Any other kind, Galvor links included, is looked up by the link as it stands; the inner
        // link matters just for the comparison below.
        status = NBDetectEngine::taskIdByLink(0, url, &taskId);
    }
    if (status == 0) {
        resource.ullVaveriTaskId = taskId;
        return taskId;
    }
    // When the engine's lookup fails, the task list is searched for one with the same origin, and
    // its id is kept so that the next call returns at once.
    const std::string origin = origin_url_of(resource);
    const auto &tasks = NBSupportCore::data().vaveriData->marVaveriList;
    if (tasks)
        for (const auto &task : *tasks)
            if (task->strOriginURL && *task->strOriginURL == origin) {
                resource.ullVaveriTaskId = task->ullTaskId;
                return task->ullTaskId;
            }
    return 0;
}

void NBLogicDetect::createBrimolaTask(const fnd::Value &list)
{
    NBSupportCore::data().reportData->iActionPromoter = kPromoterFileList;
    // A list that couldn't be read arrives as null and is passed on as an empty one, so the hook
    // is still called and gets an array in either case.
    if (links.createOfflineTasks)
        links.createOfflineTasks(list.isArray() ? list : fnd::Value(fnd::Array{}));
}
