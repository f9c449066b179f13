// Statistics reports sent through the mini HTTP client, with the waiting
// ones kept in the report tree.
#pragma once

#include "em_frame.h"

// Sends the queued reports (each second).
void em_report_scheduler(void);
// Closes the report tree and drops every queued report.
void em_report_uninit(void);

void em_http_report(EM_CALL *call);        // query, length
void em_http_report_by_url(EM_CALL *call); // URL, length
