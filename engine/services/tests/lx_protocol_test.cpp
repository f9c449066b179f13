// The offline service's packet cipher and readers, the page-size and
// lifetime rules, and the per-user cache file with damaged files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>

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
