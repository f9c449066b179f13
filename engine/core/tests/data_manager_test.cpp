// The P2SP data manager over a real file record: size rules, and blocks
// that fail their hash with the blame rules that follow.
#include <cstring>
#include <filesystem>

#include "data_buffer.h"
#include "data_manager.h"
#include "file_engine_helper.h"
#include "ov_settings.h"
#include "ov_sha1.h"
#include "pipe_interface.h"
#include "resource.h"

namespace
{

constexpr uint32_t kBlock = 262144;
constexpr uint64_t kSize = 2ull * kBlock; // two hash blocks of 16 units
constexpr uint32_t kUnits = kBlock / 16384;

class DataManagerTest : public FileEngineTest
{
  protected:
    void SetUp() override
    {
        FileEngineTest::SetUp();
        source = pseudo_random_bytes(kSize, 7);
        for (RESOURCE *r : {&origin, &a, &b})
            init_resource_info(r, RESOURCE_KIND_HTTP);
    }
    void TearDown() override
    {
        if (started) {
            run_on_engine([&] { dm_unit_data_manager(&dm); });
            EXPECT_TRUE(engine_wait_until([&] { return dm.file_info.tmp_file == nullptr; }));
        }
        FileEngineTest::TearDown();
    }

    // A data manager for movie.mp4 whose hub gave the true block hashes.
    void start(void)
    {
        run_on_engine([&] {
            ASSERT_EQ(dm_init_data_manager(&dm, nullptr), 0);
            ASSERT_EQ(
                dm_set_file_info(&dm, "movie.mp4", folder().c_str(), "http://h/movie.mp4", nullptr),
                0);
            uint8_t hashes[40];
            for (int i = 0; i < 2; ++i) {
                SHA1_CTX sha;
                sha1_initialize(&sha);
                sha1_update(&sha, reinterpret_cast<const uint8_t *>(source.data()) + i * kBlock,
                            kBlock);
                sha1_finish(&sha, hashes + 20 * i);
            }
            ASSERT_EQ(dm_set_hub_return_info(&dm, 0, hashes, 2, kBlock, kSize), 0);
            dm_set_origin_resource(&dm, &origin);
        });
        started = true;
    }

    // Puts one whole block from resource, in pieces of 4 units, its bytes
    // spoiled when asked; each piece's answer is expected.
    void put_block(uint32_t block, RESOURCE *resource, bool spoiled, int expected = 0)
    {
        run_on_engine([&] {
            for (uint32_t piece = 0; piece < kUnits; piece += 4) {
                uint32_t length = 4 * 16384;
                char *buffer = nullptr;
                ASSERT_EQ(dm_get_data_buffer(&dm, &buffer, &length), 0);
                uint32_t unit = block * kUnits + piece;
                memcpy(buffer, source.data() + unit * 16384ull, 4 * 16384);
                if (spoiled && piece == 0)
                    buffer[100] ^= 1;
                RANGE r = {unit, 4};
                EXPECT_EQ(dm_put_data(&dm, &r, &buffer, 4 * 16384, length, resource), expected);
                EXPECT_EQ(buffer, nullptr);
            }
        });
    }

    bool received(uint32_t block)
    {
        bool yes = false;
        run_on_engine([&] {
            RANGE r = {block * kUnits, kUnits};
            yes = dm_range_is_recv(&dm, &r);
        });
        return yes;
    }

    std::string source;
    RESOURCE origin{}, a{}, b{};
    DATA_MANAGER dm{};
    bool started = false;
};

TEST_F(DataManagerTest, SizeRules)
{
    run_on_engine([&] {
        ASSERT_EQ(dm_init_data_manager(&dm, nullptr), 0);
        ASSERT_EQ(dm_set_file_info(&dm, "f.bin", folder().c_str(), "http://h/f.bin", nullptr), 0);
        EXPECT_EQ(dm_set_file_size(&dm, 100), OV_ERR_TOO_SMALL); // before the hub answered
        EXPECT_EQ(dm_set_file_size(&dm, 2u << 20), 0);
        EXPECT_EQ(dm_get_file_size(&dm), 2u << 20);
        // An empty file is taken only while no size is known.
        EXPECT_EQ(dm_set_file_size(&dm, 0), DM_ERR_BAD_SIZE);
        // The cid parts are fetched first while the cid is unknown.
        EXPECT_NE(range_list_size(&dm.correct_manager.priority_ranges), 0u);
        EXPECT_EQ(dm_set_file_size(&dm, 2u << 20), 0);
        EXPECT_EQ(dm.only_origin, 0u);
        EXPECT_EQ(dm_set_file_size(&dm, 100), DM_ERR_SHRINK_SIZE);
        // A new size restarts the download from the origin alone.
        EXPECT_EQ(dm_set_file_size(&dm, 3u << 20), 0);
        EXPECT_EQ(dm_get_file_size(&dm), 3u << 20);
        EXPECT_EQ(dm.only_origin, 1u);
    });
    started = true;
}

// An origin that says its file is empty: no data will come, so the empty
// file is finished at once under its final name.
TEST_F(DataManagerTest, EmptyFileIsFinishedAtOnce)
{
    run_on_engine([&] {
        ASSERT_EQ(dm_init_data_manager(&dm, nullptr), 0);
        ASSERT_EQ(dm_set_file_info(&dm, "e.bin", folder().c_str(), "http://h/e.bin", nullptr), 0);
        ASSERT_EQ(dm_set_file_size(&dm, 0), 0);
        EXPECT_EQ(dm_set_file_size(&dm, 0), DM_ERR_BAD_SIZE); // already finishing
    });
    started = true;
    EXPECT_TRUE(engine_wait_until([&] { return dm.status == DM_STATUS_SUCCESS; }));
    EXPECT_TRUE(file_exists(folder() + "e.bin"));
    EXPECT_EQ(std::filesystem::file_size(folder() + "e.bin"), 0u);
    EXPECT_FALSE(file_exists(folder() + "e.bin.zorp"));
    EXPECT_FALSE(file_exists(folder() + "e.bin.zorp.cfg"));
}

TEST_F(DataManagerTest, GoodBlockPassesAndBadBlockIsFetchedAgain)
{
    start();
    put_block(1, &a, false);
    EXPECT_TRUE(received(1));
    put_block(0, &a, true);
    EXPECT_FALSE(received(0)); // dropped, so the dispatcher hands it out again
    run_on_engine([&] {
        CORRECT_MANAGER *errors = dm_ds_intereface_get_error_range_block_list(&dm);
        ASSERT_NE(errors, nullptr);
        ERROR_BLOCK *e = reinterpret_cast<ERROR_BLOCK *>(list_begin(&errors->error_blocks)->data);
        EXPECT_EQ(e->range.index, 0u);
        // The supplier is known, so another resource must fetch it.
        ASSERT_EQ(list_size(&e->suppliers), 1u);
        EXPECT_EQ(reinterpret_cast<RESOURCE *>(list_begin(&e->suppliers)->data), &a);
        EXPECT_EQ(dm_get_status_code(&dm), DM_STATUS_RUNNING);
    });
    put_block(0, &b, false);
    EXPECT_TRUE(received(0));
    run_on_engine([&] { EXPECT_EQ(dm_ds_intereface_get_error_range_block_list(&dm), nullptr); });
}

TEST_F(DataManagerTest, OriginBlamedSwitchesToOriginOnly)
{
    start();
    put_block(1, &a, false);
    put_block(0, &origin, true);
    run_on_engine([&] {
        EXPECT_EQ(dm_ds_intereface_is_only_using_origin_res(&dm), 1u);
        EXPECT_FALSE(file_info_cid_is_valid(&dm.file_info));
        EXPECT_FALSE(dm_bcid_is_valid(&dm));
    });
    // What others supplied is erased, and their data are refused from now on.
    EXPECT_FALSE(received(1));
    put_block(1, &a, false, PI_DATA_NOT_NEW);
    EXPECT_FALSE(received(1));
}

// A block that keeps failing fails the task with 102, also for a media
// file unless the exemption setting is on.
TEST_F(DataManagerTest, BlockFailingTooOftenFailsTheTaskUnlessExempted)
{
    for (int exempt = 0; exempt <= 1; ++exempt) {
        SCOPED_TRACE(exempt);
        if (exempt) {
            TearDown();
            SetUp();
            settings_set_int_item(FILE_INFO_MEDIA_NO_CHECK_KEY, 1);
        }
        start();
        dm_set_origin_resource(&dm, nullptr);
        for (int i = 0; i < 6; ++i)
            put_block(0, i % 2 ? &a : &b, true);
        run_on_engine([&] {
            EXPECT_EQ(dm_get_status_code(&dm), exempt ? DM_STATUS_RUNNING : DM_STATUS_BLOCK_FAILED);
            RANGE r = {0, kUnits};
            EXPECT_EQ(range_list_is_include(&dm.file_info.no_check, &r), exempt);
        });
    }
}

} // namespace
