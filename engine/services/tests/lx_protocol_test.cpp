// The offline service's packet cipher and readers, replies cut short, the
// page-size and lifetime rules, and the per-user cache file with damaged
// files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "lx_cache.h"
#include "lx_commands.h"
#include "lx_list.h"
#include "lx_protocol.h"
#include "ov_os.h"
#include "temp_dir.h"
#include "vaveri_host.h"
#include "vaveri_state.h"

namespace
{

std::string g_system_path;

const char *system_path(void)
{
    return g_system_path.c_str();
}

int no_setting(const char *, char *)
{
    return 0;
}

const VAVERI_HOST g_host = {system_path, nullptr, nullptr, nullptr, no_setting,
                            nullptr,     nullptr, nullptr, nullptr, nullptr};

class LxProtocol : public testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(gq_os_init(nullptr), 0);
        g_system_path = dir_.path();
        lx_set_host(&g_host);
        memset(&g_lx, 0, sizeof(g_lx));
        lx_store_init(&g_lx.store);
    }
    void TearDown() override { lx_store_clear(&g_lx.store); }

    void add_task(uint64_t id, const char *name)
    {
        LX_TASK *t = nullptr;
        ASSERT_EQ(lx_task_new(&t), 0);
        t->info.task_id = id;
        strcpy(t->info.name, name);
        t->info.state = VAVERI_FINISHED;
        ASSERT_EQ(lx_store_add(&g_lx.store, t), 0);
    }

    TempDir dir_;
};

TEST_F(LxProtocol, CipherRoundTripAndPadding)
{
    uint8_t packet[64 + 16] = {};
    for (uint32_t i = 0; i < 44; ++i)
        packet[i] = (uint8_t)(i * 7);
    uint8_t plain[44];
    memcpy(plain, packet, sizeof(plain));
    // 32 bytes after the clear part: two blocks of data and one of sixteen 16s.
    ASSERT_EQ(lx_aes_encrypt(packet, 44), 60u);
    uint32_t length = 0;
    ASSERT_EQ(lx_aes_decrypt(packet, 60, &length), 0);
    EXPECT_EQ(length, 44u);
    EXPECT_EQ(memcmp(packet + 12, plain + 12, 32), 0);
    EXPECT_EQ(packet[59], 16);
    for (uint32_t bad : {12u, 13u, 27u, 29u})
        EXPECT_EQ(lx_aes_decrypt(packet, bad, &length), -1) << bad;
}

TEST_F(LxProtocol, ShortReplyReadsZerosFromTheFirstMissingField)
{
    const char data[] = {5, 0, 0, 0, 9, 9, 9};
    LX_READER r;
    lx_reader_init(&r, data, sizeof(data));
    EXPECT_EQ(lx_get_i32(&r), 5);
    EXPECT_EQ(lx_get_i32(&r), 0); // three bytes left
    EXPECT_EQ(lx_get_i8(&r), 0);  // would fit, but the reply ended
    const char string[] = {(char)0xFF, (char)0xFF, (char)0xFF, (char)0x7F, 'a'};
    lx_reader_init(&r, string, sizeof(string));
    char out[8] = "keep";
    EXPECT_FALSE(lx_get_string(&r, out, sizeof(out)));
    EXPECT_STREQ(out, "keep");
}

// Little-endian field writers for reply bodies.
std::string le(uint64_t v, int bytes)
{
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out += (char)(v >> (8 * i));
    return out;
}
std::string i32(int32_t v)
{
    return le((uint32_t)v, 4);
}
std::string i64(int64_t v)
{
    return le((uint64_t)v, 8);
}
std::string str(const std::string &text)
{
    return i32((int32_t)text.size()) + text;
}
// A block of fields read as zeros and empty strings, its first field an id
// at the given offset.
std::string entry(uint64_t id, size_t id_offset, size_t size = 200)
{
    std::string body(size, '\0');
    memcpy(&body[id_offset], i64((int64_t)id).data(), 8);
    return str(body);
}

// Every cut of a reply body: shorter than required it is refused as short,
// from required on (only fields the client can do without are missing) it
// parses as the whole reply does.
void expect_cuts(const char *what, const std::string &body, size_t required,
                 const std::function<int32_t(LX_READER *)> &parse)
{
    for (size_t cut = 0; cut <= body.size(); ++cut) {
        LX_READER r;
        lx_reader_init(&r, body.data(), (uint32_t)cut);
        int32_t expected = cut < required ? (int32_t)LX_SHORT_REPLY : 0;
        ASSERT_EQ(parse(&r), expected) << what << " cut at " << cut << " of " << body.size();
    }
}

TEST_F(LxProtocol, RepliesEndingBeforeWhatTheyMustCarryAreRefused)
{
    LX_USER_INFO user = {};
    std::string user_info = i32(0) + str("") + i32(4) + i64(1) + std::string(40, '\0');
    expect_cuts("user info", user_info, 4,
                [&](LX_READER *r) { return lx_parse_user_info(r, &user); });

    // Create: the result, the task result and the new task id; the texts after it may be missing.
    std::string create =
        i32(0) + str("") + std::string(32 + 4 + 40 + 8, '\0') + i32(0) + str("ok") + i64(5000);
    size_t with_id = create.size();
    create += str("http://a.test/x") + str("x") + str("") + str("") + i64(9) + i32(15) + i32(1) +
              i32(5000) + str("") + str("") + str("") + i64(0) + i32(86400);
    expect_cuts("create", create, with_id, [](LX_READER *r) {
        LX_TASK *task = nullptr;
        lx_task_new(&task);
        VAVERI_CREATE_TASK_RESULT result = {};
        int32_t ret = lx_parse_create(r, task, &result);
        lx_task_free(task);
        return ret;
    });

    std::string remove = i32(0) + i32(0) + i32(0) + i32(0);
    expect_cuts("delete", remove, remove.size(), [](LX_READER *r) { return lx_parse_delete(r); });
    int32_t days = 0;
    std::string delay = i32(0) + str("") + std::string(16, '\0') + i64(86400 * 2);
    expect_cuts("delay", delay, 4, [&](LX_READER *r) { return lx_parse_delay(r, &days); });
    VAVERI_TAKE_OFF_FLUX_RESULT flux = {};
    std::string flux_reply = i32(0) + str("fine") + i64(1) + i64(2);
    expect_cuts("flux", flux_reply, 4, [&](LX_READER *r) { return lx_parse_flux(r, &flux); });

    // Lists: the result, a declared block and every declared entry; nothing
    // of a cut page reaches the store.
    add_task(1, "kept");
    std::string page =
        i32(0) + str("") + str(std::string(120, '\0')) + i32(2) + entry(10, 0) + entry(11, 0);
    expect_cuts("task list", page, page.size(), [](LX_READER *r) {
        LX_LIST_PAGE out = {};
        int32_t ret = lx_parse_task_list(r, &g_lx.store, true, &out);
        EXPECT_EQ(lx_store_size(&g_lx.store), ret == 0 ? 2u : 1u);
        if (ret == 0) { // back to the store the cut pages must leave alone
            lx_store_clear(&g_lx.store);
            LX_TASK *t = nullptr;
            lx_task_new(&t);
            t->info.task_id = 1;
            lx_store_add(&g_lx.store, t);
        }
        return ret;
    });
    std::string overdue = i32(0) + str("") + i32(2) + i32(2) + entry(20, 8) + entry(21, 8);
    expect_cuts("expired list", overdue, overdue.size(), [](LX_READER *r) {
        int32_t total = 0;
        int32_t ret = lx_parse_overdue_list(r, 1, &g_lx.store, &total);
        EXPECT_EQ(lx_store_size(&g_lx.store), ret == 0 ? 3u : 1u);
        lx_store_remove(&g_lx.store, 20);
        lx_store_remove(&g_lx.store, 21);
        return ret;
    });
    // BT information: two entries for the stored task; a cut second one
    // leaves the first unapplied too. The trailing word may be missing.
    std::string bt_info = i32(2) + entry(1, 0, 60) + entry(1, 0, 60);
    expect_cuts("BT information", bt_info + i32(0), bt_info.size(), [](LX_READER *r) {
        LX_TASK *t = lx_store_find(&g_lx.store, 1);
        t->info.task_type = 0;
        int32_t ret = lx_parse_bt_info(r, &g_lx.store);
        EXPECT_EQ(t->info.task_type, ret == 0 ? VAVERI_TYPE_BT : 0);
        return ret;
    });
    // The packet itself may be a header alone.
    std::string header = i32(14) + i32(0) + i32(0) + i32(0) + std::string(2, '\0') +
                         std::string{(char)LX_CMD_DELETE, 0};
    header.resize(LX_HEADER_SIZE + 16);
    uint32_t length = lx_aes_encrypt(reinterpret_cast<uint8_t *>(header.data()), LX_HEADER_SIZE);
    LX_REPLY reply;
    ASSERT_EQ(lx_reply_open(header.data(), length, true, &reply), 0);
    EXPECT_EQ(lx_parse_delete(&reply.body), LX_SHORT_REPLY);
    lx_reply_close(&reply);
}

// A BT create needs its result and new task id; its skipped ids and its file
// list may be missing, but once declared they must be whole.
TEST_F(LxProtocol, BtCreateReplyCuts)
{
    std::string head = i32(0) + str("") + str("") + std::string(5 * 8 + 4 + 40, '\0') + i64(6000);
    std::string ids = i32(2) + i64(1) + i64(2);
    std::string files =
        i32(2) + i32(12) + i32(2) + i32(10000) + i32(0) + i32(12) + i32(5) + i32(4000) + i32(0);
    std::string body = head + ids + files;
    for (size_t cut = 0; cut <= body.size(); ++cut) {
        LX_READER r;
        lx_reader_init(&r, body.data(), (uint32_t)cut);
        VAVERI_CREATE_TASK_RESULT result = {};
        LX_BT_CREATED task = {};
        int32_t ret = lx_parse_create_bt(&r, &result, &task);
        // Lenient exactly where a count is missing whole or in part.
        bool lenient = (cut >= head.size() && cut < head.size() + 4) ||
                       (cut >= head.size() + ids.size() && cut < head.size() + ids.size() + 4) ||
                       cut == body.size();
        ASSERT_EQ(ret, lenient ? 0 : (int32_t)LX_SHORT_REPLY) << "cut at " << cut;
        if (cut == body.size()) {
            EXPECT_EQ(task.task_id, 6000u);
            EXPECT_EQ(task.state, VAVERI_PAUSED);
            EXPECT_EQ(task.progress, 7000);
        }
    }
}

TEST_F(LxProtocol, PageSizeAndDaysLeft)
{
    struct {
        uint32_t total, size;
    } pages[] = {{101, 100}, {500, 100}, {600, 200}, {650, 200}, {1200, 300}};
    for (const auto &c : pages)
        EXPECT_EQ(lx_page_size(c.total), c.size) << c.total;
    EXPECT_EQ(lx_days_left(86400, true), 1);
    EXPECT_EQ(lx_days_left(86399, true), 1);
    EXPECT_EQ(lx_days_left(86399, false), 0);
    EXPECT_EQ(lx_days_left(0, true), 0);
    EXPECT_EQ(lx_days_left(86400 * 3 + 5, false), 3);
}

TEST_F(LxProtocol, CacheRoundTrip)
{
    g_lx.total_space = 1ull << 40;
    g_lx.available_space = 12345;
    add_task(3, "c");
    add_task(1, "a");
    add_task(2, "b");
    ASSERT_EQ(lx_save_task_list_info(77, &g_lx.store), 0);
    struct stat st = {};
    ASSERT_EQ(stat(dir_.file("77.lxt").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 12216);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    lx_store_clear(&g_lx.store);
    add_task(1, "kept"); // already there: the file's record is dropped
    g_lx.total_space = 0;
    ASSERT_EQ(lx_load_task_list_info(77), 0);
    EXPECT_EQ(g_lx.total_space, 1ull << 40);
    EXPECT_EQ(g_lx.counter_a, 3u);
    EXPECT_EQ(lx_store_size(&g_lx.store), 3u);
    EXPECT_STREQ(lx_store_find(&g_lx.store, 1)->info.name, "kept");
    EXPECT_STREQ(lx_store_find(&g_lx.store, 3)->info.name, "c");
    EXPECT_EQ(lx_save_task_list_info(0, &g_lx.store), OV_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(lx_load_task_list_info(0), VAVERI_ERR_NO_USER);
}

TEST_F(LxProtocol, DamagedCacheFilesAreRefusedAndDropped)
{
    std::string header(1044, '\0');
    header[0] = 9;  // total space
    header[16] = 0; // count 0
    dir_.write("5.lxt", header);
    EXPECT_EQ(lx_load_task_list_info(5), VAVERI_ERR_CACHE_EMPTY);
    EXPECT_EQ(g_lx.total_space, 9u);
    EXPECT_EQ(g_lx.counter_b, 0u);

    dir_.write("6.lxt", std::string(10, '\0'));
    EXPECT_EQ(lx_load_task_list_info(6), GQM_ERR_STORE_READ);
    EXPECT_FALSE(std::ifstream(dir_.file("6.lxt")).good());

    // Two records announced, one and a half present.
    header[16] = 2;
    dir_.write("7.lxt", header + std::string(3724 + 1000, 'x'));
    EXPECT_EQ(lx_load_task_list_info(7), OV_ERR_BAD_FILE_DATA);
    EXPECT_EQ(lx_store_size(&g_lx.store), 0u);
    EXPECT_FALSE(std::ifstream(dir_.file("7.lxt")).good());

    // A record of noise: its texts still end inside their arrays.
    header[16] = 1;
    dir_.write("8.lxt", header + std::string(3724, 'x'));
    ASSERT_EQ(lx_load_task_list_info(8), 0);
    LX_TASK *t = lx_store_find(&g_lx.store, 0x7878787878787878ull);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(strlen(t->info.name), 511u);
    EXPECT_LT(t->info.source_url_length, 1024u);
}

TEST_F(LxProtocol, CreateReplyMessages)
{
    // result 0, string, 4 x i64, i32, 5 x i64, 2 x i32, task result 0, message.
    std::string body(4 + 4 + 32 + 4 + 40 + 8 + 4, '\0');
    std::string message = "the same task exists";
    body += std::string{(char)message.size(), 0, 0, 0} + message;
    LX_READER r;
    lx_reader_init(&r, body.data(), (uint32_t)body.size());
    LX_TASK *task = nullptr;
    ASSERT_EQ(lx_task_new(&task), 0);
    VAVERI_CREATE_TASK_RESULT result = {};
    EXPECT_EQ(lx_parse_create(&r, task, &result), GQM_ERR_TASK_EXISTS);
    lx_task_free(task);
    EXPECT_EQ(lx_pt_server_errcode_to_em_errcode(28), VAVERI_ERR_SERVICE_BUSY);
    EXPECT_EQ(lx_pt_server_errcode_to_em_errcode(8), VAVERI_ERR_SERVICE_8);
    EXPECT_EQ(lx_pt_server_errcode_to_em_errcode(3), 3);
}

} // namespace
