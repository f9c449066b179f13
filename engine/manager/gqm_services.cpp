// The API calls of reports, hub queries, mini HTTP transfers, LAN search and
// the two service clients.
#include <cstring>

#include "em_config.h"
#include "em_link.h"
#include "em_report.h"
#include "gqm_api.h"
#include "gqm_call.h"
#include "member_client.h"
#include "mini_task.h"
#include "ov_string.h"
#include "vaveri_client.h"

namespace
{

// Carries the calls for reports, hub queries, HTTP transfers, LAN search and the two service
// clients to their handlers. Most calls go through checked(), which looks at the manager's state,
// then at the call's own argument test, and then posts through gqm_call, whose answer goes back to
// the caller unchanged. The calls that return text have the handler fill a static buffer and give
// its address. The two URL classifiers run directly on the caller's thread and need no initialised
// manager.
enum : uint32_t {
    // The MIN_ values are the smallest lengths accepted: a report query of 35 characters is
    // refused, one of 36 passes.
    MIN_REPORT_QUERY = 36,
    MIN_REPORT_URL = 16,
    MIN_FILE_URL = 9,
    MIN_PAGE_URL = 9,
    MIN_CLASSIFIED_URL = 10,
    MAX_VAVERI_STATE = 128,
    // Only the buffer's address goes to vaveri_get_cookie, so this size must change together with
    // what that handler writes.
    COOKIE_SIZE = 1024,
    PICTURE_PATH_SIZE = 1024,
};

// The checks, then the call when its own argument test passes.
template <typename... A> int checked(bool args_ok, em_call_fn handler, A... args)
{
    // The state wins over the arguments: before gqm_init a bad argument still gives -1. The
    // caller's test has already been evaluated by then, so it must check a pointer before reading
    // through it.
    int ret = gqm_check_init_and_critical();
    if (ret == 0 && !args_ok)
        ret = OV_ERR_INVALID_ARGUMENT;
    // gqm_call makes the common checks once more, because it is also used without this helper.
    return ret != 0 ? ret : gqm_call(handler, args...);
}

} // namespace

int gqm_reporter_mobile_user_action_to_file(uint32_t kind, uint32_t value, const void *data,
                                            uint32_t length)
{
    // Null data is accepted only together with length 0.
    return checked(data || length == 0, em_reporter_mobile_user_action_to_file, kind, value, data,
                   length);
}

int gqm_http_report(const char *query, uint32_t length)
{
    return checked(query && length >= MIN_REPORT_QUERY, em_http_report, query, length);
}

int gqm_http_report_by_url(const char *url, uint32_t length)
{
    return checked(url && length >= MIN_REPORT_URL, em_http_report_by_url, url, length);
}

int gqm_query_shub_by_url(GQ_SHUB_REQUEST *request, gq_shub_callback callback)
{
    // Only initialisation is tested here; a critical error is found later by gqm_call. So, unlike
    // in checked(), a bad argument is reported ahead of a critical error.
    if (!gqm_is_initialized())
        return OV_ERR_GENERIC;
    if (!request || !request->url || !callback)
        return OV_ERR_INVALID_ARGUMENT;
    return gqm_call(em_query_shub_by_url, request, callback);
}

int gqm_http_get_file(const GQM_HTTP_GET_FILE *request, uint32_t *transfer_id)
{
    if (!gqm_is_initialized())
        return OV_ERR_GENERIC;
    // The paths are arrays inside the request, so they can't be null; an empty one shows as length
    // 0 or a zero first character, and either is refused.
    if (!request || !transfer_id || !request->url || request->url_length < MIN_FILE_URL ||
        request->folder_path_length == 0 || request->file_name_length == 0 ||
        !request->folder_path[0] || !request->file_name[0] || !request->callback)
        return OV_ERR_INVALID_ARGUMENT;
    // Only the addresses are carried. The caller waits for the answer, which keeps the request and
    // transfer_id in place while the handler runs.
    return gqm_call(em_http_get_file, request, transfer_id);
}

int gqm_http_cancel(uint32_t transfer_id)
{
    return checked(true, em_http_cancel, transfer_id);
}

int gqm_start_search_server(const LAN_SEARCH_REQUEST *request)
{
    return checked(true, em_start_search_server, request);
}

int gqm_stop_search_server(void)
{
    return checked(true, em_stop_search_server);
}

// ---- offline-download client ---------------------------------------------------------------

int gqm_vaveri_login(const void *login, uint32_t *request_id)
{
    return checked(login && request_id, vaveri_login, login, request_id);
}

int gqm_vaveri_has_list_cache(uint64_t user_id, int32_t *flag)
{
    return checked(user_id != 0 && flag, vaveri_has_list_cache, user_id, flag);
}

int gqm_vaveri_get_task_list(const void *request, void *out)
{
    return checked(request && out, vaveri_get_task_list, request, out);
}

int gqm_vaveri_get_overdue_or_deleted_task_list(const void *request, void *out)
{
    return checked(request && out, vaveri_get_overdue_or_deleted_task_list, request, out);
}

int gqm_vaveri_get_bt_task_file_list(const void *request, void *out)
{
    return checked(request && out, vaveri_get_bt_task_file_list, request, out);
}

int gqm_vaveri_get_vod_url(const void *request, void *out)
{
    return checked(request && out, vaveri_get_vod_url, request, out);
}

int gqm_vaveri_create_task(const void *request, void *out)
{
    return checked(request && out, vaveri_create_task, request, out);
}

int gqm_vaveri_create_bt_task(const void *request, void *out)
{
    return checked(request && out, vaveri_create_bt_task, request, out);
}

int gqm_vaveri_get_downloadable_url_info(uint32_t link_id, void *out)
{
    return checked(link_id != 0 && out, vaveri_get_downloadable_url_info, link_id, out);
}

int gqm_vaveri_get_task_ids_by_state(uint32_t state, uint64_t *ids, uint32_t *count)
{
    // State 128 still passes and 129 is refused. ids is not tested, so a null one reaches the
    // handler.
    return checked(count && state <= MAX_VAVERI_STATE, vaveri_get_task_ids_by_state, state, ids,
                   count);
}

int gqm_vaveri_get_task_info(uint64_t task_id, void *out)
{
    return checked(task_id != 0 && out, vaveri_get_task_info, task_id, out);
}

int gqm_vaveri_get_bt_sub_file_ids_by_state(uint64_t task_id, uint32_t state, uint64_t *ids,
                                            uint32_t *count)
{
    // Neither state nor ids is tested here; both reach the handler as given.
    return checked(task_id != 0 && count, vaveri_get_bt_sub_file_ids, task_id, state, ids, count);
}

int gqm_vaveri_get_bt_sub_file_info(uint64_t task_id, uint64_t file_id, void *out)
{
    return checked(task_id != 0 && out, vaveri_get_bt_sub_file_info, task_id, file_id, out);
}

int gqm_vaveri_query_bt_task_info(const uint64_t *ids, uint32_t count, void *out,
                                  gqm_service_callback callback, void *user_data)
{
    // user_data must not be null, even for a callback that has no use for it. count and out go on
    // untested.
    return checked(ids && callback && user_data, vaveri_query_bt_task_info, ids, count, out,
                   callback, user_data);
}

int gqm_vaveri_create_task_again(uint64_t task_id, void *record, gqm_service_callback callback,
                                 void *user_data)
{
    // A null record is let through to the handler; only the id, the callback and user_data are
    // required.
    return checked(task_id != 0 && callback && user_data, vaveri_create_task_again, task_id, record,
                   callback, user_data);
}

int gqm_vaveri_delete_task(uint64_t task_id, void *record, gqm_service_callback callback,
                           void *user_data)
{
    return checked(task_id != 0 && callback && user_data, vaveri_delete_task, task_id, record,
                   callback, user_data);
}

int gqm_vaveri_delete_overdue_task(uint64_t task_id, void *record, gqm_service_callback callback,
                                   void *user_data)
{
    return checked(task_id != 0 && callback && user_data, vaveri_delete_overdue_task, task_id,
                   record, callback, user_data);
}

int gqm_vaveri_delay_task(uint64_t task_id, void *record, gqm_service_callback callback,
                          void *user_data)
{
    return checked(task_id != 0 && callback && user_data, vaveri_delay_task, task_id, record,
                   callback, user_data);
}

int gqm_vaveri_take_off_flux_from_high_speed(uint64_t task_id, uint64_t size, void *out,
                                             gqm_service_callback callback, void *user_data)
{
    return checked(task_id != 0 && callback && user_data, vaveri_take_off_flux_from_high_speed,
                   task_id, size, out, callback, user_data);
}

int gqm_vaveri_get_task_id_by_eigenvalue(const void *eigenvalue, uint64_t *task_id)
{
    return checked(eigenvalue && task_id, vaveri_get_task_id_by_eigenvalue, eigenvalue, task_id);
}

const char *gqm_vaveri_get_cookie(void)
{
    // Static, so the pointer stays valid after the return; the next call overwrites the text, so
    // callers that keep it must copy it.
    static char cookie[COOKIE_SIZE];
    // Cleared first, so that a handler that succeeds without writing gives null and not the cookie
    // of an earlier call.
    cookie[0] = '\0';
    // Every failure, the common checks included, ends as null; the status code is lost.
    return gqm_call(vaveri_get_cookie, cookie) == 0 && cookie[0] ? cookie : nullptr;
}

int gqm_vaveri_cancel(uint32_t request_id)
{
    return checked(request_id != 0, vaveri_cancel, request_id);
}

int gqm_vaveri_logout(void)
{
    return checked(true, vaveri_logout);
}

int gqm_vaveri_get_downloadable_url_from_webpage(const char *url, uintptr_t user_data,
                                                 vaveri_webpage_callback callback,
                                                 uint32_t *action_id)
{
    // The length is taken before checked() runs, so url is read even when the manager is not
    // initialised. callback is not tested, and user_data may be 0 here.
    return checked(ov_strlen(url) >= MIN_PAGE_URL && action_id,
                   vaveri_get_downloadable_url_from_webpage, url, user_data, callback, action_id);
}

int gqm_vaveri_get_downloadable_url_ids(const char *url, uint32_t *ids, uint32_t *count)
{
    return checked(ov_strlen(url) >= MIN_PAGE_URL && count, vaveri_get_downloadable_url_ids, url,
                   ids, count);
}

int32_t gqm_vaveri_is_url_downloadable(const char *url)
{
    return ov_strlen(url) < MIN_CLASSIFIED_URL ? 0 : em_is_url_downloadable(url);
}

int32_t gqm_vaveri_get_url_type(const char *url)
{
    if (ov_strlen(url) < MIN_CLASSIFIED_URL)
        return EM_URL_NONE;
    int32_t type = em_get_url_type(url);
    // Types from EM_URL_RELATIVE_FILE upwards are hidden from callers, so the order of that
    // enumeration matters: a new type placed after it would be reported as EM_URL_NONE.
    return type >= EM_URL_RELATIVE_FILE ? EM_URL_NONE : type;
}

// ---- member client -------------------------------------------------------------------------

int gqm_member_set_callback_func(gqm_service_callback callback)
{
    // Null is refused, so a callback can be replaced through this call but not removed.
    return checked(callback != nullptr, member_set_callback, callback);
}

int gqm_member_login(const char *user_name, const char *password)
{
    // Only null is refused; empty strings go on to the handler.
    return checked(user_name && password, member_login, user_name, password);
}

int gqm_member_sessionid_login(const char *session, uint64_t user_id)
{
    return checked(session && user_id != 0, member_sessionid_login, session, user_id);
}

int gqm_member_logout(void)
{
    return checked(true, member_logout);
}

int gqm_member_keepalive(void)
{
    return checked(true, member_keepalive_server);
}

int gqm_member_get_info(tagGQM_MEMBER_INFO *info)
{
    return checked(info != nullptr, member_get_info, info);
}

const char *gqm_member_get_picture(void)
{
    static char path[PICTURE_PATH_SIZE];
    // As with the cookie, clearing keeps an earlier path from being returned when nothing is
    // written.
    path[0] = '\0';
    return gqm_call(member_get_picture_filepath, path) == 0 && path[0] ? path : nullptr;
}
