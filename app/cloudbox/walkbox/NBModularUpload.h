// The upload module: drives the transfer of one picture into the cloud box
// once the platform has registered it. It starts the single-chunk upload,
// polls the transaction once a second until it reaches a final status,
// reports each poll as "rspQueryUploadStatus:" (nil, the upload record then
// holding iStatus, iProgress and iSpeed; or an error) and cancels on
// request. While an upload runs the engine's downloads are held to
// 10 KB/s. A transfer that fails or is refused ends the upload with its
// error. Main thread.
#pragma once

#include <cstdint>

#include "fnd_object.h"
#include "fnd_value.h"

class NBModularUpload : public fnd::Object
{
  public:
    // YES once the current upload was cancelled or ended; replies that
    // come while it is set are ignored.
    bool bCanceled = false;

    // Starts the transfer (the argument is ignored). nil.
    fnd::Value startUpload(const fnd::Value &params);
    // Stops the transfer and asks the platform to cancel the transaction:
    // nil when that request went out, else its error (-1).
    fnd::Value cancelUpload(const fnd::Value &params);

    // From the platform client.
    void responseQuery(const fnd::Value &error, const fnd::Value &tag);
    void responseCancelFileUpload(const fnd::Value &error, const fnd::Value &tag);
    // The transfer failed or the upload server refused it.
    void responseUploadFile(const fnd::Value &error);

  private:
    void end(const fnd::Value &error);
    void post(const fnd::Value &outcome);
};
