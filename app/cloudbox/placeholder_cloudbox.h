// PLACEHOLDER of the local downloads: what the launch creates and what the
// engine start and the task-state relay call. There are no local task
// records yet, so a relayed state change concerns no record. It also
// includes the built cloud-box logic and modules for the files that still
// include it. The local download work deletes this file and its source.
#pragma once

#include <memory>

#include "NBCoreServices.h"
#include "NBLogicWalkbox.h"
#include "NBModularBuffer.h"
#include "NBModularThumbnail.h"
#include "NBTaskStateReceiver.h"
#include "fnd_object.h"
#include "fnd_value.h"

class NBLogicLocal : public fnd::Object, public NBTaskStateReceiver
{
  public:
    // The engine's maximum of simultaneous local downloads (0 when the
    // engine cannot tell).
    virtual uint32_t getDownloadEngineTaskNum();
    // Sets that maximum when it differs. Any thread: the engine call waits
    // for the manager thread.
    virtual void setDownloadEngineTaskNum(uint32_t count);
};

class NBModularDownload : public fnd::Object, public NBTaskStateReceiver
{
  public:
    // Creates the engine's local download of a file (by content id or by
    // URL) and sets the download record's uTaskId: nil, or an error
    // object. Not built yet: always the "not built" error.
    fnd::Value startDownload(const NBText &name, uint64_t fileSize, const NBText &cid,
                             const NBText &gcid, const NBText &url, const NBText &cookie,
                             bool vaveriMode);
};
