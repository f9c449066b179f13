// The block-slot variant of the file manager: blocks placed in slots in
// arrival order (mode 1) or relocated towards their own slots (mode 3), read
// back through the slot index, put in order through the spare slot, renamed
// and cut to size; a new slot refused on a nearly full volume.
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>

#include "data_buffer.h"
#include "file_engine_helper.h"
#include "hex.h"
#include "ov_disk.h"

namespace
{

const uint32_t BLOCK = 262144;
const uint32_t UNITS = BLOCK / 16384;
const uint64_t SIZE = 4ull * BLOCK - 1000; // four blocks, the last one short

class FileSlots : public FileEngineTest
{
  protected:
    // A record of SIZE bytes in the mode whose data file is created.
    void open_record(FILE_INFO *info, uint32_t mode)
    {
        run_on_engine([&] {
            new_record(info);
            strcpy(info->file_name, "s.bin.zorp");
            info->suffix_flag = 1;
            info->block_storage_mode = mode;
            ASSERT_EQ(file_info_set_filesize(info, SIZE), 0);
            ASSERT_EQ(file_info_try_create_file(info), 0);
        });
        ASSERT_TRUE(engine_wait_until([&] { return !log_.created.empty(); }));
    }

    // Puts the block in pieces and writes it out.
    void write_block(FILE_INFO *info, const std::string &source, uint32_t block)
    {
        RANGE r = {};
        run_on_engine([&] {
            to_range(info, block, &r);
            for (uint32_t at = r.index; at < r.index + r.num; at += 4)
                ASSERT_EQ(put_piece(info, source, at, std::min(4u, r.index + r.num - at)), 0);
            file_info_flush_data_to_file(info, 1);
        });
        ASSERT_TRUE(engine_wait_until([&] { return file_info_range_is_write(info, &r) == 1; }));
    }

    // "block:flag" of every slot, then used slots, parked block, vacant slot.
    std::string slots(FILE_INFO *info)
    {
        std::string out;
        run_on_engine([&] {
            const TMP_FILE *f = info->tmp_file;
            for (uint32_t s = 0; s < f->block_count; ++s)
                out += std::to_string(static_cast<int32_t>(f->slots[2 * s])) + ":" +
                       std::to_string(f->slots[2 * s + 1]) + " ";
            out += "used " + std::to_string(f->used_slots) + " parked " +
                   std::to_string(static_cast<int32_t>(f->parked_block)) + " vacant " +
                   std::to_string(static_cast<int32_t>(f->vacant_slot));
        });
        return out;
    }
};

} // namespace

TEST_F(FileSlots, BlocksAreRelocatedReadBackPutInOrderAndRenamed)
{
    const std::string source = pseudo_random_bytes(SIZE, 11);
    write_whole_file(folder() + "plain", source);
    const std::string ids = command_output(
        "/usr/bin/python3 " NIMBRA_TEST_DATA_DIR "/cid_gcid.py '" + folder() + "plain'");
    struct {
        uint32_t mode;
        std::vector<std::string> after; // the index after each block of 2, 0, 3, 1
    } cases[] = {
        {1,
         {"2:1 -1:0 -1:0 -1:0 used 1 parked -1 vacant -1",
          "2:1 0:1 -1:0 -1:0 used 2 parked -1 vacant -1",
          "2:1 0:1 3:1 -1:0 used 3 parked -1 vacant -1",
          "2:1 0:1 3:1 1:1 used 4 parked -1 vacant -1"}},
        // Block 0 finds block 2 in its slot and moves it on; block 1 does the same.
        {3,
         {"2:1 -1:0 -1:0 -1:0 used 1 parked -1 vacant -1",
          "0:1 2:1 -1:0 -1:0 used 2 parked -1 vacant -1",
          "0:1 2:1 3:1 -1:0 used 3 parked -1 vacant -1",
          "0:1 1:1 3:1 2:1 used 4 parked -1 vacant -1"}},
    };
    for (const auto &c : cases) {
        FILE_INFO info;
        log_ = OWNER_LOG{};
        open_record(&info, c.mode);
        const uint32_t order[] = {2, 0, 3, 1};
        for (int i = 0; i < 4; ++i) {
            write_block(&info, source, order[i]);
            EXPECT_EQ(slots(&info), c.after[i]) << c.mode << " block " << order[i];
        }
        // A read across a block boundary, and the cid, come from two slots.
        std::string got(3 * 16384, '\0');
        static int32_t s_read;
        s_read = 1;
        FILE_INFO_READ request = {};
        request.range = RANGE{UNITS - 1, 3};
        request.destination = got.data();
        request.capacity = static_cast<uint32_t>(got.size());
        request.callback = [](FILE_INFO *, FILE_INFO_READ *, int32_t result) { s_read = result; };
        run_on_engine([&] { ASSERT_EQ(file_info_read_data(&info, &request), 1926); });
        ASSERT_TRUE(engine_wait_until([&] { return s_read != 1; }));
        EXPECT_EQ(s_read, 0);
        EXPECT_EQ(got, source.substr((UNITS - 1) * 16384ull, got.size()));
        run_on_engine([&] {
            uint8_t cid[20], gcid[20];
            ASSERT_EQ(get_file_3_part_cid(&info, cid), 0);
            ASSERT_EQ(get_file_gcid(&info, gcid), 0);
            EXPECT_EQ(to_hex(cid, 20) + " " + to_hex(gcid, 20) + "\n", ids);
        });

        static int32_t s_ordered;
        s_ordered = 1;
        int started = -1;
        run_on_engine([&] {
            started = file_info_put_blocks_in_order(
                &info, [](void *, FILE_INFO *, int32_t result) { s_ordered = result; });
        });
        if (c.mode == 3) {
            ASSERT_EQ(started, 0);
            ASSERT_TRUE(engine_wait_until([&] { return s_ordered != 1; }));
            EXPECT_EQ(s_ordered, 0);
            EXPECT_EQ(slots(&info), "0:1 1:1 2:1 3:1 used 4 parked -1 vacant -1");
            run_on_engine([&] { EXPECT_EQ(file_info_is_block_order_finished(&info), 1); });
        } else {
            EXPECT_EQ(started, OV_ERR_INVALID_ARGUMENT); // mode 1 is never reordered
        }
        size_t closed = log_.closed.size();
        run_on_engine([&] { file_info_close_tmp_file(&info); });
        ASSERT_TRUE(engine_wait_until([&] { return log_.closed.size() > closed; }));
        run_on_engine([&] {
            EXPECT_EQ(file_info_finish_file(&info), 0);
            unit_file_info(&info);
        });
        if (c.mode == 3) {
            // The spare slot's bytes are cut off with the rename.
            EXPECT_EQ(read_whole_file(folder() + "s.bin"), source);
            EXPECT_FALSE(file_exists(folder() + "s.bin.zorp.cfg"));
            remove((folder() + "s.bin").c_str());
        } else {
            // Blocks stay in their slots under the temporary names.
            EXPECT_FALSE(file_exists(folder() + "s.bin"));
            EXPECT_TRUE(file_exists(folder() + "s.bin.zorp"));
            EXPECT_TRUE(file_exists(folder() + "s.bin.zorp.cfg"));
            remove((folder() + "s.bin.zorp").c_str());
            remove((folder() + "s.bin.zorp.cfg").c_str());
        }
        for (const auto &checked : log_.checked)
            EXPECT_EQ(checked.second, 1) << checked.first;
    }
}

TEST_F(FileSlots, ANewSlotNeedsFreeDiskSpace)
{
    // A 4 MiB volume has less than the 10 MiB that a new slot leaves spare.
    const std::string volume = folder() + "small";
    ASSERT_EQ(mkdir(volume.c_str(), 0700), 0);
    if (mount("tmpfs", volume.c_str(), "tmpfs", 0, "size=4m") != 0)
        GTEST_SKIP() << "cannot mount a small volume here";
    static int32_t s_result;
    s_result = 1;
    TMP_FILE *file = nullptr;
    run_on_engine([&] {
        ASSERT_EQ(fm_create_file_struct(
                      "x.zorp", (volume + "/").c_str(), SIZE, nullptr,
                      [](TMP_FILE *, void *, int32_t result) { s_result = result; }, &file, 3),
                  0);
        ASSERT_EQ(fm_init_file_info(file, SIZE, BLOCK), 0);
    });
    ASSERT_TRUE(engine_wait_until([&] { return s_result != 1; }));
    ASSERT_EQ(s_result, 0);
    s_result = 1;
    run_on_engine([&] {
        LIST list;
        list_init(&list);
        push_pool_buffer(&list, 0, 1);
        ASSERT_EQ(fm_file_write_buffer_list(
                      file, &list,
                      [](TMP_FILE *, void *, LIST *done, int32_t result) {
                          s_result = result;
                          drop_buffer_list_without_buffer(done);
                      },
                      nullptr),
                  0);
    });
    ASSERT_TRUE(engine_wait_until([&] { return s_result != 1; }));
    EXPECT_EQ(s_result, OV_ERR_DISK_FULL);
    run_on_engine([&] { EXPECT_EQ(file->used_slots, 0u); });
    s_result = 1;
    run_on_engine([&] {
        fm_close(
            file, [](TMP_FILE *, void *, int32_t result) { s_result = result; }, nullptr);
    });
    ASSERT_TRUE(engine_wait_until([&] { return s_result != 1; }));
    // Detached at once even while another process glances at it.
    EXPECT_EQ(umount2(volume.c_str(), MNT_DETACH), 0);
}
