// The history side of the cloud-play logic.
#include "NBLogicVod.h"

#include "NBArchive.h"
#include "NBAssistLayer.h"
#include "NBExtensions.h"
#include "NBLogicCenter.h"
#include "NBReply.h"
#include "NBSupportCore.h"
#include "NBVodInterface.h"
#include "NBVodSections.h"
#include "QZFoundation.h"
#include "fnd_clock.h"
#include "fnd_dispatch.h"
#include "fnd_user_defaults.h"

#include <mutex>

namespace
{

// Used for both refresh directions. The next page starts at the number of items already held, not
// at a page number.
constexpr int32_t kPageSize = 30;
// Only the first files of a BT task are listed.
constexpr int32_t kBtFilesListed = 800;

// Posted under the reply name of the request that failed, so a bad index is answered like any
// other error.
fnd::Value notFound()
{
    return NBError::logicError(-3, "没有找到该文件。");
}

} // namespace

NBLogicVod::NBLogicVod() : engine_(NBVodEngineOfGqm()) {}

// Section titles, age sections and the offline regrouping all take their time from here, so a
// clock set by a test moves them together.
double NBLogicVod::now() const
{
    return now_ ? now_() : fnd::wallTimeSeconds();
}

void NBLogicVod::post(const std::string &name, const fnd::Value &parameter)
{
    NBNotificationCenter::postNotificationName(name, parameter, this);
}

// ---- pages --------------------------------------------------------------------------------

void NBLogicVod::requestPage(int32_t promoter, int32_t offset)
{
    // The shared report record is filled before the event is sent, because the call itself carries
    // only the event number.
    NBReportData &report = *NBSupportCore::data().reportData;
    report.iActionPromoter = promoter;
    report.iActionFileIndex = offset;
    report.iNumber = kPageSize;
    NBSendUsageEvent(31);
    engine_->keepalive();
    NBVodInterface::defaultNBVodInterface()->requestGetPlayList(offset, kPageSize);
}

void NBLogicVod::reqVodRefreshDown()
{
    NBSupportCore::data().vodData->iTaskNum = 0;
    // A refresh in either direction blocks both. The ignored call posts nothing of its own; the
    // answer to the one under way serves it.
    if (bIsRefreshing_)
        return;
    bIsRefreshing_ = true;
    // Status 0 counts as offline and takes the saved list. Otherwise the flag stays set until
    // responsePlayList clears it.
    if (NBAssistLayer::sharedNetworkStatus() != 0)
        return requestPage(0, 0);
    getVodDataFromLocalStorage();
    // Cleared before the post, so an observer may start another refresh from its handler.
    bIsRefreshing_ = false;
    post("rspVodPlayList:", fnd::Value());
}

void NBLogicVod::reqVodRefreshUp()
{
    if (bIsRefreshing_)
        return;
    bIsRefreshing_ = true;
    const auto &list = NBSupportCore::data().vodData->marVodList;
    // With 30 items loaded the request starts at offset 30, with 60 at 60; a missing list starts
    // at 0.
    requestPage(1, list ? static_cast<int32_t>(list->size()) : 0);
}

// A failed page leaves the saved copy and the section index as they were. On success both are
// brought up to date before the post, so observers find the index matching the list.
void NBLogicVod::responsePlayList(const fnd::Value &answer)
{
    bIsRefreshing_ = false;
    if (!NBError::isError(answer)) {
        saveVodDataToLocalStorage();
        updateVodListIndexDictionary();
    }
    post("rspVodPlayList:", answer);
}

void NBLogicVod::updateVodListIndexDictionary()
{
    NBVodUpdateListIndex(*NBSupportCore::data().vodData);
}

std::optional<std::string> NBLogicVod::titleForVodDataListSection(uint32_t section) const
{
    return NBVodTitleForSection(*NBSupportCore::data().vodData, static_cast<int32_t>(section),
                                now());
}

int32_t NBLogicVod::vodCellDataSectionForDate(double date) const
{
    return NBVodAgeSectionOf(date, now());
}

std::optional<double> NBLogicVod::dateFromVodCellDateString(const NBText &text) const
{
    return NBVodDateFromString(text);
}

// ---- the saved list -----------------------------------------------------------------------

void NBLogicVod::saveVodDataToLocalStorage()
{
    // Without a user name the copy could not be matched to its owner later, so nothing is saved.
    NBText name = NBSupportCore::data().userData->strUsername;
    if (NBString::nullForString(name))
        return;
    // The archive is the main thread's consistent copy; only the write
    // goes to the background.
    fnd::Value list = NBArchive::encodeList(NBSupportCore::data().vodData->marVodList);
    int32_t count = NBSupportCore::data().vodData->iTaskNum;
    // The global queue runs blocks side by side: an earlier save that
    // ends last would put back an older list. Each save is numbered on
    // the main thread, and one older than the last written is dropped.
    static std::mutex written_lock;
    // If saves 1 and 2 are queued and 2 runs first, written becomes 2 and save 1 returns without
    // writing. Counting starts at 1, so the first save passes.
    static uint64_t written = 0; // under written_lock
    static uint64_t saves = 0;   // main thread
    uint64_t save = ++saves;
    // Captures values and not this, so the write does not depend on the logic object still being
    // alive.
    fnd::dispatchGlobalAsync([list, count, name, save] {
        // Held across all three writes, so two saves cannot mix one user's list with another's
        // name.
        std::lock_guard<std::mutex> hold(written_lock);
        if (save < written)
            return;
        written = save;
        fnd::UserDefaults &defaults = fnd::UserDefaults::standard();
        defaults.setObject(kNBVodListKey, list);
        defaults.setObject(kNBVodTaskNumKey, fnd::Value(count));
        defaults.setObject(kNBVodUsernameKey, fnd::Value(*name));
    });
}

void NBLogicVod::getVodDataFromLocalStorage()
{
    fnd::UserDefaults &defaults = fnd::UserDefaults::standard();
    std::string owner = defaults.stringForKey(kNBVodUsernameKey);
    NBText user = NBSupportCore::data().userData->strUsername;
    // The list of another user is never shown.
    if (owner.empty() || !user || owner != *user)
        return;
    NBVodData &vod = *NBSupportCore::data().vodData;
    auto list = NBArchive::decodeList<NBVodCellData>(defaults.objectForKey(kNBVodListKey));
    // An archive that cannot be decoded becomes an empty list, which the loop below can walk
    // without a null check.
    vod.marVodList = list ? list : nb_newList<std::shared_ptr<NBVodCellData>>(0);
    // Read once, so all items are sorted into sections against the same instant. The sections are
    // worked out anew because an item's age has changed since the list was saved.
    double at = now();
    for (const auto &item : *vod.marVodList)
        item->enumCellDataSection = NBVodSectionOfPlayTime(item->strPlayTime, at);
    vod.iTaskNum = static_cast<int32_t>(defaults.integerForKey(kNBVodTaskNumKey));
    updateVodListIndexDictionary();
}

// ---- BT files, delete, screenshots, add record -----------------------------------------------

void NBLogicVod::reqVodOpenBtTask(uint32_t index)
{
    // Lifts an earlier cancel, which would otherwise make responseOpenBt drop this answer.
    bUICanceled_ = false;
    const auto &list = NBSupportCore::data().vodData->marVodList;
    // The index is unsigned, so this one comparison covers the range; an index equal to the size
    // is refused too.
    if (!list || index >= list->size())
        return post("rspVodOpenBT:", notFound());
    auto item = (*list)[index];
    NBReportData &report = *NBSupportCore::data().reportData;
    report.iActionFileIndex = static_cast<int32_t>(index);
    report.bInBT = 0;
    NBSendUsageEvent(33);
    NBVodInterface::defaultNBVodInterface()->requestOpenBt(item->strInfoHash, 0, kBtFilesListed,
                                                           index);
}

// After a cancel the answer is dropped without a post, errors included.
void NBLogicVod::responseOpenBt(const fnd::Value &answer)
{
    if (bUICanceled_)
        return;
    post("rspVodOpenBT:", answer);
}

void NBLogicVod::reqDeleteTask(uint32_t index)
{
    // An index past the end names no item: nothing else is deleted.
    const auto &list = NBSupportCore::data().vodData->marVodList;
    if (!list || index >= list->size())
        return post("rspVodDeleteTask:", notFound());
    auto item = (*list)[index];
    // Remembers the record by kind and hash, not by index. A BT task uses its info hash, others
    // the URL hash as decimal text, so 42 is kept as "42".
    deletingIsBt_ = item->bIsBt;
    deletingHash_ = item->bIsBt ? item->strInfoHash.value_or("") : std::to_string(item->ullUrlHash);
    NBSupportCore::data().reportData->iActionFileIndex = static_cast<int32_t>(index);
    NBSendUsageEvent(32);
    engine_->keepalive();
    NBVodInterface::defaultNBVodInterface()->requestDeleteTask(deletingIsBt_, deletingHash_);
}

void NBLogicVod::responseDeleteTask(const fnd::Value &answer)
{
    // On an error the list and the count stay untouched and only the answer is passed on.
    if (!NBError::isError(answer)) {
        NBVodData &vod = *NBSupportCore::data().vodData;
        vod.iTaskNum -= 1;
        // The item asked for, found again by its hash: a refresh may have
        // moved it or removed it since the request went out.
        if (vod.marVodList) {
            auto &list = *vod.marVodList;
            for (auto at = list.begin(); at != list.end(); ++at) {
                const NBVodCellData &item = **at;
                // The kind is compared as well as the text, since the two kinds of hash are
                // separate number spaces. A missing info hash becomes an empty text on both sides,
                // as when the request was stored.
                bool same = item.bIsBt == deletingIsBt_ &&
                            (item.bIsBt ? item.strInfoHash.value_or("")
                                        : std::to_string(item.ullUrlHash)) == deletingHash_;
                if (same) {
                    list.erase(at);
                    // The erase invalidates the iterator, so the loop must not go on to its
                    // increment.
                    break;
                }
            }
        }
        // Erasing shifts the later items, so the index built for the old positions has to be
        // rebuilt before observers are told.
        updateVodListIndexDictionary();
    }
    post("rspVodDeleteTask:", answer);
}

// The index counts within the list that inBt selects: the files of the opened BT task or the
// history itself.
void NBLogicVod::reqGetScreenShot(uint32_t index, bool inBt)
{
    const NBVodData &vod = *NBSupportCore::data().vodData;
    const auto &list = inBt ? vod.marSubFileList : vod.marVodList;
    if (!list || index >= list->size())
        return post("rspVodGetScreenShot:", notFound());
    auto item = (*list)[index];
    // An item without a gcid gets no screenshot URL, and no reply is posted for it.
    if (!QZString::qz_isEmptyString(item->strGcid))
        item->strSmallShotUrl(); // made on first read
}

void NBLogicVod::reqAddVodFile()
{
    NBSendUsageEvent(28);
    engine_->keepalive();
    const NBPlayData &play = *NBSupportCore::data().playData;
    // For a BT file the record is made for the whole task, with the task's name and source in
    // place of the single file's.
    NBText name = play.bIsBt ? play.strBtTaskName : play.strVideoName;
    NBText url = play.bIsBt ? play.strBtOriginUrl : play.strOrignUrl;
    // Only the name is escaped here, and a missing one is passed on as missing; the URL goes out
    // as stored.
    if (name)
        name = NBVodPercentEscaped(*name);
    NBVodInterface::defaultNBVodInterface()->requestAddVodTask(url, name);
}

void NBLogicVod::responseAddVodFile(const fnd::Value &answer)
{
    post("rspAddVodFile:", answer);
}
