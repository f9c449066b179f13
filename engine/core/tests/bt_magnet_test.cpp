// The magnet task's metadata data manager: what one pipe's metadata pieces
// must be before they count, and the torrent file it makes from verified
// metadata, which never costs the user a file.
#include <gtest/gtest.h>

#include <dirent.h>

#include <set>
#include <string>

#include "bencode.h"
#include "bt_magnet.h"
#include "bt_cmd.h"
#include "data_pipe.h"
#include "ov_os.h"
#include "ov_sha1.h"
#include "temp_dir.h"
#include "torrent_parser.h"

namespace
{

// An info dictionary of exactly size bytes (its name pads it), and its hash.
std::string info_of_size(uint32_t size)
{
    std::string head = "d6:lengthi1000e4:name";
    std::string tail = "12:piece lengthi16384e6:pieces20:" + std::string(20, 'p') + "e";
    uint32_t fixed = static_cast<uint32_t>(head.size() + tail.size());
    // name = "<n>:" and n bytes: the n whose digits and bytes fill size.
    for (uint32_t digits = 1; digits < 9; ++digits) {
        uint32_t n = size - fixed - digits - 1;
        if (std::to_string(n).size() == digits)
            return head + std::to_string(n) + ":" + std::string(n, 'n') + tail;
    }
    return "";
}

std::string sha1_of(const std::string &bytes)
{
    SHA1_CTX ctx;
    sha1_initialize(&ctx);
    sha1_update(&ctx, reinterpret_cast<const uint8_t *>(bytes.data()),
                static_cast<uint32_t>(bytes.size()));
    uint8_t digest[20];
    sha1_finish(&ctx, digest);
    return std::string(reinterpret_cast<char *>(digest), 20);
}

std::set<std::string> names_in(const std::string &folder)
{
    std::set<std::string> names;
    if (DIR *dir = opendir(folder.c_str())) {
        while (dirent *e = readdir(dir))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.insert(e->d_name);
        closedir(dir);
    }
    return names;
}

class BtMagnetTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(gq_os_init(nullptr), 0);
        ASSERT_EQ(init_bc_slabs(), 0);
        ASSERT_EQ(init_tp_module(), 0);
        folder_ = dir_.path() + "/";
    }
    void TearDown() override
    {
        if (task_)
            bm_destory_task(task_);
        uninit_tp_module();
        uninit_bc_slabs();
        gq_os_uninit();
    }

    // A magnet task for the metadata's hash, with two trackers.
    void make_task(const std::string &metadata)
    {
        BT_MAGNET_LINK link = {};
        std::string hash = sha1_of(metadata);
        memcpy(link.info_hash, hash.data(), 20);
        link.tracker_count = 2;
        strcpy(link.trackers[0], "http://127.0.0.1:1/announce");
        strcpy(link.trackers[1], "http://127.0.0.1:2/announce");
        ASSERT_EQ(bmt_create(&link, folder_.c_str(), &task_), 0);
        char hex[41];
        bt_info_hash_hex(link.info_hash, hex);
        torrent_name_ = std::string(hex) + ".torrent";
    }

    // Every piece of metadata through one pipe; the last answer.
    int deliver(DATA_PIPE *pipe, const std::string &metadata)
    {
        BT_MAGNET_DATA_MANAGER *dm = &task_->data_manager;
        uint32_t count = 0;
        int ret = bt_magnet_data_manager_set_metadata_size(dm, pipe, metadata.size(), &count);
        for (uint32_t piece = 0; ret == 0 && piece < count; ++piece) {
            std::string bytes = metadata.substr(piece * 16384, 16384);
            ret = bt_magnet_data_manager_write_data(dm, pipe, piece, bytes.data(), bytes.size());
        }
        return ret;
    }

    uint32_t status(void)
    {
        uint32_t s = 99;
        bm_get_task_status(task_, &s);
        return s;
    }

    // The torrent file's info hash as the torrent parser reads it.
    std::string parsed_hash(const std::string &path)
    {
        GQM_TORRENT_SEED_INFO *seed = nullptr;
        if (tp_get_seed_info(path.c_str(), 5, &seed) != 0)
            return "";
        std::string hash(reinterpret_cast<char *>(seed->info_hash), 20);
        tp_release_seed_info(seed);
        return hash;
    }

    TempDir dir_;
    std::string folder_;
    std::string torrent_name_;
    BT_MAGNET_TASK *task_ = nullptr;
    DATA_PIPE pipes_[2] = {};
};

// Pieces are checked before anything is kept: their number and their length
// (16 KiB, the last one the remainder).
TEST_F(BtMagnetTest, PieceNumberAndLengthAreCheckedFirst)
{
    std::string metadata = info_of_size(40000); // pieces of 16384, 16384, 7232
    ASSERT_EQ(metadata.size(), 40000u);
    make_task(metadata);
    BT_MAGNET_DATA_MANAGER *dm = &task_->data_manager;
    DATA_PIPE *pipe = &pipes_[0];
    std::string full(16384, 'x');
    EXPECT_EQ(bt_magnet_data_manager_write_data(dm, pipe, 0, full.data(), full.size()), -1)
        << "no size from the peer yet";
    uint32_t count = 0;
    ASSERT_EQ(bt_magnet_data_manager_set_metadata_size(dm, pipe, metadata.size(), &count), 0);
    EXPECT_EQ(count, 3u);
    struct Case {
        uint32_t piece, length;
        int ret;
    } cases[] = {
        {3, 16384, -1}, {1000000, 16384, -1}, {0, 16383, BT_ERR_BAD_MSG_LENGTH},
        {1, 16385, BT_ERR_BAD_MSG_LENGTH}, {2, 16384, BT_ERR_BAD_MSG_LENGTH},
        {2, 7231, BT_ERR_BAD_MSG_LENGTH},
    };
    std::string big(20000, 'x');
    for (const Case &c : cases)
        EXPECT_EQ(bt_magnet_data_manager_write_data(dm, pipe, c.piece, big.data(), c.length), c.ret)
            << c.piece << " " << c.length;
    for (uint32_t size : {0u, 10485761u})
        EXPECT_EQ(bt_magnet_data_manager_set_metadata_size(dm, pipe, size, &count),
                  BT_ERR_BAD_MSG_LENGTH);
    EXPECT_EQ(status(), BT_MAGNET_FETCHING);
}

// Metadata of one whole piece and of one piece and a byte: the torrent holds
// the trackers and the received info dictionary as it came.
TEST_F(BtMagnetTest, OnePieceAndOnePieceAndAByte)
{
    for (uint32_t size : {16384u, 16385u}) {
        SCOPED_TRACE(size);
        std::string metadata = info_of_size(size);
        ASSERT_EQ(metadata.size(), size);
        make_task(metadata);
        EXPECT_EQ(deliver(&pipes_[0], metadata), 0);
        EXPECT_EQ(status(), BT_MAGNET_READY);
        char path[1016];
        ASSERT_EQ(bm_get_seed_full_path(task_, path, sizeof path), 0);
        EXPECT_EQ(path, folder_ + torrent_name_);
        std::string expected = "d8:announce56:http://127.0.0.1:1/announce;"
                               "http://127.0.0.1:2/announce;4:info" +
                               metadata + "e";
        EXPECT_TRUE(read_whole_file(path) == expected);
        EXPECT_EQ(parsed_hash(path), sha1_of(metadata));
        bm_destory_task(task_);
        task_ = nullptr;
        unlink(path);
    }
}

// A peer whose metadata is not the info hash's loses: its pieces are thrown
// away and it is dropped; the right metadata through another pipe wins.
TEST_F(BtMagnetTest, WrongMetadataLoses)
{
    std::string metadata = info_of_size(30000);
    std::string forged = metadata;
    forged[100] ^= 1;
    make_task(metadata);
    EXPECT_EQ(deliver(&pipes_[0], forged), BT_ERR_METADATA_MISMATCH);
    EXPECT_EQ(status(), BT_MAGNET_FETCHING);
    EXPECT_EQ(names_in(dir_.path()).size(), 0u) << "nothing is written from it";
    // Its logic is gone: more pieces from it are refused.
    EXPECT_EQ(bt_magnet_data_manager_write_data(&task_->data_manager, &pipes_[0], 0,
                                                metadata.data(), 16384),
              -1);
    EXPECT_EQ(deliver(&pipes_[1], metadata), 0);
    EXPECT_EQ(status(), BT_MAGNET_READY);
}

// The user's files stay as they are: a file named "1" (where a temporary
// metadata file might be thought to go) and a file under the torrent's
// name that is not this torrent; the torrent takes the next free name and
// is found there again at the next start.
TEST_F(BtMagnetTest, UserFilesSurviveAndDoNotStallTheTask)
{
    std::string metadata = info_of_size(20000);
    make_task(metadata);
    dir_.write("1", "the user's own file");
    dir_.write(torrent_name_, "not a torrent at all");
    EXPECT_EQ(deliver(&pipes_[0], metadata), 0);
    ASSERT_EQ(status(), BT_MAGNET_READY);
    EXPECT_EQ(read_whole_file(dir_.file("1")), "the user's own file");
    EXPECT_EQ(read_whole_file(dir_.file(torrent_name_)), "not a torrent at all");
    char path[1016];
    ASSERT_EQ(bm_get_seed_full_path(task_, path, sizeof path), 0);
    std::string numbered = torrent_name_.substr(0, 40) + ".1.torrent";
    EXPECT_EQ(path, folder_ + numbered);
    EXPECT_EQ(parsed_hash(path), sha1_of(metadata));
    EXPECT_EQ(names_in(dir_.path()), (std::set<std::string>{"1", torrent_name_, numbered}))
        << "no temporary file is left";

    char found[64];
    ASSERT_EQ(bmt_find_torrent(folder_.c_str(), task_->info_hash, found, sizeof found), 1);
    EXPECT_EQ(found, numbered);
}

} // namespace
