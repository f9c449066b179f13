/*
 * Talks to two servers in a fixed sequence: the image reply leaves its cookie in the user record,
 * and the registration form sends that cookie back. Both replies arrive at the same entry point,
 * where the request's token picks the reader. The readers store what they learned in the user
 * record first and tell the delegate afterwards, so the delegate can use the record at once.
 */
#include "NBRegistInterface.h"

#include <strings.h>

#include "NBAccountAddresses.h"
#include "NBAccountErrorTexts.h"
#include "NBJsonReply.h"
#include "NBReply.h"
#include "NBServiceAddress.h"
#include "NBSupportCore.h"
#include "QZFoundation.h"
#include "QZFramework.h"
#include "QZHttpRequestNB.h"
#include "fnd_file_manager.h"

static const double kImageTimeout = 10;

std::shared_ptr<NBRegistInterface> NBRegistInterface::defaultRegistInterface()
{
    return qz_globalClassObject<NBRegistInterface>();
}

std::string NBRegistInterface::imagePath()
{
    return fnd::appendPathComponent(fnd::cachesDirectory(), "tmp.png");
}

static NBUserData &user()
{
    return *NBSupportCore::data().userData;
}

int32_t NBRegistInterface::requestGetAuthcode(const std::string &type)
{
    // Nothing is sent in this case and no delegate call follows, so the caller has to report the
    // failure itself.
    if (type.empty())
        return -1;
    QZHttpRequest request = QZHttpRequest::requestWithURL(
        NBServiceAddress(kNBVerifyHostKey) + "/image", fnd::Dictionary{{"t", fnd::Value(type)}});
    request.timeout = kImageTimeout;
    request.token = TokenAuthcode;
    QZHttpManager::sharedManager()->sendHttpRequest(
        request, std::dynamic_pointer_cast<NBRegistInterface>(shared_from_this()));
    return 0;
}

static std::string decimal(const fnd::Value &number)
{
    return std::to_string(number.asInt());
}

int32_t NBRegistInterface::requestRegist(const fnd::Value &params)
{
    if (!params.isArray() || params.size() != 7)
        return -1;
    fnd::Dictionary form{
        {"m", fnd::Value("new")},
        {"type", fnd::Value(decimal(params[0]))},
        {"account", params[1]},
        {"psw", params[2]},
        {"psw2", fnd::Value(decimal(params[3]))},
        {"nickname", params[4]},
        {"verifycode", params[5]},
        {"verifytype", params[6]},
        {"f", fnd::Value("1001")},
    };
    // The cookie is the one left by the latest image reply. It is absent if no image was fetched
    // or a logout has cleared it since.
    QZHttpRequest request = QZHttpRequestNB::postRequestWithURLAndCookie(
        NBServiceAddress(kNBRegisterHostKey) + "/register",
        QZString::qz_urlEncodedWtihDictionary(form), user().strCookie);
    request.token = TokenRegist;
    QZHttpManager::sharedManager()->sendHttpRequest(
        request, std::dynamic_pointer_cast<NBRegistInterface>(shared_from_this()));
    return 0;
}

void NBRegistInterface::httpResponseDidReceive(const QZHttpResponse &response,
                                               const fnd::Data &data)
{
    if (response.token == TokenAuthcode)
        rspAuthcode(response, data);
    else if (response.token == TokenRegist)
        rspRegist(response, data);
}

void NBRegistInterface::httpRequestDidFail(const QZHttpRequest &request, const fnd::Error &error)
{
    // Locked once for the whole method, so the delegate cannot be destroyed while its response
    // method runs.
    auto delegate = delegate_.lock();
    if (!delegate)
        return;
    if (request.token == TokenAuthcode)
        delegate->responseGetValidateCode(fnd::Value(error), request.userData);
    else if (request.token == TokenRegist)
        delegate->responseRegister(fnd::Value(error), request.userData);
}

static NBText header(const QZHttpResponse &response, const char *name)
{
    // HTTP header names ignore case, so "set-cookie" matches too. The first match holding a text
    // wins; a match of another type is passed over.
    for (const auto &[key, value] : response.headers)
        if (strcasecmp(key.c_str(), name) == 0 && value.isString())
            return value.asString();
    return std::nullopt;
}

// The reply's status is not looked at: the body is the picture the server
// sent, and a wrong one is seen by the user, who asks for another.
void NBRegistInterface::rspAuthcode(const QZHttpResponse &response, const fnd::Data &data)
{
    fnd::Value error;
    std::string path = imagePath();
    // The caches folder may not exist yet, and the file cannot be created without it.
    fnd::createDirectories(fnd::cachesDirectory());
    if (fnd::createFile(path, std::string(data.begin(), data.end()))) {
        // Cookie and path change only once the picture is stored, so a failed save leaves both as
        // they were. A reply without the header clears the earlier cookie.
        user().strCookie = header(response, "Set-Cookie");
        user().strImagePath = path;
    } else {
        error = NBError::logicError(-2, "验证码图片保存失败");
    }
    if (auto delegate = delegate_.lock())
        delegate->responseGetValidateCode(error, response.userData);
}

void NBRegistInterface::rspRegist(const QZHttpResponse &response, const fnd::Data &data)
{
    fnd::Value error;
    fnd::Value reply = NBParseJsonReply(data, &error);
    if (!reply.isNull()) {
        // Only a result of 0 gets as far as the new number. A missing number is no error: the
        // registration still succeeds and strUserNewNo keeps its value.
        const fnd::Value &result = reply["result"];
        if (result.isNull())
            error = NBError::errorWithDomain(kNBLogicDomain, -1, "未找到协议当中的字段  result ");
        else if (int32_t code = static_cast<int32_t>(result.asInt()); code != 0)
            error = NBError::errorWithDomain(kNBLogicDomain, code,
                                             get_regist_errcode_description(code));
        else if (const fnd::Value &number = reply["usernewno"]; number.isString())
            user().strUserNewNo = number.asString();
        else if (number.isNumber())
            user().strUserNewNo = std::to_string(number.asInt());
    }
    if (auto delegate = delegate_.lock())
        delegate->responseRegister(error, response.userData);
}
