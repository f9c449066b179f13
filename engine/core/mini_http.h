// The mini HTTP client: small GET and POST transfers of the engine's own.
#pragma once

#include <cstdint>

struct MINI_HTTP_EVENT;
typedef int32_t (*mini_http_callback)(const MINI_HTTP_EVENT *event);

// The caller's request, copied into the transfer.
struct MINI_HTTP_REQUEST {
    const char *url;
    uint32_t url_length; // below 1024
    const char *referrer;
    uint32_t referrer_length;
    const char *cookie;
    uint32_t cookie_length;
    uint8_t reserved[16];
    uint64_t post_length; // 0 for GET
    uint32_t send_gzip;
    uint32_t accept_gzip;
    const char *body; // whole POST body, or null when supplied in pieces
    uint32_t body_length;
    char *recv_buffer; // reply buffer given in advance, or null
    uint32_t recv_buffer_length;
    mini_http_callback callback;
    uintptr_t user_data;
    uint32_t timeout_s;  // connecting; 0 means 180
    int32_t resume_flag; // not negative: the task manager is told at close
};

// The head of the last reply, refilled for each head event.
struct MINI_HTTP_HEADER {
    uint32_t status_code;
    char last_modified[64];
    char set_cookie[1024];
    char content_encoding[32];
    uint64_t length;
};

enum MINI_HTTP_EVENT_TYPE : uint32_t {
    MINI_HTTP_HEAD = 0,
    MINI_HTTP_SUPPLY_BODY = 1,
    MINI_HTTP_BODY_SENT = 2,
    MINI_HTTP_SUPPLY_BUFFER = 3,
    MINI_HTTP_DATA = 4,
    MINI_HTTP_FINISHED = 5,
};

struct MINI_HTTP_EVENT {
    uint32_t transfer_id;
    uintptr_t user_data;
    uint32_t type; // MINI_HTTP_EVENT_TYPE
    const MINI_HTTP_HEADER *head;
    const char **body_slot;
    uint32_t *body_length_slot;
    const char *piece;
    uint32_t bytes_sent;
    char **buffer_slot;
    uint32_t *buffer_length_slot;
    char *buffer;
    uint32_t data_length;
    int32_t result; // finished: 0, the error, or -1 when there is none
};

int init_mini_http(void);
int uninit_mini_http(void);
// 0 and the transfer id, or the error (-1 when the module is not started).
int ov_http_get(const MINI_HTTP_REQUEST *request, uint32_t *id);
int ov_http_post(const MINI_HTTP_REQUEST *request, uint32_t *id);
// -1 for an unknown id.
int ov_http_close(uint32_t id);
int ov_http_clear(void);
// Sets the id counter: the next transfer gets the id after it. For tests of
// the wrap-around only.
void mini_http_set_last_id(uint32_t id);
// The shared header record read by gq_get_http_header_value.
const MINI_HTTP_HEADER *mini_http_get_header(void);

// Called by the HTTP pipe that carries a transfer: the next POST body piece
// (null and 0 when there is none), the bytes of the last send (complete set
// once the whole body went out), and the reply head (status is the pipe's
// error code instead when the head was refused).
struct HTTP_DATA_PIPE;
struct HTTP_RESPONSE_HEADER;
int mini_http_get_post_data(HTTP_DATA_PIPE *pipe, const char **body, uint32_t *length);
int mini_http_notify_sent_data(HTTP_DATA_PIPE *pipe, uint32_t bytes, uint32_t *complete);
int mini_http_set_header(HTTP_DATA_PIPE *pipe, const HTTP_RESPONSE_HEADER *head, uint32_t status);
// Called by the HTTP pipe as its record goes back to the pool: the transfer
// it carried may now return the caller's memory and end.
void mini_http_pipe_destroyed(HTTP_DATA_PIPE *pipe);
