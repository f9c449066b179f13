// PLACEHOLDER of the cloud box, the local downloads and the engine bridge
// modules: what the launch creates and what the engine start, the task-state
// relay and the buffer map call. There are no local task records yet, so a
// relayed state change concerns no record; the image host of thumbnails is
// not configured, so no thumbnail has a URL. The cloud-box and local
// download work deletes this file and its source.
#pragma once

#include <memory>

#include "NBCoreServices.h"
#include "NBTaskStateReceiver.h"
#include "fnd_object.h"

class NBLogicWalkbox : public fnd::Object
{
};

class NBLogicLocal : public fnd::Object, public NBTaskStateReceiver
{
};

class NBModularDownload : public fnd::Object, public NBTaskStateReceiver
{
};

class NBModularBuffer : public fnd::Object
{
  public:
    // Measures the buffer folder and the engine's play cache and stores the
    // sum in the buffer record's ullUsedBufferSize. Main thread.
    void reqGetUsedBufferSize();
};

class NBModularThumbnail : public fnd::Object, public NBThumbnailUrlSource
{
  public:
    NBText thumbnailUrlByGcid(const NBText &gcid, const NBText &cid, uint32_t width,
                              uint32_t height) override;
};
