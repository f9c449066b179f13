/*
 * Checks the user data block kept with a task: a header followed by typed items such as a common
 * text, a server with its URL and cookie, or a mode mark. The first group builds blocks in memory,
 * compares their bytes, then damages or cuts them and expects the reader to refuse. The second
 * group goes through a task and its store, where adding or setting an item twice must not make the
 * block grow twice and a reload must bring the values back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dt_user_data.h"
#include "hex.h"
#include "ov_mem.h"
#include "task_store_helper.h"

namespace
{

// The buffer takes its size from the task's current record, so call this again after a change to
// the user data.
std::vector<uint8_t> task_block(DT_TASK *task)
{
    std::vector<uint8_t> block(task->info->user_data_length);
    EXPECT_EQ(dt_get_task_user_data_impl(task, block.data(), (uint32_t)block.size()), 0);
    return block;
}

// The result points at the caller's strings, which must outlive it. A null cookie is given length
// 0.
DT_SERVER_RESOURCE server(const char *url, const char *cookie)
{
    DT_SERVER_RESOURCE s = {};
    s.file_index = 3;
    s.url = url;
    s.url_length = (uint32_t)strlen(url);
    s.cookie = cookie;
    s.cookie_length = cookie != nullptr ? (uint32_t)strlen(cookie) : 0;
    return s;
}

} // namespace

TEST(UserDataBlock, CommonItemOfTwentyBytesIsAThirtyTwoByteBlock)
{
    uint8_t *block = nullptr;
    uint32_t length = 0;
    const char text[] = "Cookie: a=1234567890";
    ASSERT_EQ(
        dt_make_common_user_data(reinterpret_cast<const uint8_t *>(text), 20, &block, &length), 0);
    // 8 bytes of block header, 4 of item header and the 20 of text make 32. In the hex, byte 6 is
    // the item count 1 and bytes 10 and 11 hold the item length, 0x14 = 20.
    ASSERT_EQ(length, 32u);
    EXPECT_EQ(to_hex(block, 12), "0000ffff0000010000001400");
    const char *common = nullptr;
    uint32_t common_length = 0;
    ASSERT_EQ(dt_get_task_common_user_data(block, length, &common, &common_length), 0);
    EXPECT_EQ(std::string(common, common_length), text);
    ov_free(block);
}

TEST(UserDataBlock, ServerPayloadHasZeroPointerSlotsAndTheCookiePrefix)
{
    DT_SERVER_RESOURCE s = server("http://a/b", "x=1");
    uint8_t *payload = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(dt_make_server_resource_payload(&s, false, &payload, &length), 0);
    // A fixed record of 40 bytes, then the URL, then the cookie, which grows from 3 to 10 bytes
    // through its "Cookie:" prefix. With false as the second argument, the index 3 is stored as
    // ffffffff.
    ASSERT_EQ(length, 40u + 10 + 10);
    EXPECT_EQ(to_hex(payload, 40), "00000000ffffffff00000000000000000a00000000000000000000000000"
                                   "00000a00000000000000");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(payload) + 40, 20), "http://a/bCookie:x=1");
    ov_free(payload);
    s = server("http://", nullptr);
    // Length 6 cuts the text to "http:/", which is refused as a link.
    s.url_length = 6;
    EXPECT_EQ(dt_make_server_resource_payload(&s, false, &payload, &length), GQM_ERR_BAD_LINK);
}

// Damaged blocks: every walk stays inside the block.
TEST(UserDataBlock, DamagedLengthsAreRefused)
{
    DT_SERVER_RESOURCE s = server("http://a/b", "Cookie:y");
    uint8_t *payload = nullptr, *block = nullptr;
    uint32_t payload_length = 0, length = 0;
    ASSERT_EQ(dt_make_server_resource_payload(&s, true, &payload, &payload_length), 0);
    ASSERT_EQ(dt_user_data_append_item(nullptr, 0, DT_UD_SERVER, payload, payload_length, &block,
                                       &length),
              0);
    const DT_RESOURCE *r = dt_get_resource_from_user_data(block, length, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::string(r->url, r->url_length), "http://a/b");
    // A cookie that already starts with the prefix is kept as it is, not prefixed twice.
    EXPECT_EQ(std::string(r->cookie, r->cookie_length), "Cookie:y");
    EXPECT_EQ(r->file_index, 3u);
    EXPECT_EQ(r->referrer, nullptr);
    EXPECT_EQ(dt_get_resource_from_user_data(block, length, 1), nullptr);

    // The payload starts at byte 12, after the 8-byte block header and the 4-byte item header,
    // hence the 12 + n offsets; the item length itself is at byte 10. In the wrap case a referrer
    // length of 0xFFFFFFFF plus the URL's 10 gives 9 in 32 bits, which would seem to fit.
    struct Case {
        const char *what;
        uint32_t offset;
        uint32_t value;
        uint32_t width;
    } const cases[] = {
        {"item length past the block", 10, 0xFFFF, 2},
        {"item shorter than a record", 10, 39, 2},
        {"URL length past the item", 12 + 16, 0x7FFFFFFF, 4},
        {"cookie length past the item", 12 + 32, 0xFFFFFFF0, 4},
        {"referrer and URL lengths wrap", 12 + 24, 0xFFFFFFFF, 4},
        {"URL length 0", 12 + 16, 0, 4},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> bad(block, block + length);
        // Writes the value low byte first: 39 in width 2 becomes 27 00.
        for (uint32_t k = 0; k < c.width; k++)
            bad[c.offset + k] = (uint8_t)(c.value >> (8 * k));
        EXPECT_EQ(dt_get_resource_from_user_data(bad.data(), (uint32_t)bad.size(), 0), nullptr)
            << c.what;
    }
    // Cut blocks: never read past the end.
    for (uint32_t n = 0; n < length; n++) {
        // The copy holds exactly n bytes, so a memory checker can see a read beyond the cut.
        std::vector<uint8_t> cut(block, block + n);
        EXPECT_EQ(dt_get_resource_from_user_data(cut.data(), n, 0), nullptr) << n;
    }
    ov_free(payload);
    ov_free(block);
}

class UserDataTaskTest : public TaskStoreTest
{
};

TEST_F(UserDataTaskTest, SameServerTwiceIsStoredOnce)
{
    DT_TASK *task = add_task(1, "a.bin", "http://h/a");
    DT_SERVER_RESOURCE s = server("http://mirror/a.bin", "abc");
    ASSERT_EQ(dt_add_server_resource_impl(task, &s), 0);
    ASSERT_EQ(dt_add_server_resource_impl(task, &s), 0);
    std::vector<uint8_t> block = task_block(task);
    EXPECT_EQ(block[6], 1); // one item
    const DT_RESOURCE *r = dt_get_resource_from_user_data(block.data(), (uint32_t)block.size(), 0);
    ASSERT_NE(r, nullptr);
    // 7 bytes of "Cookie:" plus the 3 of "abc".
    EXPECT_EQ(r->cookie_length, 10u);
    EXPECT_EQ(r->file_index, 0xFFFFFFFFu);
    EXPECT_EQ(dt_check_task_file(1), 0);
}

TEST_F(UserDataTaskTest, MarksOnACompactTaskOverwriteInPlaceAndSurviveReload)
{
    add_task(1, "a.bin", "http://h/a");
    ASSERT_EQ(reload(), 0);
    DT_TASK *task = dt_get_task_from_map(1);
    ASSERT_EQ(dt_set_task_vaveri_mode_impl(task, 5), 0);
    ASSERT_EQ(dt_set_task_vaveri_mode_impl(task, 7), 0);
    // One item with a 4-byte mode: setting 7 replaced the 5, where a second item would have made
    // 24 bytes.
    EXPECT_EQ(task_block(task).size(), 8u + 4 + 4);
    ASSERT_EQ(reload(), 0);
    task = dt_get_task_from_map(1);
    uint32_t mode = 0;
    ASSERT_EQ(dt_is_vaveri_task_impl(task, &mode), 0);
    EXPECT_EQ(mode, 7u);
    // Starts at 9 so that the 0 below shows the call wrote it: a task without the ad mark answers
    // success and 0.
    uint32_t ad = 9;
    ASSERT_EQ(dt_is_ad_task_impl(task, &ad), 0);
    EXPECT_EQ(ad, 0u);
    EXPECT_EQ(dt_check_task_file(1), 0);
}

TEST_F(UserDataTaskTest, ShortStoredItemIsNotOverwritten)
{
    DT_TASK *task = add_task(1, "a.bin", "http://h/a");
    uint8_t two[2] = {1, 2};
    uint8_t *block = nullptr;
    uint32_t length = 0;
    // A mode item of 2 bytes, as a damaged store could hold.
    ASSERT_EQ(dt_user_data_append_item(nullptr, 0, DT_UD_VAVERI_MODE, two, 2, &block, &length), 0);
    ASSERT_EQ(dt_save_task_user_data_to_file(task, block, length), 0);
    // Writing a 4-byte mode into a 2-byte item would run past its end, so the call is refused and
    // the item stays as stored.
    EXPECT_EQ(dt_set_task_vaveri_mode_impl(task, 1), GQM_ERR_NO_ITEM);
    uint32_t mode = 0;
    ASSERT_EQ(dt_is_vaveri_task_impl(task, &mode), 0);
    EXPECT_EQ(mode, 0x0201u); // only the stored bytes are copied
    ov_free(block);
}
