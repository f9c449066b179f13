// The thumbnail module: the address of a video's picture on the service's
// image servers, the lookup of a file's gcid from its cid and size through
// the engine, and the local thumbnails of finished picture downloads in
// the thumbnail folder, indexed from local task id to file name (the
// thumbnail record's map, saved under "thumbnailDictionary"). Pictures are
// decoded at thumbnail size on a global queue: a picture that cannot be
// read, or one too large to decode safely, gives no thumbnail. Main
// thread, except the gcid answer (engine thread).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "NBCoreServices.h"
#include "fnd_object.h"
#include "fnd_value.h"

// The numbered image servers: the key of number n is this prefix and n
// ("NBServiceImageHost0" to "NBServiceImageHost4"), each "http://host:port",
// empty by default (no address then).
inline constexpr const char *kNBImageHostKeyPrefix = "NBServiceImageHost";
inline constexpr uint32_t kNBImageHostCount = 5;
// The image server of the cloud box's pictures.
inline constexpr uint32_t kNBWalkboxImageHost = 3;
// The box a local thumbnail fits in (points).
inline constexpr int kNBThumbnailWidth = 164;
inline constexpr int kNBThumbnailHeight = 116;
// Pictures with more pixels than this are not decoded.
inline constexpr uint64_t kNBThumbnailMaxSourcePixels = 64ULL * 1024 * 1024;

class NBModularThumbnail : public fnd::Object, public NBThumbnailUrlSource
{
  public:
    using GcidBlock = std::function<void(uint32_t result, const NBText &gcid)>;

    // The base URL of image server n; "" when unset or out of range.
    static std::string imageHostAddress(uint32_t n);

    // None for an empty or blank gcid, a side of 0 or an unset server.
    NBText thumbnailUrlByGcid(const NBText &gcid, const NBText &cid, uint32_t width,
                              uint32_t height) override;
    // Asks the engine's hub for the gcid; block gets (0, 40 upper-case hex
    // digits) or (the result code, none) on the engine thread. Nothing
    // happens for no cid or a size of 0.
    void reqGetGcidByCid(const NBText &cid, uint64_t fileSize, GcidBlock block);
    // [source picture path, task id text, thumbnail name]: nil, or an error
    // when the work cannot start; "getThumbnailSuccess:" with the task's
    // row once its record names the thumbnail.
    fnd::Value reqCreateThumbnail(const fnd::Value &params);
    void saveThumnailPath(const std::string &path, const std::string &key);
    // [task id]: nil (also when it had no thumbnail), or an error.
    fnd::Value reqRemoveThumbnail(const fnd::Value &params);
    // The task's row in the local list, or -1.
    int64_t indexInLocalListByTaskId(uint32_t taskId);

  private:
    void tellRow(size_t row, const std::string &path);
};
