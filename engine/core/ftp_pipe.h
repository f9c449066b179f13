// The FTP data pipe: a control connection to one FTP server resource that
// logs in and issues commands, and a passive-mode data connection for each
// transfer. A transfer starts at a byte offset (REST) and runs towards the
// end of the file; when the pipe has what it wants it aborts the transfer
// and starts the next one. Data goes to the owner's data manager through the
// pipe interface. Engine thread only: driven by socket-proxy completions and
// timers.
#pragma once

#include <cstdint>

#include "data_pipe.h"
#include "ov_speed.h"

struct FTP_SERVER_RESOURCE;
struct RESOURCE;

// Status codes of the FTP data pipe (the 10240 family).
enum : int {
    FTP_PIPE_ERR_BUFFER_FULL = 10241, // reply buffer full, or data buffer already full
    FTP_PIPE_ERR_PIPE_EXISTS = 10242,
    FTP_PIPE_ERR_NOT_FTP_PIPE = 10243,
    FTP_PIPE_ERR_NO_OWNER = 10244,
    FTP_PIPE_ERR_NOT_FTP_RESOURCE = 10245,
    FTP_PIPE_ERR_BAD_RESOURCE = 10246, // resource without host, or of the wrong kind
    FTP_PIPE_ERR_BAD_URL = 10247,
    FTP_PIPE_ERR_CLOSING = 10248,
    FTP_PIPE_ERR_WRONG_STATE = 10249, // callback in a wrong state, or pipe failed
    FTP_PIPE_ERR_CANNOT_OPEN_CLOSE = 10250,
    FTP_PIPE_ERR_BAD_RANGE = 10251, // no range, or a range beyond the file
    FTP_PIPE_ERR_NOTHING_LEFT = 10252,
    FTP_PIPE_ERR_BUFFER_WAIT = 10253, // buffer asked for while waiting for one
    FTP_PIPE_ERR_NO_DIRECTORY = 10255,
    FTP_PIPE_ERR_CONNECTION_ENDED = 10258,
    FTP_PIPE_ERR_TIMER_STATE = 10259,
    FTP_PIPE_ERR_NO_FILE = 10260,
    FTP_PIPE_ERR_LOGIN_REFUSED = 10261,
    FTP_PIPE_ERR_REST_BEYOND_SIZE = 10262,
    FTP_PIPE_ERR_NO_FILE_NAME = 10263,
    FTP_PIPE_ERR_UNKNOWN_COMMAND = 10264, // or 502 to a command the pipe needs
    FTP_PIPE_ERR_UNEXPECTED_REPLY = 10265,
    FTP_PIPE_ERR_REPLY_INCOMPLETE = 10266, // internal: read on
    FTP_PIPE_ERR_BAD_SIZE_REPLY = 10267,
    FTP_PIPE_ERR_BAD_PASV = 10268, // PASV reply unusable, or data connection already open
    FTP_PIPE_ERR_PASV_TOO_LONG = 10269,
    FTP_PIPE_ERR_BAD_FILE_SIZE = 10271, // file size unusable or different
    FTP_PIPE_ERR_MID_FILE_RANGE = 10273,
    FTP_PIPE_ERR_REST_AT_ZERO = 10274, // internal: no REST needed
    // A value to be sent in a command (user name, password, path, a path
    // taken from a server's reply) holds CR or LF, which would let it add
    // commands of its own to the control connection.
    FTP_PIPE_ERR_UNSAFE_VALUE = 10275,
    // A socket operation that ran out of time, by the connection it was on.
    FTP_PIPE_ERR_CONNECT_TIMEOUT = 10276, // the control connection did not open
    FTP_PIPE_ERR_REPLY_TIMEOUT = 10277,   // the server did not answer a command
    FTP_PIPE_ERR_DATA_TIMEOUT = 10278,    // the data connection did not open or stopped
};

// Commands, by the number the pipe records as its last command.
enum : uint32_t {
    FTP_CMD_NONE = 0,
    FTP_CMD_USER = 1,
    FTP_CMD_PASS = 2,
    FTP_CMD_FEAT = 3,
    FTP_CMD_CWD = 4,
    FTP_CMD_TYPE = 5,
    FTP_CMD_MDTM = 6,
    FTP_CMD_SIZE = 7,
    FTP_CMD_PASV = 8,
    FTP_CMD_REST = 9,
    FTP_CMD_RETR = 10,
    FTP_CMD_ABOR = 11,
    FTP_CMD_QUIT = 12,
    FTP_CMD_MLST = 13, // asked for the size when SIZE is refused
};

// Control connection states.
enum : int32_t {
    FTP_CONTROL_FAILED = -1,
    FTP_CONTROL_IDLE = 0,
    FTP_CONTROL_CONNECTING = 2,
    FTP_CONTROL_READY = 3, // logged in, no transfer yet
    FTP_CONTROL_SENDING = 4,
    FTP_CONTROL_WAITING = 5, // for a reply
    FTP_CONTROL_NEXT_TRANSFER = 6,
    FTP_CONTROL_TRANSFER = 7,
    FTP_CONTROL_AFTER_TRANSFER = 8,
    FTP_CONTROL_CLOSING = 9,
};

// Data connection states.
enum : int32_t {
    FTP_DATA_FAILED = -1,
    FTP_DATA_NONE = 0,
    FTP_DATA_CONNECTING = 2,
    FTP_DATA_RECEIVING = 5,
    FTP_DATA_NEXT_ELSEWHERE = 6, // the next range needs a new transfer
    FTP_DATA_ALL_DONE = 8,
    FTP_DATA_CLOSING = 9,
};

enum : uint32_t {
    FTP_REPLY_CAPACITY = 4096,
    FTP_COMMAND_SIZE = 1100, // the longest: "CWD " with a whole URL path
};

struct FTP_DATA_PIPE {
    DATA_PIPE head; // kind 203
    FTP_SERVER_RESOURCE *resource;
    char reply[FTP_REPLY_CAPACITY + 2]; // control-connection receive buffer
    uint32_t reply_received;
    uint32_t reply_code; // of the reply being handled
    char *data_buffer;   // from the owner, being filled
    uint32_t buffer_length;
    uint32_t buffer_filled;
    uint32_t buffer_wanted;
    RANGE buffer_range;        // units the buffer covers
    uint64_t request_bytes;    // wanted from the current transfer
    uint64_t request_received; // of them
    int32_t data_socket;       // -1 when none
    int32_t data_state;
    uint32_t data_connected;
    uint32_t data_connect_count;
    uint16_t passive_port; // from the 227 reply
    int32_t control_state;
    uint64_t received_total; // every byte read on both connections
    int32_t control_socket;  // -1 when none
    uint32_t connect_count;
    uint32_t last_error;
    uint32_t buffer_timer; // message ids, 0 when none pending
    uint32_t size_timer;
    uint32_t need_request; // a new range waits for a transfer
    uint32_t waiting_buffer;
    uint32_t closing;
    uint32_t connected; // control connection established
    uint32_t waiting_file_size;
    uint32_t last_command;
    char command[FTP_COMMAND_SIZE]; // text of the last command
    uint32_t command_length;
    SPEED_CALCULATOR speed;
    uint32_t receive_ranges;       // units per buffer and per dispatch range
    uint32_t url_format;           // conversion step of the current directory or file name
    uint32_t path_step;            // the directory form that worked (URL_STEP_NONE: none yet)
    uint32_t name_step;            // the file-name form that worked
    uint32_t retry_converted_name; // the next CWD or RETR uses the next conversion
};

int init_ftp_pipe_module(void);
int uninit_ftp_pipe_module(void);

// The connect manager holds pipes and resources of every kind by their
// heads: these calls take the heads and check the kinds.
// owner: the owner's data manager. *pipe must be null.
int ftp_pipe_create(void *owner, RESOURCE *resource, DATA_PIPE **pipe);
int ftp_pipe_open(DATA_PIPE *pipe);
// A new range for the pipe (slot 0 of the common table).
int ftp_pipe_change_ranges(DATA_PIPE *pipe, const RANGE *range);
int ftp_pipe_get_speed(DATA_PIPE *pipe);
// The record goes back to the pool once its connections and timers are gone.
int ftp_pipe_close(DATA_PIPE *pipe);
