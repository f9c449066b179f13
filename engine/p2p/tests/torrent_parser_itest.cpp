// Torrents made by mktorrent, read by the parser and checked against an
// independent reading in Python (hashlib over the raw info dictionary).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "hex.h"
#include "ov_os.h"
#include "temp_dir.h"
#include "torrent_parser.h"
#include "tp_test_helper.h"

namespace
{

// Builds real torrents with mktorrent in a temporary folder and holds two readings of each against
// each other. A Python script prints what it finds, python_facts turns that into Facts, and
// expect_same compares them first with the seed information and then with a full reading by the
// core instance. The machine must have mktorrent and /usr/bin/python3.
std::string make_torrent(const TempDir &dir, const std::string &target)
{
    std::string out = dir.file(target + ".torrent");
    // The option -l 15 asks for pieces of 2^15 = 32768 bytes, the size expect_same uses to work
    // out the piece count. The announce URL is compared there too.
    std::string command = "cd '" + dir.path() + "' && mktorrent -a http://127.0.0.1:1/announce" +
                          " -l 15 -o '" + out + "' '" + target + "' >/dev/null 2>&1";
    EXPECT_EQ(run_command(command), 0) << command;
    return out;
}

struct Facts {
    std::string hash; // lower-case hex
    std::string name;
    struct File {
        uint64_t offset, length;
        std::string path; // below the title folder
    };
    std::vector<File> files;
};

std::string unhex(const std::string &hex)
{
    std::vector<uint8_t> bytes = from_hex(hex);
    return std::string(bytes.begin(), bytes.end());
}

// The script prints names in hex, so a name with a space, such as "one file.bin", stays one word
// for the stream. A line that starts with neither hash nor name is a file: offset, length, path.
Facts python_facts(const std::string &torrent)
{
    std::string out;
    EXPECT_EQ(run_command("/usr/bin/python3 '" NIMBRA_SOURCE_DIR "/testing/torrent_facts.py' '" +
                              torrent + "'",
                          &out),
              0);
    Facts facts;
    std::istringstream lines(out);
    std::string word;
    while (lines >> word) {
        if (word == "hash") {
            lines >> facts.hash;
        } else if (word == "name") {
            lines >> word;
            facts.name = unhex(word);
        } else {
            Facts::File f;
            lines >> f.offset >> f.length >> word;
            f.path = unhex(word);
            facts.files.push_back(f);
        }
    }
    return facts;
}

class TorrentParserMktorrent : public TorrentParserModules
{
  protected:
    // The seed information matches Python's reading, file by file.
    void expect_same(const std::string &torrent, bool single)
    {
        Facts facts = python_facts(torrent);
        ASSERT_FALSE(facts.files.empty());
        GQM_TORRENT_SEED_INFO *info = nullptr;
        ASSERT_EQ(em_tp_get_seed_info(torrent.c_str(), TP_MODE_UTF8, &info), 0);
        EXPECT_EQ(to_hex(info->info_hash, 20), facts.hash);
        EXPECT_EQ(std::string(info->title, info->title_length), facts.name);
        ASSERT_EQ(info->file_count, facts.files.size());
        uint64_t total = 0;
        for (uint32_t i = 0; i < info->file_count; ++i) {
            const GQM_TORRENT_FILE_INFO &f = info->files[i];
            EXPECT_EQ(f.file_index, i);
            EXPECT_EQ(f.offset, facts.files[i].offset);
            EXPECT_EQ(f.file_size, facts.files[i].length);
            std::string path = std::string(f.sub_path, f.sub_path_length) + f.file_name;
            // A single file has no folder, so its path is the bare name. In a multi-file torrent
            // the parser puts the title in front, while Python's path starts below it.
            EXPECT_EQ(path, single ? facts.files[i].path : facts.name + "/" + facts.files[i].path);
            total += f.file_size;
        }
        EXPECT_EQ(info->total_size, total);
        em_tp_release_seed_info(info);

        // The core instance's full reading through its 1024-byte window
        // keeps the piece hashes of every piece.
        uint32_t encoding = 0, count = 0;
        char name[TP_TITLE_SIZE];
        // Goes in as the buffer's capacity and comes back as the title's length, which the full
        // reading is then given.
        uint32_t name_length = sizeof name;
        ASSERT_EQ(tp_pre_parser_seed(torrent.c_str(), TP_MODE_UTF8, &encoding, &count, name,
                                     &name_length),
                  0);
        EXPECT_EQ(count, facts.files.size());
        TORRENT_PARSER *p = nullptr;
        ASSERT_EQ(tp_create(&p, TP_MODE_UTF8, nullptr), 0);
        tp_set_exist_seed_title_name(p, name, name_length);
        ASSERT_EQ(tp_task_parse_seed(p, torrent.c_str()), 0);
        EXPECT_EQ(to_hex(tp_get_file_info_hash(p), 20), facts.hash);
        // Rounds up: 100000 bytes give 132767 / 32768 = 4 pieces and so 80 bytes of hashes.
        EXPECT_EQ(tp_get_piece_num(p), (total + 32767) / 32768);
        const char *hashes = nullptr;
        uint32_t length = 0;
        tp_get_piece_hash(p, &hashes, &length);
        EXPECT_EQ(length, tp_get_piece_num(p) * 20);
        ASSERT_EQ(list_size(tp_get_tracker_url(p)), 1u);
        EXPECT_STREQ(reinterpret_cast<const char *>(list_begin(tp_get_tracker_url(p))->data),
                     "http://127.0.0.1:1/announce");
        tp_destroy(p);
    }

    TempDir dir_;
};

TEST_F(TorrentParserMktorrent, SingleFile)
{
    dir_.write("one file.bin", std::string(100000, 'x'));
    expect_same(make_torrent(dir_, "one file.bin"), true);
}

TEST_F(TorrentParserMktorrent, MultiFileWithUtf8Names)
{
    dir_.write("d/a", std::string(70000, 'a'));
    dir_.write("d/\xE4\xB8\xAD\xE6\x96\x87.txt", "hi\n");
    dir_.write("d/sub/deeper/c", "x\n");
    // An empty file adds nothing to the total or the pieces, yet it must keep its own record, or
    // later indexes would shift.
    dir_.write("d/empty", "");
    expect_same(make_torrent(dir_, "d"), false);
}

} // namespace
