// The services that records and many features ask but other parts of the
// application provide: the passcode store (whether a privacy passcode is
// stored), the thumbnail module (the URL of a file's thumbnail on the
// service's image server), the usage events, and the local downloads'
// give-way while a cloud file is fetched. The composition root installs
// the real ones; until then the answers are "no passcode" and "no
// thumbnail URL", and the events and the give-way do nothing. Main thread
// only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "NBRecord.h"

class NBPasscodeStore
{
  public:
    virtual ~NBPasscodeStore();
    virtual bool existPassWord() = 0;
};

class NBThumbnailUrlSource
{
  public:
    virtual ~NBThumbnailUrlSource();
    // None (or "") when the global content id is empty or a side is 0.
    virtual NBText thumbnailUrlByGcid(const NBText &gcid, const NBText &cid, uint32_t width,
                                      uint32_t height) = 0;
};

// Usage event n through the statistics logic, once the launch has made it;
// the caller has set the report record's fields that the event reads.
void NBSendUsageEvent(int32_t event);

namespace NBCoreServices
{

// Where NBSendUsageEvent sends; none drops the events.
void setUsageEventSink(std::function<void(int32_t event)> sink);

// The user's logout (the account's), as the UI layer asks it when the
// session is lost; none installed does nothing.
void setLogout(std::function<void()> logout);
void logout();

// The local downloads give way to another transfer (the engine's download
// limit in KB/s: the smallest while the offline logic fetches a torrent, a
// trickle while a cloud file is fetched for opening or a picture is
// uploaded) and go on without a limit at its end; none installed does
// nothing.
inline constexpr int32_t kTorrentFetchLimit = 1;
inline constexpr int32_t kTransferLimit = 10;
struct LocalDownloadGate {
    std::function<void(int32_t limit)> giveWay;
    std::function<void()> goOn;
};
void setLocalDownloadGate(LocalDownloadGate gate);
void localDownloadsGiveWay(int32_t limit);
void localDownloadsGoOn();

// Installing none restores the default answer.
void setPasscodeStore(std::shared_ptr<NBPasscodeStore> store);
bool existPassWord();

void setThumbnailUrlSource(std::shared_ptr<NBThumbnailUrlSource> source);

// The screenshot and thumbnail URLs of the records, built on first read:
// the held value, or else the thumbnail module's URL for (gcid, cid) at
// 188 x 134, which is kept; an empty answer is kept as absent, so the next
// read asks again.
NBText lazyThumbnailUrl(NBText &held, const NBText &gcid, const NBText &cid);

} // namespace NBCoreServices
