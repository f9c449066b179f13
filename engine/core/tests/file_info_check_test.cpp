// Content ids and block checks against a Python computation written from
// their definition, on real files read back through the file manager.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "file_engine_helper.h"
#include "ov_host_ops.h"
#include "ov_settings.h"

namespace
{

// Two lowercase digits per byte, so a 20-byte id gives 40 characters; the third char of the buffer
// holds snprintf's terminator.
std::string hex(const uint8_t *bytes, size_t n)
{
    std::string out;
    char two[3];
    for (size_t i = 0; i < n; ++i) {
        snprintf(two, sizeof(two), "%02x", bytes[i]);
        out += two;
    }
    return out;
}

// Runs the script on the file and returns its first output line without the newline. A script that
// can't start or prints nothing gives an empty string, which the caller's length check turns into
// a failure.
std::string python_ids(const std::string &path)
{
    std::string command = "/usr/bin/python3 " NIMBRA_TEST_DATA_DIR "/cid_gcid.py '" + path + "'";
    FILE *pipe = popen(command.c_str(), "r");
    char line[128] = "";
    if (pipe == nullptr || fgets(line, sizeof(line), pipe) == nullptr)
        line[0] = '\0';
    if (pipe)
        pclose(pipe);
    std::string text = line;
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

class FileInfoCheck : public FileEngineTest
{
  protected:
    // Opens the file as a completely written download, checks every block by
    // reading it back and returns "<cid> <gcid>".
    std::string engine_ids(const std::string &name, uint64_t size)
    {
        // The record lives on this stack frame while the engine thread works on it, so the
        // function must wait for the close before it returns.
        FILE_INFO info;
        std::string ids;
        run_on_engine([&] {
            new_record(&info);
            strcpy(info.file_name, name.c_str());
            ASSERT_EQ(file_info_set_filesize(&info, size), 0);
            // Marking all units written and received before the file is opened leaves nothing to
            // download: opening the existing file leads straight to the block checks, which have
            // to read it back.
            RANGE whole = {0, static_cast<uint32_t>(compute_unit_num(size))};
            range_list_add_range(&info.written, &whole, nullptr, nullptr);
            range_list_add_range(&info.receiver.received, &whole, nullptr, nullptr);
            EXPECT_EQ(file_info_try_create_file(&info), 0);
        });
        // The done event is awaited rather than the creation, since the ids need every block
        // checked first.
        EXPECT_TRUE(engine_wait_until([&] { return !log_.events.empty(); }));
        run_on_engine([&] {
            EXPECT_EQ(log_.created, std::vector<int32_t>{0});
            EXPECT_EQ(log_.events, std::vector<int32_t>{FILE_INFO_EVENT_DONE});
            EXPECT_EQ(log_.checked.size(), info.block_count);
            uint8_t cid[20];
            uint8_t gcid[20];
            EXPECT_EQ(get_file_3_part_cid(&info, cid), 0);
            EXPECT_EQ(get_file_gcid(&info, gcid), 0);
            ids = hex(cid, 20) + " " + hex(gcid, 20);
            // The ids just computed are set as the expected ones, so both checks have to answer 1.
            file_info_set_cid(&info, cid);
            file_info_set_gcid(&info, gcid);
            EXPECT_EQ(file_info_check_cid(&info), 1);
            EXPECT_EQ(file_info_check_gcid(&info), 1);
            file_info_close_tmp_file(&info);
        });
        EXPECT_TRUE(engine_wait_until([&] { return !log_.closed.empty(); }));
        run_on_engine([&] { unit_file_info(&info); });
        // A fresh log for the next size: old entries would end its waits at once.
        log_ = OWNER_LOG{};
        return ids;
    }
};

} // namespace

TEST_F(FileInfoCheck, IdsEqualTheDefinitionAcrossSizes)
{
    const uint64_t MiB = 1048576;
    // Around the whole-file limit of the cid, the block boundaries and the
    // largest file with 256 KiB blocks.
    const uint64_t sizes[] = {1, 61440, 61441, 262144, 262145, 128 * MiB};
    uint32_t seed = 1;
    for (uint64_t size : sizes) {
        std::string name = "f" + std::to_string(size);
        write_whole_file(dir_ + "/" + name, pseudo_random_bytes(size, seed++));
        std::string expected = python_ids(dir_ + "/" + name);
        // Two ids of 40 digits and a space make 81 characters. Anything else means the script
        // failed, and comparing further would say nothing about the engine.
        ASSERT_EQ(expected.size(), 81u) << size;
        EXPECT_EQ(engine_ids(name, size), expected) << size;
        remove((dir_ + "/" + name).c_str());
    }
}

// The record's size was never set, so it has no blocks; both calls must report an error instead of
// the hash of nothing.
TEST_F(FileInfoCheck, EmptyFileHasNoIds)
{
    run_on_engine([&] {
        FILE_INFO info;
        new_record(&info);
        uint8_t id[20];
        EXPECT_NE(get_file_3_part_cid(&info, id), 0);
        EXPECT_NE(get_file_gcid(&info, id), 0);
        unit_file_info(&info);
    });
}

// The block size doubles when a file would need more than 512 blocks, up to 2 MiB: 128 MiB is
// exactly 512 blocks of 256 KiB, and one byte more moves to 512 KiB. At 2 MiB the size stays and
// the count grows, as the 1 TiB case shows.
TEST(BlockGeometry, SizesAndCounts)
{
    const uint64_t MiB = 1048576;
    struct {
        uint64_t size;
        uint32_t block;
    } cases[] = {{0, 262144},
                 {1, 262144},
                 {128 * MiB, 262144},
                 {128 * MiB + 1, 524288},
                 {256 * MiB, 524288},
                 {512 * MiB, 1048576},
                 {512 * MiB + 1, 2097152},
                 {1ull << 40, 2097152}};
    for (const auto &c : cases)
        EXPECT_EQ(compute_block_size(c.size), c.block) << c.size;
}

// Nine blocks take two bitmap bytes: eight bits in the first and a single bit in the second. With
// 0x03 the last byte also has a bit for a tenth block that doesn't exist, and the record must not
// count as checked; only 0x01 matches. The gcid is then given although no data file was made.
TEST_F(FileInfoCheck, GcidNeedsTheLastBitmapByteExact)
{
    run_on_engine([&] {
        FILE_INFO info;
        new_record(&info);
        // 9 blocks of 256 KiB.
        ASSERT_EQ(file_info_set_filesize(&info, 9ull * 262144), 0);
        ASSERT_EQ(info.block_count, 9u);
        uint8_t gcid[20];
        info.checked_bitmap[0] = 0xFF;
        info.checked_bitmap[1] = 0x03;
        EXPECT_EQ(file_info_is_all_checked(&info), 0);
        info.checked_bitmap[1] = 0x01;
        EXPECT_EQ(file_info_is_all_checked(&info), 1);
        EXPECT_EQ(get_file_gcid(&info, gcid), 0);
        unit_file_info(&info);
    });
}

// The queue is kept in ascending block order and without duplicates: adding 5, 2, 5 leaves 2, 5.
// The list's data field holds the block number itself, not a pointer.
TEST_F(FileInfoCheck, BlockWrittenTwiceIsQueuedOnce)
{
    run_on_engine([&] {
        FILE_INFO info;
        new_record(&info);
        add_check_block(&info, 5);
        add_check_block(&info, 2);
        add_check_block(&info, 5);
        ASSERT_EQ(list_size(&info.check_queue), 2u);
        EXPECT_EQ(list_begin(&info.check_queue)->data, 2u);
        unit_file_info(&info);
    });
}

TEST_F(FileInfoCheck, MediaExemptionIsASettingOffByDefault)
{
    run_on_engine([&] {
        FILE_INFO info;
        new_record(&info);
        strcpy(info.file_name, "film.MKV.zorp");
        file_info_set_filesize(&info, 10ull * 262144);
        // One whole block: 16 units of 16384 bytes are the 262144 bytes of a block at this file
        // size.
        RANGE block = {0, 16};
        EXPECT_EQ(file_info_add_no_need_check_range(&info, &block), 0);
        EXPECT_EQ(range_list_size(&info.no_check), 0u);

        // With the setting on, the blocks at units 0, 16 and 32 are exempted and the one at 48 is
        // refused, so the exemption is bounded even for a media file. The name counts as media
        // despite its upper-case suffix and the .zorp after it.
        settings_set_bool_item(FILE_INFO_MEDIA_NO_CHECK_KEY, 1);
        for (uint32_t i = 0; i < 3; ++i) {
            RANGE b = {i * 16, 16};
            EXPECT_EQ(file_info_add_no_need_check_range(&info, &b), 1) << i;
        }
        RANGE fourth = {48, 16};
        EXPECT_EQ(file_info_add_no_need_check_range(&info, &fourth), 0);

        // The setting is still on and this record has no exempted blocks yet, so the refusal here
        // comes from the file's name, not from the bound reached above.
        FILE_INFO other;
        new_record(&other);
        strcpy(other.file_name, "notes.txt.zorp");
        file_info_set_filesize(&other, 10ull * 262144);
        EXPECT_EQ(file_info_add_no_need_check_range(&other, &block), 0);
        EXPECT_EQ(range_list_size(&other.no_check), 0u);
        unit_file_info(&other);
        unit_file_info(&info);
    });
}

TEST_F(FileInfoCheck, ResetOfBlockChecksRunsThemAgainOnce)
{
    // Three full blocks and one of 5 bytes: four checks in each round.
    const uint64_t size = 3 * 262144 + 5;
    write_whole_file(dir_ + "/r.bin", pseudo_random_bytes(size, 21));
    FILE_INFO info;
    run_on_engine([&] {
        new_record(&info);
        strcpy(info.file_name, "r.bin");
        ASSERT_EQ(file_info_set_filesize(&info, size), 0);
        RANGE whole = {0, static_cast<uint32_t>(compute_unit_num(size))};
        range_list_add_range(&info.written, &whole, nullptr, nullptr);
        range_list_add_range(&info.receiver.received, &whole, nullptr, nullptr);
        EXPECT_EQ(file_info_try_create_file(&info), 0);
    });
    ASSERT_TRUE(engine_wait_until([&] { return log_.checked.size() == 4; }));
    run_on_engine([&] {
        EXPECT_EQ(file_info_is_all_checked(&info), 1);
        file_info_reset_bcid_info(&info);
        // Looked at in the same engine call as the reset, before a repeated check can have
        // reported: the old result must be gone at once.
        EXPECT_EQ(file_info_block_is_checked(&info, 0), 0);
    });
    // The log isn't cleared between rounds, so four old and four new entries make 8.
    ASSERT_TRUE(engine_wait_until([&] { return log_.checked.size() == 8; }));
    run_on_engine([&] {
        EXPECT_EQ(file_info_is_all_checked(&info), 1);
        file_info_reset_bcid_info(&info); // once per record
        EXPECT_EQ(file_info_is_all_checked(&info), 1);
        file_info_close_tmp_file(&info);
    });
    ASSERT_TRUE(engine_wait_until([&] { return !log_.closed.empty(); }));
    run_on_engine([&] {
        // Still 8 after the close: the second reset neither cleared the results nor started
        // another round.
        EXPECT_EQ(log_.checked.size(), 8u);
        unit_file_info(&info);
    });
}

namespace
{

// Atomic because the reads may run on another thread than the one that compares the total.
std::atomic<uint64_t> g_read_bytes;

// Stands in for the host table's pread: 0 or an errno value is returned, and the byte count goes
// out through len. The table holds it as a generic function pointer, so the compiler can't check
// that this signature fits the slot.
int counting_pread(int32_t fd, char *buf, uint32_t size, uint64_t offset, uint32_t *len)
{
    ssize_t n = pread(fd, buf, size, static_cast<off_t>(offset));
    if (n < 0)
        return errno;
    // Adds what was really read, not what was asked for, so a short read at the file's end counts
    // exactly.
    g_read_bytes += static_cast<uint64_t>(n);
    *len = static_cast<uint32_t>(n);
    return 0;
}

} // namespace

// Each piece is written before the next one comes (as when a full pool flushes
// everything): a block whose pieces come in order is hashed as they arrive and
// checked without reading the data file; in a block whose pieces come out of
// order, only what follows the first gap is read back (what came before it
// was hashed as it arrived). The ids are the definition's either way.
TEST_F(FileInfoCheck, BlocksArrivingInOrderAreCheckedWithoutReadingBack)
{
    const uint64_t size = 4 * 262144 + 5000; // blocks of 16 units, the fifth short
    const std::string source = pseudo_random_bytes(size, 31);
    // The second block is units 16 to 31. When its start comes last, units 16 to 19 are hashed on
    // arrival and 20 to 31 are read back: 12 units. With the gap at 20, units 16 to 19 and then 20
    // to 23 are hashed on arrival and only 24 to 31 are read: 8 units. In the first case the piece
    // {5, 16} ends one block and begins the next, so its hashing has to be split at unit 16.
    struct {
        const char *what;
        std::vector<RANGE> pieces;
        uint64_t read_back; // bytes read from the data file for the checks
    } cases[] = {
        {"in order, pieces across blocks",
         {{0, 5}, {5, 16}, {21, 11}, {32, 7}, {39, 16}, {55, 9}, {64, 1}},
         0},
        {"the second block's start last",
         {{0, 16}, {20, 12}, {16, 4}, {32, 16}, {48, 16}, {64, 1}},
         12 * 16384},
        {"a gap in the second block filled last",
         {{0, 16}, {16, 4}, {24, 8}, {20, 4}, {32, 16}, {48, 16}, {64, 1}},
         8 * 16384},
    };
    for (const auto &c : cases) {
        log_ = OWNER_LOG{};
        g_read_bytes = 0;
        // Set before the record opens its file, so that no read escapes the count.
        set_customed_interface(OV_HOST_PREAD, reinterpret_cast<ov_host_fn>(counting_pread));
        FILE_INFO info;
        run_on_engine([&] {
            new_record(&info);
            strcpy(info.file_name, "o.bin");
            ASSERT_EQ(file_info_set_filesize(&info, size), 0);
            ASSERT_EQ(file_info_try_create_file(&info), 0);
        });
        ASSERT_TRUE(engine_wait_until([&] { return !log_.created.empty(); })) << c.what;
        for (const RANGE &piece : c.pieces)
            run_on_engine([&] {
                ASSERT_EQ(put_piece(&info, source, piece.index, piece.num), 0) << c.what;
                // Forces each piece out of memory before the next put; otherwise a block could be
                // checked from cached buffers and the read-back would not show.
                file_info_flush_data_to_file(&info, 1);
            });
        // The checks can end before the last write does; the content id
        // reads the file.
        ASSERT_TRUE(engine_wait_until([&] {
            // 64 full units and the short one make 65, in five blocks.
            return log_.checked.size() == 5 && range_list_get_total_num(&info.written) == 65;
        })) << c.what;
        std::string ids;
        run_on_engine([&] {
            for (const auto &checked : log_.checked)
                EXPECT_EQ(checked.second, 1) << c.what << " block at unit " << checked.first;
            // Compared before the content id is computed, since that reads the file and could add
            // to the total.
            EXPECT_EQ(g_read_bytes.load(), c.read_back) << c.what;
            uint8_t cid[20];
            uint8_t gcid[20];
            EXPECT_EQ(get_file_3_part_cid(&info, cid), 0);
            EXPECT_EQ(get_file_gcid(&info, gcid), 0);
            ids = hex(cid, 20) + " " + hex(gcid, 20);
            file_info_close_tmp_file(&info);
        });
        ASSERT_TRUE(engine_wait_until([&] { return !log_.closed.empty(); })) << c.what;
        run_on_engine([&] { unit_file_info(&info); });
        ov_host_reset();
        EXPECT_EQ(ids, python_ids(dir_ + "/o.bin")) << c.what;
        remove((dir_ + "/o.bin").c_str());
        // The next case uses the same name; a config file left here would describe this case's
        // data.
        remove((dir_ + "/o.bin.cfg").c_str());
    }
}
