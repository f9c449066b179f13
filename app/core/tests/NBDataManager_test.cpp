// The data manager and the records' own rules: lists present from start,
// texts copied and lists shared, the passcode and player-guide flags, the
// report record's initial values, the play record's reset, the lazily
// built screenshot URLs and the observable properties.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NBCoreServices.h"
#include "NBDataManager.h"
#include "fnd_user_defaults.h"
#include "temp_dir.h"

namespace
{

// Answers from a plain field, so a test can change the stored state between two calls and see
// whether the record asks again or remembers an earlier answer.
class FakePasscodeStore : public NBPasscodeStore
{
  public:
    bool existPassWord() override { return stored; }
    bool stored = false;
};

// Stands in for the thumbnail module: it derives the URL from the gcid alone and logs each
// request, so a test can count requests as well as check their arguments.
class FakeThumbnails : public NBThumbnailUrlSource
{
  public:
    NBText thumbnailUrlByGcid(const NBText &gcid, const NBText &cid, uint32_t width,
                              uint32_t height) override
    {
        // An absent gcid or cid is logged as "-". A request for "G1" and "C1" at 188 by 134
        // therefore reads "G1|C1|188x134", which is the form the screenshot test compares with.
        asked.push_back(gcid.value_or("-") + "|" + cid.value_or("-") + "|" + std::to_string(width) +
                        "x" + std::to_string(height));
        // Without a gcid the answer is either no text or an empty text, as the flag chooses. The
        // records have to treat both as "no URL yet", so the screenshot test runs through both.
        if (!gcid || gcid->empty())
            return answerEmptyAsNone ? NBText() : NBText("");
        return "http://img.test/" + *gcid;
    }
    std::vector<std::string> asked;
    bool answerEmptyAsNone = false;
};

// Every test gets a new fixture from the framework, and with it a new manager. The defaults path
// and the two services are process-wide, so they are set and undone by hand.
class DataManagerTest : public ::testing::Test
{
  protected:
    // The player-guide test begins by expecting a flag that was never stored, so the shared
    // defaults have to point into this test's own directory before the body runs.
    void SetUp() override { fnd::UserDefaults::setStandardPath(dir.file("defaults.archive")); }
    void TearDown() override
    {
        // The services outlive the fixture. A fake left installed would reach the next test, and
        // the "no store: no passcode" check would then depend on the order in which the tests run.
        NBCoreServices::setPasscodeStore(nullptr);
        NBCoreServices::setThumbnailUrlSource(nullptr);
        fnd::UserDefaults::setStandardPath("");
    }

    TempDir dir;
    NBDataManager manager;
};

// Works for lists and maps alike, as it needs just a pointer-like value and empty(). ASSERT_TRUE
// leaves this helper before a null pointer is dereferenced, but not the calling test, so one
// missing list doesn't hide the results for those after it.
template <typename L> void expect_empty(const L &list, const char *name)
{
    ASSERT_TRUE(list) << name << " exists";
    EXPECT_TRUE(list->empty()) << name;
}

TEST_F(DataManagerTest, EveryListAndMapExistsAndIsEmptyFromStart)
{
    expect_empty(manager.walkboxData->marWalkboxList, "marWalkboxList");
    expect_empty(manager.walkboxData->marFailedList, "marFailedList");
    expect_empty(manager.localData->marTaskList, "marTaskList");
    expect_empty(manager.localData->marRunningTaskIndexList, "marRunningTaskIndexList");
    expect_empty(manager.bufferData->dicBufferFilePath, "dicBufferFilePath");
    expect_empty(manager.thumbnailData->dicThumbnailName, "dicThumbnailName");
    expect_empty(manager.vaveriData->marVaveriList, "marVaveriList");
    expect_empty(manager.vaveriData->marSubFileList, "vaveri marSubFileList");
    expect_empty(manager.vaveriData->marNormalVaveriList, "marNormalVaveriList");
    expect_empty(manager.vaveriData->marOverdueVaveriList, "marOverdueVaveriList");
    // All six lists of the detection record.
    expect_empty(manager.detectData->marDetectHistoryList, "marDetectHistoryList");
    expect_empty(manager.detectData->marDetectResourceIDList, "marDetectResourceIDList");
    expect_empty(manager.detectData->marDetectQuicklinkList, "marDetectQuicklinkList");
    expect_empty(manager.detectData->marDetectResourceList, "marDetectResourceList");
    expect_empty(manager.detectData->marDetectRecommendedUrlList, "marDetectRecommendedUrlList");
    expect_empty(manager.detectData->marDetectForbidenUrlList, "marDetectForbidenUrlList");
    expect_empty(manager.vodData->marVodList, "marVodList");
    expect_empty(manager.vodData->mdicVodListIndexForIndexPath, "mdicVodListIndexForIndexPath");
    expect_empty(manager.vodData->mdicRowsForSection, "mdicRowsForSection");
    expect_empty(manager.vodData->marSubFileList, "vod marSubFileList");
    expect_empty(manager.playData->marSubTitles, "marSubTitles");
    expect_empty(manager.playData->marLocalSubTitles, "marLocalSubTitles");
    expect_empty(manager.playData->marBigScreenSnptUrl, "marBigScreenSnptUrl");
    expect_empty(manager.wirelessShareData->marWirelessShareHostList, "marWirelessShareHostList");
    expect_empty(manager.wirelessShareData->marWirelessShareFileList, "marWirelessShareFileList");
    // Each list is a list of its own.
    EXPECT_NE(static_cast<const void *>(manager.vaveriData->marVaveriList.get()),
              static_cast<const void *>(manager.vaveriData->marNormalVaveriList.get()));
    EXPECT_EQ(manager.userData->enumLoginState, NBLoginStateLoggedOut);
}

TEST_F(DataManagerTest, TextsAreCopiedAndListsShared)
{
    // The source string is changed after the assignment; a record that merely referred to it would
    // then read "first changed".
    std::string name = "first";
    manager.userData->strUsername = name;
    name += " changed";
    EXPECT_EQ(manager.userData->strUsername, "first");

    // The element is added through the local pointer after the assignment, so a size of 1 seen
    // through the record shows that both refer to one list object.
    auto list = nb_newList<std::shared_ptr<NBVaveriCellData>>(4);
    manager.vaveriData->marVaveriList = list;
    list->push_back(std::make_shared<NBVaveriCellData>());
    EXPECT_EQ(manager.vaveriData->marVaveriList->size(), 1u);

    // The play record's info hash outlives the history it came from.
    auto item = std::make_shared<NBVodCellData>();
    item->strInfoHash = "ABCDEF";
    manager.vodData->marVodList->push_back(item);
    manager.playData->strInfoHash = item->strInfoHash;
    // Clearing the list and then dropping the local pointer releases the history item, so the hash
    // read afterwards has to be the play record's own text.
    manager.vodData->marVodList->clear();
    item.reset();
    EXPECT_EQ(manager.playData->strInfoHash, "ABCDEF");
}

TEST_F(DataManagerTest, ThePasscodeFlagAsksTheStoreAtEveryCall)
{
    EXPECT_FALSE(manager.appData->existPrivPassword()) << "no store: no passcode";
    auto store = std::make_shared<FakePasscodeStore>();
    NBCoreServices::setPasscodeStore(store);
    // The answer changes while the same store object stays installed. A value cached at
    // installation or at the first read would fail one of the checks below. Both accessors are
    // checked in each state because they have to agree.
    store->stored = true;
    EXPECT_TRUE(manager.appData->existPrivPassword());
    EXPECT_TRUE(manager.appData->bExistPrivPassword());
    store->stored = false;
    EXPECT_FALSE(manager.appData->existPrivPassword());
    EXPECT_FALSE(manager.appData->bExistPrivPassword());
}

// Reading the flag also changes it: a yes is used up by the read that returns it. Each expectation
// below is therefore a step of the sequence, and removing or reordering one changes the results of
// those that follow.
TEST_F(DataManagerTest, ThePlayerGuideFlagAnswersYesOnceAfterEachSet)
{
    auto &app = *manager.appData;
    EXPECT_TRUE(app.bPlayerFirstStart()) << "never stored";
    EXPECT_FALSE(app.bPlayerFirstStart());
    EXPECT_FALSE(app.bPlayerFirstStart());
    app.setBPlayerFirstStart(true);
    EXPECT_TRUE(app.bPlayerFirstStart());
    EXPECT_FALSE(app.bPlayerFirstStart());
    app.setBPlayerFirstStart(false);
    EXPECT_FALSE(app.bPlayerFirstStart());
    // The flag lives in the defaults file, not in the record.
    fnd::UserDefaults fresh(dir.file("defaults.archive"));
    // A second defaults object on the same file sees just what was written there. Comparing with
    // an explicit false also tells a stored false from a missing key, which the record would
    // answer with yes.
    EXPECT_EQ(fresh.objectForKey("playerFirstStart"), fnd::Value(false));
}

TEST_F(DataManagerTest, TheReportRecordStartsWithExactlySevenFieldsAtMinusOne)
{
    const NBReportData &r = *manager.reportData;
    // Naming the fields one by one fixes which of them start at -1; the list after it does the
    // same for zero, so moving a field from one group to the other fails here.
    const std::vector<int32_t> minus_one = {r.iNumber,         r.iUserChoice, r.iSearhEngine,
                                            r.iTaskState,      r.iUrlLevel,   r.iActionPromoter,
                                            r.iActionFileIndex};
    for (int32_t v : minus_one)
        EXPECT_EQ(v, -1);
    // Fields of different widths are widened to one type so that a single loop can compare them.
    // The casts are needed because a braced list refuses a narrowing conversion.
    const std::vector<int64_t> zero = {r.bInBT,
                                       r.iActionParam1,
                                       r.iActionParam2,
                                       r.iActionParam3,
                                       static_cast<int64_t>(r.ullVaveriTaskId),
                                       static_cast<int64_t>(r.ullFileSize),
                                       r.uActionId,
                                       r.lResult,
                                       r.llTotalMovieTime,
                                       r.iInterruptBufferCount,
                                       r.iDragBufferCount,
                                       r.iForegroundBufferCount,
                                       r.iLevelSwitchBufferCount};
    for (int64_t v : zero)
        EXPECT_EQ(v, 0);
    for (float f :
         {r.fTotalPlayTime, r.fTotalLoadTime, r.fFirstBufferTime, r.fTotalInterruptBufferTime,
          r.fTotalDragBufferTime, r.fTotalForegroundBufferTime, r.fTotalLevelSwitchBufferTime,
          r.fTotalWifiTime, r.fTotalWWANTime, r.fDownloadSpeedAtBuffering})
        EXPECT_EQ(f, 0.0f);
    EXPECT_FALSE(r.bJustStart);
    EXPECT_FALSE(r.user_data);
    // Absent is required here, not merely empty: an NBText that holds "" converts to true and
    // would fail.
    for (const NBText *t : {&r.strURL, &r.strPath, &r.strName, &r.strKey})
        EXPECT_FALSE(*t);
}

TEST_F(DataManagerTest, ResetClearsTheItemAndKeepsListsAndSessionValues)
{
    NBPlayData &p = *manager.playData;
    // The list pointers are kept from before the reset, so the later comparison can tell a list
    // emptied in place from one replaced by a new object. Other holders of the pointer would miss
    // a replacement.
    auto subtitles = p.marSubTitles;
    auto shots = p.marBigScreenSnptUrl;
    // The fields checked after the reset get a value other than their starting one first;
    // otherwise a field that the reset skips would pass unnoticed.
    p.strOrignUrl = "bt://HASH/3";
    p.strLocalUrl = "/a.mkv";
    p.strHighUrl = p.strNormalUrl = p.strCurrentUrl = "http://v.test/1";
    p.strVideoName = p.strBtTaskName = p.strGcid = p.strCid = p.strVodServerHost =
        p.strBtOriginUrl = "x";
    p.ullUrlHash = 9;
    p.iTransWaitTime = p.iVideoStartTime = p.iVideoEndTime = 5;
    p.fVideoTotalTime = p.fVideoCurrentTime = 3.5f;
    p.bIsBt = p.bTransWaitOver24Hours = true;
    p.uBtIndex = p.uSelectedSubtileIndex = 2;
    p.ullFileSize = 77;
    p.movieType = MovieKindLocal;
    p.iPlayType = PlayTypeLanShare;
    p.strCookie = "cookie";
    p.ullNormalSize = 1;
    p.ullHighSize = 2;
    p.ullCurrentSize = 3;
    p.strInfoHash = "HASH";
    p.uVodTaskId = 0xA0000001u;
    p.marSubTitles->push_back(std::make_shared<NBPlayDataSubTitle>());
    p.marBigScreenSnptUrl->push_back("http://shot.test/1");
    p.marLocalSubTitles->push_back(std::make_shared<NBPlayDataSubTitle>());

    p.resetProperties();

    EXPECT_EQ(p.marSubTitles, subtitles) << "the same list object";
    EXPECT_EQ(p.marBigScreenSnptUrl, shots);
    EXPECT_TRUE(p.marSubTitles->empty());
    EXPECT_TRUE(p.marBigScreenSnptUrl->empty());
    for (const NBText *t : {&p.strOrignUrl, &p.strLocalUrl, &p.strHighUrl, &p.strNormalUrl,
                            &p.strVideoName, &p.strBtTaskName, &p.strGcid, &p.strCid,
                            &p.strCurrentUrl, &p.strVodServerHost, &p.strBtOriginUrl})
        EXPECT_FALSE(*t);
    EXPECT_EQ(p.ullUrlHash, 0u);
    // Each of the three was 5 and can only stay 5 or drop to 0, so a sum of 0 proves that all were
    // reset; one skipped field would give 5.
    EXPECT_EQ(p.iTransWaitTime + p.iVideoStartTime + p.iVideoEndTime, 0);
    EXPECT_EQ(p.fVideoTotalTime, 0.0f);
    EXPECT_EQ(p.fVideoCurrentTime, 0.0f);
    EXPECT_FALSE(p.bIsBt || p.bTransWaitOver24Hours);
    EXPECT_EQ(p.uBtIndex + p.uSelectedSubtileIndex, 0u);
    EXPECT_EQ(p.ullFileSize, 0u);
    EXPECT_EQ(p.movieType, MovieKindOnline);
    EXPECT_EQ(p.iPlayType, PlayTypeCloud);
    // Kept for the opening code.
    EXPECT_EQ(p.strCookie, "cookie");
    // The sizes were 1, 2 and 3. Losing any one to the reset would bring the sum down to 5, 4 or
    // 3.
    EXPECT_EQ(p.ullNormalSize + p.ullHighSize + p.ullCurrentSize, 6u);
    EXPECT_EQ(p.strInfoHash, "HASH");
    EXPECT_EQ(p.uVodTaskId, 0xA0000001u);
    // The local subtitles survive, unlike marSubTitles, which was filled in the same way and is
    // expected empty above.
    EXPECT_EQ(p.marLocalSubTitles->size(), 1u);
}

TEST_F(DataManagerTest, ScreenshotUrlsAreBuiltOnFirstReadAndAnEmptyAnswerIsAskedAgain)
{
    auto thumbnails = std::make_shared<FakeThumbnails>();
    NBCoreServices::setThumbnailUrlSource(thumbnails);

    for (bool none : {false, true}) {
        thumbnails->answerEmptyAsNone = none;
        thumbnails->asked.clear();
        // A new record in each round, so no result of the first round can affect the second.
        NBVaveriCellData no_gcid;
        EXPECT_FALSE(no_gcid.strSmallShotUrl());
        EXPECT_FALSE(no_gcid.strSmallShotUrl());
        EXPECT_EQ(thumbnails->asked.size(), 2u) << "asked again at every read";
    }

    thumbnails->asked.clear();
    NBVaveriCellData offline;
    offline.strGcidHex = "G1";
    offline.strCidHex = "C1";
    EXPECT_EQ(offline.strSmallShotUrl(), "http://img.test/G1");
    // The second read must come from the record: the log compared below has a single entry for G1.
    EXPECT_EQ(offline.strSmallShotUrl(), "http://img.test/G1");
    // The record types keep their gcid and cid under different member names, yet each has to pass
    // them on in the same order and ask for the same size.
    NBLocalCellData local;
    local.strGcid = "G2";
    local.strCID = "C2";
    EXPECT_EQ(local.strThumPath(), "http://img.test/G2");
    NBVodCellData history;
    history.strGcid = "G3";
    history.strCid = "C3";
    EXPECT_EQ(history.strSmallShotUrl(), "http://img.test/G3");
    EXPECT_EQ(thumbnails->asked,
              (std::vector<std::string>{"G1|C1|188x134", "G2|C2|188x134", "G3|C3|188x134"}));

    // A local thumbnail path set by the local logic is kept as it is.
    NBLocalCellData with_file;
    // A gcid is present, so a request would be possible; the path set by hand is what prevents it,
    // and the log stays at three entries.
    with_file.strGcid = "G4";
    with_file.setStrThumPath("/caches/nimbraHD/thumbnail/4.png");
    EXPECT_EQ(with_file.strThumPath(), "/caches/nimbraHD/thumbnail/4.png");
    EXPECT_EQ(thumbnails->asked.size(), 3u);

    // Without a thumbnail module nothing is built.
    NBCoreServices::setThumbnailUrlSource(nullptr);
    NBVodCellData alone;
    // With the gcid set, the removed source is the one reason left for the missing URL.
    alone.strGcid = "G5";
    EXPECT_FALSE(alone.strSmallShotUrl());
}

TEST_F(DataManagerTest, ObservablePropertiesTellEverySet)
{
    std::vector<int32_t> counts;
    // The second argument is the value just set. The callbacks in this test refer to locals of its
    // body while the manager belongs to the fixture and outlives them, so nothing may set these
    // properties after the body ends.
    manager.localData->iDownloadUnfinishedTaskCount.addObserver(
        [&](const int32_t &, const int32_t &n) { counts.push_back(n); });
    manager.localData->iDownloadUnfinishedTaskCount.set(2);
    manager.localData->iDownloadUnfinishedTaskCount.set(2);
    manager.localData->iDownloadUnfinishedTaskCount.set(0);
    // The repeated 2 has to appear twice: a set that stores an equal value still notifies, so
    // observers can rely on one call for each set.
    EXPECT_EQ(counts, (std::vector<int32_t>{2, 2, 0}));

    int detecting = 0, quicklinks = 0;
    manager.detectData->bLogicDetecting.addObserver(
        [&](const bool &, const bool &) { ++detecting; });
    manager.detectData->uQuicklinkCount.addObserver(
        [&](const uint32_t &, const uint32_t &) { ++quicklinks; });
    manager.detectData->bLogicDetecting.set(true);
    manager.detectData->bLogicDetecting.set(true);
    manager.detectData->uQuicklinkCount.set(3);
    manager.detectData->uQuicklinkCount.set(3); // same length stored again
    EXPECT_EQ(detecting, 2);
    EXPECT_EQ(quicklinks, 2);
    EXPECT_TRUE(manager.detectData->bLogicDetecting.get());
}

} // namespace
