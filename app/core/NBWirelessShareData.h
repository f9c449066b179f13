// The LAN-share record. The application core gives it the two lists that
// exist from start-up; the LAN share owns its other properties and the
// item records that the lists hold.
#pragma once

#include <memory>

#include "NBRecord.h"

class NBWirelessShareData : public NBRecord
{
  public:
    NBList<std::shared_ptr<fnd::Object>> marWirelessShareHostList; // sharing computers found
    NBList<std::shared_ptr<fnd::Object>> marWirelessShareFileList; // entries of the folder shown
};
