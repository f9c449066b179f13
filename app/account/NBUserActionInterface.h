// The user-information server's client: the user-storage request sent after
// each login, whose reply carries the cloud-box drive id ("_cookie"), kept
// in the user record's strXdriveId. Requests go through QZHttpManager and
// are told apart by token. Main thread.
#pragma once

#include <memory>

#include "QZHttpManager.h"
#include "fnd_object.h"
#include "fnd_value.h"

// Who hears the outcome: nil, or an error; with the request's user data.
class NBUserStorageDelegate
{
  public:
    virtual ~NBUserStorageDelegate() = default;
    virtual void responseWalkboxGetUserStorage(const fnd::Value &error,
                                               const fnd::Value &userData) = 0;
};

class NBUserActionInterface : public fnd::Object, public QZHttpConnDelegate
{
  public:
    enum Token : int32_t { TokenLogin = 0, TokenUserStorage = 1, TokenLogout = 2 };

    // The registry's shared instance.
    static std::shared_ptr<NBUserActionInterface> defaultUserActionInterface();

    void setDelegate(std::weak_ptr<NBUserStorageDelegate> delegate)
    {
        delegate_ = std::move(delegate);
    }

    // params: exactly (user id as a number, user data). 0 when sent; -1 for
    // anything else, and nothing is sent. The session cookie is the user
    // record's strSessionid.
    int32_t requestGetUserStorage(const fnd::Value &params);

    void httpResponseDidReceive(const QZHttpResponse &response, const fnd::Data &data) override;
    void httpRequestDidFail(const QZHttpRequest &request, const fnd::Error &error) override;

  private:
    void rspGetUserStorage(const QZHttpResponse &response, const fnd::Data &data);
    void tell(const fnd::Value &error, const fnd::Value &userData);

    std::weak_ptr<NBUserStorageDelegate> delegate_;
};
