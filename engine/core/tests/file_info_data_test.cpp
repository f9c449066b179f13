// The data path of the file record: puts, reads back from memory and disk,
// failed writes and a full disk injected through the host table, the merge of
// neighbouring writes, the file-name decision and the final rename.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <unistd.h>

#include "data_buffer.h"
#include "file_engine_helper.h"
#include "hand_clock.h"
#include "ov_host_ops.h"
#include "ov_time.h"
#include "zorp_cfg.h"

namespace
{

std::mutex g_calls_lock;
std::vector<std::pair<uint64_t, uint32_t>> g_writes; // offset, length
int g_fail_first;                                    // writes failing before real ones
int g_fail_code;

int recording_pwrite(int32_t fd, const char *data, uint32_t size, uint64_t offset, uint32_t *len)
{
    {
        std::lock_guard<std::mutex> guard(g_calls_lock);
        g_writes.push_back({offset, size});
        if (g_fail_first != 0) {
            if (g_fail_first > 0)
                --g_fail_first;
            return g_fail_code;
        }
    }
    ssize_t n = pwrite(fd, data, size, static_cast<off_t>(offset));
    if (n < 0)
        return errno;
    *len = static_cast<uint32_t>(n);
    return 0;
}

// Fills the pwrite slot: the first `fail` writes (all when -1) answer code.
void hook_writes(int fail, int code)
{
    std::lock_guard<std::mutex> guard(g_calls_lock);
    g_writes.clear();
    g_fail_first = fail;
    g_fail_code = code;
    set_customed_interface(OV_HOST_PWRITE, reinterpret_cast<ov_host_fn>(recording_pwrite));
}

size_t write_calls(void)
{
    std::lock_guard<std::mutex> guard(g_calls_lock);
    return g_writes.size();
}

class FileData : public FileEngineTest
{
  protected:
    void TearDown() override
    {
        ov_host_reset();
        FileEngineTest::TearDown();
    }

    // A record of size bytes named name.zorp whose data file is created.
    void open_record(FILE_INFO *info, uint64_t size, const char *name = "d.bin.zorp",
                     uint32_t mode = 0)
    {
        run_on_engine([&] {
            new_record(info);
            strcpy(info->file_name, name);
            info->suffix_flag = 1;
            info->block_storage_mode = mode;
            ASSERT_EQ(file_info_set_filesize(info, size), 0);
            ASSERT_EQ(file_info_try_create_file(info), 0);
        });
        ASSERT_TRUE(engine_wait_until([&] { return !log_.created.empty(); }));
    }

    void close_record(FILE_INFO *info)
    {
        size_t closed = log_.closed.size();
        run_on_engine([&] { file_info_close_tmp_file(info); });
        ASSERT_TRUE(engine_wait_until([&] { return log_.closed.size() > closed; }));
        run_on_engine([&] { unit_file_info(info); });
    }
};

} // namespace

TEST_F(FileData, PutsAreCutToWholeUnitsAndRefusedTwice)
{
    const std::string source = pseudo_random_bytes(100000, 3);
    FILE_INFO info;
    open_record(&info, 100000);
    run_on_engine([&] {
        uint32_t length = 20000;
        char *buffer = nullptr;
        ASSERT_EQ(dm_get_buffer_from_data_buffer(&length, &buffer), 0);
        RANGE first = {0, 2};
        ASSERT_EQ(file_info_put_data(&info, &first, &buffer, 20000, length), 0);
        EXPECT_EQ(buffer, nullptr);
        RANGE unit0 = {0, 1}, unit1 = {1, 1};
        EXPECT_EQ(file_info_range_is_check(&info, &unit0), 0);
        EXPECT_EQ(data_receiver_range_is_recv(&info.receiver, &unit0), 1);
        EXPECT_EQ(data_receiver_range_is_recv(&info.receiver, &unit1), 0);
        EXPECT_EQ(info.receiver.buffers.sentinel.next->data != 0, true);
        EXPECT_EQ(reinterpret_cast<RANGE_DATA_BUFFER *>(list_begin(&info.receiver.buffers)->data)
                      ->data_length,
                  16384u);

        EXPECT_EQ(put_piece(&info, source, 6, 1), 0); // the last unit: 1696 bytes
        RANGE_DATA_BUFFER *last = reinterpret_cast<RANGE_DATA_BUFFER *>(
            list_prev(list_end(&info.receiver.buffers))->data);
        EXPECT_EQ(last->data_length, 1696u);

        EXPECT_EQ(put_piece(&info, source, 0, 1), FILE_INFO_ERR_ALREADY_RECEIVED);
        uint32_t past_length = 16384;
        char *past = nullptr;
        ASSERT_EQ(dm_get_buffer_from_data_buffer(&past_length, &past), 0);
        RANGE beyond = {7, 1};
        EXPECT_EQ(file_info_put_data(&info, &beyond, &past, 16384, past_length),
                  FILE_INFO_ERR_BAD_DATA);
        EXPECT_NE(past, nullptr); // refused: the caller keeps the buffer
        dm_free_buffer_to_data_buffer(past_length, &past);
    });
    close_record(&info);
}

TEST_F(FileData, ReadBackFillsExactlyTheRangeFromMemoryAndDisk)
{
    const std::string source = pseudo_random_bytes(100000, 4);
    FILE_INFO info;
    open_record(&info, 100000);
    std::string got(5 * 16384, '\0');
    FILE_INFO_READ request = {};
    request.destination = got.data();
    run_on_engine([&] {
        for (uint32_t unit : {0u, 1u, 2u, 6u})
            ASSERT_EQ(put_piece(&info, source, unit, 1), 0);
        // Three buffers for one read, and a short last unit.
        struct {
            RANGE range;
            uint32_t capacity;
            int result;
            uint32_t offset, length;
        } cases[] = {{{0, 3}, 3 * 16384, 0, 0, 3 * 16384},
                     {{1, 2}, 2 * 16384, 0, 16384, 2 * 16384},
                     {{6, 1}, 16384, 0, 6 * 16384, 1696},
                     {{0, 3}, 3 * 16384 - 1, -1, 0, 0}, // does not fit the caller's buffer
                     {{2, 2}, 2 * 16384, -1, 0, 0}};    // not received
        for (const auto &c : cases) {
            std::fill(got.begin(), got.end(), '\0');
            request.range = c.range;
            request.capacity = c.capacity;
            request.data_length = 0;
            ASSERT_EQ(file_info_read_data(&info, &request), c.result) << c.range.index;
            if (c.result == 0) {
                EXPECT_EQ(request.data_length, c.length);
                EXPECT_EQ(got.substr(0, c.length), source.substr(c.offset, c.length));
                EXPECT_EQ(got[c.length], '\0'); // nothing beyond the range
            }
        }
        file_info_flush_data_to_file(&info, 1);
    });
    ASSERT_TRUE(engine_wait_until([&] {
        RANGE r = {0, 3};
        return file_info_range_is_write(&info, &r) == 1;
    }));
    static int32_t s_result;
    s_result = 1;
    request.range = RANGE{1, 2};
    request.capacity = 2 * 16384;
    request.callback = [](FILE_INFO *, FILE_INFO_READ *, int32_t result) { s_result = result; };
    run_on_engine([&] { EXPECT_EQ(file_info_read_data(&info, &request), FILE_INFO_READ_STARTED); });
    ASSERT_TRUE(engine_wait_until([&] { return s_result != 1; }));
    EXPECT_EQ(s_result, 0);
    EXPECT_EQ(request.data_length, 2u * 16384);
    EXPECT_EQ(got.substr(0, 2 * 16384), source.substr(16384, 2 * 16384));
    close_record(&info);
}

// A check that fails deletes just its range: a buffer that reaches past it
// keeps the units outside, which the owner still counts as received (the
// short last unit too), and only the deleted units may be put again.
TEST_F(FileData, DeletingARangeKeepsTheUnitsOfItsBuffersOutsideIt)
{
    const std::string source = pseudo_random_bytes(200000, 5);
    FILE_INFO info;
    open_record(&info, 200000);
    std::string got(7 * 16384, '\0');
    FILE_INFO_READ request = {};
    request.destination = got.data();
    request.capacity = static_cast<uint32_t>(got.size());
    run_on_engine([&] {
        ASSERT_EQ(put_piece(&info, source, 0, 4), 0);
        ASSERT_EQ(put_piece(&info, source, 9, 4), 0); // ends with the 3392-byte unit
        const RANGE cuts[] = {{1, 2}, {9, 1}};
        for (const RANGE &cut : cuts)
            ASSERT_EQ(file_info_delete_range(&info, &cut), 0);
        struct {
            RANGE range;
            bool held;
        } units[] = {{{0, 1}, true}, {{1, 1}, false}, {{2, 1}, false},
                     {{3, 1}, true}, {{9, 1}, false}, {{10, 3}, true}};
        for (const auto &u : units) {
            EXPECT_EQ(data_receiver_range_is_recv(&info.receiver, &u.range), u.held)
                << u.range.index;
            request.range = u.range;
            request.data_length = 0;
            if (!u.held)
                continue;
            ASSERT_EQ(file_info_read_data(&info, &request), 0) << u.range.index;
            uint64_t offset = u.range.index * 16384ull;
            EXPECT_EQ(got.substr(0, request.data_length),
                      source.substr(offset, std::min<uint64_t>(u.range.num * 16384ull,
                                                               source.size() - offset)))
                << u.range.index;
        }
        EXPECT_EQ(put_piece(&info, source, 1, 2), 0);
        EXPECT_EQ(put_piece(&info, source, 3, 1), FILE_INFO_ERR_ALREADY_RECEIVED);
    });
    close_record(&info);
}

TEST_F(FileData, FailedWritesAreRetriedThenReported)
{
    struct {
        uint32_t mode;
        int fail;
        int code;
        size_t calls;
        std::vector<int32_t> events;
    } cases[] = {{0, 2, EIO, 3, {}},                               // third try succeeds
                 {0, -1, EIO, 3, {FILE_INFO_EVENT_WRITE_FAILED}},  // gives up after three
                 {0, -1, ENOSPC, 3, {FILE_INFO_EVENT_DISK_FULL}},  // full disk
                 {3, 2, EIO, 3, {}},                               // a block slot alike
                 {3, -1, ENOSPC, 1, {FILE_INFO_EVENT_DISK_FULL}}}; // but full fails at once
    const std::string source = pseudo_random_bytes(16384, 5);
    for (const auto &c : cases) {
        FILE_INFO info;
        log_ = OWNER_LOG{};
        open_record(&info, 10 * 1048576, "d.bin.zorp", c.mode);
        hook_writes(c.fail, c.code);
        run_on_engine([&] {
            ASSERT_EQ(put_piece(&info, source, 0, 1), 0);
            file_info_flush_data_to_file(&info, 1);
        });
        RANGE r = {0, 1};
        ASSERT_TRUE(engine_wait_until(
            [&] { return !log_.events.empty() || file_info_range_is_write(&info, &r); }));
        run_on_engine([&] { EXPECT_EQ(log_.events, c.events) << c.mode << " " << c.code; });
        EXPECT_EQ(write_calls(), c.calls);
        ov_host_reset();
        close_record(&info);
    }
}

TEST_F(FileData, CreatingAFileLargerThanTheDiskReportsDiskFull)
{
    FILE_INFO info;
    run_on_engine([&] {
        new_record(&info);
        strcpy(info.file_name, "huge.zorp");
        ASSERT_EQ(file_info_set_filesize(&info, 1ull << 41), 0);
        ASSERT_EQ(file_info_try_create_file(&info), 0);
    });
    ASSERT_TRUE(engine_wait_until([&] { return !log_.created.empty(); }));
    run_on_engine([&] {
        EXPECT_EQ(log_.created, std::vector<int32_t>{FILE_INFO_EVENT_DISK_FULL});
        EXPECT_EQ(file_info_has_tmp_file(&info), 0);
        unit_file_info(&info);
    });
}

TEST_F(FileData, NeighbouringWritesOfAListMergeUpToTheLimit)
{
    FILE_INFO info;
    open_record(&info, 10 * 1048576);
    hook_writes(0, 0);
    static int32_t s_result;
    s_result = 1;
    run_on_engine([&] {
        LIST list;
        list_init(&list);
        for (uint32_t i = 0; i < 3; ++i)
            push_pool_buffer(&list, i * 4, 4);
        ASSERT_EQ(fm_file_write_buffer_list(
                      info.tmp_file, &list,
                      [](TMP_FILE *, void *, LIST *done, int32_t result) {
                          s_result = result;
                          drop_buffer_list_without_buffer(done);
                      },
                      nullptr),
                  0);
        EXPECT_EQ(list_size(&list), 0u);
    });
    ASSERT_TRUE(engine_wait_until([&] { return s_result != 1; }));
    EXPECT_EQ(s_result, 0);
    std::vector<std::pair<uint64_t, uint32_t>> expected = {{0, 8 * 16384}, {8 * 16384, 4 * 16384}};
    EXPECT_EQ(g_writes, expected);
    close_record(&info);
}

TEST_F(FileData, NamesAreNumberedAwayFromExistingFiles)
{
    write_whole_file(folder() + "a.mp4", "user's");
    write_whole_file(folder() + "a_1.mp4.zorp", "another task's");
    write_whole_file(folder() + "plain", "x");
    struct {
        const char *user, *suggested, *url, *suffix, *expected;
    } cases[] = {{"a.mp4", nullptr, nullptr, nullptr, "a_2.mp4.zorp"},
                 {"movie", "x.mkv", nullptr, nullptr, "movie.mkv.zorp"},
                 {"movie.avi", "x.mkv", nullptr, nullptr, "movie.avi.zorp"},
                 {"plain", nullptr, nullptr, nullptr, "plain_1.zorp"},
                 {"page.cgi", nullptr, nullptr, "pdf", "page.pdf.zorp"},
                 {"", nullptr, "http://www.a.com/dir/doc.pdf", nullptr, "doc.pdf.zorp"},
                 {"", "../../evil.exe", nullptr, nullptr, "..-..-evil.exe.zorp"}};
    for (const auto &c : cases) {
        run_on_engine([&] {
            FILE_INFO info;
            new_record(&info);
            file_info_set_user_name(&info, c.user, nullptr);
            if (c.url)
                file_info_set_origin_url(&info, c.url, nullptr);
            EXPECT_EQ(file_info_decide_filename(&info, c.suggested, c.suffix), 0) << c.expected;
            EXPECT_STREQ(info.file_name, c.expected);
            EXPECT_EQ(info.suffix_flag, 1u);
            unit_file_info(&info);
        });
    }
    run_on_engine([&] {
        FILE_INFO info;
        new_record(&info);
        EXPECT_EQ(file_info_decide_filename(&info, nullptr, nullptr),
                  FILE_INFO_ERR_NO_NAME_DECIDED);
        unit_file_info(&info);
    });
}

namespace
{
int refuse_rename(const char *, const char *)
{
    return EACCES;
}
} // namespace

// Downloads that decide one name at once (of one process, or of several
// sharing the folder) take a name each: the decision makes the data file,
// so the second finds it taken before any data are written.
TEST_F(FileData, DownloadsDecidingOneNameAtOnceTakeOneNameEach)
{
    FILE_INFO first, second;
    run_on_engine([&] {
        for (FILE_INFO *info : {&first, &second}) {
            new_record(info);
            file_info_set_user_name(info, "same.bin", nullptr);
            EXPECT_EQ(file_info_decide_filename(info, nullptr, nullptr), 0);
        }
        EXPECT_STREQ(first.file_name, "same.bin.zorp");
        EXPECT_STREQ(second.file_name, "same_1.bin.zorp");
    });
    EXPECT_TRUE(file_exists(folder() + "same.bin.zorp"));
    EXPECT_TRUE(file_exists(folder() + "same_1.bin.zorp"));
    run_on_engine([&] {
        unit_file_info(&first);
        unit_file_info(&second);
    });
}

TEST_F(FileData, FinalRenameNeverReplacesAFileAndKeepsBothOnFailure)
{
    const std::string source = pseudo_random_bytes(1000, 6);
    FILE_INFO info;
    open_record(&info, 1000, "done.txt.zorp");
    run_on_engine([&] {
        ASSERT_EQ(put_piece(&info, source, 0, 1), 0);
        file_info_close_tmp_file(&info);
    });
    ASSERT_TRUE(engine_wait_until([&] { return !log_.closed.empty(); }));
    const std::string final_path = folder() + "done.txt";
    const std::string tmp = folder() + "done.txt.zorp";
    ASSERT_TRUE(file_exists(tmp + ".cfg"));

    write_whole_file(final_path, "the user's own file");
    run_on_engine([&] { EXPECT_EQ(file_info_finish_file(&info), FILE_INFO_ERR_TARGET_EXISTS); });
    EXPECT_EQ(read_whole_file(final_path), "the user's own file");
    EXPECT_TRUE(file_exists(tmp));
    EXPECT_TRUE(file_exists(tmp + ".cfg"));
    EXPECT_STREQ(info.file_name, "done.txt.zorp");

    remove(final_path.c_str());
    set_customed_interface(OV_HOST_RENAME, reinterpret_cast<ov_host_fn>(refuse_rename));
    run_on_engine([&] { EXPECT_EQ(file_info_finish_file(&info), EACCES); });
    EXPECT_TRUE(file_exists(tmp));
    EXPECT_TRUE(file_exists(tmp + ".cfg"));
    ov_host_reset();

    run_on_engine([&] {
        EXPECT_EQ(file_info_finish_file(&info), 0);
        EXPECT_STREQ(info.file_name, "done.txt");
        EXPECT_EQ(info.suffix_flag, 0u);
        unit_file_info(&info);
    });
    EXPECT_EQ(read_whole_file(final_path), source);
    EXPECT_FALSE(file_exists(tmp));
    EXPECT_FALSE(file_exists(tmp + ".cfg"));
}

// Another download of the same name, sharing the folder, finished first and
// took the temporary file to the final name: the final file is named as
// another's, never the folder as missing.
TEST_F(FileData, FinalRenameAfterAnotherTookTheFileNamesTheFinalFile)
{
    FILE_INFO info;
    open_record(&info, 1000, "shared.txt.zorp");
    run_on_engine([&] {
        ASSERT_EQ(put_piece(&info, pseudo_random_bytes(1000, 7), 0, 1), 0);
        file_info_close_tmp_file(&info);
    });
    ASSERT_TRUE(engine_wait_until([&] { return !log_.closed.empty(); }));
    const std::string final_path = folder() + "shared.txt";
    ASSERT_EQ(rename((final_path + ".zorp").c_str(), final_path.c_str()), 0);
    run_on_engine([&] {
        EXPECT_EQ(file_info_finish_file(&info), FILE_INFO_ERR_TARGET_EXISTS);
        unit_file_info(&info);
    });
    EXPECT_TRUE(file_exists(final_path));
}

TEST_F(FileData, FlushStartsAt128CachedUnitsAndTakesAllWhenMostWouldStay)
{
    const uint64_t size = 8 * 1048576; // blocks of 16 units
    const std::string source = pseudo_random_bytes(size, 8);
    struct {
        const char *what;
        std::vector<RANGE> runs; // put unit by unit
        uint64_t cached;         // units left in memory after the last put
    } cases[] = {
        {"127 units: nothing", {{0, 127}}, 127},
        {"the 128th unit", {{0, 128}}, 0},
        // One whole block (16 units) of 128: 112 would stay, more than half.
        {"most would stay",
         {{0, 16},
          {16, 14},
          {32, 14},
          {48, 14},
          {64, 14},
          {80, 14},
          {96, 14},
          {112, 14},
          {128, 14}},
         0},
        // Five whole blocks (80 units): 48 stay behind.
        {"whole blocks are most", {{0, 80}, {80, 12}, {96, 12}, {112, 12}, {128, 12}}, 48},
    };
    for (const auto &c : cases) {
        FILE_INFO info;
        log_ = OWNER_LOG{};
        open_record(&info, size);
        run_on_engine([&] {
            for (const RANGE &run : c.runs)
                for (uint32_t unit = run.index; unit < run.index + run.num; ++unit)
                    ASSERT_EQ(put_piece(&info, source, unit, 1), 0);
            EXPECT_EQ(range_list_get_total_num(&info.receiver.cached), c.cached) << c.what;
        });
        close_record(&info);
    }
}

namespace
{
std::vector<int32_t> g_results; // engine thread only
} // namespace

TEST_F(FileData, CloseCancelsQueuedWritesOnlyOfFilesOf10MiBOrMore)
{
    struct {
        uint64_t size;
        std::vector<int32_t> results; // of three one-buffer lists
    } cases[] = {{5 * 1048576, {0, 0, 0}},
                 {12 * 1048576, {0, FM_ERR_WRITE_CANCELLED, FM_ERR_WRITE_CANCELLED}}};
    for (const auto &c : cases) {
        FILE_INFO info;
        log_ = OWNER_LOG{};
        open_record(&info, c.size);
        static int32_t s_closed;
        s_closed = 1;
        run_on_engine([&] {
            g_results.clear();
            for (uint32_t i = 0; i < 3; ++i) {
                LIST list;
                list_init(&list);
                push_pool_buffer(&list, i * 2, 1);
                ASSERT_EQ(fm_file_write_buffer_list(
                              info.tmp_file, &list,
                              [](TMP_FILE *, void *, LIST *done, int32_t result) {
                                  g_results.push_back(result);
                                  drop_buffer_list_without_buffer(done);
                              },
                              nullptr),
                          0);
            }
            // The first write is in flight, the other two wait.
            ASSERT_EQ(fm_close(
                          info.tmp_file,
                          [](TMP_FILE *, void *, int32_t result) { s_closed = result; }, nullptr),
                      0);
            info.tmp_file = nullptr;
        });
        ASSERT_TRUE(engine_wait_until([&] { return s_closed != 1; }));
        run_on_engine([&] {
            EXPECT_EQ(g_results, c.results) << c.size;
            unit_file_info(&info);
        });
    }
}

TEST_F(FileData, ResizeToASmallerSizeStartsTheFileAfresh)
{
    FILE_INFO info;
    open_record(&info, 1048576);
    write_whole_file(folder() + "d.bin.zorp", std::string(1048576, 'x'));
    struct {
        uint64_t size;
        char first; // the first byte afterwards
    } cases[] = {{2 * 1048576, 'x'}, {524288, '\0'}};
    for (const auto &c : cases) {
        size_t created = log_.created.size();
        run_on_engine([&] { ASSERT_EQ(file_info_filesize_change(&info, c.size), 0); });
        ASSERT_TRUE(engine_wait_until([&] { return log_.created.size() > created; }));
        run_on_engine([&] { EXPECT_EQ(log_.created.back(), 0); });
        std::string bytes = read_whole_file(folder() + "d.bin.zorp");
        EXPECT_EQ(bytes.size(), c.size);
        EXPECT_EQ(bytes[0], c.first) << c.size;
    }
    close_record(&info);
}

TEST_F(FileData, NoDiskModeKeepsDataInMemoryAndChecksWholeBlocks)
{
    const std::string source = pseudo_random_bytes(4 * 1048576, 9);
    FILE_INFO info;
    run_on_engine([&] {
        new_record(&info);
        file_info_vod_set_no_disk_mode(&info);
        strcpy(info.file_name, "v.mp4.zorp");
        ASSERT_EQ(file_info_set_filesize(&info, source.size()), 0);
        EXPECT_EQ(file_info_file_is_create(&info), 1);
        // Seven whole blocks and part of the eighth; even a flush of
        // everything writes nothing.
        for (uint32_t unit = 0; unit < 120; ++unit)
            ASSERT_EQ(put_piece(&info, source, unit, 1), 0);
        EXPECT_EQ(file_info_flush_data_to_file(&info, 1), 0);
        EXPECT_EQ(range_list_get_total_num(&info.receiver.cached), 120u);
        EXPECT_EQ(file_info_has_tmp_file(&info), 0);
        std::vector<std::pair<uint32_t, int32_t>> checked = {{0, 1},  {16, 1}, {32, 1}, {48, 1},
                                                             {64, 1}, {80, 1}, {96, 1}};
        EXPECT_EQ(log_.checked, checked);
        unit_file_info(&info);
    });
    EXPECT_FALSE(file_exists(folder() + "v.mp4.zorp"));
}

namespace
{

// The units that the config file on disk claims, as (index, count) pairs.
std::vector<std::pair<uint32_t, uint32_t>> claimed_units(const std::string &cfg_path)
{
    std::vector<std::pair<uint32_t, uint32_t>> units;
    std::ifstream in(cfg_path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ZORP_CFG cfg;
    if (zorp_cfg_parse(reinterpret_cast<const uint8_t *>(bytes.data()),
                       static_cast<uint32_t>(bytes.size()), 0, &cfg) != 0)
        return units;
    for (uint32_t i = 0; i < cfg.range_count; ++i) {
        uint32_t index = 0, count = 0;
        zorp_cfg_range(&cfg, i, &index, &count);
        units.push_back({index, count});
    }
    return units;
}

} // namespace

// Writes are not forced to storage one by one; the config file never claims a
// write that no sync has stored yet: it waits for the sync that a write's
// completion starts beside the writes a second later, or syncs the data file
// itself when saved for another reason.
TEST_F(FileData, TheConfigFileClaimsOnlyWritesThatASyncStored)
{
    use_hand_clock(5000000);
    const std::string source = pseudo_random_bytes(4 * 16384, 8);
    const std::string cfg_path = folder() + "d.bin.zorp.cfg";
    FILE_INFO info;
    open_record(&info, 10 * 1048576);
    auto write_unit = [&](uint32_t index) {
        run_on_engine([&] {
            ASSERT_EQ(put_piece(&info, source, index, 1), 0);
            file_info_flush_data_to_file(&info, 1);
        });
        RANGE r = {index, 1};
        ASSERT_TRUE(engine_wait_until([&] { return file_info_range_is_write(&info, &r) != 0; }));
    };
    using Claims = std::vector<std::pair<uint32_t, uint32_t>>;
    // The file's open counts as the last sync: within the second no write syncs.
    write_unit(0);
    write_unit(1);
    run_on_engine([&] { EXPECT_EQ(fm_has_unsynced_data(info.tmp_file), 1); });
    EXPECT_EQ(claimed_units(cfg_path), Claims{});

    g_hand_clock_us += 1000000;
    write_unit(2);
    EXPECT_TRUE(engine_wait_until([&] { return fm_has_unsynced_data(info.tmp_file) == 0; }));
    EXPECT_TRUE(engine_wait_until([&] { return claimed_units(cfg_path) == Claims{{0, 3}}; }));

    write_unit(3);
    EXPECT_EQ(claimed_units(cfg_path), (Claims{{0, 3}}));
    run_on_engine([&] {
        EXPECT_EQ(file_info_save_to_cfg_file(&info), 1);
        EXPECT_EQ(fm_has_unsynced_data(info.tmp_file), 0);
    });
    EXPECT_EQ(claimed_units(cfg_path), (Claims{{0, 4}}));
    close_record(&info);
    ov_set_clock_source(nullptr);
}

// A list goes out in merged pieces; once the last sync is a second old, the
// list's completion starts a sync beside the writes, and its end lets the
// config file claim the whole list. (A sync on the list's first piece left the
// others unstored, so the config file waited for the close and a crash lost
// it all.)
TEST_F(FileData, AListWrittenInPiecesIsClaimedWhenItCompletes)
{
    use_hand_clock(5000000);
    const std::string source = pseudo_random_bytes(32 * 16384, 9);
    const std::string cfg_path = folder() + "d.bin.zorp.cfg";
    FILE_INFO info;
    open_record(&info, 10 * 1048576);
    hook_writes(0, 0);
    g_hand_clock_us += 1000000;
    run_on_engine([&] {
        for (uint32_t unit = 0; unit < 32; ++unit)
            ASSERT_EQ(put_piece(&info, source, unit, 1), 0);
        file_info_flush_data_to_file(&info, 1);
    });
    RANGE all = {0, 32};
    ASSERT_TRUE(engine_wait_until([&] { return file_info_range_is_write(&info, &all) != 0; }));
    EXPECT_GT(write_calls(), 1u); // more than one piece
    const std::vector<std::pair<uint32_t, uint32_t>> whole = {{0, 32}};
    EXPECT_TRUE(engine_wait_until([&] { return claimed_units(cfg_path) == whole; }));
    close_record(&info);
    ov_set_clock_source(nullptr);
}

namespace
{

// The units 0 to count - 1 as a range list.
struct Claim {
    explicit Claim(uint32_t count)
    {
        range_list_init(&list);
        RANGE r = {0, count};
        range_list_add_range(&list, &r, nullptr, nullptr);
    }
    ~Claim() { range_list_clear(&list); }
    RANGE_LIST list;
};

} // namespace

// The config file that follows a sync beside the writes is made on the engine
// thread when the sync starts and written on a file thread when it ends, so
// the engine thread never waits on the disk for it. Whatever the engine
// thread did to the file meanwhile stands: the late write never brings back
// older claims, nor claims of data since thrown away, and a failed sync
// claims nothing.
TEST_F(FileData, AConfigWriteAfterASyncNeverReplacesWhatCameLater)
{
    const std::string cfg_path = folder() + "d.bin.zorp.cfg";
    FILE_INFO info;
    open_record(&info, 10 * 1048576);
    using Claims = std::vector<std::pair<uint32_t, uint32_t>>;
    const struct {
        const char *what;
        void (*meanwhile)(FILE_INFO *info);
        int32_t sync_result;
        Claims after;
    } cases[] = {
        {"nothing came between", [](FILE_INFO *) {}, 0, {{0, 3}}},
        {"the sync failed", [](FILE_INFO *) {}, EIO, {{0, 1}}},
        {"a newer save came first",
         [](FILE_INFO *i) {
             Claim five(5);
             EXPECT_EQ(file_info_save_cfg_claiming(i, &five.list), 1);
         },
         0,
         {{0, 5}}},
        {"the data were thrown away", file_info_cfg_drop_pending, 0, {{0, 1}}},
        {"the file was deleted", [](FILE_INFO *i) { file_info_delete_cfg_file(i); }, 0, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        run_on_engine([&] {
            Claim one(1), three(3);
            EXPECT_EQ(file_info_save_cfg_claiming(&info, &one.list), 1);
            FILE_INFO_CFG_JOB *job = nullptr;
            ASSERT_EQ(file_info_cfg_job_make(&info, &three.list, &job), 0);
            c.meanwhile(&info);
            file_info_cfg_job_install(job, c.sync_result);
            file_info_cfg_job_free(job);
        });
        EXPECT_EQ(claimed_units(cfg_path), c.after);
        EXPECT_FALSE(file_exists(cfg_path + ".tmp"));
    }
    close_record(&info);
}

// The receiver's buffers that overlap a range, in order, however far before
// the range the first of them starts: a 16-unit buffer reaches into a range
// that begins after the single units behind it.
TEST_F(FileData, BuffersOverlappingARangeAreFoundWhereverTheyStart)
{
    struct LOOKUP_CASE {
        RANGE range;
        std::vector<uint32_t> found; // the first units of the buffers
    };
    const LOOKUP_CASE cases[] = {
        {{0, 1}, {0}},
        {{15, 2}, {0, 16}},
        {{18, 1}, {}},
        {{30, 4}, {20}},
        {{35, 3}, {20, 36, 37}},
        {{37, 10}, {37}},
    };
    run_on_engine([&] {
        DATA_RECEIVER receiver;
        data_receiver_init(&receiver);
        // Units 0 to 15, 16, 20 to 35, 36 and 37.
        for (const RANGE &r : {RANGE{0, 16}, RANGE{16, 1}, RANGE{20, 16}, RANGE{36, 1},
                               RANGE{37, 1}}) {
            uint32_t capacity = r.num * 16384;
            char *buffer = nullptr;
            RANGE_DATA_BUFFER *node = nullptr;
            ASSERT_EQ(dm_get_buffer_from_data_buffer(&capacity, &buffer), 0);
            ASSERT_EQ(alloc_range_data_buffer(&node), 0);
            *node = RANGE_DATA_BUFFER{r.index, r.num, r.num * 16384, capacity, buffer};
            ASSERT_EQ(data_receiver_add_buffer(&receiver, node), 0);
        }
        for (const LOOKUP_CASE &c : cases) {
            LIST out;
            list_init(&out);
            EXPECT_EQ(data_receiver_get_releate_data_buffer(&receiver, &c.range, &out), 0);
            std::vector<uint32_t> found;
            for (LIST_ITERATOR it = list_begin(&out); it != list_end(&out); it = list_next(it))
                found.push_back(reinterpret_cast<RANGE_DATA_BUFFER *>(it->data)->index);
            EXPECT_EQ(found, c.found) << "range " << c.range.index << "+" << c.range.num;
            list_clear(&out);
        }
        data_receiver_unit(&receiver);
    });
}
