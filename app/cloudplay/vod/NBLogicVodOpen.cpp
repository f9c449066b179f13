// The open side of the cloud-play logic: a chain of answers on the main
// thread. The open, the play URLs 0.4 s later (after a hub lookup when the
// ids are missing), then success, a failure, or the transcoding check,
// which may lead back to the play URLs a bounded number of times. A
// cancel ends the open under way; only the next open clears it.
#include "NBLogicVod.h"

#include <cctype>

#include "NBArchive.h"
#include "NBExtensions.h"
#include "NBLogicCenter.h"
#include "NBReply.h"
#include "NBServiceAddress.h"
#include "NBSupportCore.h"
#include "NBVodAddresses.h"
#include "NBVodInterface.h"
#include "QZCommonKitsNB.h"
#include "QZFoundation.h"
#include "fnd_run_loop.h"
#include "fnd_user_defaults.h"

namespace
{

NBPlayData &play()
{
    return *NBSupportCore::data().playData;
}

// Present, not empty (the JSON null never reaches a record as a text).
bool usable(const NBText &text)
{
    return text && !text->empty();
}

std::string lower(std::string text)
{
    for (char &c : text)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

void NBLogicVod::failOpen(const fnd::Value &error)
{
    post("rspVodOpenVideo:", error);
}

void NBLogicVod::reqOpenVodVideo(uint32_t index, bool inBt, uint32_t btFolderIndex)
{
    const NBVodData &vod = *NBSupportCore::data().vodData;
    const auto &list = inBt ? vod.marSubFileList : vod.marVodList;
    std::shared_ptr<NBVodCellData> item, task;
    if (list && index < list->size())
        item = (*list)[index];
    if (inBt && vod.marVodList && btFolderIndex < vod.marVodList->size())
        task = (*vod.marVodList)[btFolderIndex];
    if (!item || (inBt && !task))
        return failOpen(NBError::logicError(-3, "没有找到该文件。"));

    NBReportData &report = *NBSupportCore::data().reportData;
    report.iActionFileIndex = static_cast<int32_t>(index);
    report.bInBT = inBt ? 1 : 0;
    NBSendUsageEvent(33);
    engine_->keepalive();

    NBPlayData &p = play();
    p.resetProperties();
    p.bIsBt = inBt;
    p.uBtIndex = item->uBtIndex;
    p.strGcid = item->strGcid;
    p.strCid = item->strCid;
    p.strVideoName = item->strFileName;
    p.strOrignUrl = item->strOrignUrl;
    p.ullFileSize = item->ullFileSize;
    p.iPlayType = PlayTypeCloud;
    if (inBt) {
        p.ullUrlHash = item->ullMainUrlHash;
        p.strInfoHash = item->strInfoHash;
        p.strBtTaskName = task->strFileName;
        p.strBtOriginUrl = task->strOrignUrl;
    } else {
        p.ullUrlHash = item->ullUrlHash;
    }

    reqQueryPlayPos();

    if (!usable(p.strGcid)) {
        // An offline task of the user with the same source knows the ids.
        std::string source = QZString::qz_urlDecodedString(p.strOrignUrl.value_or("")).value_or("");
        if (links.offlineTaskByOriginUrl)
            if (auto offline = links.offlineTaskByOriginUrl(NBVodPercentEscaped(source))) {
                p.strGcid = offline->strGcidHex;
                p.strCid = offline->strCidHex;
                p.ullFileSize = offline->ullTaskSize;
            }
    }
    std::weak_ptr<NBLogicVod> weak = std::static_pointer_cast<NBLogicVod>(shared_from_this());
    fnd::RunLoop::main().performAfter(0.4, [weak] {
        if (auto self = weak.lock())
            self->reqGetVodUrl();
    });
}

void NBLogicVod::reqQueryPlayPos()
{
    // Every open starts here: an earlier open's cancel ends with it.
    bUICanceled_ = false;
    transRounds_ = 0;
    NBSendUsageEvent(29);
    const NBPlayData &p = play();
    NBVodInterface::defaultNBVodInterface()->requestLastPlayPos(p.ullUrlHash, p.bIsBt ? 1 : 0,
                                                                static_cast<int32_t>(p.uBtIndex));
}

void NBLogicVod::responseQueryPlayPos(const fnd::Value &answer)
{
    post("rspQueryPlayPos:", answer);
}

void NBLogicVod::reqGetVodUrl()
{
    if (bUICanceled_)
        return;
    NBPlayData &p = play();
    // Without a gcid the request waits for the hub's ids: a request with
    // an all-zero gcid would only be refused.
    if (!usable(p.strGcid))
        return requestGetGcidInfoByUrl(p.strOrignUrl.value_or(""));
    uint8_t gcid[20] = {}, cid[20] = {};
    QZCommonKitsNB::bytesFromHesString(p.strGcid->c_str(), gcid);
    if (p.strCid)
        QZCommonKitsNB::bytesFromHesString(p.strCid->c_str(), cid);
    std::weak_ptr<NBLogicVod> weak = std::static_pointer_cast<NBLogicVod>(shared_from_this());
    int status = engine_->getVodUrl(p.ullFileSize, cid, gcid, [weak](const NBVodUrlAnswer &a) {
        if (auto self = weak.lock())
            self->responseGetVodUrl(a);
    });
    if (status)
        failOpen(NBError::gqmError(status, "获取点播地址失败"));
}

void NBLogicVod::requestGetGcidInfoByUrl(const std::string &url)
{
    std::string plain = QZString::qz_urlDecodedString(url).value_or(url);
    std::weak_ptr<NBLogicVod> weak = std::static_pointer_cast<NBLogicVod>(shared_from_this());
    int status = engine_->queryShubByUrl(plain, [weak](const NBVodIdentity &identity) {
        auto self = weak.lock();
        if (!self || self->bUICanceled_)
            return;
        if (identity.result != 0)
            return self->failOpen(
                NBError::errorWithDomain(kNBInterfaceErrorDomain, identity.result, ""));
        std::string cid = QZCommonKitsNB::hexStringFromBytes(identity.cid, 20);
        std::string gcid = QZCommonKitsNB::hexStringFromBytes(identity.gcid, 20);
        if (cid.rfind("00000", 0) == 0 || gcid.rfind("00000", 0) == 0)
            return self->failOpen(NBError::gqmError(10, ""));
        NBPlayData &p = play();
        p.strGcid = gcid;
        p.strCid = cid;
        p.ullFileSize = identity.size;
        self->reqGetVodUrl();
    });
    if (status)
        failOpen(NBError::gqmError(status, "获取点播地址失败"));
}

void NBLogicVod::responseGetVodUrl(const NBVodUrlAnswer &a)
{
    if (bUICanceled_)
        return;
    NBPlayData &p = play();
    if (a.result == 0) {
        p.strNormalUrl = a.slots[0].url;
        p.ullNormalSize = a.slots[0].size;
        p.strHighUrl = a.slots[1].url;
        p.ullHighSize = a.slots[1].size;
        if (QZString::qz_isEmptyString(p.strNormalUrl) &&
            QZString::qz_isEmptyString(p.strHighUrl)) {
            p.strNormalUrl = a.slots[2].url;
            if (QZString::qz_isEmptyString(p.strNormalUrl)) {
                p.strNormalUrl = a.slots[3].url;
                p.ullNormalSize = a.slots[3].size;
            }
            if (QZString::qz_isEmptyString(p.strNormalUrl))
                return reqTransWait();
        }
        p.strCookie = engine_->cookie().value_or("");
        post("rspVodOpenVideo:", fnd::Value());
        return reqAddVodFile();
    }
    if (a.result == 1 || a.result == 2) {
        std::string source = QZString::qz_urlDecodedString(p.strOrignUrl.value_or("")).value_or("");
        std::string prefix = NBServiceAddress(kNBVodPlayPrefixKey);
        if (lower(p.strVideoName.value_or("")).ends_with(".qv") && !prefix.empty() &&
            source.rfind(prefix, 0) == 0) {
            // Such a file plays straight from its source.
            p.strHighUrl = source;
            p.strNormalUrl = std::string();
            p.strCookie = std::string();
            reqAddVodFile();
            return post("rspVodOpenVideo:", fnd::Value());
        }
        return reqTransWait();
    }
    failOpen(NBError::gqmError(a.result, "获取点播地址失败"));
}

void NBLogicVod::reqTransWait()
{
    if (bUICanceled_)
        return;
    NBSendUsageEvent(27);
    const NBPlayData &p = play();
    std::string url = p.bIsBt
                          ? "bt://" + p.strInfoHash.value_or("") + "/" + std::to_string(p.uBtIndex)
                          : p.strOrignUrl.value_or("");
    const NBUserData &user = *NBSupportCore::data().userData;
    NBVodInterface::defaultNBVodInterface()->requestTransWait(
        url, user.ullUserId, user.strSessionid, user.bVip, p.strVideoName);
}

void NBLogicVod::responseTransWait(const fnd::Value &answer)
{
    if (bUICanceled_)
        return;
    post("rspGetVodTransWait:", answer);
    if (NBError::isError(answer))
        return failOpen(NBError::gqmError(33, "获取点播地址失败"));
    NBPlayData &p = play();
    if (p.iTransWaitTime <= 0) {
        if (!usable(p.strCid) || !usable(p.strGcid))
            return failOpen(NBError::gqmError(33, "gcid为空"));
        // The service keeps saying "not ready" without a wait: after a few
        // rounds the open fails as a failed check would, instead of
        // asking forever.
        if (++transRounds_ >= kNBVodMaxTransRounds)
            return failOpen(NBError::gqmError(33, "获取点播地址失败"));
        return reqGetVodUrl();
    }
    p.bTransWaitOver24Hours = p.iTransWaitTime >= 86400;
    failOpen(NBError::gqmError(2, "转码未完成"));
}

void NBLogicVod::cancelActon()
{
    bUICanceled_ = true;
}

void NBLogicVod::reqRecordePlayPos()
{
    NBSendUsageEvent(30);
    const NBPlayData &p = play();
    NBVodInterface::defaultNBVodInterface()->requestRecoredPlayPos(
        p.ullUrlHash, p.iVideoEndTime, p.bIsBt ? 1 : 0, static_cast<int32_t>(p.uBtIndex));
}

void NBLogicVod::responseRecordePlayPos(const fnd::Value &answer)
{
    post("rspRecordePlayPos:", answer);
}

void NBLogicVod::reqGetSubTitle()
{
    const NBPlayData &p = play();
    // A video the service cannot be asked about (a local file whose group
    // id the hub did not give) has no online subtitles: the list waiting
    // for them is told so, instead of waiting for an answer that never comes.
    if (NBString::nullForString(p.strGcid) || NBString::nullForString(p.strCid))
        return post("rspVodGetSubTitle:", fnd::Value());
    NBSendUsageEvent(34);
    NBVodInterface::defaultNBVodInterface()->requestGetSubTitle(p.strGcid, p.strCid);
}

void NBLogicVod::responseGetSubTitle(const fnd::Value &answer)
{
    NBPlayData &p = play();
    fnd::UserDefaults &defaults = fnd::UserDefaults::standard();
    fnd::Value cache = defaults.objectForKey(kNBVodSubTitleCacheKey);
    if (!cache.isDictionary())
        cache = fnd::Value(fnd::Dictionary{});
    // An answer after another open cleared the record belongs to no video.
    if (NBString::nullForString(p.strGcid))
        return post("rspVodGetSubTitle:", answer);
    const std::string &gcid = *p.strGcid;
    if (!NBError::isError(answer)) {
        cache.set(gcid, NBArchive::encodeList(p.marSubTitles));
        defaults.setObject(kNBVodSubTitleCacheKey, cache);
        return post("rspVodGetSubTitle:", fnd::Value());
    }
    if (auto cached = NBArchive::decodeList<NBPlayDataSubTitle>(cache[gcid])) {
        p.marSubTitles = cached;
        return post("rspVodGetSubTitle:", fnd::Value());
    }
    post("rspVodGetSubTitle:", answer);
}

void NBLogicVod::reqGetScreenSnpt()
{
    NBVodInterface::defaultNBVodInterface()->requestGetScreenSnpt(
        QZString::qz_urlEncodedString(play().strOrignUrl.value_or("")));
}
