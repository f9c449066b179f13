// Torrents written by the test, read through both parser instances: names in
// every switch mode and encoding, trackers, DHT nodes, file records, unsafe
// names, and malformed torrents.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "bencode_helper.h"
#include "ov_os.h"
#include "torrent_parser.h"
#include "tp_test_helper.h"

namespace
{

// Bencode written by hand, so that the parser is checked against bytes it
// did not produce.
std::string bs(const std::string &s)
{
    // The prefix counts bytes, not characters: the two characters of kUtf8Name are written with
    // the prefix 6.
    return std::to_string(s.size()) + ":" + s;
}
std::string bi(uint64_t n)
{
    // Takes unsigned values only; the negative and oversized integers of the malformed cases are
    // written out as text.
    return "i" + std::to_string(n) + "e";
}
std::string bl(const std::vector<std::string> &items)
{
    // Items must be encoded already; the list just joins them between l and e.
    std::string out = "l";
    for (const std::string &item : items)
        out += item;
    return out + "e";
}
// Keys come out sorted, as std::map orders them.
std::string bd(const std::map<std::string, std::string> &pairs)
{
    // Keys are encoded here, but values must arrive encoded.
    std::string out = "d";
    for (const auto &[key, value] : pairs)
        out += bs(key) + value;
    return out + "e";
}

const std::string kUtf8Name = "\xE4\xB8\xAD\xE6\x96\x87"; // the two characters "Chinese text"
// The same two characters in GBK and, below, in Big5, so a conversion between encodings can be
// checked byte for byte.
const std::string kGbkName = "\xD6\xD0\xCE\xC4";
const std::string kBig5Name = "\xA4\xA4\xA4\xE5";

std::string pieces_for(uint64_t total, uint64_t piece_length)
{
    // One 20-byte hash per piece, the last piece possibly short: 10 bytes in pieces of 4 give 13 /
    // 4 = 3 pieces and 60 bytes. The filler is no real hash, as no file data is checked against
    // it.
    return std::string((total + piece_length - 1) / piece_length * 20, 'h');
}

std::map<std::string, std::string> single_info(const std::string &name, uint64_t length,
                                               uint64_t piece_length = 16384)
{
    // Returned as a map and not as encoded text, so that callers can add, replace or drop keys
    // before passing it to bd.
    return {{"length", bi(length)},
            {"name", bs(name)},
            {"piece length", bi(piece_length)},
            {"pieces", bs(pieces_for(length, piece_length))}};
}

// The last part of the path is the file's name and those before it are folders. An empty path is
// allowed here and gives an empty list, which a malformed case needs.
std::string file_entry(uint64_t length, const std::vector<std::string> &path)
{
    std::vector<std::string> parts;
    for (const std::string &p : path)
        parts.push_back(bs(p));
    return bd({{"length", bi(length)}, {"path", bl(parts)}});
}

std::string multi_info(const std::string &name, const std::vector<std::string> &files,
                       uint64_t total, uint64_t piece_length = 4)
{
    // The total is given by hand and must equal the sum of the file lengths, or the number of
    // hashes will not fit; a case that wants such a conflict can pass another total.
    return bd({{"files", bl(files)},
               {"name", bs(name)},
               {"piece length", bi(piece_length)},
               {"pieces", bs(pieces_for(total, piece_length))}});
}

class TorrentParserTest : public TorrentParserModules
{
  protected:
    std::string write(const std::string &torrent)
    {
        // The counter gives each torrent a file of its own, so one test can write several without
        // overwriting.
        return dir_.write("t" + std::to_string(++count_) + ".torrent", torrent);
    }

    // The full reading of a task, with the first pass's title as the task does.
    int parse(const std::string &torrent, uint32_t mode, TORRENT_PARSER **out,
              SET *selected = nullptr)
    {
        // Works in two passes: the first finds the title and encoding, and the second is handed
        // both before it reads the file. An error from any step is returned as it is. If the first
        // pass fails, *out is untouched; once tp_create has succeeded the caller must destroy the
        // parser, even when the reading itself failed.
        std::string path = write(torrent);
        uint32_t encoding = 0, files = 0;
        char name[TP_TITLE_SIZE];
        uint32_t name_length = sizeof name;
        int ret = tp_pre_parser_seed(path.c_str(), mode, &encoding, &files, name, &name_length);
        if (ret != 0)
            return ret;
        ret = tp_create(out, mode, selected);
        if (ret != 0)
            return ret;
        tp_set_exist_seed_title_name(*out, name, name_length);
        tp_force_set_seed_encoding(*out, encoding);
        return tp_task_parse_seed(*out, path.c_str());
    }

    // Title of a seed-information reading in the given mode, or "<N>" for an error.
    std::string title(const std::string &torrent, uint32_t mode)
    {
        GQM_TORRENT_SEED_INFO *info = nullptr;
        int ret = em_tp_get_seed_info(write(torrent).c_str(), mode, &info);
        if (ret != 0) {
            // A failed reading must leave no information behind, since nothing is released on this
            // path.
            EXPECT_EQ(info, nullptr);
            return "<" + std::to_string(ret) + ">";
        }
        // Built from the stored length, so a wrong title_length shows up as a wrong title.
        std::string out(info->title, info->title_length);
        em_tp_release_seed_info(info);
        return out;
    }

    TempDir dir_;
    int count_ = 0;
};

TEST_F(TorrentParserTest, TitlesInEverySwitchModeAndSeedEncoding)
{
    // Holds the name under both keys. The modes that need UTF-8 can take name.utf-8, and the raw
    // mode shows the plain name.
    auto with_utf8 = single_info(kUtf8Name, 10);
    with_utf8["name.utf-8"] = bs(kUtf8Name);
    std::string utf8_seed = bd({{"encoding", bs("UTF-8")}, {"info", bd(with_utf8)}});
    // Names no encoding at all; the cases below expect it to be read as GBK.
    std::string gbk_seed = bd({{"info", bd(single_info(kGbkName, 10))}});
    std::string gbk_936 = bd({{"codepage", bi(936)}, {"info", bd(single_info(kGbkName, 10))}});
    std::string big5_seed = bd({{"codepage", bi(950)}, {"info", bd(single_info(kBig5Name, 10))}});
    std::string big5_named =
        bd({{"encoding", bs("Big5")}, {"info", bd(single_info(kBig5Name, 10))}});

    // An expected value in angle brackets is an error code in the form title() returns. GBK and
    // Big5 convert to UTF-8 but not straight into each other: gbk_seed is refused in Big5 mode,
    // while utf8_seed reaches Big5 from its UTF-8 name. The torrents are held by reference, so the
    // strings above must outlive the table.
    struct Case {
        const char *what;
        const std::string &torrent;
        uint32_t mode;
        std::string expected;
    } cases[] = {
        {"utf-8 key to GBK", utf8_seed, TP_MODE_GBK, kGbkName},
        {"plain bytes kept", utf8_seed, TP_MODE_RAW, kUtf8Name},
        {"utf-8 key copied", utf8_seed, TP_MODE_UTF8, kUtf8Name},
        {"utf-8 key only", utf8_seed, TP_MODE_UTF8_ONLY, kUtf8Name},
        {"utf-8 key to Big5", utf8_seed, TP_MODE_BIG5, kBig5Name},
        {"default is GBK", utf8_seed, TP_MODE_DEFAULT, kGbkName},
        {"GBK seed to UTF-8", gbk_seed, TP_MODE_UTF8, kUtf8Name},
        {"codepage 936 is GBK", gbk_936, TP_MODE_UTF8, kUtf8Name},
        {"GBK seed kept in GBK", gbk_seed, TP_MODE_GBK, kGbkName},
        {"no utf-8 key in mode 4", gbk_seed, TP_MODE_UTF8_ONLY, "<15375>"},
        {"GBK to Big5 refused", gbk_seed, TP_MODE_BIG5, "<15370>"},
        {"codepage 950 is Big5", big5_seed, TP_MODE_UTF8, kUtf8Name},
        {"Big5 to GBK refused", big5_seed, TP_MODE_GBK, "<15373>"},
        {"encoding Big5", big5_named, TP_MODE_UTF8, kUtf8Name},
        {"mode above 5", gbk_seed, 6, "<15368>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(title(c.torrent, c.mode), c.expected);
    }

    // A title longer than its buffer is cut to 503 bytes; a UTF-8 one on a
    // character boundary.
    EXPECT_EQ(title(bd({{"info", bd(single_info(std::string(600, 'a'), 1))}}), TP_MODE_RAW),
              std::string(503, 'a'));
    // 200 characters of three bytes are 600 bytes. Of the 503 that fit, 167 whole characters take
    // 501, and the two bytes left over would split the next one.
    std::string long_utf8;
    for (int i = 0; i < 200; ++i)
        long_utf8 += kUtf8Name.substr(0, 3);
    EXPECT_EQ(title(bd({{"encoding", bs("utf8")}, {"info", bd(single_info(long_utf8, 1))}}),
                    TP_MODE_UTF8),
              long_utf8.substr(0, 501));
}

TEST_F(TorrentParserTest, TrackersNodesPiecesAndTheInfoHash)
{
    std::string info = bd(single_info("f.bin", 10, 4));
    std::string torrent = bd({
        {"announce", bs("http://a/1;http://b/2;http://c/3")},
        {"announce-list",
         bl({bl({bs("http://a/1"), bs("http://x/")}), bl({bs("udp://y:1")}), bs("not a tier")})},
        {"info", info},
        {"nodes", bl({bl({bs("1.2.3.4"), bi(6881)}), bl({bs("router.example"), bi(1)}),
                      bl({bs("5.6.7.8"), bi(65536 + 80)}), bs("junk"), bl({bi(1), bi(2)})})},
    });
    TORRENT_PARSER *p = nullptr;
    ASSERT_EQ(parse(torrent, TP_MODE_UTF8, &p), 0);

    std::vector<std::string> trackers;
    LIST *list = tp_get_tracker_url(p);
    for (LIST_ITERATOR it = list_begin(list); it != list_end(list); it = list_next(it))
        trackers.push_back(reinterpret_cast<const char *>(it->data));
    EXPECT_EQ(trackers,
              (std::vector<std::string>{"http://a/1", "http://b/2", "http://x/", "udp://y:1"}));

    std::vector<std::string> nodes;
    list = tp_get_dht_node_list(p);
    for (LIST_ITERATOR it = list_begin(list); it != list_end(list); it = list_next(it)) {
        auto *n = reinterpret_cast<const TP_DHT_NODE *>(it->data);
        nodes.push_back(std::to_string(n->ip[0]) + "." + std::to_string(n->ip[3]) + ":" +
                        std::to_string(n->port));
    }
    EXPECT_EQ(nodes, (std::vector<std::string>{"1.4:6881", "5.8:80"}));

    EXPECT_EQ(tp_get_piece_num(p), 3u); // 10 bytes in pieces of 4
    EXPECT_EQ(tp_get_piece_size(p), 4u);
    const char *hashes = nullptr;
    uint32_t length = 0;
    tp_get_piece_hash(p, &hashes, &length);
    EXPECT_EQ(std::string(hashes, length), std::string(60, 'h'));
    // The hash covers the info dictionary's bytes exactly as they stand in the torrent, so it is
    // worked out from the same string that was put in.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(tp_get_file_info_hash(p)), 20),
              sha1_of(info));
    EXPECT_FALSE(tp_has_dir(p));
    GQM_TORRENT_FILE_INFO file;
    ASSERT_EQ(tp_get_file_info(p, 0, &file), 0);
    EXPECT_STREQ(file.file_name, "f.bin");
    EXPECT_STREQ(file.sub_path, "");
    EXPECT_EQ(file.offset, 0u);
    EXPECT_EQ(file.file_size, 10u);
    // A single-file torrent has one record, at index 0.
    EXPECT_EQ(tp_get_file_info(p, 1, &file), TP_ERR_BAD_FILE_INDEX);
    tp_destroy(p);

    // One announce URL without a semicolon is the whole text.
    ASSERT_EQ(parse(bd({{"announce", bs("http://only/")}, {"info", info}}), 2, &p), 0);
    ASSERT_EQ(list_size(tp_get_tracker_url(p)), 1u);
    EXPECT_STREQ(reinterpret_cast<const char *>(list_begin(tp_get_tracker_url(p))->data),
                 "http://only/");
    tp_destroy(p);
}

int32_t index_compare(uintptr_t a, uintptr_t b)
{
    // Compares instead of subtracting, because the difference of two uintptr_t values may not fit
    // into int32_t.
    return a < b ? -1 : a > b ? 1 : 0;
}

// Padding is marked by an "attr" holding "p" (hybrid torrents put it under
// .pad/) or by the older makers' name; other attributes mark nothing.
TEST_F(TorrentParserTest, PaddingFilesAreKnown)
{
    // Like file_entry, with the attribute string added.
    auto with_attr = [](const std::string &attr, uint64_t length,
                        const std::vector<std::string> &path) {
        std::vector<std::string> parts;
        for (const std::string &p : path)
            parts.push_back(bs(p));
        return bd({{"attr", bs(attr)}, {"length", bi(length)}, {"path", bl(parts)}});
    };
    // The lengths 3 + 1 + 4 + 4 + 4 make the total of 16 that sets the number of hashes.
    std::string torrent =
        bd({{"info", multi_info("d",
                                {file_entry(3, {"a"}), with_attr("p", 1, {".pad", "1"}),
                                 with_attr("x", 4, {"b"}), file_entry(4, {"_____padding_file_1"}),
                                 with_attr("xp", 4, {"c"})},
                                16)}});
    TORRENT_PARSER *p = nullptr;
    ASSERT_EQ(parse(torrent, TP_MODE_UTF8, &p), 0);
    // The attribute is searched for the letter and not compared as a whole, so "xp" marks padding
    // as "p" does, while "x" does not. The fourth file has no attribute and is known by its name.
    const bool padding[] = {false, true, false, true, true};
    for (uint32_t i = 0; i < 5; ++i) {
        GQM_TORRENT_FILE_INFO f;
        ASSERT_EQ(tp_get_file_info(p, i, &f), 0);
        EXPECT_EQ(tp_is_padding_file(&f), padding[i]) << i;
    }
    tp_destroy(p);
}

TEST_F(TorrentParserTest, MultiFileRecordsSelectionAndBuffers)
{
    // 3 + 5 + 0 = 8 bytes in pieces of 4 make two pieces. The empty file comes last, so its offset
    // is the total, 8.
    std::string torrent =
        bd({{"info", multi_info("d",
                                {file_entry(3, {"a"}), file_entry(5, {"sub", "deeper", "b"}),
                                 file_entry(0, {"empty"})},
                                8)}});
    TORRENT_PARSER *p = nullptr;
    ASSERT_EQ(parse(torrent, TP_MODE_UTF8, &p), 0);
    EXPECT_TRUE(tp_has_dir(p));
    EXPECT_EQ(tp_get_seed_file_num(p), 3u);
    EXPECT_EQ(tp_get_file_total_size(p), 8u);
    EXPECT_EQ(tp_get_piece_num(p), 2u);
    struct Want {
        const char *path;
        const char *name;
        uint64_t offset, size;
    } want[] = {{"d/", "a", 0, 3}, {"d/sub/deeper/", "b", 3, 5}, {"d/", "empty", 8, 0}};
    for (uint32_t i = 0; i < 3; ++i) {
        GQM_TORRENT_FILE_INFO f;
        ASSERT_EQ(tp_get_file_info(p, i, &f), 0);
        EXPECT_EQ(f.file_index, i);
        EXPECT_STREQ(f.sub_path, want[i].path);
        EXPECT_STREQ(f.file_name, want[i].name);
        EXPECT_EQ(f.offset, want[i].offset);
        EXPECT_EQ(f.file_size, want[i].size);
    }
    // Buffers: the capacity must exceed the text; too small gives the sizes needed.
    char path[16], name[2];
    // The path buffer is large enough; the name's capacity of 1 is not, as "b" needs a second byte
    // for its terminator.
    uint32_t path_length = sizeof path, name_length = 1;
    EXPECT_EQ(tp_get_file_path_and_name(p, 1, path, &path_length, name, &name_length),
              OV_ERR_BUFFER_SHORT);
    // "d/sub/deeper/" has 13 characters and a terminator. Both lengths are replaced although just
    // the name was short, so the second call can pass them on as capacities.
    EXPECT_EQ(path_length, 14u);
    EXPECT_EQ(name_length, 2u);
    EXPECT_EQ(tp_get_file_path_and_name(p, 1, path, &path_length, name, &name_length), 0);
    EXPECT_STREQ(path, "d/sub/deeper/");
    EXPECT_STREQ(name, "b");
    char detail[15];
    // The joined path has 14 characters, so 14 leaves no room for the terminator and 15 is the
    // smallest capacity that works.
    uint32_t detail_length = 14;
    uint64_t size = 0;
    EXPECT_EQ(tp_get_file_info_detail(p, 1, detail, &detail_length, &size), OV_ERR_BUFFER_SHORT);
    detail_length = sizeof detail;
    EXPECT_EQ(tp_get_file_info_detail(p, 1, detail, &detail_length, &size), 0);
    EXPECT_STREQ(detail, "d/sub/deeper/b");
    EXPECT_EQ(size, 5u);
    tp_destroy(p);

    // Unselected files keep offsets and sizes but have no names.
    SET selected;
    set_init(&selected, index_compare);
    // Selects index 1 alone, the file in the nested folders.
    set_insert_node(&selected, 1);
    ASSERT_EQ(parse(torrent, TP_MODE_UTF8, &p, &selected), 0);
    GQM_TORRENT_FILE_INFO f;
    // The record is filled in despite the error: size and offset are valid, and the name is null.
    // Callers must not use the name unless the result is 0.
    EXPECT_EQ(tp_get_file_info(p, 0, &f), TP_ERR_NOT_SELECTED);
    EXPECT_EQ(f.file_name, nullptr);
    EXPECT_EQ(f.file_size, 3u);
    EXPECT_EQ(tp_get_file_info(p, 2, &f), TP_ERR_NOT_SELECTED);
    EXPECT_EQ(f.offset, 8u);
    EXPECT_EQ(tp_get_file_info(p, 1, &f), 0);
    EXPECT_STREQ(f.file_name, "b");
    uint64_t sub_size = 0;
    // The size can be asked for on its own without an error, even for a file that was not
    // selected.
    EXPECT_EQ(tp_get_sub_file_size(p, 0, &sub_size), 0);
    EXPECT_EQ(sub_size, 3u);
    EXPECT_EQ(tp_get_sub_file_size(p, 3, &sub_size), TP_ERR_BAD_FILE_INDEX);
    tp_destroy(p);
    // Cleared after the parser is destroyed, because the parser was given a pointer to this set.
    set_clear(&selected);
}

// Names that a writer would resolve outside the download folder are made
// plain; nothing else in them changes.
TEST_F(TorrentParserTest, NamesNeverLeaveTheDownloadFolder)
{
    std::string torrent =
        bd({{"info", multi_info("../up",
                                {file_entry(1, {"..", "..", "etc", "passwd"}),
                                 file_entry(1, {"a/b", "c\\d"}), file_entry(1, {"."}),
                                 file_entry(1, {"", "x"}), file_entry(1, {"ok name.txt"})},
                                5)}});
    GQM_TORRENT_SEED_INFO *info = nullptr;
    ASSERT_EQ(em_tp_get_seed_info(write(torrent).c_str(), TP_MODE_UTF8, &info), 0);
    // The title keeps its two dots: with the slash replaced it is an ordinary name and no longer a
    // step upwards.
    EXPECT_STREQ(info->title, ".._up");
    ASSERT_EQ(info->file_count, 5u);
    // Two rules show here. A part that is "..", "." or empty as a whole becomes a single
    // underscore, and a slash or backslash inside a part becomes one too. So "../../etc/passwd"
    // ends up as "_/_/etc/passwd" under the title, with the number of levels unchanged.
    struct Want {
        const char *path, *name;
    } want[] = {{".._up/_/_/etc/", "passwd"},
                {".._up/a_b/", "c_d"},
                {".._up/", "_"},
                {".._up/_/", "x"},
                {".._up/", "ok name.txt"}};
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_STREQ(info->files[i].sub_path, want[i].path) << i;
        EXPECT_STREQ(info->files[i].file_name, want[i].name) << i;
    }
    em_tp_release_seed_info(info);

    // The title of a single-file torrent is also its file name, so it goes through the same rules.
    EXPECT_EQ(title(bd({{"info", bd(single_info("..", 1))}}), TP_MODE_RAW), "_");
    EXPECT_EQ(title(bd({{"info", bd(single_info("/etc/passwd", 1))}}), TP_MODE_RAW), "_etc_passwd");
}

TEST_F(TorrentParserTest, SeedInformationOfSingleAndMultiFileTorrents)
{
    std::string single = bd({{"info", bd(single_info("movie.mkv", 100000))}});
    GQM_TORRENT_SEED_INFO *info = nullptr;
    ASSERT_EQ(em_tp_get_seed_info(write(single).c_str(), TP_MODE_UTF8, &info), 0);
    EXPECT_STREQ(info->title, "movie.mkv");
    EXPECT_EQ(info->title_length, 9u);
    EXPECT_EQ(info->total_size, 100000u);
    // The torrent names no encoding, so GBK is reported, although the name is plain ASCII.
    EXPECT_EQ(info->encoding_mode, TP_ENCODING_GBK);
    ASSERT_EQ(info->file_count, 1u);
    EXPECT_EQ(info->files[0].file_index, 0u);
    EXPECT_STREQ(info->files[0].file_name, "movie.mkv");
    EXPECT_EQ(info->files[0].sub_path_length, 0u);
    EXPECT_EQ(info->files[0].offset, 0u);
    EXPECT_EQ(info->files[0].file_size, 100000u);
    // bd gives the same bytes for the same pairs, so the dictionary can be built again here to get
    // the expected hash.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(info->info_hash), 20),
              sha1_of(bd(single_info("movie.mkv", 100000))));
    em_tp_release_seed_info(info);

    auto with_utf8 = [](uint64_t length, const std::string &plain, const std::string &utf8) {
        return bd(
            {{"length", bi(length)}, {"path", bl({bs(plain)})}, {"path.utf-8", bl({bs(utf8)})}});
    };
    // The first file has a path.utf-8 and the second just a GBK path; in UTF-8 mode both must give
    // the same text. The title has no UTF-8 key either, so the folder in front of both is
    // converted as well.
    std::string multi =
        bd({{"encoding", bs("GBK")},
            {"info",
             multi_info(kGbkName,
                        {with_utf8(7, kGbkName, kUtf8Name), file_entry(9, {kGbkName, "b"})}, 16)}});
    // Read through the other instance this time, and released by that instance's own function.
    ASSERT_EQ(tp_get_seed_info(write(multi).c_str(), TP_MODE_UTF8, &info), 0);
    EXPECT_EQ(std::string(info->title), kUtf8Name);
    ASSERT_EQ(info->file_count, 2u);
    EXPECT_EQ(std::string(info->files[0].file_name), kUtf8Name);
    EXPECT_EQ(std::string(info->files[0].sub_path), kUtf8Name + "/");
    EXPECT_EQ(std::string(info->files[1].sub_path), kUtf8Name + "/" + kUtf8Name + "/");
    EXPECT_EQ(info->files[1].offset, 7u);
    EXPECT_EQ(info->total_size, 16u);
    tp_release_seed_info(info);
    EXPECT_EQ(tp_release_seed_info(nullptr), 0);
}

TEST_F(TorrentParserTest, MalformedTorrentsAreRefused)
{
    // Both helpers start from a dictionary that is complete (10 bytes, one piece, one hash) and
    // change one key, so each case has a single reason to fail.
    auto info_without = [](const char *key) {
        auto info = single_info("f", 10);
        info.erase(key);
        return bd({{"info", bd(info)}});
    };
    auto info_with = [](const char *key, const std::string &value) {
        auto info = single_info("f", 10);
        info[key] = value;
        return bd({{"info", bd(info)}});
    };
    // 52 x 10 = 520 bytes in one folder name, too long for the parser's path buffer.
    std::string long_dir;
    for (int i = 0; i < 52; ++i)
        long_dir += "0123456789";
    // In the overflow case UINT64_MAX + 2 would wrap to 1 in 64 bits. The torrent has the single
    // hash that a total of 1 calls for, so the piece count would not expose a wrapped sum; the
    // addition itself must be checked.
    struct Case {
        const char *what;
        std::string torrent;
        int expected;
    } cases[] = {
        {"root is a list", bl({bs("info")}), BC_ERR_BAD_DATA},
        {"no info", bd({{"announce", bs("http://a/")}}), BC_ERR_BAD_DATA},
        {"info is a string", bd({{"info", bs("x")}}), BC_ERR_BAD_DATA},
        {"no name in mode 0", info_without("name"), BC_ERR_BAD_DATA},
        {"no piece length", info_without("piece length"), BC_ERR_BAD_DATA},
        {"piece length 0", info_with("piece length", bi(0)), BC_ERR_BAD_DATA},
        {"no pieces", info_without("pieces"), BC_ERR_BAD_DATA},
        {"pieces no whole number of hashes", info_with("pieces", bs(std::string(19, 'h'))),
         TP_ERR_PIECES_NOT_WHOLE},
        {"pieces one hash short",
         bd({{"info", [] {
                  // 40000 bytes in pieces of 16384 need three hashes, 60 bytes, and get 40. The
                  // length is still a multiple of 20, so the count check has to catch it. The next
                  // case has two hashes where 10 bytes need one.
                  auto info = single_info("f", 40000);
                  info["pieces"] = bs(std::string(40, 'h'));
                  return bd(info);
              }()}}),
         TP_ERR_PIECES_MISCOUNTED},
        {"pieces one hash too many", info_with("pieces", bs(std::string(40, 'h'))),
         TP_ERR_PIECES_MISCOUNTED},
        {"negative length", info_with("length", "i-5e"), TP_ERR_BAD_LENGTH},
        {"length of 2^63 - 1", info_with("length", bi(INT64_MAX)), TP_ERR_TOO_LARGE},
        {"length past 64 bits", info_with("length", "i99999999999999999999e"), TP_ERR_TOO_LARGE},
        {"length is a string", info_with("length", bs("10")), BC_ERR_BAD_DATA},
        {"no files at all", info_without("length"), BC_ERR_BAD_DATA},
        {"file without path", bd({{"info", multi_info("d", {bd({{"length", bi(1)}})}, 1)}}),
         BC_ERR_BAD_DATA},
        {"empty path", bd({{"info", multi_info("d", {file_entry(1, {})}, 1)}}), BC_ERR_BAD_DATA},
        {"path of integers",
         bd({{"info", multi_info("d", {bd({{"length", bi(1)}, {"path", bl({bi(1)})}})}, 1)}}),
         BC_ERR_BAD_DATA},
        {"folders of 520 bytes",
         bd({{"info", multi_info("d", {file_entry(1, {long_dir, "f"})}, 1)}}), OV_ERR_BUFFER_SHORT},
        {"sizes that overflow",
         bd({{"info",
              multi_info("d", {file_entry(UINT64_MAX, {"a"}), file_entry(2, {"b"})}, 1, 1)}}),
         TP_ERR_TOO_LARGE},
        {"both length and files",
         bd({{"info", bd({{"files", bl({file_entry(1, {"a"})})},
                          {"length", bi(1)},
                          {"name", bs("d")},
                          {"piece length", bi(1)},
                          {"pieces", bs(std::string(20, 'h'))}})}}),
         BC_ERR_BAD_DATA},
        {"truncated bencode", "d4:infod4:name1:f", BC_ERR_BAD_DATA},
        {"string length no number", "d4:info-3:abce", BC_ERR_BAD_DATA},
        {"garbage", "hello world, no torrent", BC_ERR_BAD_DATA},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = write(c.torrent);
        // Starts as a non-null value, so the check below proves that a failed call sets it to
        // null.
        GQM_TORRENT_SEED_INFO *info = reinterpret_cast<GQM_TORRENT_SEED_INFO *>(1);
        int ret = em_tp_get_seed_info(path.c_str(), TP_MODE_RAW, &info);
        EXPECT_EQ(ret, c.expected);
        EXPECT_EQ(info == nullptr, ret != 0);
        // Also runs after a failure, where it is given null.
        em_tp_release_seed_info(info);
        TORRENT_PARSER *p = nullptr;
        // The full reading must give the same code as the seed information.
        EXPECT_EQ(parse(c.torrent, TP_MODE_RAW, &p), c.expected);
        // A parser exists if the first pass accepted the torrent and the second refused it; it
        // still has to be destroyed.
        if (p != nullptr)
            tp_destroy(p);
    }

    GQM_TORRENT_SEED_INFO *info = nullptr;
    EXPECT_EQ(em_tp_get_seed_info(dir_.file("absent.torrent").c_str(), 2, &info),
              BC_ERR_FILE_NOT_FOUND);
    std::string good = write(bd({{"info", bd(single_info("f", 10))}}));
    EXPECT_EQ(em_tp_set_default_switch_mode(6), TP_ERR_BAD_SWITCH_MODE);
    EXPECT_EQ(em_tp_set_default_switch_mode(TP_MODE_UTF8_ONLY), 0);
    // This torrent has no name.utf-8, so the failure proves that the default mode set above is
    // what TP_MODE_DEFAULT uses.
    EXPECT_EQ(em_tp_get_seed_info(good.c_str(), TP_MODE_DEFAULT, &info), TP_ERR_NO_UTF8_NAME);
    em_uninit_tp_module();
    EXPECT_EQ(em_tp_get_seed_info(good.c_str(), 2, &info), BC_ERR_NOT_READY);
    ASSERT_EQ(em_init_tp_module(), 0);
    // Succeeds again because starting the module anew puts the default mode back.
    ASSERT_EQ(em_tp_get_seed_info(good.c_str(), TP_MODE_DEFAULT, &info), 0);
    em_tp_release_seed_info(info);
}

} // namespace
