// The task, VOD and link calls of the API.
#include <cstring>

#include "dt_task_create.h"
#include "dt_running_table.h"
#include "dt_scheduler.h"
#include "dt_task_list.h"
#include "em_config.h"
#include "em_link.h"
#include "gqm_api.h"
#include "gqm_call.h"
#include "ov_aes.h"
#include "ov_cid.h"
#include "ov_gzip.h"
#include "ov_number.h"
#include "ov_path.h"
#include "ov_string.h"
#include "vod_task.h"

namespace
{

// The 41 characters of TCID_TEXT_SIZE hold 40 hex digits and the terminator. MIN_VOD_BUFFER is the
// floor applied by gqm_set_vod_buffer_size. PLAY_URL_NAME_SIZE sizes a scratch buffer whose length
// is never passed to the URL parser, so it must not shrink below what the parser may write.
enum : uint32_t {
    TCID_TEXT_SIZE = 41,
    MIN_VOD_BUFFER = 10240,
    PLAY_URL_NAME_SIZE = 504,
};

// The checks, then a call of one word that must not be 0 (an id, a
// duration), carried as `value`.
int task_call(uint32_t checked, uint32_t value, em_call_fn handler)
{
    // The state error wins over the argument error, because the argument is only looked at while
    // ret is still 0.
    int ret = gqm_check_init_and_critical();
    if (ret == 0 && checked == 0)
        ret = OV_ERR_INVALID_ARGUMENT;
    return ret != 0 ? ret : gqm_call(handler, value);
}

// The usual case, where the id is both the word tested for 0 and the word handed to the handler.
int task_call(uint32_t task_id, em_call_fn handler)
{
    return task_call(task_id, task_id, handler);
}

// VOD calls check their arguments before the critical error.
template <typename... A> int vod_call(bool args_ok, em_call_fn handler, A... args)
{
    // The caller has worked out args_ok and picked the handler before this test runs, so those
    // expressions must be harmless even when the manager is not initialized.
    if (!gqm_is_initialized())
        return OV_ERR_GENERIC;
    return args_ok ? gqm_call(handler, args...) : OV_ERR_INVALID_ARGUMENT;
}

int public_code(int code)
{
    // Only OV_ERR_INTERNAL is replaced; success and every other code reach the API's caller
    // unchanged.
    return code == OV_ERR_INTERNAL ? OV_ERR_GENERIC : code;
}

// The checks of a listing of ids, then the caller's array cleared for it.
int prepare_id_list(uint32_t *ids, const uint32_t *count)
{
    int ret = gqm_check_init_and_critical();
    if (ret == 0 && !count)
        ret = OV_ERR_INVALID_ARGUMENT;
    // On entry *count is the capacity of the array in ids, not bytes: with *count at 8, 32 bytes
    // are cleared. A null ids skips the clearing but is not an error here.
    if (ret == 0 && ids)
        std::memset(ids, 0, sizeof(*ids) * *count);
    return ret;
}

} // namespace

int gqm_create_task(const GQM_CREATE_TASK *create, uint32_t *task_id)
{
    // Tests initialization alone before the arguments, as vod_call does, where most task calls
    // start with gqm_check_init_and_critical.
    if (!gqm_is_initialized())
        return OV_ERR_GENERIC;
    return create && task_id ? gqm_call(dt_create_task, create, task_id) : OV_ERR_INVALID_ARGUMENT;
}

int gqm_resume_task(uint32_t task_id)
{
    return task_call(task_id, dt_start_task);
}

int gqm_vod_resume_task(uint32_t task_id)
{
    return task_call(task_id, dt_vod_start_task);
}

int gqm_pause_task(uint32_t task_id)
{
    return task_call(task_id, dt_stop_task);
}

int gqm_destroy_task(uint32_t task_id, int32_t delete_files)
{
    // Written out instead of using task_call, which can carry just one word to the handler;
    // delete_files has to travel as a second one.
    int ret = gqm_check_init_and_critical();
    if (ret == 0 && task_id == 0)
        ret = OV_ERR_INVALID_ARGUMENT;
    return ret != 0 ? ret : gqm_call(dt_destroy_task, task_id, delete_files);
}

int gqm_get_task_info(uint32_t task_id, GQM_TASK_INFO *info)
{
    int ret = gqm_check_init_and_critical();
    if (ret == 0 && (task_id == 0 || !info))
        ret = OV_ERR_INVALID_ARGUMENT;
    if (ret != 0)
        return ret;
    // Cleared only once the checks have passed, so a refused call leaves the caller's struct as it
    // was.
    std::memset(info, 0, sizeof(*info));
    return gqm_call(gqm_route(task_id, dt_get_task_info, vod_get_task_info), task_id, info);
}

int gqm_get_task_running_status(uint32_t task_id, GQM_RUNNING_STATUS *status)
{
    int ret = gqm_check_init_and_critical();
    if (ret == 0 && !status)
        ret = OV_ERR_INVALID_ARGUMENT;
    if (ret != 0)
        return ret;
    std::memset(status, 0, sizeof(*status));
    // Called directly, not through gqm_call. The id alone decides: GQM_VOD_ID_BASE itself still
    // goes to the dt_ function, and the first id above it goes to the vod_ one. An id of 0 is not
    // refused here.
    return task_id > GQM_VOD_ID_BASE ? vod_get_task_running_status(task_id, status)
                                     : dt_get_task_running_status(task_id, status);
}

int gqm_get_task_source_failure(uint32_t task_id, char *text, uint32_t capacity)
{
    int ret = gqm_check_init_and_critical();
    if (ret == 0 && (!text || capacity == 0))
        ret = OV_ERR_INVALID_ARGUMENT;
    if (ret != 0)
        return ret;
    // Emptied before the lookup, so that a return of 0 with an empty text means there is nothing
    // to report.
    text[0] = '\0';
    uint32_t core_task = 0;
    // VOD ids never reach the lookup. A task for which no core id is found also ends here with 0,
    // since without that id the core cannot be asked.
    if (task_id > GQM_VOD_ID_BASE || dt_get_running_gq_task_id(task_id, &core_task) != 0)
        return 0;
    // The core is asked with its own task id, which is not the manager's task_id.
    return gq_get_task_source_failure(core_task, text, capacity);
}

int gqm_get_bt_task_left_out_count(uint32_t task_id, uint32_t *count)
{
    int ret = gqm_check_init_and_critical();
    if (ret == 0 && (task_id == 0 || !count))
        ret = OV_ERR_INVALID_ARGUMENT;
    return ret != 0 ? ret : gqm_call(dt_get_bt_task_left_out_count, task_id, count);
}

int gqm_get_bt_task_failed_file(uint32_t task_id, char *name, uint32_t capacity, uint32_t *code)
{
    int ret = gqm_check_init_and_critical();
    if (ret == 0 && (task_id == 0 || !name || capacity == 0 || !code))
        ret = OV_ERR_INVALID_ARGUMENT;
    return ret != 0 ? ret : gqm_call(dt_get_bt_task_failed_file, task_id, name, capacity, code);
}

const char *gqm_get_task_tcid(uint32_t task_id)
{
    // The caller gets a pointer to this one static buffer: it must not free it, and must copy the
    // text before the next call, which overwrites it.
    static char text[TCID_TEXT_SIZE];
    uint8_t cid[GQ_CID_SIZE] = {};
    // The tests run in order and stop at the first failure, so the bytes are turned into hex only
    // after the handler has filled them. Every failure looks the same to the caller: nullptr.
    if (task_id == 0 || gqm_call(dt_get_task_tcid, task_id, cid) != 0 ||
        str2hex(cid, GQ_CID_SIZE, text, sizeof(text)) != 0)
        return nullptr;
    return text;
}

int gqm_get_task_id_by_state(uint32_t state, uint32_t *ids, uint32_t *count)
{
    // count must already hold the array's capacity, because prepare_id_list reads it to know how
    // much to clear before the handler sees either pointer.
    int ret = prepare_id_list(ids, count);
    return ret != 0 ? ret : gqm_call(dt_get_task_id_by_state, state, ids, count);
}

int gqm_get_all_task_ids(uint32_t *ids, uint32_t *count)
{
    int ret = prepare_id_list(ids, count);
    return ret != 0 ? ret : gqm_call(dt_get_all_task_ids, ids, count);
}

int gqm_wait_task_list(uint32_t ms)
{
    int ret = gqm_check_init_and_critical();
    if (ret != 0)
        return ret;
    // Waits in the calling function itself, without gqm_call, and turns a false answer into
    // GQM_ERR_BUSY.
    return dt_wait_task_list_open(ms) ? 0 : GQM_ERR_BUSY;
}

uint64_t gqm_get_all_task_total_file_size(void)
{
    uint64_t size = 0;
    // A failed call also gives 0, so the caller cannot tell it from a total of 0 bytes.
    return gqm_call(dt_get_all_task_total_file_size, &size) == 0 ? size : 0;
}

uint64_t gqm_get_all_task_need_space(void)
{
    uint64_t size = 0;
    return gqm_call(dt_get_all_task_need_space, &size) == 0 ? size : 0;
}

int gqm_add_server_resource(uint32_t task_id, const void *resource)
{
    // Only the resource pointer is checked; task_id goes to the handler as given, 0 included.
    int ret = gqm_check_init_and_critical();
    if (ret == 0 && !resource)
        ret = OV_ERR_INVALID_ARGUMENT;
    return ret != 0 ? ret : gqm_call(em_add_server_resource, task_id, resource);
}

int gqm_get_vaveri_info(uint32_t task_id, uint32_t file_index, GQ_VAVERI_INFO *out)
{
    if (!out)
        return OV_ERR_INVALID_ARGUMENT;
    // Works without the state check and without gqm_call. Clearing first means the caller does not
    // read its own old values if the lookup fills in nothing.
    std::memset(out, 0, sizeof(*out));
    return em_get_vaveri_info(task_id, file_index, out);
}

int gqm_get_task_id_by_eigenvalue(const void *eigenvalue, uint32_t *task_id)
{
    int ret = gqm_check_init_and_critical();
    if (ret == 0 && (!eigenvalue || !task_id))
        ret = OV_ERR_INVALID_ARGUMENT;
    return ret != 0 ? ret : gqm_call(dt_get_task_id_by_eigenvalue, eigenvalue, task_id);
}

int gqm_set_task_vaveri_mode(uint32_t task_id, uint32_t mode)
{
    int ret = gqm_check_init_and_critical();
    if (ret == 0 && task_id == 0)
        ret = OV_ERR_INVALID_ARGUMENT;
    return ret != 0 ? ret : gqm_call(dt_set_task_vaveri_mode, task_id, mode);
}

int32_t gqm_is_vaveri_task(uint32_t task_id)
{
    if (task_id == 0 || !gqm_is_initialized())
        return 0;
    EM_CALL call = {};
    call.handler = dt_is_vaveri_task;
    call.arg[0] = task_id;
    int ret = em_post_function(&call);
    // Only an exact 1 means yes. An error code is nonzero too, so testing for nonzero would report
    // a failed call as a match.
    return ret == 1 ? 1 : 0;
}

int gqm_get_torrent_seed_info(const char *path, uint32_t encoding_mode, GQM_TORRENT_SEED_INFO **out)
{
    int ret = gqm_check_init_and_critical();
    uint32_t length = ov_strlen(path);
    // Accepts lengths from 1 to GQM_TORRENT_PATH_MAX - 1, which leaves room for the terminator in
    // a buffer of that size.
    if (ret == 0 && (length == 0 || length >= GQM_TORRENT_PATH_MAX || !out))
        ret = OV_ERR_INVALID_ARGUMENT;
    // Looked up only when the path has passed the length test; a file that does not exist is
    // reported as an invalid argument, not with a code of its own.
    if (ret == 0 && !ov_file_exist(path))
        ret = OV_ERR_INVALID_ARGUMENT;
    return ret != 0 ? ret : gqm_call(em_get_torrent_seed_info, path, encoding_mode, out);
}

int gqm_release_torrent_seed_info(GQM_TORRENT_SEED_INFO *info)
{
    int ret = gqm_check_init_and_critical();
    if (ret == 0 && !info)
        ret = OV_ERR_INVALID_ARGUMENT;
    return ret != 0 ? ret : gqm_call(em_release_torrent_seed_info, info);
}

uint32_t gqm_default_torrent_file_choice(const GQM_TORRENT_FILE_INFO *file)
{
    return dt_default_bt_file_choice(file);
}

int gqm_extract_ed2k_url(const char *link, GQM_ED2K_LINK_INFO *info)
{
    int ret = gqm_check_init_and_critical();
    if (ret == 0 && (!link || !info))
        ret = OV_ERR_INVALID_ARGUMENT;
    if (ret != 0)
        return ret;
    std::memset(info, 0, sizeof(*info));
    return gqm_call(em_extract_ed2k_url, link, info);
}

int gqm_parse_magnet_url(const char *link, GQM_MAGNET_INFO *info)
{
    int ret = gqm_check_init_and_critical();
    if (ret == 0 && (!info || !link || !link[0]))
        ret = OV_ERR_INVALID_ARGUMENT;
    if (ret != 0)
        return ret;
    // Parsed directly, without gqm_call, into three separate fields of info. Unlike
    // gqm_extract_ed2k_url, nothing is cleared beforehand.
    return em_parse_magnet_url(link, info->info_hash, info->display_name, &info->exact_length);
}

int gqm_aes128_encrypt(const uint8_t *input, uint32_t length, const char *key, uint8_t *output,
                       uint32_t *output_length)
{
    // The key comes third in the public call but first in ov_aes_encrypt, so the arguments are
    // reordered here. No initialization is needed for the AES and gzip calls.
    return public_code(ov_aes_encrypt(key, input, length, output, output_length));
}

int gqm_aes128_decrypt(const uint8_t *input, uint32_t length, const char *key, uint8_t *output,
                       uint32_t *output_length)
{
    return public_code(ov_aes_decrypt(key, input, length, output, output_length));
}

int gqm_gzip_encode(const char *input, uint32_t length, char *output, uint32_t capacity,
                    uint32_t *output_length)
{
    return public_code(ov_gz_encode_buffer(input, length, output, capacity, output_length));
}

int gqm_gzip_decode(const char *input, uint32_t length, char **output, uint32_t *output_length)
{
    if (!output)
        return OV_ERR_INVALID_ARGUMENT;
    *output = nullptr;
    uint32_t capacity = 0;
    // The decoder starts with a null buffer and a capacity of 0, and what it stores in *output
    // goes to the caller. The capacity it reports is dropped; output_length is what the caller
    // gets.
    return public_code(ov_gz_decode_buffer(input, length, output, &capacity, output_length));
}

int gqm_get_file_name_and_size_from_url(const char *url, uint32_t length, char *name,
                                        uint32_t *name_length, uint64_t *size)
{
    // The name and the size are separate requests, and a null pointer skips either one. The name
    // comes first, so an error there returns before *size is touched.
    if (name_length) {
        const char *found = url ? em_get_file_name_from_url(url, length) : nullptr;
        uint32_t found_length = ov_strlen(found);
        if (found_length == 0)
            return GQM_ERR_BAD_NAME;
        // Strictly less, to keep a byte for the terminator: a name of 8 characters needs
        // *name_length to be at least 9. A null name never fits, which lets a caller ask for the
        // length alone.
        bool fits = name && found_length < *name_length;
        if (fits) {
            // Clearing the whole buffer supplies the terminator, since the copy below brings none.
            std::memset(name, 0, *name_length);
            std::memcpy(name, found, found_length);
        }
        *name_length = found_length;
        // The real length is stored by now. A name of 12 characters offered 10 bytes returns
        // GQM_ERR_BUFFER_SMALL with *name_length at 12, so a retry needs 13 bytes.
        if (!fits)
            return GQM_ERR_BUFFER_SMALL;
    }
    if (size) {
        uint8_t gcid[GQ_CID_SIZE], cid[GQ_CID_SIZE];
        char play_name[PLAY_URL_NAME_SIZE];
        uint64_t parsed = 0;
        // The parser wants somewhere to put both ids and the name, but only the size is kept. When
        // this fails, a name requested in the same call has already been delivered.
        if (!url || ov_parse_miravu_vod_url(url, length, gcid, cid, &parsed, play_name) != 0) {
            *size = 0;
            return GQM_ERR_INCOMPLETE;
        }
        *size = parsed;
    }
    return 0;
}

int gqm_create_vod_task(const GQM_CREATE_VOD_TASK *create, uint32_t *task_id)
{
    if (!gqm_is_initialized())
        return OV_ERR_GENERIC;
    if (!create || !task_id)
        return OV_ERR_INVALID_ARGUMENT;
    // There is no id to route by yet, so mode picks the side: 1 goes to vod_create_task and any
    // other value to dt_create_vod_task.
    return gqm_call(create->mode == 1 ? vod_create_task : dt_create_vod_task, create, task_id);
}

int gqm_stop_vod_task(uint32_t task_id)
{
    return task_call(task_id, gqm_route(task_id, dt_stop_vod_task, vod_stop_task));
}

int gqm_read_vod_file(uint32_t task_id, uint64_t start, uint64_t length, char *buffer,
                      uint32_t wait_ms)
{
    return vod_call(task_id != 0 && length != 0 && buffer,
                    gqm_route(task_id, dt_vod_read_file, vod_read_file), task_id, start, length,
                    buffer, wait_ms);
}

int gqm_vod_get_buffer_percent(uint32_t task_id, uint32_t *percent)
{
    // Only the out pointer is checked here and in the next two calls; unlike gqm_read_vod_file, an
    // id of 0 is passed on.
    return vod_call(percent != nullptr,
                    gqm_route(task_id, dt_vod_get_buffer_percent, vod_get_buffer_percent), task_id,
                    percent);
}

int gqm_vod_get_bitrate(uint32_t task_id, uint32_t index, uint32_t *bitrate)
{
    return vod_call(bitrate != nullptr, gqm_route(task_id, dt_vod_get_bitrate, vod_get_bitrate),
                    task_id, index, bitrate);
}

int gqm_vod_get_download_position(uint32_t task_id, uint64_t *position)
{
    return vod_call(position != nullptr,
                    gqm_route(task_id, dt_vod_get_download_position, vod_get_download_position),
                    task_id, position);
}

int gqm_vod_report(uint32_t task_id, void *report)
{
    int ret = gqm_check_init_and_critical();
    if (ret == 0 && task_id == 0)
        ret = OV_ERR_INVALID_ARGUMENT;
    return ret != 0 ? ret
                    : gqm_call(gqm_route(task_id, dt_vod_report, vod_report), task_id, report);
}

int gqm_vod_get_final_server_host(uint32_t task_id, char *host)
{
    int ret = gqm_check_init_and_critical();
    if (ret == 0 && task_id == 0)
        ret = OV_ERR_INVALID_ARGUMENT;
    // No capacity goes with host, so the caller's buffer must be large enough for whatever the
    // handler writes.
    return ret != 0 ? ret
                    : gqm_call(gqm_route(task_id, dt_vod_final_server_host, vod_final_server_host),
                               task_id, host);
}

int gqm_vod_ui_notify_start_play(uint32_t task_id)
{
    return task_call(task_id,
                     gqm_route(task_id, dt_vod_ui_notify_start_play, vod_ui_notify_start_play));
}

int gqm_set_vod_cache_path(const char *path, uint32_t length)
{
    int ret = gqm_check_init_and_critical();
    // The folder is examined only in a good state, and its error is returned as it is.
    if (ret == 0)
        ret = gqm_check_folder(path, length);
    return ret != 0 ? ret : gqm_call(dt_set_vod_cache_path, path, length);
}

int gqm_clear_vod_cache(void)
{
    return gqm_call(dt_clear_vod_cache);
}

int gqm_set_vod_buffer_time(uint32_t seconds)
{
    return task_call(seconds, dt_set_vod_buffer_time);
}

int gqm_set_vod_buffer_size(uint32_t bytes)
{
    // The raw value is tested and the raised one is sent, so 0 is refused instead of becoming the
    // minimum. 4096 is sent as 10240, and 20000 stays 20000.
    return task_call(bytes, bytes < MIN_VOD_BUFFER ? MIN_VOD_BUFFER : bytes,
                     dt_set_vod_buffer_size);
}
