// The HTTP data pipe: one TCP connection to one HTTP server resource,
// fetching byte ranges of the owner's file and handing them to the owner's
// data manager through the pipe interface. It follows redirects, learns the
// file size from the first reply, checks that the server honours ranges,
// reuses keep-alive connections for consecutive ranges, decodes chunked
// bodies and refuses HTML pages where a binary file is expected. The same
// pipe carries the small transfers of the mini HTTP client (a non-zero mini
// transfer id). Engine thread only: it is driven by socket-proxy completions
// and timers.
#pragma once

#include <cstdint>

#include "data_pipe.h"
#include "http_pipe_chunked.h"
#include "http_request.h"
#include "http_resource.h"
#include "http_response.h"
#include "ov_speed.h"

struct HTTP_SERVER_RESOURCE;

// Status codes of the HTTP data pipe (the 9216 family). Reply status codes
// (202, 304, 400, 403, 404 ...), the peer close 2249 and the socket proxy's
// and data manager's codes pass through unchanged; so do the TLS failures of
// https URLs (ov_tls.h: 12291 certificate not trusted or not for the host,
// 12292 other TLS failure).
enum : int {
    HTTP_PIPE_ERR_UNEXPECTED = 9217,  // reply not as expected: head too long, data in the
                                      // wrong mode, reconnect with nothing to do
    HTTP_PIPE_ERR_PIPE_EXISTS = 9218, // create: the out pipe is not empty
    HTTP_PIPE_ERR_NOT_HTTP_PIPE = 9219,
    HTTP_PIPE_ERR_NO_RESOURCE = 9220,
    HTTP_PIPE_ERR_WRONG_RESOURCE = 9221,
    HTTP_PIPE_ERR_CLOSING = 9225,
    HTTP_PIPE_ERR_WRONG_STATE = 9226, // callback or range change in a wrong state
    HTTP_PIPE_ERR_CANNOT_OPEN_CLOSE = 9227,
    HTTP_PIPE_ERR_BAD_RANGE = 9228, // empty range, or a range beyond the file size
    HTTP_PIPE_ERR_NO_BUFFER = 9238,
    HTTP_PIPE_ERR_BUFFER_OVERFLOW = 9239, // body bytes do not fit the buffer
    HTTP_PIPE_ERR_NOTHING_LEFT = 9241,    // connection ended with nothing left to fetch
    HTTP_PIPE_ERR_SIZE_RETRY_STATE = 9242,
    HTTP_PIPE_ERR_NO_CONVERSION = 9244,         // no further URL conversion to try
    HTTP_PIPE_ERR_PROXY_AUTH = 9245,            // 407
    HTTP_PIPE_ERR_RANGE_NOT_SATISFIABLE = 9246, // 416
    HTTP_PIPE_ERR_WRONG_CONTENT = 9247,         // HTML page, size mismatch, too short, zero length
    HTTP_PIPE_ERR_NO_RANGE_SUPPORT = 9250,      // server ignores ranges where a range is needed
    HTTP_PIPE_ERR_BAD_CHUNK = 9251,             // malformed chunked body
    HTTP_PIPE_ERR_UNUSABLE = 9252,              // redirected to FTP, or resource unusable
    HTTP_PIPE_ERR_SERVER_BUSY = 9262,           // 502, 503
    // A socket operation that ran out of time, by the state it was in (each
    // socket operation has a bound of its own: connect with the TLS handshake
    // 8 s, a read 10 s or 20 s), so that a silent server is named.
    HTTP_PIPE_ERR_CONNECT_TIMEOUT = 9253, // no connection, or no TLS handshake
    HTTP_PIPE_ERR_HEAD_TIMEOUT = 9254,    // connected, but the reply head did not come
    HTTP_PIPE_ERR_BODY_TIMEOUT = 9255,    // the body stopped coming
    // Content-Length lines that disagree or do not read as a count of bytes:
    // where the body ends cannot be known.
    HTTP_PIPE_ERR_BAD_LENGTH = 9270,
    // A 206 whose Content-Range does not read, or names other bytes than
    // those asked for (a multipart answer has none in its head).
    HTTP_PIPE_ERR_WRONG_RANGE = 9271,
    // A whole answer that brought no byte the task lacks: the same part
    // again, a part the task holds already, or bytes it cannot place.
    HTTP_PIPE_ERR_NOTHING_NEW = 9272,
};

// HTTP states of the pipe's connection.
enum : int32_t {
    HTTP_STATE_FAILED = -1,
    HTTP_STATE_IDLE = 0,
    HTTP_STATE_CONNECT_WAIT = 1, // waiting to retry the connect
    HTTP_STATE_CONNECTING = 2,
    HTTP_STATE_CONNECTED = 3,
    HTTP_STATE_SENDING = 4,
    HTTP_STATE_RECEIVING = 5,
    HTTP_STATE_NEXT_REQUEST = 6, // same connection when the server keeps it alive
    HTTP_STATE_RANGES_DONE = 7,
    HTTP_STATE_CLOSING = 8,
    HTTP_STATE_RECONNECT = 9,
};

enum : uint32_t {
    HTTP_AFTER_CLOSE_IDLE = 0,
    HTTP_AFTER_CLOSE_RECONNECT = 1,
    HTTP_AFTER_CLOSE_RANGES_DONE = 2,
};

enum : uint32_t {
    HTTP_PIPE_MINI_CONNECT_RETRIES = 30,
    HTTP_PIPE_MAX_REDIRECTS = 20, // per request chain; a 200 or 206 starts a new one
    HTTP_URL_FORMAT_END = 9,      // no further conversion of the path possible
};

// State of the body of the current reply.
struct HTTP_RESPONSE_DATA {
    uint32_t chunked; // the reply is chunked: chunk holds the decoder
    HTTP_CHUNK_STATE chunk;
    RANGE current_range;      // head unfinished range when the request was made
    uint64_t expected_length; // body bytes this reply is to deliver
    uint64_t body_received;
    char *data_buffer;
    char *temp_buffer; // head-pool buffer: body bytes that came before a data buffer
    uint32_t buffer_length;
    uint32_t buffer_filled;
    uint32_t buffer_wanted;
    uint32_t temp_length;
    uint32_t temp_offset; // bytes of the temporary buffer already moved on
    uint32_t end_seen;    // the server closed a reply that ends with the connection
    uint32_t page_checked;
};

struct HTTP_DATA_PIPE {
    DATA_PIPE head; // kind 202
    uint32_t mini_id;
    HTTP_RESPONSE_HEADER header;
    HTTP_RESPONSE_DATA data;
    SPEED_CALCULATOR speed;
    HTTP_SERVER_RESOURCE *resource;
    uint64_t received_total;  // every byte read, head and body
    uint64_t request_end;     // exclusive end byte of the last request; all ones when open
    uint32_t request_sent_ms; // pipe_now_ms() when the last request went out
    int32_t http_state;
    uint32_t url_format; // conversion step used for the current path
    char *request;
    int32_t socket; // -1 when none
    uint32_t connect_retries;
    uint32_t max_connect_retries; // 0 for download pipes
    uint32_t connect_timer;       // message ids, 0 when none pending
    uint32_t buffer_timer;
    uint32_t request_capacity;
    uint32_t request_length;
    uint32_t size_timer;
    uint32_t last_error;
    uint32_t need_request;
    uint32_t waiting_buffer;
    uint32_t closing;
    uint32_t head_parsed;
    uint32_t redirected;
    uint32_t connected;
    uint32_t waiting_file_size;
    uint32_t retry_converted_url;
    uint32_t caller_request;
    // The request asks the first piece of a file whose size is not known yet.
    uint32_t first_piece;
    uint32_t size_from_data;
    uint32_t resend;
    uint32_t just_resent;
    uint32_t post;
    uint32_t redirects;     // redirects followed in the current request chain
    uint32_t after_close;   // HTTP_AFTER_CLOSE_*: what follows the connection close
    uint64_t pending_size;  // the file size waiting for the data manager
    uint32_t version_stamp; // the owner's version stamp when the reply was taken
    uint64_t new_at_head;   // the head's new bytes when the reply was taken
    char line_read[HTTP_CHUNK_LINE_MAX + 1]; // a short chunk-size-line read
};

int init_http_pipe_module(void);
int uninit_http_pipe_module(void);

// owner: the owner's data manager (or null). *pipe must be null.
int http_pipe_create(void *owner, HTTP_SERVER_RESOURCE *resource, HTTP_DATA_PIPE **pipe);
// A complete request text sent as it stands (the tracker query does so).
int http_pipe_set_request(HTTP_DATA_PIPE *pipe, const char *text, uint32_t length);
int http_pipe_open(HTTP_DATA_PIPE *pipe);
// A new range for the pipe (slot 0 of the common table).
int http_pipe_change_ranges(DATA_PIPE *pipe, const RANGE *range);
int http_pipe_get_speed(HTTP_DATA_PIPE *pipe);
// The record goes back to the pool once its connection and timers are gone.
int http_pipe_close(HTTP_DATA_PIPE *pipe);
// The receive range count (setting http_data_pipe.receive_ranges_number):
// the most units one data buffer holds.
uint32_t http_get_every_time_reveive_range_num(void);
