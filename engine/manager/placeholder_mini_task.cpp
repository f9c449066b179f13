// Stand-in for the mini tasks until they are built: a file transfer asked
// for is taken, then fails on the manager thread the way a transfer to an
// unreachable server would: its callback gets the finished event with -1.
#include "gqm_api.h"
#include "mini_task.h"
#include "ov_mem.h"

namespace
{

enum : int32_t { MINI_EVENT_FINISHED = 5, MINI_RESULT_FAILED = -1 };

struct FAILED_TRANSFER {
    GQM_HTTP_FILE_EVENT event;
    gqm_http_file_callback callback;
};

uint32_t g_next_transfer_id; // manager thread only

int32_t deliver_failure(const MSG_INFO *info, int32_t, int32_t, uint32_t, uint32_t)
{
    FAILED_TRANSFER *transfer = static_cast<FAILED_TRANSFER *>(info->params);
    transfer->callback(&transfer->event);
    ov_free(transfer);
    return 0;
}

} // namespace

int init_mini_task_module(void)
{
    return 0;
}

int uninit_mini_task_module(void)
{
    return 0;
}

void mini_clear(void) {}

void em_http_get_file(EM_CALL *call)
{
    const GQM_HTTP_GET_FILE *request = reinterpret_cast<const GQM_HTTP_GET_FILE *>(call->arg[0]);
    void *mem = nullptr;
    int ret = ov_malloc(sizeof(FAILED_TRANSFER), &mem);
    if (ret == 0) {
        FAILED_TRANSFER *transfer = static_cast<FAILED_TRANSFER *>(mem);
        transfer->event = {};
        transfer->event.transfer_id = ++g_next_transfer_id;
        transfer->event.user_data = request->user_data;
        transfer->event.type = MINI_EVENT_FINISHED;
        transfer->event.result = MINI_RESULT_FAILED;
        transfer->callback = request->callback;
        MSG_INFO info = {};
        info.kind = 2;
        info.params = transfer;
        ret = em_post_message(&info, deliver_failure, 1, 0, nullptr);
        if (ret == 0)
            *reinterpret_cast<uint32_t *>(call->arg[1]) = transfer->event.transfer_id;
        else
            ov_free(transfer);
    }
    em_finish_call(call, ret);
}

void em_http_cancel(EM_CALL *call)
{
    em_finish_call(call, 0); // unknown transfer: nothing to cancel
}
