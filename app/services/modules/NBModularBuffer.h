// The buffer module: cloud files (cloud-box and offline files) are opened
// from a local copy, fetched whole into the buffer folder over HTTP. It
// keeps which content key lives in which buffered file (the buffer
// record's key map, saved under "bufferDictionary"), so that a second open
// needs no fetch; reports the space that the buffer and the engine's play
// cache use; and clears both. A buffered file is named after its content
// key and the display name's extension, one plain path component: names
// from the service never leave the folder, and two files of one name never
// share a copy. Main thread; the key map changes on the main thread only.
#pragma once

#include <optional>

#include "QZHttpManager.h"
#include "fnd_object.h"
#include "fnd_value.h"

class NBModularBuffer : public fnd::Object, public QZHttpConnDelegate
{
  public:
    // The request of the last fetch started (kept after it ended).
    std::optional<QZHttpRequest> currentRequest;

    // [URL, content key, display name, cookie text (may be empty)]: nil
    // when the fetch started, else an error and nothing started. The end
    // comes as "rspDownloadToBuffer:" (nil, or an error; a status other
    // than 200 is -15 and leaves no file).
    fnd::Value reqDownloadToBuffer(const fnd::Value &params);
    // nil when the running fetch was cancelled (no "rspDownloadToBuffer:"
    // follows), else -7.
    fnd::Value reqCancelDownload();
    // Sets the buffer record's ullUsedBufferSize to the bytes under the
    // buffer folder and the engine's play cache.
    void reqGetUsedBufferSize();
    // Empties both folders on a thread of its own and answers
    // "rspClearBuffer:" (nil or the first error), bIsNoClean cleared.
    void reqClearBuffer();

    // The buffered file name of a content key and a display name.
    static std::string bufferedName(const std::string &key, const std::string &displayName);

    void fileDidDownload(const QZHttpResponse &response, const std::string &filePath) override;
    void fileDownloadDidFail(const QZHttpRequest &request, const fnd::Error &error) override;

  private:
    // removed: the buffer folder went, so the key map empties.
    void responseClearBufferOnMainThread(const fnd::Value &error, bool removed);
};
