// Keyed archives of the records: the exact keys and kinds, a round trip of
// every archivable record through a user-defaults file, and absent or 0
// for missing keys, other kinds and damaged files.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "NBArchive.h"
#include "NBDetectRecords.h"
#include "NBPlayRecords.h"
#include "NBWalkboxRecords.h"
#include "fnd_user_defaults.h"
#include "temp_dir.h"

namespace
{

using Kind = fnd::Value::Type;
using KeyKinds = std::map<std::string, Kind>;

// Reduces an archive to its keys and the kind of each value. Comparing two such maps catches a
// missing key, an extra key and a changed kind in one check, whatever the values are.
KeyKinds kinds_of(const fnd::Value &archive)
{
    KeyKinds out;
    for (const auto &[key, value] : archive.asDictionary())
        out[key] = value.type();
    return out;
}

// Sets every field to something other than its default, so that a field lost on the way shows up
// as a difference.
std::shared_ptr<NBPlayDataSubTitle> a_subtitle()
{
    auto s = std::make_shared<NBPlayDataSubTitle>();
    s->strSubTitleName = "中文字幕";
    s->strScid = "SCID";
    s->strUrl = "http://sub.test/1.srt";
    s->uSubTitleState = SubtitleLoaded;
    s->strPath = "/caches/1.srt";
    return s;
}

// A history item with every field set, several of them at the edge of their type, to show a
// conversion that narrows a number or changes its sign.
std::shared_ptr<NBVodCellData> a_history_item()
{
    auto v = std::make_shared<NBVodCellData>();
    v->strFileName = "film.mkv";
    v->ullFileSize = 0xFFFFFFFFFFFFFFFFull;
    // The top bit is set, so a signed 64-bit reading would turn this hash negative.
    v->ullUrlHash = 0xB0DA3E04565BF1E1ull;
    v->strOrignUrl = "bt://ABCD/2";
    // A negative time shows that the value is kept as a signed number.
    v->iVideoTime = -5;
    v->strPlayTime = "2024-01-02 03:04:05";
    v->strCreateTime = "2024-01-01 00:00:00";
    v->strGcid = "GCID";
    v->strCid = "CID";
    // With a URL already held, the getter has something to return after the round trip.
    v->setStrSmallShotUrl(std::string("http://shot.test/s"));
    v->strBigShotUrl = "http://shot.test/b";
    v->bIsBt = true;
    v->ullMainUrlHash = 42;
    v->strInfoHash = "ABCD";
    // The largest 32-bit value; read as a signed 32-bit number it would be -1.
    v->uBtIndex = 0xFFFFFFFFu;
    // Differs from the default on purpose: the round trip expects VodAgeOverMonth back, which
    // proves that this field is not stored.
    v->enumCellDataSection = VodAgeToday;
    return v;
}

// The modification time is the one value that varies between these records, so tests can tell them
// apart and check their order.
std::shared_ptr<NBWalkboxCellData> a_box_file(uint64_t modified)
{
    auto w = std::make_shared<NBWalkboxCellData>();
    w->strFileName = "photo.jpg";
    w->strExt = "jpg";
    w->strFilePath = "/photos/photo.jpg";
    w->iType = 3;
    // Larger than 4294967295, so it does not fit in 32 bits.
    w->ullFileSize = 123456789012ull;
    w->strURL = "http://box.test/d";
    w->strThumURL = "http://box.test/t";
    w->strNodeId = "node";
    w->ullLastModifiedTime = modified;
    w->iStatus = -2;
    w->strCid = "CID";
    w->strGcid = "GCID";
    return w;
}

TEST(ArchiveKeys, EachRecordWritesThePartsKeysWithTheirKinds)
{
    // The sample sets all its texts, since an absent text writes no key and would be missing from
    // the map.
    EXPECT_EQ(kinds_of(a_subtitle()->encodeWithCoder()),
              (KeyKinds{{"strSubTitleName", Kind::String},
                        {"_strScid", Kind::String},
                        {"_strUrl", Kind::String},
                        {"_strPath", Kind::String},
                        {"_uSubTitleState", Kind::Int}}));
    // The map has no key for enumCellDataSection, so archiving the section would fail this
    // comparison. Hashes, sizes and the BT index are UInt, while the video time is Int.
    EXPECT_EQ(kinds_of(a_history_item()->encodeWithCoder()),
              (KeyKinds{{"_strFileName", Kind::String},
                        {"_strOrignUrl", Kind::String},
                        {"_strPlayTime", Kind::String},
                        {"_strCreateTime", Kind::String},
                        {"_strSmallShotUrl", Kind::String},
                        {"_strBigShotUrl", Kind::String},
                        {"_strInfoHash", Kind::String},
                        {"_strGcid", Kind::String},
                        {"_strCid", Kind::String},
                        {"_ullUrlHash", Kind::UInt},
                        {"_ullFileSize", Kind::UInt},
                        {"_ullMainUrlHash", Kind::UInt},
                        {"_iVideoTime", Kind::Int},
                        {"_uBtIndex", Kind::UInt},
                        {"_bIsBt", Kind::Bool}}));
    EXPECT_EQ(kinds_of(a_box_file(1)->encodeWithCoder()),
              (KeyKinds{{"_strFileName", Kind::String},
                        {"_strExt", Kind::String},
                        {"_strFilePath", Kind::String},
                        {"_strURL", Kind::String},
                        {"_strNodeId", Kind::String},
                        {"_strCid", Kind::String},
                        {"_strGcid", Kind::String},
                        {"_strThumURL", Kind::String},
                        {"_ullLastModifiedTime", Kind::UInt},
                        {"_ullFileSize", Kind::UInt},
                        {"_iType", Kind::Int},
                        {"_iStatus", Kind::Int}}));
    // The folder flag is left false and its key is still expected: a false flag is written,
    // whereas an unset sub-list is left out.
    NBDetectHistoryData h;
    h.strHistoryName = "n";
    h.strHistoryURL = "u";
    h.strHistoryDate = "20240102";
    EXPECT_EQ(kinds_of(h.encodeWithCoder()), (KeyKinds{{"_strHistoryDate", Kind::String},
                                                       {"_strHistoryName", Kind::String},
                                                       {"_strHistoryURL", Kind::String},
                                                       {"_bHistoryFolder", Kind::Bool}}))
        << "no sub-list key without a sub-list";
    NBDetectQuicklinkData q;
    q.strQuicklinkName = "n";
    q.strQuicklinkURL = "u";
    EXPECT_EQ(kinds_of(q.encodeWithCoder()),
              (KeyKinds{{"_strQuicklinkName", Kind::String}, {"_strQuicklinkURL", Kind::String}}));
}

class ArchiveRoundTrip : public ::testing::Test
{
  protected:
    // Stores value under key in a defaults file and reads it back from a
    // fresh reader of that file.
    fnd::Value through_file(const std::string &key, const fnd::Value &value)
    {
        {
            // The inner block destroys the writer before the reader is made, so the value read
            // back has to come from the file.
            fnd::UserDefaults writer(path);
            // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot
            // be used in a function that returns one.
            EXPECT_TRUE(writer.setObject(key, value));
        }
        fnd::UserDefaults reader(path);
        return reader.objectForKey(key);
    }

    // Has to stay declared before path: members are initialized in declaration order, and path is
    // made from dir.
    TempDir dir;
    std::string path = dir.file("defaults.archive");
};

TEST_F(ArchiveRoundTrip, SubtitlesKeepStatePathAndName)
{
    auto list = nb_newList<std::shared_ptr<NBPlayDataSubTitle>>(2);
    list->push_back(a_subtitle());
    // A record with nothing set, to show that absent texts come back absent and that an empty
    // record still keeps its place in the list.
    list->push_back(std::make_shared<NBPlayDataSubTitle>());
    // The list sits one level down, in a dictionary under a content key, so this also checks that
    // nested containers survive the file.
    fnd::Value cache(fnd::Dictionary{{"GCID", NBArchive::encodeList(list)}});
    auto back =
        NBArchive::decodeList<NBPlayDataSubTitle>(through_file("cacheForSubTitles", cache)["GCID"]);
    // Fatal checks, because the lines below dereference the list and index its elements.
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 2u);
    const auto &s = *(*back)[0];
    EXPECT_EQ(s.strSubTitleName, "中文字幕");
    EXPECT_EQ(s.strScid, "SCID");
    EXPECT_EQ(s.strUrl, "http://sub.test/1.srt");
    EXPECT_EQ(s.uSubTitleState, SubtitleLoaded);
    EXPECT_EQ(s.strPath, "/caches/1.srt");
    const auto &empty = *(*back)[1];
    // Tests presence, not content: a text restored as "" would count as present and fail here.
    EXPECT_FALSE(empty.strSubTitleName || empty.strScid || empty.strUrl || empty.strPath);
    EXPECT_EQ(empty.uSubTitleState, SubtitleNotLoaded);
}

TEST_F(ArchiveRoundTrip, HistoryItemsKeepEveryArchivedValueAndStartInSectionZero)
{
    auto list = nb_newList<std::shared_ptr<NBVodCellData>>(2);
    list->push_back(a_history_item());
    // This item never has its screenshot URL set or read, so the field is absent when the list is
    // encoded.
    auto unread = std::make_shared<NBVodCellData>();
    unread->strGcid = "G2";
    list->push_back(unread);
    auto back = NBArchive::decodeList<NBVodCellData>(
        through_file("NB_VodData_VodList_Key", NBArchive::encodeList(list)));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 2u);
    auto &v = *(*back)[0];
    EXPECT_EQ(v.strFileName, "film.mkv");
    EXPECT_EQ(v.ullFileSize, 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(v.ullUrlHash, 0xB0DA3E04565BF1E1ull);
    EXPECT_EQ(v.strOrignUrl, "bt://ABCD/2");
    EXPECT_EQ(v.iVideoTime, -5);
    EXPECT_EQ(v.strPlayTime, "2024-01-02 03:04:05");
    EXPECT_EQ(v.strCreateTime, "2024-01-01 00:00:00");
    EXPECT_EQ(v.strGcid, "GCID");
    EXPECT_EQ(v.strCid, "CID");
    // The getter returns the restored URL unchanged.
    EXPECT_EQ(v.strSmallShotUrl(), "http://shot.test/s");
    EXPECT_EQ(v.strBigShotUrl, "http://shot.test/b");
    EXPECT_TRUE(v.bIsBt);
    EXPECT_EQ(v.ullMainUrlHash, 42u);
    EXPECT_EQ(v.strInfoHash, "ABCD");
    EXPECT_EQ(v.uBtIndex, 0xFFFFFFFFu);
    EXPECT_EQ(v.enumCellDataSection, VodAgeOverMonth) << "the section is not archived";
    // A screenshot URL never read was archived as absent.
    EXPECT_FALSE((*back)[1]->encodeWithCoder().asDictionary().count("_strSmallShotUrl"));
}

TEST_F(ArchiveRoundTrip, BoxListsKeepRecordsValuesAndOrder)
{
    auto list = nb_newList<std::shared_ptr<NBWalkboxCellData>>(3);
    // Descending times, in the latest-first order of the box lists; a decoder that reversed or
    // sorted upwards would put 10 in front.
    for (uint64_t t : {30, 20, 10})
        list->push_back(a_box_file(t));
    auto back = NBArchive::decodeList<NBWalkboxCellData>(
        through_file("NB_WalkboxData_WalkboxList_Key", NBArchive::encodeList(list)));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        // Encoding both sides again compares every archived field without naming each one.
        EXPECT_EQ((*back)[i]->encodeWithCoder(), (*list)[i]->encodeWithCoder()) << i;
        // Compares the pointers, since records have identity and no equality of their own.
        EXPECT_NE((*back)[i], (*list)[i]) << "new records";
    }
    EXPECT_EQ((*back)[2]->ullLastModifiedTime, 10u);
    EXPECT_EQ((*back)[0]->iStatus, -2);
}

TEST_F(ArchiveRoundTrip, HistoryEntriesWithAndWithoutGroupsAndQuicklinks)
{
    auto child = std::make_shared<NBDetectHistoryData>();
    child->strHistoryName = "子页";
    child->strHistoryURL = "http://a.test/1";
    child->strHistoryDate = "20240101";
    auto folder = std::make_shared<NBDetectHistoryData>();
    folder->strHistoryName = "folder";
    folder->bHistoryFolder = true;
    folder->marHistorySubList = nb_newList<std::shared_ptr<NBDetectHistoryData>>(1);
    folder->marHistorySubList->push_back(child);
    auto list = nb_newList<std::shared_ptr<NBDetectHistoryData>>(2);
    list->push_back(folder);
    // The same record stands inside the folder and next to it, so one entry is checked at both
    // depths.
    list->push_back(child);
    auto back = NBArchive::decodeList<NBDetectHistoryData>(
        through_file("NB_DetectHistoryData_Key", NBArchive::encodeList(list)));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 2u);
    EXPECT_TRUE((*back)[0]->bHistoryFolder);
    // Checked before the size, because a missing sub-list is a null pointer.
    ASSERT_TRUE((*back)[0]->marHistorySubList);
    ASSERT_EQ((*back)[0]->marHistorySubList->size(), 1u);
    EXPECT_EQ((*back)[0]->marHistorySubList->front()->strHistoryName, "子页");
    EXPECT_FALSE((*back)[1]->bHistoryFolder);
    EXPECT_FALSE((*back)[1]->marHistorySubList) << "restored without a sub-list";
    EXPECT_EQ((*back)[1]->strHistoryURL, "http://a.test/1");
    EXPECT_EQ((*back)[1]->strHistoryDate, "20240101");

    // Stored in the same file as the history above, under a key of its own.
    auto links = nb_newList<std::shared_ptr<NBDetectQuicklinkData>>(1);
    links->push_back(std::make_shared<NBDetectQuicklinkData>());
    links->front()->strQuicklinkName = "站点";
    links->front()->strQuicklinkURL = "http://site.test";
    auto links_back = NBArchive::decodeList<NBDetectQuicklinkData>(
        through_file("NB_DetectQuicklinkData_Key", NBArchive::encodeList(links)));
    ASSERT_TRUE(links_back);
    ASSERT_EQ(links_back->size(), 1u);
    EXPECT_EQ(links_back->front()->strQuicklinkName, "站点");
    EXPECT_EQ(links_back->front()->strQuicklinkURL, "http://site.test");
}

TEST_F(ArchiveRoundTrip, ADamagedFileRestoresTheDefaults)
{
    auto list = nb_newList<std::shared_ptr<NBWalkboxCellData>>(1);
    list->push_back(a_box_file(1));
    // The returned value is not needed; the call is made to leave a valid file at path for the
    // loop to damage.
    through_file("NB_WalkboxData_WalkboxList_Key", NBArchive::encodeList(list));
    std::string text = read_whole_file(path);
    // An empty file would make the first damaged text the same as the last, and the cut-off case
    // would go untested.
    ASSERT_FALSE(text.empty());
    // Three kinds of damage: a file cut off halfway, bytes that were never an archive, and an
    // empty file. The explicit std::string values give the braced list a single element type.
    for (const std::string &damaged :
         {text.substr(0, text.size() / 2), std::string("\x01\xff garbage"), std::string("")}) {
        ASSERT_TRUE(write_whole_file(path, damaged));
        // A new reader in each pass, made after the damaged text is written, so that it loads that
        // text.
        fnd::UserDefaults reader(path);
        fnd::Value stored = reader.objectForKey("NB_WalkboxData_WalkboxList_Key");
        // Null is expected even for the half file: nothing is salvaged from the part that is
        // intact.
        EXPECT_TRUE(stored.isNull());
        EXPECT_FALSE(NBArchive::decodeList<NBWalkboxCellData>(stored))
            << "no list: the caller keeps its own";
    }
}

TEST(ArchiveReading, MissingKeysOtherKindsAndNonArchivesGiveAbsentOrZero)
{
    // Every key holds a value of another kind than the one written.
    fnd::Value wrong(fnd::Dictionary{{"_strFileName", 5},
                                     {"_ullFileSize", "12"},
                                     {"_iVideoTime", 1.5},
                                     {"_uBtIndex", true},
                                     {"_bIsBt", 1},
                                     {"_strGcid", fnd::Array{"x"}}});
    // Four inputs with one expected result: values of other kinds, a null value, a plain text, and
    // a dictionary without keys.
    for (const fnd::Value &archive :
         {wrong, fnd::Value(), fnd::Value("text"), fnd::Value(fnd::Dictionary{})}) {
        // A record is returned for each input, even one that is no dictionary, so the checks below
        // can dereference it.
        auto v = NBVodCellData::initWithCoder(archive);
        EXPECT_FALSE(v->strFileName);
        EXPECT_FALSE(v->strGcid);
        // "12" is not parsed into a number.
        EXPECT_EQ(v->ullFileSize, 0u);
        // 1.5 gives 0, not 1: a fractional number is refused and not cut down to an integer.
        EXPECT_EQ(v->iVideoTime, 0);
        // true is not taken as 1, and in the check below the integer 1 is not taken as true.
        EXPECT_EQ(v->uBtIndex, 0u);
        EXPECT_FALSE(v->bIsBt);
    }
    // Elements of a list that are no archives are dropped; no list is no list.
    fnd::Value mixed(fnd::Array{fnd::Value(7), a_box_file(5)->encodeWithCoder(), fnd::Value("x")});
    auto list = NBArchive::decodeList<NBWalkboxCellData>(mixed);
    ASSERT_TRUE(list);
    // Of the three elements, 7 and "x" are dropped and the record between them moves to the front,
    // so positions in the decoded list may differ from those in the archive.
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->front()->ullLastModifiedTime, 5u);
    // A dictionary gives a null list and not an empty one, which lets a caller tell "nothing
    // stored" from "stored with no elements".
    EXPECT_FALSE(NBArchive::decodeList<NBWalkboxCellData>(fnd::Value(fnd::Dictionary{})));
    // A history entry whose sub-list key holds no list has no sub-list.
    auto h = NBDetectHistoryData::initWithCoder(
        fnd::Value(fnd::Dictionary{{"_marHistorySubList", "x"}}));
    EXPECT_FALSE(h->marHistorySubList);
}

} // namespace
