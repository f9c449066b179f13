// PLACEHOLDER of the cloud-play logic: the logic centre creates it at
// launch and the player logic asks it for an item's subtitles and
// screenshots. The cloud-play API is not built, so the subtitle request
// fails as an unreachable server would and the screenshot list stays
// empty. The cloud-play work deletes this file and its source.
#pragma once

#include "fnd_object.h"

class NBLogicVod : public fnd::Object
{
  public:
    // Posts "rspVodGetSubTitle:" with an interface error on a later turn.
    void reqGetSubTitle();
    // No reply is defined for the screenshot list.
    void reqGetScreenSnpt() {}
};
