// The clients of the cloud-box platform's JSON protocol. The list client
// fetches a folder's files; the file client registers an upload (addfile),
// polls and cancels its transaction, removes a file and sends the file's
// bytes as one chunk. They build the requests, send them through the
// framework HTTP client, read the replies into the data manager's records
// (NBWalkboxReplies.h) and hand the outcome to the cloud-box logic or the
// upload module; they post nothing themselves.
//
// Every request names the user by the session together with the user id:
// the platform answers only the session's owner. The session id travels
// only to the platform and is never logged. Main thread.
#pragma once

#include <cstdint>
#include <memory>

#include "QZHttpManager.h"
#include "fnd_object.h"
#include "fnd_url.h"
#include "fnd_value.h"

// The platform's base and the pieces every request shares.
namespace NBWalkboxRequest
{
// Outside text made fit for a cookie value: every byte that could end or
// split the header field (controls, ";") dropped.
std::string cookieValue(const std::string &text);
// "userid=N; sessionid=S" of the user record (the session's bytes that
// could end the header field dropped).
std::string sessionCookie();
// POSTs body (with "client") as compact JSON to "/j/1/OPERATION?appid=..."
// for receiver: 0, or -1 when body makes no JSON. With no platform host
// the request fails on a later turn as an unreachable host would.
int32_t send(const std::shared_ptr<QZHttpConnDelegate> &receiver, const char *operation,
             fnd::Value body, int32_t token, double timeout, bool withHost, bool repeated,
             fnd::Value tag);
} // namespace NBWalkboxRequest

class NBWalkboxActionInterface : public fnd::Object, public QZHttpConnDelegate
{
  public:
    enum Token : int32_t { TokenList = 0 };

    static std::shared_ptr<NBWalkboxActionInterface> defaultWalkboxActionInterface();

    // [user id (unused), folder path, tag]: 0 when handed to the HTTP
    // client, -1 when not (wrong count, no JSON body).
    int32_t requestGetUserFileList(const fnd::Value &params);

    void httpResponseDidReceive(const QZHttpResponse &response, const fnd::Data &data) override;
    void httpRequestDidFail(const QZHttpRequest &request, const fnd::Error &error) override;
};

class NBFileActionInterface : public fnd::Object,
                              public QZHttpConnDelegate,
                              public fnd::UrlConnectionDelegate
{
  public:
    enum Token : int32_t { TokenAddFile = 0, TokenQuery = 1, TokenCancel = 2, TokenRemove = 3 };

    static std::shared_ptr<NBFileActionInterface> defaultFileActionInterface();

    // Each answers 0 when handed to the HTTP client and -1 when not (wrong
    // argument count, or arguments that make no JSON body).
    // [user id (unused), file size, target path]
    int32_t requestAddFile(const fnd::Value &params);
    // [target path, transaction id]
    int32_t requestQuery(const fnd::Value &params);
    // [transaction id]
    int32_t requestCancelFileUpload(const fnd::Value &params);
    // [path, tag]
    int32_t requestDeleteFile(const fnd::Value &params);

    // Sends the upload record's bytes to its address as chunk 0 of one;
    // a transfer still running is cancelled first. A transfer that fails
    // or is refused (a status other than 2xx) reaches the upload module's
    // responseUploadFile. Always 0.
    int32_t uploadFile();
    // Stops the transfer, if one runs, and forgets it.
    void cancelUpload();
    bool isUploading() const { return conn_ != nullptr; }

    void httpResponseDidReceive(const QZHttpResponse &response, const fnd::Data &data) override;
    void httpRequestDidFail(const QZHttpRequest &request, const fnd::Error &error) override;

    void connectionDidReceiveResponse(fnd::UrlConnection &, const fnd::UrlResponse &) override;
    void connectionDidFinishLoading(fnd::UrlConnection &) override;
    void connectionDidFail(fnd::UrlConnection &, const fnd::Error &) override;

  private:
    void endTransfer(fnd::UrlConnection &connection, const fnd::Value &error);

    std::shared_ptr<fnd::UrlConnection> conn_; // the upload in flight; null when idle
};
