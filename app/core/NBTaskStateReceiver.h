// Who learns of a local task's state change from the engine: the
// local-download logic (waiting, running, paused) and the download module
// (finished, failed). Each receives a list holding the task id as one
// unsigned number, on the main thread.
#pragma once

#include "fnd_value.h"

class NBTaskStateReceiver
{
  public:
    virtual ~NBTaskStateReceiver() = default;
    virtual void resumeFinished(const fnd::Value &) {}        // waiting, running
    virtual void pauseFinished(const fnd::Value &) {}         // paused
    virtual void downloadFinished(const fnd::Value &) {}      // finished
    virtual void downloadingTaskFailed(const fnd::Value &) {} // failed
};
