// Shared between the mini HTTP client's transfer side (mini_http.cpp: start,
// close, the 20 ms scheduler) and its pipe side (mini_http_pipe.cpp: the
// pipe interface and the calls the HTTP pipe makes for a transfer).
#pragma once

#include <cstdint>

#include "mini_http.h"

struct HTTP_DATA_PIPE;
struct HTTP_SERVER_RESOURCE;
struct PIPE_INTERFACE;

enum : uint32_t {
    MINI_RUNNING = 0,
    MINI_FINISHED = 1, // all data arrived, or the pipe asked for more work
    MINI_FAILED = 2,   // timed out while connecting, or the pipe failed
};

struct MINI_TRANSFER {
    uint32_t id;
    uint32_t state;
    MINI_HTTP_REQUEST request;
    HTTP_DATA_PIPE *pipe;
    HTTP_SERVER_RESOURCE *resource;
    uint64_t received;
    uint64_t file_size; // 0 while unknown
    uint64_t post_sent;
    uint32_t finished_sent;
    // Caller memory the transfer still owns: it goes back through an event.
    const char *piece;
    uint32_t piece_length;
    uint32_t piece_held;
    char *buffer; // the receive buffer given in advance
    uint32_t buffer_length;
    uint32_t buffer_held;
    uint32_t start_time;
    // Closing: the pipe may still hold caller memory in a socket operation,
    // so the record waits for the pipe to be gone before the last events.
    uint32_t closing;
    uint32_t silent;     // a start that failed: nothing is told at close
    int32_t result;      // of the finished event, fixed when the close begins
    MINI_TRANSFER *next; // in the list of closing transfers
};

// The transfer a pipe carries, running or closing; null when none.
MINI_TRANSFER *mini_http_transfer_of(const HTTP_DATA_PIPE *pipe);
// Calls the caller's callback with an event of that type (the other fields
// as the caller set them in event).
int32_t mini_http_notify(MINI_TRANSFER *t, uint32_t type, MINI_HTTP_EVENT *event);
// Sends the finished event unless it went already, after the caller's
// memory the transfer still holds went back.
void mini_http_finish(MINI_TRANSFER *t, int32_t result);
// Hands caller memory back: a body piece as sent (bytes 0 when unsent), a
// receive buffer with its data (length 0 when empty).
void mini_http_return_piece(MINI_TRANSFER *t, const char *piece, uint32_t bytes);
void mini_http_return_buffer(MINI_TRANSFER *t, char *buffer, uint32_t length);
// The client's pipe interface (kind 0, file index 0, no range switch).
PIPE_INTERFACE *mini_http_interface(void);
void mini_http_build_interface(void);
