// The engine manager API: the only entry into the download engine for the
// application and the player library. Nearly every call is carried to the
// manager thread and the caller waits for the answer; calls from any thread
// run one at a time. Every call returns 0 or a status code; -1 means the
// manager is not initialised. A blocking call made from one of the
// manager's callbacks, or on the core engine thread, would wait for itself
// and is answered at once with GQM_ERR_BUSY.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gq_api.h"
#include "member_info.h"   // tagGQM_MEMBER_INFO, the member events and status codes
#include "ov_api_errors.h" // the 1024xx codes callers test
#include "ov_errors.h"     // the common codes callers test (network, disk, data not ready)
#include "tp_seed_info.h"  // GQM_TORRENT_SEED_INFO, made by the torrent parser

enum : int {
    GQM_ERR_OLD_CORE = 102401,
    // No task id is left in the range of this kind of VOD task: a listed
    // VOD id would reach the play-only ids above GQM_VOD_ID_BASE, or a
    // play-only id would wrap past 2^32 into the ids of the task list.
    GQM_ERR_ID_RANGE = 102451,
};

enum : uint32_t {
    GQM_PATH_MAX = 512,            // folder paths are shorter than this
    GQM_TORRENT_PATH_MAX = 1016,   // torrent paths are shorter than this
    GQM_VOD_ID_BASE = 0xA0000000u, // ids above are play-only VOD tasks
    GQM_LISTED_VOD_ID_BASE = 0x80000000u,
    GQM_PEERID_SIZE = 17,
};

enum GQM_TASK_STATE : uint32_t {
    GQM_TASK_WAITING = 0,
    GQM_TASK_RUNNING = 1,
    GQM_TASK_PAUSED = 2,
    GQM_TASK_SUCCESS = 3,
    GQM_TASK_FAILED = 4,
    GQM_TASK_DELETED = 5,
};

enum GQM_CREATE_TYPE : uint32_t {
    GQM_CREATE_URL = 0,
    GQM_CREATE_TORRENT = 1,
    GQM_CREATE_CID = 2,
    GQM_CREATE_GCID = 3,
    GQM_CREATE_ED2K = 4,
    GQM_CREATE_LOCAL_FILE = 5,
    GQM_CREATE_URL_WITH_CID = 6,
    GQM_CREATE_MAGNET = 7, // url: a magnet link with a BitTorrent info hash
};

// A torrent task created without file indexes takes every file of the
// torrent but the small ones and the padding files.
enum GQM_DEFAULT_FILE_CHOICE : uint32_t {
    GQM_FILE_TAKEN = 0,
    GQM_FILE_SMALL = 1, // 5120 bytes or less
    GQM_FILE_PADDING = 2,
};

// Other subsystems read this record by offset: its layout is fixed (1080 bytes).
#pragma pack(push, 4)
struct GQM_TASK_INFO {
    uint32_t task_id;
    uint32_t state;       // GQM_TASK_STATE
    uint32_t create_type; // GQM_CREATE_TYPE
    char file_name[512];
    char folder_path[512];
    uint64_t file_size; // 0 while unknown
    uint64_t downloaded_size;
    uint32_t start_time;  // seconds
    uint32_t finish_time; // seconds; a play-only VOD task: last seen running
    uint32_t failure_code;
    uint32_t torrent_file_count;
    uint32_t deleted;
    uint32_t check_data;
    uint32_t no_disk;
};
#pragma pack(pop)
static_assert(sizeof(GQM_TASK_INFO) == 1080);
static_assert(offsetof(GQM_TASK_INFO, folder_path) == 524);
static_assert(offsetof(GQM_TASK_INFO, file_size) == 1036);
static_assert(offsetof(GQM_TASK_INFO, downloaded_size) == 1044);
static_assert(offsetof(GQM_TASK_INFO, start_time) == 1052);
static_assert(offsetof(GQM_TASK_INFO, no_disk) == 1076);

struct GQM_CREATE_TASK {
    uint32_t create_type;
    const char *folder_path; // null or empty: the default download folder
    uint32_t folder_path_length;
    const char *file_name;
    uint32_t file_name_length;
    const char *url;
    uint32_t url_length;
    const char *referrer;
    uint32_t referrer_length;
    const char *torrent_path;
    uint32_t torrent_path_length;
    const uint32_t *file_indexes;
    uint32_t file_index_count;
    const char *cid; // 40 hexadecimal characters
    uint64_t file_size;
    const char *gcid; // 40 hexadecimal characters
    uint32_t no_disk;
    uint32_t create_paused;
    const void *user_data;
    uint32_t user_data_length;
};

// A further server of a task (gqm_add_server_resource): its URL, referrer
// and cookie with their lengths.
struct GQM_SERVER_RESOURCE {
    uint32_t file_index;
    uint32_t unused;
    const char *url;
    uint32_t url_length;
    const char *referrer;
    uint32_t referrer_length;
    const char *cookie;
    uint32_t cookie_length;
};

struct GQM_CREATE_VOD_TASK {
    uint32_t create_type;
    const char *url;
    uint32_t url_length;
    const char *referrer;
    uint32_t referrer_length;
    const char *torrent_path;
    uint32_t torrent_path_length;
    const uint32_t *file_indexes;
    uint32_t file_index_count;
    const char *cid;
    uint64_t file_size;
    const char *gcid;
    uint32_t check_data;
    uint32_t mode; // 1 play-only task; 0 listed with disk file; other: listed without
    const char *extra_header;
    uint32_t extra_header_length;
    const char *file_name;
    uint32_t file_name_length;
};

// The lookup of gqm_get_task_id_by_eigenvalue: URL tasks (types 0 and 4)
// by their URL, the others by the 40 hexadecimal characters of their info
// hash, content id or GCID.
struct GQM_EIGENVALUE_QUERY {
    uint32_t create_type;
    const char *url;
    uint32_t url_length;
    char hex[40];
};

struct GQM_RUNNING_STATUS {
    uint32_t create_type;
    uint32_t state;
    uint64_t file_size;
    uint64_t downloaded_size;
    uint32_t download_speed;
    uint32_t upload_speed;
    uint32_t working_connections;
    uint32_t connecting_connections;
    // The last error of the source the download depends on while it runs (0
    // when none: a URL's origin server, an eMule task's peer that failed
    // last): why no data flows while it is retried.
    uint32_t origin_error;
    uint32_t waiting_for; // GQ_WAIT: what a download without data waits for
};

struct GQM_MAGNET_INFO {
    char display_name[512];
    uint64_t exact_length;
    uint8_t info_hash[20];
};

typedef GQ_ED2K_LINK_INFO GQM_ED2K_LINK_INFO;

// Event of a gqm_http_get_file transfer: type 0 the reply header arrived
// (head set), type 5 finished (result set).
struct GQM_HTTP_FILE_EVENT {
    uint32_t transfer_id;
    uintptr_t user_data;
    uint32_t type;
    const MINI_HTTP_HEADER *head;
    int32_t result;
};
typedef void (*gqm_http_file_callback)(const GQM_HTTP_FILE_EVENT *event);

struct GQM_HTTP_GET_FILE {
    const char *url; // longer than 8
    uint32_t url_length;
    const char *referrer;
    uint32_t referrer_length;
    const char *cookie;
    uint32_t cookie_length;
    uint32_t mini_words[4]; // handed to the mini HTTP request unchanged
    uint32_t accept_gzip;
    char folder_path[512];
    uint32_t folder_path_length; // not 0
    char file_name[512];
    uint32_t file_name_length; // not 0
    gqm_http_file_callback callback;
    uintptr_t user_data;
    uint32_t timeout_s;
};

typedef int32_t (*gqm_task_state_callback)(uint32_t task_id, const GQM_TASK_INFO *info);
typedef void (*gqm_network_callback)(int32_t ap_id, int32_t result, uint32_t net_type);

// The member record is the member client's own (member_info.h, above). The
// offline-download requests and results (vaveri_records.h) are included only
// where they are filled and read: the application's offline record names
// its task states as they do. The callbacks registered for either are cast
// to this type.
typedef void (*gqm_service_callback)(void);
// The page-detection reply (vaveri_records.h) and its callback, named here
// for the detection call; the record itself stays where it is filled and read.
struct VAVERI_WEBPAGE_RESULT;
typedef void (*vaveri_webpage_callback)(VAVERI_WEBPAGE_RESULT *result);

// ---- start and stop, network -------------------------------------------------------
int gqm_init(const char *path, uint32_t length);
int gqm_uninit(void);
int gqm_set_network_cnt_notify_callback(gqm_network_callback callback);
int gqm_init_network(int32_t ap_id);
int32_t gqm_get_network_status(void);
int gqm_set_net_type(uint32_t net_type);
int gqm_set_peerid(const char *peer_id, uint32_t length);
const char *gqm_get_peerid(void);

// ---- settings -----------------------------------------------------------------------
int gqm_set_default_encoding_mode(uint32_t mode);
int gqm_set_download_path(const char *path, uint32_t length);
int gqm_set_task_state_changed_callback(gqm_task_state_callback callback);
int gqm_set_vod_cache_path(const char *path, uint32_t length);
int gqm_clear_vod_cache(void);
int gqm_set_vod_buffer_time(uint32_t seconds);
int gqm_set_vod_buffer_size(uint32_t bytes);
int gqm_set_max_tasks(uint32_t count);
uint32_t gqm_get_max_tasks(void);
int gqm_set_download_limit_speed(int32_t limit);
int gqm_set_task_auto_start(int32_t flag);
int gqm_set_ui_version(const char *version, int32_t product_id, int32_t partner_id);
int32_t gqm_get_business_type_by_product_id(int32_t product_id);
int gqm_settings_get_bool_item(const char *key, int32_t *value);

// ---- reports ------------------------------------------------------------------------
int gqm_reporter_mobile_user_action_to_file(uint32_t kind, uint32_t value, const void *data,
                                            uint32_t length);
int gqm_http_report(const char *query, uint32_t length);
int gqm_http_report_by_url(const char *url, uint32_t length);

// ---- tasks ----------------------------------------------------------------------------
int gqm_create_task(const GQM_CREATE_TASK *create, uint32_t *task_id);
int gqm_resume_task(uint32_t task_id);
int gqm_vod_resume_task(uint32_t task_id);
int gqm_pause_task(uint32_t task_id);
int gqm_destroy_task(uint32_t task_id, int32_t delete_files);
int gqm_get_task_info(uint32_t task_id, GQM_TASK_INFO *info);
int gqm_get_task_running_status(uint32_t task_id, GQM_RUNNING_STATUS *status);
// Why the sources a running task goes on asking failed, in printable words
// (gq_get_task_source_failure: a torrent's tracker that refused, answered an
// HTTP error or nonsense), into text (capacity bytes, zero ended); empty for
// a task that is not running or whose sources did not fail.
int gqm_get_task_source_failure(uint32_t task_id, char *text, uint32_t capacity);
const char *gqm_get_task_tcid(uint32_t task_id);
int gqm_get_task_id_by_state(uint32_t state, uint32_t *ids, uint32_t *count);
int gqm_get_all_task_ids(uint32_t *ids, uint32_t *count);
// Waits up to ms milliseconds while the task list is loaded (its calls
// answer GQM_ERR_BUSY meanwhile): 0 once it is open to calls, GQM_ERR_BUSY
// when the time ran out. On the caller's thread; never from a callback of
// the manager (a rebuild of the list runs on the manager thread).
int gqm_wait_task_list(uint32_t ms);
uint64_t gqm_get_all_task_total_file_size(void);
uint64_t gqm_get_all_task_need_space(void);
int gqm_add_server_resource(uint32_t task_id, const void *resource);
int gqm_get_vaveri_info(uint32_t task_id, uint32_t file_index, GQ_VAVERI_INFO *out);
int gqm_get_task_id_by_eigenvalue(const void *eigenvalue, uint32_t *task_id);
int gqm_set_task_vaveri_mode(uint32_t task_id, uint32_t mode);
int32_t gqm_is_vaveri_task(uint32_t task_id);
int gqm_get_torrent_seed_info(const char *path, uint32_t encoding_mode,
                              GQM_TORRENT_SEED_INFO **out);
int gqm_release_torrent_seed_info(GQM_TORRENT_SEED_INFO *info);
// Whether a torrent task created without file indexes takes this file of the
// torrent: GQM_FILE_TAKEN, or why not.
uint32_t gqm_default_torrent_file_choice(const GQM_TORRENT_FILE_INFO *file);
// How many of a BitTorrent task's torrent files it leaves out, padding files
// (which only align pieces and are never downloaded) not counted. The torrent
// file is read again.
int gqm_get_bt_task_left_out_count(uint32_t task_id, uint32_t *count);
// The first selected file of a BitTorrent task that failed, as a path below
// the task's folder (cut to capacity), and the code it failed with; an empty
// name and code 0 when no file has failed.
int gqm_get_bt_task_failed_file(uint32_t task_id, char *name, uint32_t capacity, uint32_t *code);
int gqm_extract_ed2k_url(const char *link, GQM_ED2K_LINK_INFO *info);
int gqm_parse_magnet_url(const char *link, GQM_MAGNET_INFO *info);

// ---- caller-thread utilities ------------------------------------------------------------
int gqm_aes128_encrypt(const uint8_t *input, uint32_t length, const char *key, uint8_t *output,
                       uint32_t *output_length);
int gqm_aes128_decrypt(const uint8_t *input, uint32_t length, const char *key, uint8_t *output,
                       uint32_t *output_length);
int gqm_gzip_encode(const char *input, uint32_t length, char *output, uint32_t capacity,
                    uint32_t *output_length);
// *output is allocated (ov_malloc) and freed by the caller with ov_free.
int gqm_gzip_decode(const char *input, uint32_t length, char **output, uint32_t *output_length);
int gqm_get_file_name_and_size_from_url(const char *url, uint32_t length, char *name,
                                        uint32_t *name_length, uint64_t *size);

// ---- VOD ---------------------------------------------------------------------------------
int gqm_create_vod_task(const GQM_CREATE_VOD_TASK *create, uint32_t *task_id);
int gqm_stop_vod_task(uint32_t task_id);
int gqm_read_vod_file(uint32_t task_id, uint64_t start, uint64_t length, char *buffer,
                      uint32_t wait_ms);
int gqm_vod_get_buffer_percent(uint32_t task_id, uint32_t *percent);
int gqm_vod_get_bitrate(uint32_t task_id, uint32_t index, uint32_t *bitrate);
int gqm_vod_get_download_position(uint32_t task_id, uint64_t *position);
int gqm_vod_report(uint32_t task_id, void *report);
int gqm_vod_get_final_server_host(uint32_t task_id, char *host);
int gqm_vod_ui_notify_start_play(uint32_t task_id);

// ---- hub query, mini HTTP, LAN search ----------------------------------------------------
int gqm_query_shub_by_url(GQ_SHUB_REQUEST *request, gq_shub_callback callback);
int gqm_http_get_file(const GQM_HTTP_GET_FILE *request, uint32_t *transfer_id);
int gqm_http_cancel(uint32_t transfer_id);
int gqm_start_search_server(const LAN_SEARCH_REQUEST *request);
int gqm_stop_search_server(void);

// ---- offline-download client -------------------------------------------------------------
int gqm_vaveri_login(const void *login, uint32_t *request_id);
int gqm_vaveri_has_list_cache(uint64_t user_id, int32_t *flag);
int gqm_vaveri_get_task_list(const void *request, void *out);
int gqm_vaveri_get_overdue_or_deleted_task_list(const void *request, void *out);
int gqm_vaveri_get_bt_task_file_list(const void *request, void *out);
int gqm_vaveri_get_vod_url(const void *request, void *out);
int gqm_vaveri_create_task(const void *request, void *out);
int gqm_vaveri_create_bt_task(const void *request, void *out);
// The 1560-byte record of one detected link, by the id that
// gqm_vaveri_get_downloadable_url_ids gave.
int gqm_vaveri_get_downloadable_url_info(uint32_t link_id, void *out);
int gqm_vaveri_get_task_ids_by_state(uint32_t state, uint64_t *ids, uint32_t *count);
int gqm_vaveri_get_task_info(uint64_t task_id, void *out);
int gqm_vaveri_get_bt_sub_file_ids_by_state(uint64_t task_id, uint32_t state, uint64_t *ids,
                                            uint32_t *count);
int gqm_vaveri_get_bt_sub_file_info(uint64_t task_id, uint64_t file_id, void *out);
int gqm_vaveri_query_bt_task_info(const uint64_t *ids, uint32_t count, void *out,
                                  gqm_service_callback callback, void *user_data);
int gqm_vaveri_create_task_again(uint64_t task_id, void *record, gqm_service_callback callback,
                                 void *user_data);
int gqm_vaveri_delete_task(uint64_t task_id, void *record, gqm_service_callback callback,
                           void *user_data);
int gqm_vaveri_delete_overdue_task(uint64_t task_id, void *record, gqm_service_callback callback,
                                   void *user_data);
int gqm_vaveri_delay_task(uint64_t task_id, void *record, gqm_service_callback callback,
                          void *user_data);
int gqm_vaveri_take_off_flux_from_high_speed(uint64_t task_id, uint64_t size, void *out,
                                             gqm_service_callback callback, void *user_data);
int gqm_vaveri_get_task_id_by_eigenvalue(const void *eigenvalue, uint64_t *task_id);
const char *gqm_vaveri_get_cookie(void);
int gqm_vaveri_cancel(uint32_t request_id);
int gqm_vaveri_logout(void);
// The downloadable links of a page: the callback gets the reply (with
// user_data) on the manager thread; action_id must be given.
int gqm_vaveri_get_downloadable_url_from_webpage(const char *url, uintptr_t user_data,
                                                 vaveri_webpage_callback callback,
                                                 uint32_t *action_id);
int gqm_vaveri_get_downloadable_url_ids(const char *url, uint32_t *ids, uint32_t *count);
int32_t gqm_vaveri_is_url_downloadable(const char *url);
int32_t gqm_vaveri_get_url_type(const char *url);

// ---- member client --------------------------------------------------------------------------
int gqm_member_set_callback_func(gqm_service_callback callback);
int gqm_member_login(const char *user_name, const char *password);
int gqm_member_sessionid_login(const char *session, uint64_t user_id);
int gqm_member_logout(void);
int gqm_member_keepalive(void);
int gqm_member_get_info(tagGQM_MEMBER_INFO *info);
const char *gqm_member_get_picture(void);
