// The data manager: the one place where the application keeps its shared
// state. It creates one instance of each top record and holds it for the
// life of the process (the support core owns the one data manager), and
// gives every list and map that must exist from start-up a new, empty one.
// Main thread only; the records have no locks.
#pragma once

#include <memory>

#include "NBAppRecords.h"
#include "NBDetectRecords.h"
#include "NBPlayRecords.h"
#include "NBReportData.h"
#include "NBTaskRecords.h"
#include "NBWalkboxRecords.h"
#include "NBWirelessShareData.h"

class NBDataManager : public fnd::Object
{
  public:
    // Runs initSingletonData.
    NBDataManager();

    std::shared_ptr<NBAppData> appData;
    std::shared_ptr<NBUserData> userData;
    std::shared_ptr<NBWalkboxData> walkboxData;
    std::shared_ptr<NBLocalData> localData;
    std::shared_ptr<NBReportData> reportData;
    std::shared_ptr<NBDeviceData> deviceData;
    std::shared_ptr<NBUploadData> uploadData;
    std::shared_ptr<NBBufferData> bufferData;
    std::shared_ptr<NBThumbnailData> thumbnailData;
    std::shared_ptr<NBVaveriData> vaveriData;
    std::shared_ptr<NBDownloadData> downloadData;
    std::shared_ptr<NBDetectData> detectData;
    std::shared_ptr<NBVodData> vodData;
    std::shared_ptr<NBPlayData> playData;
    std::shared_ptr<NBWirelessShareData> wirelessShareData;

  private:
    void initSingletonData();
};
