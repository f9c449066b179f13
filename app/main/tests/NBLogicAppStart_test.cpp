// The start-up facts without the engine: versions and first-use flags, the
// settings that are on unless stored off, the channel id, the buffer and
// thumbnail maps, the Dolby switch handed to the player, the browser lists'
// re-fetch delays on the virtual clock, and the token upload's address.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "NBLogicAPNS.h"
#include "NBLogicApp.h"
#include "NBLogicCenter.h"
#include "NBModularManager.h"
#include "NBReply.h"
#include "NBServiceAddress.h"
#include "NBSupportCore.h"
#include "fnd_clock.h"
#include "fnd_dispatch.h"
#include "fnd_file_manager.h"
#include "fnd_notification.h"
#include "fnd_run_loop.h"
#include "fnd_user_defaults.h"
#include "scratch_home.h"
#include "temp_dir.h"
#include "ui_bundle.h"
#include "zeb_ffdec.h"

namespace
{

class StartFacts : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        use_scratch_home(home_);
        ui::Bundle::setMainPath(package_.path());
        const auto &core = NBSupportCore::shareSupportCore();
        core->dataManager = std::make_shared<NBDataManager>();
        core->logicLayer = std::make_shared<NBLogicCenter>();
        core->modularManager = std::make_shared<NBModularManager>();
        data_ = core->dataManager;
        app_ = core->logicLayer->appLogic;
    }
    void TearDown() override
    {
        // The next test of the program starts without this centre.
        const auto &core = NBSupportCore::shareSupportCore();
        core->logicLayer.reset();
        core->modularManager.reset();
        fnd::RunLoop::main().reset();
        fnd::clockUseVirtual(false);
        ui::Bundle::setMainPath(".");
    }
    fnd::UserDefaults &defaults() { return fnd::UserDefaults::standard(); }

    TempDir home_, package_;
    std::shared_ptr<NBDataManager> data_;
    std::shared_ptr<NBLogicApp> app_;
};

TEST_F(StartFacts, VersionsDecideFirstUseAndUpgrade)
{
    const std::string current = NBLogicApp::getAppVersion();
    struct Case {
        const char *stored; // nullptr: none
        bool firstUsed, upgrade;
    } cases[] = {{nullptr, true, false}, {"2.0", true, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "none");
        fnd::removeItem(defaults().path());
        defaults().reload();
        if (c.stored)
            defaults().setObject("appVersion", fnd::Value(c.stored));
        app_->getAppInfo();
        EXPECT_EQ(data_->appData->bFirstUsed, c.firstUsed);
        EXPECT_EQ(data_->appData->bUpgradeInstall, c.upgrade);
        EXPECT_EQ(data_->appData->strLastAppVersion,
                  c.stored ? std::optional<std::string>(c.stored) : std::nullopt);
        EXPECT_EQ(defaults().stringForKey("appVersion"), current);
        for (const char *key : {"FirstShowRootView", "FirstShowVaveriView", "FirstShowDetectView"})
            EXPECT_TRUE(defaults().boolForKey(key)) << key;
    }

    // The same version again: neither flag, and the guides stay as they are.
    defaults().setObject("FirstShowRootView", fnd::Value(false));
    app_->getAppInfo();
    EXPECT_FALSE(data_->appData->bFirstUsed);
    EXPECT_FALSE(data_->appData->bUpgradeInstall);
    EXPECT_FALSE(defaults().boolForKey("FirstShowRootView"));
}

TEST_F(StartFacts, SwitchesAreOnUnlessStoredOff)
{
    app_->getAppInfo();
    EXPECT_TRUE(data_->appData->b3GProtected);
    EXPECT_TRUE(data_->appData->bWebStringFilterEnable);
    EXPECT_TRUE(defaults().boolForKey("3GProtect"));
    EXPECT_EQ(data_->appData->defaultAppSearchEngine, 0);

    defaults().setObject("3GProtect", fnd::Value(false));
    app_->saveAppSearchEngine(2);
    app_->getAppInfo();
    EXPECT_FALSE(data_->appData->b3GProtected);
    EXPECT_TRUE(data_->appData->bWebStringFilterEnable);
    EXPECT_EQ(data_->appData->defaultAppSearchEngine, 2);
}

TEST_F(StartFacts, TheChannelIdComesFromThePackage)
{
    app_->getChannelId();
    EXPECT_EQ(data_->appData->strChannelId.value_or(""), "0x21200001");
    package_.write("nimbra_channelid.txt", "0x21200077");
    app_->getChannelId();
    EXPECT_EQ(data_->appData->strChannelId.value_or(""), "0x21200077");
}

TEST_F(StartFacts, TheBufferMapIsLoadedAndItsFoldersMeasured)
{
    // No stored map: the empty map stays and nothing is measured.
    home_.write("Library/Caches/nimbraHD/buffer/a.pdf", std::string(1000, 'a'));
    ASSERT_TRUE(app_->getBufferDictionary().isNull());
    EXPECT_TRUE(data_->bufferData->dicBufferFilePath->empty());
    EXPECT_EQ(data_->bufferData->ullUsedBufferSize, 0u);
    EXPECT_EQ(*data_->appData->strBufferPath, home_.file("Library/Caches/nimbraHD/buffer"));

    // A stored map (its entries that are no texts are dropped), measured
    // with the engine's play cache.
    data_->appData->strGqmVodCachePath = home_.file("Documents/nimbraHD/vodCache");
    home_.write("Documents/nimbraHD/vodCache/x/piece", std::string(234, 'v'));
    defaults().setObject(
        "bufferDictionary",
        fnd::Value(fnd::Dictionary{{"k1", fnd::Value("a.pdf")}, {"k2", fnd::Value(int64_t(7))}}));
    defaults().setObject("thumbnailDictionary",
                         fnd::Value(fnd::Dictionary{{"12", fnd::Value("12.png")}}));
    ASSERT_TRUE(app_->getBufferDictionary().isNull());
    ASSERT_TRUE(app_->getThumbnailDictionary().isNull());
    EXPECT_EQ(*data_->bufferData->dicBufferFilePath,
              (std::map<std::string, std::string>{{"k1", "a.pdf"}}));
    // As du -sb counts them: the files and the folder inside the cache.
    struct stat folder {
    };
    ASSERT_EQ(stat(home_.file("Documents/nimbraHD/vodCache/x").c_str(), &folder), 0);
    EXPECT_EQ(data_->bufferData->ullUsedBufferSize, 1234u + static_cast<uint64_t>(folder.st_size));
    EXPECT_EQ(*data_->thumbnailData->dicThumbnailName,
              (std::map<std::string, std::string>{{"12", "12.png"}}));

    // A folder that cannot be made leaves the path absent.
    fnd::removeItem(home_.file("Library/Caches/nimbraHD/thumbnail"));
    home_.write("Library/Caches/nimbraHD/thumbnail", "a file in the way");
    data_->appData->strThumbnailPath.reset();
    fnd::Value error = app_->getThumbnailDictionary();
    ASSERT_TRUE(NBError::isError(error));
    EXPECT_EQ(error.asError().code, -2);
    EXPECT_FALSE(data_->appData->strThumbnailPath);
}

TEST_F(StartFacts, TheDolbySwitchReachesThePlayer)
{
    data_->appData->bDisableDolby = true;
    app_->responseGetDisableDolby(fnd::Value());
    EXPECT_EQ(zeb_disable_dolby.load(), 1);
    data_->appData->bDisableDolby = false;
    app_->responseGetDisableDolby(NBError::errorWithDomain(kNBInterfaceErrorDomain, -1, "x"));
    EXPECT_EQ(zeb_disable_dolby.load(), 1); // an error changes nothing
    app_->responseGetDisableDolby(fnd::Value());
    EXPECT_EQ(zeb_disable_dolby.load(), 0);
}

TEST_F(StartFacts, EachListAnswerSchedulesOneFetchAtItsDelay)
{
    fnd::clockUseVirtual(true);
    int posted = 0;
    fnd::NotificationCenter::defaultCenter().addObserver(
        &posted, "rspGetRecommendUrl:", [&](const fnd::Notification &) { posted++; });
    fnd::Value failure = NBError::errorWithDomain(kNBInterfaceErrorDomain, -1, "网络拉取XML失败！");
    using Answer = void (NBLogicApp::*)(const fnd::Value &);
    for (Answer answer :
         {&NBLogicApp::responseGetRecommendedUrl, &NBLogicApp::responseGetBlacklistUrl,
          &NBLogicApp::responseGetFilterStrings}) {
        for (bool failed : {true, false}) {
            SCOPED_TRACE(failed ? "failure" : "success");
            int64_t delay_ms = (failed ? 300 : 172800) * int64_t(1000);
            ((*app_).*answer)(failed ? failure : fnd::Value());
            ASSERT_EQ(fnd::RunLoop::main().timerCount(), 1u);
            fnd::RunLoop::main().advance(delay_ms - 1);
            EXPECT_EQ(fnd::RunLoop::main().timerCount(), 1u);
            fnd::RunLoop::main().advance(1);
            // The fetch went out (to no configured host) and its failure
            // came back with exactly one next fetch.
            EXPECT_TRUE(
                fnd::RunLoop::main().runUntil([] { return fnd::dispatchGlobalBusy() == 0; }, 20));
            fnd::RunLoop::main().runPending();
            EXPECT_EQ(fnd::RunLoop::main().timerCount(), 1u);
            fnd::RunLoop::main().reset();
        }
    }
    // Only the recommended sites are announced: the two answers given here
    // and the failures of the two fetches they scheduled.
    EXPECT_EQ(posted, 4);
    fnd::NotificationCenter::defaultCenter().removeObserver(&posted);
}

TEST_F(StartFacts, TheTokenUploadCarriesEncodedValues)
{
    defaults().setObject(kNBConfigHostKey, fnd::Value("http://127.0.0.1:9"));
    EXPECT_EQ(NBAPNSInterface::deviceTokenUploadUrl(), ""); // no token, no upload
    data_->deviceData->strDeviceToken = "1a2b";
    data_->deviceData->strPeerId = "ABCDEF0123456789";
    data_->deviceData->strSystemVersion = "7.1 beta&x=1";
    data_->appData->strAppVersion = "0.1";
    EXPECT_EQ(NBAPNSInterface::deviceTokenUploadUrl(),
              "http://127.0.0.1:9/reportToken?uid=0&pid=ABCDEF0123456789&dt=1a2b"
              "&iv=7.1%20beta%26x%3D1&av=0.1&type=2");
}

} // namespace
