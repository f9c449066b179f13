// The readers of the cloud-play API's replies, on reply bodies as the
// service sends them and as a broken or hostile server might.
#include <gtest/gtest.h>

#include "NBReply.h"
#include "NBVodReplies.h"
#include "NBVodSections.h"

namespace
{

// The characters are copied one for one, so the empty text gives an empty body, which the readers
// must refuse like any other text that is not JSON.
fnd::Data bytes(const std::string &text)
{
    return fnd::Data(text.begin(), text.end());
}

// Gives 0 for a value that is no error, so a nonzero expectation also proves that the reader
// failed. A 0 alone would not prove success, which is why the success cases test isNull().
int64_t codeOf(const fnd::Value &v)
{
    return NBError::isError(v) ? v.asError().code : 0;
}

// The section function answers today for whatever time it gets, which keeps the page tests free of
// the clock and the time zone. The default prefix is the one that the play URLs in HistoryPage
// begin with.
NBVodHistoryContext context(std::string prefix = "http://play.test:8080")
{
    NBVodHistoryContext c;
    c.publicPlayPrefix = std::move(prefix);
    c.sectionOf = [](const NBText &) { return VodAgeToday; };
    return c;
}

} // namespace

// The common steps for every token: "ret", not JSON, no "resp".
TEST(NBVodReplies, CommonFailuresOfEveryReader)
{
    struct Case {
        const char *body;
        const char *domain; // nullptr: success
        int64_t code;
    } cases[] = {
        {R"({"resp": {"ret": 0}})", nullptr, 0},
        {R"({"resp": {}})", nullptr, 0}, // a missing "ret" inside "resp" stays success
        {R"({"resp": {"ret": 7}})", kNBInterfaceErrorDomain, 7},
        {R"({"resp": {"ret": "12"}})", kNBInterfaceErrorDomain, 12},
        {"<html>busy</html>", kNBInterfaceErrorDomain, -1},
        {"", kNBInterfaceErrorDomain, -1},
        // No "resp" object: a protocol error, not an empty success.
        {R"({"ret": 0})", kNBInterfaceErrorDomain, -2},
        {R"({"resp": [1, 2]})", kNBInterfaceErrorDomain, -2},
        {"[]", kNBInterfaceErrorDomain, -1},
    };
    // One body goes through six readers, which must agree on the outcome. The play and list data
    // are new for each body, so nothing stored from one reply can affect the next.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        NBPlayData play;
        NBVodData vod;
        // The position reader returns an optional, empty when it has nothing to pass on. A success
        // body here has no position list, so value_or turns a possible empty answer into the null
        // that stands for success.
        fnd::Value outcomes[] = {
            NBVodParseAddRecord(bytes(c.body)), NBVodParseResult(bytes(c.body)),
            NBVodParseTransWait(bytes(c.body), play),
            NBVodParseHistoryPage(bytes(c.body), 0, vod, context()),
            NBVodParseBtFiles(bytes(c.body), 0, vod),
            NBVodParsePlayPos(bytes(c.body), 0, play).value_or(fnd::Value())};
        for (const fnd::Value &outcome : outcomes) {
            if (!c.domain) {
                EXPECT_TRUE(outcome.isNull());
                continue;
            }
            // An assertion rather than an expectation, because asError() below needs a value that
            // really holds an error.
            ASSERT_TRUE(NBError::isError(outcome));
            EXPECT_EQ(outcome.asError().domain, c.domain);
            EXPECT_EQ(outcome.asError().code, c.code);
        }
    }
}

// The page starts at 0, the position from which a reply can empty the list. A reader that cleared
// the list before checking the reply would lose the old item on one of these three failures: no
// "resp", a nonzero "ret", or text that is not JSON.
TEST(NBVodReplies, AFailedPageLeavesTheListAsItWas)
{
    NBVodData vod;
    vod.marVodList = nb_newList<std::shared_ptr<NBVodCellData>>(1);
    vod.marVodList->push_back(std::make_shared<NBVodCellData>());
    for (const char *body : {R"({"ret": 0})", R"({"resp": {"ret": 3}})", "not json"})
        EXPECT_TRUE(NBError::isError(NBVodParseHistoryPage(bytes(body), 0, vod, context())));
    EXPECT_EQ(vod.marVodList->size(), 1u);
}

// Five items go in and four come out, as the third is dropped for its decoded file name. The items
// vary number forms and missing ids, and the calls after them check how the start position and
// "record_num" decide between appending and emptying.
TEST(NBVodReplies, HistoryPage)
{
    NBVodData vod;
    std::string body = R"({"resp": {"ret": 0, "record_num": 5, "history_play_list": [
        {"gcid": "aa", "cid": "bb", "file_name": "%E7%94%B5%E5%BD%B1.mp4", "file_size": 1024,
         "url_hash": "0x10", "src_url": "http://site/a.mp4", "duration": 61999,
         "playtime": "2026-12-14 10:00:00", "createtime": "2026-12-01 09:00:00"},
        {"gcid": "NULL", "cid": null, "file_name": "%FF", "file_size": "77",
         "url_hash": "12", "src_url": "http%3A%2F%2Fplay.test%3A8080%2Fv%2Fabcdef%2F0123ab%2F1fz"},
        {"file_name": "%E6%92%AD%E6%94%BE%E7%89%B9%E6%9D%83%E8%A7%86%E9%A2%91%E6%BC%94%E7%A4%BA.mp4"},
        {"file_name": "t", "src_url": "bt://ABCDEF/", "url_hash": "010"},
        {"gcid": null, "file_name": "short", "src_url": "http://play.test:8080/v/x"}
    ]}})";
    ASSERT_TRUE(NBVodParseHistoryPage(bytes(body), 0, vod, context()).isNull());
    ASSERT_EQ(vod.marVodList->size(), 4u);
    EXPECT_EQ(vod.iTaskNum, 4); // the hidden demo item does not count
    const NBVodCellData &a = *(*vod.marVodList)[0];
    EXPECT_EQ(a.strFileName, "电影.mp4");
    EXPECT_EQ(a.ullFileSize, 1024u);
    // The hash is read with its base taken from the prefix: "0x10" is 16.
    EXPECT_EQ(a.ullUrlHash, 16u);
    // The duration arrives in milliseconds and is cut, not rounded: 61999 gives 61 seconds.
    EXPECT_EQ(a.iVideoTime, 61);
    EXPECT_EQ(a.strGcid, "aa");
    EXPECT_FALSE(a.bIsBt);
    EXPECT_EQ(a.enumCellDataSection, VodAgeToday);
    // "NULL" ids from a public play URL: the ids come from its path.
    const NBVodCellData &b = *(*vod.marVodList)[1];
    // The byte that %FF decodes to is not valid UTF-8, so the item gets the placeholder name
    // instead of being dropped.
    EXPECT_EQ(b.strFileName, "未知文件名");
    // The source URL is itself percent-encoded, so it has to be decoded before its prefix and path
    // can be recognised. The ids are then stored in upper case.
    EXPECT_EQ(b.strGcid, "ABCDEF");
    EXPECT_EQ(b.strCid, "0123AB");
    // The size also comes from the path and replaces the item's own "77". Hexadecimal reading
    // stops at the first other character, so "1fz" gives 0x1f, or 31.
    EXPECT_EQ(b.ullFileSize, 0x1fu);
    const NBVodCellData &t = *(*vod.marVodList)[2];
    EXPECT_TRUE(t.bIsBt);
    EXPECT_EQ(t.strInfoHash, "ABCDEF");
    EXPECT_EQ(t.ullUrlHash, 8u); // a leading 0 reads octal
    // A URL too short to name ids leaves them missing.
    const NBVodCellData &s = *(*vod.marVodList)[3];
    EXPECT_FALSE(s.strGcid);
    EXPECT_EQ(s.ullFileSize, 0u);

    // The next page appends; "record_num" 0 on the first page empties.
    ASSERT_TRUE(NBVodParseHistoryPage(bytes(R"({"resp": {"record_num": 9, "history_play_list": [{"file_name": "n"}]}})"), 4, vod, context()).isNull());
    // Starting at 4 keeps the four old items, and the one new item makes five. The larger
    // "record_num" of 9 does not change how many are added.
    EXPECT_EQ(vod.marVodList->size(), 5u);
    ASSERT_TRUE(NBVodParseHistoryPage(bytes(R"({"resp": {"record_num": 0, "history_play_list": [{"file_name": "n"}]}})"), 0, vod, context()).isNull());
    // A "record_num" of 0 wins over the item that the same reply still carries.
    EXPECT_TRUE(vod.marVodList->empty());
    EXPECT_EQ(vod.iTaskNum, 0);
}

// The parts are found by position: after the host comes one segment that may differ ("p" here, "v"
// in HistoryPage), then gcid, cid and size. Without a size nothing is returned, even when both ids
// are present. "10zz" reads as hexadecimal 10, so 16.
TEST(NBVodReplies, PublicPlayUrlIds)
{
    struct Case {
        const char *url;
        bool found;
        const char *gcid, *cid;
        uint64_t size;
    } cases[] = {
        {"http://h:8080/p/ab12/cd34/ff", true, "AB12", "CD34", 255},
        {"http://h:8080/p/ab12/cd34/10zz/more", true, "AB12", "CD34", 16},
        {"http://h:8080/p/ab12/cd34/", false, "", "", 0},
        {"http://h:8080/p/ab12", false, "", "", 0},
        {"", false, "", "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        auto ids = NBVodAnalysisMiravuUrl(c.url);
        // Stops the test on a mismatch, since the checks below dereference the result.
        ASSERT_EQ(ids.has_value(), c.found);
        if (c.found) {
            EXPECT_EQ(ids->gcid, c.gcid);
            EXPECT_EQ(ids->cid, c.cid);
            EXPECT_EQ(ids->size, c.size);
        }
    }
}

// For a plain video the first entry counts, so 40 wins over 3. For a BT video the sub-list entry
// whose "idx" equals btIndex counts: index 2 gives 9. A filled sub-list without the index gives 0,
// while an empty one gives no answer at all.
TEST(NBVodReplies, PlayPositions)
{
    struct Case {
        const char *list;
        uint32_t btIndex;
        std::optional<int32_t> position; // none: nothing passed on
    } cases[] = {
        {R"([{"last_play_pos": 95}])", 0, 95},
        {R"([{"last_play_pos": "40"}, {"last_play_pos": 3}])", 0, 40},
        {"[]", 0, std::nullopt},
        {R"([{"is_bt_play": 1, "sub_list": []}])", 2, std::nullopt},
        {R"([{"is_bt_play": 1, "sub_list": [{"idx": 1, "last_play_pos": 5}, {"idx": 2, "last_play_pos": 9}]}])", 2, 9},
        {R"([{"is_bt_play": 1, "sub_list": [{"idx": 1, "last_play_pos": 5}]}])", 4, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.list);
        NBPlayData play;
        // A value that no reply contains, so a start time left untouched can be told from one set
        // to 0.
        play.iVideoStartTime = 1234;
        auto answer = NBVodParsePlayPos(
            bytes(std::string(R"({"resp": {"ret": 0, "res_list": )") + c.list + "}}"), c.btIndex,
            play);
        ASSERT_EQ(answer.has_value(), c.position.has_value());
        EXPECT_EQ(play.iVideoStartTime, c.position.value_or(1234));
    }
}

// The wait is taken over only with status 1: 7200 stays 7200, a negative wait becomes 86401, and
// status 0 gives 0 although the reply says 50.
TEST(NBVodReplies, TransWaitAndSource)
{
    struct Case {
        const char *resp;
        int32_t wait;
    } cases[] = {
        {R"("status": 1, "trans_wait": 7200)", 7200},
        {R"("status": 1, "trans_wait": -1)", 86401},
        {R"("status": 0, "trans_wait": 50)", 0},
    };
    for (const Case &c : cases) {
        NBPlayData play;
        ASSERT_TRUE(NBVodParseTransWait(bytes(std::string(R"({"resp": {"ret": 0, )") + c.resp + "}}"), play).isNull());
        EXPECT_EQ(play.iTransWaitTime, c.wait) << c.resp;
    }
    NBPlayData play;
    // This reply has neither "ret" nor "status", yet its source block still fills in the ids and
    // the name.
    NBVodParseTransWait(bytes(R"({"resp": {"src_info": {"gcid": "G", "cid": "C", "file_name": "n.mkv"}}})"), play);
    EXPECT_EQ(play.strGcid, "G");
    EXPECT_EQ(play.strCid, "C");
    EXPECT_EQ(play.strVideoName, "n.mkv");
}

// The files of a BT task take their play time from the task at the given list index, and their URL
// and main hash from the reply's head.
TEST(NBVodReplies, BtFiles)
{
    NBVodData vod;
    vod.marVodList = nb_newList<std::shared_ptr<NBVodCellData>>(1);
    auto task = std::make_shared<NBVodCellData>();
    task->strPlayTime = "2026-12-14 10:00:00";
    task->strCreateTime = "2026-12-01 10:00:00";
    vod.marVodList->push_back(task);
    std::string body = R"({"resp": {"info_hash": "IH", "main_task_url_hash": "99", "subfile_list": [
        {"gcid": "g", "cid": "c", "name": "a%20b.mkv", "file_size": null, "index": 3, "duration": 2500},
        {"name": "c.mkv", "file_size": 10, "index": 4}]}})";
    ASSERT_TRUE(NBVodParseBtFiles(bytes(body), 0, vod).isNull());
    ASSERT_EQ(vod.marSubFileList->size(), 2u);
    const NBVodCellData &f = *(*vod.marSubFileList)[0];
    EXPECT_EQ(f.strFileName, "a b.mkv");
    EXPECT_EQ(f.ullFileSize, 0u);
    EXPECT_EQ(f.uBtIndex, 3u);
    EXPECT_EQ(f.iVideoTime, 2);
    // Built from the reply's "info_hash" and the file's own "index", not from its place in the
    // list, which is 0 here.
    EXPECT_EQ(f.strOrignUrl, "bt://IH/3");
    EXPECT_EQ(f.ullMainUrlHash, 99u);
    EXPECT_EQ(f.strPlayTime, task->strPlayTime);
    EXPECT_FALSE(f.bIsBt);
    // A task index past the list still lists the files, without the task's times.
    ASSERT_TRUE(NBVodParseBtFiles(bytes(body), 7, vod).isNull());
    // This also shows that the second reply replaces the file list: had it appended, the first
    // entry would still carry the task's play time.
    EXPECT_FALSE((*vod.marSubFileList)[0]->strPlayTime);
}

// These two replies have no "resp" wrapper, unlike those of the other readers, and the screenshot
// reply is accepted even without a "ret".
TEST(NBVodReplies, SubtitlesAndScreenshots)
{
    NBPlayData play;
    play.marSubTitles = nb_newList<std::shared_ptr<NBPlayDataSubTitle>>(0);
    ASSERT_TRUE(NBVodParseSubTitles(bytes(R"({"ret": 0, "sublist": [
        {"sname": "中文", "scid": "S1", "surl": "http://s/1.srt"}, {"sname": "  "}, {"scid": "x"}]})"),
                                    play)
                    .isNull());
    // Only the first entry has a usable name; one name is blank and the last entry has none.
    ASSERT_EQ(play.marSubTitles->size(), 1u);
    EXPECT_EQ((*play.marSubTitles)[0]->strUrl, "http://s/1.srt");
    EXPECT_EQ(codeOf(NBVodParseSubTitles(bytes(R"({"ret": 4})"), play)), 4);

    play.marBigScreenSnptUrl = nb_newList<std::string>(0);
    play.marBigScreenSnptUrl->push_back("old");
    ASSERT_TRUE(NBVodParseScreenSnpt(bytes(R"({"res_list": [{"snpt_list": [{"snpt_url": "a"}, {"snpt_url": 3}]}, {"snpt_list": [{"snpt_url": "b"}]}]})"), play).isNull());
    // The sheets of both "res_list" entries are joined in order, the number 3 is skipped as it is
    // no text, and "old" is gone because the reader replaces the list.
    EXPECT_EQ(*play.marBigScreenSnptUrl, (std::vector<std::string>{"a", "b"}));
}

// A "ret" of 0 covers only the request, so the record's own "result" is checked as well: 5 there
// becomes the error code. An empty "res" counts as success.
TEST(NBVodReplies, AddRecordResult)
{
    EXPECT_TRUE(NBVodParseAddRecord(bytes(R"({"resp": {"ret": 0, "res": [{"result": 0}]}})")).isNull());
    EXPECT_EQ(codeOf(NBVodParseAddRecord(bytes(R"({"resp": {"ret": 0, "res": [{"result": 5}]}})"))), 5);
    EXPECT_TRUE(NBVodParseAddRecord(bytes(R"({"resp": {"ret": 0, "res": []}})")).isNull());
}
