// The mini HTTP entry points of the API and the pause counter of the global
// pipes: while transfers that asked for it run, the downloads' pipes stay
// paused so the engine's own small requests get the bandwidth.
#include "global_connect_manager.h"
#include "gq_api.h"
#include "gq_check.h"
#include "mini_http.h"
#include "task_manager.h"
#include "tm_internal.h"

namespace
{

enum : uint32_t { URL_SIZE = 1024 };

// An unsigned count, so it must not be decremented at zero. start_transfer raises it only once a
// pausing transfer has started, and the resume function below lowers it.
uint32_t g_pause_count; // transfers running with the pipes paused; engine thread

// Lives on http_call's stack and holds only pointers to the caller's request and id. That is
// enough because tm_post_function does not return before the handler has answered.
struct HTTP_CALL {
    TM_CALL head;
    const MINI_HTTP_REQUEST *request;
    uint32_t *transfer_id;
    bool post;
};

struct CLOSE_CALL {
    TM_CALL head;
    uint32_t transfer_id;
};

int start_transfer(const MINI_HTTP_REQUEST *request, uint32_t *id, bool post)
{
    int ret = tm_check_manager();
    if (ret != 0)
        return ret;
    // Zero counts as a request to pause; only a negative resume_flag leaves the pipes running.
    bool pauses = request->resume_flag >= 0;
    if (pauses)
        cm_pause_global_pipes();
    ret = post ? ov_http_post(request, id) : ov_http_get(request, id);
    // Counted only after a successful start. If a third transfer fails while two pausing ones run,
    // the count stays 2 and the pipes stay paused for them.
    if (ret == 0 && pauses)
        ++g_pause_count;
    else if (pauses && g_pause_count == 0)
        cm_resume_global_pipes(); // no transfer will close to resume them
    return ret;
}

void handle_http(TM_CALL *call)
{
    // The cast back works because head is the first member, so both share one address.
    HTTP_CALL *c = reinterpret_cast<HTTP_CALL *>(call);
    tm_finish_call(call, start_transfer(c->request, c->transfer_id, c->post));
}

void handle_close(TM_CALL *call)
{
    int ret = tm_check_manager();
    if (ret == 0)
        ret = ov_http_close(reinterpret_cast<CLOSE_CALL *>(call)->transfer_id);
    tm_finish_call(call, ret);
}

void handle_clear(TM_CALL *call)
{
    int ret = tm_check_manager();
    if (ret == 0)
        ret = ov_http_clear();
    tm_finish_call(call, ret);
}

int http_call(const MINI_HTTP_REQUEST *request, uint32_t *transfer_id, bool post)
{
    int ret = gq_common_check();
    if (ret != 0)
        return ret;
    // Checked on the caller's thread, before anything is posted. The longest accepted URL has 1023
    // characters, which leaves room for a terminator in URL_SIZE bytes.
    if (!request || !request->url || request->url_length == 0 || request->url_length >= URL_SIZE ||
        !request->callback || !transfer_id)
        return TM_ERR_BAD_ARGUMENT;
    HTTP_CALL call = {};
    call.head.handler = handle_http;
    call.request = request;
    call.transfer_id = transfer_id;
    call.post = post;
    return tm_post_function(&call.head);
}

} // namespace

void tm_mini_http_reset(void)
{
    g_pause_count = 0;
}

void tm_resume_global_pipes_after_close_mini_http(void)
{
    if (g_pause_count == 0)
        return;
    // With two counted transfers the first close takes 2 to 1 and the pipes stay paused; the
    // second reaches 0 and resumes them.
    if (--g_pause_count == 0)
        cm_resume_global_pipes();
}

int gq_http_get(const MINI_HTTP_REQUEST *request, uint32_t *transfer_id)
{
    return http_call(request, transfer_id, false);
}

int gq_http_post(const MINI_HTTP_REQUEST *request, uint32_t *transfer_id)
{
    return http_call(request, transfer_id, true);
}

int gq_http_close(uint32_t transfer_id)
{
    int ret = gq_common_check();
    if (ret != 0)
        return ret;
    if (transfer_id == 0)
        return TM_ERR_BAD_ARGUMENT;
    CLOSE_CALL call = {};
    call.head.handler = handle_close;
    call.transfer_id = transfer_id;
    return tm_post_function(&call.head);
}

void gq_http_clear(void)
{
    if (gq_common_check() != 0)
        return;
    // The caller still waits for the handler, but the result is dropped because the function
    // returns nothing.
    TM_CALL call = {};
    call.handler = handle_clear;
    tm_post_function(&call);
}
