/*
 * Answers each rights question from the shared records, so a changed membership or space figure
 * counts at the next call. The switch is restored by user id, so the user record must be filled
 * first.
 */
#include "NBLogicAuthority.h"

#include "NBCoreServices.h"
#include "NBSupportCore.h"
#include "fnd_user_defaults.h"

static const uint64_t kFreeUsedSpaceLimit = 8ull << 30; // 8 GiB

bool NBLogicAuthority::vaveriAuthority()
{
    return NBSupportCore::data().userData->bVip ||
           NBSupportCore::data().vaveriData->ullVaveriTotalSpace != 0;
}

bool NBLogicAuthority::vaveriRenewalAndCreatLimit()
{
    return NBSupportCore::data().userData->bVip ||
           NBSupportCore::data().vaveriData->ullVaveriUsedSpace < kFreeUsedSpaceLimit;
}

bool NBLogicAuthority::vaveriSpeedUpLimit()
{
    return false;
}

void NBLogicAuthority::setLoginResponseVaveriSpeedUpAuthority()
{
    NBDataManager &d = NBSupportCore::data();
    fnd::Value choices = fnd::UserDefaults::standard().objectForKey(kNBVaveriSpeedUpKey);
    const fnd::Value &choice = choices[std::to_string(d.userData->ullUserId)];
    // A stored false gives bVaveriSpeedUp false and iUserChoice 1; a stored true or no entry gives
    // true and 0.
    d.appData->bVaveriSpeedUp = choice.isNull() ? true : choice.asBool();
    d.reportData->iUserChoice = d.appData->bVaveriSpeedUp ? 0 : 1;
    d.reportData->lResult = -1;
    NBSendUsageEvent(37);
}
