// The range variant's gathered writes: the buffers of a list go to the file
// thread together, and a system write failing in the middle of the list
// leaves the buffers before it written once, retries only from the failing
// one, and reports the list once.
#include <cerrno>
#include <cstring>
#include <mutex>
#include <unistd.h>

#include "data_buffer.h"
#include "file_engine_helper.h"
#include "ov_host_ops.h"

namespace
{

std::mutex g_lock;
std::vector<uint64_t> g_offsets; // of every system write, in order
uint64_t g_failing_offset;
int g_failures_left; // -1: always

int failing_pwrite(int32_t fd, const char *data, uint32_t size, uint64_t offset, uint32_t *len)
{
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_offsets.push_back(offset);
        if (offset == g_failing_offset && g_failures_left != 0) {
            if (g_failures_left > 0)
                --g_failures_left;
            return EIO;
        }
    }
    ssize_t n = pwrite(fd, data, size, static_cast<off_t>(offset));
    if (n < 0)
        return errno;
    *len = static_cast<uint32_t>(n);
    return 0;
}

struct WRITE_LOG {
    std::vector<int32_t> results; // one per list
    bool opened = false;
};

void opened(TMP_FILE *, void *user_data, int32_t result)
{
    static_cast<WRITE_LOG *>(user_data)->opened = result == 0;
}

void written(TMP_FILE *, void *user_data, LIST *list, int32_t result)
{
    static_cast<WRITE_LOG *>(user_data)->results.push_back(result);
    drop_buffer_list_without_buffer(list);
}

void file_closed(TMP_FILE *, void *user_data, int32_t)
{
    *static_cast<bool *>(user_data) = true;
}

// A list of one-unit buffers at the given units, each filled with its unit's
// letter (engine thread).
void fill_list(LIST *list, const std::vector<uint32_t> &units)
{
    list_init(list);
    for (uint32_t unit : units) {
        push_pool_buffer(list, unit, 1);
        auto *node = reinterpret_cast<RANGE_DATA_BUFFER *>(list_prev(list_end(list))->data);
        memset(node->buffer, static_cast<int>('a' + unit), node->data_length);
    }
}

// Lists written one from the completion of the one before.
struct CHAIN {
    std::vector<std::vector<uint32_t>> next; // units of the lists still to write
    std::vector<int32_t> results;
};
CHAIN g_chain;

void chain_written(TMP_FILE *file, void *, LIST *done, int32_t result)
{
    g_chain.results.push_back(result);
    drop_buffer_list_without_buffer(done);
    if (g_chain.next.empty())
        return;
    LIST list;
    fill_list(&list, g_chain.next.front());
    g_chain.next.erase(g_chain.next.begin());
    if (fm_file_write_buffer_list(file, &list, chain_written, nullptr) != 0)
        g_chain.results.push_back(-1);
}

class FmGather : public FileEngineTest
{
  protected:
    void TearDown() override
    {
        ov_host_reset();
        FileEngineTest::TearDown();
    }

    // Units none adjacent: each is a system write of its own.
    void write_list(TMP_FILE *file, const std::vector<uint32_t> &units)
    {
        run_on_engine([&] {
            LIST list;
            fill_list(&list, units);
            ASSERT_EQ(fm_file_write_buffer_list(file, &list, written, &log_), 0);
        });
    }

    WRITE_LOG log_;
};

} // namespace

TEST_F(FmGather, AWriteFailingInTheMiddleOfAListRetriesFromItself)
{
    struct {
        int failures;
        std::vector<uint64_t> offsets; // units of every system write, in order
        std::vector<int32_t> results;  // of the first list, then the second
        std::string units_0_to_4;      // the file's first bytes of units 0, 2, 4 (0: unwritten)
    } cases[] = {
        {2, {0, 2, 2, 2, 4, 6}, {0, 0}, "ace"}, // the third try of unit 2 succeeds
        {-1, {0, 2, 2, 2, 6}, {EIO, 0}, std::string("a\0\0", 3)}, // gives up: 2 and 4 dropped
    };
    for (const auto &c : cases) {
        log_ = WRITE_LOG{};
        {
            std::lock_guard<std::mutex> guard(g_lock);
            g_offsets.clear();
            g_failing_offset = 2 * 16384ull;
            g_failures_left = c.failures;
        }
        TMP_FILE *file = nullptr;
        std::string path = folder() + "g.bin";
        unlink(path.c_str());
        run_on_engine([&] {
            ASSERT_EQ(fm_create_file_struct("g.bin", folder().c_str(), 8 * 16384, &log_, opened,
                                            &file, 0),
                      0);
        });
        ASSERT_TRUE(engine_wait_until([&] { return log_.opened; }));
        set_customed_interface(OV_HOST_PWRITE, reinterpret_cast<ov_host_fn>(failing_pwrite));
        write_list(file, {0, 2, 4});
        write_list(file, {6});
        ASSERT_TRUE(engine_wait_until([&] { return log_.results.size() == 2; }));
        EXPECT_EQ(log_.results, c.results);
        {
            std::lock_guard<std::mutex> guard(g_lock);
            std::vector<uint64_t> units;
            for (uint64_t offset : g_offsets)
                units.push_back(offset / 16384);
            EXPECT_EQ(units, c.offsets) << c.failures;
        }
        bool closed = false;
        run_on_engine([&] { ASSERT_EQ(fm_close(file, file_closed, &closed), 0); });
        ASSERT_TRUE(engine_wait_until([&] { return closed; }));
        std::string data = read_whole_file(path);
        ASSERT_EQ(data.size(), 8 * 16384u);
        std::string firsts = {data[0], data[2 * 16384], data[4 * 16384]};
        EXPECT_EQ(firsts, c.units_0_to_4) << c.failures;
        EXPECT_EQ(data[6 * 16384], 'a' + 6);
        ov_host_reset();
    }
}

// A list's completion that hands over the next list starts that one's
// gathered write at once; finishing the first must not take the new one's
// writes for its own (they were reported short and dropped).
TEST_F(FmGather, AListWrittenFromTheCompletionOfAnotherGoesOutWhole)
{
    TMP_FILE *file = nullptr;
    run_on_engine([&] {
        ASSERT_EQ(
            fm_create_file_struct("c.bin", folder().c_str(), 16 * 16384, &log_, opened, &file, 0),
            0);
    });
    ASSERT_TRUE(engine_wait_until([&] { return log_.opened; }));
    g_chain = CHAIN{{{2, 4, 6}, {8, 10, 12, 14}}, {}};
    run_on_engine([&] {
        LIST list;
        fill_list(&list, {0});
        ASSERT_EQ(fm_file_write_buffer_list(file, &list, chain_written, nullptr), 0);
    });
    ASSERT_TRUE(engine_wait_until([&] { return g_chain.results.size() >= 3; }));
    EXPECT_EQ(g_chain.results, (std::vector<int32_t>{0, 0, 0}));
    bool closed = false;
    run_on_engine([&] { ASSERT_EQ(fm_close(file, file_closed, &closed), 0); });
    ASSERT_TRUE(engine_wait_until([&] { return closed; }));
    std::string data = read_whole_file(folder() + "c.bin");
    ASSERT_EQ(data.size(), 16 * 16384u);
    for (uint32_t unit = 0; unit < 16; unit += 2)
        EXPECT_EQ(data[unit * 16384 + 16383], static_cast<char>('a' + unit)) << unit;
}
