// The offline service's XML: BT file-list and play-URL replies (into a store
// holding the task they name) and both detection configuration files, over
// the same bytes.
#include <cstdint>
#include <cstring>

#include "em_detect_rule.h"
#include "lx_detect_config.h"
#include "lx_fuzz_host.h"
#include "lx_xml_replies.h"
#include "ov_mem.h"

namespace
{

// Set on the stored task and passed to the file list reader, so that its lookup can find the task.
const uint64_t TASK_ID = 9;

void add_bt_task(void)
{
    LX_TASK *task = nullptr;
    if (lx_task_new(&task) != 0)
        return;
    task->info.task_id = TASK_ID;
    task->info.task_type = VAVERI_TYPE_BT;
    // Once added, the task belongs to the store and goes with lx_store_clear; if adding fails it
    // is still ours to free.
    if (lx_store_add(&g_lx.store, task) != 0)
        lx_task_free(task);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = lx_fuzz_init();
    (void)ready;
    if (size > 65536)
        return 0;
    // The readers take a path, not bytes, so the input goes through a scratch file that all of
    // them reopen.
    std::string path = fuzz_write_file("lx_reply.xml", data, size);
    add_bt_task();
    LX_BT_LIST_NUMBERS numbers = {};
    LX_XML_OUTCOME outcome = {};
    lx_read_bt_file_list(path.c_str(), &g_lx.store, TASK_ID, &numbers, &outcome);
    for (uint32_t type : {VAVERI_VIDEO_PLAY, VAVERI_VIDEO_TS, VAVERI_VIDEO_MP4}) {
        VAVERI_VOD_URL_RESULT vod = {};
        lx_read_vod_url(path.c_str(), type, &vod, &outcome);
        // The caller owns the fragments, and they are released whatever the reader returned,
        // before the next type starts with a zeroed result.
        if (vod.fragments)
            ov_free(vod.fragments);
    }
    LIST *sites = nullptr;
    // The two configurations build different site types, so each list has its own release
    // function.
    if (lx_parse_detect_regex_config(path.c_str(), &sites) == 0)
        em_free_regex_site_list(sites);
    if (lx_parse_detect_string_config(path.c_str(), &sites) == 0)
        em_free_string_site_list(sites);
    // Removes the task, because the next input adds one with the same id.
    lx_store_clear(&g_lx.store);
    return 0;
}
