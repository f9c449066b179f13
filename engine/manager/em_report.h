// Statistics reports sent as GETs through the mini HTTP client. A report
// that cannot be started waits in the tree "report.data" and leaves it at
// most eight a tick; a started report that fails is tried once more, then
// dropped. The statistics host is the setting "report.host" (empty by
// default: reports then wait) and its port "report.port" (8090).
#pragma once

#include <cstdint>

#include "em_frame.h"

enum : uint32_t {
    EM_REPORT_URL_SIZE = 1024,
    EM_REPORT_PER_TICK = 8,
    EM_REPORT_TREE_MAX = 1024, // waiting reports kept; the oldest gives way
    EM_REPORT_DEFAULT_PORT = 8090,
};

// Each scheduler tick: the queue pass, then waiting reports from the tree.
void em_report_scheduler(void);
// Manager stop: drops every queued report without sending it and closes the
// tree; the reports waiting in it stay for the next start.
void em_report_uninit(void);

// Manager thread. 1624 for a query or URL of 1024 bytes or more; a report
// that cannot be started is stored, not failed.
int em_http_report_impl(const char *query, uint32_t length);
int em_http_gqm_inner_report(const char *u_value, const char *query);
void em_http_report_handle_action_list(int32_t drop_all);
void em_http_report_from_file(void);
// The report tree's id, opening it when needed (0 when it cannot be opened).
uint32_t em_http_report_get_tree_id(void);

void em_http_report(EM_CALL *call);        // query, length
void em_http_report_by_url(EM_CALL *call); // URL, length
