/*
 * Puts a start of the core engine in front of the requests that need it running. Each wrapper asks
 * igq_ensure_running first and, on 0, passes its arguments unchanged to the gq_ function of the
 * same name and returns that function's result. When the start fails, its error comes back at once
 * and the core function is not called, so out parameters stay as the caller left them. No state is
 * kept here: whether the core runs is asked again on each call, so a core that has stopped is
 * started by the next request.
 */
#include "igq_bridge.h"

#include "em_main.h"

int igq_ensure_running(void)
{
    // The usual path once the core is up, costing one test per request.
    if (em_is_gq_running())
        return 0;
    int ret = em_start_gq();
    // Only a start error is translated, so that OV_ERR_INTERNAL does not leave the bridge from
    // here. Errors of the core calls themselves are passed on as they are.
    return ret == OV_ERR_INTERNAL ? OV_ERR_GENERIC : ret;
}

// Every call here starts the core first.
#define IGQ_STARTING(call)                                                                         \
    int ret = igq_ensure_running();                                                                \
    return ret != 0 ? ret : (call)

int igq_create_new_task_by_url(const char *url, uint32_t url_length, const char *referrer,
                               uint32_t referrer_length, const char *cookie, uint32_t cookie_length,
                               const char *folder, uint32_t folder_length, const char *name,
                               uint32_t name_length, uint32_t *task_id)
{
    // The macro declares ret and returns, so it has to be the whole body of its function. The core
    // call sits in the last branch of the conditional, which is why it is not evaluated after a
    // failed start.
    IGQ_STARTING(gq_create_new_task_by_url(url, url_length, referrer, referrer_length, cookie,
                                           cookie_length, folder, folder_length, name, name_length,
                                           task_id));
}

int igq_create_continue_task_by_url(const char *url, uint32_t url_length, const char *referrer,
                                    uint32_t referrer_length, const char *cookie,
                                    uint32_t cookie_length, const char *folder,
                                    uint32_t folder_length, const char *name, uint32_t name_length,
                                    uint32_t *task_id)
{
    IGQ_STARTING(gq_create_continue_task_by_url(url, url_length, referrer, referrer_length, cookie,
                                                cookie_length, folder, folder_length, name,
                                                name_length, task_id));
}

int igq_create_new_task_by_tcid(const uint8_t *cid, uint64_t file_size, const char *name,
                                uint32_t name_length, const char *folder, uint32_t folder_length,
                                uint32_t *task_id)
{
    IGQ_STARTING(gq_create_new_task_by_tcid(cid, file_size, name, name_length, folder,
                                            folder_length, task_id));
}

int igq_create_continue_task_by_tcid(const uint8_t *cid, const char *name, uint32_t name_length,
                                     const char *folder, uint32_t folder_length, uint32_t *task_id)
{
    // No file size is passed here, unlike in the two other calls that take a cid.
    IGQ_STARTING(
        gq_create_continue_task_by_tcid(cid, name, name_length, folder, folder_length, task_id));
}

int igq_create_task_by_tcid_file_size_gcid(const uint8_t *cid, uint64_t file_size,
                                           const uint8_t *gcid, const char *name,
                                           uint32_t name_length, const char *folder,
                                           uint32_t folder_length, uint32_t *task_id)
{
    // cid and gcid have the same type, so swapping them would still compile; the file size between
    // them marks the order.
    IGQ_STARTING(gq_create_task_by_tcid_file_size_gcid(cid, file_size, gcid, name, name_length,
                                                       folder, folder_length, task_id));
}

int igq_create_bt_task(const char *torrent_path, uint32_t path_length, const char *folder,
                       uint32_t folder_length, const uint32_t *file_indexes, uint32_t index_count,
                       uint32_t encoding_mode, uint32_t *task_id)
{
    IGQ_STARTING(gq_create_bt_task(torrent_path, path_length, folder, folder_length, file_indexes,
                                   index_count, encoding_mode, task_id));
}

int igq_create_magnet_task(const char *link, uint32_t link_length, const char *folder,
                           uint32_t folder_length, uint32_t encoding_mode, uint32_t *task_id)
{
    IGQ_STARTING(
        gq_create_magnet_task(link, link_length, folder, folder_length, encoding_mode, task_id));
}

int igq_create_emule_task(const char *link, uint32_t link_length, const char *folder,
                          uint32_t folder_length, const char *name, uint32_t name_length,
                          uint32_t *task_id)
{
    IGQ_STARTING(
        gq_create_emule_task(link, link_length, folder, folder_length, name, name_length, task_id));
}

int igq_extract_ed2k_url(const char *link, GQ_ED2K_LINK_INFO *info)
{
    // Reading a link creates no task, yet it goes through the same gate and can therefore return a
    // start error.
    IGQ_STARTING(gq_extract_ed2k_url(link, info));
}

int igq_reporter_mobile_user_action_to_file(void)
{
    IGQ_STARTING(gq_reporter_mobile_user_action_to_file());
}

int igq_http_get(const MINI_HTTP_REQUEST *request, uint32_t *transfer_id)
{
    // The transfer_id handed out here and by igq_http_post is what igq_http_close takes, and
    // closing does not start the core.
    IGQ_STARTING(gq_http_get(request, transfer_id));
}

int igq_http_post(const MINI_HTTP_REQUEST *request, uint32_t *transfer_id)
{
    IGQ_STARTING(gq_http_post(request, transfer_id));
}

int igq_start_search_server(const LAN_SEARCH_REQUEST *request)
{
    IGQ_STARTING(gq_start_search_server(request));
}

int igq_query_shub_by_url(GQ_SHUB_REQUEST *request, uintptr_t *handle)
{
    // The handle is a uintptr_t, not a 32-bit id like those of the tasks and transfers, so it must
    // not be stored in a uint32_t.
    IGQ_STARTING(gq_query_shub_by_url(request, handle));
}
