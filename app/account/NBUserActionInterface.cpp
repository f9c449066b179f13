/*
 * Asks the user-information server for the storage record of a signed-in user and keeps one thing
 * from the reply, the "_cookie" text, as the user record's drive id. The session id comes from the
 * user record, so the member login has to be over first. Each reply or failure of the request
 * reaches the delegate through tell, with the caller's own data handed back.
 */
#include "NBUserActionInterface.h"

#include "NBAccountAddresses.h"
#include "NBJsonReply.h"
#include "NBReply.h"
#include "NBServiceAddress.h"
#include "NBSupportCore.h"
#include "QZFramework.h"
#include "QZHttpRequestNB.h"

static const char kUserStoragePath[] = "/userInfo/getUserStorage";

static fnd::Value missing_field(const char *name)
{
    // Two blanks before the field's name and one after, as the server's
    // client always wrote it.
    return NBError::errorWithDomain(kNBInterfaceErrorDomain, -2,
                                    std::string("未找到协议当中的字段  ") + name + " ");
}

std::shared_ptr<NBUserActionInterface> NBUserActionInterface::defaultUserActionInterface()
{
    return qz_globalClassObject<NBUserActionInterface>();
}

int32_t NBUserActionInterface::requestGetUserStorage(const fnd::Value &params)
{
    if (!params.isArray() || params.size() != 2)
        return -1;
    const NBUserData &user = *NBSupportCore::data().userData;
    fnd::Dictionary query{{"userid", fnd::Value(std::to_string(params[0].asUInt()))},
                          {"onlyjson", fnd::Value("true")}};
    // An absent session id is sent as an empty cookie value; the request is not held back for it.
    fnd::Dictionary cookie{{"sessionid", fnd::Value(user.strSessionid.value_or(""))}};
    QZHttpRequest request = QZHttpRequestNB::requestWithURLAndCookie(
        NBServiceAddress(kNBUserInfoHostKey) + kUserStoragePath, query, cookie);
    request.token = TokenUserStorage;
    // Travels with the request and returns with its reply or failure, so a caller can recognise
    // its own request.
    request.userData = params[1];
    QZHttpManager::sharedManager()->sendHttpRequest(
        request, std::dynamic_pointer_cast<NBUserActionInterface>(shared_from_this()));
    return 0;
}

void NBUserActionInterface::tell(const fnd::Value &error, const fnd::Value &userData)
{
    // If the delegate is gone the outcome is dropped, though a drive id already stored stays in
    // the user record.
    if (auto delegate = delegate_.lock())
        delegate->responseWalkboxGetUserStorage(error, userData);
}

// The login and logout requests of this server are not used by the
// application (the engine's member client signs in), so only the storage
// reply is read.
void NBUserActionInterface::httpResponseDidReceive(const QZHttpResponse &response,
                                                   const fnd::Data &data)
{
    if (response.token == TokenUserStorage)
        rspGetUserStorage(response, data);
}

void NBUserActionInterface::httpRequestDidFail(const QZHttpRequest &request,
                                               const fnd::Error &error)
{
    if (request.token == TokenUserStorage)
        tell(fnd::Value(error), request.userData);
}

void NBUserActionInterface::rspGetUserStorage(const QZHttpResponse &response, const fnd::Data &data)
{
    fnd::Value error;
    fnd::Value reply = NBParseJsonReply(data, &error);
    // A null reply passes on the error that the parser was given to fill.
    if (reply.isNull())
        return tell(error, response.userData);
    const fnd::Value &rtn = reply["rtn"];
    if (rtn.isNull())
        return tell(missing_field("rtn"), response.userData);
    // Checked before "data", so a refusal without a body, such as {"rtn":5}, is reported with the
    // server's code 5 and not as a missing field.
    if (rtn.asInt() != 0)
        return tell(NBError::errorWithDomain(kNBInterfaceErrorDomain, rtn.asInt(), "rtn != 0"),
                    response.userData);
    const fnd::Value &body = reply["data"];
    if (body.isNull())
        return tell(missing_field("data"), response.userData);
    const fnd::Value &cookie = body["_cookie"];
    if (cookie.isNull())
        return tell(missing_field("_cookie"), response.userData);
    // Stored before the delegate is told, so that it can already read the id from the user record.
    NBSupportCore::data().userData->strXdriveId = cookie.asString();
    tell(fnd::Value(), response.userData);
}
