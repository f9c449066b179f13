// Placeholder: the tracker announce client is not built yet, and no tracker
// is reachable. An announce is taken and fails on a later turn of the engine
// thread, as a tracker that cannot be reached would: its callback gets -1.
#include "asyn_frame.h"
#include "bt_tracker.h"
#include "ov_list.h"

namespace
{

struct PENDING_ANNOUNCE {
    uintptr_t requester;
    res_query_bt_tracker_handler callback;
    uint32_t timer;
};

LIST g_pending; // PENDING_ANNOUNCE pointers; engine thread
bool g_ready;

int32_t fail_announce(const MSG_INFO *info, int32_t result, int32_t, uint32_t, uint32_t)
{
    PENDING_ANNOUNCE *announce = reinterpret_cast<PENDING_ANNOUNCE *>(info->user_data);
    for (LIST_ITERATOR it = list_begin(&g_pending); it != list_end(&g_pending);
         it = list_next(it)) {
        if (it->data == info->user_data) {
            list_erase(&g_pending, it);
            if (result != MSG_RESULT_CANCELLED)
                announce->callback(announce->requester, -1);
            delete announce;
            break;
        }
    }
    return 0;
}

} // namespace

int init_bt_tracker(void)
{
    list_init(&g_pending);
    g_ready = true;
    return 0;
}

int uninit_bt_tracker(void)
{
    // Their timers go with the engine loop, without callback.
    uintptr_t value = 0;
    while (list_pop(&g_pending, &value) == 0 && value)
        delete reinterpret_cast<PENDING_ANNOUNCE *>(value);
    g_ready = false;
    return 0;
}

int res_query_bt_tracker(uintptr_t requester, res_query_bt_tracker_handler callback,
                         const char *announce_url, const uint8_t *)
{
    if (!g_ready || callback == nullptr || announce_url == nullptr)
        return -1;
    PENDING_ANNOUNCE *announce = new PENDING_ANNOUNCE{requester, callback, 0};
    int ret = list_push(&g_pending, reinterpret_cast<uintptr_t>(announce));
    if (ret != 0) {
        delete announce;
        return ret;
    }
    ret = start_timer(fail_announce, 1, 0, 0, reinterpret_cast<uintptr_t>(announce),
                      &announce->timer);
    if (ret != 0) {
        list_erase(&g_pending, list_prev(list_end(&g_pending)));
        delete announce;
    }
    return ret;
}

int res_query_bt_tracker_exist(uintptr_t requester)
{
    for (LIST_ITERATOR it = list_begin(&g_pending); it != list_end(&g_pending); it = list_next(it))
        if (reinterpret_cast<PENDING_ANNOUNCE *>(it->data)->requester == requester)
            return 1;
    return 0;
}

int bt_tracker_cancel_query(uintptr_t requester)
{
    for (LIST_ITERATOR it = list_begin(&g_pending); it != list_end(&g_pending);) {
        PENDING_ANNOUNCE *announce = reinterpret_cast<PENDING_ANNOUNCE *>(it->data);
        LIST_ITERATOR next = list_next(it);
        if (announce->requester == requester) {
            cancel_timer(announce->timer); // its callback finds it gone
            list_erase(&g_pending, it);
            delete announce;
        }
        it = next;
    }
    return 0;
}

// No tracker ever answers here, so no peer reaches a handler.
int res_query_register_add_bt_res_handler(res_query_bt_res_handler)
{
    return 0;
}
