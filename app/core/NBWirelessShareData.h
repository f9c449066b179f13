// The LAN share's records: one per sharing computer found, one per entry of
// a shared folder, the level holder used while a listing is parsed, and the
// feature's top record. The application core gives the top record the two
// lists that exist from start-up; the LAN share writes everything else.
// None of them is stored. Main thread, except that a listing's parse fills
// new entry records on a worker before handing them over.
#pragma once

#include <cstdint>
#include <memory>

#include "NBRecord.h"

// NBWirelessShareFileCellData::uFileProperty.
enum LanEntryKind : int32_t {
    LanEntryOther = 0,
    LanEntryFile = 1,
    LanEntryFolder = 2,
    LanEntrySpecialFolder = 3, // listed before every other entry
};

class NBWirelessShareHostCellData : public NBRecord
{
  public:
    int32_t serverType = 0; // 0 for computers found by SSDP
    NBText strIpAddr;
    uint32_t uPort = 0; // 0 when the location named none
    NBText strHostName;
    uint32_t uFileNum = 0;
    bool bHasPassword = false;
    NBText strDescription; // the engine search's raw host information
};

class NBWirelessShareFileCellData : public NBRecord
{
  public:
    int32_t uFileProperty = LanEntryOther;
    NBText strTaskName;
    int32_t iFileType = 0;
    NBText strCid;
    uint64_t ullTaskSize = 0;
    NBText strDownloadURL;
    NBText strVodURL;
    NBText strThumbnailURL;
    NBList<std::shared_ptr<NBWirelessShareFileCellData>> marCellFilelist;
    // Folders only: the level that holds the entry, not owned.
    std::weak_ptr<std::vector<std::shared_ptr<NBWirelessShareFileCellData>>> marParentFilelist;
};

using NBWirelessShareFileList = NBList<std::shared_ptr<NBWirelessShareFileCellData>>;
using NBWirelessShareHostList = NBList<std::shared_ptr<NBWirelessShareHostCellData>>;

// One level while it is parsed.
class NBWirelessShareFileCellList : public NBRecord
{
  public:
    NBWirelessShareFileList marFileList; // made with the level's first element
    std::shared_ptr<NBWirelessShareFileCellData> fileCellData;
};

class NBWirelessShareData : public NBRecord
{
  public:
    NBWirelessShareHostList marWirelessShareHostList; // in the order found
    NBWirelessShareFileList marWirelessShareFileList; // the folder listed last
    uint32_t uWirelessShareTotalNum = 0;
    uint32_t uCurrentHostIndex = 0;
    // Typed for the chosen computer; held in memory only, never logged.
    NBText strPassWord;
    NBWirelessShareFileList arWirelessShareCurrentFileList; // the folder on screen
};
