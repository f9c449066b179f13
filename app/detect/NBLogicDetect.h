// The detection logic behind the in-app browser (the logic centre's
// detectLogic): which navigations the browser may follow, file lists that
// the resource-directory site hands over as a batch of offline tasks, the
// engine's detection of a page's downloadable links, the detected-link
// records and offline tasks created from them. Its results live in the
// data manager's NBDetectData; replies go out as notifications. Main
// thread; only the engine's detection callback runs elsewhere, and it only
// hands its copy of the reply to the main queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "NBDetectEngine.h"
#include "NBDetectRecords.h"
#include "fnd_object.h"
#include "fnd_value.h"

// User-defaults keys of the two sites of ours the browser knows: the
// download site (whose stop page "http://HOST/stophere" is refused) and the
// resource-directory site (whose pages alone may hand over file lists). A
// host is as it appears in a URL ("host" or "host:port"); unset, neither
// test ever matches.
inline constexpr const char *kNBDetectDownloadSiteKey = "NBDetectDownloadSiteHost";
inline constexpr const char *kNBDetectDirectorySiteKey = "NBDetectDirectorySiteHost";

// The download site's stop page, "" while the site is not set.
std::string NBDetectStopPageURL();
// True when url is a page of the resource-directory site (never while the
// site is not set).
bool NBDetectIsDirectorySitePage(const std::string &url);

// The answers of the task lookups for "no such task".
inline constexpr int64_t kNBDetectNoTaskIndex = -3;

// What detection asks of the offline feature, filled by the composition
// root; an absent link is not called (and a torrent counts as not in the
// offline list).
struct NBDetectLinks {
    // A new offline task from (name, URL); its reply comes as the offline
    // logic's "rspCreatVaveriTask:".
    std::function<void(const fnd::Value &params)> createOfflineTask;
    // New offline tasks from a list of (name, URL) pairs.
    std::function<void(const fnd::Value &list)> createOfflineTasks;
    // Whether the torrent at url is already an offline task of the user.
    std::function<bool(const std::string &url)> torrentInOffline;
};

class NBLogicDetect : public fnd::Object
{
  public:
    NBLogicDetect();

    NBDetectLinks links;
    ~NBLogicDetect() override;

    // ---- navigations -----------------------------------------------------------------
    // NO refuses the navigation: the stop page, a file list (taken only
    // while the page shown is on the directory site), a forbidden URL.
    bool logicDetect_webViewShouldStartLoadWithURL(const std::string &url);
    // The main frame's load: remembered as currentURL.
    void logicDetect_webViewDidStartLoadURL(const std::string &url);
    void logicDetect_webViewDidFinishLoadURL(const std::string &) {}
    void logicDetect_webViewDidFailLoadWithError(const fnd::Value &) {}
    bool urlDownloadable(const std::string &url) const;
    // YES when url contains an entry of the forbidden list (case-sensitive).
    bool isInBlackList(const std::string &url) const;
    const std::string &currentURL() const { return currentURL_; }

    // ---- detection -------------------------------------------------------------------
    // Reply "rspDetectResource:": [page URL] or [page URL, error].
    void reqDetectResource(const std::string &pageUrl);
    void responseDetectResource(const NBDetectPageReply &reply);
    // Rebuilds marDetectResourceList from the ids; -1 when there are none
    // or a record could not be read (the records read before it stay).
    int32_t getDetectResourceListInfoFromGQM();
    void clearDetectResourceList();

    // ---- offline tasks ---------------------------------------------------------------
    // Reply "rspCreatVaveriTask:"; an index past the list does nothing.
    void reqCreateVaveriTaskByResource(size_t index);
    size_t selectedIndex() const { return selectedIndex_; }
    // The link's index in the offline list, or -3.
    int64_t vaveriIndexByCreatedTask(size_t index);
    int64_t vaveriIndexByVaveriTaskId(uint64_t taskId) const;
    // The link's offline task id (stored in the record once found), 0 when
    // none.
    uint64_t vaveriTaskIdByResourceData(NBDetectResourceData &resource);
    // The entries of a file list go to the offline multi-create.
    void createBrimolaTask(const fnd::Value &list);

  private:
    // Clears bLogicDetecting and posts the reply.
    void finishDetection(const std::string &pageUrl, const fnd::Value &error);
    void rspCreatVaveriTask(const fnd::Value &parameter);

    std::string currentURL_;
    size_t selectedIndex_ = 0;
};
