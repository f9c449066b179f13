/*
 * Checks the bencode reader and writer against hand-written messages, trees built in code and
 * files read through small windows. Most tests read a value, write it back and compare the bytes,
 * which covers both directions at once. The refusal tests instead expect an exact error code and
 * no tree. A torrent-shaped sample, built from a separately hashable info part, serves the file
 * tests. Trees have to be released while the pools that the fixture set up still exist.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bencode.h"
#include "bencode_helper.h"

using namespace std::string_literals;

// Messages shorter than the 16-byte minimum window are padded with spaces
// after the value; the consumed count shows the padding was never read.
static std::string padded(const std::string &value)
{
    return value.size() >= BC_MIN_WINDOW ? value : value + std::string(16 - value.size(), ' ');
}

struct RoundTrip {
    std::string input;
    std::string written;
};

// Integers are read leniently: no digits, a sign or a stray letter gives 0 instead of an error,
// and 2^64 wraps to 0 while 2^64 - 1 is kept. The used count must stop at the value's last byte,
// before the padding.
TEST_F(BencodeTest, ValuesReadAndWriteBack)
{
    const RoundTrip cases[] = {
        {"i0e", "i0e"},
        {"i007e", "i7e"}, // digits are read as a decimal number
        {"ie", "i0e"},
        {"i-5e", "i0e"},
        {"i12x3e", "i0e"},
        {"i18446744073709551615e", "i18446744073709551615e"},
        {"i18446744073709551616e", "i0e"}, // wraps past 64 bits
        {"0:", "0:"},
        {"4:spam", "4:spam"},
        {"5:a\0b\0c"s, "5:a\0b\0c"s},
        {"le", "le"},
        {"de", "de"},
        {"l4:spami42eli1eedee", "l4:spami42eli1eedee"},
        {"d1:bi1e1:ai2ee", "d1:ai2e1:bi1ee"}, // keys come out sorted
        {"d1:ai1e1:ai2ee", "d1:ai1ee"},       // a repeated key keeps its first value
        {"d3:cow3:moo4:spaml1:a1:bee", "d3:cow3:moo4:spaml1:a1:bee"},
    };
    for (const RoundTrip &c : cases) {
        SCOPED_TRACE(c.input);
        BC_VALUE *value = nullptr;
        uint32_t used = 0;
        ASSERT_EQ(bc_read_message(padded(c.input), &value, &used), 0);
        EXPECT_EQ(used, c.input.size());
        EXPECT_EQ(bc_write(value), c.written);
        bc_release(value);
    }
}

TEST_F(BencodeTest, StringsAreZeroTerminatedCopies)
{
    BC_VALUE *value = nullptr;
    // Two entries: an empty key with an empty string, and the three-byte key "k\0y" with "ab".
    ASSERT_EQ(bc_read_message(padded("d0:0:3:k\0y2:abe"s), &value), 0);
    BC_VALUE *empty = nullptr;
    ASSERT_EQ(bc_dict_get_value(value, "", &empty), 0);
    ASSERT_NE(empty, nullptr);
    ASSERT_EQ(bc_get_type(empty), BC_STR);
    EXPECT_EQ(static_cast<BC_STR_VALUE *>(empty)->length, 0u);
    EXPECT_EQ(static_cast<BC_STR_VALUE *>(empty)->value[0], '\0');
    // Lookups compare zero-terminated keys, so "k\0y" is found as "k".
    BC_VALUE *found = nullptr;
    ASSERT_EQ(bc_dict_get_value(value, "k", &found), 0);
    ASSERT_NE(found, nullptr);
    // Reads three bytes of a two-byte string on purpose, to see the terminator behind it.
    EXPECT_EQ(std::string(static_cast<BC_STR_VALUE *>(found)->value, 3), "ab\0"s);
    // A missing key is no error: the call succeeds and sets the result to null. Only a null or
    // non-dictionary container is refused.
    ASSERT_EQ(bc_dict_get_value(value, "absent", &found), 0);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(bc_dict_get_value(nullptr, "k", &found), OV_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(bc_dict_get_value(empty, "k", &found), OV_ERR_INVALID_ARGUMENT);
    bc_release(value);
}

struct Malformed {
    std::string input;
    int code;
};

TEST_F(BencodeTest, MalformedInputIsRefused)
{
    // Inputs cut off in the middle go in without padding, since added spaces would count as data:
    // "4:abc" followed by a space would be a complete four-byte string. They are 16 bytes or
    // longer by themselves, so they get past the window check that stops "short" and "i1e".
    const Malformed cases[] = {
        {padded("x"), BC_ERR_BAD_DATA},
        {padded("e"), BC_ERR_BAD_DATA},
        {padded(":abc"), BC_ERR_BAD_DATA},
        {"l4:spam4:eggs4:abc", BC_ERR_BAD_DATA},     // announces 4 bytes, 3 follow
        {"i12345678901234567890", BC_ERR_BAD_DATA},  // no letter e
        {"1234567890123456789", BC_ERR_BAD_DATA},    // no colon
        {padded("3a:abc"), OV_ERR_INVALID_ARGUMENT}, // non-digit in a length
        {padded("100:abc"), BC_ERR_BAD_DATA},        // longer than the message
        {padded("4294967295:x"), BC_ERR_BAD_DATA},
        {padded("4294967296:x"), BC_ERR_BAD_DATA}, // 2^32
        {"99999999999999999999999999:x", BC_ERR_BAD_DATA},
        {"18446744073709551617:x", BC_ERR_BAD_DATA}, // would wrap to 1 in 64 bits
        {padded("di1ei2ee"), BC_ERR_BAD_DATA},       // integer key
        {padded("dlei2ee"), BC_ERR_BAD_DATA},        // list key
        {"l4:spam4:eggsi1e", BC_ERR_BAD_DATA},       // list never closed
        {"d3:foo3:bar3:baz", BC_ERR_BAD_DATA},       // key without value
        {"d3:foo3:bar3:bazi", BC_ERR_BAD_DATA},
        {"d3:foo3:bar3:bazl", BC_ERR_BAD_DATA},
        {"d3:fool3:bar4:spam", BC_ERR_BAD_DATA},
        {std::string(65, 'l') + std::string(65, 'e'), BC_ERR_BAD_DATA}, // nested too deep
        {std::string(100000, 'l'), BC_ERR_BAD_DATA},
        {"d4:infod" + std::string(100, 'd'), BC_ERR_BAD_DATA},
        {"short", BC_ERR_NOT_READY},
        {"i1e", BC_ERR_NOT_READY},
    };
    for (const Malformed &c : cases) {
        // Shortened because one input is 100000 letters long.
        SCOPED_TRACE(c.input.substr(0, 40));
        BC_VALUE *value = nullptr;
        EXPECT_EQ(bc_read_message(c.input, &value), c.code);
        // A refused message must not leave a half-built tree with the caller.
        EXPECT_EQ(value, nullptr);
    }
}

// Exactly BC_MAX_DEPTH nested lists are still accepted, the other side of the too-deep case above.
TEST_F(BencodeTest, NestingUpToTheBoundReads)
{
    std::string deepest = std::string(BC_MAX_DEPTH, 'l') + std::string(BC_MAX_DEPTH, 'e');
    BC_VALUE *value = nullptr;
    ASSERT_EQ(bc_read_message(deepest, &value), 0);
    EXPECT_EQ(bc_write(value), deepest);
    bc_release(value);
}

TEST_F(BencodeTest, BuiltDictionaryIsWrittenSorted)
{
    BC_VALUE *dict = nullptr;
    BC_VALUE *one = nullptr;
    BC_VALUE *text = nullptr;
    ASSERT_EQ(bc_dict_create(&dict), 0);
    ASSERT_EQ(bc_int_create_with_value(1, &one), 0);
    ASSERT_EQ(bc_str_create_with_value("x\0y", 3, &text), 0);
    // Inserted as "b" then "a", so the sorted output cannot come from insertion order. After a
    // successful set the dictionary owns the value; releasing it at the end covers both.
    ASSERT_EQ(bc_dict_set_value(dict, "b", one), 0);
    ASSERT_EQ(bc_dict_set_value(dict, "a", text), 0);
    EXPECT_EQ(bc_get_type(dict), BC_DICT);
    EXPECT_EQ(bc_write(dict), "d1:a3:x\0y1:bi1ee"s);

    // A key already present leaves the value with the caller.
    BC_VALUE *again = nullptr;
    ASSERT_EQ(bc_int_create_with_value(2, &again), 0);
    EXPECT_EQ(bc_dict_set_value(dict, "a", again), OV_ERR_DUPLICATE);
    bc_release(again);

    // The writer never passes the capacity it is given.
    std::string full = bc_write(dict);
    // Four bytes more than needed, filled with a marker, to show writes past the end.
    std::vector<char> buffer(full.size() + 4, '#');
    uint32_t written = 0;
    EXPECT_EQ(dict->to_str(dict, buffer.data(), static_cast<uint32_t>(full.size()), &written), 0);
    EXPECT_EQ(std::string(buffer.data(), written), full);
    // The encoding is 16 bytes, so capacities 0 to 15 are tried. Each must fail, and everything
    // from the capacity on must still hold the marker, wherever the writer ran out of room.
    for (uint32_t capacity = 0; capacity < full.size(); ++capacity) {
        std::fill(buffer.begin(), buffer.end(), '#');
        EXPECT_EQ(dict->to_str(dict, buffer.data(), capacity, &written), OV_ERR_INVALID_ARGUMENT);
        for (size_t i = capacity; i < buffer.size(); ++i)
            ASSERT_EQ(buffer[i], '#') << "capacity " << capacity;
    }
    bc_release(dict);
}

TEST_F(BencodeTest, UsedLengthEndsAtTheHeader)
{
    // A metadata message: its bencoded header, then raw piece data.
    std::string message = "d8:msg_typei1e5:piecei0ee"s + "\xff\x00raw piece bytes"s;
    BC_VALUE *value = nullptr;
    uint32_t used = 0;
    ASSERT_EQ(bc_read_message(message, &value, &used), 0);
    // The header is 1 + 10 + 3 + 7 + 3 + 1 = 25 bytes; a caller finds the raw data at that offset.
    EXPECT_EQ(used, 25u);
    bc_release(value);
}

TEST_F(BencodeTest, InstancesHaveTheirOwnPools)
{
    std::string message = padded("d1:ai1ee");
    // Only the plain instance loses its pools. Its parser can no longer be created, while the em_
    // calls below go on working with theirs.
    uninit_bc_slabs();
    BC_VALUE *value = nullptr;
    EXPECT_EQ(bc_read_message(message, &value), OV_ERR_GENERIC);

    BC_PARSER *parser = nullptr;
    // The 8-byte message is padded to 16, the smallest window accepted; the last call of the test
    // shows 15 being refused.
    ASSERT_EQ(em_bc_parser_create(message.data(), 16, 16, &parser), 0);
    ASSERT_EQ(em_bc_parser_str(parser, &value), 0);
    EXPECT_EQ(em_bc_parser_destory(parser), 0);
    BC_VALUE *a = nullptr;
    ASSERT_EQ(em_bc_dict_get_value(value, "a", &a), 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(static_cast<BC_INT_VALUE *>(a)->value, 1u);
    EXPECT_EQ(em_bc_dict_uninit(value), 0);
    EXPECT_EQ(em_bc_parser_create(message.data(), 15, 15, &parser), BC_ERR_NOT_READY);
}

// A torrent-shaped file: multi-file info, piece hashes, nested dictionaries
// that close one after another.
static std::string sample_info()
{
    // Keys are in sorted order at each level, because the tests expect the written form to equal
    // the input. The sizes include 10^12, which needs more than 32 bits, and 0. The 40 bytes of
    // "pieces" are the length of two SHA-1 digests.
    return "d5:filesld6:lengthi3e4:pathl5:a.txteed6:lengthi1000000000000e4:pathl1:b5:c.binee"
           "d6:lengthi0e6:nestedd1:xd1:yd1:zdeeee4:pathl5:emptyeee"
           "4:name6:sample12:piece lengthi16384e6:pieces40:" +
           std::string(40, '\x9c') + "e";
}

static std::string sample_torrent()
{
    // Embeds sample_info() unchanged, so hashing that string gives the info hash the parser must
    // report.
    return "d8:announce27:http://127.0.0.1:1/announce13:creation datei1700000000e4:info" +
           sample_info() + "e";
}

TEST_F(BencodeTest, FileReadsAlikeThroughEveryWindow)
{
    TempDir dir;
    std::string torrent = sample_torrent();
    std::string path = dir.write("sample.torrent", torrent);
    std::string info_hash = sha1_of(sample_info());

    BC_VALUE *reference = nullptr;
    ASSERT_EQ(bc_read_message(torrent, &reference), 0);
    std::string expected = bc_write(reference);
    bc_release(reference);
    // Makes sure the sample is already in the writer's form; otherwise the comparisons in the loop
    // would prove less.
    ASSERT_EQ(expected, torrent);

    // Every window size from the minimum up puts the window's end at a
    // different byte: each closing letter lands on it once.
    for (uint32_t window = BC_MIN_WINDOW; window <= torrent.size() + 1; ++window) {
        SCOPED_TRACE(window);
        BcFileRead read(window, true);
        BC_VALUE *value = nullptr;
        ASSERT_EQ(bc_read_file(path, &read, &value), 0);
        EXPECT_EQ(bc_write(value), expected);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(read.info_hash), 20), info_hash);
        // One "length" key per file; "piece length" is not counted.
        EXPECT_EQ(read.length_keys, 3u);
        bc_release(value);
    }
}

TEST_F(BencodeTest, SkippedPieceHashesKeepTheInfoHash)
{
    TempDir dir;
    std::string path = dir.write("sample.torrent", sample_torrent());
    // The 40-byte string is longer than the 16-byte window, so it is skipped across several
    // refills and must still be fed to the hash.
    BcFileRead read(16, true);
    read.keep_piece_hashes = false;
    BC_VALUE *root = nullptr;
    ASSERT_EQ(bc_read_file(path, &read, &root), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(read.info_hash), 20), sha1_of(sample_info()));
    BC_VALUE *info = nullptr;
    BC_VALUE *pieces = nullptr;
    ASSERT_EQ(bc_dict_get_value(root, "info", &info), 0);
    ASSERT_EQ(bc_dict_get_value(info, "pieces", &pieces), 0);
    ASSERT_NE(pieces, nullptr);
    // A skipped string keeps its length but has no bytes, so code that reads such a tree has to
    // check the pointer first.
    EXPECT_EQ(static_cast<BC_STR_VALUE *>(pieces)->value, nullptr);
    EXPECT_EQ(static_cast<BC_STR_VALUE *>(pieces)->length, 40u);
    // A skipped string cannot be written back.
    EXPECT_EQ(bc_write(root), "<error " + std::to_string(OV_ERR_INVALID_ARGUMENT) + ">");
    bc_release(root);
}

// What the handler has seen so far, and the code it returns to the parser.
struct HandedOver {
    std::vector<std::string> files;
    int answer = 0;
};

static int collect_file(void *first, void *second, BC_DICT_VALUE *dict)
{
    HandedOver *seen = static_cast<HandedOver *>(first);
    // Shows that both user pointers arrive unchanged and in order.
    EXPECT_EQ(second, &seen->files);
    // Keeps the encoded text rather than the dictionary pointer, so nothing here depends on how
    // long the dictionary lives.
    seen->files.push_back(bc_write(dict));
    return seen->answer;
}

TEST_F(BencodeTest, PreParseDropsFileDictionaries)
{
    TempDir dir;
    std::string path = dir.write("sample.torrent", sample_torrent());
    BcFileRead read;
    read.pre_parse = true;
    read.keep_piece_hashes = false;
    BC_VALUE *root = nullptr;
    ASSERT_EQ(bc_read_file(path, &read, &root), 0);
    EXPECT_EQ(read.length_keys, 3u);
    BC_VALUE *info = nullptr;
    BC_VALUE *files = nullptr;
    ASSERT_EQ(bc_dict_get_value(root, "info", &info), 0);
    ASSERT_EQ(bc_dict_get_value(info, "files", &files), 0);
    EXPECT_EQ(bc_write(files), "le");
    bc_release(root);

    // A handler sees each file dictionary in order; its error ends the read.
    HandedOver seen;
    read.pre_parse = false;
    read.handler = collect_file;
    read.first = &seen;
    read.second = &seen.files;
    ASSERT_EQ(bc_read_file(path, &read, &root), 0);
    ASSERT_EQ(seen.files.size(), 3u);
    EXPECT_EQ(seen.files[0], "d6:lengthi3e4:pathl5:a.txtee");
    bc_release(root);

    // Assigning in place keeps the address of seen, so the pointers stored in read stay valid.
    seen = HandedOver();
    seen.answer = 4321;
    // The handler's own code comes back unchanged, no tree is returned, and the two remaining
    // files are not visited.
    EXPECT_EQ(bc_read_file(path, &read, &root), 4321);
    EXPECT_EQ(root, nullptr);
    EXPECT_EQ(seen.files.size(), 1u);
}

TEST_F(BencodeTest, FileErrors)
{
    TempDir dir;
    BcFileRead read;
    BC_VALUE *value = nullptr;
    EXPECT_EQ(bc_read_file(dir.file("absent.torrent"), &read, &value), BC_ERR_FILE_NOT_FOUND);
    EXPECT_EQ(bc_read_file(dir.write("empty.torrent", ""), &read, &value), BC_ERR_BAD_DATA);
    // A string announcing more than the file holds is refused before any copy.
    EXPECT_EQ(bc_read_file(dir.write("long.torrent", "d4:name4000000000:x"), &read, &value),
              BC_ERR_BAD_DATA);
    std::string torrent = sample_torrent();
    // The cuts leave a lone "d", a key one letter short, the key "pieces" without its value, and a
    // file that lacks only the last closing "e".
    for (size_t cut : {size_t(1), size_t(10), torrent.size() - 45, torrent.size() - 1}) {
        SCOPED_TRACE(cut);
        std::string path = dir.write("cut.torrent", torrent.substr(0, cut));
        EXPECT_EQ(bc_read_file(path, &read, &value), BC_ERR_BAD_DATA);
    }
    // An integer longer than the whole window cannot be read through it.
    read.window = 16;
    // From "i" to "e" the integer takes 20 bytes, more than the 16 of the window. A long string
    // can be copied out in parts, but an integer has to fit whole.
    EXPECT_EQ(bc_read_file(dir.write("int.torrent", "li123456789012345678ee"), &read, &value),
              BC_ERR_BAD_DATA);
    // One byte below the minimum: parser creation fails before the file is looked at, hence
    // BC_ERR_NOT_READY although the content is valid.
    read.window = 15;
    EXPECT_EQ(bc_read_file(dir.write("ok.torrent", "le"), &read, &value), BC_ERR_NOT_READY);
    EXPECT_EQ(value, nullptr);
}
