// The requests that travel as gzip-packed XML documents to the cloud-play
// interface host: the files of a BT task and the play URLs of a file.
#pragma once

#include <cstdint>

#include "vaveri_records.h"

// -1 without a login, 1726 without the network, 102434 for a task not in the
// store. With a callback and files stored, the answer comes from the store at
// once (action id 0x7FFFFFFF) and no id is written.
int lx_get_bt_task_file_list(const VAVERI_BT_FILE_LIST_PARAM *param, uint32_t *id);
// -1 without a login, 1726 without the network.
int lx_get_vod_url(const VAVERI_VOD_URL_PARAM *param, uint32_t *id);

// The documents as sent (before packing); the user's texts are escaped for
// XML attribute values. The length written, 0 when it does not fit.
uint32_t lx_bt_file_list_document(const VAVERI_BT_FILE_LIST_PARAM *param, char *out, uint32_t size);
uint32_t lx_vod_url_document(const VAVERI_VOD_URL_PARAM *param, char *out, uint32_t size);
