/*
 * Makes small JPEG copies of pictures, keeps the map from task id to copy, and finds a file's
 * picture address and its gcid. reqCreateThumbnail checks its input, hands the decoding to a
 * global queue, and saveThumnailPath then runs on the main queue to change and save the map and
 * update the task's row. A gcid query leaves its block in a table under a number, and the engine's
 * callback takes it out by that number. The map has no lock and stays with the main thread; the
 * table has one, because two threads use it.
 */
#include "NBModularThumbnail.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>

#include "NBReply.h"
#include "NBServiceAddress.h"
#include "NBSupportCore.h"
#include "QZCommonKitsNB.h"
#include "QZFoundation.h"
#include "fnd_dispatch.h"
#include "fnd_user_defaults.h"
#include "gqm_api.h"

namespace
{

constexpr const char *kThumbnailDictionaryKey = "thumbnailDictionary";

void saveIndex()
{
    // The whole map is written each time, so a removed entry also disappears from the saved copy.
    // dicThumbnailName must already exist, as it is not tested here.
    fnd::Dictionary copy;
    for (const auto &[key, name] : *NBSupportCore::data().thumbnailData->dicThumbnailName)
        copy[key] = fnd::Value(name);
    fnd::UserDefaults::standard().setObject(kThumbnailDictionaryKey, fnd::Value(std::move(copy)));
}

// The first UTF-16 unit of a UTF-8 text (0 for none).
uint32_t firstUtf16Unit(const std::string &text)
{
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    size_t n = text.size();
    if (n == 0)
        return 0;
    uint32_t c = s[0];
    // The lead byte tells how many bytes follow. For E4 B8 AD that is two: the mask 0x3f >> 2
    // keeps 4 of E4, and adding six bits from each following byte gives 0x4E2D. A text cut off
    // inside its first character gives the lead byte itself.
    size_t extra = c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : c >= 0xc0 ? 1 : 0;
    if (extra == 0 || extra >= n)
        return c;
    c &= 0x3f >> extra;
    for (size_t i = 1; i <= extra; ++i)
        c = (c << 6) | (s[i] & 0x3f);
    // A character above 0xFFFF takes two UTF-16 units, and this is the first, the high surrogate:
    // U+1F600 gives 0xD83D.
    return c > 0xffff ? 0xd800 + ((c - 0x10000) >> 10) : c;
}

// The engine's gcid answers waiting for their blocks, by user data.
struct GcidWaiting {
    // Guards blocks and next, which the asking thread and the engine thread both use.
    std::mutex lock;
    std::map<uintptr_t, NBModularThumbnail::GcidBlock> blocks;
    uintptr_t next = 1;
};

GcidWaiting &waiting()
{
    static GcidWaiting w;
    return w;
}

void getGcid_callback1(const GQ_SHUB_ANSWER *answer)
{
    NBModularThumbnail::GcidBlock block;
    {
        GcidWaiting &w = waiting();
        std::lock_guard<std::mutex> hold(w.lock);
        auto it = w.blocks.find(answer->user_data);
        if (it == w.blocks.end())
            return;
        // The block is taken out under the lock, so it runs at most once, but it is called after
        // the lock is released. A block that asks for another gcid would otherwise wait on a lock
        // its own thread holds.
        block = std::move(it->second);
        w.blocks.erase(it);
    }
    if (answer->result != 0)
        return block(answer->result, std::nullopt);
    block(0, QZCommonKitsNB::hexStringFromBytes(answer->gcid, sizeof answer->gcid));
}

// The picture at path decoded to fit the thumbnail box and written as
// JPEG to target: whether a picture was read, and whether it was written.
std::pair<bool, bool> makeThumbnail(const std::string &path, const std::string &target)
{
    // The size is looked up before the decoding, so a huge picture costs no memory for its pixels.
    // The product is taken in 64 bits to keep it from overflowing: 8192 x 8192 is exactly the
    // limit and passes, 8192 x 8193 does not.
    int width = 0, height = 0;
    if (!gdk_pixbuf_get_file_info(path.c_str(), &width, &height) || width <= 0 || height <= 0 ||
        static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kNBThumbnailMaxSourcePixels)
        return {false, false};
    GError *error = nullptr;
    // The box is never larger than the picture, so small pictures are not blown up, and TRUE keeps
    // the proportions. A picture of 328 x 100 gets a box of 164 x 100 and comes out as 164 x 50.
    GdkPixbuf *picture =
        gdk_pixbuf_new_from_file_at_scale(path.c_str(), std::min(width, kNBThumbnailWidth),
                                          std::min(height, kNBThumbnailHeight), TRUE, &error);
    if (!picture) {
        g_clear_error(&error);
        return {false, false};
    }
    // JPEG has no alpha: a picture with one is laid on white.
    GdkPixbuf *opaque = picture;
    if (gdk_pixbuf_get_has_alpha(picture)) {
        int w = gdk_pixbuf_get_width(picture), h = gdk_pixbuf_get_height(picture);
        opaque = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
        if (opaque) {
            gdk_pixbuf_fill(opaque, 0xffffffffu);
            gdk_pixbuf_composite(picture, opaque, 0, 0, w, h, 0, 0, 1, 1, GDK_INTERP_NEAREST, 255);
        }
        // From here only opaque is owned. Without alpha, opaque is the picture itself, so one
        // release further down serves both cases.
        g_object_unref(picture);
        if (!opaque)
            return {true, false};
    }
    // Written under another name and then renamed, so that a reader does not meet a half-written
    // file at target.
    std::string temporary = target + ".part";
    bool written =
        gdk_pixbuf_save(opaque, temporary.c_str(), "jpeg", &error, "quality", "80", nullptr);
    g_clear_error(&error);
    g_object_unref(opaque);
    std::error_code ec;
    if (written)
        std::filesystem::rename(temporary, target, ec);
    if (!written || ec)
        std::filesystem::remove(temporary, ec);
    return {true, written && !ec};
}

} // namespace

std::string NBModularThumbnail::imageHostAddress(uint32_t n)
{
    if (n >= kNBImageHostCount)
        return "";
    return NBServiceAddress((std::string(kNBImageHostKeyPrefix) + std::to_string(n)).c_str());
}

NBText NBModularThumbnail::thumbnailUrlByGcid(const NBText &gcid, const NBText &cid, uint32_t width,
                                              uint32_t height)
{
    if (QZString::qz_isEmptyString(gcid) || width == 0 || height == 0)
        return std::nullopt;
    // The first character of the gcid picks the server, so one gcid leads to the same server each
    // time. "A" is 65, and 65 % 5 gives server 0; "a" is 97 and gives server 2, so the case
    // matters.
    std::string host = imageHostAddress(firstUtf16Unit(*gcid) % kNBImageHostCount);
    if (host.empty())
        return std::nullopt;
    return host + "/vimg?g=" + QZString::qz_urlEncodedString(*gcid) +
           "&scn=t16&si=rmvb&c=" + QZString::qz_urlEncodedString(cid.value_or("")) +
           "&s=" + std::to_string(width) + "x" + std::to_string(height);
}

void NBModularThumbnail::reqGetGcidByCid(const NBText &cid, uint64_t fileSize, GcidBlock block)
{
    if (!cid || fileSize == 0 || !block)
        return;
    GQ_SHUB_REQUEST request{};
    // A text shorter than 40 characters leaves the id all zero; reading
    // stops at the first character that is no hexadecimal digit.
    if (cid->size() >= 40)
        for (size_t i = 0; i < 40 && isxdigit(static_cast<unsigned char>((*cid)[i])); ++i) {
            unsigned digit = std::stoi(cid->substr(i, 1), nullptr, 16);
            // Two digits make a byte, the high half first: "1F" gives 0x10 and then 0x0F, together
            // 0x1F. The 40 digits fill 20 bytes, and characters after them are ignored.
            request.cid[i / 2] |= static_cast<uint8_t>(i % 2 ? digit : digit << 4);
        }
    // No URL: the engine asks the hub by content id when the URL is empty,
    // and refuses a record without one.
    request.url = "";
    // The engine reads the size during the call.
    request.file_size = &fileSize;
    GcidWaiting &w = waiting();
    uintptr_t id;
    {
        std::lock_guard<std::mutex> hold(w.lock);
        id = w.next++;
        // Stored before the query starts, because the answer can arrive on the engine thread
        // before the call below has returned.
        w.blocks[id] = std::move(block);
    }
    request.callback = getGcid_callback1;
    request.user_data = id;
    if (gqm_query_shub_by_url(&request, getGcid_callback1) != 0) {
        std::lock_guard<std::mutex> hold(w.lock);
        // The block of a query that could not start is dropped. Erasing by number does no harm if
        // the entry is already gone.
        w.blocks.erase(id);
    }
}

fnd::Value NBModularThumbnail::reqCreateThumbnail(const fnd::Value &params)
{
    const std::string folder = NBSupportCore::data().appData->strThumbnailPath.value_or("");
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (folder.empty() || !std::filesystem::is_directory(folder, ec))
        return NBError::logicError(-5, "创建缓存失败");
    if (!params.isArray() || params.size() < 3)
        return NBError::logicError(-1, "参数不足");
    const fnd::Value &id = params[1];
    // Text and number give one form of key, the one that a record's uTaskID is looked up by: "007"
    // and 7 both become "7".
    const std::string key = std::to_string(static_cast<uint32_t>(
        id.isString() ? strtoul(id.asString().c_str(), nullptr, 10) : id.asUInt()));
    // The thumbnail's own name: one component inside the folder.
    const std::string name = std::filesystem::path(params[2].asString()).filename().string();
    if (name.empty() || name == "." || name == "..")
        return NBError::logicError(-1, "参数不足");
    NBTextMap &index = NBSupportCore::data().thumbnailData->dicThumbnailName;
    for (const auto &entry : *index)
        if (entry.second == name) {
            int64_t row = indexInLocalListByTaskId(static_cast<uint32_t>(std::stoul(key)));
            if (row < 0)
                return NBError::logicError(-3, "本地文件丢失");
            (*index)[key] = name;
            tellRow(static_cast<size_t>(row), folder + "/" + name);
            return fnd::Value();
        }
    const std::string source = params[0].asString();
    const std::string target = folder + "/" + name + ".jpg";
    // The strong reference keeps the module alive until the work on both queues is done.
    auto self = std::static_pointer_cast<NBModularThumbnail>(shared_from_this());
    fnd::dispatchGlobalAsync([self, source, target, key] {
        auto [read, written] = makeThumbnail(source, target);
        (void)written; // the completion runs either way, as for any written picture
        if (read)
            fnd::dispatchMainAsync([self, target, key] { self->saveThumnailPath(target, key); });
    });
    // nil means only that the work was handed over. A picture that cannot be read ends quietly on
    // the queue, without a notification.
    return fnd::Value();
}

void NBModularThumbnail::saveThumnailPath(const std::string &path, const std::string &key)
{
    (*NBSupportCore::data().thumbnailData->dicThumbnailName)[key] =
        std::filesystem::path(path).filename().string();
    // The map is saved before the row is looked up, so a task that is not in the list still keeps
    // its thumbnail for a later load. Only the file name is stored, without the folder.
    saveIndex();
    int64_t row =
        indexInLocalListByTaskId(static_cast<uint32_t>(strtoul(key.c_str(), nullptr, 10)));
    if (row >= 0)
        tellRow(static_cast<size_t>(row), path);
}

void NBModularThumbnail::tellRow(size_t row, const std::string &path)
{
    // row is not checked here, so a caller must have found it in the present list; both callers
    // turn away a negative one first.
    auto &list = *NBSupportCore::data().localData->marTaskList;
    // The record is put back at its row so that list observers see a change.
    auto record = list[row];
    record->setStrThumPath(path);
    list[row] = record;
    NBNotificationCenter::postNotificationName(
        "getThumbnailSuccess:", fnd::Value(static_cast<int64_t>(row)), this);
}

fnd::Value NBModularThumbnail::reqRemoveThumbnail(const fnd::Value &params)
{
    if (!params.isArray() || params.size() == 0)
        return NBError::logicError(-1, "参数太少");
    const std::string key = std::to_string(params[0].asUInt());
    NBTextMap &index = NBSupportCore::data().thumbnailData->dicThumbnailName;
    auto it = index->find(key);
    if (it == index->end())
        return fnd::Value();
    // Copied before the erase, which destroys the entry and its text.
    const std::string name = it->second;
    index->erase(it);
    saveIndex();
    // Several tasks can share one file. If tasks 7 and 9 both name "a.jpg", removing 7 leaves the
    // file for 9, and removing 9 afterwards deletes it.
    for (const auto &[id, file] : *index)
        if (file == name)
            return fnd::Value();
    std::error_code ec;
    // A file that is already gone, or cannot be deleted, is no error for the caller: the entry is
    // out of the map either way.
    std::filesystem::remove(
        NBSupportCore::data().appData->strThumbnailPath.value_or("") + "/" + name, ec);
    return fnd::Value();
}

int64_t NBModularThumbnail::indexInLocalListByTaskId(uint32_t taskId)
{
    const auto &list = NBSupportCore::data().localData->marTaskList;
    if (!list)
        return -1;
    // Empty entries are skipped, and the first match wins. The signed result leaves room for -1
    // beside every row.
    for (size_t i = 0; i < list->size(); ++i)
        if ((*list)[i] && (*list)[i]->uTaskID == taskId)
            return static_cast<int64_t>(i);
    return -1;
}
