/*
 * Checks the on-disk task store byte by byte and through reloads. Tests add tasks, change them
 * through the dt_ functions, then compare the raw file with expected bytes or edit it, write it
 * back and load it again. A store is a header followed by records; a rewritten record is appended
 * as a new version and the one before it loses its valid word. Loading rebuilds the task map from
 * the live records, so what a test sees after reload() comes from the file. The cases cover
 * damaged tails, failed appends, backups, compaction and the states given to loaded tasks.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>

#include <algorithm>
#include <cstring>
#include <string>

#include "dt_scheduler.h"
#include "hex.h"
#include "ov_path.h"
#include "task_store_helper.h"

namespace
{

// Numbers are stored low byte first: valid word 0100, checksum 86ef, length 5d000000, id 01000000.
// The length leaves out the first 8 bytes: the record has 101 bytes, 80 fixed plus 2 + 5 + 14 of
// path, name and URL, and 101 - 8 = 93 = 0x5d. The file size 1000 is the e803 at byte 44. RECORD_B
// differs in its checksum, in byte 12, where the paused state shows as 20, and in one letter of
// the name.
const char RECORD_A[] =
    "010086ef5d00000001000000004202050e000000000000000102030405060708090a0b0c0d0e0f1011121314"
    "e803000000000000000000000000000000000000000000000000000000000000785634122f64612e74787468"
    "7474703a2f2f682f612e747874";
// The same task renamed after a load (paused, as auto start is off).
const char RECORD_B[] =
    "010026695d00000001000000204202050e000000000000000102030405060708090a0b0c0d0e0f1011121314"
    "e803000000000000000000000000000000000000000000000000000000000000785634122f64622e74787468"
    "7474703a2f2f682f612e747874";

// While it lives, no write may grow the store past its present size, as on a
// full disk: writes within the file go on, an append fails whole.
class NoAppends
{
  public:
    // size must be the present size of the store, so that an append starts exactly at the limit
    // and fails with no byte written. The limit holds for the whole process, so other files cannot
    // grow past it either while the object lives.
    explicit NoAppends(uint64_t size)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        // Writing past the limit raises SIGXFSZ, which by default ends the process; with the
        // signal ignored, write fails with EFBIG instead.
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        // The hard limit stays as it was, because an ordinary process could not raise it again and
        // the destructor could not restore the old value.
        rlimit limit = {size, saved_.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~NoAppends()
    {
        // The limit goes back first, so there is no moment when the default signal action meets
        // the small limit.
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, old_handler_);
    }

  private:
    rlimit saved_ = {};
    void (*old_handler_)(int) = nullptr;
};

// Hex of what follows the header, that is, the records. bytes must hold at least the whole header,
// as the subtraction is unsigned.
std::string tail_hex(const std::vector<uint8_t> &bytes)
{
    return to_hex(bytes.data() + DT_STORE_HEADER_SIZE, bytes.size() - DT_STORE_HEADER_SIZE);
}

} // namespace

TEST_F(TaskStoreTest, NewStoreIsHeaderPlusOneByteAndPrivate)
{
    std::vector<uint8_t> bytes = read_store();
    ASSERT_EQ(bytes.size(), DT_STORE_NEW_SIZE);
    EXPECT_EQ(to_hex(bytes.data(), 16), "00000100000000000000000000000000");
    for (size_t i = 8; i < bytes.size(); i++)
        ASSERT_EQ(bytes[i], 0) << i;
    // Tasks can carry cookies and private links, so the store must be readable and writable by its
    // owner alone; the mask drops the file type bits from st_mode.
    struct stat st;
    ASSERT_EQ(stat(store_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(TaskStoreTest, GoldenBytesAfterCreateRenameDelete)
{
    // The record is written with the eigenvalue the golden bytes hold.
    DT_P2SP_TASK_INFO *record = nullptr;
    ASSERT_EQ(dt_p2sp_task_malloc(&record), 0);
    record->info.task_id = 1;
    record->info.flags = DT_FLAG_FULL | DT_FLAG_NAME_FIXED;
    record->info.path_length = 2;
    record->info.name_length = 5;
    record->info.url_length = 14;
    record->info.file_size = 1000;
    record->info.file_name_eigenvalue = 0x12345678;
    for (uint32_t i = 0; i < DT_EIGENVALUE_SIZE; i++)
        record->info.eigenvalue[i] = (uint8_t)(i + 1);
    dt_copy_string("/d", 2, &record->path);
    dt_copy_string("a.txt", 5, &record->name);
    dt_copy_string("http://h/a.txt", 14, &record->url);
    DT_TASK *task = nullptr;
    ASSERT_EQ(dt_init_task(&record->info, &task), 0);
    ASSERT_EQ(dt_add_task_to_file(task), 0);
    ASSERT_EQ(dt_add_task_to_map(task), 0);
    ASSERT_EQ(dt_add_task_eigenvalue(DT_TYPE_URL, record->info.eigenvalue, 1), 0);
    ASSERT_EQ(dt_add_task_to_order_list(task), 0);
    // A new store is one byte longer than its header, yet the first record starts right at the
    // header's end, so it takes the place of that extra byte.
    EXPECT_EQ(task->store_offset, DT_STORE_HEADER_SIZE);
    EXPECT_EQ(tail_hex(read_store()), RECORD_A);

    // The reload turns the task into a loaded one, which keeps just its fixed part in memory, so
    // the rename has to fetch the path and URL from the file for the new version.
    ASSERT_EQ(reload(), 0);
    task = dt_get_task_from_map(1);
    ASSERT_NE(task, nullptr);
    ASSERT_EQ(dt_save_p2sp_task_name_to_file(task, "b.txt", 5), 0);
    // Disabling a record clears its 2-byte valid word and leaves the rest, old checksum included.
    // Skipping 4 hex digits of RECORD_A skips those 2 bytes.
    std::string a_disabled = std::string("0000") + (RECORD_A + 4);
    EXPECT_EQ(tail_hex(read_store()), a_disabled + RECORD_B);
    EXPECT_STREQ(dt_get_task_file_name_from_file(task), "b.txt");
    EXPECT_EQ(dt_check_task_file(1), 0);

    ASSERT_EQ(dt_disable_task_in_file(task), 0);
    std::string b_disabled = std::string("0000") + (RECORD_B + 4);
    EXPECT_EQ(tail_hex(read_store()), a_disabled + b_disabled);
    // The task has no live record left, so a second disable is answered with an error and must not
    // touch the file.
    EXPECT_EQ(dt_disable_task_in_file(task), GQM_ERR_NO_RECORD);
}

TEST_F(TaskStoreTest, TenThousandTasksRoundTrip)
{
    const uint32_t n = 10000;
    for (uint32_t id = 1; id <= n; id++)
        add_task(id, "file" + std::to_string(id) + ".bin", "http://host/" + std::to_string(id));
    // A few fixed-size changes written in place.
    DT_TASK *t = dt_get_task_from_map(77);
    // Both setters change the record in memory; dt_save_task_to_file then writes it over the old
    // one, as no variable-length part has changed.
    dt_set_task_downloaded_size(t, 500, 1);
    dt_set_task_failed_code(t, 130);
    ASSERT_EQ(dt_save_task_to_file(t), 0);
    ASSERT_EQ(dt_check_task_file(n), 0);
    dt_set_task_counter(n);
    ASSERT_EQ(dt_save_total_task_num_to_file(n), 0);

    ASSERT_EQ(reload(), 0);
    ASSERT_EQ(dt_get_task_num_in_map(), n);
    EXPECT_EQ(dt_check_task_file(n), 0);
    uint32_t counter = 0;
    dt_get_total_task_num_from_file(&counter);
    EXPECT_EQ(counter, n);
    std::vector<uint32_t> ids = order_ids();
    ASSERT_EQ(ids.size(), n);
    for (uint32_t id = 1; id <= n; id++) {
        ASSERT_EQ(ids[id - 1], id);
        DT_TASK *task = dt_get_task_from_map(id);
        ASSERT_NE(task, nullptr);
        ASSERT_STREQ(dt_get_task_file_name_from_file(task),
                     ("file" + std::to_string(id) + ".bin").c_str());
        ASSERT_STREQ(dt_get_task_url_from_file(task),
                     ("http://host/" + std::to_string(id)).c_str());
        // The helper gives each task distinct values derived from its id, so a record matched to
        // the wrong task would show here: id 3 expects 0x1234567a as its name value.
        ASSERT_EQ(memcmp(task->info->eigenvalue, &id, sizeof(id)), 0);
        ASSERT_EQ(task->info->file_name_eigenvalue, 0x12345678 + id - 1);
        ASSERT_EQ(dt_get_task_state(task), DT_STATE_PAUSED); // auto start off
    }
    EXPECT_EQ((uint64_t)dt_get_task_from_map(77)->info->downloaded_size, 500u);
    EXPECT_EQ(dt_get_task_from_map(77)->info->failed_code, 130u);
    DT_STORE_DROP drop;
    dt_get_task_file_dropped_tail(&drop);
    EXPECT_EQ(drop.bytes, 0u);
}

// Three tasks; the last record is damaged at every byte, cut at every byte.
class DamagedTailTest : public TaskStoreTest
{
  protected:
    void SetUp() override
    {
        TaskStoreTest::SetUp();
        add_task(1, "one.bin", "http://h/1");
        add_task(2, "two.bin", "http://h/2");
        // The third record is the last in the file, so the bytes from last_ to the end of good_
        // are exactly that record.
        last_ = add_task(3, "three.bin", "http://h/3")->store_offset;
        good_ = read_store();
    }

    // Loads the damaged store: the two good tasks are always there, the
    // store agrees with the map, and the list keeps working.
    void load_and_check(const std::vector<uint8_t> &bytes, const std::string &what)
    {
        SCOPED_TRACE(what);
        write_store(bytes);
        ASSERT_EQ(reload(), 0);
        uint32_t n = dt_get_task_num_in_map();
        // Not exactly 2: a change to the third record that breaks no rule, such as one in its
        // name, lets it load too.
        ASSERT_GE(n, 2u);
        ASSERT_NE(dt_get_task_from_map(1), nullptr);
        ASSERT_NE(dt_get_task_from_map(2), nullptr);
        ASSERT_EQ(dt_check_task_file(n), 0);
        EXPECT_EQ(order_ids().size(), n);
        // A new append must work after a bad tail was dropped; the check that follows would fail
        // if the leftover bytes still stood in its way. An ASSERT failing in this helper leaves
        // the helper alone, and the caller's loop goes on.
        add_task(9, "nine.bin", "http://h/9");
        ASSERT_EQ(dt_check_task_file(n + 1), 0);
        ASSERT_STREQ(dt_get_task_file_name_from_file(dt_get_task_from_map(9)), "nine.bin");
    }

    uint32_t last_ = 0;
    std::vector<uint8_t> good_;
};

TEST_F(DamagedTailTest, CutAtEveryByteOfTheLastRecord)
{
    for (size_t p = last_; p < good_.size(); p++) {
        std::vector<uint8_t> cut(good_.begin(), good_.begin() + (long)p);
        load_and_check(cut, "cut at " + std::to_string(p));
        EXPECT_EQ(dt_get_task_num_in_map(), 3u); // two loaded, one added
        DT_STORE_DROP drop;
        dt_get_task_file_dropped_tail(&drop);
        // At p == last_ the file ends cleanly after the second record, so nothing is dropped and
        // the offset stays 0. At p == last_ + 5 the five leftover bytes are reported as dropped
        // from last_ on. The add in load_and_check does not disturb this report.
        EXPECT_EQ(drop.offset, p == last_ ? 0u : last_);
        EXPECT_EQ(drop.bytes, p - last_);
    }
}

// Whether the third task survives depends on which byte is flipped, so no count is checked here
// beyond the rules in load_and_check.
TEST_F(DamagedTailTest, EveryByteOfTheLastRecordFlipped)
{
    for (size_t p = last_; p < good_.size(); p++) {
        std::vector<uint8_t> bad = good_;
        bad[p] ^= 0xFF;
        load_and_check(bad, "flip at " + std::to_string(p));
    }
}

TEST_F(DamagedTailTest, TableOfCorruptions)
{
    // Each case overwrites a few bytes of the last record, low byte first: {0xD0, 0x07} at byte 16
    // makes the URL length 2000, and 0xC0 at byte 11 is the top byte of the id, giving 0xC0000003.
    // Reason 0 means nothing was dropped. The checksum and file size cases still load, so a
    // checksum that does not match is no ground for refusing a record.
    struct Case {
        const char *what;
        uint32_t offset; // in the last record
        std::vector<uint8_t> bytes;
        uint32_t loaded; // tasks loaded before the added one
        int32_t reason;
    } const cases[] = {
        {"valid word 7", 0, {7, 0}, 2, GQM_ERR_BAD_RECORD},
        {"stale checksum still loads", 2, {0x12, 0x34}, 3, 0},
        {"length above the limit", 4, {0x90, 0x23, 0, 0}, 2, GQM_ERR_BAD_RECORD},
        {"length one short", 4, {0x5a, 0, 0, 0}, 2, GQM_ERR_BAD_RECORD},
        {"id 0", 8, {0, 0, 0, 0}, 2, GQM_ERR_BAD_RECORD},
        {"id in both high ranges", 11, {0xC0}, 2, GQM_ERR_BAD_RECORD},
        {"create type 9", 12, {0x09, 0x42}, 2, GQM_ERR_BAD_RECORD},
        {"URL length 2000", 16, {0xD0, 0x07}, 2, GQM_ERR_BAD_RECORD},
        {"user data 6000", 20, {0x70, 0x17, 0, 0}, 2, GQM_ERR_BAD_RECORD},
        {"content id flag without the id", 12, {0x00, 0x4A}, 2, GQM_ERR_BAD_RECORD},
        {"file size changed in place", 44, {9, 9}, 3, 0},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> bad = good_;
        memcpy(&bad[last_ + c.offset], c.bytes.data(), c.bytes.size());
        load_and_check(bad, c.what);
        // The one more is task 9, which load_and_check adds after the load.
        EXPECT_EQ(dt_get_task_num_in_map(), c.loaded + 1) << c.what;
        DT_STORE_DROP drop;
        dt_get_task_file_dropped_tail(&drop);
        EXPECT_EQ(drop.reason, c.reason) << c.what;
    }
}

TEST_F(TaskStoreTest, RecordMissingFromTheMiddleKeepsTheOthersInOrder)
{
    add_task(1, "one.bin", "http://h/1");
    uint32_t middle = add_task(2, "two.bin", "http://h/2")->store_offset;
    add_task(3, "three.bin", "http://h/3");
    add_task(4, "four.bin", "http://h/4");
    std::vector<uint32_t> ids = {4, 2, 1, 3};
    // The saved order differs from the order of creation, so the result below can come from the
    // saved list and not from the order of the records.
    ASSERT_EQ(dt_save_order_list_to_file(4, ids.data()), 0);
    std::vector<uint8_t> bytes = read_store();
    bytes[middle] = 0; // the middle record disabled behind the list's back
    write_store(bytes);
    dt_uninit_task_list_state();
    dt_init_task_list_state(DT_DEFAULT_MAX_CACHE);
    g_task_locked = 1;
    ASSERT_EQ(dt_load_tasks_from_file(), 0);
    ASSERT_EQ(dt_load_order_list(), 0);
    g_task_locked = 0;
    EXPECT_EQ(order_ids(), (std::vector<uint32_t>{4, 1, 3}));
    // The list still names id 2, which has no live record: it is skipped and counted, and 4, 1, 3
    // keep their places.
    EXPECT_EQ(dt_get_order_list_unknown_ids(), 1u);
    EXPECT_EQ(dt_check_task_file(3), 0);
}

TEST_F(TaskStoreTest, TwoLiveVersionsOfOneIdKeepTheLater)
{
    DT_TASK *task = add_task(1, "one.bin", "http://h/1");
    uint32_t first = task->store_offset;
    std::vector<uint8_t> bytes = read_store();
    // The same record again behind it, both live.
    std::vector<uint8_t> copy(bytes.begin() + first, bytes.end());
    bytes.insert(bytes.end(), copy.begin(), copy.end());
    write_store(bytes);
    ASSERT_EQ(reload(), 0);
    ASSERT_EQ(dt_get_task_num_in_map(), 1u);
    // The copy starts where the first record ended, at first + copy.size(). Loading keeps that
    // later version and clears the valid word of the earlier one in the file, so the next load
    // finds a single live record.
    EXPECT_EQ(dt_get_task_from_map(1)->store_offset, first + copy.size());
    EXPECT_EQ(read_store()[first], 0);
    EXPECT_EQ(dt_check_task_file(1), 0);
}

// A record rewritten (a new name or content id) is a new version appended
// behind the others. Until that append has landed, the version before it
// stays live: a rewrite cut off right before its append (a kill, a full disk)
// leaves the task in the store, never in no live record at all. A new task
// holds its whole record in memory, a loaded one only its fixed part.
TEST_F(TaskStoreTest, RewriteCutOffBeforeItsAppendKeepsTheTask)
{
    const uint8_t cid[DT_CID_SIZE] = {1, 2, 3};
    // The lambdas capture nothing, so they convert to the same plain function pointer as the
    // content id function; they ignore the id they are given. loaded decides whether the task is
    // reloaded before its rewrite.
    const struct {
        const char *what;
        bool loaded;
        int (*rewrite)(DT_TASK *, const uint8_t *);
    } cases[] = {
        {"content id of a new task", false, dt_save_p2sp_task_tcid_to_file},
        {"content id of a loaded task", true, dt_save_p2sp_task_tcid_to_file},
        {"name of a new task", false,
         [](DT_TASK *task, const uint8_t *) { return dt_save_p2sp_task_name_to_file(task, "b", 1); }},
        {"name of a loaded task", true,
         [](DT_TASK *task, const uint8_t *) { return dt_save_p2sp_task_name_to_file(task, "b", 1); }},
    };
    uint32_t id = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        id++;
        add_task(id, "a" + std::to_string(id), "http://h/" + std::to_string(id));
        if (c.loaded) {
            ASSERT_EQ(reload(), 0);
        }
        std::vector<uint8_t> before = read_store();
        {
            // The inner block ends the limit before the reload below and before the next case adds
            // its task, both of which must be free to write.
            NoAppends full(before.size());
            EXPECT_NE(c.rewrite(dt_get_task_from_map(id), cid), 0);
        }
        EXPECT_EQ(dt_get_task_store_write_error(), EFBIG);
        // The error is cleared so that the next case's EFBIG check cannot be met by this one.
        dt_clear_task_store_write_error();
        EXPECT_TRUE(read_store() == before);
        ASSERT_EQ(reload(), 0);
        // Tasks of earlier cases stay in the store, and ids count up from 1, so case number id
        // must find exactly id tasks.
        ASSERT_EQ(dt_get_task_num_in_map(), id);
        DT_TASK *task = dt_get_task_from_map(id);
        ASSERT_NE(task, nullptr);
        EXPECT_STREQ(dt_get_task_file_name_from_file(task), ("a" + std::to_string(id)).c_str());
        EXPECT_EQ(dt_check_task_file(id), 0);
    }
}

TEST_F(TaskStoreTest, BackupReplacesAStoreWithABadHeader)
{
    add_task(1, "one.bin", "http://h/1");
    add_task(2, "two.bin", "http://h/2");
    // Ten calls succeed without copying, so a return of 0 does not mean that a backup was made.
    for (int i = 0; i < 10; i++)
        ASSERT_EQ(dt_backup_file(), 0);
    EXPECT_FALSE(ov_file_exist((store_path() + ".bak").c_str()));
    ASSERT_EQ(dt_backup_file(), 0); // the eleventh call copies
    ASSERT_TRUE(ov_file_exist((store_path() + ".bak").c_str()));
    struct stat st;
    ASSERT_EQ(stat((store_path() + ".bak").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::vector<uint8_t> bytes = read_store();
    bytes[2] = 2; // version 2: unreadable
    write_store(bytes);
    // The unreadable store is set aside as .old and the backup takes its place, which is why .bak
    // is gone afterwards and both tasks load again.
    ASSERT_EQ(dt_create_task_file(), 0);
    EXPECT_TRUE(ov_file_exist((store_path() + ".old").c_str()));
    EXPECT_FALSE(ov_file_exist((store_path() + ".bak").c_str()));
    ASSERT_EQ(reload(), 0);
    EXPECT_EQ(dt_get_task_num_in_map(), 2u);
    EXPECT_EQ(dt_check_task_file(2), 0);
}

TEST_F(TaskStoreTest, BadHeaderWithoutBackupGivesAFreshStore)
{
    add_task(1, "one.bin", "http://h/1");
    std::vector<uint8_t> bytes = read_store();
    bytes[2] = 2;
    write_store(bytes);
    ASSERT_EQ(dt_create_task_file(), 0);
    // With no backup to fall back on, the call still succeeds but task 1 is lost: the store is as
    // long as a new one and loads empty.
    EXPECT_EQ(read_store().size(), DT_STORE_NEW_SIZE);
    ASSERT_EQ(reload(), 0);
    EXPECT_EQ(dt_get_task_num_in_map(), 0u);
}

TEST_F(TaskStoreTest, CompactionKeepsLiveRecordsAndTheHeader)
{
    for (uint32_t id = 1; id <= 60; id++)
        add_task(id, "f" + std::to_string(id), "http://h/" + std::to_string(id));
    // Ids 56 to 60 stay live, so most of the file is dead records for the compaction to remove.
    for (uint32_t id = 1; id <= 55; id++)
        dt_disable_task_in_file(dt_get_task_from_map(id));
    dt_set_task_counter(60);
    dt_save_total_task_num_to_file(60);
    dt_uninit_task_list_state();
    dt_init_task_list_state(DT_DEFAULT_MAX_CACHE);
    g_task_locked = 1;
    ASSERT_EQ(dt_load_tasks_from_file(), 0);
    g_task_locked = 0;
    ASSERT_EQ(dt_get_task_num_in_map(), 5u);
    dt_close_task_file(1);
    std::vector<uint8_t> before = read_store();
    ASSERT_EQ(dt_clear_task_file_impl(), 0);
    std::vector<uint8_t> after = read_store();
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + DT_STORE_HEADER_SIZE, after.begin()));
    // The map is emptied and loaded again so that the checks below read the compacted file and not
    // the tasks loaded before it.
    dt_uninit_task_list_state();
    dt_init_task_list_state(DT_DEFAULT_MAX_CACHE);
    g_task_locked = 1;
    ASSERT_EQ(dt_load_tasks_from_file(), 0);
    g_task_locked = 0;
    EXPECT_EQ(dt_get_task_num_in_map(), 5u);
    EXPECT_EQ(dt_check_task_file(5), 0);
    EXPECT_STREQ(dt_get_task_file_name_from_file(dt_get_task_from_map(58)), "f58");
}

TEST_F(TaskStoreTest, SavedStatesFollowAutoStart)
{
    DT_TASK *running = add_task(1, "r", "http://h/r");
    DT_TASK *paused = add_task(2, "p", "http://h/p");
    DT_TASK *done = add_task(3, "d", "http://h/d");
    dt_set_task_state(running, DT_STATE_RUNNING);
    dt_set_task_state(paused, DT_STATE_PAUSED);
    dt_set_task_state(done, DT_STATE_PAUSED);
    dt_set_task_downloaded_size(done, 1000, 1);
    for (DT_TASK *t : {running, paused, done})
        dt_save_task_to_file(t);
    // The first running slot names task 2 and the others are 0, although task 2 itself is saved as
    // paused.
    uint32_t slots[DT_STORE_RUNNING_SLOTS] = {2};
    ASSERT_EQ(dt_save_running_tasks_to_file(slots), 0);

    ASSERT_EQ(reload(), 0); // auto start off
    EXPECT_EQ(dt_get_task_state(dt_get_task_from_map(1)), DT_STATE_PAUSED);
    EXPECT_EQ(dt_get_task_state(dt_get_task_from_map(2)), DT_STATE_PAUSED);
    // This task was saved as paused too, but with 1000 bytes downloaded, and the load makes it a
    // finished one.
    EXPECT_EQ(dt_get_task_state(dt_get_task_from_map(3)), DT_STATE_SUCCESS);

    dt_set_task_store_options(dir_.path().c_str(), 1);
    ASSERT_EQ(reload(), 0);
    // With auto start on, the same store brings both tasks back as waiting, task 2 included.
    EXPECT_EQ(dt_get_task_state(dt_get_task_from_map(1)), DT_STATE_WAITING);
    EXPECT_EQ(dt_get_task_state(dt_get_task_from_map(2)), DT_STATE_WAITING);
}
