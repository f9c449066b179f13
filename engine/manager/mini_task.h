// Mini tasks: small HTTP transfers the manager runs through the core's mini
// HTTP client for the application (gqm_http_get_file) and the member client.
#pragma once

#include "em_frame.h"

int init_mini_task_module(void);
int uninit_mini_task_module(void);
// Delivers and frees every transfer (unfinished ones with result -1).
void mini_clear(void);

void em_http_get_file(EM_CALL *call); // GQM_HTTP_GET_FILE, out transfer id
void em_http_cancel(EM_CALL *call);   // transfer id
