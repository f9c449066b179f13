/*
 * Edits the quick links and the visit history in place in the shared detect data, then encodes the
 * changed list whole into the user defaults. The list accessors create a missing list, so the
 * methods meet an empty list rather than a null one. Loading is a separate step that acts only
 * while the list in memory is empty. Callers must load before they add, because adding to an
 * unloaded list saves over the stored entries. Quick links are compared with a closing slash,
 * history addresses exactly as given.
 */
#include "NBLogicQuicklink.h"

#include <ctime>
#include <utility>

#include "NBArchive.h"
#include "NBSupportCore.h"
#include "fnd_clock.h"
#include "fnd_notification.h"
#include "fnd_user_defaults.h"
#include "ui_remote_image.h"

using QuicklinkList = NBList<std::shared_ptr<NBDetectQuicklinkData>>;
using HistoryList = NBList<std::shared_ptr<NBDetectHistoryData>>;

// Dereferenced unchecked, so the data manager's detectData must exist before a list is touched.
static NBDetectData &detect()
{
    return *NBSupportCore::data().detectData;
}

// The list in memory; made empty when there is none.
template <typename T> static NBList<std::shared_ptr<T>> &made(NBList<std::shared_ptr<T>> &list)
{
    // list refers to the field in the detect data, so the new list is kept there and later changes
    // land in it.
    if (!list)
        list = nb_newList<std::shared_ptr<T>>(0);
    return list;
}

static QuicklinkList &quicklinks()
{
    return made(detect().marDetectQuicklinkList);
}

static HistoryList &history()
{
    return made(detect().marDetectHistoryList);
}

// The stored list under key; an empty one when nothing readable is stored.
template <typename T> static NBList<std::shared_ptr<T>> stored_list(const char *key)
{
    auto list = NBArchive::decodeList<T>(fnd::UserDefaults::standard().objectForKey(key));
    return list ? list : nb_newList<std::shared_ptr<T>>(0);
}

NBLogicQuicklink::NBLogicQuicklink(std::function<void(int32_t)> sendUsageEvent)
    : send_usage_event_(std::move(sendUsageEvent))
{
    fnd::NotificationCenter::defaultCenter().addObserver(
        this, "rspGetRecommendUrl:", [this](const fnd::Notification &) { rspGetRecommendUrl(); });
}

NBLogicQuicklink::~NBLogicQuicklink()
{
    // The observer block holds a bare this; left registered, a later answer would call into a
    // destroyed object.
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
}

std::string NBLogicQuicklink::normalizedUrl(const std::string &url)
{
    return !url.empty() && url.back() == '/' ? url : url + "/";
}

// The calendar year, not the week-based one: a visit on 30 December stays
// in its own year.
std::string NBLogicQuicklink::visitDate(double unixSeconds)
{
    // The cast drops the fraction of a second. Moment 0 gives "19700101" in a zone at UTC and
    // "19691231" in one west of it.
    time_t seconds = time_t(unixSeconds);
    struct tm local = {};
    localtime_r(&seconds, &local);
    char text[16];
    strftime(text, sizeof(text), "%Y%m%d", &local);
    return text;
}

// ---- quick links ----------------------------------------------------------------------------

int32_t NBLogicQuicklink::addQuicklinkWithParam(const std::string &name, const std::string &url)
{
    std::string normal = normalizedUrl(url);
    // A duplicate leaves the list, the stored copy and the existing link's name unchanged.
    if (linkAlreadyFavored(normal))
        return kNBQuicklinkErrorDuplicate;
    auto link = std::make_shared<NBDetectQuicklinkData>();
    link->strQuicklinkName = name;
    link->strQuicklinkURL = normal;
    quicklinks()->push_back(std::move(link));
    saveQuicklinkData();
    return 0;
}

void NBLogicQuicklink::removeQuicklinkByIndex(size_t index)
{
    auto &list = *quicklinks();
    if (index >= list.size())
        return;
    // The index is set before the event goes out, and the link is erased only afterwards, so a
    // callback that looks at once still finds the link at this index.
    NBSupportCore::data().reportData->iActionFileIndex = int32_t(index);
    if (send_usage_event_)
        send_usage_event_(25);
    list.erase(list.begin() + std::ptrdiff_t(index));
    saveQuicklinkData();
}

void NBLogicQuicklink::exchangeQuicklinkAtIndex(size_t first, size_t second)
{
    auto &list = *quicklinks();
    if (first >= list.size() || second >= list.size())
        return;
    std::swap(list[first], list[second]);
    saveQuicklinkData();
}

bool NBLogicQuicklink::linkAlreadyFavored(const std::string &url) const
{
    std::string normal = normalizedUrl(url);
    for (const auto &link : *quicklinks())
        if (link && normalizedUrl(link->strQuicklinkURL.value_or("")) == normal)
            return true;
    return false;
}

void NBLogicQuicklink::removeFavoredLink(const std::string &url)
{
    std::string normal = normalizedUrl(url);
    // The index advances past a removal, as the list screens expect.
    for (size_t i = 0; i < quicklinks()->size(); i++) {
        const auto &link = (*quicklinks())[i];
        // Goes through the indexed removal, so a match found here also raises event 25 and stores
        // the list.
        if (link && normalizedUrl(link->strQuicklinkURL.value_or("")) == normal)
            removeQuicklinkByIndex(i);
    }
}

bool NBLogicQuicklink::linkIsRecommended(const std::string &url) const
{
    std::string normal = normalizedUrl(url);
    const auto &sites = detect().marDetectRecommendedUrlList;
    if (sites)
        for (const auto &site : *sites)
            if (site && normalizedUrl(site->strWebsiteUrl.value_or("")) == normal)
                return true;
    return false;
}

void NBLogicQuicklink::getQuicklinkListDataToCache()
{
    // Links already in memory win over the stored ones. The loaded list replaces the list object,
    // so a reference taken before this call no longer refers to the current list.
    if (quicklinks()->empty())
        detect().marDetectQuicklinkList =
            stored_list<NBDetectQuicklinkData>(kNBDetectQuicklinkDataKey);
}

void NBLogicQuicklink::clearQuicklinkListDataFromCache()
{
    // Nothing is saved here: the stored links survive and the next load brings them back.
    quicklinks()->clear();
}

void NBLogicQuicklink::saveQuicklinkData()
{
    detect().uQuicklinkCount.set(uint32_t(quicklinks()->size()));
    fnd::UserDefaults::standard().setObject(kNBDetectQuicklinkDataKey,
                                            NBArchive::encodeList(quicklinks()));
}

// First use of this version: the selected recommended sites become the
// quick links unless some are stored already.
void NBLogicQuicklink::rspGetRecommendUrl()
{
    if (!NBSupportCore::data().appData->bFirstUsed)
        return;
    // Loading comes before the emptiness test, so links stored earlier count and are not
    // overwritten by the recommended sites.
    getQuicklinkListDataToCache();
    if (!quicklinks()->empty())
        return;
    // Holds the list itself while the links are added. Two selected sites with the same normalized
    // URL give one link, as the second add is refused as a duplicate.
    const auto sites = detect().marDetectRecommendedUrlList;
    if (!sites)
        return;
    for (const auto &site : *sites)
        if (site && site->bSelected)
            addQuicklinkWithParam(site->strWebsiteName.value_or(""),
                                  site->strWebsiteUrl.value_or(""));
}

// ---- history --------------------------------------------------------------------------------

void NBLogicQuicklink::addHistoryWithParam(const std::string &title, const std::string &address)
{
    std::string date = visitDate(fnd::wallTimeSeconds());
    auto &list = *history();
    // seen shares ownership of the record, which keeps it alive between the erase and the insert.
    // Its title and date stay those of the first visit.
    if (auto seen = existInHistoryListWithStrUrl(address)) {
        // Moved to the front unchanged; stored with the next change.
        std::erase(list, seen);
        list.insert(list.begin(), seen);
        return;
    }
    // Makes room before the insert: with 21 visits the oldest at the back goes, leaving 20, and
    // the new one brings the list to 21 again.
    if (list.size() >= kNBHistoryCapacity)
        list.pop_back();
    auto visit = std::make_shared<NBDetectHistoryData>();
    visit->strHistoryName = title;
    visit->strHistoryURL = address;
    visit->strHistoryDate = date;
    list.insert(list.begin(), std::move(visit));
    saveDetectHistoryData();
}

void NBLogicQuicklink::removeAllHistory()
{
    // The empty list must be saved before the reload. The reload reads the store whenever memory
    // is empty, so in the other order the old visits would return.
    history()->clear();
    saveDetectHistoryData();
    getHistoryListToCache();
}

void NBLogicQuicklink::getHistoryListToCache()
{
    if (history()->empty())
        detect().marDetectHistoryList = stored_list<NBDetectHistoryData>(kNBDetectHistoryDataKey);
}

void NBLogicQuicklink::clearHistoryListFromCache()
{
    // Drops the list object instead of emptying it; the next access makes a new one, and the
    // stored visits stay.
    detect().marDetectHistoryList.reset();
}

void NBLogicQuicklink::saveDetectHistoryData()
{
    fnd::UserDefaults::standard().setObject(kNBDetectHistoryDataKey,
                                            NBArchive::encodeList(history()));
}

std::shared_ptr<NBDetectHistoryData>
NBLogicQuicklink::existInHistoryListWithStrUrl(const std::string &url) const
{
    for (const auto &visit : *history())
        if (visit && visit->strHistoryURL == url)
            return visit;
    return nullptr;
}

std::shared_ptr<NBDetectHistoryData>
NBLogicQuicklink::historyDataFolderContainDate(const std::string &date) const
{
    // Several visits can share a day; the one nearest the front is returned.
    for (const auto &visit : *history())
        if (visit && visit->strHistoryDate == date)
            return visit;
    return nullptr;
}

size_t NBLogicQuicklink::countOfHistoryData() const
{
    // Adds up the sublists, not the records: sublists of 2 and 3 entries plus a record without one
    // give 5.
    size_t count = 0;
    for (const auto &visit : *history())
        if (visit && visit->marHistorySubList)
            count += visit->marHistorySubList->size();
    return count;
}

ui::ImagePtr NBLogicQuicklink::screenshotFromWebsite(const std::string &url) const
{
    std::string normal = normalizedUrl(url);
    const ui::RemoteImageCache &cache = ui::RemoteImageCache::shared();
    if (ui::ImagePtr image = cache.imageForKey(normal))
        return image;
    size_t scheme_end = normal.find("://");
    if (scheme_end == std::string::npos)
        return nullptr;
    std::string rest = normal.substr(scheme_end + 3);
    if (rest.rfind("www.", 0) == 0)
        return nullptr;
    return cache.imageForKey(normal.substr(0, scheme_end) + "://www." + rest);
}
