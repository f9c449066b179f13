// The task config file: golden bytes, round trips, old versions, unit
// conversion and broken files.
#include <cstring>

#include "file_engine_helper.h"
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
        for (int i = 0; i < 4; ++i)
            u8(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    Bytes &u64(uint64_t v)
    {
        u32(static_cast<uint32_t>(v));
        return u32(static_cast<uint32_t>(v >> 32));
    }
    Bytes &text(const std::string &t)
    {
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
    b.u32(version);
    if (version >= 5)
        b.u32(unit);
    b.u64(size).u8(1).text(name).text("http://h/x").text("").u32(compute_block_size(size));
    b.u32(hash_length).u32(0);
    return b;
}

class ZorpCfg : public FileEngineTest
{
  protected:
    std::string cfg_path(void) { return dir_ + "/a.mp4.zorp.cfg"; }

    // Loads the config file into a fresh record; 1 or 0.
    int load(FILE_INFO *info)
    {
        int loaded = -1;
        run_on_engine([&] {
            new_record(info);
            loaded = file_info_load_from_cfg_file(info, cfg_path().c_str());
        });
        return loaded;
    }

    void release(FILE_INFO *info)
    {
        size_t closed = log_.closed.size();
        run_on_engine([&] { file_info_close_tmp_file(info); });
        EXPECT_TRUE(engine_wait_until([&] { return log_.closed.size() > closed; }));
        run_on_engine([&] { unit_file_info(info); });
    }

    std::string written(FILE_INFO *info)
    {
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
        RANGE a = {0, 2}, b = {4, 3};
        range_list_add_range(&info.written, &a, nullptr, nullptr);
        range_list_add_range(&info.written, &b, nullptr, nullptr);
        info.hub_hashes_valid = 1;
        info.checked_bitmap[0] = 0x01;
        uint8_t *out = nullptr;
        uint32_t length = 0;
        ASSERT_EQ(file_info_build_cfg(&info, &out, &length), 0);
        bytes.assign(reinterpret_cast<char *>(out), length);
        ov_free(out);
        unit_file_info(&info);
    });
    Bytes golden;
    golden.u32(5).u32(16384).u64(100000).u8(1).text("a.mp4.zorp").text("http://h/a.mp4").text("");
    golden.u32(262144).u32(20).u32(1);
    golden.s += std::string(20, '\x11');
    golden.u32(2).u32(0).u32(2).u32(4).u32(3);
    golden.u32(1).u32(1).u8(0x01);
    EXPECT_EQ(bytes, golden.s);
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
        RANGE a = {0, 24};
        range_list_add_range(&saved.written, &a, nullptr, nullptr);
        saved.bcid_enabled = 0; // keeps the bitmap in the file
        saved.checked_bitmap[0] = 0x03;
        EXPECT_EQ(file_info_save_to_cfg_file(&saved), 1);
        unit_file_info(&saved);
    });
    ASSERT_TRUE(file_exists(cfg_path()));
    EXPECT_FALSE(file_exists(cfg_path() + ".tmp"));
    write_file_bytes(dir_ + "/a.mp4.zorp", "");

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
        RANGE first = {0, 16};
        EXPECT_EQ(range_list_is_include(&info.checked, &first), 1);
        EXPECT_EQ(range_list_size(&info.checked), 1u);
        EXPECT_EQ(range_list_is_include(&info.receiver.received, &first), 1);
    });
    EXPECT_EQ(written(&info), "(0,24)");
    release(&info);
}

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
        write_file_bytes(cfg_path(), b.s);
        write_file_bytes(dir_ + "/a.mp4.zorp", "");
        FILE_INFO info;
        ASSERT_EQ(load(&info), 1) << c.unit;
        EXPECT_EQ(written(&info), c.expected) << c.unit << " " << c.index;
        release(&info);
    }
}

TEST_F(ZorpCfg, OldVersionsOnlyGiveTheDownloadedSize)
{
    Bytes v4 = head(4, 0, 1000000, "a.mp4.zorp");
    v4.u32(1).u32(1).u32(2);
    write_file_bytes(cfg_path(), v4.s);
    EXPECT_EQ(file_info_get_downsize_from_cfg_file(cfg_path().c_str()), 131072u);
    FILE_INFO info;
    EXPECT_EQ(load(&info), 0);
    EXPECT_FALSE(file_exists(cfg_path()));
    run_on_engine([&] { unit_file_info(&info); });

    Bytes v5 = head(5, 16384, 40000, "a.mp4.zorp");
    v5.u32(1).u32(0).u32(9).u32(0); // claims more than the file holds
    write_file_bytes(cfg_path(), v5.s);
    EXPECT_EQ(file_info_get_downsize_from_cfg_file(cfg_path().c_str()), 40000u);
    EXPECT_EQ(file_info_get_downsize_from_cfg_file((dir_ + "/none").c_str()), 0u);
}

TEST_F(ZorpCfg, BrokenFilesAreRefusedAndDeleted)
{
    Bytes good = head(5, 16384, 100000, "a.mp4.zorp");
    good.u32(1).u32(0).u32(2).u32(0);
    Bytes bad_hash = head(5, 16384, 100000, "a.mp4.zorp", 19);
    bad_hash.u32(0).u32(0);
    Bytes long_name = head(5, 16384, 100000, std::string(505, 'n'));
    long_name.u32(0).u32(0);
    Bytes long_url;
    long_url.u32(5).u32(16384).u64(100).u8(1).text("a.zorp").text(std::string(1025, 'u'));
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
        write_file_bytes(cfg_path(), c.bytes);
        write_file_bytes(dir_ + "/a.mp4.zorp", "");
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
    FILE_INFO info;
    // Only the data file: it is deleted.
    write_file_bytes(data, "x");
    run_on_engine([&] {
        new_record(&info);
        EXPECT_EQ(file_info_open_old_file(&info, cfg_path().c_str()), FILE_INFO_ERR_CONTINUE);
    });
    EXPECT_FALSE(file_exists(data));
    // Only the config file: both stay as they are.
    write_file_bytes(cfg_path(), good.s);
    run_on_engine([&] {
        EXPECT_EQ(file_info_open_old_file(&info, cfg_path().c_str()), FILE_INFO_ERR_CONTINUE);
    });
    EXPECT_TRUE(file_exists(cfg_path()));
    // A broken config file: both go.
    write_file_bytes(cfg_path(), "broken");
    write_file_bytes(data, "x");
    run_on_engine([&] {
        EXPECT_EQ(file_info_open_old_file(&info, cfg_path().c_str()), FILE_INFO_ERR_CONTINUE);
        unit_file_info(&info);
    });
    EXPECT_FALSE(file_exists(cfg_path()));
    EXPECT_FALSE(file_exists(data));
}
