// The services that records ask but other parts of the application
// provide: the passcode store (whether a privacy passcode is stored) and
// the thumbnail module (the URL of a file's thumbnail on the service's
// image server). The start-up installs the real ones; until then the
// answers are "no passcode" and "no thumbnail URL". Main thread only.
#pragma once

#include <cstdint>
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

namespace NBCoreServices
{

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
