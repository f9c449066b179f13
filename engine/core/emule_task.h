// The eMule download task and ed2k links.
#pragma once

#include <cstdint>

#include "gq_task.h"

struct TM_CREATE_CALL;

enum : int {
    EMULE_ERR_BAD_LINK = 20482, // the ed2k link could not be parsed
    EMULE_ERR_DISABLED = 20483, // eMule downloading is switched off ("emule.enable_bt_download")
};

// An ed2k file link split into its parts, as the core's callers see it
// (gq_extract_ed2k_url).
struct GQ_ED2K_LINK_INFO {
    char file_name[256];
    uint64_t file_size;
    uint8_t file_hash[16];
    uint8_t root_hash[20];
    char http_source[512];
};

int emule_init_modular(void);
int emule_uninit_modular(void);
// From the API's thread before the engine loop stops: closes the server link
// and the UDP socket and waits (bounded) until their pending operations
// ended, which the loop must still be running to deliver.
int emule_close_network(void);

int emule_create_task(const TM_CREATE_CALL *record, GQ_TASK **task);
int emule_start_task(GQ_TASK *task);
int emule_stop_task(GQ_TASK *task);
int emule_delete_task(GQ_TASK *task);
int emule_update_task_info(GQ_TASK *task);
int emule_get_task_file_name(GQ_TASK *task, char *buffer, uint32_t *length);
int emule_get_task_cid(GQ_TASK *task, uint8_t *cid);
// 1 when the task's group content id equals gcid.
int emule_is_task_exist_by_gcid(GQ_TASK *task, const uint8_t *gcid);
// The file's size and group content id: 1 when the id is known.
int emule_get_file_gcid(GQ_TASK *task, uint64_t *size, uint8_t *gcid);
// The data manager's file was closed after the task asked to be deleted: the
// task finishes its delete (data manager, connect manager, dispatcher, the
// record itself) and signals the waiting caller.
int emule_task_finish_delete(GQ_TASK *task);
// 1 when the task is deleted together with its files.
int emule_task_is_remove_files(GQ_TASK *task);
// Asks the eMule hub for the identity of an ed2k link for a URL identity
// query; the answer comes through the task manager's hub answer handler.
int emule_just_query_file_info(uintptr_t query, const char *link);
