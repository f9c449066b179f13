// Opening a cloud file through the buffer folder, as the offline and the
// cloud-box logic both open their files: a copy that the key map names and
// that is still there answers at once; otherwise the local downloads give
// way (10 KB/s) while the buffer module fetches the file, the module's end
// is heard once, and a cancel silences that end. The owner's reply goes out
// under the owner's notification name with the owner as sender: nil when
// the buffer record names the file to open, or an error. One open at a
// time. Main thread.
#pragma once

#include <string>

#include "fnd_value.h"

class NBBufferOpen
{
  public:
    NBBufferOpen(const char *reply, const void *sender) : reply_(reply), sender_(sender) {}
    ~NBBufferOpen();
    NBBufferOpen(const NBBufferOpen &) = delete;
    NBBufferOpen &operator=(const NBBufferOpen &) = delete;

    // Set by a cancel, cleared by the owner when an open begins: the end of
    // a cancelled fetch answers nothing.
    bool bOpenCanceled = false;

    // True, answered with nil and the buffer record naming the copy, when
    // key's copy is in the buffer folder. A map entry whose copy is gone
    // (the folder was cleared behind it) is dropped: false.
    bool answerFromCopy(const std::string &key);
    // Fetches [URL, key, display name, cookie text]; a refusal of the
    // module is answered at once with its error.
    void fetch(const fnd::Value &request);
    // nil once the running fetch stopped (answered "用户取消该操作", -11);
    // else the module's error, and the fetch's own end answers nothing.
    fnd::Value cancel();

  private:
    void fetched(const fnd::Value &error);
    // The local downloads go on; the module's end is no longer heard.
    void end();
    void answer(const fnd::Value &outcome);

    const char *reply_;
    const void *sender_;
    bool observing_ = false;
};
