// Handlers of the gqm_ calls that change settings (and push them to the
// core when it runs), the product table, and the other handlers that the
// manager itself answers. Args as the gqm_ call, in order.
#pragma once

#include <cstdint>

#include "em_frame.h"

void em_set_download_path(EM_CALL *call);         // folder, length
void em_set_task_auto_start(EM_CALL *call);       // flag
void em_set_max_tasks(EM_CALL *call);             // count
void em_get_max_tasks(EM_CALL *call);             // out count
void em_set_download_limit_speed(EM_CALL *call);  // limit; not waited for
void em_set_default_encoding_mode(EM_CALL *call); // mode; not waited for
void em_set_ui_version(EM_CALL *call);            // version text, product id, partner id
void em_get_peerid(EM_CALL *call);                // out 17-byte buffer
// Any thread: the business type of a product id, 0 when unknown.
int32_t em_get_business_type(int32_t product_id);

void em_extract_ed2k_url(EM_CALL *call);    // link, out record
void em_query_shub_by_url(EM_CALL *call);   // request, callback
void em_start_search_server(EM_CALL *call); // request
void em_stop_search_server(EM_CALL *call);
void em_reporter_mobile_user_action_to_file(EM_CALL *call); // kind, value, data, length
void em_get_torrent_seed_info(EM_CALL *call);     // path, encoding mode, out record pointer
void em_release_torrent_seed_info(EM_CALL *call); // record
