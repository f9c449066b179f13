// The XML replies of the service's "VaveriProtocol": the files of a BT task
// ("getbtlist_resp") and the play URLs of a transcoded file
// ("getplayurl_resp"). Replies are outside input: every value is bounded by
// its field, and a missing root, a wrong command id or an empty required
// attribute stops the reading with an error.
#pragma once

#include <cstdint>

#include "lx_task_store.h"
#include "vaveri_records.h"

enum : uint32_t {
    // Fragment lists longer than this are refused (1025, as when they cannot
    // be allocated).
    LX_MAX_FRAGMENTS = 4096,
};

// What a reading found besides the records: the reply's "result" attribute
// (status) and the first error (error), both 0 when there were none.
struct LX_XML_OUTCOME {
    int32_t status;
    int32_t error;
};

// Reads the file list of the task into its sub-file map in store (dropped
// when the task is no longer there); the reader's own result (0 when the
// document parsed).
struct LX_BT_LIST_NUMBERS {
    int32_t total_number;
    int32_t list_number;
};
int lx_read_bt_file_list(const char *path, LX_TASK_STORE *store, uint64_t task_id,
                         LX_BT_LIST_NUMBERS *numbers, LX_XML_OUTCOME *outcome);

// Reads the play URLs for a video type into result (slots, video length,
// fragments: an ov_malloc array the caller frees).
int lx_read_vod_url(const char *path, uint32_t video_type, VAVERI_VOD_URL_RESULT *result,
                    LX_XML_OUTCOME *outcome);
