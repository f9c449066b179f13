// The offline-download client's requests not built yet: each fails with
// GQM_ERR_NOT_BUILT.
#include "gqm_api.h"
#include "vaveri_client.h"

namespace
{

// Handlers that share the engine's EM_CALL form end here without reading an argument, so a request
// gets the same code whether its input is good or bad. The call is finished before the handler
// returns, and nothing is kept for a later answer.
void not_built(EM_CALL *call)
{
    em_finish_call(call, GQM_ERR_NOT_BUILT);
}

} // namespace

void vaveri_get_bt_task_file_list(EM_CALL *call)
{
    not_built(call);
}

void vaveri_query_bt_task_info(EM_CALL *call)
{
    not_built(call);
}

void vaveri_get_vod_url(EM_CALL *call)
{
    not_built(call);
}

void vaveri_create_task_again(EM_CALL *call)
{
    not_built(call);
}

void vaveri_create_bt_task(EM_CALL *call)
{
    not_built(call);
}

void vaveri_take_off_flux_from_high_speed(EM_CALL *call)
{
    not_built(call);
}

void vaveri_get_downloadable_url_from_webpage(EM_CALL *call)
{
    not_built(call);
}

void vaveri_get_downloadable_url_ids(EM_CALL *call)
{
    not_built(call);
}

void vaveri_get_downloadable_url_info(EM_CALL *call)
{
    not_built(call);
}
