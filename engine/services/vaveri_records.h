// Records that the offline-download client exchanges with the application:
// the task and sub-file records it copies whole, and the parameter and
// result records of each call. Packed on 4-byte boundaries; the user-data
// word is pointer-wide so that an application can pass a pointer in it.
#pragma once

#include "ov_api_errors.h"
#include "ov_errors.h"
#include "torrent_parser.h"
#include <cstdint>

enum : int {
    VAVERI_ERR_NO_JUMP_KEY = 107522,
    VAVERI_ERR_BAD_DOCUMENT = 107523,
    VAVERI_ERR_EMPTY_ATTRIBUTE = 107525,
    VAVERI_ERR_REPLY_READ = 107530,
    VAVERI_ERR_REPLY_MISSING = 107531,
    VAVERI_ERR_NO_MATCH = 107532,
    VAVERI_ERR_NO_USER = 107535,
    VAVERI_ERR_CACHE_EMPTY = 107536,
    VAVERI_ERR_SERVICE_BUSY = 107538, // service codes 28 and 10
    VAVERI_ERR_SERVICE_8 = 107540,
    VAVERI_ERR_FLUX_101 = 107541,
    VAVERI_ERR_FLUX_500 = 107542,
    VAVERI_ERR_FLUX_501 = 107543,
    VAVERI_ERR_FLUX_502 = 107544,
    VAVERI_ERR_FLUX_503 = 107545,
    VAVERI_ERR_NO_PLAY_URL = 107546,
};

// Task state bits (one per task; queries take a mask).
enum VaveriTaskState : int32_t {
    VAVERI_WAITING = 1,
    VAVERI_DOWNLOADING = 2,
    VAVERI_PAUSED = 4,
    VAVERI_FINISHED = 8,
    VAVERI_FAILED = 16,
    VAVERI_EXPIRED = 32,
    VAVERI_DELETED = 64,
};

enum : int32_t {
    VAVERI_TYPE_HTTP = 1,
    VAVERI_TYPE_FTP = 2,
    VAVERI_TYPE_ED2K = 4,
    VAVERI_TYPE_BT = 5,
    VAVERI_TYPE_BT_SUB_FILE = 6,
};

// Action ids of answers that no request stands behind.
enum : int32_t {
    VAVERI_ID_FROM_PAGE_CACHE = -1,
    VAVERI_ID_FROM_CACHE = -2,
    VAVERI_ID_FROM_STORE = 0x7FFFFFFF,
};

enum : uint32_t {
    VAVERI_NAME_SIZE = 512,
    VAVERI_URL_SIZE = 1024,
    VAVERI_SUFFIX_SIZE = 16,
    VAVERI_CID_SIZE = 20,
    VAVERI_TASK_INFO_SIZE = 3692,
    VAVERI_JUMP_KEY_SIZE = 512,
};

#pragma pack(push, 4)

struct VAVERI_TASK_INFO {
    uint64_t task_id;
    int32_t task_type;
    int32_t state;
    char name[VAVERI_NAME_SIZE];
    uint64_t size;
    int32_t progress; // hundredths of a percent
    char suffix[VAVERI_SUFFIX_SIZE];
    uint8_t cid[VAVERI_CID_SIZE];
    uint8_t gcid[VAVERI_CID_SIZE];
    int32_t playable;
    char download_url[VAVERI_URL_SIZE];
    char cookie[VAVERI_URL_SIZE];
    int32_t sub_file_count;
    int32_t finished_sub_files;
    int32_t days_left;
    char source_url[VAVERI_URL_SIZE];
    uint32_t source_url_length;
    uint32_t source_url_hash;
};
static_assert(sizeof(VAVERI_TASK_INFO) == VAVERI_TASK_INFO_SIZE);

struct VAVERI_BT_SUB_FILE_INFO {
    uint64_t file_id;
    int32_t state;
    char name[VAVERI_NAME_SIZE];
    uint64_t size;
    int32_t progress;
    char suffix[VAVERI_SUFFIX_SIZE];
    uint8_t cid[VAVERI_CID_SIZE];
    uint8_t gcid[VAVERI_CID_SIZE];
    int32_t playable;
    char download_url[VAVERI_URL_SIZE];
    char cookie[VAVERI_URL_SIZE]; // "Cookie: %s"
    int32_t file_index;
};

// Head of most result records.
struct VAVERI_ACTION_RESULT {
    int32_t action_id;
    uintptr_t user_data;
    int32_t result;
};

struct VAVERI_LOGIN_RESULT;
typedef void (*vaveri_login_callback)(VAVERI_LOGIN_RESULT *result);

struct VAVERI_LOGIN_PARAM {
    uint64_t user_id;
    const char *account_number; // or null
    const char *account_name;   // or null
    int32_t vip_rank;
    const char *session_id;
    const uint8_t *jump_key;
    uint32_t jump_key_length; // at most 512
    uintptr_t user_data;
    vaveri_login_callback callback;
};

struct VAVERI_LOGIN_RESULT {
    VAVERI_ACTION_RESULT head;
    uint8_t flags[4]; // second and first flag byte of the reply, two zeros
    uint64_t available_space;
    uint64_t total_space;
    uint64_t counter_a;
    uint64_t counter_b;
};

struct VAVERI_TASK_LIST_RESULT;
typedef void (*vaveri_task_list_callback)(VAVERI_TASK_LIST_RESULT *result);

struct VAVERI_TASK_LIST_PARAM {
    int32_t file_attribute;
    int32_t list_type;
    int32_t offset; // 0 for the first page
    int32_t count;
    uintptr_t user_data;
    vaveri_task_list_callback callback;
};

struct VAVERI_TASK_LIST_RESULT {
    VAVERI_ACTION_RESULT head;
    int32_t total_count;
    int32_t received;
    uint64_t total_space;
    uint64_t available_space;
    int32_t reserved;
};

struct VAVERI_OVERDUE_LIST_RESULT;
typedef void (*vaveri_overdue_list_callback)(VAVERI_OVERDUE_LIST_RESULT *result);

struct VAVERI_OVERDUE_LIST_PARAM {
    int32_t kind; // 1 expired tasks, 0 deleted tasks
    int32_t offset;
    int32_t count;
    uintptr_t user_data;
    vaveri_overdue_list_callback callback;
};

struct VAVERI_OVERDUE_LIST_RESULT {
    VAVERI_ACTION_RESULT head;
    int32_t total_count;
};

// A lookup key: a link, or 40 hexadecimal characters of a content id or info
// hash (no terminator; a first byte of zero means none).
struct VAVERI_EIGENVALUE {
    int32_t kind;
    const char *link;
    int32_t link_length;
    char content[40];
};

struct VAVERI_CREATE_TASK_RESULT;
typedef void (*vaveri_create_callback)(VAVERI_CREATE_TASK_RESULT *result);

struct VAVERI_CREATE_TASK_PARAM {
    char link[VAVERI_URL_SIZE];
    char second_text[VAVERI_URL_SIZE];
    char name[VAVERI_NAME_SIZE];
    uint8_t cid[VAVERI_CID_SIZE];
    uint8_t gcid[VAVERI_CID_SIZE];
    uint64_t file_size;
    int32_t flag;
    uintptr_t user_data;
    vaveri_create_callback callback;
};

struct VAVERI_CREATE_BT_TASK_PARAM {
    const char *name;
    const char *torrent_path;
    const char *magnet;
    int32_t index_count;
    const uint32_t *indexes;
    int32_t flag;
    uintptr_t user_data;
    vaveri_create_callback callback;
};

struct VAVERI_CREATE_TASK_RESULT {
    VAVERI_ACTION_RESULT head;
    uint64_t available_space;
    uint64_t total_space;
    uint64_t counter_a;
    uint64_t counter_b;
    int32_t reply_word;
    uint64_t reply_values[5];
    uint64_t task_id;
    uint64_t size;
    int32_t state;
    int32_t task_type;
    int32_t progress;
};

// Delete, delete expired, renew and BT task information answer with a head
// (and renew with the new days left).
typedef void (*vaveri_head_callback)(VAVERI_ACTION_RESULT *result);

struct VAVERI_DELAY_RESULT {
    VAVERI_ACTION_RESULT head;
    int32_t days_left;
};
typedef void (*vaveri_delay_callback)(VAVERI_DELAY_RESULT *result);

struct VAVERI_TAKE_OFF_FLUX_RESULT {
    VAVERI_ACTION_RESULT head;
    uint64_t first_flux;
    uint64_t remaining_flux;
    uint64_t task_id;
    uint64_t file_id;
};
typedef void (*vaveri_flux_callback)(VAVERI_TAKE_OFF_FLUX_RESULT *result);

// The files of a BT task, from the service or from the store.
struct VAVERI_BT_FILE_LIST_RESULT;
typedef void (*vaveri_bt_file_list_callback)(VAVERI_BT_FILE_LIST_RESULT *result);

struct VAVERI_BT_FILE_LIST_PARAM {
    uint64_t task_id;
    int32_t file_attribute;
    int32_t list_type;
    int32_t offset;
    int32_t count;
    uintptr_t user_data;
    vaveri_bt_file_list_callback callback; // or null
};

struct VAVERI_BT_FILE_LIST_RESULT {
    int32_t action_id; // VAVERI_ID_FROM_STORE for an answer from the store
    uint64_t task_id;
    uintptr_t user_data;
    int32_t result;
    int32_t total_number;
    int32_t list_number;
    VAVERI_BT_SUB_FILE_INFO *files; // list_number records, valid during the callback
};

// Play URLs of a file the service has transcoded.
struct VAVERI_VOD_URL_RESULT;
typedef void (*vaveri_vod_url_callback)(VAVERI_VOD_URL_RESULT *result);

enum : uint32_t {
    VAVERI_VIDEO_PLAY = 1,
    VAVERI_VIDEO_TS = 2,
    VAVERI_VIDEO_MP4 = 4,
    VAVERI_PLAY_SLOTS = 4,
};

struct VAVERI_VOD_URL_PARAM {
    uint32_t screen_width;
    uint32_t screen_height;
    uint32_t video_type; // 1, 2 or 4; others are sent as 1
    uint64_t file_size;
    uint8_t cid[VAVERI_CID_SIZE];
    uint8_t gcid[VAVERI_CID_SIZE];
    uint32_t max_fragments;
    uintptr_t user_data;
    vaveri_vod_url_callback callback; // or null
};

struct VAVERI_PLAY_SLOT {
    int32_t bit_rate;
    uint64_t file_size;
    char url[VAVERI_URL_SIZE];
};

struct VAVERI_VOD_FRAGMENT {
    uint64_t file_size;
    uint8_t cid[VAVERI_CID_SIZE];
    uint8_t gcid[VAVERI_CID_SIZE];
    int32_t video_length;
    int32_t bit_rate;
    char url[VAVERI_URL_SIZE];
    uint8_t reserved[1024];
};

struct VAVERI_VOD_URL_RESULT {
    VAVERI_ACTION_RESULT head;
    uint8_t cid[VAVERI_CID_SIZE];
    uint8_t gcid[VAVERI_CID_SIZE];
    int32_t video_length;
    VAVERI_PLAY_SLOT slots[VAVERI_PLAY_SLOTS]; // normal, high or middle, mobile 1, mobile 2
    uint32_t fragment_count;
    VAVERI_VOD_FRAGMENT *fragments; // valid during the callback
};

// The links found in a web page.
struct VAVERI_WEBPAGE_RESULT;
typedef void (*vaveri_webpage_callback)(VAVERI_WEBPAGE_RESULT *result);

struct VAVERI_WEBPAGE_RESULT {
    int32_t action_id; // VAVERI_ID_FROM_PAGE_CACHE for a page detected before
    uintptr_t user_data;
    char page_url[VAVERI_URL_SIZE];
    int32_t result;
    int32_t link_count;
};

#pragma pack(pop)
