// PLACEHOLDER of the cloud-play and player logic: the logic centre creates
// these objects at launch, and the configuration check hands the player its
// Dolby switch. The cloud-play work deletes this file and its source.
#pragma once

#include "fnd_object.h"

class NBLogicVod : public fnd::Object
{
};

class NBLogicPlayer : public fnd::Object
{
  public:
    // The player library's process-wide switch: while set, players opened
    // afterwards refuse AC-3, E-AC-3 and MLP audio.
    void setDisableDolby(bool disable);
};

class NBLogicVolumeControl : public fnd::Object
{
};

class NBLogicPlayerStatistics : public fnd::Object
{
};

class NBLogicVodReport : public fnd::Object
{
};

class NBLogicPlayerHideBarsTimer : public fnd::Object
{
};

class NBLogicVodSpeedTest : public fnd::Object
{
};
