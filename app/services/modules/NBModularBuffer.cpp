/*
 * Downloads cloud files into the buffer folder, keeps the map from content key to file name, and
 * empties the folder on request. reqDownloadToBuffer() sends the key along with the HTTP request,
 * and the manager's callbacks use it to update the map and post the outcome. Changes this code
 * makes to the map are written to the user defaults at once. Clearing does its disk work on a
 * detached thread and comes back to the main thread for the records.
 */
#include "NBModularBuffer.h"

#include <filesystem>
#include <functional>
#include <system_error>
#include <thread>

#include "NBLogicCenter.h"
#include "NBReply.h"
#include "NBSupportCore.h"
#include "QZCommonKitsNB.h"
#include "fnd_dispatch.h"
#include "fnd_user_defaults.h"
#include "gqm_api.h"

namespace
{

// Marks this module's downloads; the callbacks ignore anything that carries another token.
constexpr int32_t kBufferToken = 0;
constexpr const char *kBufferDictionaryKey = "bufferDictionary";

fnd::Value tooFew()
{
    return NBError::logicError(-1, "参数太少");
}

bool makeFolder(const std::string &folder)
{
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // Judged by the folder's existence, because create_directories returns false for one that is
    // already there.
    return std::filesystem::is_directory(folder, ec);
}

// The cookie text as a header value: a leading "Cookie:" cut off, and the
// bytes that would end or split the header dropped.
std::string cookieField(const std::string &text)
{
    static const std::string kPrefix = "Cookie:";
    std::string rest =
        text.compare(0, kPrefix.size(), kPrefix) == 0 ? text.substr(kPrefix.size()) : text;
    std::string out;
    // "Cookie: a=1" followed by a line break and "X: 2" becomes " a=1X: 2", so the rest cannot
    // start a header of its own. The blank after the prefix stays.
    for (unsigned char c : rest)
        if (c >= 0x20 && c != 0x7f)
            out += static_cast<char>(c);
    return out;
}

void saveMap()
{
    fnd::Dictionary copy;
    for (const auto &[key, name] : *NBSupportCore::data().bufferData->dicBufferFilePath)
        copy[key] = fnd::Value(name);
    fnd::UserDefaults::standard().setObject(kBufferDictionaryKey, fnd::Value(std::move(copy)));
}

void post(const char *name, const fnd::Value &outcome, const void *object)
{
    NBNotificationCenter::postNotificationName(name, outcome, object);
}

// Removes folder with its content: nil, or the error.
fnd::Value removeFolder(const std::string &folder)
{
    std::error_code ec;
    // An empty path is skipped and a missing folder is no error to remove_all, so both count as
    // removed. An empty path is then refused by remakeFolder().
    if (!folder.empty())
        std::filesystem::remove_all(folder, ec);
    return ec ? NBError::logicError(-6, "清除缓存出错！") : fnd::Value();
}

fnd::Value remakeFolder(const std::string &folder)
{
    return makeFolder(folder) ? fnd::Value() : NBError::logicError(-5, "重新创建缓存文件夹失败！");
}

} // namespace

std::string NBModularBuffer::bufferedName(const std::string &key, const std::string &displayName)
{
    // The key is kept readable where it is plain (content ids are hex);
    // any other byte becomes "_XX", so the name is one component.
    static const char hex[] = "0123456789ABCDEF";
    std::string name;
    for (unsigned char c : key) {
        // Key "a/b" with display name "x/Film.mkv" gives "a_2Fb.mkv". The underscore is itself
        // escaped, as "_5F", so two different keys cannot share a stem.
        if (isalnum(c) || c == '-') {
            name += static_cast<char>(c);
        } else {
            name += '_';
            name += hex[c >> 4];
            name += hex[c & 15];
        }
    }
    // Only the last component is searched for a dot: "a.b/film" has no extension.
    std::string last = displayName.substr(
        displayName.rfind('/') == std::string::npos ? 0 : displayName.rfind('/') + 1);
    size_t dot = last.rfind('.');
    std::string ext;
    // Letters and digits alone are kept, 16 at most, so "film.m p4" gives "mp4"; when nothing is
    // left, no dot is added either.
    if (dot != std::string::npos)
        for (unsigned char c : last.substr(dot + 1))
            if (isalnum(c) && ext.size() < 16)
                ext += static_cast<char>(c);
    return ext.empty() ? name : name + "." + ext;
}

fnd::Value NBModularBuffer::reqDownloadToBuffer(const fnd::Value &params)
{
    if (!params.isArray() || params.size() < 4)
        return tooFew();
    const std::string folder = NBSupportCore::data().appData->strBufferPath.value_or("");
    if (folder.empty() || !makeFolder(folder))
        return NBError::logicError(-5, "创建缓存失败");
    const std::string url = params[0].asString();
    const std::string key = params[1].asString();
    const std::string name = params[2].asString();
    const std::string cookie = params[3].asString();
    if (url.empty())
        return NBError::logicError(-4, "下载地址不存在");
    // An empty key or name is refused like a missing one. An empty cookie is allowed and merely
    // leaves the header out.
    if (key.empty() || name.empty())
        return tooFew();
    QZHttpRequest request = QZHttpRequest::requestWithURL(url, std::nullopt);
    request.timeout = 20;
    if (!cookie.empty())
        request.setHeader("Cookie", cookieField(cookie));
    request.token = kBufferToken;
    // The key rides along because the callback cannot take it from the escaped file name.
    request.userData = fnd::Value(key);
    QZHttpManager::sharedManager()->requestDownload(
        request, folder + "/" + bufferedName(key, name),
        std::static_pointer_cast<NBModularBuffer>(shared_from_this()));
    // Kept for reqCancelDownload(); a later download replaces it, so only the latest one can be
    // cancelled.
    currentRequest = request;
    return fnd::Value();
}

fnd::Value NBModularBuffer::reqCancelDownload()
{
    // Refused with -7 both before a first download and when the manager reports that it cancelled
    // nothing.
    if (currentRequest && QZHttpManager::sharedManager()->cancelDownload(*currentRequest))
        return fnd::Value();
    return NBError::logicError(-7, "取消缓存失败");
}

void NBModularBuffer::fileDidDownload(const QZHttpResponse &response, const std::string &filePath)
{
    if (response.token != kBufferToken)
        return;
    NBBufferData &buffer = *NBSupportCore::data().bufferData;
    const std::string key = response.userData.asString();
    const std::string name = std::filesystem::path(filePath).filename().string();
    if (response.statusCode != 200) {
        // An error page is no copy of the file: it goes, and so does a
        // mapping that named the same file.
        std::error_code ec;
        std::filesystem::remove(filePath, ec);
        // The names must match, because the key may still map to an earlier copy with another
        // extension: a failed "k.mp4" leaves the entry for "k.mkv" alone.
        if (auto it = buffer.dicBufferFilePath->find(key);
            it != buffer.dicBufferFilePath->end() && it->second == name) {
            buffer.dicBufferFilePath->erase(it);
            saveMap();
        }
        return post("rspDownloadToBuffer:", NBError::logicError(-15, "获取失败"), this);
    }
    (*buffer.dicBufferFilePath)[key] = name;
    // Map and record are complete before the post, as the listener opens the file from them.
    buffer.strBufferFilePath = filePath;
    buffer.uFileType = QZCommonKitsNB::getFileTypeFromName(name);
    saveMap();
    post("rspDownloadToBuffer:", fnd::Value(), this);
}

void NBModularBuffer::fileDownloadDidFail(const QZHttpRequest &request, const fnd::Error &error)
{
    if (request.token != kBufferToken)
        return;
    // The map is left as it was, so a copy fetched earlier under this key can still be found.
    post("rspDownloadToBuffer:", fnd::Value(error), this);
}

void NBModularBuffer::reqGetUsedBufferSize()
{
    const auto &d = NBSupportCore::shareSupportCore()->dataManager;
    if (!d)
        return;
    // The sum covers the same two folders that reqClearBuffer() empties.
    d->bufferData->ullUsedBufferSize =
        QZCommonKitsNB::getFolderSize(d->appData->strBufferPath.value_or("")) +
        QZCommonKitsNB::getFolderSize(d->appData->strGqmVodCachePath.value_or(""));
}

void NBModularBuffer::reqClearBuffer()
{
    gqm_clear_vod_cache();
    NBSendUsageEvent(13);
    // The paths are copied here so that the thread does not touch the shared records, and self
    // keeps the module alive until the result has been handled.
    std::string buffer = NBSupportCore::data().appData->strBufferPath.value_or("");
    std::string cache = NBSupportCore::data().appData->strGqmVodCachePath.value_or("");
    auto self = std::static_pointer_cast<NBModularBuffer>(shared_from_this());
    // Only the file system work runs on the clearing thread; the key map
    // is emptied when its result is back on the main thread.
    std::thread([self, buffer, cache] {
        fnd::Value error = removeFolder(buffer);
        // Taken after the first step alone, since the mapped files lie in that folder; a later
        // failure does not bring them back.
        bool removed = error.isNull();
        // The steps run in order up to the first error, which is the one reported. If the cache
        // cannot be removed, the outcome is -6 with the buffer folder already remade.
        for (auto step : {std::function<fnd::Value()>([&] { return remakeFolder(buffer); }),
                          std::function<fnd::Value()>([&] { return removeFolder(cache); }),
                          std::function<fnd::Value()>([&] { return remakeFolder(cache); })})
            if (error.isNull())
                error = step();
        fnd::dispatchMainAsync(
            [self, error, removed] { self->responseClearBufferOnMainThread(error, removed); });
    }).detach();
}

void NBModularBuffer::responseClearBufferOnMainThread(const fnd::Value &error, bool removed)
{
    NBBufferData &buffer = *NBSupportCore::data().bufferData;
    // After a failed removal the map stays, as some copies may remain;
    // NBBufferOpen::answerFromCopy() drops entries whose file is gone.
    if (removed) {
        buffer.dicBufferFilePath->clear();
        saveMap();
    }
    // Reset on failure as well, and before the post, so a listener already finds it false.
    buffer.bIsNoClean = false;
    post("rspClearBuffer:", error, this);
}
