// Mini tasks: small HTTP transfers the manager runs through the core's mini
// HTTP client for the application (gqm_http_get_file) and the member client.
// A body can come from a file and a reply body can go into one; a 20 ms
// timer delivers each finished task to its owner on the manager thread.
#pragma once

#include <cstdint>

#include "dt_task_create.h"
#include "em_frame.h"
#include "gqm_api.h"
#include "mini_http.h"

enum : uint32_t {
    MINI_PATH_SIZE = 512,
    MINI_PIECE_SIZE = 16384, // file bytes read for one POST piece
};

// The member client's completion: user data, result, its receive buffer,
// the reply bytes received, the reply head, its request body.
typedef void (*mini_file_callback)(uintptr_t user_data, int32_t result, char *recv_buffer,
                                   uint64_t received, const MINI_HTTP_HEADER *head,
                                   const char *body);

// A member client transfer. In file mode a GET's reply goes to folder/name
// (replacing it only when the transfer succeeds) and a POST's body comes
// from it; otherwise the POST body is body. Every other reply fills
// recv_buffer (what does not fit is counted, not kept).
struct MINI_FILE_REQUEST {
    const char *url;
    uint32_t url_length;
    uint32_t file_mode;
    char folder[MINI_PATH_SIZE];
    uint32_t folder_length;
    char name[MINI_PATH_SIZE];
    uint32_t name_length;
    const char *body;
    uint32_t body_length; // file POST: the file size to send
    char *recv_buffer;
    uint32_t recv_buffer_size;
    mini_file_callback callback;
    uintptr_t user_data;
    uint32_t timeout_s;   // 0: the mini HTTP client's default
    uint32_t transfer_id; // out, written when the transfer starts
    uint32_t gzip;        // send and accept gzip
};

// A plain GET whose events go to the caller's callback (reports, member
// client); no mini task stands behind it.
struct EM_HTTP_GET_REQUEST {
    const char *url;
    uint32_t url_length;
    const char *referrer;
    uint32_t referrer_length;
    const char *cookie;
    uint32_t cookie_length;
    uint32_t mini_words[4];
    uint32_t accept_gzip;
    char *recv_buffer;
    uint32_t recv_buffer_size;
    mini_http_callback callback;
    uintptr_t user_data;
    uint32_t timeout_s;
};

int init_mini_task_module(void);
int uninit_mini_task_module(void);
// Delivers and frees every transfer (unfinished ones with result -1).
void mini_clear(void);

// Manager thread. Start errors are returned; nothing is delivered then.
int em_get_mini_file_from_url_impl(MINI_FILE_REQUEST *request);
int em_post_mini_file_to_url_impl(MINI_FILE_REQUEST *request);
int em_http_get_impl(const EM_HTTP_GET_REQUEST *request, uint32_t *transfer_id,
                     int32_t resume_flag);
int em_http_get_file_impl(const GQM_HTTP_GET_FILE *request, uint32_t *transfer_id);
// A name that stays inside its folder: one path component, not "." or "..".
bool mini_is_plain_file_name(const char *name, uint32_t length);

void em_http_get_file(EM_CALL *call); // GQM_HTTP_GET_FILE, out transfer id
void em_http_cancel(EM_CALL *call);   // transfer id
