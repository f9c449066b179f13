#include "placeholder_cloudbox.h"

#include <filesystem>
#include <system_error>

#include "NBReply.h"
#include "NBSupportCore.h"
#include "fnd_run_loop.h"
#include "gqm_api.h"

// Bytes of the regular files below folder; 0 for an absent folder. Links
// are not followed, so nothing outside the folder is counted.
static uint64_t folder_size(const NBText &folder)
{
    namespace fs = std::filesystem;
    if (!folder)
        return 0;
    uint64_t total = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(*folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code size_ec;
        if (it->is_regular_file(size_ec) && !it->is_symlink(size_ec)) {
            uintmax_t size = it->file_size(size_ec);
            if (!size_ec)
                total += size;
        }
    }
    return total;
}

void NBModularBuffer::reqGetUsedBufferSize()
{
    const auto &data = NBSupportCore::shareSupportCore()->dataManager;
    if (!data)
        return;
    data->bufferData->ullUsedBufferSize =
        folder_size(data->appData->strBufferPath) + folder_size(data->appData->strGqmVodCachePath);
}

// What the buffer module answers until it is built.
static fnd::Value not_built()
{
    return NBError::errorWithDomain(kNBGqmErrorDomain, GQM_ERR_NOT_BUILT, "not built");
}

fnd::Value NBModularBuffer::reqDownloadToBuffer(const fnd::Value &)
{
    return not_built();
}

void NBModularBuffer::reqClearBuffer()
{
    fnd::RunLoop::main().post([] {
        if (const auto &data = NBSupportCore::shareSupportCore()->dataManager)
            data->bufferData->bIsNoClean = false;
        NBNotificationCenter::postNotificationName("rspClearBuffer:", not_built(), nullptr);
    });
}

// No fetch is ever running, so none can be cancelled.
fnd::Value NBModularBuffer::reqCancelDownload()
{
    return NBError::errorWithDomain(kNBLogicErrorDomain, -7, "取消缓存失败");
}

NBText NBModularThumbnail::thumbnailUrlByGcid(const NBText &, const NBText &, uint32_t, uint32_t)
{
    return std::nullopt;
}
