/*
 * Builds the application's shared state in two passes. The first creates every top record, the
 * second fills in the lists and maps inside them, which readers could otherwise find null.
 * Features then reach the same records through the manager's shared pointers.
 */
#include "NBDataManager.h"

NBDataManager::NBDataManager()
{
    initSingletonData();
}

// Must run before the records are handed out: a second run would replace every record, while
// holders of the earlier pointers would go on using the old ones.
void NBDataManager::initSingletonData()
{
    appData = std::make_shared<NBAppData>();
    userData = std::make_shared<NBUserData>();
    walkboxData = std::make_shared<NBWalkboxData>();
    localData = std::make_shared<NBLocalData>();
    reportData = std::make_shared<NBReportData>();
    deviceData = std::make_shared<NBDeviceData>();
    // Gets no container below: its picture data stays a null pointer until an upload supplies it.
    uploadData = std::make_shared<NBUploadData>();
    bufferData = std::make_shared<NBBufferData>();
    vaveriData = std::make_shared<NBVaveriData>();
    downloadData = std::make_shared<NBDownloadData>();
    thumbnailData = std::make_shared<NBThumbnailData>();
    // The constructor of this record already makes the recommended-site and forbidden-URL lists,
    // so the second pass adds just the other four.
    detectData = std::make_shared<NBDetectData>();
    vodData = std::make_shared<NBVodData>();
    playData = std::make_shared<NBPlayData>();
    wirelessShareData = std::make_shared<NBWirelessShareData>();

    // Present and empty from start-up, so that screens may count and walk
    // them before any data arrives.
    walkboxData->marWalkboxList = nb_newList<std::shared_ptr<NBWalkboxCellData>>(20);
    // The number is room to reserve, not a count of elements: the list starts empty, and
    // decodeList likewise passes a size and then appends.
    walkboxData->marFailedList = nb_newList<std::shared_ptr<NBWalkboxCellData>>(20);
    localData->marTaskList = nb_newList<std::shared_ptr<NBLocalCellData>>(20);
    localData->marRunningTaskIndexList = nb_newList<uint32_t>(20);
    // The maps need the same care as the lists: an empty map can be searched at once, a null one
    // has to be tested first.
    bufferData->dicBufferFilePath = nb_newMap<std::string, std::string>();
    thumbnailData->dicThumbnailName = nb_newMap<std::string, std::string>();
    vaveriData->marVaveriList = nb_newList<std::shared_ptr<NBVaveriCellData>>(20);
    vaveriData->marSubFileList = nb_newList<std::shared_ptr<NBVaveriCellData>>(20);
    vaveriData->marNormalVaveriList = nb_newList<std::shared_ptr<NBVaveriCellData>>(20);
    vaveriData->marOverdueVaveriList = nb_newList<std::shared_ptr<NBVaveriCellData>>(20);
    detectData->marDetectHistoryList = nb_newList<std::shared_ptr<NBDetectHistoryData>>(20);
    detectData->marDetectResourceIDList = nb_newList<fnd::Value>(20);
    detectData->marDetectQuicklinkList = nb_newList<std::shared_ptr<NBDetectQuicklinkData>>(20);
    detectData->marDetectResourceList = nb_newList<std::shared_ptr<NBDetectResourceData>>(20);
    vodData->marVodList = nb_newList<std::shared_ptr<NBVodCellData>>(20);
    vodData->mdicVodListIndexForIndexPath = nb_newMap<NBIndexPath, int32_t>();
    vodData->mdicRowsForSection = nb_newMap<int32_t, int32_t>();
    vodData->marSubFileList = nb_newList<std::shared_ptr<NBVodCellData>>(20);
    // Less room is reserved here than for the other lists; it's a starting size, not a limit on
    // the entries.
    playData->marSubTitles = nb_newList<std::shared_ptr<NBPlayDataSubTitle>>(6);
    playData->marLocalSubTitles = nb_newList<std::shared_ptr<NBPlayDataSubTitle>>(20);
    playData->marBigScreenSnptUrl = nb_newList<std::string>(20);
    wirelessShareData->marWirelessShareHostList =
        nb_newList<std::shared_ptr<NBWirelessShareHostCellData>>(20);
    wirelessShareData->marWirelessShareFileList =
        nb_newList<std::shared_ptr<NBWirelessShareFileCellData>>(20);
}
