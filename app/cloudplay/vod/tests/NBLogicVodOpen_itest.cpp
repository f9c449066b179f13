// Opening a cloud-play video on the virtual clock: the position request at
// once and the play URLs 0.4 s later, the hub's ids when the gcid is
// missing (and no request before them), the URL slots, ".qv" files from
// the public play host, the transcoding check with its waits, the bounded
// not-ready chain, a cancel at every step, the position record and the
// subtitles with their cache. The engine is a stand-in answering when the
// test says; the cloud-play API is the simulator's.
#include "vod_fixture.h"

namespace
{

// Two different ids of 40 hexadecimal digits, so a gcid and cid passed in the wrong order would
// show. The subtitle test also uses kCid as the gcid of another video.
constexpr const char *kGcid = "0123456789ABCDEF0123456789ABCDEF01234567";
constexpr const char *kCid = "89ABCDEF0123456789ABCDEF0123456789ABCDEF";

// Builds the engine's play-URL answer. Slot i gets the size 100 * (i + 1), even when its URL is
// empty, so a size seen in the play record tells which slot it was read from. Slots not given keep
// their defaults, and URLs past the fourth are dropped.
NBVodUrlAnswer urls(int32_t result, std::vector<std::string> slotUrls = {})
{
    NBVodUrlAnswer a;
    a.result = result;
    for (size_t i = 0; i < slotUrls.size() && i < 4; ++i) {
        a.slots[i].url = slotUrls[i];
        a.slots[i].size = 100 * (i + 1);
    }
    return a;
}

// Drives an open by hand: item() sets up the history, open() brings it to the point where the
// engine has been asked, and the test then calls answerUrl or answerHub and settles. Answers heard
// pile up in posted_, so a test that opens more than once clears it to count one open's answers
// alone.
class VodOpen : public VodFixture
{
  protected:
    // One history item; gcid and cid as given (none: absent).
    void item(const char *name, const char *source, const char *gcid = kGcid,
              const char *cid = kCid)
    {
        // Each call replaces the whole history list, so the new item is at index 0. The hash 555
        // is the key the position replies use, and 2048 is the size expected in the play-URL
        // request.
        auto cell = std::make_shared<NBVodCellData>();
        cell->strFileName = std::string(name);
        cell->strOrignUrl = std::string(source);
        if (gcid)
            cell->strGcid = std::string(gcid);
        if (cid)
            cell->strCid = std::string(cid);
        cell->ullUrlHash = 555;
        cell->ullFileSize = 2048;
        vodData().marVodList = nb_newList<std::shared_ptr<NBVodCellData>>(1);
        vodData().marVodList->push_back(cell);
    }
    // Opens item 0 and lets the 0.4 s pass.
    void open()
    {
        // The settle comes first so that the position request is answered before the clock moves.
        vod().reqOpenVodVideo(0, false, 0);
        settle();
        advance(400);
    }
    size_t opened() { return heard("rspVodOpenVideo:").size(); }
};

} // namespace

// Follows one open from start to end. The position answer for hash 555 arrives before the play
// URLs are asked for, and the query's "555_0" is that hash with file index 0, as the item is no BT
// file.
TEST_F(VodOpen, KnownIdsPlayAfterTheDelay)
{
    item("a.mp4", "http://site.test/a.mp4");
    simulator("/sim/vod/positions", R"({"555": {"last_play_pos": 61}})");
    vod().reqOpenVodVideo(0, false, 0);
    settle();
    EXPECT_EQ(play().iVideoStartTime, 61);
    EXPECT_TRUE(only("rspQueryPlayPos:").isNull());
    EXPECT_EQ(simRequests("/req_last_play_pos")[0]["query"].asString(),
              "userid=4242&query_list=555_0");
    // 399 ms and then 1 ms pin the delay to 400 ms: a request sent early fails the first check, a
    // late one the second.
    advance(399);
    EXPECT_TRUE(engine_->urlCalls.empty());
    advance(1);
    ASSERT_EQ(engine_->urlCalls.size(), 1u);
    EXPECT_EQ(engine_->urlCalls[0].gcid, kGcid);
    EXPECT_EQ(engine_->urlCalls[0].cid, kCid);
    EXPECT_EQ(engine_->urlCalls[0].size, 2048u);

    engine_->answerUrl(urls(0, {"http://cdn/n", "http://cdn/h"}));
    settle();
    ASSERT_TRUE(only("rspVodOpenVideo:").isNull());
    EXPECT_EQ(play().strNormalUrl, "http://cdn/n");
    EXPECT_EQ(play().ullNormalSize, 100u);
    EXPECT_EQ(play().strHighUrl, "http://cdn/h");
    EXPECT_EQ(play().strCookie, "vaveri=cookie");
    // A successful open also sends the add record, without a call to reqAddVodFile by the test.
    EXPECT_EQ(simState()["added"].size(), 1u);
    EXPECT_EQ(events_, (std::vector<int32_t>{33, 29, 28}));
}

// Shows what the normal URL falls back to when slot 0 is empty. Slot 2 lends only its URL, so the
// size stays slot 0's 100, while slot 3 brings its own 400. The slot 1 URL is not borrowed: in the
// last case the normal URL stays empty.
TEST_F(VodOpen, SlotFallbacks)
{
    struct Case {
        std::vector<std::string> slots;
        const char *normal;
        uint64_t normalSize;
    } cases[] = {
        {{"", "", "http://m1", ""}, "http://m1", 100}, // slot 2's URL, slot 0's size
        {{"", " ", "", "http://m2"}, "http://m2", 400},
        {{"", "http://h"}, "", 100},
    };
    for (const Case &c : cases) {
        posted_.clear();
        item("a.mp4", "http://site.test/a.mp4");
        open();
        engine_->answerUrl(urls(0, c.slots));
        settle();
        ASSERT_TRUE(only("rspVodOpenVideo:").isNull());
        EXPECT_EQ(play().strNormalUrl, c.normal);
        EXPECT_EQ(play().ullNormalSize, c.normalSize);
    }
}

// Three outcomes of the hub lookup: an error code is passed on in the interface domain, ids that
// are all zero end the open with code 10, and real ids lead on to the play-URL request.
TEST_F(VodOpen, MissingGcidWaitsForTheHub)
{
    struct Case {
        NBVodIdentity identity;
        const char *domain; // nullptr: the play-URL request follows
        int64_t code;
    } cases[3] = {};
    cases[0].identity.result = 5;
    cases[0].domain = kNBInterfaceErrorDomain;
    cases[0].code = 5;
    cases[1].domain = kNBGqmErrorDomain; // all-zero ids: "00000…"
    cases[1].code = 10;
    cases[2].identity.size = 4096;
    // One byte set in each id is enough to make it count as found; the bytes become upper-case
    // hexadecimal, so the request's gcid starts with "AB00".
    cases[2].identity.gcid[0] = 0xAB;
    cases[2].identity.cid[0] = 0xCD;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        posted_.clear();
        item("a.mp4", "http%3A%2F%2Fsite.test%2Fa%20b.mp4", nullptr, nullptr);
        // The engine's call lists are not emptied between cases, so the checks compare with the
        // count before this open.
        size_t urlCallsBefore = engine_->urlCalls.size();
        open();
        ASSERT_FALSE(engine_->hubCalls.empty());
        // The stored source is percent-encoded, and the hub must get it decoded.
        EXPECT_EQ(engine_->hubCalls.back().url, "http://site.test/a b.mp4");
        EXPECT_EQ(engine_->urlCalls.size(), urlCallsBefore) << "no request without a gcid";
        engine_->answerHub(c.identity);
        settle();
        if (c.domain) {
            expectCode(only("rspVodOpenVideo:"), c.domain, c.code);
            continue;
        }
        ASSERT_EQ(engine_->urlCalls.size(), urlCallsBefore + 1);
        EXPECT_EQ(engine_->urlCalls.back().gcid.substr(0, 4), "AB00");
        EXPECT_EQ(engine_->urlCalls.back().cid.substr(0, 4), "CD00");
        // The hub's size replaces the 2048 of the history item.
        EXPECT_EQ(engine_->urlCalls.back().size, 4096u);
        EXPECT_TRUE(heard("rspVodOpenVideo:").empty());
    }
}

// Play-URL codes 1 and 2, and code 0 with no URL in the slots, lead to the transcoding check,
// whose reply picks the final code. Status 1 gives 2, and a wait of -1 also sets the over-24-hours
// flag. Status 0 with an empty gcid in src_info gives 33 after a single round, unlike the bare
// status 0 of the next test.
TEST_F(VodOpen, TranscodingWaitsAndTheirFailures)
{
    struct Case {
        int32_t urlCode;
        const char *trans; // the transcoding check's "resp" fields
        int64_t code;
        bool over24Hours;
    } cases[] = {
        {1, R"({"status": 1, "trans_wait": 7200})", 2, false},
        {2, R"({"status": 1, "trans_wait": -1})", 2, true},
        {1, R"({"status": 0, "src_info": {"gcid": "", "cid": "C"}})", 33, false},
        {0, R"({"status": 1, "trans_wait": 30})", 2, false}, // all four slots empty
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.trans);
        posted_.clear();
        simulator("/sim/vod/trans", c.trans);
        item("a.mp4", "http://site.test/a.mp4");
        open();
        engine_->answerUrl(urls(c.urlCode));
        settle();
        EXPECT_TRUE(only("rspGetVodTransWait:").isNull());
        expectCode(only("rspVodOpenVideo:"), kNBGqmErrorDomain, c.code);
        EXPECT_EQ(play().bTransWaitOver24Hours, c.over24Hours);
    }
    // The cases share one source URL, so the last request stands for them: the URL goes
    // percent-encoded into the query and the referer is only its scheme and host.
    auto check = simRequests("/req_try_vod").back();
    EXPECT_EQ(check["query"].asString(),
              "ver=2.72&url=http%3A%2F%2Fsite.test%2Fa.mp4&video_name=a.mp4&userid=4242&vip=0"
              "&from=Rendolo&platform=1&sessionid=SESSION1");
    EXPECT_EQ(check["referer"].asString(), "http://site.test");
    EXPECT_EQ(check["cookie"].asString(), "sessionid=SESSION1; jumpkey=JUMP1; userid=4242");

    // A failed check, and other play-URL codes.
    posted_.clear();
    // A check whose reply cannot be read ends the open with 33 and not with the parser's own
    // error.
    simulator("/sim/vod/fault", R"({"path": "/req_try_vod", "kind": "notjson"})");
    open();
    engine_->answerUrl(urls(1));
    settle();
    expectCode(only("rspVodOpenVideo:"), kNBGqmErrorDomain, 33);
    // Other codes come back unchanged.
    for (int32_t code : {3, 4, 9}) {
        posted_.clear();
        open();
        engine_->answerUrl(urls(code));
        settle();
        expectCode(only("rspVodOpenVideo:"), kNBGqmErrorDomain, code);
    }
    posted_.clear();
    // No answerUrl follows: a non-zero status when the request is started ends the open by itself.
    engine_->status = 7;
    open();
    expectCode(only("rspVodOpenVideo:"), kNBGqmErrorDomain, 7);
}

// A status 0 without src_info makes the logic ask for the play URLs again. Each round posts its
// own wait answer, but the open is answered once, after the last round; without that bound a video
// that is never ready would be asked for endlessly.
TEST_F(VodOpen, NotReadyWithoutAWaitEndsAfterThreeRounds)
{
    simulator("/sim/vod/trans", R"({"status": 0})");
    item("a.mp4", "http://site.test/a.mp4");
    open();
    for (int round = 0; round < kNBVodMaxTransRounds; ++round) {
        ASSERT_EQ(engine_->urlCalls.size(), static_cast<size_t>(round + 1));
        EXPECT_TRUE(heard("rspVodOpenVideo:").empty());
        // Settling is enough to bring the next play-URL request: the clock is not advanced between
        // rounds.
        engine_->answerUrl(urls(1));
        settle();
    }
    expectCode(only("rspVodOpenVideo:"), kNBGqmErrorDomain, 33);
    EXPECT_EQ(engine_->urlCalls.size(), static_cast<size_t>(kNBVodMaxTransRounds));
    EXPECT_EQ(heard("rspGetVodTransWait:").size(), static_cast<size_t>(kNBVodMaxTransRounds));
}

// Code 1 would send another item to the transcoding check. Here the decoded source becomes the
// high URL, and the normal URL and the cookie stay empty.
TEST_F(VodOpen, QvFileOfThePublicHostPlaysFromItsSource)
{
    item("Clip.QV", "http%3A%2F%2Fplay.test%3A8080%2Fv%2Fclip.qv");
    open();
    engine_->answerUrl(urls(1));
    settle();
    ASSERT_TRUE(only("rspVodOpenVideo:").isNull());
    EXPECT_EQ(play().strHighUrl, "http://play.test:8080/v/clip.qv");
    EXPECT_EQ(play().strNormalUrl, "");
    EXPECT_EQ(play().strCookie, "");
    EXPECT_TRUE(simRequests("/req_try_vod").empty());
}

// posted_ is not cleared between the steps, so the checks near the end cover all the cancelled
// opens together.
TEST_F(VodOpen, ACancelAtEveryStepEndsThatOpenOnly)
{
    simulator("/sim/vod/trans", R"({"status": 1, "trans_wait": 60})");
    // Before the delayed play-URL request.
    item("a.mp4", "http://site.test/a.mp4");
    // The cancel comes before the clock moves, so the delayed request must find its open ended
    // when the 400 ms are over.
    vod().reqOpenVodVideo(0, false, 0);
    vod().cancelActon();
    settle();
    advance(400);
    EXPECT_TRUE(engine_->urlCalls.empty());
    // While the play URLs are asked for.
    open();
    vod().cancelActon();
    engine_->answerUrl(urls(0, {"http://cdn/n"}));
    settle();
    // While the hub looks the ids up.
    item("b.mp4", "http://site.test/b.mp4", nullptr, nullptr);
    open();
    vod().cancelActon();
    // Non-zero ids would let a live open go on to the play URLs; the count staying at 1 shows that
    // this one did not.
    NBVodIdentity found;
    found.gcid[0] = found.cid[0] = 0x11;
    engine_->answerHub(found);
    settle();
    EXPECT_EQ(engine_->urlCalls.size(), 1u);
    // While the transcoding check runs.
    item("a.mp4", "http://site.test/a.mp4");
    open();
    engine_->answerUrl(urls(1));
    // The cancel comes before settle(), so the check's answer cannot have been heard yet.
    vod().cancelActon();
    settle();
    EXPECT_EQ(opened(), 0u);
    EXPECT_TRUE(heard("rspGetVodTransWait:").empty());

    // The next open is not cancelled.
    open();
    engine_->answerUrl(urls(0, {"http://cdn/n"}));
    settle();
    EXPECT_TRUE(only("rspVodOpenVideo:").isNull());
}

TEST_F(VodOpen, OfflineTaskIdsAndBtFiles)
{
    // An offline task with the same source knows the ids: no hub lookup.
    auto task = std::make_shared<NBVaveriCellData>();
    // The task's URL and the item's source are encoded differently but name the same address, so
    // the match cannot be on the raw text. The 999 expected below is the task's size, not the
    // item's 2048.
    task->strOriginURL = std::string("http://site.test/a%20b.mp4");
    task->strGcidHex = std::string(kGcid);
    task->strCidHex = std::string(kCid);
    task->ullTaskSize = 999;
    data().vaveriData->marVaveriList->push_back(task);
    item("a b.mp4", "http%3A%2F%2Fsite.test%2Fa%20b.mp4", nullptr, nullptr);
    open();
    EXPECT_TRUE(engine_->hubCalls.empty());
    ASSERT_EQ(engine_->urlCalls.size(), 1u);
    EXPECT_EQ(engine_->urlCalls[0].size, 999u);

    // A BT file: the task's URL hash, the BT flag and the file's index.
    auto bt = std::make_shared<NBVodCellData>();
    bt->strFileName = "task";
    bt->strOrignUrl = "bt://IH/";
    bt->bIsBt = true;
    // The task goes in at history index 1, after the item above. The open below names file 0 of
    // the sub-file list and task 1.
    vodData().marVodList->push_back(bt);
    auto file = std::make_shared<NBVodCellData>();
    file->strFileName = "f.mkv";
    file->strGcid = std::string(kGcid);
    file->uBtIndex = 4;
    file->ullMainUrlHash = 777;
    file->strInfoHash = "IH";
    vodData().marSubFileList = nb_newList<std::shared_ptr<NBVodCellData>>(1);
    vodData().marSubFileList->push_back(file);
    simulator("/sim/vod/positions",
              R"({"777": {"is_bt_play": 1, "sub_list": [{"idx": 4, "last_play_pos": 33}]}})");
    vod().reqOpenVodVideo(0, true, 1);
    settle();
    EXPECT_EQ(play().iVideoStartTime, 33);
    EXPECT_EQ(play().strBtTaskName, "task");
    play().iVideoEndTime = 90;
    vod().reqRecordePlayPos();
    settle();
    // The report reads hash, end position, BT flag and file index: 777, 90, 1 and 4.
    EXPECT_EQ(simState()["reported"][0].asString(), "777_90_1_4");
    EXPECT_TRUE(only("rspRecordePlayPos:").isNull());

    // No file at the index.
    posted_.clear();
    // The list holds one file, so index 5 is refused at once, with no settle() needed.
    vod().reqOpenVodVideo(5, true, 1);
    expectCode(only("rspVodOpenVideo:"), kNBLogicErrorDomain, -3);
}

// A good reply is kept under the video's ids and used when a later request fails, and the answer
// is then nil as if the request had succeeded.
TEST_F(VodOpen, SubtitlesFallBackToTheCachedListOfTheVideo)
{
    simulator("/sim/vod/subtitles",
              R"([{"sname": "中文", "scid": "S1", "surl": "{base}/subtitle/a.srt"}])");
    play().strGcid = std::string(kGcid);
    play().strCid = std::string(kCid);
    vod().reqGetSubTitle();
    settle();
    EXPECT_TRUE(only("rspVodGetSubTitle:").isNull());
    ASSERT_EQ(play().marSubTitles->size(), 1u);
    EXPECT_EQ((*play().marSubTitles)[0]->strUrl, base_ + "/subtitle/a.srt");

    simulator("/sim/vod/fault", R"({"path": "/subtitle/list", "kind": "ret", "value": 3})");
    // Emptied so that the subtitle found afterwards can only come from the cache.
    play().marSubTitles->clear();
    posted_.clear();
    vod().reqGetSubTitle();
    settle();
    EXPECT_TRUE(only("rspVodGetSubTitle:").isNull());
    ASSERT_EQ(play().marSubTitles->size(), 1u);
    EXPECT_EQ((*play().marSubTitles)[0]->strSubTitleName, "中文");

    // Another video has nothing cached: the error stands.
    posted_.clear();
    play().strGcid = std::string(kCid);
    vod().reqGetSubTitle();
    settle();
    expectCode(only("rspVodGetSubTitle:"), kNBInterfaceErrorDomain, 3);
    // Without ids nothing is asked, and the answer is at once: no subtitles.
    posted_.clear();
    // One missing id is enough to skip the request. The fault is still set, so a request sent here
    // would not go unnoticed.
    play().strCid.reset();
    play().marSubTitles->clear();
    size_t asked = simRequests("/subtitle/list").size();
    vod().reqGetSubTitle();
    settle();
    EXPECT_TRUE(only("rspVodGetSubTitle:").isNull());
    EXPECT_TRUE(play().marSubTitles->empty());
    EXPECT_EQ(simRequests("/subtitle/list").size(), asked);
}

TEST_F(VodOpen, ATimeOutReachesTheAnswer)
{
    // The record request's own 5 s time-out, on the application clock,
    // ends a silent server.
    simulator("/sim/vod/fault", R"({"path": "/req_report_play_pos", "kind": "silence"})");
    vod().reqRecordePlayPos();
    ASSERT_TRUE(fnd::RunLoop::main().runUntil(
        [&] {
            // The clock moves 100 ms at each poll, so the 5 s pass in about 50 polls while the
            // loop keeps running.
            fnd::RunLoop::main().advance(100);
            return !heard("rspRecordePlayPos:").empty();
        },
        30));
    expectCode(only("rspRecordePlayPos:"), fnd::kUrlErrorDomain, fnd::URL_ERR_TIMED_OUT);
}
