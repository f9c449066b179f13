/*
 * Fills the application's records, prepares its folders, starts and stops the download engine, and
 * keeps the update check and the configuration lists coming on timers. The steps lean on each
 * other through the shared data manager: engine start reads the versions that getAppInfo stores,
 * and getDeviceInfo reads back the peer id that engine start sets. Task state changes enter
 * through a plain callback, which passes them to weakly held receivers on the main thread. For the
 * timed fetches, a request method sends and its response method schedules the next round.
 */
#include "NBLogicApp.h"

#include <sys/random.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "NBAssistLayer.h"
#include "NBCredentialStore.h"
#include "NBExtensions.h"
#include "NBLogicCenter.h"
#include "NBLogicPlayer.h"
#include "NBModularManager.h"
#include "NBReply.h"
#include "NBSupportCore.h"
#include "QZCommonKits+QZUI.h"
#include "QZCommonKitsNB.h"
#include "QZFoundation.h"
#include "fnd_dispatch.h"
#include "fnd_file_manager.h"
#include "fnd_run_loop.h"
#include "fnd_user_defaults.h"
#include "gqm_api.h"
#include "ui_bundle.h"

static const char kRoot[] = "nimbraHD";
static const char kEngineFailed[] = "下载库初始化失败";
static const char kFolderFailed[] = "创建应用路径失败";
static const int32_t kProductId = 33;
static const char kDefaultChannelId[] = "0x21200001";
static const char kDetectRules[] = "detect_string_config.xml";
// Seconds to the next update check: 600 is ten minutes after a failure, 86400 one day after an
// answer.
static const double kUpdateRetry = 600, kUpdateNext = 86400;
// The same pair for the configuration lists: 300 is five minutes after a failure, 172800 two days
// after a success.
static const double kListRetry = 300, kListNext = 172800;

// Marks a folder as a cache that backups skip (the cache directory tag
// standard); the application's folders are rebuilt or fetched anew.
static const char kCacheDirTag[] =
    "Signature: 8a477f597d28d172789f06886806bc55\n"
    "# This folder is a cache of the Nimbra client; backups may skip it.\n";

static std::mutex g_receivers_mutex; // guards the two receivers
// Weak, so that the registration alone never keeps a receiver alive.
static std::weak_ptr<NBTaskStateReceiver> g_local_receiver;
static std::weak_ptr<NBTaskStateReceiver> g_download_receiver;

void NBSetTaskStateReceivers(std::weak_ptr<NBTaskStateReceiver> local,
                             std::weak_ptr<NBTaskStateReceiver> download)
{
    // Both pointers change under the lock that the callback takes, so a callback on another thread
    // cannot read one while it is being replaced.
    std::lock_guard<std::mutex> lock(g_receivers_mutex);
    g_local_receiver = std::move(local);
    g_download_receiver = std::move(download);
}

// Chooses a receiver and one of its methods from the state, then posts the call to the main
// thread. State 3 for task 7, for example, becomes downloadFinished with the list [7] on the
// download receiver. The return value is 0 in every case.
int32_t NBTaskStateChangedCallback(uint32_t task_id, const GQM_TASK_INFO *info)
{
    if (!info)
        return 0;
    void (NBTaskStateReceiver::*method)(const fnd::Value &) = nullptr;
    // Copied under the lock and used after it is released, so the lock is not held while the call
    // is posted or run.
    std::weak_ptr<NBTaskStateReceiver> receiver;
    {
        std::lock_guard<std::mutex> lock(g_receivers_mutex);
        switch (info->state) {
        // States 0 and 1 are not told apart: both reach the local receiver as resumed.
        case 0:
        case 1:
            method = &NBTaskStateReceiver::resumeFinished;
            receiver = g_local_receiver;
            break;
        case 2:
            method = &NBTaskStateReceiver::pauseFinished;
            receiver = g_local_receiver;
            break;
        case 3:
            method = &NBTaskStateReceiver::downloadFinished;
            receiver = g_download_receiver;
            break;
        case 4:
            method = &NBTaskStateReceiver::downloadingTaskFailed;
            receiver = g_download_receiver;
            break;
        default:
            return 0; // deleted and unknown states concern no one
        }
    }
    // The receivers take a list, so the single id is wrapped in one. Only the id travels on; info
    // is not used after this function returns.
    fnd::Array list{fnd::Value(static_cast<uint64_t>(task_id))};
    // The receiver is locked only when the block runs, so one destroyed in the meantime just
    // misses the message.
    fnd::dispatchMainAsync([receiver, method, list = fnd::Value(std::move(list))] {
        if (auto r = receiver.lock())
            ((*r).*method)(list);
    });
    return 0;
}

static bool read_identifier(const std::string &path, std::string *out)
{
    std::string text;
    if (!fnd::readWholeFile(path, &text))
        return false;
    // Removes whitespace anywhere in the text, not only the final newline. The unsigned char
    // parameter matters, since isspace is undefined for negative char values.
    text.erase(
        std::remove_if(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); }),
        text.end());
    // A file of blanks counts as no identifier, and *out stays untouched, so the caller can go on
    // to its next source.
    if (text.empty())
        return false;
    *out = text;
    return true;
}

// Takes the machine id file first, then the fallback file, and only then makes a random id, which
// is written to the fallback path so that later runs find the same one.
std::string NBDeviceIdentifier(const std::string &machineIdPath, const std::string &fallbackPath)
{
    std::string id;
    if (read_identifier(machineIdPath, &id) || read_identifier(fallbackPath, &id))
        return id;
    unsigned char bytes[16];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        return "";
    static const char hex[] = "0123456789abcdef";
    // Each byte gives two digits, high half first: 0xAF becomes "af", and the 16 bytes make 32
    // digits.
    for (unsigned char b : bytes) {
        id += hex[b >> 4];
        id += hex[b & 15];
    }
    fnd::createDirectories(fnd::deletingLastPathComponent(fallbackPath));
    // An id that could not be stored is not returned, because the next run could not find it again
    // and would make another. Mode 0600 leaves the file to its owner alone.
    return fnd::writeFileAtomically(fallbackPath, id + "\n", 0600) ? id : "";
}

static std::string documents_root()
{
    return fnd::appendPathComponent(fnd::documentsDirectory(), kRoot);
}
static std::string caches_root()
{
    return fnd::appendPathComponent(fnd::cachesDirectory(), kRoot);
}

std::string NBLogicApp::getAppVersion()
{
    return NIMBRA_APP_VERSION;
}

std::string NBLogicApp::engineDataFolder()
{
    return documents_root() + "/gqm";
}
std::string NBLogicApp::downloadFolder()
{
    return documents_root() + "/Zorpdownload";
}
std::string NBLogicApp::playCacheFolder()
{
    return documents_root() + "/vodCache";
}

NBDataManager &NBLogicApp::data() const
{
    return NBSupportCore::data();
}

static fnd::Value folder_error()
{
    return NBError::logicError(-2, kFolderFailed);
}
// The engine's own status becomes the error code, which the start failure alert shows to the user.
static fnd::Value engine_error(int status)
{
    return NBError::errorWithDomain(kNBGqmErrorDomain, status, kEngineFailed);
}

static bool make_folder(const std::string &path)
{
    bool is_dir = false;
    // An existing folder is enough. A plain file of that name is not, and then the result of
    // createDirectories decides.
    return (fnd::fileExists(path, &is_dir) && is_dir) || fnd::createDirectories(path);
}

// An absent boolean setting counts as on and is written on at its first read.
static bool default_on(const char *key)
{
    fnd::UserDefaults &defaults = fnd::UserDefaults::standard();
    // Presence is tested before the value, since boolForKey alone would not tell a missing setting
    // from one the user switched off.
    if (!defaults.objectForKey(key).isNull())
        return defaults.boolForKey(key);
    defaults.setObject(key, fnd::Value(true));
    return true;
}

// Compares the running version with the one stored by the last run. With "1.4" stored and "1.5"
// running, both bUpgradeInstall and bFirstUsed are true; with nothing stored, only bFirstUsed is;
// with equal versions, neither. The result is always null, so this step cannot fail.
fnd::Value NBLogicApp::getAppInfo()
{
    fnd::UserDefaults &defaults = fnd::UserDefaults::standard();
    NBAppData &app = *data().appData;
    app.strAppVersion = getAppVersion();
    app.defaultAppSearchEngine =
        static_cast<int32_t>(defaults.integerForKey("NB_Save_App_Search_Engine"));
    fnd::Value last = defaults.objectForKey("appVersion");
    app.strLastAppVersion =
        last.isString() ? std::optional<std::string>(last.asString()) : std::nullopt;
    // An empty optional never equals a set one, so a fresh install takes the else branch without a
    // test of its own.
    if (app.strLastAppVersion == app.strAppVersion) {
        app.bUpgradeInstall = false;
        app.bFirstUsed = false;
    } else {
        app.bUpgradeInstall = app.strLastAppVersion.has_value();
        app.bFirstUsed = true;
        // From here the stored version is the running one, so the next start sees no change. The
        // old value lives on only in strLastAppVersion, which engine start needs for its folder
        // move.
        defaults.setObject("appVersion", fnd::Value(*app.strAppVersion));
        defaults.synchronize();
    }
    // True after any change of version, not just a fresh install, so the first-show flags are
    // raised again after an upgrade.
    if (app.bFirstUsed) {
        app.setBPlayerFirstStart(true);
        for (const char *key : {"FirstShowRootView", "FirstShowVaveriView", "FirstShowDetectView"})
            defaults.setObject(key, fnd::Value(true));
    }
    app.b3GProtected = default_on("3GProtect");
    app.bWebStringFilterEnable = default_on("WebStringFilter");
    return fnd::Value();
}

void NBLogicApp::saveAppSearchEngine(int32_t index)
{
    // The record serves the running application and the defaults the next start, where getAppInfo
    // reads the same key back, so the two must change together.
    data().appData->defaultAppSearchEngine = index;
    fnd::UserDefaults::standard().setObject("NB_Save_App_Search_Engine", fnd::Value(index));
}

// Brings the engine's data and download folders from Caches to Documents. It runs while the engine
// is stopped, before gqm_init is given the new location.
void NBLogicApp::moveDownloadEngineFromCachesToDocument()
{
    make_folder(documents_root());
    for (const char *name : {"/gqm", "/Zorpdownload"}) {
        std::string from = caches_root() + name, to = documents_root() + name;
        if (!fnd::fileExists(from))
            continue;
        // The copy from Caches wins: whatever stands at the target is deleted first. This is
        // reached only when there is a source, so a folder already moved is left alone.
        fnd::removeItem(to);
        if (fnd::moveItem(from, to))
            fnd::removeItem(from);
    }
}

// The package's detection rules go into the engine data folder once; a copy
// there (perhaps newer, fetched by the engine) is never replaced.
fnd::Value NBLogicApp::copyDetectRules(const std::string &gqm)
{
    std::string source = ui::Bundle::main().pathForResource(kDetectRules, "");
    std::string target = fnd::appendPathComponent(gqm, kDetectRules);
    // A package without the rules is no error, and neither is a target that already exists; only a
    // failed read or write is.
    if (source.empty() || fnd::fileExists(target))
        return fnd::Value();
    std::string rules;
    if (!fnd::readWholeFile(source, &rules) || !fnd::writeFileAtomically(target, rules, 0644))
        return folder_error();
    return fnd::Value();
}

fnd::Value NBLogicApp::initializeDownloadEngine()
{
    // Each start overwrites the kept result, success included, so engineStartError speaks of the
    // latest attempt.
    engineStartError_ = startDownloadEngine();
    return engineStartError_;
}

// Runs the start in a fixed order and returns at the first failure. Each path enters the record
// only after the engine has accepted it, so after an error the record may hold the earlier paths
// but not the later ones. The settings from the encoding mode onward are applied without a check
// of their status.
fnd::Value NBLogicApp::startDownloadEngine()
{
    // Stops an engine left from an earlier start, so that a repeated call sets everything up again
    // and the folder move below does not run under a working engine.
    gqm_uninit();
    NBAppData &app = *data().appData;
    // Needs getAppInfo to have run. An empty text, as on a fresh install, matches none of the
    // prefixes.
    const std::string &last = app.strLastAppVersion.value_or("");
    for (const char *old : {"1.4", "1.3", "1.2", "1.1", "1.0"})
        if (last.rfind(old, 0) == 0) {
            // The test is "starts with": "1.4.2" matches "1.4", while "2.1.4" does not. One match
            // is enough, so the move runs at most once per start.
            moveDownloadEngineFromCachesToDocument();
            break;
        }

    std::string gqm = engineDataFolder();
    if (!make_folder(gqm))
        return folder_error();
    std::string device = NBDeviceIdentifier(machineIdPath_, fnd::libraryDirectory() + "/device-id");
    // Derived from the device identifier, so the peer id stays the same from run to run as long as
    // that identifier does.
    std::string peer = QZCommonKitsNB::md516Encode(device);
    std::transform(peer.begin(), peer.end(), peer.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    // The peer id is handed over before gqm_init. As with the calls below, any status other than 0
    // ends the start.
    if (int status = gqm_set_peerid(peer.c_str(), static_cast<uint32_t>(peer.size())))
        return engine_error(status);
    if (int status = gqm_init(gqm.c_str(), static_cast<uint32_t>(gqm.size())))
        return engine_error(status);
    app.strGqmPath = gqm;
    if (fnd::Value error = copyDetectRules(gqm); !error.isNull())
        return error;

    std::string download = downloadFolder();
    if (!make_folder(download))
        return folder_error();
    if (int status =
            gqm_set_download_path(download.c_str(), static_cast<uint32_t>(download.size())))
        return engine_error(status);
    app.strGqmDownloadPath = download;

    std::string vod = playCacheFolder();
    // The play cache is emptied at every start, so nothing that must outlast a session may be kept
    // in this folder.
    fnd::removeItem(vod);
    if (!make_folder(vod))
        return folder_error();
    if (int status = gqm_set_vod_cache_path(vod.c_str(), static_cast<uint32_t>(vod.size())))
        return engine_error(status);
    app.strGqmVodCachePath = vod;

    gqm_set_default_encoding_mode(2);
    gqm_init_network(-1);
    // No network watch yet (a test of the engine start alone): the engine
    // keeps the network type it has.
    if (const auto &assist = NBSupportCore::shareSupportCore()->assistLayer) {
        // A negative type means there is none to pass on for this status; converting it to
        // uint32_t would give the engine a huge number.
        int64_t net_type = NBAssistLayer::engineNetType(assist->networkStatus());
        if (net_type >= 0)
            gqm_set_net_type(static_cast<uint32_t>(net_type));
    }
    gqm_set_task_auto_start(1);
    gqm_set_task_state_changed_callback(NBTaskStateChangedCallback);
    gqm_set_ui_version(app.strAppVersion.value_or("").c_str(), kProductId, 0);
    // A speed limit held back for a transfer is a saved engine setting: one
    // left behind by a crash must not slow every later download.
    gqm_set_download_limit_speed(-1);

    // Tagging is an extra: a root that cannot be made is skipped, and the start still counts as a
    // success.
    for (const std::string &root : {caches_root(), documents_root()})
        if (make_folder(root))
            fnd::createFile(root + "/CACHEDIR.TAG", kCacheDirTag);
    return fnd::Value();
}

void NBLogicApp::uninitializeDownloadEngine()
{
    gqm_uninit();
}

fnd::Value NBLogicApp::getDeviceInfo()
{
    NBDeviceData &device = *data().deviceData;
    device.strSystemVersion = QZCommonKits::getIOSVersion();
    device.strModel = QZDevice::deviceModelName();
    device.bRetina = QZCommonKits::deviceIsRetina();
    device.bLowPerformance = QZCommonKits::deviceIsLowPerformance();
    // Asks the engine for the id, so it has to be running by now. A null or empty answer leaves
    // the record's peer id as it was.
    if (const char *peer = gqm_get_peerid(); peer && *peer)
        device.strPeerId = std::string(peer);
    device.bFourInchScreen = QZCommonKitsNB::fourInchScreen();
    // Both sizes are taken at this moment; nothing here refreshes them as downloads fill the disk.
    data().localData->ullTotalSpace = NBDevice::getTotalDiskSpace();
    data().localData->ullRemainSpace = NBDevice::getFreeDiskSpace();
    device.bSystemVersionBeyond7 = NBDevice::systemVersionBeyondSeven();
    return fnd::Value();
}

fnd::Value NBLogicApp::getChannelId()
{
    std::string path = ui::Bundle::main().pathForResource("nimbra_channelid.txt", "");
    std::string channel;
    // A missing or unreadable file falls back to the default, so there is a channel in either case
    // and the step returns no error.
    if (path.empty() || !fnd::readWholeFile(path, &channel))
        channel = kDefaultChannelId;
    data().appData->strChannelId = channel;
    return fnd::Value();
}

fnd::Value NBLogicApp::getUserInfo()
{
    getUsernameAndPasswordFromDefaultSystem();
    return fnd::Value();
}

// The user name stays in the defaults (Base64, as the login writes it); the
// password lives in the secret store only. A password that an older build
// left in the defaults moves into the store and leaves the defaults file.
void NBLogicApp::getUsernameAndPasswordFromDefaultSystem()
{
    fnd::UserDefaults &defaults = fnd::UserDefaults::standard();
    NBUserData &user = *data().userData;
    // A name that is not text or does not decode leaves the record's user name alone.
    if (fnd::Value name = defaults.objectForKey("autoLoginUsername"); name.isString())
        if (auto decoded = QZCommonKitsNB::base64Decode(name.asString()))
            user.strUsername = decoded;
    // The secret store is searched by user name, so without one there is no password to look up.
    if (!user.strUsername)
        return;
    if (fnd::Value legacy = defaults.objectForKey("autoLoginPassword"); !legacy.isNull()) {
        // Removed before decoding, so a value that does not decode leaves the defaults too, and
        // the lookup below takes its place.
        defaults.removeObjectForKey("autoLoginPassword");
        if (auto password = QZCommonKitsNB::base64Decode(
                legacy.isString() ? std::optional<std::string>(legacy.asString()) : std::nullopt)) {
            user.strPassword = password;
            NBCredentialStore::savePassword(*user.strUsername, *password, nullptr);
            return;
        }
    }
    // Reached when the defaults held no usable password. A miss in the store leaves the record's
    // password unchanged.
    if (auto password = NBCredentialStore::lookupPassword(*user.strUsername))
        user.strPassword = password;
}

void NBLogicApp::schedule(double seconds, fnd::Value (NBLogicApp::*request)())
{
    // The timer holds only a weak pointer, so a wait of up to two days does not keep this object
    // alive, and a timer that outlives it does nothing. The pointer is to the base class, hence
    // the cast before the member call.
    std::weak_ptr<fnd::Object> weak = weak_from_this();
    fnd::RunLoop::main().performAfter(seconds, [weak, request] {
        if (auto self = std::dynamic_pointer_cast<NBLogicApp>(weak.lock()))
            ((*self).*request)();
    });
}

fnd::Value NBLogicApp::reqCheckUpdate()
{
    update_->setAppData(data().appData);
    // Set on every request, because the outcome comes back through the delegate. shared_from_this
    // requires that this object is already owned by a shared_ptr.
    update_->setDelegate(std::dynamic_pointer_cast<NBLogicApp>(shared_from_this()));
    if (update_->requestUpdateInfo() != 0)
        return NBError::errorWithDomain(kNBInterfaceErrorDomain, -1, "拉取更新xml失败");
    return fnd::Value();
}

// Each outcome schedules exactly one next check, so one fetch at most is
// pending at a time.
void NBLogicApp::responseCheckUpdate(const fnd::Value &error)
{
    NBReportData &record = *data().reportData;
    if (NBError::isError(error)) {
        // The error code goes into the shared record before the event is sent, since
        // NBSendUsageEvent is given only the event number.
        record.lResult = static_cast<int32_t>(error.asError().code);
        NBSendUsageEvent(1);
        schedule(kUpdateRetry, &NBLogicApp::reqCheckUpdate);
        return;
    }
    // With an update on offer, neither lResult nor the event is touched here; listeners are told
    // instead.
    if (data().appData->bAppUpdate) {
        // The user's answer to the prompt makes the event.
        NBNotificationCenter::postNotificationName("rspCheckUpdate:", fnd::Value(), this);
    } else {
        record.lResult = 0;
        NBSendUsageEvent(1);
    }
    // Reached with or without an update on offer, so the daily check goes on even while the prompt
    // is unanswered.
    schedule(kUpdateNext, &NBLogicApp::reqCheckUpdate);
}

void NBLogicApp::responseGetDisableDolby(const fnd::Value &error)
{
    // After a failed fetch the player keeps the setting it has.
    if (NBError::isError(error))
        return;
    if (const auto &center = NBSupportCore::shareSupportCore()->logicLayer)
        center->playerLogic->setDisableDolby(data().appData->bDisableDolby);
}

fnd::Value NBLogicApp::reqGetRecommendUrl()
{
    // Set before the request goes out, so that the answer finds its receiver. The two requests
    // below register the same object again, which makes their order unimportant.
    NBSetConfigListDelegate(std::dynamic_pointer_cast<NBLogicApp>(shared_from_this()));
    if (NBRecomendedUrlInterface::requestRecomendedUrl() != 0)
        return NBError::errorWithDomain(kNBInterfaceErrorDomain, -1, "拉取推荐URL配置文件失败");
    return fnd::Value();
}

fnd::Value NBLogicApp::reqGetBlacklistUrl()
{
    NBSetConfigListDelegate(std::dynamic_pointer_cast<NBLogicApp>(shared_from_this()));
    if (NBForbiddenUrlInterface::requestForbiddenUrl() != 0)
        return NBError::errorWithDomain(kNBInterfaceErrorDomain, -1, "拉取拒绝URL配置文件失败");
    return fnd::Value();
}

fnd::Value NBLogicApp::reqGetFilterStrings()
{
    NBSetConfigListDelegate(std::dynamic_pointer_cast<NBLogicApp>(shared_from_this()));
    // Gives no status to check, so unlike the other two lists this request always reports success
    // to its caller.
    NBWebStringsFilterInterface::requestFilterStrings();
    return fnd::Value();
}

void NBLogicApp::responseGetRecommendedUrl(const fnd::Value &error)
{
    // Listeners hear of failures as well, with the error as the payload. Of the three lists, only
    // this one posts a notification.
    NBNotificationCenter::postNotificationName("rspGetRecommendUrl:", error, this);
    schedule(NBError::isError(error) ? kListRetry : kListNext, &NBLogicApp::reqGetRecommendUrl);
}

void NBLogicApp::responseGetBlacklistUrl(const fnd::Value &error)
{
    schedule(NBError::isError(error) ? kListRetry : kListNext, &NBLogicApp::reqGetBlacklistUrl);
}

void NBLogicApp::responseGetFilterStrings(const fnd::Value &error)
{
    schedule(NBError::isError(error) ? kListRetry : kListNext, &NBLogicApp::reqGetFilterStrings);
}

// The stored map of a folder: its text entries (a damaged defaults file
// never puts anything else into the record).
static bool load_map(const char *key, NBTextMap &map)
{
    fnd::Value stored = fnd::UserDefaults::standard().objectForKey(key);
    // With no dictionary stored, the caller's map is left as it is; otherwise a new map takes its
    // place, so old entries do not mix with the stored ones. A stored {"a": "x", "b": 3} gives
    // just "a" with "x".
    if (!stored.isDictionary())
        return false;
    map = nb_newMap<std::string, std::string>();
    for (const auto &[name, value] : stored.asDictionary())
        if (value.isString())
            (*map)[name] = value.asString();
    return true;
}

fnd::Value NBLogicApp::getBufferDictionary()
{
    std::string folder = caches_root() + "/buffer";
    if (!make_folder(folder))
        return folder_error();
    data().appData->strBufferPath = folder;
    // The used size is asked for only once the stored entries are in the record and the modules
    // exist; with no stored map the request is skipped.
    if (load_map("bufferDictionary", data().bufferData->dicBufferFilePath))
        if (const auto &modules = NBSupportCore::shareSupportCore()->modularManager)
            modules->bufferModular()->reqGetUsedBufferSize();
    return fnd::Value();
}

fnd::Value NBLogicApp::getThumbnailDictionary()
{
    std::string folder = caches_root() + "/thumbnail";
    if (!make_folder(folder))
        return folder_error();
    data().appData->strThumbnailPath = folder;
    // The result is not needed: a missing map, as on a first run, is no failure, and only the
    // folder can make this step fail.
    load_map("thumbnailDictionary", data().thumbnailData->dicThumbnailName);
    return fnd::Value();
}
