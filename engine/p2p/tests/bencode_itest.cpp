// Torrents made by mktorrent, read back in memory and through small windows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "bencode.h"
#include "bencode_helper.h"

// Equals 2^15, matching the "-l 15" given to mktorrent below.
enum : uint32_t { PIECE_LENGTH = 32768 };

// Fixed-seed generator: the same size gives the same bytes in each run. The top byte of the state
// is used, as the low bits of such a generator repeat quickly.
static std::string patterned(size_t size)
{
    std::string data(size, '\0');
    uint32_t state = 12345;
    for (char &c : data) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    return data;
}

// Runs mktorrent on target (a file or folder in dir) and returns the torrent's bytes.
static std::string make_torrent_bytes(const TempDir &dir, const std::string &target)
{
    std::string out = dir.file(target + ".torrent");
    // Running inside the folder keeps the target a relative name, so the torrent's name field is
    // just "f.bin" or "d".
    std::string command = "cd '" + dir.file("") + "' && mktorrent -a http://127.0.0.1:1/announce" +
                          " -l 15 -o '" + out + "' '" + target + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return read_whole_file(out);
}

// The info value is the last key of mktorrent's top-level dictionary.
static std::string info_bytes(const std::string &torrent)
{
    size_t at = torrent.find("4:infod");
    EXPECT_NE(at, std::string::npos);
    // Skipping 6 bytes passes "4:info" and lands on the dictionary's own "d". The final byte is
    // left out because it is the "e" that closes the outer dictionary.
    return torrent.substr(at + 6, torrent.size() - 1 - (at + 6));
}

// Built from the stored length, so zero bytes inside a value such as "pieces" are kept. A missing
// or non-string value gives a marker text that fails the caller's comparison.
static std::string str_of(BC_VALUE *dict, const char *key)
{
    BC_VALUE *value = nullptr;
    EXPECT_EQ(bc_dict_get_value(dict, key, &value), 0);
    if (!value || bc_get_type(value) != BC_STR)
        return "<missing " + std::string(key) + ">";
    BC_STR_VALUE *str = static_cast<BC_STR_VALUE *>(value);
    return std::string(str->value, str->length);
}

static uint64_t int_of(BC_VALUE *dict, const char *key)
{
    BC_VALUE *value = nullptr;
    EXPECT_EQ(bc_dict_get_value(dict, key, &value), 0);
    EXPECT_TRUE(value && bc_get_type(value) == BC_INT) << key;
    return value ? static_cast<BC_INT_VALUE *>(value)->value : 0;
}

class MktorrentTest : public BencodeTest
{
  protected:
    // A fresh member per test, so torrents of one test are not seen by another.
    TempDir dir;
};

TEST_F(MktorrentTest, SingleFileTorrentReadsAndWritesBack)
{
    std::string content = patterned(100000);
    dir.write("f.bin", content);
    std::string torrent = make_torrent_bytes(dir, "f.bin");
    ASSERT_FALSE(torrent.empty());
    std::string path = dir.file("f.bin.torrent");

    std::string pieces;
    // 100000 bytes make four pieces, the last of 100000 - 98304 = 1696 bytes; substr shortens it
    // by itself. The expected string is therefore 80 bytes of digests.
    for (size_t at = 0; at < content.size(); at += PIECE_LENGTH)
        pieces += sha1_of(content.substr(at, PIECE_LENGTH));

    // In windows of 16 and 17 bytes neither the announce address nor the 80-byte pieces string
    // fits whole, so the parser has to refill in the middle of a value.
    for (uint32_t window : {16u, 17u, 100u, 1024u}) {
        SCOPED_TRACE(window);
        BcFileRead read(window, true);
        BC_VALUE *root = nullptr;
        ASSERT_EQ(bc_read_file(path, &read, &root), 0);
        // The writer sorts keys, so equal bytes also show that mktorrent's keys were in order.
        EXPECT_EQ(bc_write(root), torrent);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(read.info_hash), 20),
                  sha1_of(info_bytes(torrent)));
        EXPECT_EQ(str_of(root, "announce"), "http://127.0.0.1:1/announce");
        BC_VALUE *info = nullptr;
        ASSERT_EQ(bc_dict_get_value(root, "info", &info), 0);
        EXPECT_EQ(str_of(info, "name"), "f.bin");
        EXPECT_EQ(int_of(info, "length"), content.size());
        EXPECT_EQ(int_of(info, "piece length"), PIECE_LENGTH);
        EXPECT_EQ(str_of(info, "pieces"), pieces);
        bc_release(root);
    }

    // The engine manager's instance reads the same message.
    BC_PARSER *parser = nullptr;
    BC_VALUE *root = nullptr;
    ASSERT_EQ(em_bc_parser_create(torrent.data(), static_cast<uint32_t>(torrent.size()),
                                  static_cast<uint32_t>(torrent.size()), &parser),
              0);
    ASSERT_EQ(em_bc_parser_init_sha1_para(parser), 0);
    ASSERT_EQ(em_bc_parser_str(parser, &root), 0);
    uint8_t hash[20];
    ASSERT_EQ(em_bc_parser_get_info_hash(parser, hash), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(hash), 20), sha1_of(info_bytes(torrent)));
    // The tree is written after its parser is gone: values do not depend on the parser or its
    // window.
    em_bc_parser_destory(parser);
    EXPECT_EQ(bc_write(root), torrent);
    // Values of the em_ instance go back through the em_ function, since each instance has its own
    // pools.
    em_bc_dict_uninit(root);
}

// File dictionary handler: first points to the running total, second is unused. Returning 0 lets
// the read go on.
static int count_file(void *first, void *, BC_DICT_VALUE *dict)
{
    *static_cast<uint64_t *>(first) += int_of(dict, "length");
    return 0;
}

TEST_F(MktorrentTest, MultiFileTorrentInBoundedMemory)
{
    dir.write("d/a", patterned(70000));
    dir.write("d/b", "hi\n");
    dir.write("d/sub/c", "x\n");
    std::string torrent = make_torrent_bytes(dir, "d");
    ASSERT_FALSE(torrent.empty());
    std::string path = dir.file("d.torrent");

    BcFileRead full(16);
    BC_VALUE *root = nullptr;
    ASSERT_EQ(bc_read_file(path, &full, &root), 0);
    EXPECT_EQ(bc_write(root), torrent);
    bc_release(root);

    // Pre-parse: file dictionaries and piece hashes are dropped, the length
    // keys still count the files, and the info hash is unchanged.
    BcFileRead pre(1024, true);
    pre.pre_parse = true;
    pre.keep_piece_hashes = false;
    ASSERT_EQ(bc_read_file(path, &pre, &root), 0);
    EXPECT_EQ(pre.length_keys, 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(pre.info_hash), 20),
              sha1_of(info_bytes(torrent)));
    BC_VALUE *info = nullptr;
    BC_VALUE *files = nullptr;
    ASSERT_EQ(bc_dict_get_value(root, "info", &info), 0);
    ASSERT_EQ(bc_dict_get_value(info, "files", &files), 0);
    // The "files" key survives with an empty list, which is written as "le".
    EXPECT_EQ(bc_write(files), "le");
    bc_release(root);

    uint64_t total = 0;
    BcFileRead handed(16);
    handed.handler = count_file;
    handed.first = &total;
    ASSERT_EQ(bc_read_file(path, &handed, &root), 0);
    // The sizes written above: 70000 bytes, then "hi\n" with 3 and "x\n" with 2. A handler that
    // was skipped or called twice for a file would change the sum.
    EXPECT_EQ(total, 70000u + 3u + 2u);
    bc_release(root);
}
