/*
 * Passes the registration screen's requests to the shared registration client and turns the
 * outcomes into notifications. A request that is refused on the spot is answered here, while one
 * that was sent is answered later through the delegate methods, so interface() makes this object
 * the delegate before each request. The typed name and password enter the user record before the
 * form goes out and are taken back on either kind of failure.
 */
#include "NBLogicRegister.h"

#include "NBLogicCenter.h"
#include "NBReply.h"
#include "NBSupportCore.h"
#include "QZCommonKitsNB.h"

static const char kVerifyType[] = "MDA";
static const size_t kNicknameRoom = 15; // characters

static NBUserData &user()
{
    return *NBSupportCore::data().userData;
}

std::shared_ptr<NBRegistInterface> NBLogicRegister::interface()
{
    auto regist = NBRegistInterface::defaultRegistInterface();
    regist->setDelegate(std::dynamic_pointer_cast<NBLogicRegister>(shared_from_this()));
    return regist;
}

void NBLogicRegister::reqGetValidateCode(const fnd::Value &)
{
    if (int32_t status = interface()->requestGetAuthcode(kVerifyType))
        NBNotificationCenter::postNotificationName(
            "rspGetValidateCode:",
            NBError::errorWithDomain(kNBInterfaceErrorDomain, status, "异常失败"), this);
}

// The first n characters (UTF-8 sequences) of text.
static std::string first_characters(const std::string &text, size_t n)
{
    size_t at = 0;
    // The outer loop counts characters, the inner one takes a lead byte and its continuation bytes
    // (10xxxxxx), so the cut never splits a character. For "é1" and n = 1 it stops after the two
    // bytes of "é".
    for (size_t count = 0; at < text.size() && count < n; count++)
        do
            at++;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80);
    return text.substr(0, at);
}

void NBLogicRegister::reqRegister(const fnd::Value &params)
{
    if (params.size() < 5)
        return NBNotificationCenter::postNotificationName(
            "rspRegister:", NBError::logicError(-1, "参数太少"), this);
    const std::string &name = params[1].asString(), &password = params[2].asString();
    std::string nickname = params[3].asString();
    if (nickname.empty())
        nickname = first_characters(name, kNicknameRoom);
    user().strUsername = name;
    user().strPassword = password;
    NBSendUsageEvent(3);
    // The form carries the MD5 of the password's MD5 text, while the user record keeps the
    // password as typed.
    std::string digest = QZCommonKitsNB::md5Encode(QZCommonKitsNB::md5Encode(password));
    // requestRegist reads these by position and accepts exactly seven, so the order and the count
    // must change on both sides together.
    fnd::Array form{
        params[0], fnd::Value(name),       fnd::Value(digest), fnd::Value(5), fnd::Value(nickname),
        params[4], fnd::Value(kVerifyType)};
    if (interface()->requestRegist(fnd::Value(std::move(form))) != 0) {
        user().strUsername.reset();
        user().strPassword.reset();
        NBNotificationCenter::postNotificationName(
            "rspRegister:", NBError::errorWithDomain(kNBInterfaceErrorDomain, -1, "注册参数有误~~"),
            this);
    }
}

void NBLogicRegister::responseGetValidateCode(const fnd::Value &error, const fnd::Value &)
{
    NBNotificationCenter::postNotificationName("rspGetValidateCode:", error, this);
}

void NBLogicRegister::responseRegister(const fnd::Value &error, const fnd::Value &)
{
    if (NBError::isError(error)) {
        user().strUsername.reset();
        user().strPassword.reset();
    }
    NBNotificationCenter::postNotificationName("rspRegister:", error, this);
}
