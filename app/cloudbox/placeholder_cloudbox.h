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
#include "fnd_value.h"

class NBLogicWalkbox : public fnd::Object
{
};

class NBModularBuffer : public fnd::Object
{
  public:
    // Measures the buffer folder and the engine's play cache and stores the
    // sum in the buffer record's ullUsedBufferSize. Main thread.
    void reqGetUsedBufferSize();
    // Empties the buffer and answers "rspClearBuffer:" (nil, or an error
    // object), having set the buffer record's bIsNoClean back to NO. Not
    // built yet: the "not built" error, on the next main-loop turn.
    void reqClearBuffer();
    // Fetches (URL, content key, file name, cookie) into the buffer folder
    // and answers "rspDownloadToBuffer:": nil when started, else an error
    // object. Not built yet: always the "not built" error, at once.
    fnd::Value reqDownloadToBuffer(const fnd::Value &params);
    // Nil when the running fetch was cancelled, else an error object.
    fnd::Value reqCancelDownload();
};

class NBModularThumbnail : public fnd::Object, public NBThumbnailUrlSource
{
  public:
    NBText thumbnailUrlByGcid(const NBText &gcid, const NBText &cid, uint32_t width,
                              uint32_t height) override;
};
