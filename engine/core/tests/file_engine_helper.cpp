/*
 * Runs the record code and its file modules on an engine thread for the tests, and gives them
 * scratch folders and repeatable data. Work goes to that thread through run_on_engine; what the
 * record reports comes back through callbacks into an OWNER_LOG, which tests poll with
 * engine_wait_until. The modules must be up before the thread starts and stay up until it has
 * stopped. Data are counted in units of 16384 bytes, and the last unit of a file may be shorter.
 */
#include "file_engine_helper.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

#include "asyn_frame.h"
#include "data_buffer.h"
#include "data_receiver.h"
#include "file_manager.h"
#include "wait_until.h"

namespace
{

OWNER_LOG *log_of(void *owner)
{
    return static_cast<OWNER_LOG *>(owner);
}

} // namespace

void start_file_engine(void)
{
    ASSERT_EQ(init_data_receiver_module(), 0);
    ASSERT_EQ(init_file_manager_module(), 0);
    ASSERT_EQ(init_file_info_slabs(), 0);
    ASSERT_EQ(start_asyn_frame(nullptr, nullptr, nullptr, nullptr), 0);
}

void stop_file_engine(void)
{
    // A record dropped after a failed load closes its data file behind the
    // test's back: the object is freed once that close has come back.
    EXPECT_TRUE(engine_wait_until([] { return fm_live_file_count() == 0; }));
    // The thread goes first, then the modules in the reverse of their start order, so nothing
    // still running uses a module already taken down.
    EXPECT_EQ(stop_asyn_frame(), 0);
    uninit_file_info_slabs();
    uninit_file_manager_module();
    uninit_data_receiver_module();
}

bool engine_wait_until(const std::function<bool()> &pred)
{
    // Each try runs pred on the engine thread, so it may read the record and its log without a
    // lock.
    return wait_until([&] {
        bool held = false;
        run_on_engine([&] { held = pred(); });
        return held;
    });
}

void register_owner_log(FILE_INFO *info, OWNER_LOG *log)
{
    // The callbacks get this pointer back as their first argument, so the log must outlive the
    // record's last callback.
    info->owner = log;
    file_info_register_callbacks(
        info, [](void *o, FILE_INFO *, int32_t r) { log_of(o)->created.push_back(r); },
        [](void *o, FILE_INFO *, int32_t r) { log_of(o)->closed.push_back(r); },
        [](void *o, FILE_INFO *, const RANGE *b, int32_t passed) {
            log_of(o)->checked.push_back({b->index, passed});
        },
        [](void *o, FILE_INFO *, int32_t e) { log_of(o)->events.push_back(e); }, nullptr);
}

std::string make_temp_dir(void)
{
    // mkdtemp writes the unique name over the X's, so this must be a writable array.
    char pattern[] = "/tmp/file_info_test_XXXXXX";
    const char *made = mkdtemp(pattern);
    return made ? made : "";
}

void remove_dir(const std::string &path)
{
    if (!path.empty())
        std::system(("rm -rf '" + path + "'").c_str());
}

bool file_exists(const std::string &path)
{
    return std::ifstream(path).good();
}

std::string pseudo_random_bytes(size_t size, uint32_t seed)
{
    std::string data(size, '\0');
    std::mt19937 rng(seed);
    for (size_t i = 0; i < size; i += 4) {
        uint32_t v = rng();
        for (size_t k = 0; k < 4 && i + k < size; ++k)
            data[i + k] = static_cast<char>(v >> (8 * k));
    }
    return data;
}

int put_piece(FILE_INFO *info, const std::string &source, uint32_t index, uint32_t count)
{
    // For 100000 bytes, unit 6 starts at 98304 and ends at 100000, not 114688: 1696 bytes are put.
    uint64_t start = static_cast<uint64_t>(index) * 16384;
    uint64_t end = std::min<uint64_t>(start + count * 16384ull, source.size());
    uint32_t length = static_cast<uint32_t>(end - start);
    uint32_t buffer_length = length;
    char *buffer = nullptr;
    int ret = dm_get_buffer_from_data_buffer(&buffer_length, &buffer);
    if (ret != 0)
        return ret;
    memcpy(buffer, source.data() + start, length);
    RANGE range = {index, count};
    ret = file_info_put_data(info, &range, &buffer, length, buffer_length);
    // A put that took the buffer has set the pointer to null; a refused one leaves it here to be
    // given back.
    if (buffer != nullptr)
        dm_free_buffer_to_data_buffer(buffer_length, &buffer);
    return ret;
}

void push_pool_buffer(LIST *list, uint32_t index, uint32_t count)
{
    RANGE_DATA_BUFFER *node = nullptr;
    ASSERT_EQ(alloc_range_data_buffer(&node), 0);
    uint32_t length = count * 16384;
    // The pool stores the pointer in the node; the line below reads it again before overwriting
    // the node.
    ASSERT_EQ(dm_get_buffer_from_data_buffer(&length, &node->buffer), 0);
    *node = RANGE_DATA_BUFFER{index, count, count * 16384, length, node->buffer};
    buffer_list_add(list, node);
}

std::vector<RANGE> shuffled_pieces(uint64_t size, uint32_t seed)
{
    std::vector<RANGE> pieces;
    std::mt19937 rng(seed);
    // Rounds up, so a short tail gets a unit: 100000 bytes make 7. The pieces cover every unit
    // once, without gap or overlap.
    uint32_t units = static_cast<uint32_t>((size + 16383) / 16384);
    for (uint32_t at = 0; at < units;) {
        uint32_t count = std::min<uint32_t>(1 + rng() % 5, units - at);
        pieces.push_back(RANGE{at, count});
        at += count;
    }
    std::shuffle(pieces.begin(), pieces.end(), rng);
    return pieces;
}

void FileEngineTest::SetUp()
{
    CoreTest::SetUp();
    dir_ = make_temp_dir();
    ASSERT_FALSE(dir_.empty());
    start_file_engine();
}

void FileEngineTest::TearDown()
{
    // The engine stops before the folder goes, as its files may still be open there.
    stop_file_engine();
    remove_dir(dir_);
    CoreTest::TearDown();
}

void FileEngineTest::new_record(FILE_INFO *info)
{
    init_file_info(info, &log_);
    register_owner_log(info, &log_);
    file_info_set_user_name(info, nullptr, folder().c_str());
}
