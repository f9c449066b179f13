// The privacy passcode store. The passcode is never kept as such: the user
// defaults key "privatePassWord" holds a salted PBKDF2-HMAC-SHA256 digest of
// it ("pbkdf2-sha256$ITERATIONS$SALT$DIGEST", Base64), and a check compares
// digests in constant time. The key's presence means a passcode is set.
// Each save, clear and check is usage event 36 with its action.
// Main thread.
#pragma once

#include <string>

#include "NBCoreServices.h"
#include "fnd_object.h"

class NBLogicPrivPassword : public fnd::Object, public NBPasscodeStore
{
  public:
    bool existPassWord() override;
    // False when no random salt could be had or the defaults refused it.
    bool savePassWord(const std::string &passcode);
    void clearPassWord();
    // False with no stored passcode or a stored value this store cannot read.
    bool checkPassWord(const std::string &passcode);

  private:
    bool matches(const std::string &passcode);
};
