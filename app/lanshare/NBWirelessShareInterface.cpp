/*
 * Sends each listing or probe as one HTTP GET and turns its end into a call on the delegate. A
 * listing passes from folderEnded to a worker that parses the body, then back to the main thread,
 * where the share record is filled before the delegate hears of it. A probe fetches a small file
 * whole and puts it into the download folder, or only tests a large one; probeEnded picks the
 * reply from status and size. The UI cancel flag silences listings only: probes are reported
 * regardless of it.
 */
#include "NBWirelessShareInterface.h"

#include <unistd.h>

#include "NBReply.h"
#include "NBSupportCore.h"
#include "NBWirelessShareParse.h"
#include "QZCommonKitsNB.h"
#include "QZFoundation.h"
#include "fnd_dispatch.h"

namespace
{

const double kListingTimeout = 10; // the client's default: seconds without data
const double kProbeTimeout = 5;
const char kServerError[] = "服务器响应错误";

NBWirelessShareData &shareData()
{
    return *NBSupportCore::data().wirelessShareData;
}

// The HTTP status itself becomes the error code, so a 404 reaches the screens as 404, beside the
// client's own small codes for transport failures.
fnd::Value statusError(int status)
{
    return NBError::errorWithDomain(kNBInterfaceErrorDomain, status, kServerError);
}

} // namespace

const std::shared_ptr<NBWirelessShareInterface> &
NBWirelessShareInterface::defaultWirelessShareInterface()
{
    // Lives from the first call to the end of the program, which lets the transfer and dispatch
    // callbacks hold a plain this.
    static const auto instance = std::make_shared<NBWirelessShareInterface>();
    return instance;
}

int NBWirelessShareInterface::requestRefreshWirelessShareFileList(
    const std::string &ip, uint32_t port, const std::string &path,
    const std::optional<std::string> &password)
{
    if (ip.empty() || path.empty() || port == 0)
        return -1;
    fnd::UrlRequest request("http://" + ip + ":" + std::to_string(port) + "/filelist/?node=" +
                            QZString::qz_urlEncodedString(path) + "&needcid=1");
    request.timeout = kListingTimeout;
    // Also an empty password: the computer decides whether it fits.
    if (password) {
        // Basic authentication joins user and password with a colon before encoding: password "12"
        // is sent as the Base64 form of "tabletview:12". Without a password no header is sent at
        // all.
        std::string credentials = std::string(kNBShareUserName) + ":" + *password;
        request.setHeader("Authorization", "Basic " + QZCommonKitsNB::base64Encode(fnd::Data(
                                                          credentials.begin(), credentials.end())));
    }
    openFolderRequest_ =
        NBShareTransfer::start(std::move(request), NBShareBody::Keep, "",
                               [this](NBShareTransferEnd &end) { folderEnded(end); });
    return 0;
}

void NBWirelessShareInterface::folderEnded(NBShareTransferEnd &end)
{
    // From here on cancelOpenFolder finds nothing to cancel; the parse below can be stopped
    // through the UI cancel flag alone.
    openFolderRequest_.reset();
    if (!end.finished) {
        if (!bUICanceled())
            if (auto d = delegate())
                d->responseRefreshWirelessShareTask(fnd::Value(end.error), fnd::Value());
        return;
    }
    if (end.response.statusCode != 200) {
        if (!bUICanceled())
            if (auto d = delegate())
                d->responseRefreshWirelessShareTask(statusError(end.response.statusCode),
                                                    fnd::Value());
        return;
    }
    shareData().marWirelessShareFileList->clear();
    // end is only lent for this call while the worker runs later, so the text moves into a shared
    // string. Copying the closure then copies a pointer, not the body.
    auto body = std::make_shared<std::string>(std::move(end.body));
    auto canceled = uiCanceled_;
    fnd::dispatchGlobalAsync([this, body, canceled] {
        NBWirelessShareFileList list;
        if (!canceled->load())
            list = NBWirelessShareParseListing(body->data(), body->size(), canceled.get());
        fnd::dispatchMainAsync([this, list, canceled] {
            // A cancel that comes after the parse is still caught here: nothing is stored or
            // reported, and the record keeps the list emptied above.
            if (canceled->load())
                return;
            NBWirelessShareData &data = shareData();
            // No list from the parse leaves the emptied one in place, so the total becomes 0 and
            // the delegate still gets a reply without an error.
            if (list)
                data.marWirelessShareFileList = list;
            data.uWirelessShareTotalNum =
                static_cast<uint32_t>(data.marWirelessShareFileList->size());
            if (auto d = delegate())
                d->responseRefreshWirelessShareTask(fnd::Value(), fnd::Value());
        });
    });
}

void NBWirelessShareInterface::cancelOpenFolder()
{
    // A cancelled transfer reports nothing, so folderEnded does not run for it and the delegate
    // gets no reply.
    if (openFolderRequest_)
        openFolderRequest_->cancel();
    openFolderRequest_.reset();
}

int NBWirelessShareInterface::requestTryCreateWirelessShareTask(
    const std::string &url, uint64_t size, const std::string &name,
    const std::optional<std::string> &cid)
{
    if (url.empty())
        return -1;
    // The name becomes a file of the download folder.
    if (!NBShareNameIsOneComponent(name))
        return -3;
    // The description travels with the probe and comes back in the reply. The size is kept as
    // decimal text, and cid is absent when none was given.
    fnd::Dictionary description{{"url", fnd::Value(url)},
                                {"name", fnd::Value(name)},
                                {"size", fnd::Value(std::to_string(size))}};
    if (cid)
        description["cid"] = fnd::Value(*cid);
    fnd::UrlRequest request(url);
    request.timeout = kProbeTimeout;
    // The limit is inclusive: 10240 bytes are fetched whole, 10241 are only probed.
    bool small = size <= kNBShareSmallFileSize;
    std::string folder = NBSupportCore::data().appData->strGqmDownloadPath.value_or("");
    // Only a small file needs the folder, because its temporary file is made there; a large file's
    // probe drops the body.
    if (small && folder.empty())
        return -1;
    if (!small)
        request.setHeader("Range", "bytes=0-1");
    NBShareTransfer::start(
        std::move(request), small ? NBShareBody::ToFile : NBShareBody::Drop, folder,
        [this, description = fnd::Value(description), small, folder,
         name](NBShareTransferEnd &end) { probeEnded(end, description, small, folder, name); });
    return 0;
}

void NBWirelessShareInterface::probeEnded(NBShareTransferEnd &end, const fnd::Value &description,
                                          bool small, const std::string &folder,
                                          const std::string &name)
{
    auto d = delegate();
    if (!end.finished) {
        if (d)
            d->responseCreateWirelessShareTask(fnd::Value(end.error), description);
        return;
    }
    bool ok = end.response.statusCode == 200;
    if (small && !end.tempPath.empty()) {
        // Into place only when the name is free: a file of the user's with
        // that name stays as it is, and the URL task that follows is refused
        // for it by the engine.
        bool placed = ok && link(end.tempPath.c_str(), (folder + "/" + name).c_str()) == 0;
        // The temporary name goes in either case. After a successful link the data lives on under
        // the final name; hard links need one file system, which the shared folder provides.
        unlink(end.tempPath.c_str());
        if (ok && !placed) {
            if (d)
                d->responseCreateWirelessShareTask(fnd::Value(), description);
            return;
        }
    }
    // Checked only now, so that a small file is placed and its temporary file removed even when no
    // delegate is left.
    if (!d)
        return;
    if (!ok)
        d->responseCreateWirelessShareTask(statusError(end.response.statusCode), fnd::Value());
    else if (small)
        d->responseCreateWirelessShareLittleTask(fnd::Value(), description);
    else
        d->responseCreateWirelessShareTask(fnd::Value(), description);
}
