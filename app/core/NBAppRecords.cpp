/*
 * Answers passcode and first-start questions for the application record by asking the passcode
 * store and the user defaults.
 */
#include "NBAppRecords.h"

#include "NBCoreServices.h"
#include "fnd_user_defaults.h"

static constexpr const char *kPlayerFirstStartKey = "playerFirstStart";

bool NBAppData::existPrivPassword()
{
    bExistPrivPassword_ = NBCoreServices::existPassWord();
    return bExistPrivPassword_;
}

bool NBAppData::bPlayerFirstStart()
{
    auto &defaults = fnd::UserDefaults::standard();
    fnd::Value stored = defaults.objectForKey(kPlayerFirstStartKey);
    if (!stored.isNull() && !stored.asBool())
        return false;
    // Reading uses the flag up: the next call gives false until setBPlayerFirstStart(true) is
    // called.
    defaults.setObject(kPlayerFirstStartKey, false);
    return true;
}

void NBAppData::setBPlayerFirstStart(bool value)
{
    fnd::UserDefaults::standard().setObject(kPlayerFirstStartKey, value);
}
