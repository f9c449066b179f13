// Replies of the offline service: decryption, inflation and every reply
// parser over the same bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "lx_commands.h"
#include "lx_fuzz_host.h"
#include "lx_protocol.h"

// Opens a private copy of the input as one reply, then feeds the same opened body to each parser
// in turn. The parsers' results are ignored; only the memory they touch matters.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = lx_fuzz_init();
    (void)ready;
    if (size > 65536)
        return 0;
    std::vector<char> copy(data, data + size);
    LX_REPLY reply;
    if (lx_reply_open(copy.data(), (uint32_t)size, true, &reply) == 0) {
        LX_READER body = reply.body;
        LX_USER_INFO user = {};
        lx_parse_user_info(&body, &user);
        // Parsers take the reader by pointer and may advance it, so it is reset to the start of
        // the body before each one.
        body = reply.body;
        LX_LIST_PAGE page = {};
        lx_parse_task_list(&body, &g_lx.store, false, &page);
        body = reply.body;
        int32_t total = 0;
        lx_parse_overdue_list(&body, 1, &g_lx.store, &total);
        body = reply.body;
        LX_TASK *task = nullptr;
        if (lx_task_new(&task) == 0) {
            VAVERI_CREATE_TASK_RESULT result = {};
            lx_parse_create(&body, task, &result);
            // The task was never added to the store, so it is freed here.
            lx_task_free(task);
        }
        body = reply.body;
        lx_parse_delete(&body);
        body = reply.body;
        int32_t days = 0;
        lx_parse_delay(&body, &days);
        lx_reply_close(&reply);
        // Both list parsers were given the shared store; clearing it lets the next input start
        // empty.
        lx_store_clear(&g_lx.store);
    }
    return 0;
}
