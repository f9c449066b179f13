// The login logic: signs a user in (the engine's member login with a name
// and password or with a partner site's session, then the offline-download
// service login with that session, then the completion that puts the user
// record online), receives the member client's later events (picture,
// signed in elsewhere, session to renew) and logs out. Every login attempt
// is answered by exactly one "rspLogin:", posted on a later main-loop turn
// when the attempt reached the engine. Main thread, except the two engine
// callbacks, which only hand their records to the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "NBUserActionInterface.h"
#include "NBVaveriLogin.h"
#include "fnd_object.h"
#include "fnd_value.h"
#include "gqm_api.h"

// Usage-report login types (the report record's iActionPromoter of a
// session login).
enum NBLoginType : int32_t {
    NBLoginTypePassword = 0,
    NBLoginTypeWeibo = 1,
    NBLoginTypeRenren = 2,
};

inline constexpr const char *kNBAutoLoginUsernameKey = "autoLoginUsername";
inline constexpr const char *kNBAutoLoginPasswordKey = "autoLoginPassword"; // older builds only
inline constexpr const char *kNBLastUserIdForReportKey = "lastUserIdForReport";

// What the account feature asks of the others, filled by the composition
// root; an absent link is not called (and the task number reads 0).
struct NBAccountLinks {
    // The offline list's refresh is over (a logout ends it).
    std::function<void()> offlineRefreshEnded;
    // The engine's number of simultaneous downloads, through the local
    // downloads' logic: read on the main thread; its setter is bound there
    // to the running logic and may then be called from any thread.
    std::function<uint32_t()> downloadTaskNum;
    std::function<std::function<void(uint32_t count)>()> downloadTaskNumSetter;
};

class NBLogicLogin : public fnd::Object, public NBUserStorageDelegate
{
  public:
    NBAccountLinks links;

    // params: (user name, password), both non-empty texts.
    void reqLogin(const fnd::Value &params);
    // The partner site's callback URL, holding "session_id", "userid" and
    // "username" in its query.
    void requestSessionLogin(const std::string &url);
    // The return address given to the partner-login page.
    std::string getallianceLoginUrl();

    int32_t iLoginType() const { return iLoginType_; }
    void setILoginType(int32_t type) { iLoginType_ = type; }

    // Removes the saved credentials, then saves name and password when both
    // are present: the name (Base64) in the user defaults, the password in
    // the desktop's secret store, never in the defaults.
    void saveUserInfoToDefaultSystem(const std::optional<std::string> &name,
                                     const std::optional<std::string> &password);

    // Starts the user-storage request; nil, or the error when it was not sent.
    fnd::Value reqGetUserInfo(const fnd::Value &params);

    // Ends both engine sessions and empties every per-user record and list
    // (the number given at registration stays); posts
    // "notificationLogoutSuccess". Always nil.
    fnd::Value reqLogout();

    // Main-thread ends of the engine callbacks and of the completion.
    void responseMemberLogin(int32_t event, int32_t code);
    void responseVaveriLogin(const NBVaveriLoginResult &result);
    void responseWalkboxLogin(const fnd::Value &error);
    void responseWalkboxGetUserStorage(const fnd::Value &error,
                                       const fnd::Value &userData) override;

    // The member record of the current login (valid from the member login
    // to the next login or the logout).
    const tagGQM_MEMBER_INFO &userInfo() const { return p_user_info; }

  private:
    void startEngineLogin(const std::function<int()> &login);
    void reqGqmVaveriLogin();
    void answerNow(const fnd::Value &error);

    tagGQM_MEMBER_INFO p_user_info{};
    int32_t iLoginType_ = NBLoginTypePassword;
};
