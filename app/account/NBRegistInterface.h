// The registration servers' client: the verification image (which also
// opens the cookie session of the registration), stored in the caches
// folder, and the registration form sent with that cookie. Requests go
// through QZHttpManager and are told apart by token. Main thread.
#pragma once

#include <memory>
#include <string>

#include "QZHttpManager.h"
#include "fnd_object.h"
#include "fnd_value.h"

// Who hears the outcomes: nil, or an error; with the request's user data.
class NBRegistDelegate
{
  public:
    virtual ~NBRegistDelegate() = default;
    virtual void responseGetValidateCode(const fnd::Value &error, const fnd::Value &userData) = 0;
    virtual void responseRegister(const fnd::Value &error, const fnd::Value &userData) = 0;
};

class NBRegistInterface : public fnd::Object, public QZHttpConnDelegate
{
  public:
    enum Token : int32_t { TokenAuthcode = 0, TokenRegist = 1 };

    // The registry's shared instance.
    static std::shared_ptr<NBRegistInterface> defaultRegistInterface();
    // Where the verification image is written ("tmp.png" in the caches folder).
    static std::string imagePath();

    void setDelegate(std::weak_ptr<NBRegistDelegate> delegate) { delegate_ = std::move(delegate); }

    // The image request with "t" = type; 0 sent, -1 for an empty type.
    int32_t requestGetAuthcode(const std::string &type);
    // params: exactly (type, user name, password digest, "psw2" value,
    // nickname, verification code, verification type); 0 sent, else -1.
    // The cookie is the user record's strCookie.
    int32_t requestRegist(const fnd::Value &params);

    void httpResponseDidReceive(const QZHttpResponse &response, const fnd::Data &data) override;
    void httpRequestDidFail(const QZHttpRequest &request, const fnd::Error &error) override;

  private:
    void rspAuthcode(const QZHttpResponse &response, const fnd::Data &data);
    void rspRegist(const QZHttpResponse &response, const fnd::Data &data);

    std::weak_ptr<NBRegistDelegate> delegate_;
};
