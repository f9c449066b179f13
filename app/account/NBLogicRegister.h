// The registration logic that the registration screen calls: fetches the
// verification image ("rspGetValidateCode:") and registers a new account
// ("rspRegister:"). After a registration the name and password stay in the
// user record for the login that follows; a failed one clears them.
// Main thread.
#pragma once

#include "NBRegistInterface.h"
#include "fnd_object.h"

class NBLogicRegister : public fnd::Object, public NBRegistDelegate
{
  public:
    // The argument is not used.
    void reqGetValidateCode(const fnd::Value &params);
    // params: (account type as a number, user name, password, nickname,
    // verification code).
    void reqRegister(const fnd::Value &params);

    void responseGetValidateCode(const fnd::Value &error, const fnd::Value &userData) override;
    void responseRegister(const fnd::Value &error, const fnd::Value &userData) override;

  private:
    std::shared_ptr<NBRegistInterface> interface();
};
