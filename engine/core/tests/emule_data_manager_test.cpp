// The eMule data manager over real files on the injected clock: part
// arithmetic at the part edges, hash sets checked against the file's ed2k
// hash, whole downloads written out of order across part edges, a corrupted
// part discarded and fetched again, data dropped while the task is not
// running, and a download continued after its data manager was reopened.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "data_buffer.h"
#include "ed2k_link.h"
#include "emule_data_manager.h"
#include "file_engine_helper.h"
#include "gq_task.h"
#include "hand_clock.h"
#include "ov_time.h"
#include "resource.h"

namespace
{

const uint64_t PS = EMULE_PART_SIZE;

std::string md4_of(const std::string &data)
{
    MD4_CTX ctx;
    md4_initialize(&ctx);
    md4_update(&ctx, reinterpret_cast<const uint8_t *>(data.data()),
               static_cast<uint32_t>(data.size()));
    uint8_t digest[16];
    md4_finish(&ctx, digest);
    return std::string(reinterpret_cast<char *>(digest), 16);
}

std::string hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The network's hash set of a file: one MD4 per part, and at an exact
// multiple of the part size one more for the empty part that follows.
std::string ed2k_hash_set(const std::string &data)
{
    std::string set;
    for (uint64_t at = 0; at < data.size(); at += PS)
        set += md4_of(data.substr(at, PS));
    if (data.size() % PS == 0)
        set += md4_of("");
    return set;
}

// The ed2k hash: the single part's hash, else the MD4 of the hash set.
std::string ed2k_hash(const std::string &data)
{
    std::string set = ed2k_hash_set(data);
    return set.size() == 16 ? set : md4_of(set);
}

class EmuleDataManager : public FileEngineTest
{
  protected:
    void SetUp() override
    {
        use_hand_clock(5000000);
        FileEngineTest::SetUp();
        task_.kind = GQ_TASK_EMULE;
        task_.state = GQ_STATE_RUNNING;
        init_resource_info(&peer_, RESOURCE_KIND_EMULE);
    }
    void TearDown() override
    {
        close();
        FileEngineTest::TearDown();
        ov_set_clock_source(nullptr);
    }

    // With hash_set the hash set comes in the same engine turn as the
    // creation: a reopened download queues its received parts for checking
    // at creation, and a part judged before any hash set is known fails.
    void open(const std::string &name, const std::string &data, bool hash_set = false)
    {
        ED2K_LINK link{};
        snprintf(link.file_name, sizeof link.file_name, "%s", name.c_str());
        link.file_size = data.size();
        memcpy(link.file_hash, ed2k_hash(data).data(), 16);
        const std::string set = hash_set ? ed2k_hash_set(data) : std::string();
        run_on_engine([&] {
            ASSERT_EQ(emule_create_data_manager(&dm_, &link, folder().c_str(), &task_), 0);
            if (hash_set)
                give_hash_set(set);
        });
    }
    // Closes the data file first (4120), then frees the data manager.
    void close(void)
    {
        if (dm_ == nullptr)
            return;
        int first = 0;
        run_on_engine([&] { first = emule_close_data_manager(dm_); });
        if (first == TM_ERR_FILE_CLOSING) {
            ASSERT_TRUE(tick_until([&] { return !file_info_has_tmp_file(&dm_->file_info); }));
            run_on_engine([&] { EXPECT_EQ(emule_close_data_manager(dm_), 0); });
        } else {
            EXPECT_EQ(first, 0);
        }
        dm_ = nullptr;
    }
    // Evaluates pred on the engine thread, moving the engine clock on a
    // quarter second between tries, until it holds (bounded).
    bool tick_until(const std::function<bool()> &pred)
    {
        for (int i = 0; i < 20000; ++i) {
            bool held = false;
            run_on_engine([&] { held = pred(); });
            if (held)
                return true;
            g_hand_clock_us += 250000;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // On the engine thread.
    void give_hash_set(const std::string &set)
    {
        EXPECT_EQ(emule_set_part_hash(dm_, reinterpret_cast<const uint8_t *>(set.data()),
                                      static_cast<uint32_t>(set.size())),
                  0);
    }
    void set_hash_set(const std::string &data)
    {
        const std::string set = ed2k_hash_set(data);
        run_on_engine([&] { give_hash_set(set); });
    }
    // Hands units [index, index + count) of data to the data manager as a
    // pipe would; waits while the buffer pool is full.
    void write_units(const std::string &data, uint32_t index, uint32_t count)
    {
        uint64_t start = index * 16384ull;
        uint64_t end = std::min<uint64_t>(start + count * 16384ull, data.size());
        auto length = static_cast<uint32_t>(end - start);
        ASSERT_TRUE(tick_until([&] {
            uint32_t buffer_length = length;
            char *buffer = nullptr;
            if (emule_get_data_buffer(dm_, &buffer, &buffer_length) != 0)
                return false;
            memcpy(buffer, data.data() + start, length);
            const RANGE range{index, count};
            EXPECT_EQ(emule_write_data(dm_, &range, &buffer, length, buffer_length, &peer_), 0);
            EXPECT_EQ(buffer, nullptr);
            return true;
        }));
    }
    void write_shuffled(const std::string &data, uint32_t seed)
    {
        for (const RANGE &r : shuffled_pieces(data.size(), seed))
            write_units(data, r.index, r.num);
    }
    bool verified(uint32_t part)
    {
        int held = 0;
        run_on_engine([&] { held = emule_part_is_verified(dm_, part); });
        return held == 1;
    }
    std::string read_file(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    GQ_TASK task_{};
    RESOURCE peer_{};
    EMULE_DATA_MANAGER *dm_ = nullptr;
};

} // namespace

// The test's own ed2k hashes stand on the platform MD4: first its published
// test vectors.
TEST(EmuleHashes, Md4MatchesItsPublishedVectors)
{
    EXPECT_EQ(hex(md4_of("")), "31d6cfe0d16ae931b73c59d7e0c089c0");
    EXPECT_EQ(hex(md4_of("a")), "bde52cb31de33e46245e05fbdbd6fb24");
    EXPECT_EQ(hex(md4_of("abc")), "a448017aaf21d8525fc10ae87aa6729d");
    EXPECT_EQ(hex(md4_of("message digest")), "d9130a8164549fe818874806e1c7014b");
    EXPECT_EQ(hex(md4_of("12345678901234567890123456789012345678901234567890123456789012345678"
                         "901234567890")),
              "e33b4ddc9c38f2199c3e7b164fcc0536");
}

TEST(EmuleParts, ArithmeticAtThePartEdges)
{
    struct Case {
        uint64_t size;
        uint32_t parts;
        uint32_t bits;
        uint32_t last_part_size;
        RANGE last_units;
    };
    const Case cases[] = {
        {1, 1, 1, 1, {0, 1}},
        {PS - 1, 1, 1, PS - 1, {0, 594}},
        {PS, 1, 2, PS, {0, 594}},
        // Part 1 is one byte: the single last unit, shared with part 0.
        {PS + 1, 2, 2, 1, {593, 1}},
        {2 * PS + 12345, 3, 3, 12345, {1187, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(emule_get_part_count(c.size), c.parts);
        EXPECT_EQ(emule_part_bitmap_bits(c.size), c.bits);
        EXPECT_EQ(emule_get_part_size(c.size, c.parts - 1), c.last_part_size);
        EXPECT_EQ(emule_get_part_size(c.size, c.parts), 0xFFFFFFFFu);
        RANGE r{};
        ASSERT_EQ(emule_part_index_to_range(c.size, c.parts - 1, &r), 0);
        EXPECT_EQ(r.index, c.last_units.index);
        EXPECT_EQ(r.num, c.last_units.num);
        EXPECT_EQ(emule_part_index_to_range(c.size, c.parts, &r), -1);
    }
    // Part 1 of a large file: units 593 to 1187, its edges shared.
    RANGE r{};
    ASSERT_EQ(emule_part_index_to_range(3 * PS, 1, &r), 0);
    EXPECT_EQ(r.index, 593u);
    EXPECT_EQ(r.num, 595u);

    const RANGE tail{593, 1};
    EXPECT_EQ(emule_get_range_size(PS + 1, &tail), PS + 1 - 593 * 16384ull);
    const RANGE inside{0, 2};
    EXPECT_EQ(emule_get_range_size(PS + 1, &inside), 32768u);
    const RANGE past{594, 1};
    EXPECT_EQ(emule_get_range_size(PS + 1, &past), 0u);

    uint32_t first = 0;
    uint32_t count = 0;
    emule_range_to_include_part_index(3 * PS, 1, 3 * PS, &first, &count);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(count, 2u);
    emule_range_to_include_part_index(3 * PS, 0, 2 * PS - 1, &first, &count);
    EXPECT_EQ(count, 1u);
    // The end of a file at an exact multiple adds no part past the last.
    emule_range_to_include_part_index(PS, 0, PS, &first, &count);
    EXPECT_EQ(count, 1u);
}

// A hash set judges parts only when it makes the file's ed2k hash.
TEST(EmuleParts, HashSetsMustMakeTheFileHash)
{
    const std::string one = pseudo_random_bytes(1000, 1);
    const std::string exact = pseudo_random_bytes(PS, 2);
    const std::string two = pseudo_random_bytes(PS + 5, 3);
    auto fits = [](const std::string &data, const std::string &set) {
        return emule_part_hash_fits(
            data.size(), reinterpret_cast<const uint8_t *>(ed2k_hash(data).data()),
            reinterpret_cast<const uint8_t *>(set.data()), static_cast<uint32_t>(set.size()));
    };
    EXPECT_EQ(fits(one, ed2k_hash_set(one)), 1);
    EXPECT_EQ(fits(exact, ed2k_hash_set(exact)), 1);
    EXPECT_EQ(ed2k_hash_set(exact).size(), 32u);
    EXPECT_EQ(fits(two, ed2k_hash_set(two)), 1);

    std::string spoiled = ed2k_hash_set(two);
    spoiled[20] ^= 1;
    EXPECT_EQ(fits(two, spoiled), 0);
    EXPECT_EQ(fits(two, ed2k_hash_set(two).substr(0, 16)), 0); // too few
    EXPECT_EQ(fits(two, ed2k_hash_set(two) + md4_of("")), 0);  // too many
    EXPECT_EQ(fits(two, ed2k_hash_set(two).substr(0, 31)), 0); // not whole hashes
    EXPECT_EQ(fits(one, md4_of("x")), 0);
}

// Units written in shuffled order across part edges complete every part;
// the finished file has the data, the temporary files are gone, and the
// bytes count as eMule bytes.
TEST_F(EmuleDataManager, ShuffledWritesFinishFilesOfEverySize)
{
    const uint64_t sizes[] = {3 * 16384 + 5, PS - 1, PS, PS + 1, 2 * PS + 12345};
    uint32_t seed = 10;
    for (uint64_t size : sizes) {
        SCOPED_TRACE(size);
        const std::string data = pseudo_random_bytes(size, seed);
        const std::string name = "f" + std::to_string(seed++) + ".bin";
        task_.state = GQ_STATE_RUNNING;
        open(name, data);
        if (size >= PS)
            set_hash_set(data);
        run_on_engine([&] { EXPECT_EQ(emule_is_part_hash_valid(dm_), 1); });
        write_shuffled(data, seed);
        ASSERT_TRUE(tick_until([&] { return task_.state == GQ_STATE_SUCCESS; }))
            << "state " << task_.state << " code " << task_.failure_code;
        EXPECT_EQ(task_.downloaded_bytes, size);
        EXPECT_EQ(task_.file_create_status, 1u);
        uint64_t emule = 0;
        uint64_t server = 1;
        run_on_engine([&] { emule_get_dl_bytes(dm_, &server, nullptr, &emule, nullptr, nullptr); });
        EXPECT_EQ(emule, size);
        EXPECT_EQ(server, 0u);
        close();
        EXPECT_EQ(read_file(folder() + name), data);
        EXPECT_FALSE(file_exists(folder() + name + ".zorp"));
        EXPECT_FALSE(file_exists(folder() + name + ".zorp.cfg"));
    }
}

// A part whose data fail its hash is discarded with the units it shares:
// they are wanted again, the verified neighbour that shares one is checked
// again, and good data then finish the file.
TEST_F(EmuleDataManager, CorruptedPartIsDiscardedAndFetchedAgain)
{
    const std::string data = pseudo_random_bytes(2 * PS + 777, 40);
    open("c.bin", data);
    set_hash_set(data);
    std::string bad = data;
    bad[PS + 5 * 16384] ^= 0x40; // inside part 1
    // Part 0 first, then the rest with part 1 spoiled.
    RANGE part1{};
    emule_part_index_to_range(data.size(), 1, &part1);
    for (uint32_t u = 0; u <= part1.index; ++u) // the last unit is shared with part 1
        write_units(data, u, 1);
    ASSERT_TRUE(tick_until([&] { return emule_part_is_verified(dm_, 0) == 1; }));
    const uint32_t units = static_cast<uint32_t>((data.size() + 16383) / 16384);
    for (uint32_t u = part1.index + 1; u < units; ++u)
        write_units(bad, u, 1);
    ASSERT_TRUE(tick_until([&] { return list_size(&dm_->correct_manager.error_blocks) == 1; }));
    run_on_engine([&] {
        EXPECT_EQ(range_list_is_include(&dm_->uncomplete_ranges, &part1), 1);
        EXPECT_EQ(emule_part_is_verified(dm_, 1), 0);
        // The units are gone from the file record and wanted again.
        EXPECT_EQ(range_list_is_relevant(emule_get_recved_range_list(dm_), &part1), 0);
        // Parts 0 and 2 share its edge units: they must pass again.
        EXPECT_EQ(emule_part_is_verified(dm_, 0), 0);
        EXPECT_EQ(emule_part_is_verified(dm_, 2), 0);
        EXPECT_EQ(list_size(&dm_->correct_manager.error_blocks), 1u);
    });
    EXPECT_NE(task_.state, GQ_STATE_SUCCESS);
    for (uint32_t u = part1.index; u < part1.index + part1.num; ++u)
        write_units(data, u, 1);
    ASSERT_TRUE(tick_until([&] { return task_.state == GQ_STATE_SUCCESS; }))
        << "state " << task_.state << " code " << task_.failure_code;
    close();
    EXPECT_EQ(read_file(folder() + "c.bin"), data);
}

// Without a hash set nothing vouches for a part: it is discarded; a hash
// set that does not make the file hash is refused.
TEST_F(EmuleDataManager, PartsWithoutAHashSetAreFetchedAgain)
{
    const std::string data = pseudo_random_bytes(PS + 100, 50);
    open("n.bin", data);
    std::string wrong = ed2k_hash_set(data);
    wrong[3] ^= 1;
    run_on_engine([&] {
        EXPECT_EQ(emule_is_part_hash_valid(dm_), 0);
        EXPECT_EQ(emule_set_part_hash(dm_, reinterpret_cast<const uint8_t *>(wrong.data()),
                                      static_cast<uint32_t>(wrong.size())),
                  EMULE_ERR_BAD_HASH);
        EXPECT_EQ(emule_is_part_hash_valid(dm_), 0);
        const uint8_t aich[20] = {1};
        EXPECT_EQ(emule_set_aich_hash(dm_, aich, 19), EMULE_ERR_BAD_HASH);
        EXPECT_EQ(emule_set_aich_hash(dm_, aich, 20), 0);
        EXPECT_EQ(emule_is_aich_hash_valid(dm_), 1);
    });
    RANGE part0{};
    emule_part_index_to_range(data.size(), 0, &part0);
    for (uint32_t u = 0; u < part0.num; ++u)
        write_units(data, u, 1);
    ASSERT_TRUE(
        tick_until([&] { return range_list_is_include(&dm_->uncomplete_ranges, &part0) == 1; }));
    EXPECT_FALSE(verified(0));
    set_hash_set(data);
    write_shuffled(data, 51);
    ASSERT_TRUE(tick_until([&] { return task_.state == GQ_STATE_SUCCESS; }));
}

// Data arriving while the task is not running, or outside the file, are
// dropped: the buffer goes back and nothing is stored.
TEST_F(EmuleDataManager, DataOutsideARunningTaskOrTheFileAreDropped)
{
    const std::string data = pseudo_random_bytes(40000, 60);
    open("d.bin", data);
    struct Case {
        uint32_t state;
        RANGE range;
    };
    const Case cases[] = {
        {GQ_STATE_IDLE, {0, 1}},
        {GQ_STATE_STOPPED, {0, 1}},
        {GQ_STATE_RUNNING, {3, 1}}, // past the end
        {GQ_STATE_RUNNING, {0, 0}}, // no units
        {GQ_STATE_RUNNING, {0xFFFFFFFFu, 1}},
    };
    for (const Case &c : cases) {
        task_.state = c.state;
        run_on_engine([&] {
            uint32_t length = 16384;
            char *buffer = nullptr;
            ASSERT_EQ(dm_get_buffer_from_data_buffer(&length, &buffer), 0);
            EXPECT_EQ(emule_write_data(dm_, &c.range, &buffer, 16384, length, &peer_), 0);
            EXPECT_EQ(buffer, nullptr);
            EXPECT_EQ(range_list_size(emule_get_recved_range_list(dm_)), 0u);
        });
    }
}

// A download closed halfway goes on from its temporary file: the parts
// already there are checked from disk, and the rest finishes the file.
TEST_F(EmuleDataManager, ReopenedDownloadContinues)
{
    const std::string data = pseudo_random_bytes(2 * PS + 3, 70);
    open("r.bin", data);
    set_hash_set(data);
    RANGE part1{};
    emule_part_index_to_range(data.size(), 1, &part1);
    const uint32_t half = part1.index + part1.num / 2;
    for (uint32_t u = 0; u < half; u += 4)
        write_units(data, u, std::min<uint32_t>(4, half - u));
    ASSERT_TRUE(tick_until([&] { return emule_part_is_verified(dm_, 0) == 1; }));
    // What a large file still holds in memory when it closes is dropped:
    // the test has it written first.
    const RANGE held{0, half};
    run_on_engine([&] { file_info_flush_data_to_file(&dm_->file_info, 1); });
    ASSERT_TRUE(tick_until([&] { return file_info_range_is_write(&dm_->file_info, &held) == 1; }));
    close();
    ASSERT_TRUE(file_exists(folder() + "r.bin.zorp.cfg"));

    open("r.bin", data, true);
    run_on_engine([&] {
        EXPECT_EQ(range_list_is_include(emule_get_recved_range_list(dm_), &held), 1);
        // Only what is missing is wanted.
        EXPECT_EQ(range_list_is_relevant(&dm_->uncomplete_ranges, &held), 0);
    });
    ASSERT_TRUE(tick_until([&] { return emule_part_is_verified(dm_, 0) == 1; }));
    const uint32_t units = static_cast<uint32_t>((data.size() + 16383) / 16384);
    for (uint32_t u = units; u-- > half;)
        write_units(data, u, 1);
    ASSERT_TRUE(tick_until([&] { return task_.state == GQ_STATE_SUCCESS; }))
        << "state " << task_.state << " code " << task_.failure_code;
    close();
    EXPECT_EQ(read_file(folder() + "r.bin"), data);
}

// A name from a link names a file inside the folder; a finished file of the
// link's size already there is noticed.
TEST_F(EmuleDataManager, LinkNamesStayInsideTheFolder)
{
    const std::string data = pseudo_random_bytes(5000, 80);
    open("../escape.bin", data);
    write_shuffled(data, 81);
    ASSERT_TRUE(tick_until([&] { return task_.state == GQ_STATE_SUCCESS; }));
    close();
    EXPECT_FALSE(file_exists(dir_ + "/../escape.bin"));
    EXPECT_EQ(read_file(folder() + ".._escape.bin"), data);

    open(".._escape.bin", data);
    run_on_engine([&] { EXPECT_EQ(dm_->final_file_exists, 1u); });
}
