// Shared between the HTTP pipe's source files: the connection steps
// (http_pipe.cpp), the request and reply head (http_pipe_request.cpp), the
// status handling and file size (http_pipe_response.cpp) and the body
// (http_pipe_body.cpp).
#pragma once

#include <cstdint>

#include "http_pipe.h"
#include "pipe_common.h"

struct URL_OBJECT;

enum : uint64_t { HTTP_OPEN_END = 0xFFFFFFFFFFFFFFFFull };

// A long range is asked for a piece at a time on the kept-alive connection.
// Whatever a request asks for is on its way (kernel buffers hold megabytes)
// and is lost if the connection is cut; with pieces, a range the dispatcher
// shortens beyond the current piece ends on a request boundary instead.
enum : uint64_t { HTTP_REQUEST_PIECE = 16ull << 20 };
// A pipe whose speed is known asks for about this many seconds of data at a
// time (HTTP_REQUEST_PIECE at most, HTTP_LEAST_PIECE at least): a slow pipe,
// one of several sharing a busy server, then holds little in a running
// request when the last ranges are shared out, which could not be handed to
// an idle pipe without cutting the connection and losing what the server
// has sent ahead. The least piece keeps the pause between two requests (a
// round trip) small beside a piece on a slow connection.
enum : uint32_t { HTTP_REQUEST_PIECE_S = 1 };
// Also what a pipe that has not shown its speed yet asks for: it may be one
// more connection to a server that is busy already.
enum : uint64_t { HTTP_LEAST_PIECE = 4ull << 20 };
// Where a piece asked from start by a pipe at speed (bytes a second, 0 when
// not known yet) ends: on a boundary of the largest hash block, which every
// block size divides, so that where one pipe's requests stop and another's
// begin is a block boundary, and each block comes from one reply in order.
uint64_t http_request_piece_end(uint64_t start, uint32_t speed);
// A server sends ahead of the reader: a rate-limited one up to a second's
// worth, a fast one what the kernel buffers hold. What the pipe's speed
// brings in this many seconds counts as on its way.
enum : uint32_t { HTTP_ON_ITS_WAY_S = 2 };

// Units the next data buffer holds: about a quarter second's worth at the
// pipe's speed, from one unit up to the receive range count.
uint32_t http_pipe_receive_units(const HTTP_DATA_PIPE *pipe);

// Connection (http_pipe.cpp).
// The URL the pipe talks to: the resource's redirect URL once redirected.
URL_OBJECT *http_pipe_current_url(HTTP_DATA_PIPE *pipe);
int http_pipe_connect(HTTP_DATA_PIPE *pipe);
int http_pipe_reconnect(HTTP_DATA_PIPE *pipe);
int http_pipe_close_connection(HTTP_DATA_PIPE *pipe);
// A closing pipe goes back to the pool once no socket and no timer is left;
// true when it did.
bool http_pipe_destroy_when_idle(HTTP_DATA_PIPE *pipe);
// Runs after every event: sends, reads, reconnects or asks for work.
void http_pipe_do_next(HTTP_DATA_PIPE *pipe);
int http_pipe_failure_exit(HTTP_DATA_PIPE *pipe, int code);
// True when a socket completion must go to the connection close instead.
bool http_pipe_close_pending(HTTP_DATA_PIPE *pipe, uint32_t pending);
bool http_pipe_is_mini(const HTTP_DATA_PIPE *pipe);
bool http_pipe_on_wap_proxy(void);
// The resource's play-report stamps (each once) and its received total.
void http_pipe_stamp_connect(HTTP_DATA_PIPE *pipe);
void http_pipe_stamp_reply(HTTP_DATA_PIPE *pipe);
void http_pipe_stamp_data(HTTP_DATA_PIPE *pipe, uint32_t bytes);
// Body bytes read off the connection, kept or not.
void http_pipe_count_body(HTTP_DATA_PIPE *pipe, uint32_t bytes);

// Request and reply head (http_pipe_request.cpp).
int http_pipe_send_request(HTTP_DATA_PIPE *pipe);
// The exclusive end byte of what the running request asked for (the file's
// end for an open one); 0 when no request runs or the size is unknown.
uint64_t http_pipe_asked_end(HTTP_DATA_PIPE *pipe);
int http_pipe_read_head(HTTP_DATA_PIPE *pipe);

// Status handling (http_pipe_response.cpp).
int http_pipe_parse_status_code(HTTP_DATA_PIPE *pipe);
int http_pipe_set_file_size(HTTP_DATA_PIPE *pipe, uint64_t size);
// The size the owner's data manager holds, else the one the server reported.
uint64_t http_pipe_known_file_size(HTTP_DATA_PIPE *pipe);
bool http_pipe_is_binary_file(HTTP_DATA_PIPE *pipe);
// The HTML-page test of a reply's first body bytes.
bool http_pipe_is_html_page(const char *data, uint32_t length);
void http_pipe_reset_respn_data(HTTP_DATA_PIPE *pipe);
// A reply taken before the task dropped its data to start over, or a part
// asked of a server since found to send only whole files: its bytes are of
// a version the task may not keep.
bool http_pipe_reply_outdated(HTTP_DATA_PIPE *pipe);
// Drops an outdated reply: its range is asked again, or, when the server
// sends only whole files, the pipe fails with the code answered.
int http_pipe_drop_outdated_reply(HTTP_DATA_PIPE *pipe);

// Body (http_pipe_body.cpp).
int http_pipe_recv_body(HTTP_DATA_PIPE *pipe);
int http_pipe_get_down_range(HTTP_DATA_PIPE *pipe, RANGE *range);
