// Opening offline files (through the buffer folder, or played through
// cloud play) and downloading them to the device through the download
// module, with the take-off-flux that follows a download.
#include <filesystem>

#include <glib.h>

#include "NBExtensions.h"
#include "NBLogicCenter.h"
#include "NBLogicVaveri.h"
#include "NBLogicVaveriShared.h"
#include "NBModularManager.h"
#include "NBServiceAddress.h"
#include "NBSupportCore.h"
#include "QZCommonKitsNB.h"
#include "fnd_cookie_storage.h"
#include "fnd_run_loop.h"
#include "gqm_api.h"

// Opens offline files and downloads them to the device. Opening goes through bufferOpen_, which
// may answer from a copy, or through cloud play, which fills the shared play data before it calls
// the player links. The downloads meet in startDownload, which starts the download module, charges
// flux for users without platinum and adds the local row. For a choice of definition,
// reqGetVodUrlForDownload has to run first: its reply stores in the cell the URLs and sizes that
// reqDownloadVaveriVideoTask compares and uses. Name helpers for definitions and filtering close
// the file.
static void record_open(int32_t index, bool inBt)
{
    NBReportData &report = *vaveri_data().reportData;
    report.iActionFileIndex = index;
    report.bInBT = inBt ? 1 : 0;
    NBSendUsageEvent(16);
}

// ---- opening through the buffer -----------------------------------------------------------

void NBLogicVaveri::reqOpenVaveriTask(uint32_t index, bool inBt)
{
    // Clears the mark of an earlier cancel before anything else, so that it can't affect this
    // opening.
    bufferOpen_.bOpenCanceled = false;
    auto cell = recordAt(index, inBt);
    if (!cell)
        return vaveri_post("rspOpenVaveriTask:", vaveri_not_found(), this);
    record_open(static_cast<int32_t>(index), inBt);
    const std::string key = cell->strCidHex.value_or("");
    // When this returns true the request is settled, and neither cookie nor fetch is needed.
    if (bufferOpen_.answerFromCopy(key))
        return;
    // The cookie has to be in the shared store before the fetch begins.
    setCookieToSystem(cell->strURL.value_or(""), cell->strCookie);
    bufferOpen_.fetch(fnd::Value(fnd::Array{fnd::Value(cell->strURL.value_or("")), fnd::Value(key),
                                            fnd::Value(cell->strTaskName.value_or("")),
                                            fnd::Value(cell->strCookie.value_or(""))}));
}

fnd::Value NBLogicVaveri::cancelOpenVaveriTask()
{
    return bufferOpen_.cancel();
}

// Replaces the service's cookies in the shared store with one new pair. The URL argument is
// ignored; the domain comes from the service address or its default.
void NBLogicVaveri::setCookieToSystem(const std::string &, const NBText &cookie)
{
    std::string text = cookie.value_or("");
    static const std::string kPrefix = "Cookie: ";
    if (size_t at = text.find(kPrefix); at != std::string::npos)
        text = text.substr(at + kPrefix.size());
    size_t eq = text.find('=');
    // Text without "=" holds no pair, and the store is left as it was.
    if (eq == std::string::npos)
        return;
    // The value runs to the next "=", as the service's one-pair cookie has it.
    size_t end = text.find('=', eq + 1);
    std::string name = text.substr(0, eq);
    // "Cookie: k=ab" gives the name "k" and the value "ab"; "k=ab=cd" also gives "ab", because the
    // value ends at the second "=".
    std::string value = text.substr(eq + 1, end == std::string::npos ? end : end - eq - 1);
    std::string domain = NBServiceAddress(kNBVaveriCookieDomainKey);
    if (domain.empty())
        domain = kNBVaveriDefaultCookieDomain;
    fnd::HttpCookieStorage &store = fnd::HttpCookieStorage::shared();
    // Matches by part of the domain, so cookies stored with a leading dot or for a subdomain go as
    // well.
    for (const fnd::HttpCookie &old : store.cookies())
        if (old.domain.find(domain) != std::string::npos)
            store.deleteCookie(old);
    fnd::HttpCookie fresh;
    fresh.name = name;
    fresh.value = value;
    fresh.domain = domain;
    fresh.path = "/";
    fresh.version = 0;
    store.setCookie(fresh);
}

// ---- playing through cloud play ---------------------------------------------------------

void NBLogicVaveri::reqOpenVodVideo(int32_t index, bool inBt, uint32_t btFolderIndex)
{
    // A negative index must be caught before the cast, which would turn it into a huge row number.
    auto cell = index < 0 ? nullptr : recordAt(static_cast<uint32_t>(index), inBt);
    // A file inside a folder needs two rows: its own, and the folder's from the main list, which
    // holds the origin URL.
    auto btTask = inBt ? recordAt(btFolderIndex, false) : nullptr;
    if (!cell || (inBt && !btTask))
        return vaveri_post("rspVodOpenVideo:", vaveri_not_found(), this);
    record_open(index, inBt);
    NBDataManager &d = vaveri_data();
    d.reportData->ullVaveriTaskId = cell->ullTaskId;
    gqm_member_keepalive();

    NBPlayData &play = *d.playData;
    // Clears what the previous video left, as some fields below are set only for BT files.
    play.resetProperties();
    play.bIsBt = inBt;
    play.uBtIndex = cell->uFileIndex;
    play.strCid = cell->strCidHex;
    play.strGcid = cell->strGcidHex;
    play.iPlayType = 0;
    std::string origin = (inBt ? btTask : cell)->strOriginURL.value_or("");
    if (inBt) {
        play.strBtTaskName = btTask->strTaskName;
        play.strBtOriginUrl = btTask->strOriginURL;
        // File 3 of a folder with origin "X" gets "X/3", while the hash below is taken from "X"
        // alone, so files of one folder share it.
        play.strOrignUrl = origin + "/" + std::to_string(play.uBtIndex);
    } else {
        play.strOrignUrl = cell->strOriginURL;
    }
    play.ullUrlHash = QZCommonKitsNB::urlHashFromString(origin);
    play.strVideoName = cell->strTaskName;
    play.ullFileSize = cell->ullTaskSize;

    // Called only now, when the play data describes the new video.
    if (links.queryPlayPos)
        links.queryPlayPos();
    // A video without a global content id can't be played: the screen
    // waiting for the player hears why.
    if (NBString::nullForString(play.strGcid))
        return vaveri_post("rspVodOpenVideo:", vaveri_not_found(), this);
    // The callback is copied into the delayed call, which therefore doesn't depend on this object
    // still being there 0.4 seconds later.
    if (links.getVodUrl)
        fnd::RunLoop::main().performAfter(0.4, [getVodUrl = links.getVodUrl] { getVodUrl(); });
}

// ---- downloading to the device ----------------------------------------------------------

void NBLogicVaveri::startDownload(const std::shared_ptr<NBVaveriCellData> &record, bool inBt,
                                  const std::string &name, uint64_t size, const NBText &cid,
                                  const NBText &url, const NBText &cookie)
{
    NBDataManager &d = vaveri_data();
    bool speedUp = d.appData->bVaveriSpeedUp;
    fnd::Value error = NBSupportCore::modules().downloadModular()->startDownload(
        name, size, cid, record->strGcidHex, url, cookie, speedUp);
    // Leaves before the flux request and the local row, so a download that didn't start costs
    // nothing and isn't listed.
    if (NBError::isError(error))
        return vaveri_post("rspDownloadTask:", error, this);
    // A BT file is charged by the folder's task id plus its own file id, a single task by its id
    // with file id 0. The 3 is the number of retries allowed.
    if (!d.userData->bPlatinumVip) {
        if (inBt)
            reqTakeOffFluxFromHighSpeed(d.vaveriData->ullBtMainTaskId, record->ullTaskId, 3);
        else
            reqTakeOffFluxFromHighSpeed(record->ullTaskId, 0, 3);
    }
    addNewTaskToLocalData(d.downloadData->uTaskId);
    vaveri_post("rspDownloadTask:", fnd::Value(), this);
}

void NBLogicVaveri::reqDownloadVaveriTask(uint32_t index, bool inBt)
{
    auto cell = recordAt(index, inBt);
    if (!cell)
        return vaveri_post("rspDownloadTask:", vaveri_not_found(), this);
    NBDataManager &d = vaveri_data();
    NBReportData &report = *d.reportData;
    report.iActionFileIndex = static_cast<int32_t>(index);
    report.bInBT = inBt ? 1 : 0;
    // Level 0 marks the original file; the definition downloads report 1 or 2.
    report.iUrlLevel = 0;
    NBSendUsageEvent(18);
    // The URL goes with offline acceleration only; otherwise the engine
    // finds the file by its content id.
    startDownload(cell, inBt, cell->strTaskName.value_or(""), cell->ullTaskSize, cell->strCidHex,
                  d.appData->bVaveriSpeedUp ? cell->strURL : std::nullopt, cell->strCookie);
}

void NBLogicVaveri::reqGetVodUrlForDownload(uint32_t index, bool inBt)
{
    auto cell = recordAt(index, inBt);
    if (!cell)
        return vaveri_post("rspDownloadTask:", vaveri_not_found(), this);
    uint8_t cid[20] = {}, gcid[20] = {};
    // Copies at most 20 bytes, so a longer id can't overrun the array and a shorter one leaves
    // zeros at its end.
    std::copy_n(cell->dCid.begin(), std::min<size_t>(20, cell->dCid.size()), cid);
    std::copy_n(cell->dGcid.begin(), std::min<size_t>(20, cell->dGcid.size()), gcid);
    uintptr_t token = keep({cell->ullTaskId, 0, inBt, index});
    uint32_t action = 0;
    if (int status = NBVaveriEngine::getVodUrl(cell->ullTaskSize, cid, gcid, token, &action)) {
        take(token);
        vaveri_post("rspGetVodUrlForDownload:", vaveri_logic_error(status, "获取可下载url出错！"),
                    this);
    }
    NBReportData &report = *vaveri_data().reportData;
    report.bInBT = inBt ? 1 : 0;
    report.iActionFileIndex = static_cast<int32_t>(index);
    NBSendUsageEvent(44);
    storeAction(action, token);
}

void NBLogicVaveri::responseGetVodUrlForDownload(const NBVaveriVodUrlReply &reply)
{
    uVaveriActionId_ = 0;
    std::optional<Block> block = take(reply.userData);
    if (!block)
        return;
    if (reply.result != 0)
        return vaveri_post("rspGetVodUrlForDownload:",
                           vaveri_logic_error(reply.result, "获取可下载url出错！"), this);
    // Looks the cell up by id, since its row may have changed since the request.
    auto cell = getCellDataByVaveriid(block->taskId, block->inBt);
    if (!cell)
        return vaveri_post("rspDownloadTask:", vaveri_not_found(), this);
    // The URLs stay in the cell because reqDownloadVaveriVideoTask tells the definition by
    // comparing against them.
    cell->strNormalURLForDownload = reply.normalUrl;
    cell->ullNormalSize = reply.normalSize;
    cell->strHighURLForDownload = reply.highUrl;
    cell->ullHighSize = reply.highSize;
    vaveri_post("rspGetVodUrlForDownload:", fnd::Value(), this);
}

// Builds the local name for a definition: "movie高清.mkv" in high becomes "movie-高清.mkv.flv", and
// "a.FLV" in normal becomes "a-标清.FLV".
std::string NBVaveriDefinitionFileName(const std::string &name, bool high)
{
    std::filesystem::path path(name);
    std::string ext = path.has_extension() ? path.extension().string().substr(1) : "";
    std::string base = ext.empty() ? name : name.substr(0, name.size() - ext.size() - 1);
    // Removes both marks wherever they occur, so that an old one can't contradict the new.
    for (const char *mark : {"高清", "标清"})
        for (size_t at; (at = base.find(mark)) != std::string::npos;)
            base.erase(at, std::string(mark).size());
    std::string out = base + (high ? "-高清." : "-标清.") + ext;
    // The lower-case copy serves the comparison only; the name keeps the extension's own spelling.
    std::string lower = ext;
    for (char &c : lower)
        c = static_cast<char>(g_ascii_tolower(c));
    return lower == "flv" ? out : out + ".flv";
}

// Downloads the version whose URL the caller picked. The original's URL is handed to
// reqDownloadVaveriTask, which sends its own report.
void NBLogicVaveri::reqDownloadVaveriVideoTask(uint32_t index, const NBText &downloadURL, bool inBt)
{
    if (NBString::nullForString(downloadURL))
        return vaveri_post("rspDownloadTask:", vaveri_logic_error(123, "downloadURL为空"), this);
    auto cell = recordAt(index, inBt);
    if (!cell)
        return vaveri_post("rspDownloadTask:", vaveri_not_found(), this);
    if (downloadURL == cell->strURL)
        return reqDownloadVaveriTask(index, inBt);
    // A URL that isn't the stored high one counts as normal, with level 1 and the normal size.
    bool high = downloadURL == cell->strHighURLForDownload;
    NBReportData &report = *vaveri_data().reportData;
    report.iUrlLevel = high ? 2 : 1;
    report.iActionFileIndex = static_cast<int32_t>(index);
    report.bInBT = inBt ? 1 : 0;
    NBSendUsageEvent(18);
    // The cookie comes from the engine instead of the cell; a null pointer means that none is
    // sent.
    const char *cookie = gqm_vaveri_get_cookie();
    startDownload(cell, inBt, NBVaveriDefinitionFileName(cell->strTaskName.value_or(""), high),
                  high ? cell->ullHighSize : cell->ullNormalSize, std::nullopt, downloadURL,
                  cookie ? NBText(cookie) : std::nullopt);
}

fnd::Value NBLogicVaveri::reqTakeOffFluxFromHighSpeed(uint64_t taskId, uint64_t fileId,
                                                      uint32_t retryNum)
{
    // This error is only returned, not posted, so the caller has to look at the result.
    if (taskId == 0)
        return vaveri_logic_error(-1, "缺少关键参数：TaskId");
    Block block;
    block.taskId = taskId;
    // The block's size field carries the file id here, and the reply handler reads it back as
    // such.
    block.size = fileId;
    block.retries = retryNum;
    uintptr_t token = keep(block);
    uint32_t action = 0;
    if (NBVaveriEngine::takeOffFlux(taskId, fileId, token, &action) != 0)
        take(token); // no reply will come
    return fnd::Value();
}

// Repeats a failed charge while the block has retries left. Starting from 3, the repeats carry 2,
// 1 and 0, so four requests go out at most; a block with 0 stops the chain.
void NBLogicVaveri::responseTakeOffFlux(const NBVaveriFluxReply &reply)
{
    std::optional<Block> block = take(reply.userData);
    if (!block)
        return;
    // The ids come from the request: a failed reply need not carry them.
    if (NBVaveriEngine::fluxRetryable(reply.result) && block->retries >= 1 && block->retries <= 3)
        reqTakeOffFluxFromHighSpeed(block->taskId, block->size, block->retries - 1);
}

void NBLogicVaveri::addNewTaskToLocalData(uint32_t engineTaskId)
{
    NBLocalTaskFill::appendNewTask(engineTaskId);
}

// ---- the name filter ----------------------------------------------------------------------

// Decomposed, without combining marks, case-folded.
static std::string fold(const std::string &text)
{
    gchar *decomposed =
        g_utf8_normalize(text.c_str(), static_cast<gssize>(text.size()), G_NORMALIZE_NFKD);
    // GLib returns null for text that isn't valid UTF-8; such a name is compared as it stands.
    if (!decomposed)
        return text;
    std::string bare;
    for (const gchar *p = decomposed; *p; p = g_utf8_next_char(p)) {
        gunichar c = g_utf8_get_char(p);
        // Decomposition has split "É" into "E" and an accent mark; dropping the mark leaves "E",
        // which case folding turns into "e".
        if (!g_unichar_ismark(c))
            bare.append(p, g_utf8_next_char(p) - p);
    }
    g_free(decomposed);
    gchar *folded = g_utf8_casefold(bare.c_str(), static_cast<gssize>(bare.size()));
    std::string out(folded);
    g_free(folded);
    return out;
}

// Folds both sides, so "cafe" is found in "CAFÉ 1". An empty key word matches every name.
bool NBVaveriNameContains(const std::string &name, const std::string &keyWord)
{
    return fold(name).find(fold(keyWord)) != std::string::npos;
}
