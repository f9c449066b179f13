// Placeholder: the resource query module is not built yet, and no hub is
// reachable. A query is taken and fails on a later turn of the engine
// thread, as a hub that cannot be reached would: its handler gets -1.
#include "asyn_frame.h"
#include "ov_list.h"
#include "res_query.h"

namespace
{

struct PENDING_QUERY {
    uintptr_t requester;
    res_query_shub_handler handler;
    uint32_t timer;
};

LIST g_pending; // PENDING_QUERY pointers; engine thread
bool g_ready;

int32_t fail_query(const MSG_INFO *info, int32_t result, int32_t, uint32_t, uint32_t)
{
    PENDING_QUERY *query = reinterpret_cast<PENDING_QUERY *>(info->user_data);
    for (LIST_ITERATOR it = list_begin(&g_pending); it != list_end(&g_pending);
         it = list_next(it)) {
        if (it->data == info->user_data) {
            list_erase(&g_pending, it);
            if (result != MSG_RESULT_CANCELLED)
                query->handler(query->requester, -1, 0, 0, 0, nullptr, nullptr, 0, nullptr, 0, 0, 0,
                               0, nullptr);
            delete query;
            break;
        }
    }
    return 0;
}

int queue_failure(uintptr_t requester, res_query_shub_handler handler)
{
    if (!g_ready)
        return OV_ERR_GENERIC;
    PENDING_QUERY *query = new PENDING_QUERY{requester, handler, 0};
    int ret = list_push(&g_pending, reinterpret_cast<uintptr_t>(query));
    if (ret == 0)
        ret = start_timer(fail_query, 1, 0, 0, reinterpret_cast<uintptr_t>(query), &query->timer);
    if (ret != 0) {
        uintptr_t ignored = 0;
        if (list_size(&g_pending) != 0)
            list_pop(&g_pending, &ignored);
        delete query;
    }
    return ret;
}

void drop_pending(void)
{
    uintptr_t value = 0;
    while (list_pop(&g_pending, &value) == 0 && value)
        delete reinterpret_cast<PENDING_QUERY *>(value);
}

} // namespace

int init_res_query_module(void)
{
    list_init(&g_pending);
    g_ready = true;
    return 0;
}

int uninit_res_query_module(void)
{
    // Their timers go with the engine loop, without callback.
    drop_pending();
    g_ready = false;
    return 0;
}

int force_close_res_query_module_res(void)
{
    return 0;
}

int res_query_update_hub(void)
{
    return 0;
}

int res_query_shub_by_url(uintptr_t requester, res_query_shub_handler handler, const char *,
                          const char *, uint32_t, uint32_t, uint32_t, uint32_t)
{
    return queue_failure(requester, handler);
}

int res_query_shub_by_cid(uintptr_t requester, res_query_shub_handler handler, const uint8_t *,
                          uint32_t, uint32_t, uint32_t, const char *, uint32_t, uint32_t, uint32_t,
                          uint32_t, uint8_t)
{
    return queue_failure(requester, handler);
}

int res_query_cancel_by_requester(uintptr_t requester)
{
    for (LIST_ITERATOR it = list_begin(&g_pending); it != list_end(&g_pending);
         it = list_next(it)) {
        PENDING_QUERY *query = reinterpret_cast<PENDING_QUERY *>(it->data);
        if (query->requester == requester) {
            cancel_timer(query->timer); // its callback finds it gone
            list_erase(&g_pending, it);
            delete query;
            return 0;
        }
    }
    return 0;
}
