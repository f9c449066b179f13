/*
 * Turns positional argument arrays into JSON requests that share one sender, and routes each reply
 * back by the request's token: parse into the shared records first, then call the logic or the
 * upload module with nil or an error. An upload needs its calls in order, since the addfile reply
 * puts the address, path, node id and transaction id into the upload record, from which
 * uploadFile, the polling and the cancel are fed. The picture's bytes bypass the JSON sender and
 * go over a connection of their own, held in conn_; callbacks from any other connection are
 * ignored.
 */
#include "NBWalkboxInterface.h"

#include "NBAccountErrorTexts.h"
#include "NBLogicCenter.h"
#include "NBLogicWalkbox.h"
#include "NBModularManager.h"
#include "NBModularThumbnail.h"
#include "NBModularUpload.h"
#include "NBReply.h"
#include "NBServiceAddress.h"
#include "NBSupportCore.h"
#include "NBWalkboxAddresses.h"
#include "NBWalkboxReplies.h"
#include "QZFoundation.h"
#include "QZFramework.h"
#include "fnd_dispatch.h"
#include "fnd_json.h"

namespace
{

// Null while the logic layer does not exist; the reply handlers then drop the outcome.
std::shared_ptr<NBLogicWalkbox> logic()
{
    const auto &center = NBSupportCore::shareSupportCore()->logicLayer;
    return center ? center->walkboxLogic : nullptr;
}

// Null while the module manager does not exist, with the same effect on upload replies.
std::shared_ptr<NBModularUpload> uploader()
{
    const auto &modules = NBSupportCore::shareSupportCore()->modularManager;
    return modules ? modules->uploadModular() : nullptr;
}

// "host[:port]" of a base URL "http://host:port".
std::string authorityOf(const std::string &base)
{
    size_t start = base.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    size_t end = base.find('/', start);
    return base.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// An error in the URL domain, so that receivers need no separate case for an unset host.
fnd::Value unreachable(const char *what)
{
    return fnd::Value(fnd::Error{fnd::kUrlErrorDomain, fnd::URL_ERR_CANNOT_CONNECT, what});
}

} // namespace

std::string NBWalkboxAppId()
{
    std::string id = NBServiceAddress(kNBWalkboxAppIdKey);
    return id.empty() ? kNBWalkboxDefaultAppId : id;
}

std::string NBWalkboxRequest::cookieValue(const std::string &text)
{
    std::string out;
    // "a;b" followed by a line break and "c" becomes "abc". The loop takes unsigned char because,
    // where char is signed, bytes from 0x80 up would be negative and fail the first test, losing
    // all non-ASCII text.
    for (unsigned char c : text)
        if (c >= 0x20 && c != 0x7f && c != ';')
            out += static_cast<char>(c);
    return out;
}

using NBWalkboxRequest::cookieValue;

std::string NBWalkboxRequest::sessionCookie()
{
    const NBUserData &user = *NBSupportCore::data().userData;
    return "userid=" + std::to_string(user.ullUserId) +
           "; sessionid=" + cookieValue(user.strSessionid.value_or(""));
}

int32_t NBWalkboxRequest::send(const std::shared_ptr<QZHttpConnDelegate> &receiver,
                               const char *operation, fnd::Value body, int32_t token,
                               double timeout, bool withHost, bool repeated, fnd::Value tag)
{
    // Added before the body is written, so that every operation carries it.
    body.set("client", fnd::Value(fnd::Dictionary{{"type", fnd::Value(1)}}));
    // A body that makes no JSON returns before a request exists: the receiver gets no callback,
    // and -1 is the caller's sole notice.
    std::string json;
    if (!fnd::jsonWrite(body, &json))
        return -1;
    std::string base = NBServiceAddress(kNBWalkboxHostKey);
    QZHttpRequest request;
    request.url = base.empty() ? "" : base + "/j/1/" + operation + "?appid=" +
                                          QZString::qz_urlEncodedString(NBWalkboxAppId());
    request.method = "POST";
    request.body = json;
    request.timeout = timeout;
    request.token = token;
    request.userData = std::move(tag);
    request.repeated = repeated;
    request.setHeader("Content-Length", std::to_string(json.size()));
    request.setHeader("Cookie", sessionCookie());
    if (withHost && !base.empty())
        request.setHeader("Host", authorityOf(base));
    if (request.url.empty()) {
        // No platform host: fail as an unreachable host would, on a later turn.
        fnd::dispatchMainAsync([receiver, request] {
            // The captured request still has its token and tag, so the client's failure handler
            // routes it like any other; the captured receiver keeps the client alive until that
            // turn.
            receiver->httpRequestDidFail(
                request, unreachable("cloud-box platform host not configured").asError());
        });
        return 0;
    }
    QZHttpManager::sharedManager()->sendHttpRequest(request, receiver);
    return 0;
}

// ---- the list client ---------------------------------------------------------------------

std::shared_ptr<NBWalkboxActionInterface> NBWalkboxActionInterface::defaultWalkboxActionInterface()
{
    return qz_globalClassObject<NBWalkboxActionInterface>();
}

int32_t NBWalkboxActionInterface::requestGetUserFileList(const fnd::Value &params)
{
    if (!params.isArray() || params.size() != 3)
        return -1;
    // The order is asked for here, but NBWalkboxParseList sorts by last_modified again, so the
    // stored lists do not depend on the platform's order.
    fnd::Value body(fnd::Dictionary{
        {"node", fnd::Value(fnd::Dictionary{{"path", params[1]},
                                            {"ordeby", fnd::Value("last_modified")},
                                            {"desc", fnd::Value(1)}})}});
    // shared_from_this needs the client to be owned by a shared_ptr already, as an object on the
    // stack is not. The tag goes along as the request's user data and returns with the reply or
    // the failure.
    return NBWalkboxRequest::send(
        std::static_pointer_cast<NBWalkboxActionInterface>(shared_from_this()), "list", body,
        TokenList, 30, true, false, params[2]);
}

void NBWalkboxActionInterface::httpResponseDidReceive(const QZHttpResponse &response,
                                                      const fnd::Data &body)
{
    if (response.token != TokenList)
        return;
    // User id and image host go into the thumbnail addresses of the listed pictures; with an empty
    // image host the files get no thumbnail address.
    NBWalkboxListContext context;
    context.userId = NBSupportCore::data().userData->ullUserId;
    context.imageHost = NBModularThumbnail::imageHostAddress(kNBWalkboxImageHost);
    // Parsed before the receiver is looked up: the records are updated even when no logic is there
    // to be told. An error or a 304 leaves them as they were.
    fnd::Value outcome = NBWalkboxParseList(body, context, *NBSupportCore::data().walkboxData);
    if (auto receiver = logic())
        receiver->responseGetUserFileList(outcome, response.userData);
}

void NBWalkboxActionInterface::httpRequestDidFail(const QZHttpRequest &request,
                                                  const fnd::Error &error)
{
    if (request.token != TokenList)
        return;
    if (auto receiver = logic())
        receiver->responseGetUserFileList(fnd::Value(error), request.userData);
}

// ---- the file client ---------------------------------------------------------------------

std::shared_ptr<NBFileActionInterface> NBFileActionInterface::defaultFileActionInterface()
{
    // The upload module asks for the client anew on each call and relies on getting the same
    // object, since conn_ must survive from uploadFile to cancelUpload.
    return qz_globalClassObject<NBFileActionInterface>();
}

// Wraps one action as {"actions":[{...}]}. The add and remove replies are read the same way round,
// from the first element of their "actions".
static fnd::Value oneAction(fnd::Dictionary action)
{
    return fnd::Value(
        fnd::Dictionary{{"actions", fnd::Value(fnd::Array{fnd::Value(std::move(action))})}});
}

int32_t NBFileActionInterface::requestAddFile(const fnd::Value &params)
{
    if (!params.isArray() || params.size() != 3)
        return -1;
    // Size and path come from positions 1 and 2. The reply to this request supplies what the
    // transfer needs, so uploadFile has to wait for responseAddFile.
    fnd::Value body = oneAction({{"type", fnd::Value("addfile")},
                                 {"path", params[2]},
                                 {"size", params[1]},
                                 {"overwrite", fnd::Value(1)}});
    return NBWalkboxRequest::send(
        std::static_pointer_cast<NBFileActionInterface>(shared_from_this()), "commit", body,
        TokenAddFile, 5, true, false, fnd::Value());
}

int32_t NBFileActionInterface::requestQuery(const fnd::Value &params)
{
    if (!params.isArray() || params.size() != 2)
        return -1;
    // One path per query, because NBWalkboxParseQuery reads just the first of the reply's nodes.
    fnd::Value body(fnd::Dictionary{
        {"nodes", fnd::Value(fnd::Array{fnd::Value(fnd::Dictionary{{"path", params[0]}})})},
        {"transaction_id", params[1]}});
    return NBWalkboxRequest::send(
        std::static_pointer_cast<NBFileActionInterface>(shared_from_this()), "query", body,
        TokenQuery, 128, false, true, fnd::Value());
}

int32_t NBFileActionInterface::requestCancelFileUpload(const fnd::Value &params)
{
    if (!params.isArray() || params.size() != 1)
        return -1;
    // The transaction comes from the caller but the node id from the upload record, so the record
    // must still describe the upload being cancelled.
    fnd::Value body(fnd::Dictionary{
        {"transaction_id", params[0]},
        {"nodeid", fnd::Value(NBSupportCore::data().uploadData->strNodeId.value_or(""))}});
    return NBWalkboxRequest::send(
        std::static_pointer_cast<NBFileActionInterface>(shared_from_this()), "cancel", body,
        TokenCancel, 5, false, false, fnd::Value());
}

int32_t NBFileActionInterface::requestDeleteFile(const fnd::Value &params)
{
    if (!params.isArray() || params.size() != 2)
        return -1;
    // Goes to the same "commit" operation as addfile; the token is what tells the two replies
    // apart.
    fnd::Value body =
        oneAction({{"type", fnd::Value("rm")}, {"path", params[0]}, {"node_type", fnd::Value(1)}});
    return NBWalkboxRequest::send(
        std::static_pointer_cast<NBFileActionInterface>(shared_from_this()), "commit", body,
        TokenRemove, 5, false, false, params[1]);
}

void NBFileActionInterface::httpResponseDidReceive(const QZHttpResponse &response,
                                                   const fnd::Data &body)
{
    NBUploadData &upload = *NBSupportCore::data().uploadData;
    // Tokens are unique within one client only: TokenAddFile and the list client's TokenList are
    // both 0. They do not collide because each client receives its own requests' replies.
    switch (response.token) {
    case TokenAddFile:
        // The parse is an argument of the call, so the record is filled before responseAddFile
        // runs. Without a receiver nothing is parsed and the record stays unchanged, unlike in the
        // list client.
        if (auto receiver = logic())
            receiver->responseAddFile(NBWalkboxParseAddFile(body, upload), response.userData);
        break;
    case TokenQuery:
        if (auto receiver = uploader())
            receiver->responseQuery(NBWalkboxParseQuery(body, upload), response.userData);
        break;
    case TokenCancel:
        if (auto receiver = uploader())
            receiver->responseCancelFileUpload(NBWalkboxParseCancel(body), response.userData);
        break;
    case TokenRemove:
        if (auto receiver = logic())
            receiver->responseDeleteFile(NBWalkboxParseRemove(body), response.userData);
        break;
    default:
        break;
    }
}

void NBFileActionInterface::httpRequestDidFail(const QZHttpRequest &request,
                                               const fnd::Error &error)
{
    // No parsing here, so a failed request leaves the upload record with its last values.
    fnd::Value outcome(error);
    switch (request.token) {
    case TokenAddFile:
        if (auto receiver = logic())
            receiver->responseAddFile(outcome, request.userData);
        break;
    case TokenQuery:
        if (auto receiver = uploader())
            receiver->responseQuery(outcome, request.userData);
        break;
    case TokenRemove:
        if (auto receiver = logic())
            receiver->responseDeleteFile(outcome, request.userData);
        break;
    default:
        break; // a failed cancel reaches nobody
    }
}

int32_t NBFileActionInterface::uploadFile()
{
    // Clears conn_ too, so late callbacks of the earlier transfer no longer match and cannot end
    // the new one.
    cancelUpload();
    const NBUploadData &upload = *NBSupportCore::data().uploadData;
    const NBUserData &user = *NBSupportCore::data().userData;
    fnd::UrlRequest request(upload.strURL.value_or("") + "/file/");
    request.method = "POST";
    request.ignoreCache = true;
    request.timeout = 24;
    // Copied, so that the record may release its bytes while the transfer runs. Without bytes the
    // body is empty and Content-Length is 0.
    if (upload.dData)
        request.body.assign(upload.dData->begin(), upload.dData->end());
    request.setHeader("Content-Length", std::to_string(request.body.size()));
    request.setHeader("Connection", "Keep-alive");
    // The whole file is one chunk: 2048 bytes give filesize=2048, chunksize=2048 and chunkseq=0.
    // This number comes from the record while Content-Length counts the bytes, so ullFileSize has
    // to match dData.
    std::string size = std::to_string(upload.ullFileSize);
    // Transaction and node id are texts from a platform reply; filtered like the session id, they
    // cannot add fields to the cookie or end the header.
    request.setHeader("Cookie", " sessionid=" + cookieValue(user.strSessionid.value_or("")) +
                                    "; userid=" + std::to_string(user.ullUserId) +
                                    "; peerid=; transactionid=" +
                                    cookieValue(upload.strTransactionId.value_or("")) +
                                    "; nodeid=" + cookieValue(upload.strNodeId.value_or("")) +
                                    "; encrypttype=0; iscompress=0; filesize=" + size +
                                    "; chunksize=" + size + "; chunkseq=0;");
    conn_ = fnd::UrlConnection::create(
        request, std::static_pointer_cast<NBFileActionInterface>(shared_from_this()));
    // Started after conn_ is set: endTransfer ignores a connection other than conn_, so a callback
    // arriving earlier would be lost.
    conn_->start();
    return 0;
}

// The upload module is not called back for a transfer stopped here, because with conn_ null
// endTransfer returns at once.
void NBFileActionInterface::cancelUpload()
{
    if (conn_)
        conn_->cancel();
    conn_ = nullptr;
}

// The one exit for finished, refused and failed transfers. The first call for a connection clears
// conn_, so a finish that follows a refusal is ignored and the module hears of at most one error.
void NBFileActionInterface::endTransfer(fnd::UrlConnection &connection, const fnd::Value &error)
{
    if (conn_.get() != &connection)
        return; // a transfer already replaced or cancelled
    // Cleared before the module is told: responseUploadFile may lead to cancelUpload on this
    // client, which then finds nothing to stop.
    conn_ = nullptr;
    // A completed send is not announced; the upload's result comes from polling the transaction.
    if (error.isNull())
        return;
    connection.cancel();
    if (auto receiver = uploader())
        receiver->responseUploadFile(error);
}

void NBFileActionInterface::connectionDidReceiveResponse(fnd::UrlConnection &connection,
                                                         const fnd::UrlResponse &response)
{
    // Integer division keeps the hundreds: 204 gives 2 and goes on, 404 gives 4 and ends the
    // transfer with 404 as the error's code.
    if (response.statusCode / 100 != 2)
        endTransfer(connection,
                    NBError::errorWithDomain(kNBInterfaceErrorDomain, response.statusCode,
                                             get_http_errcode_description(response.statusCode)));
}

void NBFileActionInterface::connectionDidFinishLoading(fnd::UrlConnection &connection)
{
    endTransfer(connection, fnd::Value());
}

void NBFileActionInterface::connectionDidFail(fnd::UrlConnection &connection,
                                              const fnd::Error &error)
{
    endTransfer(connection, fnd::Value(error));
}
