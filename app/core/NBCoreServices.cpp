#include "NBCoreServices.h"

NBPasscodeStore::~NBPasscodeStore() = default;
NBThumbnailUrlSource::~NBThumbnailUrlSource() = default;

namespace NBCoreServices
{

namespace
{

std::shared_ptr<NBPasscodeStore> g_passcode_store;
std::shared_ptr<NBThumbnailUrlSource> g_thumbnail_source;

constexpr uint32_t kShotWidth = 188;
constexpr uint32_t kShotHeight = 134;

} // namespace

void setPasscodeStore(std::shared_ptr<NBPasscodeStore> store)
{
    g_passcode_store = std::move(store);
}

bool existPassWord()
{
    return g_passcode_store && g_passcode_store->existPassWord();
}

void setThumbnailUrlSource(std::shared_ptr<NBThumbnailUrlSource> source)
{
    g_thumbnail_source = std::move(source);
}

NBText lazyThumbnailUrl(NBText &held, const NBText &gcid, const NBText &cid)
{
    if (held)
        return held;
    if (!g_thumbnail_source)
        return std::nullopt;
    NBText url = g_thumbnail_source->thumbnailUrlByGcid(gcid, cid, kShotWidth, kShotHeight);
    if (url && !url->empty())
        held = std::move(url);
    return held;
}

} // namespace NBCoreServices
