/*
 * Carries a sign-in through stages on the main thread: the engine's member login fills
 * p_user_info, that record opens the offline service, and responseWalkboxLogin settles the shared
 * user record and announces the result. Engine callbacks find their object through one global weak
 * reference, set just before each engine login, and queue their values to the main thread. The
 * same member callback goes on delivering picture, kicked-out and expiry events after the login.
 * Logout undoes the stages and empties the shared lists in place.
 */
#include "NBLogicLogin.h"

#include <cstring>
#include <mutex>

#include "NBAccountAddresses.h"
#include "NBAccountErrorTexts.h"
#include "NBCredentialStore.h"
#include "NBLogicAuthority.h"
#include "NBLogicCenter.h"
#include "NBLogicPrivPassword.h"
#include "NBReply.h"
#include "NBServiceAddress.h"
#include "NBSessionUrl.h"
#include "NBSupportCore.h"
#include "NBVaveriLogin.h"
#include "QZCommonKits+QZUI.h"
#include "QZCommonKitsNB.h"
#include "fnd_dispatch.h"
#include "fnd_user_defaults.h"

static const char kTooFew[] = "参数太少";

// The login logic that the engine callbacks answer to (they carry no
// context of their own). Written on the main thread, read on engine threads.
static std::mutex g_receiver_mutex;
// Weak, so that an event arriving after the logic is destroyed finds nothing to lock and is
// dropped.
static std::weak_ptr<NBLogicLogin> g_receiver;

static std::weak_ptr<NBLogicLogin> receiver()
{
    // Copying a weak_ptr while startEngineLogin assigns it on another thread would be a data race,
    // so both sides hold the mutex.
    std::lock_guard<std::mutex> lock(g_receiver_mutex);
    return g_receiver;
}

// Engine thread: the member event goes to the main thread without waiting.
static void member_login_callback(int32_t event, int32_t code)
{
    // The receiver is looked up on the engine thread but locked only on the main thread, so the
    // engine thread never holds a strong reference and cannot end up destroying the logic.
    fnd::dispatchMainAsync([login = receiver(), event, code] {
        if (auto self = login.lock())
            self->responseMemberLogin(event, code);
    });
}

// Engine thread: the offline-service login's figures.
static void vaveri_login_callback(const NBVaveriLoginResult &result)
{
    // The result is captured by value because the block may run after this callback, and the
    // record it refers to, are gone.
    fnd::dispatchMainAsync([login = receiver(), result] {
        if (auto self = login.lock())
            self->responseVaveriLogin(result);
    });
}

static NBLogicCenter &center()
{
    return *NBSupportCore::shareSupportCore()->logicLayer;
}

static fnd::Value member_error(int32_t code)
{
    return NBError::errorWithDomain(kNBGqmErrorDomain, code, get_member_errcode_description(code));
}

// A record text: at most its field, up to the first zero byte.
template <size_t N> static std::string text_of(const char (&field)[N])
{
    // strnlen stops at N, so a field filled to its last byte without a terminating zero gives N
    // characters and the next field is not read.
    return std::string(field, strnlen(field, N));
}

void NBLogicLogin::answerNow(const fnd::Value &error)
{
    NBNotificationCenter::postNotificationName("rspLogin:", error, this);
}

// Registers the member callback and starts the engine's login. The first
// refusal is the attempt's one answer: nothing more is started after it.
void NBLogicLogin::startEngineLogin(const std::function<int()> &login)
{
    {
        // The receiver is set before the callback is registered, so even an event raised during
        // the login call finds this object. The block ends before the engine is called, which
        // keeps the mutex free for a callback that arrives meanwhile.
        std::lock_guard<std::mutex> lock(g_receiver_mutex);
        g_receiver = std::dynamic_pointer_cast<NBLogicLogin>(shared_from_this());
    }
    // The cast switches off type checking: if the parameters of member_login_callback change, the
    // compiler will not notice a mismatch with what the engine passes.
    int status = gqm_member_set_callback_func(
        reinterpret_cast<gqm_service_callback>(&member_login_callback));
    // The login runs only when the registration returned 0; a nonzero status from either call ends
    // the attempt here, and no callback is needed to answer it.
    if (status == 0)
        status = login();
    if (status != 0)
        answerNow(member_error(status));
}

void NBLogicLogin::reqLogin(const fnd::Value &params)
{
    const fnd::Value &name = params[0], &password = params[1];
    if (params.size() < 2 || name.asString().empty() || password.asString().empty())
        return answerNow(NBError::logicError(-1, kTooFew));
    NBUserData &user = *NBSupportCore::data().userData;
    // Stored before the engine starts, because responseWalkboxLogin reads both texts back from the
    // record: it saves them on success and clears them on failure.
    user.strUsername = name.asString();
    user.strPassword = password.asString();
    NBSupportCore::data().reportData->iActionPromoter = 0;
    NBSendUsageEvent(4);
    // Capturing by reference works because startEngineLogin calls the function before it returns
    // and does not keep it.
    startEngineLogin(
        [&] { return gqm_member_login(name.asString().c_str(), password.asString().c_str()); });
}

void NBLogicLogin::requestSessionLogin(const std::string &url)
{
    NBSessionUrl session = NBReadSessionUrl(url);
    NBSupportCore::data().userData->strUsername = session.userName;
    // setILoginType must have been called beforehand: the report carries its number, for example 2
    // for NBLoginTypeRenren, or 0 if none was set.
    NBSupportCore::data().reportData->iActionPromoter = iLoginType_;
    NBSendUsageEvent(4);
    // A user id of 0 stands for both a missing and a malformed "userid": "12a" is read as 0 and
    // ends the attempt without calling the engine.
    if (session.sessionId.empty() || session.userId == 0)
        return answerNow(NBError::errorWithDomain(kNBGqmErrorDomain, -1, ""));
    startEngineLogin(
        [&] { return gqm_member_sessionid_login(session.sessionId.c_str(), session.userId); });
}

std::string NBLogicLogin::getallianceLoginUrl()
{
    // An absent version or peer id leaves its parameter in place but empty, as in "&p=&m=0".
    return NBServiceAddress(kNBAccountSiteKey) +
           "/client_login.html?t=6&v=" + NBSupportCore::data().appData->strAppVersion.value_or("") +
           "&p=" + NBSupportCore::data().deviceData->strPeerId.value_or("") + "&m=0";
}

void NBLogicLogin::responseMemberLogin(int32_t event, int32_t code)
{
    NBUserData &user = *NBSupportCore::data().userData;
    switch (event) {
    case MEMBER_EVENT_LOGGED_IN: {
        // Cleared first, so that whatever the engine leaves unfilled does not show the previous
        // user's values.
        p_user_info = {};
        // A login whose member record cannot be read counts as failed and takes the same exit as a
        // refused one, so it still gets its answer.
        if (int status = gqm_member_get_info(&p_user_info))
            return responseWalkboxLogin(member_error(status));
        const tagGQM_MEMBER_INFO &i = p_user_info;
        user.strNickname = text_of(i._nickname);
        user.strSessionid = text_of(i._session_id);
        user.strJunmkey = text_of(i._jumpkey);
        user.strVipExpireDate = text_of(i._expire_date);
        user.ullUserId = i._userid;
        user.usVipRank = i._vip_rank;
        user.bVip = static_cast<uint8_t>(i._is_vip) != 0;
        user.bPlatinumVip = static_cast<uint8_t>(i._is_platinum) != 0;
        user.bYearVip = static_cast<uint8_t>(i._is_year) != 0;
        user.strUserFacePath = text_of(i._picture_filename);
        // A peer id that is not the engine's own 16 characters gives way
        // to the user id.
        NBText &peer = NBSupportCore::data().deviceData->strPeerId;
        // Length alone decides. As peer refers to the device record itself, the replacement
        // persists: a user id of 123456 is stored as "123456", which is not 16 characters either,
        // so the next login replaces it again.
        if (!peer || peer->size() != 16)
            peer = std::to_string(i._userid);
        return reqGqmVaveriLogin();
    }
    case MEMBER_EVENT_LOGIN_FAILED:
        return responseWalkboxLogin(member_error(code));
    case MEMBER_EVENT_PICTURE:
        // A null or empty path leaves the face path from the member record untouched and posts
        // nothing.
        if (const char *path = gqm_member_get_picture(); path && *path) {
            user.strUserFacePath = std::string(path);
            NBNotificationCenter::postNotificationName("notificationGetUserPictureSuccess",
                                                       fnd::Value(), this);
        }
        return;
    case MEMBER_EVENT_KICKED:
        // Only the state changes here; the name, session and lists stay until reqLogout is called.
        // The state number doubles as the error code, which lets observers of the shared
        // notification tell a kick-out from an expiry.
        user.enumLoginState = NBLoginStateKickedOut;
        NBNotificationCenter::postNotificationName("NBloginStateChange:",
                                                   NBError::errorWithDomain(kNBGqmErrorDomain,
                                                                            NBLoginStateKickedOut,
                                                                            "GQM_KICK_OUT_EVENT"),
                                                   this);
        return;
    case MEMBER_EVENT_EXPIRED:
        user.enumLoginState = NBLoginStateExpired;
        NBNotificationCenter::postNotificationName(
            "NBloginStateChange:",
            NBError::errorWithDomain(kNBGqmErrorDomain, NBLoginStateExpired,
                                     "GQM_NEED_RELOGIN_EVENT"),
            this);
        return;
    default:
        return;
    }
}

void NBLogicLogin::reqGqmVaveriLogin()
{
    // The member login stands without the offline service.
    if (NBVaveriLogin(p_user_info, vaveri_login_callback) != 0)
        responseWalkboxLogin(fnd::Value());
}

void NBLogicLogin::responseVaveriLogin(const NBVaveriLoginResult &result)
{
    // A failed offline login leaves the space figures as they were and still falls through to a
    // successful completion below.
    if (result.result == 0) {
        NBVaveriData &vaveri = *NBSupportCore::data().vaveriData;
        vaveri.ullVaveriTotalSpace = result.totalSpace;
        // Guards the subtraction against passing below zero. A total of 100 with 30 available
        // gives 70 used; with 120 available the earlier used figure is kept.
        if (result.totalSpace >= result.availableSpace)
            vaveri.ullVaveriUsedSpace = result.totalSpace - result.availableSpace;
        fnd::NotificationCenter::defaultCenter().postNotification("vaveriSpaceChangedNotification",
                                                                  fnd::Value(), this);
    }
    responseWalkboxLogin(fnd::Value());
}

// Every outcome after the member event ends here, and a nil error means success. The failure
// branch clears the name and password in the user record but does not touch the credentials saved
// by an earlier login.
void NBLogicLogin::responseWalkboxLogin(const fnd::Value &error)
{
    NBDataManager &d = NBSupportCore::data();
    NBUserData &user = *d.userData;
    if (NBError::isError(error)) {
        user.enumLoginState = NBLoginStateLoggedOut;
        user.strUsername.reset();
        user.strPassword.reset();
    } else {
        user.enumLoginState = NBLoginStateOnline;
        // Must come after responseMemberLogin has stored the user id and session id, as the
        // request sends both. The returned error is dropped, so a request that could not be sent
        // does not spoil the login.
        reqGetUserInfo(fnd::Array{fnd::Value(user.ullUserId)});
        // If the record holds no password, this call only removes what was saved before.
        saveUserInfoToDefaultSystem(user.strUsername, user.strPassword);
        fnd::UserDefaults::standard().setObject(kNBLastUserIdForReportKey,
                                                fnd::Value(std::to_string(user.ullUserId)));
        center().authorityLogic->setLoginResponseVaveriSpeedUpAuthority();
        // One shared record is refilled before each event, so the order of assignments and sends
        // matters. Values not set again carry over: event 46 still has the promoter of event 38,
        // and event 45 the task maximum in parameters 2 and 3. Both flags are inverted, so an
        // enabled setting gives 0.
        NBReportData &report = *d.reportData;
        report.iActionPromoter = d.appData->b3GProtected ? 0 : 1;
        NBSendUsageEvent(38);
        // The engine's maximum of running downloads (the local logic's
        // getDownloadEngineTaskNum).
        report.iActionParam1 = 0;
        report.iActionParam2 = report.iActionParam3 = static_cast<int32_t>(gqm_get_max_tasks());
        NBSendUsageEvent(46);
        report.iActionPromoter = d.appData->bWebStringFilterEnable ? 0 : 1;
        report.iActionParam1 = 0;
        NBSendUsageEvent(45);
    }
    // Observers hear the answer after this call has returned.
    std::weak_ptr<fnd::Object> weak = weak_from_this();
    // The weak reference keeps a queued answer from prolonging the logic's life; if the logic is
    // gone by then, nothing is posted.
    fnd::dispatchMainAsync([weak, error] {
        if (auto self = weak.lock())
            NBNotificationCenter::postNotificationName("rspLogin:", error, self.get());
    });
}

fnd::Value NBLogicLogin::reqGetUserInfo(const fnd::Value &params)
{
    auto storage = NBUserActionInterface::defaultUserActionInterface();
    // The storage client is shared and holds a single delegate, so it is pointed at this object
    // before each request.
    storage->setDelegate(std::dynamic_pointer_cast<NBLogicLogin>(shared_from_this()));
    if (int32_t status = storage->requestGetUserStorage(fnd::Array{params[0], fnd::Value()}))
        return NBError::errorWithDomain(kNBInterfaceErrorDomain, status,
                                        "requestGetUserStorage failed!");
    return fnd::Value();
}

// The login does not depend on the drive id.
void NBLogicLogin::responseWalkboxGetUserStorage(const fnd::Value &, const fnd::Value &) {}

// Saves and removals of the store run off the main thread in no set order,
// so the password of the name about to be saved is never removed first: the
// save replaces it.
void NBLogicLogin::saveUserInfoToDefaultSystem(const std::optional<std::string> &name,
                                               const std::optional<std::string> &password)
{
    fnd::UserDefaults &defaults = fnd::UserDefaults::standard();
    bool saving = name && password;
    std::optional<std::string> saved = QZCommonKitsNB::base64Decode(
        std::optional<std::string>(defaults.stringForKey(kNBAutoLoginUsernameKey)));
    // With "ann" saved, saving "bob" removes ann's password, saving "ann" again removes nothing,
    // and a call lacking the name or the password removes ann's without saving another.
    if (saved && !saved->empty() && (!saving || *saved != *name))
        NBCredentialStore::removePassword(*saved, nullptr);
    defaults.removeObjectForKey(kNBAutoLoginUsernameKey);
    defaults.removeObjectForKey(kNBAutoLoginPasswordKey);
    if (!saving)
        return;
    defaults.setObject(kNBAutoLoginUsernameKey, fnd::Value(QZCommonKitsNB::base64Encode(
                                                    fnd::Data(name->begin(), name->end()))));
    NBCredentialStore::savePassword(*name, *password, nullptr);
}

template <typename T> static void empty_list(const NBList<T> &list)
{
    // The list behind the handle is cleared, not replaced, so others holding the same list see it
    // empty as well.
    if (list)
        list->clear();
}

template <typename K, typename V> static void empty_map(const NBMap<K, V> &map)
{
    if (map)
        map->clear();
}

fnd::Value NBLogicLogin::reqLogout()
{
    // The sessions end in the reverse order of their start. The results are not looked at, so the
    // local records are emptied whatever the engine answers.
    gqm_vaveri_logout();
    gqm_member_logout();
    NBDataManager &d = NBSupportCore::data();
    NBUserData &user = *d.userData;
    user.enumLoginState = NBLoginStateLoggedOut;
    // Works from the name saved in the defaults, not from the user record, and with both arguments
    // absent it only removes.
    saveUserInfoToDefaultSystem(std::nullopt, std::nullopt);
    center().privPasswordLogic->clearPassWord();
    if (links.offlineRefreshEnded)
        links.offlineRefreshEnded();
    empty_list(d.walkboxData->marWalkboxList);
    empty_list(d.walkboxData->marFailedList);
    empty_list(d.localData->marTaskList);
    empty_list(d.localData->marRunningTaskIndexList);
    empty_list(d.vaveriData->marVaveriList);
    empty_list(d.vaveriData->marSubFileList);
    empty_list(d.vaveriData->marNormalVaveriList);
    empty_list(d.vaveriData->marOverdueVaveriList);
    empty_list(d.vodData->marVodList);
    empty_list(d.vodData->marSubFileList);
    empty_map(d.vodData->mdicRowsForSection);
    empty_map(d.vodData->mdicVodListIndexForIndexPath);
    d.walkboxData->ullCloudTotalSpace = d.walkboxData->ullCloudUsedSpace = 0;
    d.vaveriData->ullVaveriTotalSpace = d.vaveriData->ullVaveriUsedSpace = 0;
    user.ullUserId = 0;
    // A per-user text added to the record must also be listed here, or it would survive into the
    // next user's session.
    for (NBText *text :
         {&user.strUsername, &user.strPassword, &user.strNickname, &user.strMilitaryname,
          &user.strVipExpireDate, &user.strSessionid, &user.strJunmkey, &user.strUserFacePath,
          &user.strImagePath, &user.strCookie, &user.strXdriveId})
        text->reset();
    user.bVip = user.bNewUser = user.bPlatinumVip = user.bYearVip = false;
    user.usUserRank = user.usVipRank = 0;
    p_user_info = {};
    fnd::UserDefaults::standard().setObject("tabToGo", fnd::Value(1));
    // Posted last, so that observers find the records already emptied.
    NBNotificationCenter::postNotificationName("notificationLogoutSuccess", fnd::Value(), this);
    return fnd::Value();
}
