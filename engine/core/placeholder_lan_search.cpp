// Placeholder: the LAN server search is not built yet, and no share server
// answers. A search is taken and finishes on a later turn of the engine
// thread without a host found, as on a network where nobody answers.
#include "asyn_frame.h"
#include "lan_server_search.h"

namespace
{

enum SEARCH_STATE : uint32_t { IDLE = 0, SEARCHING = 1, FINISHED = 2 };

SEARCH_STATE g_state; // engine thread
lan_search_finished_fn g_finished;
uint32_t g_timer;

int32_t finish_search(const MSG_INFO *, int32_t result, int32_t, uint32_t, uint32_t)
{
    if (result == MSG_RESULT_CANCELLED || g_state != SEARCHING)
        return 0;
    g_state = FINISHED;
    g_finished(0);
    return 0;
}

int start_search(const LAN_SEARCH_REQUEST *request)
{
    if (!request || !request->found || !request->finished)
        return LAN_SEARCH_ERR_NO_CALLBACK;
    if (g_state == SEARCHING)
        return LAN_SEARCH_ERR_BUSY;
    g_finished = request->finished;
    int ret = start_timer(finish_search, 1, 0, 0, 0, &g_timer);
    if (ret == 0)
        g_state = SEARCHING;
    return ret;
}

} // namespace

void http_server_start_search_server(TM_CALL *call)
{
    tm_finish_call(call, start_search(reinterpret_cast<LAN_SEARCH_CALL *>(call)->request));
}

void http_server_stop_search_server(TM_CALL *call)
{
    if (g_state == SEARCHING)
        cancel_timer(g_timer);
    g_state = IDLE;
    tm_finish_call(call, 0);
}

int force_close_http_server_module_res(void)
{
    g_state = IDLE;
    return 0;
}
