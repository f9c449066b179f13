/*
 * Brings the download engine up in a fixed order: stop the old one, move old folders, set the peer
 * id, initialise, then give it its paths and settings. Each path is written to the shared
 * application record only after the engine has accepted it, and the first failure ends the start
 * with an error value. Once running, the engine reports state changes on its own thread; the
 * callback picks a receiver under a mutex and posts the call to the main thread. The update check
 * is separate and keeps itself going through a timer set by each response.
 */
#include "NBLogicApp.h"

#include <sys/random.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "NBAssistLayer.h"
#include "NBReply.h"
#include "QZCommonKitsNB.h"
#include "fnd_dispatch.h"
#include "fnd_file_manager.h"
#include "fnd_run_loop.h"
#include "gqm_api.h"

static const char kRoot[] = "nimbraHD";
static const char kEngineFailed[] = "下载库初始化失败";
static const char kFolderFailed[] = "创建应用路径失败";
static const int32_t kProductId = 33;

// Marks a folder as a cache that backups skip (the cache directory tag
// standard); the application's folders are rebuilt or fetched anew.
static const char kCacheDirTag[] =
    "Signature: 8a477f597d28d172789f06886806bc55\n"
    "# This folder is a cache of the Nimbra client; backups may skip it.\n";

static std::mutex g_receivers_mutex; // guards the two receivers
static std::weak_ptr<NBTaskStateReceiver> g_local_receiver;
static std::weak_ptr<NBTaskStateReceiver> g_download_receiver;

void NBSetTaskStateReceivers(std::weak_ptr<NBTaskStateReceiver> local,
                             std::weak_ptr<NBTaskStateReceiver> download)
{
    std::lock_guard<std::mutex> lock(g_receivers_mutex);
    g_local_receiver = std::move(local);
    g_download_receiver = std::move(download);
}

int32_t NBTaskStateChangedCallback(uint32_t task_id, const GQM_TASK_INFO *info)
{
    if (!info)
        return 0;
    // The state selects both a method and a receiver, and the call is made later through this
    // member pointer. Only copying the weak pointer happens under the lock, so no receiver ever
    // runs while the mutex is held.
    void (NBTaskStateReceiver::*method)(const fnd::Value &) = nullptr;
    std::weak_ptr<NBTaskStateReceiver> receiver;
    {
        std::lock_guard<std::mutex> lock(g_receivers_mutex);
        switch (info->state) {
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
    fnd::Array list{fnd::Value(static_cast<uint64_t>(task_id))};
    fnd::dispatchMainAsync([receiver, method, list = fnd::Value(std::move(list))] {
        // The receiver is locked only now, on the main thread, so one destroyed while the call was
        // queued is skipped and one still alive stays so until the call returns.
        if (auto r = receiver.lock())
            ((*r).*method)(list);
    });
    return 0;
}

// All whitespace is dropped, including the newline that usually ends such a file. A file that is
// unreadable or blank gives false and leaves the output untouched, so the caller can go on to the
// next source.
static bool read_identifier(const std::string &path, std::string *out)
{
    std::string text;
    if (!fnd::readWholeFile(path, &text))
        return false;
    text.erase(
        std::remove_if(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); }),
        text.end());
    if (text.empty())
        return false;
    *out = text;
    return true;
}

std::string NBDeviceIdentifier(const std::string &machineIdPath, const std::string &fallbackPath)
{
    std::string id;
    if (read_identifier(machineIdPath, &id) || read_identifier(fallbackPath, &id))
        return id;
    unsigned char bytes[16];
    // A short or failed read gives an empty identifier rather than one made partly of unset bytes.
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        return "";
    static const char hex[] = "0123456789abcdef";
    for (unsigned char b : bytes) {
        // The high half of the byte comes first, so 0x3f becomes "3f" and the 16 bytes give 32
        // digits.
        id += hex[b >> 4];
        id += hex[b & 15];
    }
    fnd::createDirectories(fnd::deletingLastPathComponent(fallbackPath));
    // The new identifier is returned only if it was saved. An unsaved one would differ at the next
    // start, and the peer id derived from it would change as well.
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

NBLogicApp::NBLogicApp(std::shared_ptr<NBDataManager> data) : data_(std::move(data)) {}

static fnd::Value folder_error()
{
    return NBError::errorWithDomain(kNBLogicErrorDomain, -2, kFolderFailed);
}
static fnd::Value engine_error(int status)
{
    return NBError::errorWithDomain(kNBGqmErrorDomain, status, kEngineFailed);
}

// An existing folder is success without touching it; the directory check keeps a plain file of the
// same name from passing as one.
static bool make_folder(const std::string &path)
{
    bool is_dir = false;
    return (fnd::fileExists(path, &is_dir) && is_dir) || fnd::createDirectories(path);
}

void NBLogicApp::moveDownloadEngineFromCachesToDocument()
{
    make_folder(documents_root());
    // These names must match engineDataFolder() and downloadFolder(), or the moved data would lie
    // where the engine start does not look.
    for (const char *name : {"/gqm", "/Zorpdownload"}) {
        std::string from = caches_root() + name, to = documents_root() + name;
        if (!fnd::fileExists(from))
            continue;
        // The target is cleared only when an old folder exists, so a repeated run with nothing
        // left in the caches keeps what is already under documents.
        fnd::removeItem(to);
        if (fnd::moveItem(from, to))
            fnd::removeItem(from);
    }
}

fnd::Value NBLogicApp::initializeDownloadEngine()
{
    // Stopping first lets this function be called again, and the folders below are then moved and
    // emptied with no engine using them.
    gqm_uninit();
    const std::string &last = data_->appData->strLastAppVersion.value_or("");
    // The last version run is compared by prefix, so "1.3.2" matches "1.3". With no recorded
    // version the text is empty, nothing matches and nothing is moved.
    for (const char *old : {"1.4", "1.3", "1.2", "1.1", "1.0"})
        if (last.rfind(old, 0) == 0) {
            // The move has to come before make_folder() below, since it removes the target folder
            // before moving the old one there.
            moveDownloadEngineFromCachesToDocument();
            break;
        }

    std::string gqm = engineDataFolder();
    if (!make_folder(gqm))
        return folder_error();
    std::string device = NBDeviceIdentifier(machineIdPath_, fnd::libraryDirectory() + "/device-id");
    // Hashing gives the peer id a fixed form whatever the identifier's length, and the same device
    // gets the same id at each start.
    std::string peer = QZCommonKitsNB::md516Encode(device);
    std::transform(peer.begin(), peer.end(), peer.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    if (int status = gqm_set_peerid(peer.c_str(), static_cast<uint32_t>(peer.size())))
        return engine_error(status);
    if (int status = gqm_init(gqm.c_str(), static_cast<uint32_t>(gqm.size())))
        return engine_error(status);
    data_->appData->strGqmPath = gqm;

    std::string download = downloadFolder();
    if (!make_folder(download))
        return folder_error();
    if (int status =
            gqm_set_download_path(download.c_str(), static_cast<uint32_t>(download.size())))
        return engine_error(status);
    data_->appData->strGqmDownloadPath = download;

    std::string vod = playCacheFolder();
    // Play data from an earlier run is discarded before the engine is told of the folder.
    fnd::removeItem(vod);
    if (!make_folder(vod))
        return folder_error();
    if (int status = gqm_set_vod_cache_path(vod.c_str(), static_cast<uint32_t>(vod.size())))
        return engine_error(status);
    data_->appData->strGqmVodCachePath = vod;

    gqm_set_default_encoding_mode(2);
    gqm_init_network(-1);
    int64_t net_type = NBAssistLayer::engineNetType(networkStatus_);
    // A negative value means there is no matching engine type, and the engine's own setting is
    // then left alone.
    if (net_type >= 0)
        gqm_set_net_type(static_cast<uint32_t>(net_type));
    gqm_set_task_auto_start(1);
    gqm_set_task_state_changed_callback(NBTaskStateChangedCallback);
    gqm_set_ui_version(data_->appData->strAppVersion.value_or("").c_str(), kProductId, 0);
    // A speed limit held back for a transfer is a saved engine setting: one
    // left behind by a crash must not slow every later download.
    gqm_set_download_limit_speed(-1);

    // The tags come last and their failure is ignored, because the engine works without them.
    for (const std::string &root : {caches_root(), documents_root()})
        if (make_folder(root))
            fnd::createFile(root + "/CACHEDIR.TAG", kCacheDirTag);
    return fnd::Value();
}

void NBLogicApp::uninitializeDownloadEngine()
{
    gqm_uninit();
}

fnd::Value NBLogicApp::reqCheckUpdate()
{
    update_->setAppData(data_->appData);
    // The delegate is made from shared_from_this(), so this object must already be owned by a
    // shared pointer when the check is requested.
    update_->setDelegate(std::dynamic_pointer_cast<NBLogicApp>(shared_from_this()));
    if (update_->requestUpdateInfo() != 0)
        return NBError::errorWithDomain(kNBInterfaceErrorDomain, -1, "拉取更新xml失败");
    return fnd::Value();
}

// Each outcome schedules exactly one next check, so one fetch at most is
// pending at a time.
void NBLogicApp::responseCheckUpdate(const fnd::Value &error)
{
    bool failed = NBError::isError(error);
    if (!failed && data_->appData->bAppUpdate)
        NBNotificationCenter::postNotificationName("rspCheckUpdate:", fnd::Value(), this);
    // The timer holds only a weak pointer, so a pending check, which can wait a whole day, does
    // not keep this object alive.
    std::weak_ptr<fnd::Object> weak = weak_from_this();
    fnd::RunLoop::main().performAfter(failed ? 600 : 86400, [weak] {
        if (auto self = std::dynamic_pointer_cast<NBLogicApp>(weak.lock()))
            self->reqCheckUpdate();
    });
}
