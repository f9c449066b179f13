// What the player screens reach of the running application: the player
// logic, the volume control and the bar-hiding timer of the logic centre,
// and the shared records. Main thread only.
#pragma once

#include <memory>

#include "NBAppRecords.h"
#include "NBDataManager.h"
#include "NBLogicCenter.h"
#include "NBLogicPlayer.h"
#include "NBLogicPlayerHideBarsTimer.h"
#include "NBLogicVolumeControl.h"
#include "NBPlayRecords.h"
#include "NBSupportCore.h"

namespace PlayerServices
{

inline NBLogicCenter &centre() { return *NBSupportCore::shareSupportCore()->logicLayer; }
inline NBLogicPlayer &playerLogic() { return *centre().playerLogic; }
inline NBLogicVolumeControl &volumeControl() { return *centre().playerVolumeControl; }
inline NBLogicPlayerHideBarsTimer &hideBarsTimer() { return *centre().playerHideBarsTimer; }
inline NBPlayData &playData()
{
    return *NBSupportCore::data().playData;
}
inline NBDeviceData &deviceData()
{
    return *NBSupportCore::data().deviceData;
}
inline NBAppData &appData()
{
    return *NBSupportCore::data().appData;
}

} // namespace PlayerServices
