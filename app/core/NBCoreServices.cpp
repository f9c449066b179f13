/*
 * Holds the installed services in file-level variables and forwards each call to whichever one is
 * present. A setter replaces the earlier service, and every forwarding function tests for an empty
 * slot first, so callers need no check of their own. There is no lock around the slots.
 */
#include "NBCoreServices.h"

NBPasscodeStore::~NBPasscodeStore() = default;
NBThumbnailUrlSource::~NBThumbnailUrlSource() = default;

namespace NBCoreServices
{

namespace
{

std::shared_ptr<NBPasscodeStore> g_passcode_store;
std::shared_ptr<NBThumbnailUrlSource> g_thumbnail_source;
std::function<void(int32_t)> g_usage_event_sink;
LocalDownloadGate g_local_download_gate;
std::function<void()> g_logout;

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

void setUsageEventSink(std::function<void(int32_t event)> sink)
{
    g_usage_event_sink = std::move(sink);
}

void setLogout(std::function<void()> logout)
{
    g_logout = std::move(logout);
}

void logout()
{
    if (g_logout)
        g_logout();
}

void setLocalDownloadGate(LocalDownloadGate gate)
{
    g_local_download_gate = std::move(gate);
}

void localDownloadsGiveWay(int32_t limit)
{
    // The gate's two functions are tested separately, so a gate with only one of them set is
    // usable.
    if (g_local_download_gate.giveWay)
        g_local_download_gate.giveWay(limit);
}

void localDownloadsGoOn()
{
    if (g_local_download_gate.goOn)
        g_local_download_gate.goOn();
}

void setThumbnailUrlSource(std::shared_ptr<NBThumbnailUrlSource> source)
{
    g_thumbnail_source = std::move(source);
}

NBText lazyThumbnailUrl(NBText &held, const NBText &gcid, const NBText &cid)
{
    // Tests presence, not content: a held "" is returned as it is and the source isn't asked.
    if (held)
        return held;
    if (!g_thumbnail_source)
        return std::nullopt;
    NBText url = g_thumbnail_source->thumbnailUrlByGcid(gcid, cid, kShotWidth, kShotHeight);
    // Only a non-empty answer is stored in the caller's field; otherwise it stays absent and the
    // return below gives none.
    if (url && !url->empty())
        held = std::move(url);
    return held;
}

} // namespace NBCoreServices

void NBSendUsageEvent(int32_t event)
{
    if (NBCoreServices::g_usage_event_sink)
        NBCoreServices::g_usage_event_sink(event);
}
