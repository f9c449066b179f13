/*
 * Runs one picture's transfer as a loop driven by replies: the platform client fills the shared
 * upload record, then calls responseQuery, which either books the next query or ends the upload.
 * bCanceled is the gate: startUpload opens it, cancelUpload and end close it, and late query or
 * transfer replies stop there.
 */
#include "NBModularUpload.h"

#include "NBLogicLocal.h"
#include "NBReply.h"
#include "NBSupportCore.h"
#include "NBWalkboxInterface.h"
#include "fnd_run_loop.h"

namespace
{

NBUploadData &upload()
{
    return *NBSupportCore::data().uploadData;
}

std::shared_ptr<NBFileActionInterface> files()
{
    return NBFileActionInterface::defaultFileActionInterface();
}

// Upload statuses 0, 1 and 2: the transfer is still going on.
bool stillGoing(int32_t status)
{
    return status >= 0 && status <= 2;
}

} // namespace

void NBModularUpload::post(const fnd::Value &outcome)
{
    NBNotificationCenter::postNotificationName("rspQueryUploadStatus:", outcome, this);
}

fnd::Value NBModularUpload::startUpload(const fnd::Value &)
{
    NBLocalLogic().stopLocalDownload(NBLogicLocal::kTransferLimit);
    bCanceled = false;
    files()->uploadFile();
    return fnd::Value();
}

fnd::Value NBModularUpload::cancelUpload(const fnd::Value &)
{
    bCanceled = true;
    files()->cancelUpload();
    // uploadFile copied the bytes into its own request, so the record can drop them here.
    upload().dData = nullptr;
    int32_t sent = files()->requestCancelFileUpload(
        fnd::Value(fnd::Array{fnd::Value(upload().strTransactionId.value_or(""))}));
    if (sent != 0)
        return NBError::errorWithDomain(kNBInterfaceErrorDomain, sent, "");
    NBLocalLogic().resumeLocalDownload();
    return fnd::Value();
}

// The upload is over: the hold lifts, nothing more is polled.
void NBModularUpload::end(const fnd::Value &error)
{
    NBLocalLogic().resumeLocalDownload();
    bCanceled = true;
    files()->cancelUpload();
    post(error);
}

void NBModularUpload::responseQuery(const fnd::Value &error, const fnd::Value &)
{
    if (bCanceled)
        return;
    if (!error.isNull())
        return end(error);
    // Status 1 books another poll; 4, or a negative number, ends the upload with a nil outcome, so
    // iStatus in the record tells how it went.
    if (stillGoing(upload().iStatus)) {
        fnd::Value params(fnd::Array{fnd::Value(upload().strPath.value_or("")),
                                     fnd::Value(upload().strTransactionId.value_or(""))});
        fnd::RunLoop::main().performAfter(1.0, [params] { files()->requestQuery(params); });
        return post(fnd::Value());
    }
    upload().dData = nullptr;
    end(fnd::Value());
}

void NBModularUpload::responseCancelFileUpload(const fnd::Value &error, const fnd::Value &)
{
    // No bCanceled check: cancelUpload sets the flag before it asks, so a check would swallow this
    // answer.
    post(error);
}

void NBModularUpload::responseUploadFile(const fnd::Value &error)
{
    if (bCanceled)
        return;
    end(error);
}
