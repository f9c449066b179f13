// Shared between the FTP pipe's source files: the connections and the pipe's
// life (ftp_pipe.cpp), commands and the reply table (ftp_pipe_reply.cpp) and
// transfers (ftp_pipe_data.cpp).
#pragma once

#include <cstdint>

#include "ftp_pipe.h"

// Connections (ftp_pipe.cpp).
int ftp_pipe_failure_exit(FTP_DATA_PIPE *pipe, int code);
int ftp_pipe_close_data(FTP_DATA_PIPE *pipe);
int ftp_pipe_close_control(FTP_DATA_PIPE *pipe);
// A closing pipe goes back to the pool once no socket and no timer is left.
void ftp_pipe_destroy_when_idle(FTP_DATA_PIPE *pipe);
// True when a completion on that connection belongs to its close (or to a
// failed pipe) and must not go on.
bool ftp_pipe_control_gone(FTP_DATA_PIPE *pipe, uint32_t pending);
bool ftp_pipe_data_gone(FTP_DATA_PIPE *pipe, uint32_t pending);

// Commands and replies (ftp_pipe_reply.cpp).
int ftp_pipe_send_command(FTP_DATA_PIPE *pipe, uint32_t number);

// Transfers (ftp_pipe_data.cpp).
uint64_t ftp_pipe_known_file_size(FTP_DATA_PIPE *pipe);
// A size the server told; from_size_reply: a "not now" of the data manager
// waits and retries (else it fails).
int ftp_pipe_take_file_size(FTP_DATA_PIPE *pipe, uint64_t size, bool from_size_reply);
// The bookkeeping of the REST step: dispatch range and request bytes.
// FTP_PIPE_ERR_REST_AT_ZERO when the transfer starts at byte 0.
int ftp_pipe_prepare_transfer(FTP_DATA_PIPE *pipe, uint64_t *start);
int ftp_pipe_open_pasv(FTP_DATA_PIPE *pipe);
// 125 or 150: the data starts to flow.
int ftp_pipe_start_transfer(FTP_DATA_PIPE *pipe, const char *text, uint32_t length);
