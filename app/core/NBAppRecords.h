// The records of the application as a whole: settings, folders and update
// information, device facts, the signed-in member, the last local task
// created, the buffer and thumbnail maps and the upload under way.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "NBRecord.h"
#include "fnd_value.h"

// Login states of NBUserData::enumLoginState; only Online counts as online.
enum NBLoginState : int32_t {
    NBLoginStateLoggedOut = 0,
    NBLoginStateOnline = 1,
    NBLoginStateKickedOut = 2, // signed in on another device
    NBLoginStateExpired = 3,   // the engine asks for a new login
};

class NBAppData : public NBRecord
{
  public:
    NBText strLastAppVersion;
    NBText strAppVersion;
    bool bFirstUsed = false;
    NBText strBufferPath;
    NBText strThumbnailPath;
    NBText strGqmPath;
    NBText strGqmDownloadPath;
    NBText strGqmVodCachePath;
    NBText strUpdateVersion;
    NBText strWhatIsNew;
    NBText strAppstoreURL;
    NBText strOfficialURL;
    bool bAppUpdate = false;
    bool bMandatoryUpdate = false;
    NBText strReleaseTime;
    int32_t defaultAppSearchEngine = 0;
    bool bVaveriSpeedUp = false;
    bool b3GProtected = false;
    bool bWebStringFilterEnable = false;
    NBList<std::string> marWebStringToFilter;
    bool bDisableDolby = false;
    bool bUpgradeInstall = false;
    NBText strChannelId;

    // Asks the passcode store at every call, keeps the answer and gives it.
    bool existPrivPassword();
    bool bExistPrivPassword() const { return bExistPrivPassword_; }

    // The player's first-use guide flag, kept in the user defaults under
    // "playerFirstStart" and not in the record: a read answers YES once
    // after the flag was set (or when it was never stored) and stores NO.
    bool bPlayerFirstStart();
    void setBPlayerFirstStart(bool value);

  private:
    bool bExistPrivPassword_ = false;
};

class NBDeviceData : public NBRecord
{
  public:
    NBText strSystemVersion;
    NBText strModel;
    bool bRetina = false;
    bool bLowPerformance = false;
    NBText strPeerId;
    bool bFourInchScreen = false;
    NBText strDeviceToken;
    bool bSystemVersionBeyond7 = false;
};

class NBUserData : public NBRecord
{
  public:
    NBText strUsername;
    NBText strPassword;
    NBText strNickname;
    NBText strMilitaryname;
    NBText strVipExpireDate;
    NBText strSessionid;
    NBText strJunmkey;
    uint64_t ullUserId = 0;
    bool bVip = false;
    bool bNewUser = false;
    bool bPlatinumVip = false;
    bool bYearVip = false;
    uint16_t usUserRank = 0;
    uint16_t usVipRank = 0;
    NBText strImagePath;
    NBText strCookie;
    NBText strXdriveId;
    NBText strUserNewNo;
    int32_t enumLoginState = NBLoginStateLoggedOut;
    NBText strUserFacePath;
};

class NBDownloadData : public NBRecord
{
  public:
    uint32_t uTaskId = 0;
};

class NBBufferData : public NBRecord
{
  public:
    NBTextMap dicBufferFilePath; // content key to file name in the buffer folder
    NBText strBufferFilePath;
    uint64_t ullUsedBufferSize = 0;
    bool bIsNoClean = false;
    int32_t uFileType = 0;
};

class NBThumbnailData : public NBRecord
{
  public:
    NBTextMap dicThumbnailName; // local task id ("%u") to thumbnail file name
};

class NBUploadData : public NBRecord
{
  public:
    NBText strPicName;
    uint64_t ullFileSize = 0;
    NBText strURL;
    NBText strPath;
    NBText strNodeId;
    NBText strTransactionId;
    int32_t iStatus = 0;
    int32_t iProgress = 0;
    int32_t iSpeed = 0;
    NBText strCid;
    std::shared_ptr<const fnd::Data> dData; // shared, not copied
};
