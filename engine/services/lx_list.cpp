// Task list pages and the expired or deleted list.
#include "lx_list.h"

#include <cstring>

#include "lx_action.h"
#include "lx_cache.h"
#include "lx_commands.h"
#include "ov_errors.h"

namespace
{

// Fetches the task list in pages and the expired or deleted list in one request, merging the
// replies into the shared store. The first page replaces the store and tells the total; for a
// longer list send_follow_ups requests the rest at once. Those pages may arrive in any order:
// complete_later_page merges the one at next_offset and holds others in page_map until their turn.
// The caller's callback thus runs after the first page and again when the last is merged or one
// fails. The state lives in g_lx, so only one list of each kind runs at a time.
enum : int32_t {
    RETRIED_CODE = 250, // a transfer code worth one more try, beside -1
};

// Compares instead of subtracting, since a difference of unsigned keys could wrap and give the
// wrong sign.
int32_t compare_offset(uintptr_t a, uintptr_t b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

void complete_page(LX_ACTION *a);

// Starts one page request; a first page, a follow-up and a repeated page all come through here, so
// login and jump key are checked anew each time. The parameters are copied into the action,
// because the caller's record need not outlive the call.
int send_page(const VAVERI_TASK_LIST_PARAM *param, int32_t count, int32_t retry, uint32_t *id)
{
    if (!lx_logged_in())
        return -1;
    if (g_lx.jump_key_length == 0)
        return VAVERI_ERR_NO_JUMP_KEY;
    LX_ACTION *a = nullptr;
    int ret = lx_action_new(LX_ACTION_TASK_LIST, complete_page, &a);
    if (ret != 0)
        return ret;
    a->param.list = *param;
    a->param.list.count = count;
    a->retry = retry;
    a->res.head.user_data = param->user_data;
    a->body_length = lx_build_task_list(a->body, &a->param.list, count);
    return lx_send_action(a, LX_PAUSE_DOWNLOADS, id);
}

void call_back(LX_ACTION *a)
{
    if (a->param.list.callback)
        a->param.list.callback(&a->res.list);
}

void fill_counts(VAVERI_TASK_LIST_RESULT *r)
{
    r->total_count = (int32_t)g_lx.counter_b;
    r->total_space = g_lx.total_space;
    r->available_space = g_lx.available_space;
}

// Parses a page's reply into the store (with replace, in place of what it
// held); the page's task count in *count.
int32_t merge_page(LX_ACTION *a, bool replace, uint32_t *count, LX_LIST_PAGE *page)
{
    LX_REPLY reply;
    char *owned = nullptr;
    // The HTTP status comes first: an error answer is not opened as a packet, and the store stays
    // untouched.
    int32_t ret = lx_http_status_result(a);
    if (ret == 0)
        ret = lx_open_binary_reply(a, true, &reply, &owned);
    if (ret != 0)
        return ret;
    ret = lx_parse_task_list(&reply.body, &g_lx.store, replace, page);
    lx_release_reply(&reply, owned);
    *count = page->page_count;
    return ret;
}

// A later page failed: only the first failure of a list reaches the caller.
void fail_later_page(LX_ACTION *a, int32_t code)
{
    g_lx.list_under_way = 0;
    a->res.list.head.result = code != 0 ? code : -1;
    fill_counts(&a->res.list);
    if (!g_lx.error_reported) {
        g_lx.error_reported = 1;
        call_back(a);
    }
    lx_discard_pages();
}

// Sends the follow-up pages after a first page of a longer list; the pages
// expected are those actually sent, so a page that could not start does
// not hold the list under way for ever.
int32_t send_follow_ups(LX_ACTION *first, uint32_t total)
{
    // Needs a total above LX_FIRST_PAGE_COUNT, or the unsigned subtraction below would wrap. If
    // the first page held 30 tasks, a total of 400 would give pages of 90; the remaining 370 make
    // 4 full pages and one more, at offsets 30, 120, 210, 300 and 390.
    uint32_t size = lx_page_size(total);
    uint32_t rest = total - LX_FIRST_PAGE_COUNT;
    uint32_t pages = rest / size + (rest % size != 0 ? 1 : 0);
    g_lx.page_size = size;
    g_lx.next_offset = LX_FIRST_PAGE_COUNT;
    g_lx.error_reported = 0;
    g_lx.pages_expected = 0;
    for (uint32_t i = 0; i < pages; ++i) {
        VAVERI_TASK_LIST_PARAM page = first->param.list;
        page.offset = (int32_t)(LX_FIRST_PAGE_COUNT + i * size);
        uint32_t id = 0;
        int ret = send_page(&page, (int32_t)size, 1, &id);
        if (ret != 0)
            return ret;
        // The result of the first page ends up with the id of the last follow-up sent.
        first->res.head.action_id = (int32_t)id;
        g_lx.pages_expected++;
    }
    return 0;
}

void complete_first_page(LX_ACTION *a)
{
    VAVERI_TASK_LIST_RESULT *r = &a->res.list;
    g_lx.pages_expected = 0;
    if (a->result != 0) {
        // The service could not be asked: what the cache holds stands in.
        lx_load_task_list_info(g_lx.user_id);
        g_lx.list_under_way = 0;
        fill_counts(r);
        r->total_count = (int32_t)g_lx.counter_a;
        r->received = (int32_t)g_lx.counter_b;
        call_back(a);
        return;
    }
    int32_t ret = lx_http_status_result(a);
    LX_LIST_PAGE page = {};
    if (ret == 0) {
        uint32_t count = 0;
        ret = merge_page(a, true, &count, &page);
    }
    r->head.result = ret;
    if (ret == 0) {
        g_lx.counter_a = page.total_count + 1;
        g_lx.counter_b = page.total_count;
        g_lx.total_space = page.total_space;
        g_lx.available_space = page.available_space;
        // A list that fits in one page is complete and is cached at once; a longer one is saved by
        // complete_later_page after its last page.
        if (page.total_count <= LX_FIRST_PAGE_COUNT)
            lx_save_task_list_info(g_lx.user_id, &g_lx.store);
        else
            r->head.result = send_follow_ups(a, page.total_count);
    }
    // Cleared before the callback, so a callback that asks for a new list is not turned away with
    // GQM_ERR_BUSY.
    if (g_lx.pages_expected == 0)
        g_lx.list_under_way = 0;
    r->total_count = (int32_t)page.total_count;
    r->received = (int32_t)page.page_count;
    r->total_space = page.total_space;
    r->available_space = page.available_space;
    call_back(a);
    lx_discard_pages();
}

// Merges a later page in offset order; true when the action was kept.
bool complete_later_page(LX_ACTION *a)
{
    uint32_t offset = (uint32_t)a->param.list.offset;
    int32_t ret = lx_http_status_result(a);
    if (ret != 0) {
        fail_later_page(a, ret);
        return false;
    }
    // An early page is kept whole, keyed by its offset, until the gap before it closes. Returning
    // true tells complete_page not to free the action.
    if (offset != g_lx.next_offset) {
        PAIR pair = {offset, (uintptr_t)a};
        ret = map_insert_node(&g_lx.page_map, &pair);
        if (ret == 0)
            return true;
        fail_later_page(a, ret);
        return false;
    }
    LX_LIST_PAGE page = {};
    uint32_t count = 0;
    ret = merge_page(a, false, &count, &page);
    // Each round accounts for the page just merged, then looks for its successor among the held
    // ones, so one arrival can release a whole run of waiting pages.
    for (;;) {
        if (ret != 0) {
            fail_later_page(a, ret);
            return false;
        }
        g_lx.pages_expected--;
        g_lx.next_offset += g_lx.page_size;
        // Starts at 0 so that an offset missing from the map ends the loop.
        uintptr_t held = 0;
        map_find_node(&g_lx.page_map, g_lx.next_offset, &held);
        if (held == 0)
            break;
        LX_ACTION *next = reinterpret_cast<LX_ACTION *>(held);
        LX_LIST_PAGE next_page = {};
        ret = merge_page(next, false, &count, &next_page);
        // Taken out of the map before it is freed; otherwise a failed merge would lead
        // fail_later_page to free the same action again through lx_discard_pages.
        map_erase_node(&g_lx.page_map, g_lx.next_offset);
        lx_action_free(next);
    }
    // The offset of the last merged page plus its entries. With pages of 90 and a last page of 10
    // tasks at offset 390, next_offset is 480, and 480 - 90 + 10 gives 400.
    a->res.list.received = (int32_t)(g_lx.next_offset - g_lx.page_size + count);
    if (g_lx.pages_expected == 0) {
        g_lx.list_under_way = 0;
        fill_counts(&a->res.list);
        a->res.list.head.result = 0;
        call_back(a);
        lx_discard_pages();
        lx_save_task_list_info(g_lx.user_id, &g_lx.store);
    }
    return false;
}

// Ends each page transfer: repeats it if allowed, then hands it on by offset, 0 being the first
// page. The action is freed here unless it was held in the map.
void complete_page(LX_ACTION *a)
{
    a->res.head.action_id = (int32_t)a->transfer_id;
    a->res.head.result = a->result;
    if (a->retry && (a->result == -1 || a->result == RETRIED_CODE)) {
        uint32_t id = 0;
        // The repeat is sent with retry 0, so a second failure is final. If it cannot even start,
        // its error takes the place of the transfer's result.
        int ret = send_page(&a->param.list, a->param.list.count, 0, &id);
        if (ret == 0) {
            lx_action_free(a);
            return;
        }
        a->result = ret;
    }
    if (a->param.list.offset == 0) {
        a->res.head.result = a->result;
        complete_first_page(a);
    } else if (a->result != 0) {
        fail_later_page(a, a->result);
    } else if (complete_later_page(a)) {
        return; // held in the page map
    }
    lx_action_free(a);
}

void complete_overdue(LX_ACTION *a)
{
    VAVERI_OVERDUE_LIST_RESULT *r = &a->res.overdue;
    r->head.action_id = (int32_t)a->transfer_id;
    r->head.result = a->result;
    if (a->result == 0) {
        LX_REPLY reply;
        char *owned = nullptr;
        int32_t ret = lx_open_binary_reply(a, true, &reply, &owned);
        if (ret == 0) {
            ret = lx_parse_overdue_list(&reply.body, a->param.overdue.kind, &g_lx.store,
                                        &r->total_count);
            lx_release_reply(&reply, owned);
        }
        r->head.result =
            ret != 0 ? lx_pt_server_errcode_to_em_errcode(ret) : lx_http_status_result(a);
    }
    // Cleared before the callback, so the callback may request the next list straight away.
    g_lx.overdue_under_way = 0;
    if (a->param.overdue.callback)
        a->param.overdue.callback(r);
    lx_action_free(a);
}

} // namespace

void lx_list_init(void)
{
    map_init(&g_lx.page_map, compare_offset);
}

void lx_discard_pages(void)
{
    // Frees only the actions; the nodes stay intact for the iteration and go with map_clear.
    for (MAP_ITERATOR it = map_begin(&g_lx.page_map); it != map_end(&g_lx.page_map);
         it = map_next(&g_lx.page_map, it))
        lx_action_free(reinterpret_cast<LX_ACTION *>(map_pair(it)->value));
    map_clear(&g_lx.page_map);
}

// Grows the page in steps of the first page's size until total / size is at most 5, which keeps a
// long list to a handful of requests.
uint32_t lx_page_size(uint32_t total)
{
    uint32_t size = LX_FIRST_PAGE_COUNT;
    while (total / size > 5)
        size += LX_FIRST_PAGE_COUNT;
    return size;
}

// Returns 0 once a request is sent or the cache has answered. Without a network the callback runs
// before this function returns, with the cache id and OV_ERR_NO_NETWORK as its result.
int lx_get_task_list(const VAVERI_TASK_LIST_PARAM *param, uint32_t *id)
{
    if (!lx_logged_in())
        return -1;
    if (g_lx.list_under_way)
        return GQM_ERR_BUSY;
    if (!lx_net_ok()) {
        lx_load_task_list_info(g_lx.user_id);
        VAVERI_TASK_LIST_RESULT r = {};
        r.head.action_id = VAVERI_ID_FROM_CACHE;
        r.head.user_data = param->user_data;
        r.head.result = OV_ERR_NO_NETWORK;
        r.total_count = (int32_t)g_lx.counter_a;
        r.received = (int32_t)g_lx.counter_b;
        r.total_space = g_lx.total_space;
        r.available_space = g_lx.available_space;
        *id = (uint32_t)VAVERI_ID_FROM_CACHE;
        if (param->callback)
            param->callback(&r);
        return 0;
    }
    // A first page has a fixed size whatever count the caller gave, since the follow-up offsets
    // are reckoned from it.
    int32_t count = param->offset == 0 ? (int32_t)LX_FIRST_PAGE_COUNT : param->count;
    int ret = send_page(param, count, 1, id);
    if (ret == 0) {
        g_lx.list_under_way = 1;
        g_lx.error_reported = 0;
    }
    return ret;
}

int lx_get_overdue_or_deleted_task_list(const VAVERI_OVERDUE_LIST_PARAM *param, uint32_t *id)
{
    if (!lx_logged_in())
        return -1;
    if (!lx_net_ok())
        return OV_ERR_NO_NETWORK;
    if (g_lx.overdue_under_way)
        return GQM_ERR_BUSY;
    if (!param)
        return OV_ERR_INVALID_ARGUMENT;
    if (g_lx.jump_key_length == 0)
        return VAVERI_ERR_NO_JUMP_KEY;
    LX_ACTION *a = nullptr;
    int ret = lx_action_new(LX_ACTION_OVERDUE_LIST, complete_overdue, &a);
    if (ret != 0)
        return ret;
    a->param.overdue = *param;
    a->res.head.user_data = param->user_data;
    a->body_length = lx_build_overdue_list(a->body, param);
    ret = lx_send_action(a, LX_PAUSE_DOWNLOADS, id);
    // Set only after a successful send; a request that failed to start would have no completion to
    // clear it.
    if (ret == 0)
        g_lx.overdue_under_way = 1;
    return ret;
}
