// The task config file: golden bytes, round trips, old versions, unit
// conversion and broken files; a partial file another download holds is
// neither continued nor removed.
#include <cstring>
#include <sys/stat.h>

#include "file_engine_helper.h"
#include "file_manager.h"
#include "ov_mem.h"
#include "zorp_cfg.h"

namespace
{

// Little-endian builder for hand-made config files.
struct Bytes {
    std::string s;
    Bytes &u8(uint8_t v)
    {
        s.push_back(static_cast<char>(v));
        return *this;
    }
    Bytes &u32(uint32_t v)
    {
        // The least significant byte goes first whatever the host's byte order, so 5 becomes 05 00
        // 00 00.
        for (int i = 0; i < 4; ++i)
            u8(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    Bytes &u64(uint64_t v)
    {
        // The low half goes first, which keeps the whole eight bytes little-endian.
        u32(static_cast<uint32_t>(v));
        return u32(static_cast<uint32_t>(v >> 32));
    }
    Bytes &text(const std::string &t)
    {
        // A text is its length in four bytes and then its characters, with no terminator; an empty
        // text is four zero bytes.
        u32(static_cast<uint32_t>(t.size()));
        s += t;
        return *this;
    }
};

// Version 5 up to the range count: size, name, URL, unit.
Bytes head(uint32_t version, uint32_t unit, uint64_t size, const std::string &name,
           uint32_t hash_length = 20)
{
    Bytes b;
    // Version 4 has no unit field, so for it the unit argument is ignored and the size follows the
    // version at once.
    b.u32(version);
    if (version >= 5)
        b.u32(unit);
    // The order is size, suffix flag, name, URL, an empty referrer and the block size worked out
    // from the size.
    b.u64(size).u8(1).text(name).text("http://h/x").text("").u32(compute_block_size(size));
    // The 0 after the hash length says that no content hash follows. The caller appends the rest:
    // range count, ranges, bitmap part and, for version 6, the storage mode with its slot index.
    b.u32(hash_length).u32(0);
    return b;
}

// Works on one file name throughout: a.mp4.zorp holds the data and a.mp4.zorp.cfg describes it,
// both in the fixture's folder. Records are touched only inside run_on_engine, and a record that
// loaded has its data file open, so it must go through release() rather than a bare
// unit_file_info().
class ZorpCfg : public FileEngineTest
{
  protected:
    std::string cfg_path(void) { return dir_ + "/a.mp4.zorp.cfg"; }

    // Loads the config file into a fresh record; 1 or 0.
    int load(FILE_INFO *info)
    {
        // Starts at -1, which is neither answer, so a load that never ran cannot pass for a
        // refusal.
        int loaded = -1;
        run_on_engine([&] {
            new_record(info);
            loaded = file_info_load_from_cfg_file(info, cfg_path().c_str());
        });
        return loaded;
    }

    void release(FILE_INFO *info)
    {
        // The count is taken before the close is asked for, because the close is reported later.
        // Waiting for the count to grow recognises this close even when earlier ones are already
        // in the log, and only then is the record torn down.
        size_t closed = log_.closed.size();
        run_on_engine([&] { file_info_close_tmp_file(info); });
        EXPECT_TRUE(engine_wait_until([&] { return log_.closed.size() > closed; }));
        run_on_engine([&] { unit_file_info(info); });
    }

    std::string written(FILE_INFO *info)
    {
        // Gives the written ranges as text in list order, such as "(0,16)(32,5)" for units 0 to 15
        // and 32 to 36; an empty list gives an empty string. One string comparison thus checks
        // positions, lengths and the number of ranges.
        std::string out;
        run_on_engine([&] {
            for (RANGE_LIST_NODE *n = info->written.head; n; n = n->next)
                out +=
                    "(" + std::to_string(n->range.index) + "," + std::to_string(n->range.num) + ")";
        });
        return out;
    }
};

} // namespace

// Pins the layout byte for byte. The other tests build their input with the same field order, so a
// change of layout has to show up here first.
TEST_F(ZorpCfg, WritesTheGoldenBytes)
{
    std::string bytes;
    run_on_engine([&] {
        FILE_INFO info;
        new_record(&info);
        strcpy(info.file_name, "a.mp4.zorp");
        info.suffix_flag = 1;
        file_info_set_origin_url(&info, "http://h/a.mp4", nullptr);
        file_info_set_filesize(&info, 100000);
        uint8_t cid[20];
        memset(cid, 0x11, sizeof(cid));
        file_info_set_cid(&info, cid);
        // 100000 bytes are seven units of 16384, the last one short, so the second range, units 4
        // to 6, runs up to the end of the file.
        RANGE a = {0, 2}, b = {4, 3};
        range_list_add_range(&info.written, &a, nullptr, nullptr);
        range_list_add_range(&info.written, &b, nullptr, nullptr);
        info.hub_hashes_valid = 1;
        info.checked_bitmap[0] = 0x01;
        uint8_t *out = nullptr;
        uint32_t length = 0;
        ASSERT_EQ(file_info_build_cfg(&info, &out, &length), 0);
        // The buffer made by file_info_build_cfg belongs to the caller: its bytes are copied out
        // before ov_free gives it back.
        bytes.assign(reinterpret_cast<char *>(out), length);
        ov_free(out);
        unit_file_info(&info);
    });
    Bytes golden;
    golden.u32(5).u32(16384).u64(100000).u8(1).text("a.mp4.zorp").text("http://h/a.mp4").text("");
    // Block size, hash length and a 1 that announces the 20 hash bytes appended next.
    golden.u32(262144).u32(20).u32(1);
    golden.s += std::string(20, '\x11');
    // The range count comes before the ranges, each written as first unit and number of units.
    golden.u32(2).u32(0).u32(2).u32(4).u32(3);
    // The bitmap part is a 1, a length in bytes and the bitmap itself. 100000 bytes fit into one
    // block of 262144, so one byte is enough.
    golden.u32(1).u32(1).u8(0x01);
    EXPECT_EQ(bytes, golden.s);
}

// The source's version follows every other field: files without it (older
// ones) and files with other bytes there load with none; a saved one loads
// back, after a slot index too.
TEST_F(ZorpCfg, SourceVersionFollowsTheFields)
{
    Bytes v5 = head(5, 16384, 100000, "a.mp4.zorp");
    v5.u32(1).u32(0).u32(2).u32(0); // one range, no bitmap
    // 600000 bytes make three blocks of 262144, so the slot index has three pairs. The source's
    // version can only be found here if the parser steps over exactly these pairs.
    Bytes slots = head(6, 16384, 600000, "a.mp4.zorp");
    slots.u32(0).u32(0).u32(3).u32(3).u32(0).u32(0xFFFFFFFF).u32(0xFFFFFFFF);
    for (int i = 0; i < 3; ++i)
        slots.u32(0xFFFFFFFE).u32(0);
    // The source's version is a tag, a kind and a text. The tag is what tells it from leftover
    // bytes at the same place.
    Bytes etag;
    etag.u32(ZORP_CFG_VALIDATOR_TAG).u32(FILE_INFO_VALIDATOR_ETAG).text("\"5f1-a\"");
    const struct {
        std::string bytes;
        uint32_t kind;
    } cases[] = {
        {v5.s, FILE_INFO_VALIDATOR_NONE},
        {v5.s + "stale bytes of a longer file", FILE_INFO_VALIDATOR_NONE},
        {v5.s + etag.s, FILE_INFO_VALIDATOR_ETAG},
        {slots.s + etag.s, FILE_INFO_VALIDATOR_ETAG},
        {v5.s + etag.s.substr(0, etag.s.size() - 1), FILE_INFO_VALIDATOR_NONE}, // cut short
    };
    // Each case has to parse with 0: a tail that is unknown or cut short costs only the source's
    // version, not the whole config file. In the last case the text claims 7 bytes and 6 are left.
    for (const auto &c : cases) {
        ZORP_CFG cfg;
        ASSERT_EQ(zorp_cfg_parse(reinterpret_cast<const uint8_t *>(c.bytes.data()),
                                 static_cast<uint32_t>(c.bytes.size()), 1, &cfg),
                  0);
        EXPECT_EQ(cfg.validator_kind, c.kind);
        if (c.kind != FILE_INFO_VALIDATOR_NONE) {
            EXPECT_EQ(std::string(cfg.validator, cfg.validator_length), "\"5f1-a\"");
        }
    }

    FILE_INFO saved;
    run_on_engine([&] {
        new_record(&saved);
        strcpy(saved.file_name, "a.mp4.zorp");
        saved.suffix_flag = 1;
        file_info_set_filesize(&saved, 100000);
        // 29 is the length of the text without its terminator.
        file_info_set_validator(&saved, FILE_INFO_VALIDATOR_MODIFIED,
                                "Tue, 15 Dec 2026 10:00:00 GMT", 29);
        EXPECT_EQ(file_info_save_to_cfg_file(&saved), 1);
        unit_file_info(&saved);
    });
    // An empty data file will do for a record stored in place, as only the slot index makes the
    // load look at the data's length.
    write_whole_file(dir_ + "/a.mp4.zorp", "");
    FILE_INFO info;
    ASSERT_EQ(load(&info), 1);
    run_on_engine([&] {
        EXPECT_EQ(info.validator_kind, FILE_INFO_VALIDATOR_MODIFIED);
        EXPECT_EQ(std::string(info.validator, info.validator_length),
                  "Tue, 15 Dec 2026 10:00:00 GMT");
    });
    release(&info);
}

TEST_F(ZorpCfg, SavedFileLoadsBackAndContinues)
{
    FILE_INFO saved;
    run_on_engine([&] {
        new_record(&saved);
        strcpy(saved.file_name, "a.mp4.zorp");
        saved.suffix_flag = 1;
        file_info_set_origin_url(&saved, "http://h/a.mp4", "http://h/");
        file_info_set_filesize(&saved, 600000);
        // Units 0 to 23 cover block 0 (units 0 to 15) and half of block 1, while the bitmap below
        // claims both blocks as checked. Loading has to notice the difference.
        RANGE a = {0, 24};
        range_list_add_range(&saved.written, &a, nullptr, nullptr);
        saved.bcid_enabled = 0; // keeps the bitmap in the file
        saved.checked_bitmap[0] = 0x03;
        EXPECT_EQ(file_info_save_to_cfg_file(&saved), 1);
        unit_file_info(&saved);
    });
    ASSERT_TRUE(file_exists(cfg_path()));
    // A finished save leaves no .tmp file beside the config file.
    EXPECT_FALSE(file_exists(cfg_path() + ".tmp"));
    write_whole_file(dir_ + "/a.mp4.zorp", "");

    FILE_INFO info;
    ASSERT_EQ(load(&info), 1);
    run_on_engine([&] {
        EXPECT_STREQ(info.file_name, "a.mp4.zorp");
        EXPECT_EQ(info.suffix_flag, 1u);
        EXPECT_STREQ(info.origin_url, "http://h/a.mp4");
        EXPECT_STREQ(info.referrer, "http://h/");
        EXPECT_EQ(info.file_size, 600000u);
        EXPECT_EQ(info.bitmap_loaded, 1u);
        // Block 1 (units 16..31) is not wholly written: its stored bit is ignored.
        EXPECT_EQ(info.checked_bitmap[0], 0x01);
        // Only block 0 comes back as checked, as a single range of 16 units, and it counts as
        // received too.
        RANGE first = {0, 16};
        EXPECT_EQ(range_list_is_include(&info.checked, &first), 1);
        EXPECT_EQ(range_list_size(&info.checked), 1u);
        EXPECT_EQ(range_list_is_include(&info.receiver.received, &first), 1);
    });
    EXPECT_EQ(written(&info), "(0,24)");
    release(&info);
}

// Version 6: a record in block storage mode 3 of 600000 bytes (three blocks,
// two of them in slots) writes the mode and its slot index.
TEST_F(ZorpCfg, BlockSlotsWriteVersion6AndLoadBack)
{
    std::string bytes;
    FILE_INFO saved;
    run_on_engine([&] {
        new_record(&saved);
        strcpy(saved.file_name, "a.mp4.zorp");
        saved.suffix_flag = 1;
        saved.block_storage_mode = 3;
        ASSERT_EQ(file_info_set_filesize(&saved, 600000), 0);
        ASSERT_EQ(file_info_try_create_file(&saved), 0);
        RANGE all = {0, 37};
        range_list_add_range(&saved.written, &all, nullptr, nullptr);
        // Pairs of block number and flag, one for each slot: slot 0 holds block 2, slot 1 holds
        // block 0 and slot 2 is empty. Block 1 has no slot although the written range covers all
        // 37 units, which the load below must put right.
        const uint32_t index[] = {2, 1, 0, 1, FM_NO_BLOCK, 0};
        memcpy(saved.tmp_file->slots, index, sizeof(index));
        saved.tmp_file->used_slots = 2;
        uint8_t *out = nullptr;
        uint32_t length = 0;
        ASSERT_EQ(file_info_build_cfg(&saved, &out, &length), 0);
        bytes.assign(reinterpret_cast<char *>(out), length);
        ov_free(out);
        EXPECT_EQ(file_info_save_to_cfg_file(&saved), 1);
    });
    Bytes golden;
    golden.u32(6).u32(16384).u64(600000).u8(1).text("a.mp4.zorp").text("").text("");
    golden.u32(262144).u32(20).u32(0).u32(1).u32(0).u32(37).u32(0);
    // Mode 3, then the head of the index: three blocks, two slots used, and no parked or vacant
    // slot.
    golden.u32(3).u32(3).u32(2).u32(0xFFFFFFFF).u32(0xFFFFFFFF);
    golden.u32(2).u32(1).u32(0).u32(1).u32(0xFFFFFFFF).u32(0);
    EXPECT_EQ(bytes, golden.s);
    release(&saved);
    // URLs and cookies live in there: owner-only.
    struct stat st;
    ASSERT_EQ(stat(cfg_path().c_str(), &st), 0);
    // The mask 077 picks the permission bits of group and others, none of which may be set.
    EXPECT_EQ(st.st_mode & 077, 0u);
    // 37 units of 16384 would be 606208 bytes; the result is cut to the file's size. It follows
    // the range list alone, so block 1 still counts here although it has no slot.
    EXPECT_EQ(file_info_get_downsize_from_cfg_file(cfg_path().c_str()), 600000u);

    // Slots 0 and 1 must be on disk (the last one may be partly written).
    write_whole_file(dir_ + "/a.mp4.zorp", std::string(262145, 'd'));
    FILE_INFO info;
    ASSERT_EQ(load(&info), 1);
    run_on_engine([&] {
        EXPECT_EQ(info.block_storage_mode, 3u);
        EXPECT_EQ(info.tmp_file->used_slots, 2u);
        EXPECT_EQ(info.tmp_file->slots[0], 2u);
        EXPECT_EQ(info.tmp_file->slots[2], 0u);
        // Block 2 sits in slot 0, so the blocks are not yet in file order.
        EXPECT_EQ(file_info_is_block_order_finished(&info), 0);
    });
    // Block 1 sits in no slot: it is no longer written.
    EXPECT_EQ(written(&info), "(0,16)(32,5)");
    release(&info);
    // Saved again at the close: still version 6 with its index.
    std::string again = read_whole_file(cfg_path());
    ZORP_CFG cfg;
    ASSERT_EQ(zorp_cfg_parse(reinterpret_cast<const uint8_t *>(again.data()),
                             static_cast<uint32_t>(again.size()), 1, &cfg),
              0);
    EXPECT_EQ(cfg.version, 6u);
    EXPECT_EQ(cfg.mode, 3u);
    // The index after the mode field is ten 32-bit values, hence 40 bytes: count, used, parked,
    // vacant and three pairs. It must be unchanged by loading and closing.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(cfg.rest), cfg.rest_length),
              golden.s.substr(golden.s.size() - 40));
}

// Each bad case differs from a good index in one respect, so that the refusal can be put down to
// it. With two slots used the data file needs at least 262145 bytes, one full slot and one byte of
// the next; the last case is a byte short. The case with four slots used gets 900000 bytes, more
// than the 786433 that four slots would need, so that its length is not what refuses it. A block
// may appear twice only where the vacant field names one of its two slots.
TEST_F(ZorpCfg, BadSlotIndexesAreRefused)
{
    // Three blocks of 600000 bytes; slots as (block, flag) pairs.
    auto index = [](uint32_t count, uint32_t used, uint32_t parked, uint32_t vacant,
                    std::vector<uint32_t> pairs) {
        // The two zeros after the common head mean no ranges and no bitmap; the 3 is the storage
        // mode, and the slot index starts after it.
        Bytes b = head(6, 16384, 600000, "a.mp4.zorp");
        b.u32(0).u32(0).u32(3).u32(count).u32(used).u32(parked).u32(vacant);
        for (uint32_t v : pairs)
            b.u32(v);
        return b.s;
    };
    // Stands for "none", both as a block number in a pair and as a parked or vacant slot.
    const uint32_t N = 0xFFFFFFFF;
    // Version 6 with mode 0 has no slot index at all, so it loads even with an empty data file.
    Bytes mode0 = head(6, 16384, 600000, "a.mp4.zorp");
    mode0.u32(0).u32(0).u32(0);
    struct {
        const char *what;
        std::string bytes;
        size_t data_length;
        int loads;
    } cases[] = {
        {"good", index(3, 2, N, N, {1, 1, 0, 1, N, 0}), 262145, 1},
        {"version 6 in place", mode0.s, 0, 1},
        {"copy in the vacant slot", index(3, 2, 1, 0, {1, 1, 1, 1, N, 0}), 262145, 1},
        {"block count", index(2, 2, N, N, {1, 1, 0, 1}), 262145, 0},
        {"more used than blocks", index(3, 4, N, N, {1, 1, 0, 1, 2, 1}), 900000, 0},
        {"block in two slots", index(3, 2, N, N, {1, 1, 1, 1, N, 0}), 262145, 0},
        {"block number past the end", index(3, 1, N, N, {3, 1, N, 0, N, 0}), 262145, 0},
        {"flag", index(3, 1, N, N, {0, 2, N, 0, N, 0}), 262145, 0},
        {"parked past the end", index(3, 1, 5, N, {0, 1, N, 0, N, 0}), 262145, 0},
        {"short", index(3, 2, N, N, {1, 1, 0, 1, N}), 262145, 0},
        {"data file too short", index(3, 2, N, N, {1, 1, 0, 1, N, 0}), 262144, 0},
    };
    for (const auto &c : cases) {
        write_whole_file(cfg_path(), c.bytes);
        write_whole_file(dir_ + "/a.mp4.zorp", std::string(c.data_length, 'd'));
        FILE_INFO info;
        EXPECT_EQ(load(&info), c.loads) << c.what;
        // A refused config file is deleted, while one that loads stays.
        EXPECT_EQ(file_exists(cfg_path()), c.loads == 1) << c.what;
        if (c.loads) {
            release(&info);
        } else {
            run_on_engine([&] {
                // A refused record must not keep a data file, so there is no close to wait for and
                // release() would wait in vain.
                EXPECT_EQ(info.tmp_file, nullptr) << c.what;
                unit_file_info(&info);
            });
            // The refused record's data file may still be opening on the file
            // thread, and its close comes after: the next case rewrites that
            // file, so it waits until the old one is gone.
            EXPECT_TRUE(engine_wait_until([] { return fm_live_file_count() == 0; })) << c.what;
        }
    }
}

// Ranges in another unit size are turned into bytes and then into units of 16384, keeping only
// units that are wholly covered. With a unit of 20000, range (1,2) is bytes 20000 to 60000: the
// start rounds up to unit 2 and the end down to unit 3, which leaves (2,1). With 10000 it is bytes
// 10000 to 30000, where both round to unit 1 and nothing is left. The file's short last unit,
// number 61, counts as covered by a range that reaches the end.
TEST_F(ZorpCfg, OtherUnitSizesAreConverted)
{
    struct {
        uint32_t unit, index, count;
        const char *expected;
    } cases[] = {{65536, 1, 2, "(4,8)"},     // whole units
                 {20000, 1, 2, "(2,1)"},     // starts inside a unit: from the next one
                 {10000, 1, 2, ""},          // covers no whole unit
                 {65536, 100, 5, ""},        // past the file's end: dropped
                 {65536, 2, 100, "(8,54)"}}; // cut at the end (62 units)
    for (const auto &c : cases) {
        Bytes b = head(5, c.unit, 1000000, "a.mp4.zorp");
        b.u32(1).u32(c.index).u32(c.count).u32(0);
        write_whole_file(cfg_path(), b.s);
        write_whole_file(dir_ + "/a.mp4.zorp", "");
        FILE_INFO info;
        ASSERT_EQ(load(&info), 1) << c.unit;
        EXPECT_EQ(written(&info), c.expected) << c.unit << " " << c.index;
        release(&info);
    }
}

TEST_F(ZorpCfg, OldVersionsOnlyGiveTheDownloadedSize)
{
    Bytes v4 = head(4, 0, 1000000, "a.mp4.zorp");
    // One range of two units. Version 4 stores no unit size, and the expected 131072 bytes count
    // each unit as 65536.
    v4.u32(1).u32(1).u32(2);
    write_whole_file(cfg_path(), v4.s);
    // The size is asked for before the load, because the load refuses this version and deletes the
    // file.
    EXPECT_EQ(file_info_get_downsize_from_cfg_file(cfg_path().c_str()), 131072u);
    FILE_INFO info;
    EXPECT_EQ(load(&info), 0);
    EXPECT_FALSE(file_exists(cfg_path()));
    run_on_engine([&] { unit_file_info(&info); });

    Bytes v5 = head(5, 16384, 40000, "a.mp4.zorp");
    // Nine units would be 147456 bytes, so the answer is cut to the 40000 of the file size. A
    // config file that does not exist gives 0.
    v5.u32(1).u32(0).u32(9).u32(0); // claims more than the file holds
    write_whole_file(cfg_path(), v5.s);
    EXPECT_EQ(file_info_get_downsize_from_cfg_file(cfg_path().c_str()), 40000u);
    EXPECT_EQ(file_info_get_downsize_from_cfg_file((dir_ + "/none").c_str()), 0u);
}

// The limits are tested from just outside: a hash length of 19 instead of 20, a name of 505
// characters and a URL of 1025. Extra bytes after a complete config file do no harm, while one
// missing byte refuses it.
TEST_F(ZorpCfg, BrokenFilesAreRefusedAndDeleted)
{
    Bytes good = head(5, 16384, 100000, "a.mp4.zorp");
    good.u32(1).u32(0).u32(2).u32(0);
    Bytes bad_hash = head(5, 16384, 100000, "a.mp4.zorp", 19);
    bad_hash.u32(0).u32(0);
    Bytes long_name = head(5, 16384, 100000, std::string(505, 'n'));
    long_name.u32(0).u32(0);
    // Built by hand because head() writes a fixed URL; the bytes end right after the long one.
    Bytes long_url;
    long_url.u32(5).u32(16384).u64(100).u8(1).text("a.zorp").text(std::string(1025, 'u'));
    // A name holding a path could lead out of the download folder, so it is refused even though
    // the rest of the file is well formed.
    Bytes slash_name = head(5, 16384, 100000, "../a.mp4.zorp");
    slash_name.u32(0).u32(0);
    Bytes zero_unit = head(5, 0, 100000, "a.mp4.zorp");
    zero_unit.u32(0).u32(0);
    struct {
        const char *what;
        std::string bytes;
        int loads;
    } cases[] = {
        {"old tail left behind", good.s + std::string(100, '\x7f'), 1},
        {"short", good.s.substr(0, good.s.size() - 1), 0},
        {"hash length", bad_hash.s, 0},
        {"name over 504", long_name.s, 0},
        {"URL over 1024", long_url.s, 0},
        {"path in name", slash_name.s, 0},
        {"unit 0", zero_unit.s, 0},
        {"empty", "", 0},
    };
    for (const auto &c : cases) {
        write_whole_file(cfg_path(), c.bytes);
        // The data file is there in each case, so its absence cannot be the reason for a refusal.
        write_whole_file(dir_ + "/a.mp4.zorp", "");
        FILE_INFO info;
        EXPECT_EQ(load(&info), c.loads) << c.what;
        EXPECT_EQ(file_exists(cfg_path()), c.loads == 1) << c.what;
        if (c.loads)
            release(&info);
        else
            run_on_engine([&] { unit_file_info(&info); });
    }
}

TEST_F(ZorpCfg, ContinueNeedsBothFiles)
{
    std::string data = dir_ + "/a.mp4.zorp";
    Bytes good = head(5, 16384, 100000, "a.mp4.zorp");
    good.u32(0).u32(0);
    // One record goes through three failed opens and is torn down once at the end: a failed open
    // leaves it usable for the next.
    FILE_INFO info;
    // Only the data file: it is deleted.
    write_whole_file(data, "x");
    run_on_engine([&] {
        new_record(&info);
        EXPECT_EQ(file_info_open_old_file(&info, cfg_path().c_str()), FILE_INFO_ERR_CONTINUE);
    });
    EXPECT_FALSE(file_exists(data));
    // Only the config file: both stay as they are.
    write_whole_file(cfg_path(), good.s);
    run_on_engine([&] {
        EXPECT_EQ(file_info_open_old_file(&info, cfg_path().c_str()), FILE_INFO_ERR_CONTINUE);
    });
    EXPECT_TRUE(file_exists(cfg_path()));
    // A broken config file: both go.
    write_whole_file(cfg_path(), "broken");
    write_whole_file(data, "x");
    run_on_engine([&] {
        EXPECT_EQ(file_info_open_old_file(&info, cfg_path().c_str()), FILE_INFO_ERR_CONTINUE);
        unit_file_info(&info);
    });
    EXPECT_FALSE(file_exists(cfg_path()));
    EXPECT_FALSE(file_exists(data));
}

// Two downloads sharing a folder, each with a task list of its own, may both
// name one file: the partial file one of them holds is the other's neither
// to continue nor to remove, whether its config file is written yet or not.
// Once the holder lets it go it is a leftover like any other.
TEST_F(ZorpCfg, APartialFileAnotherDownloadHoldsIsLeftAlone)
{
    const std::string data = dir_ + "/a.mp4.zorp";
    Bytes good = head(5, 16384, 100000, "a.mp4.zorp");
    good.u32(0).u32(0);
    for (bool with_cfg : {false, true}) {
        SCOPED_TRACE(with_cfg ? "config file written" : "data file alone");
        // The contents are a marker: reading them back later shows that the file was neither
        // removed nor emptied.
        write_whole_file(data, "held");
        if (with_cfg)
            write_whole_file(cfg_path(), good.s);
        FILE_INFO holder, other;
        run_on_engine([&] {
            new_record(&holder);
            // The claim alone marks the file as held; the holder has not opened or loaded
            // anything.
            ASSERT_EQ(file_info_claim_old(&holder, data.c_str()), 0);
            new_record(&other);
            // Without a config file this call would normally delete the data file as a leftover,
            // and with one it would continue it. The hold has to stop both.
            EXPECT_EQ(file_info_open_old_file(&other, cfg_path().c_str()), FILE_INFO_ERR_CONTINUE);
            // The direct ways in are closed as well: deleting reports EBUSY, and claiming the name
            // for a new file reports EEXIST.
            EXPECT_EQ(file_info_delete_unheld(data.c_str()), EBUSY);
            EXPECT_EQ(file_info_claim_new(&other, data.c_str()), EEXIST);
            unit_file_info(&other);
        });
        // Checked after the other record is torn down, so that its teardown is covered too.
        EXPECT_EQ(read_whole_file(data), "held");
        EXPECT_EQ(file_exists(cfg_path()), with_cfg);
        // Tearing down the holder ends its claim. It has to come before the second open, which now
        // treats the file as a leftover.
        run_on_engine([&] { unit_file_info(&holder); });
        run_on_engine([&] {
            new_record(&other);
            EXPECT_EQ(file_info_open_old_file(&other, cfg_path().c_str()),
                      with_cfg ? 0 : FILE_INFO_ERR_CONTINUE);
        });
        // Only the continued download has an open data file whose close must be awaited.
        if (with_cfg)
            release(&other);
        else
            run_on_engine([&] { unit_file_info(&other); });
        // With a config file the data were taken over and remain; without one the leftover was
        // deleted by the failed open.
        EXPECT_EQ(file_exists(data), with_cfg);
        // Both files go, so that a round does not depend on what the one before it left.
        remove(data.c_str());
        remove(cfg_path().c_str());
    }
}
