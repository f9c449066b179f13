// Placeholder: the mini HTTP client is not built yet, and no server is
// reachable. A request whose URL parses is taken and fails on a later turn
// of the engine thread with one finished event of result -1, as a server
// that never answers would; one whose URL does not parse is refused at once.
#include "asyn_frame.h"
#include "mini_http.h"
#include "ov_list.h"
#include "ov_url.h"
#include "task_manager.h"

namespace
{

struct TRANSFER {
    uint32_t id;
    MINI_HTTP_REQUEST request;
    uint32_t timer;
};

LIST g_transfers; // TRANSFER pointers; engine thread
bool g_ready;
uint32_t g_last_id;
MINI_HTTP_HEADER g_header;

// Ends the transfer: gives back held caller memory, then the finished event.
void close_transfer(TRANSFER *transfer)
{
    MINI_HTTP_EVENT event = {};
    event.transfer_id = transfer->id;
    event.user_data = transfer->request.user_data;
    if (transfer->request.recv_buffer) {
        event.type = MINI_HTTP_DATA;
        event.buffer = transfer->request.recv_buffer;
        transfer->request.callback(&event);
    }
    event.type = MINI_HTTP_FINISHED;
    event.buffer = nullptr;
    event.result = -1;
    transfer->request.callback(&event);
    if (transfer->request.resume_flag >= 0)
        tm_resume_global_pipes_after_close_mini_http();
    delete transfer;
}

TRANSFER *take(uint32_t id)
{
    for (LIST_ITERATOR it = list_begin(&g_transfers); it != list_end(&g_transfers);
         it = list_next(it)) {
        TRANSFER *transfer = reinterpret_cast<TRANSFER *>(it->data);
        if (transfer->id == id) {
            list_erase(&g_transfers, it);
            return transfer;
        }
    }
    return nullptr;
}

int32_t fail_transfer(const MSG_INFO *info, int32_t result, int32_t, uint32_t, uint32_t)
{
    if (result == MSG_RESULT_CANCELLED)
        return 0;
    TRANSFER *transfer = take(static_cast<uint32_t>(info->user_data));
    if (transfer)
        close_transfer(transfer);
    return 0;
}

int start(const MINI_HTTP_REQUEST *request, uint32_t *id)
{
    if (!g_ready)
        return OV_ERR_GENERIC;
    URL_OBJECT url;
    int ret = ov_url_to_object(request->url, request->url_length, &url);
    if (ret != 0)
        return ret;
    uint32_t next = g_last_id >= 0xFFFFFFFEu ? 1 : g_last_id + 1;
    TRANSFER *transfer = new TRANSFER{next, *request, 0};
    ret = list_push(&g_transfers, reinterpret_cast<uintptr_t>(transfer));
    if (ret == 0)
        ret = start_timer(fail_transfer, 1, 0, 0, next, &transfer->timer);
    if (ret != 0) {
        take(next);
        delete transfer;
        return ret;
    }
    g_last_id = next;
    *id = next;
    return 0;
}

} // namespace

int init_mini_http(void)
{
    list_init(&g_transfers);
    g_last_id = 0;
    g_ready = true;
    return 0;
}

int uninit_mini_http(void)
{
    ov_http_clear();
    g_ready = false;
    return 0;
}

int ov_http_get(const MINI_HTTP_REQUEST *request, uint32_t *id)
{
    return start(request, id);
}

int ov_http_post(const MINI_HTTP_REQUEST *request, uint32_t *id)
{
    return start(request, id);
}

int ov_http_close(uint32_t id)
{
    TRANSFER *transfer = take(id);
    if (!transfer)
        return OV_ERR_GENERIC;
    cancel_timer(transfer->timer);
    close_transfer(transfer);
    return 0;
}

int ov_http_clear(void)
{
    uintptr_t value = 0;
    while (list_pop(&g_transfers, &value) == 0 && value) {
        TRANSFER *transfer = reinterpret_cast<TRANSFER *>(value);
        cancel_timer(transfer->timer);
        close_transfer(transfer);
    }
    return 0;
}

const MINI_HTTP_HEADER *mini_http_get_header(void)
{
    return &g_header;
}

// No transfer runs over a pipe here: no body to send, nobody to tell.
int mini_http_get_post_data(HTTP_DATA_PIPE *, const char **body, uint32_t *length)
{
    *body = nullptr;
    *length = 0;
    return 0;
}

int mini_http_notify_sent_data(HTTP_DATA_PIPE *, uint32_t, uint32_t *complete)
{
    *complete = 1;
    return 0;
}

int mini_http_set_header(HTTP_DATA_PIPE *, const HTTP_RESPONSE_HEADER *, uint32_t)
{
    return 0;
}
