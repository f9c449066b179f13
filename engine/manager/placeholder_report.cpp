// Stand-in for the statistics reports until they are built: nothing is
// queued, and a report asked for fails with GQM_ERR_NOT_BUILT.
#include "em_report.h"
#include "gqm_api.h"

void em_report_scheduler(void) {}

void em_report_uninit(void) {}

void em_http_report(EM_CALL *call)
{
    em_finish_call(call, GQM_ERR_NOT_BUILT);
}

void em_http_report_by_url(EM_CALL *call)
{
    em_finish_call(call, GQM_ERR_NOT_BUILT);
}
