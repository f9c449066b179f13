// The passcode store keeps no passcode in the user defaults: only a salted
// digest, different at every save, that checks the passcode.
#include <gtest/gtest.h>

#include "NBLogicCenter.h"
#include "NBLogicPrivPassword.h"
#include "NBLogicReport.h"
#include "NBReportRecord.h"
#include "NBSupportCore.h"
#include "fnd_user_defaults.h"
#include "temp_dir.h"

namespace
{

TEST(PrivPassword, OnlyASaltedDigestIsStoredAndItChecksThePasscode)
{
    TempDir dir;
    fnd::UserDefaults::setStandardPath(dir.file("defaults.archive"));
    fnd::UserDefaults &defaults = fnd::UserDefaults::standard();
    defaults.reload();
    defaults.removeObjectForKey("privatePassWord");
    NBLogicPrivPassword store;

    EXPECT_FALSE(store.existPassWord());
    EXPECT_FALSE(store.checkPassWord(""));
    ASSERT_TRUE(store.savePassWord("4711"));
    std::string first = defaults.stringForKey("privatePassWord");
    EXPECT_EQ(first.find("4711"), std::string::npos);
    EXPECT_EQ(read_whole_file(dir.file("defaults.archive")).find("4711"), std::string::npos);
    EXPECT_TRUE(store.existPassWord());
    EXPECT_TRUE(store.checkPassWord("4711"));
    for (const char *wrong : {"4712", "", "47110", "4711 "})
        EXPECT_FALSE(store.checkPassWord(wrong)) << wrong;

    ASSERT_TRUE(store.savePassWord("4711"));
    EXPECT_NE(defaults.stringForKey("privatePassWord"), first); // a new salt each time
    EXPECT_TRUE(store.checkPassWord("4711"));

    // A value of an older or damaged store is set, but matches nothing.
    for (const char *stored :
         {"4711", "pbkdf2-sha256$0$AAAA$AAAA", "pbkdf2-sha256$99999999$AAAA$AAAA",
          "pbkdf2-sha256$1000$@@$@@", "md5$1$AAAA$AAAA"}) {
        defaults.setObject("privatePassWord", fnd::Value(stored));
        EXPECT_TRUE(store.existPassWord());
        EXPECT_FALSE(store.checkPassWord("4711")) << stored;
    }
    store.clearPassWord();
    EXPECT_FALSE(store.existPassWord());
}

TEST(PrivPassword, EachUseIsRecordedForTheStatistics)
{
    TempDir dir;
    fnd::UserDefaults::setStandardPath(dir.file("defaults.archive"));
    const auto &core = NBSupportCore::shareSupportCore();
    core->dataManager = std::make_shared<NBDataManager>();
    core->logicLayer = std::make_shared<NBLogicCenter>();
    const NBDataManager &data = *core->dataManager;
    data.deviceData->strPeerId = "0123456789ABCDEF";
    data.deviceData->strSystemVersion = "6.1";
    data.appData->strAppVersion = "1.5";
    data.appData->strChannelId = "0x21200001";
    // The passcode event's u7 and u8 of each record made.
    std::vector<std::string> uses;
    core->logicLayer->reportLogic->setSender([&](const NBReportRecord &r) {
        if (r.get(0) == std::optional<std::string>("nb_ipad_privacy_password"))
            uses.push_back(r.get(7).value_or("-") + "," + r.get(8).value_or("-"));
    });
    NBLogicPrivPassword store;

    EXPECT_FALSE(store.checkPassWord("1234")); // nothing stored: a wrong check
    ASSERT_TRUE(store.savePassWord("1234"));
    EXPECT_TRUE(store.checkPassWord("1234"));
    store.clearPassWord();
    EXPECT_EQ(uses, (std::vector<std::string>{"0,1", "1,0", "0,0", "2,0"}));
    core->logicLayer.reset();
}

} // namespace
