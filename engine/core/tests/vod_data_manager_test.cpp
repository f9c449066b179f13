// The VOD data manager over a real data manager and file record, on the
// injected clock: reads served from memory and from disk, 18536 when the
// data are not there within the wait limit, the emergency ranges ahead of
// the read, a seek served first, the media index of FLV and ASF heads
// fetched first, no-disk play, and the 64-bit size rules.
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <thread>

#include "data_manager.h"
#include "file_engine_helper.h"
#include "gq_task.h"
#include "hand_clock.h"
#include "media_index_helper.h"
#include "ov_time.h"
#include "pipe_fixture_helper.h"
#include "range_dispatcher.h"
#include "vdm_internal.h"

namespace
{

struct READ_LOG {
    int returned = -100;
    bool completed = false;
    int32_t result = -100;
};

void on_read(void *record, int32_t result)
{
    READ_LOG *log = static_cast<READ_LOG *>(record);
    log->completed = true;
    log->result = result;
}

void put_u16be(std::string &s, uint32_t v)
{
    s += static_cast<char>(v >> 8);
    s += static_cast<char>(v);
}
void put_le(std::string &s, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        s += static_cast<char>(v >> (8 * i));
}
void put_double(std::string &s, double d)
{
    uint64_t bits = 0;
    memcpy(&bits, &d, 8);
    for (int i = 7; i >= 0; --i)
        s += static_cast<char>(bits >> (8 * i));
}
void put_amf_name(std::string &s, const char *name)
{
    put_u16be(s, static_cast<uint32_t>(strlen(name)));
    s += name;
}

// An FLV head whose metadata tag holds tag_size bytes (audio 64, video 448
// kbit/s), padded with zeros.
std::string flv_head(uint32_t tag_size)
{
    std::string s("FLV\x01\x05\x00\x00\x00\x09\x00\x00\x00\x00", 13);
    s += '\x12';
    s += static_cast<char>(tag_size >> 16);
    put_u16be(s, tag_size & 0xFFFF);
    s.append(7, '\0'); // time stamp, extension, stream id
    std::string body;
    body += '\x02';
    put_amf_name(body, "onMetaData");
    body += '\x08';
    body.append("\x00\x00\x00\x02", 4);
    put_amf_name(body, "audiodatarate");
    body += '\x00';
    put_double(body, 64.0);
    put_amf_name(body, "videodatarate");
    body += '\x00';
    put_double(body, 448.0);
    body.append("\x00\x00\x09", 3);
    body.resize(tag_size, '\0');
    return s + body;
}

// An ASF head whose data object ends at data_end; the file properties give
// file_size and a maximum bit rate of 800000.
std::string asf_head(uint64_t data_end, uint64_t file_size)
{
    const char header_guid[] = "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C";
    const char props_guid[] = "\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65";
    const char data_guid[] = "\x36\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C";
    std::string s(header_guid, 16);
    put_le(s, 30 + 104 + 50, 8);
    put_le(s, 2, 4);
    s += "\x01\x02";
    s.append(props_guid, 16);
    put_le(s, 104, 8);
    s.append(16, '\0');
    put_le(s, file_size, 8);
    for (int i = 0; i < 5; ++i) // creation, packets, play, send, preroll
        put_le(s, 0, 8);
    put_le(s, 0, 4);
    put_le(s, 0, 4);
    put_le(s, 0, 4);
    put_le(s, 800000, 4);
    uint64_t data_pos = s.size();
    s.append(data_guid, 16);
    put_le(s, data_end - data_pos, 8);
    s.append(16, '\0');
    put_le(s, 10, 8);
    s += "\x01\x01";
    return s;
}

class VodTest : public FileEngineTest
{
  protected:
    void SetUp() override
    {
        use_hand_clock(0);
        FileEngineTest::SetUp();
        run_on_engine([] { ASSERT_EQ(init_vod_data_manager_module(), 0); });
    }
    void TearDown() override
    {
        // Disk reads of units beyond a served read may still be on their way
        // to their manager: the module stops once none is.
        EXPECT_TRUE(engine_wait_until([&] {
            if (vdm_disk_reads_in_flight() != 0)
                return false;
            uninit_vod_data_manager_module();
            if (started)
                dm_unit_data_manager(&dm);
            ds_unit_dispatcher(&ds);
            return true;
        }));
        if (started) {
            EXPECT_TRUE(engine_wait_until([&] { return dm.file_info.tmp_file == nullptr; }));
        }
        FileEngineTest::TearDown();
        ov_set_clock_source(nullptr);
    }

    // A running URL task of size bytes named name, whose data are source
    // (with head at its start).
    void start(const char *name, uint64_t size, const std::string &head = "", bool no_disk = false)
    {
        source = pseudo_random_bytes(size, 11);
        source.replace(0, head.size(), head);
        run_on_engine([&] {
            ASSERT_EQ(dm_init_data_manager(&dm, nullptr), 0);
            ASSERT_EQ(dm_set_file_info(&dm, name, folder().c_str(), "http://h/f", nullptr), 0);
            if (no_disk)
                dm_vod_set_no_disk_mode(&dm);
            ASSERT_EQ(dm_set_file_size(&dm, size), 0);
            DS_DATA_INFO info;
            dm_get_dispatcher_data_info(&dm, &info);
            ds_init_dispatcher(&ds, &info, nullptr);
        });
        task.kind = GQ_TASK_URL;
        task.state = GQ_STATE_RUNNING;
        task.task_id = 7;
        task.dispatcher = &ds;
        started = true;
    }

    // Puts units [a, b) of the source into the task's data manager.
    void put(uint32_t a, uint32_t b)
    {
        run_on_engine([&] {
            for (uint32_t u = a; u < b; ++u) {
                uint64_t at = static_cast<uint64_t>(u) * VDM_UNIT;
                uint32_t n =
                    static_cast<uint32_t>(std::min<uint64_t>(VDM_UNIT, source.size() - at));
                uint32_t length = VDM_UNIT;
                char *buffer = nullptr;
                ASSERT_EQ(dm_get_data_buffer(&dm, &buffer, &length), 0);
                memcpy(buffer, source.data() + at, n);
                RANGE r = {u, 1};
                ASSERT_EQ(dm_put_data(&dm, &r, &buffer, n, length, nullptr), 0);
            }
        });
    }

    // Issues a read of [start, start + length) into out. The log and the
    // buffer must outlive the fixture: a read still pending at the end
    // completes when the module stops.
    void read(READ_LOG *log, std::string *out, uint64_t start, uint64_t length, uint32_t wait_ms)
    {
        out->assign(length, '\0');
        run_on_engine([&] {
            log->returned = vdm_vod_async_read_task(&task, 0, start, length, out->data(), wait_ms,
                                                    on_read, log);
        });
    }

    // Moves the clock on and lets the due timers fire.
    void advance_ms(uint32_t ms)
    {
        g_hand_clock_us += static_cast<uint64_t>(ms) * 1000u;
        for (int i = 0; i < 3; ++i)
            run_on_engine([] {});
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        run_on_engine([] {});
    }

    // Timers due by the clock fire on the engine thread's next turns: waits
    // (bounded, the clock standing still) until the read completed.
    bool completes(const READ_LOG &log)
    {
        return engine_wait_until([&] { return log.completed; });
    }

    // Moves the clock on a tick at a time until pred holds on the engine
    // thread (bounded): data may come from memory or, a pass later, from disk.
    bool tick_until(const std::function<bool()> &pred)
    {
        for (int i = 0; i < 200; ++i) {
            bool held = false;
            run_on_engine([&] { held = pred(); });
            if (held)
                return true;
            advance_ms(31);
        }
        return false;
    }

    std::vector<RANGE> urgent(void)
    {
        std::vector<RANGE> out;
        run_on_engine([&] {
            for (RANGE_LIST_NODE *n = dm.correct_manager.priority_ranges.head; n; n = n->next)
                out.push_back(n->range);
        });
        return out;
    }

    bool urgent_has(const RANGE &r)
    {
        for (const RANGE &u : urgent())
            if (r.index >= u.index && r.index + r.num <= u.index + u.num)
                return true;
        return false;
    }

    // Logs and buffers of the reads, which the module may complete until it stops.
    READ_LOG &new_log(void) { return logs.emplace_back(); }
    std::string &new_buffer(void) { return buffers.emplace_back(); }
    std::deque<READ_LOG> logs;
    std::deque<std::string> buffers;

    DATA_MANAGER dm{};
    DISPATCHER ds{};
    GQ_TASK task{};
    std::string source;
    bool started = false;
};

TEST_F(VodTest, ReadOfDataInMemoryIsServedAtOnce)
{
    start("movie.bin", 40 * VDM_UNIT + 1000);
    put(0, 4);
    READ_LOG &log = new_log();
    std::string &got = new_buffer();
    read(&log, &got, 100, 3 * VDM_UNIT, 10);
    EXPECT_EQ(log.returned, 0);
    ASSERT_TRUE(completes(log));
    EXPECT_EQ(log.result, 0);
    EXPECT_TRUE(same_bytes(got, source.substr(100, 3 * VDM_UNIT)));

    // The short last unit, and a read reaching past the end cut there.
    put(38, 41);
    READ_LOG &tail = new_log();
    read(&tail, &got, 40 * VDM_UNIT, 5000, 10);
    ASSERT_TRUE(completes(tail));
    EXPECT_EQ(tail.result, 0);
    EXPECT_TRUE(same_bytes(got.substr(0, 1000), source.substr(40 * VDM_UNIT)));

    READ_LOG &past = new_log();
    read(&past, &got, source.size(), 10, 10);
    EXPECT_EQ(past.returned, VDM_ERR_EMPTY_READ);
    EXPECT_FALSE(past.completed);
}

// A wait limit of 0 or above 50 ms waits 50 ms; a read whose data arrive in
// time is served.
TEST_F(VodTest, WaitLimitEndsAMissingReadWith18536)
{
    struct Case {
        uint32_t wait_ms;
        uint32_t effective;
    };
    start("movie.bin", 100 * VDM_UNIT);
    uint32_t unit = 10;
    for (Case c : {Case{0, 50}, Case{80, 50}, Case{20, 20}}) {
        SCOPED_TRACE(c.wait_ms);
        READ_LOG &log = new_log();
        std::string &got = new_buffer();
        read(&log, &got, unit * uint64_t{VDM_UNIT}, 100, c.wait_ms);
        EXPECT_EQ(log.returned, 0);
        advance_ms(c.effective);
        EXPECT_FALSE(log.completed);
        advance_ms(31);
        ASSERT_TRUE(completes(log));
        EXPECT_EQ(log.result, OV_ERR_DATA_NOT_READY);
        unit += 20;
    }
    READ_LOG &late = new_log();
    std::string &got = new_buffer();
    read(&late, &got, 5 * uint64_t{VDM_UNIT}, 100, 0);
    EXPECT_FALSE(late.completed);
    put(5, 6);
    advance_ms(31);
    ASSERT_TRUE(completes(late));
    EXPECT_EQ(late.result, 0);
    EXPECT_TRUE(same_bytes(got, source.substr(5 * VDM_UNIT, 100)));
}

TEST_F(VodTest, ReadsFromDiskWhatLeftMemory)
{
    // The last unit stays missing, so that the file is not finished and closed.
    start("movie.bin", 30 * VDM_UNIT);
    put(0, 29);
    run_on_engine([&] { file_info_flush_data_to_file(&dm.file_info, 1); });
    RANGE all = {0, 29};
    ASSERT_TRUE(engine_wait_until([&] {
        return dm_range_is_write(&dm, &all) && range_list_size(&dm.file_info.receiver.cached) == 0;
    }));
    READ_LOG &log = new_log();
    std::string &got = new_buffer();
    read(&log, &got, 3 * VDM_UNIT + 7, 4 * VDM_UNIT, 50);
    EXPECT_EQ(log.returned, 0);
    ASSERT_TRUE(engine_wait_until([&] { return log.completed; }));
    EXPECT_EQ(log.result, 0);
    EXPECT_TRUE(same_bytes(got, source.substr(3 * VDM_UNIT + 7, 4 * VDM_UNIT)));
}

// The emergency range runs 35 s of data (64 KiB/s before the bit rate is
// known) from the read position; a seek far ahead replaces it at once and
// the superseded read ends with 18535.
TEST_F(VodTest, EmergencyRangeFollowsTheReadAndASeek)
{
    start("movie.bin", 2000 * VDM_UNIT);
    READ_LOG &first = new_log();
    std::string &got = new_buffer();
    read(&first, &got, 20 * uint64_t{VDM_UNIT}, 100, 50);
    EXPECT_EQ(urgent(), (std::vector<RANGE>{{20, 140}}));

    READ_LOG &seek = new_log();
    std::string &got2 = new_buffer();
    read(&seek, &got2, 1500 * uint64_t{VDM_UNIT} + 5, 100, 50);
    ASSERT_TRUE(completes(first));
    EXPECT_EQ(first.result, VDM_ERR_SUPERSEDED);
    std::vector<RANGE> now = urgent();
    ASSERT_FALSE(now.empty());
    EXPECT_EQ(now.front(), (RANGE{1500, 141})); // from mid-unit
    put(1500, 1501);
    advance_ms(31);
    ASSERT_TRUE(completes(seek));
    EXPECT_EQ(seek.result, 0);
    EXPECT_TRUE(same_bytes(got2, source.substr(1500 * VDM_UNIT + 5, 100)));

    // The same record again while pending is refused.
    READ_LOG &again = new_log();
    std::string &got3 = new_buffer();
    read(&again, &got3, 1700 * uint64_t{VDM_UNIT}, 100, 50);
    run_on_engine([&] {
        EXPECT_EQ(vdm_vod_async_read_task(&task, 0, 1700 * uint64_t{VDM_UNIT}, 100, got3.data(), 50,
                                          on_read, &again),
                  VDM_ERR_ALREADY_PENDING);
    });
}

// An FLV whose metadata tag spans three units: once the player read the
// head, it grows until the parser has the whole tag, whose units become the
// index with the bit rate of the metadata, kept while the player seeks away.
TEST_F(VodTest, FlvMetadataIsTheIndex)
{
    std::string head = flv_head(40000);
    ASSERT_EQ(parse_media_head(head + std::string(100, '\0'), 2000 * VDM_UNIT, IP_KIND_FLV).ret, 0);
    start("movie.flv", 2000 * VDM_UNIT, head);
    put(0, 3);
    READ_LOG &log = new_log();
    std::string &got = new_buffer();
    read(&log, &got, 0, 100, 50);
    EXPECT_TRUE(completes(log));
    ASSERT_TRUE(tick_until([&] { return vdm_find_by_task(&task)->bit_rate != 0; }));
    READ_LOG &seek = new_log();
    read(&seek, &got, 1000 * uint64_t{VDM_UNIT}, 100, 50);
    run_on_engine([&] {
        VOD_DATA_MANAGER *m = vdm_find_by_task(&task);
        EXPECT_EQ(m->bit_rate, (64u + 448u) * 1024u);
        ASSERT_EQ(range_list_size(&m->index_ranges), 1u);
        EXPECT_EQ(m->index_ranges.head->range, (RANGE{0, 3}));
        RANGE index = {0, 3};
        EXPECT_TRUE(range_list_is_include(&m->buffered, &index));
    });
    // The emergency range is sized by the metadata's rate: 35 s of 64 KiB/s.
    EXPECT_EQ(urgent().front(), (RANGE{1000, 140}));
}

// An ASF file keeps its index after the data object: once the head was
// read, those units are asked for together with the emergency range of a
// read in the middle.
TEST_F(VodTest, AsfIndexAtTheEndIsUrgent)
{
    uint64_t size = 300 * VDM_UNIT;
    start("movie.wmv", size, asf_head(290 * VDM_UNIT, size));
    put(0, 1);
    READ_LOG &head = new_log();
    std::string &got = new_buffer();
    read(&head, &got, 0, 100, 50);
    EXPECT_TRUE(completes(head));
    ASSERT_TRUE(tick_until([&] { return vdm_find_by_task(&task)->bit_rate != 0; }));
    READ_LOG &log = new_log();
    read(&log, &got, 40 * uint64_t{VDM_UNIT}, 100, 50);
    // 35 s at 100000 bytes/s from unit 40, and the index.
    EXPECT_EQ(urgent(), (std::vector<RANGE>{{40, 214}, {290, 10}}));
    put(290, 300);
    put(40, 41);
    advance_ms(31);
    ASSERT_TRUE(completes(log));
    EXPECT_EQ(log.result, 0);
    run_on_engine([&] { EXPECT_EQ(vdm_find_by_task(&task)->bit_rate, 800000u); });
}

// No disk: the player's buffer takes the data and the data manager lets go
// of its copies.
TEST_F(VodTest, NoDiskPlayMovesDataIntoTheVodBuffer)
{
    start("movie.bin", 50 * VDM_UNIT, "", true);
    put(0, 6);
    READ_LOG &log = new_log();
    std::string &got = new_buffer();
    read(&log, &got, 2 * uint64_t{VDM_UNIT}, 3 * VDM_UNIT, 50);
    advance_ms(31);
    ASSERT_TRUE(completes(log));
    EXPECT_EQ(log.result, 0);
    EXPECT_TRUE(same_bytes(got, source.substr(2 * VDM_UNIT, 3 * VDM_UNIT)));
    RANGE held = {2, 4}; // from the play position on
    run_on_engine([&] {
        EXPECT_FALSE(range_list_is_relevant(&dm.file_info.receiver.cached, &held));
        EXPECT_TRUE(range_list_is_include(&vdm_find_by_task(&task)->buffered, &held));
    });
}

TEST_F(VodTest, SettersAndReleaseAtStop)
{
    start("movie.bin", 50 * VDM_UNIT);
    run_on_engine([&] {
        EXPECT_EQ(vdm_set_vod_buffer_size(2097151), VDM_ERR_BUFFER_SMALL);
        EXPECT_EQ(vdm_set_vod_buffer_size(4 * 1048576), 0);
        EXPECT_EQ(vdm_settings()->buffer_units, 256u);
        vdm_set_vod_buffer_time(30);
        vdm_set_vod_buffer_time(5);
        vdm_set_vod_buffer_time(70);
        EXPECT_EQ(vdm_settings()->buffer_time, 30u);
    });
    READ_LOG &log = new_log();
    std::string &got = new_buffer();
    read(&log, &got, 10 * uint64_t{VDM_UNIT}, 100, 50);
    run_on_engine([&] {
        EXPECT_EQ(vdm_set_vod_buffer_size(4 * 1048576), VDM_ERR_MEMORY_HELD);
        EXPECT_EQ(vdm_get_vod_task_num(), 1u);
        vdm_vod_stop_task(task.task_id);
        EXPECT_EQ(vdm_get_vod_task_num(), 0u);
        EXPECT_EQ(vdm_find_by_task(&task), nullptr);
        EXPECT_EQ(dm_is_vod_mode(&dm), 0u);
    });
    ASSERT_TRUE(completes(log));
    EXPECT_EQ(log.result, VDM_ERR_SUPERSEDED);
}

TEST(VodRules, WindowAndPercentUse64Bits)
{
    ASSERT_EQ(init_vod_data_manager_module(), 0);
    EXPECT_EQ(vdm_get_buffering_windows_size(0, 100ull << 20), 3915776u);
    EXPECT_EQ(vdm_get_buffering_windows_size(0, 300ull << 20), 10305536u);
    // 5 GiB ahead at 64 KiB/s over 10 s: the product passes 32 bits.
    EXPECT_EQ(vdm_percent(5ull << 30, 0, 65536, 10), 819200u);
    EXPECT_EQ(vdm_percent((6ull << 30) + 655360, 6ull << 30, 65536, 10), 100u);
    // An emergency range 6 GiB into a 7 GiB file.
    RANGE em = vdm_get_em_range_by_continue_pos(6ull << 30, 6ull << 30, 7ull << 30, 7ull << 30,
                                                65536, 0, false);
    EXPECT_EQ(em, (RANGE{static_cast<uint32_t>((6ull << 30) / VDM_UNIT), 140}));
    uninit_vod_data_manager_module();
}

} // namespace
