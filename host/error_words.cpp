/*
 * Turns failure numbers from the system, the engine and servers into English sentences. One
 * constant table pairs each code with plain words and, for some, a wording that names a folder or
 * file. A lookup picks the row by code and by whether the number is a task's failure code; a
 * formatter then fills in the place, may add the disk space that is needed, and closes with the
 * number in brackets. The public text functions are thin entrances to these two for different
 * origins of a code: call results, server answers, failed tasks and refused additions. The table
 * is their only shared state and is constant.
 */
#include "error_words.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "asyn_frame.h"
#include "bt_errors.h"
#include "bt_ext_cmd.h"
#include "bt_magnet.h"
#include "data_manager.h"
#include "dns_reactor.h"
#include "dt_running_table.h"
#include "dt_task_create.h"
#include "dt_task_record.h"
#include "dt_task_store.h"
#include "em_main.h"
#include "emule_task.h"
#include "file_info.h"
#include "file_manager.h"
#include "ftp_pipe.h"
#include "gq_task.h"
#include "gqm_api.h"
#include "http_pipe.h"
#include "http_request.h"
#include "http_resource.h"
#include "http_response.h"
#include "lan_server_search.h"
#include "member_info.h"
#include "ov_api_errors.h"
#include "ov_errors.h"
#include "ov_tls.h"
#include "p2sp_task.h"
#include "socket_reactor.h"
#include "torrent_parser.h"

namespace
{

// The second column of the table below; an ANY row can answer a lookup of either kind. The third
// column holds words that stand alone, the fourth the same message with {dir} or {file} in it, or
// nullptr if there is no such wording. No row uses both marks. phrase_text takes the fourth column
// as soon as one marked place is known, so in a row with both marks the other could be filled with
// an empty string.
constexpr ErrorScope ANY = ErrorScope::any;
// A TASK row is seen only by the lookup that task_failure_text makes. The DM_STATUS_ rows carry
// it, and no others, so their numbers may also stand in an ANY row with another meaning: the
// scope, not the row order, decides which of the two is told.
constexpr ErrorScope TASK = ErrorScope::task;

// System errors (errno) first: the engine hands them on as they come.
const ErrorPhrase k_phrases[] = {
    {OV_ERR_GENERIC, ANY, "the engine could not do it (or is not started)", nullptr},
    {EPERM, ANY, "not permitted", "not permitted to write {dir}"},
    {ENOENT, ANY, "a file or folder is missing", "{dir} does not exist"},
    {EIO, ANY, "the disk failed to read or write", "the disk that holds {dir} failed to read or write"},
    {EBADF, ANY, "a file was used after it was closed", nullptr},
    {ENOMEM, ANY, "out of memory", nullptr},
    {EACCES, ANY, "permission denied", "cannot write {dir} (permission denied)"},
    {EEXIST, ANY, "a file of that name exists already", "{file} exists already"},
    {ENOTDIR, ANY, "a part of the path is not a folder", "{dir} is not a folder"},
    {EISDIR, ANY, "a folder stands where a file should be", "{file} is a folder"},
    {EINVAL, ANY, "an argument the system refused", nullptr},
    {EMFILE, ANY, "too many open files", nullptr},
    {EFBIG, ANY, "the file is too large for the disk", "the file is too large for the disk that holds {dir}"},
    {ENOSPC, ANY, "no space left on the disk", "no space left on the disk that holds {dir}"},
    {EROFS, ANY, "the disk is read-only", "cannot write {dir} (the disk is read-only)"},
    {ENAMETOOLONG, ANY, "a path or name is too long for the system", "the path {dir} is too long for the system"},
    {EDQUOT, ANY, "the disk quota is used up", "the disk quota for {dir} is used up"},
    {EADDRINUSE, ANY, "the port is taken by another program", nullptr},
    {ENETUNREACH, ANY, "the network is unreachable", nullptr},
    {ECONNRESET, ANY, "the server closed the connection abruptly", nullptr},
    {ETIMEDOUT, ANY, "the connection timed out", nullptr},
    {ECONNREFUSED, ANY, "the server refused the connection (nothing listens on that port)", nullptr},
    {EHOSTUNREACH, ANY, "the server's host is unreachable", nullptr},

    // The data manager's statuses, a task's failure codes.
    {DM_STATUS_BLOCK_FAILED, TASK, "a block failed its check too often", nullptr},
    {DM_STATUS_NO_CID, TASK, "the file's content id could not be learnt", nullptr},
    {DM_STATUS_NO_GCID, TASK, "the file's group content id could not be learnt", nullptr},
    {DM_STATUS_CID_MISMATCH, TASK, "the downloaded data do not match the content id", nullptr},
    {DM_STATUS_GCID_MISMATCH, TASK, "the downloaded data do not match the group content id", nullptr},
    {DM_STATUS_CREATE_FAILED, TASK, "the file could not be created", "the file could not be created in {dir}"},
    {DM_STATUS_WRITE_FAILED, TASK, "the file could not be written", "the file in {dir} could not be written"},
    {DM_STATUS_NO_HASH_MEMORY, TASK, "no memory to check the data", nullptr},
    {DM_STATUS_NO_READ_MEMORY, TASK, "no memory to read the data back", nullptr},
    {DM_STATUS_DISK_FULL, TASK, "no space left on the disk", "no space left on the disk that holds {dir}"},
    {DM_STATUS_CID_READ_FAILED, TASK, "the file could not be read back to check it (gone or unreadable)", "the file in {dir} could not be read back to check it (gone or unreadable)"},
    {DM_STATUS_CID_NO_MEMORY, TASK, "no memory to compute the content id", nullptr},
    {DM_STATUS_ORDER_FAILED, TASK, "the file's blocks could not be put in order", nullptr},
    {PT_IDLE_FAILURE, ANY, "no source left to try", nullptr},

    // The engine's common codes.
    {OV_ERR_NO_MEMORY, ANY, "out of memory", nullptr},
    {OV_ERR_INVALID_ARGUMENT, ANY, "an argument the engine refused", nullptr},
    {OV_ERR_NO_NETWORK, ANY, "no network", nullptr},
    {OV_ERR_NETWORK_DOWN, ANY, "the network is down, or the running limit is reached", nullptr},
    {OV_ERR_NOT_SUPPORTED, ANY, "not supported here", nullptr},
    {OV_ERR_DISK_FULL, ANY, "not enough free space on the disk", "not enough free space on the disk that holds {dir}"},
    {OV_ERR_BAD_FILE_NAME, ANY, "a file name that cannot be used", nullptr},
    {OV_ERR_BAD_FILE_DATA, ANY, "a file's bytes are not what they should be", nullptr},
    {OV_ERR_TOO_SMALL, ANY, "the file is too small to go on with", nullptr},
    {OV_ERR_QUEUE_FULL, ANY, "an engine queue is full", nullptr},
    {OV_ERR_DUPLICATE, ANY, "the engine holds that already", nullptr},
    {OV_ERR_END_POSITION, ANY, "an engine fault: a list was read past its end", nullptr},
    {OV_ERR_NOT_FOUND, ANY, "the engine has no such item", nullptr},
    {OV_ERR_BUFFER_SHORT, ANY, "fewer bytes than needed (a short buffer or a truncated record)", nullptr},
    {OV_ERR_NETWORK_REBUILD, ANY, "the network gateway keeps refusing; the connection must be set up again", nullptr},
    {OV_ERR_DATA_NOT_READY, ANY, "the data asked for have not arrived yet", nullptr},
    {OV_ERR_INTERNAL, ANY, "an engine fault (an internal error escaped)", nullptr},
    {ASYN_ERR_BAD_OPERATION, ANY, "an engine fault: an operation the device does not know", nullptr},
    {ASYN_ERR_NULL_HANDLER, ANY, "an engine fault: an operation without a handler", nullptr},
    {ASYN_ERR_NO_HANDLER, ANY, "an engine fault: a message without a handler", nullptr},
    {ASYN_ERR_TIMER_SLOT, ANY, "an engine fault: a timer out of range", nullptr},
    {ASYN_ERR_ALREADY_RUNNING, ANY, "the engine's event loop runs already", nullptr},
    {REACTOR_ERR_NO_SOCKET_NODE, ANY, "a connection was used after it was closed", nullptr},
    {REACTOR_ERR_BAD_MSG_STATE, ANY, "an engine fault: a network operation in an impossible state", nullptr},
    {REACTOR_ERR_BAD_SOCKET_OP, ANY, "an engine fault: a network operation that is neither a read nor a write", nullptr},
    {REACTOR_ERR_PEER_CLOSED, ANY, "the server closed the connection before the answer was complete", nullptr},
    {DNS_ERR_LOOKUP_FAILED, ANY, "the server's name does not resolve", nullptr},

    // The task manager and the download task.
    {TM_ERR_TASK_LIMIT, ANY, "too many downloads at once", nullptr},
    {TM_ERR_BAD_KIND, ANY, "a kind of download the engine does not handle", nullptr},
    {TM_ERR_ALREADY_EXISTS, ANY, "the engine's task manager runs already", nullptr},
    {TM_ERR_CANNOT_DELETE, ANY, "the download cannot be removed in its present state", nullptr},
    {TM_ERR_NOT_STARTED, ANY, "the download is not started, or stopped already", nullptr},
    {TM_ERR_BAD_ARGUMENT, ANY, "the engine refused the request (for a torrent: no file of it is selected)", nullptr},
    {TM_ERR_NO_TASKS, ANY, "the engine has no downloads", nullptr},
    {TM_ERR_ARRAY_TOO_SMALL, ANY, "too many items for the answer", nullptr},
    {TM_ERR_ALREADY_STARTED, ANY, "the download runs already", nullptr},
    {TM_ERR_FILE_CLOSING, ANY, "the download's file is still closing; try again", nullptr},
    {TM_ERR_NAME_BUFFER_SMALL, ANY, "a name too long for the answer", nullptr},
    {TM_ERR_ON_ENGINE_THREAD, ANY, "an engine fault: a call made from the engine's own thread", nullptr},
    {PT_ERR_NOT_RUNNING, ANY, "the download is not running", nullptr},
    {PT_ERR_ALREADY_STARTED, ANY, "the download runs already", nullptr},
    {DT_ERR_FILE_MISSING, ANY, "the file to add is missing", nullptr},
    {EM_ERR_NEXT_PENDING, ANY, "the engine is busy starting the next download; try again", nullptr},
    {LAN_SEARCH_ERR_NO_CALLBACK, ANY, "an engine fault: a LAN search without a receiver", nullptr},
    {LAN_SEARCH_ERR_BUSY, ANY, "a LAN search runs already", nullptr},
    {LAN_SEARCH_ERR_NO_ADDRESS, ANY, "no LAN address to search from", nullptr},
    {LAN_SEARCH_ERR_NO_NETMASK, ANY, "the LAN's address mask is unknown", nullptr},
    {TM_ERR_NO_SUCH_TASK, ANY, "the engine has no such download", nullptr},
    {TM_ERR_NOT_FOR_KIND, ANY, "not possible for this kind of download", nullptr},
    {TM_ERR_CALL_PENDING, ANY, "the engine is busy with another download; try again", nullptr},
    {PT_ERR_NOTHING_TO_CONTINUE, ANY, "there is no partial file to continue", nullptr},
    {TM_ERR_BAD_URL, ANY, "the link cannot be used", nullptr},
    {TM_ERR_BAD_FOLDER, ANY, "the download folder cannot be used (missing, or its path too long)", "the download folder {dir} cannot be used (missing, or its path too long)"},
    {TM_ERR_BAD_CID, ANY, "a content id that cannot be used", nullptr},
    {PT_ERR_BAD_KIND, ANY, "a kind of download the engine does not make", nullptr},
    {PT_ERR_DUPLICATE, ANY, "another download fetches the same file", nullptr},
    {GQ_ERR_SERVICE_REFUSED, ANY, "the service refused the download (HTTP 401 or 403): the session it was started in has ended; sign in again", nullptr},
    {PT_ERR_NO_ORIGIN, ANY, "no link and no content id to download from", nullptr},
    {PT_ERR_CID_MISMATCH, ANY, "the partial file belongs to other content", "the partial file in {dir} belongs to other content"},
    {PT_ERR_URL_DECODE, ANY, "the link's escapes cannot be decoded", nullptr},
    {FILE_INFO_ERR_TARGET_EXISTS, ANY, "another file has the download's name", "{file} exists and is not this download's: it is left as it is"},
    {FILE_INFO_ERR_TOO_LONG, ANY, "a name or path is too long", "a name or path in {dir} is too long"},
    {FILE_INFO_ERR_NO_FOLDER, ANY, "the download folder is missing", "the download folder {dir} is missing"},
    {FILE_INFO_ERR_NO_FILE_NAME, ANY, "the file has no name", nullptr},
    {FILE_INFO_ERR_FILE_NOT_CREATED, ANY, "the file could not be created", "the file could not be created in {dir}"},
    {FILE_INFO_ERR_CONTINUE, ANY, "the partial file cannot be continued", "the partial file in {dir} cannot be continued"},
    {DM_ERR_BAD_SIZE, ANY, "the file's size is unusable, or the sources disagree on it", nullptr},
    {DM_ERR_SHRINK_SIZE, ANY, "the file's size shrank implausibly", nullptr},
    {DM_ERR_CANNOT_START_OVER, ANY, "the file changed on the server and the download cannot start over", nullptr},
    {DM_ERR_KEEPS_CHANGING, ANY, "the server's file keeps changing: every answer brings another version of it", nullptr},
    {DM_ERR_TOO_LARGE, ANY, "the server gives a file size larger than the engine can store (at most 64 TiB)", nullptr},
    {FM_ERR_SHORT_IO, ANY, "a short read or write of the file", "a short read or write of the file in {dir}"},
    {FM_ERR_SLOT_INDEX, ANY, "an engine fault: a block outside the file's block table", nullptr},
    {FM_ERR_UNAVAILABLE, ANY, "the file is closing, or holds no such block", nullptr},
    {FM_ERR_WRITE_CANCELLED, ANY, "a write of the file was cancelled", nullptr},
    {FM_ERR_READ_CANCELLED, ANY, "a read of the file was cancelled", nullptr},
    {FM_ERR_SLOTS_FULL, ANY, "the file's block table is full", nullptr},
    {FM_ERR_OPEN_AFTER_CLOSE, ANY, "the file was opened after it was closed", nullptr},
    {FM_ERR_MOVE_WRITE, ANY, "a block could not be written to its place in the file", "a block could not be written to its place in the file in {dir}"},
    {FM_ERR_MOVE_READ, ANY, "a block could not be read back from the file", "a block could not be read back from the file in {dir}"},
    {FILE_INFO_ERR_BLOCK_NUMBER, ANY, "a block number beyond the file's checksums", nullptr},
    {FILE_INFO_ERR_BLOCK_MISSING, ANY, "a block to check is not complete", nullptr},
    {FILE_INFO_ERR_HASH_MISMATCH, ANY, "a block of the file failed its checksum", nullptr},
    {FILE_INFO_ERR_BLOCK_HASHING, ANY, "a block's checksum is still being computed", nullptr},
    {FILE_INFO_ERR_NO_NAME_DECIDED, ANY, "the file's name is not known yet", nullptr},
    {FILE_INFO_ERR_NOT_CREATED_YET, ANY, "the file is not created yet", nullptr},
    {FILE_INFO_ERR_BAD_DATA, ANY, "data outside the file, or not on a block boundary", nullptr},
    {FILE_INFO_ERR_ALREADY_RECEIVED, ANY, "those bytes of the file are there already", nullptr},
    {FILE_INFO_ERR_CID_NO_MEMORY, ANY, "no memory to compute the content id", nullptr},
    {FILE_INFO_ERR_CID_READ, ANY, "the file could not be read back for its content id", "the file in {dir} could not be read back for its content id"},
    {FILE_INFO_ERR_NOT_WRITTEN, ANY, "those bytes of the file are not written yet", nullptr},
    {OV_TLS_ERR_CERTIFICATE, ANY, "the server's certificate is not trusted (not signed by a trusted authority, or not issued for this host)", nullptr},
    {OV_TLS_ERR_HANDSHAKE, ANY, "the secure connection to the server failed (TLS handshake)", nullptr},
    {OV_TLS_ERR_CA_FILE, ANY, "the extra certificate authority file cannot be loaded", nullptr},
    {OV_TLS_ERR_NOT_STARTED, ANY, "secure connections are not available (TLS did not start)", nullptr},
    {EMULE_ERR_BAD_LINK, ANY, "not an ed2k file link", nullptr},
    {EMULE_ERR_DISABLED, ANY, "ed2k downloading is switched off", nullptr},
    {BT_ERR_NO_FILE, ANY, "the torrent holds no files", nullptr},
    {BC_ERR_BAD_DATA, ANY, "the torrent file is malformed: bad bencoding, or a key it needs is missing", nullptr},
    {TP_ERR_PIECES_NOT_WHOLE, ANY, "the torrent's piece list is not a whole number of 20-byte hashes", nullptr},
    {TP_ERR_PIECES_MISCOUNTED, ANY, "the torrent's piece list does not hold one hash for each piece of its files' length", nullptr},
    {TP_ERR_BAD_LENGTH, ANY, "a file of the torrent has a negative length, or one that is no number", nullptr},
    {TP_ERR_TOO_LARGE, ANY, "the torrent's files add up to more than 64 TiB, more than a download can hold", nullptr},
    {BT_ERR_BAD_RANGE, ANY, "the torrent's pieces do not fit its files", nullptr},
    {BT_ERR_READ_GAVE_UP, ANY, "a piece could not be read back", nullptr},
    {BT_ERR_CANNOT_TOLERATE, ANY, "peers sent data that failed the torrent's piece check again and again", nullptr},
    {BT_ERR_NO_FILE_INFO, ANY, "a file of the torrent is not open", nullptr},
    {BT_ERR_NO_READ_BUFFER, ANY, "no memory to read a piece back", nullptr},
    {BT_ERR_GCID_MISMATCH, ANY, "a file of the torrent does not match its group content id", nullptr},
    {BT_ERR_NO_WHOLE_UNIT, ANY, "a piece of the torrent ends inside a unit", nullptr},
    {BT_ERR_PAST_END, ANY, "a piece range past the end of the torrent", nullptr},
    {BT_ERR_SLOW, ANY, "a file of the torrent received nothing for too long", nullptr},
    {BT_ERR_CID_MISMATCH, ANY, "a file of the torrent does not match its content id", nullptr},
    {BT_ERR_WAIT_PIECES, ANY, "all data are written, the last pieces are being checked", nullptr},
    {BT_ERR_CID_BUSY, ANY, "the content id cannot be computed now", nullptr},
    {BT_ERR_NO_BLOCK_MEMORY, ANY, "no memory for a file's block table", nullptr},
    {BT_ERR_VOD_HELD, ANY, "the file is complete and held while it plays", nullptr},
    {BT_ERR_VOD_REOPEN, ANY, "the file is to be reopened for playing once closed", nullptr},
    {BT_ERR_NO_PIECE, ANY, "no piece of the torrent lies in that file", nullptr},
    {BT_ERR_FILE_CLOSED, ANY, "the file of the torrent is closing or closed", nullptr},
    {BT_ERR_NOT_EDGE_RANGE, ANY, "an engine fault: data outside a piece's edges", nullptr},
    {BT_ERR_NOT_WRITTEN, ANY, "the data asked for are not written yet", nullptr},
    {BT_ERR_NO_CID, ANY, "the file's content id is not known", nullptr},
    {BT_ERR_VOD_SUCCEEDED, ANY, "that file of the torrent is complete already", nullptr},
    {BT_ERR_CREATE_FAILED, ANY, "a file of the torrent could not be created", "a file of the torrent could not be created in {dir}"},
    {BT_ERR_TASK_FAILED, ANY, "some files of the torrent failed", nullptr},
    {BT_ERR_BAD_MAGNET_LINK, ANY, "not a magnet link with a BitTorrent info hash", nullptr},
    {BT_ERR_MAGNET_FAILED, ANY, "the torrent of the magnet link could not be fetched: no tracker and no DHT to ask", nullptr},
    {BT_ERR_METADATA_MISMATCH, ANY, "a peer sent the torrent of another info hash", nullptr},
    {BT_ERR_NOT_METADATA_DATA, ANY, "a peer refused to send the torrent", nullptr},
    {BT_ERR_MAGNET_HANDOVER, ANY, "the torrent fetched for the magnet link cannot be downloaded", "the torrent fetched for the magnet link cannot be downloaded into {dir}"},

    // The HTTP and FTP pipes: a server's errors.
    {HTTP_PIPE_ERR_UNEXPECTED, ANY, "the server's reply was not as expected", nullptr},
    {HTTP_RES_ERR_BAD_URL, ANY, "the link is not a usable http(s) link", nullptr},
    {HTTP_ERR_BAD_STATUS, ANY, "the server's status line is malformed", nullptr},
    {HTTP_ERR_STATUS_ZERO, ANY, "the server answered with status 0", nullptr},
    {HTTP_RES_ERR_BAD_REDIRECT, ANY, "the server redirected to a location that cannot be used", nullptr},
    {HTTP_PIPE_ERR_PROXY_AUTH, ANY, "the proxy asks for a login (HTTP 407)", nullptr},
    {HTTP_PIPE_ERR_RANGE_NOT_SATISFIABLE, ANY, "the server cannot serve the range asked for (HTTP 416)", nullptr},
    {HTTP_PIPE_ERR_WRONG_CONTENT, ANY, "the server sent something else than the file (a page, or a size that does not match)", nullptr},
    {HTTP_ERR_PATH_TOO_LONG, ANY, "the link's path is too long", nullptr},
    {HTTP_PIPE_ERR_NO_RANGE_SUPPORT, ANY, "the server does not serve parts of the file", nullptr},
    {HTTP_PIPE_ERR_BAD_CHUNK, ANY, "the server's chunked reply is malformed", nullptr},
    {HTTP_PIPE_ERR_UNUSABLE, ANY, "the server redirected to a kind of link that cannot be used here", nullptr},
    {HTTP_PIPE_ERR_SERVER_BUSY, ANY, "the server is busy (HTTP 502 or 503)", nullptr},
    {HTTP_PIPE_ERR_NOTHING_NEW, ANY, "the server's answers bring nothing the download lacks (the same part again and again, or parts it holds already)", nullptr},
    {HTTP_PIPE_ERR_WRONG_RANGE, ANY, "the server answered a request for part of the file with other bytes, or with parts it does not name (a Content-Range that cannot be read)", nullptr},
    {HTTP_PIPE_ERR_BAD_LENGTH, ANY, "the server's reply gives no usable length (Content-Length lines that disagree or do not read as a number)", nullptr},
    {HTTP_PIPE_ERR_PIPE_EXISTS, ANY, "an engine fault: an HTTP connection made twice", nullptr},
    {HTTP_PIPE_ERR_NOT_HTTP_PIPE, ANY, "an engine fault: not an HTTP connection", nullptr},
    {HTTP_PIPE_ERR_NO_RESOURCE, ANY, "an engine fault: an HTTP connection without a server", nullptr},
    {HTTP_PIPE_ERR_WRONG_RESOURCE, ANY, "an engine fault: an HTTP connection to a source that is not an HTTP server", nullptr},
    {HTTP_PIPE_ERR_CLOSING, ANY, "the HTTP connection is closing", nullptr},
    {HTTP_PIPE_ERR_WRONG_STATE, ANY, "an engine fault: an HTTP connection used in a wrong state", nullptr},
    {HTTP_PIPE_ERR_CANNOT_OPEN_CLOSE, ANY, "an engine fault: an HTTP connection opened or closed in a wrong state", nullptr},
    {HTTP_PIPE_ERR_BAD_RANGE, ANY, "a part asked for lies beyond the end of the file", nullptr},
    {HTTP_PIPE_ERR_NO_BUFFER, ANY, "no memory for the server's data", nullptr},
    {HTTP_PIPE_ERR_BUFFER_OVERFLOW, ANY, "the server sent more bytes than its reply announced", nullptr},
    {HTTP_PIPE_ERR_NOTHING_LEFT, ANY, "the server closed the connection with nothing left to fetch", nullptr},
    {HTTP_PIPE_ERR_SIZE_RETRY_STATE, ANY, "an engine fault: the file size came while the connection was closing", nullptr},
    {HTTP_PIPE_ERR_NO_CONVERSION, ANY, "the server has no such file under any spelling of the link (or the link holds characters that cannot be sent)", nullptr},
    {HTTP_PIPE_ERR_CONNECT_TIMEOUT, ANY, "the server did not accept the connection in time (or the secure handshake did not end)", nullptr},
    {HTTP_PIPE_ERR_HEAD_TIMEOUT, ANY, "the server accepted the connection but never answered the request", nullptr},
    {HTTP_PIPE_ERR_BODY_TIMEOUT, ANY, "the server stopped sending the file", nullptr},
    {FTP_PIPE_ERR_BAD_URL, ANY, "the link is not a usable ftp link", nullptr},
    {FTP_PIPE_ERR_NO_DIRECTORY, ANY, "the FTP server has no such folder", nullptr},
    {FTP_PIPE_ERR_CONNECTION_ENDED, ANY, "the FTP server closed the connection", nullptr},
    {FTP_PIPE_ERR_NO_FILE, ANY, "the FTP server has no such file", nullptr},
    {FTP_PIPE_ERR_LOGIN_REFUSED, ANY, "the FTP server refused the login", nullptr},
    {FTP_PIPE_ERR_UNKNOWN_COMMAND, ANY, "the FTP server does not know a command the download needs", nullptr},
    {FTP_PIPE_ERR_UNEXPECTED_REPLY, ANY, "the FTP server's reply was not as expected", nullptr},
    {FTP_PIPE_ERR_BAD_SIZE_REPLY, ANY, "the FTP server's SIZE reply is malformed", nullptr},
    {FTP_PIPE_ERR_BAD_PASV, ANY, "the FTP server's passive-mode reply cannot be used", nullptr},
    {FTP_PIPE_ERR_BAD_FILE_SIZE, ANY, "the FTP server gives no usable file size", nullptr},
    {FTP_PIPE_ERR_UNSAFE_VALUE, ANY, "the FTP server's reply points somewhere it may not", nullptr},
    {FTP_PIPE_ERR_BUFFER_FULL, ANY, "the FTP server's reply is too long", nullptr},
    {FTP_PIPE_ERR_PIPE_EXISTS, ANY, "an engine fault: an FTP connection made twice", nullptr},
    {FTP_PIPE_ERR_NOT_FTP_PIPE, ANY, "an engine fault: not an FTP connection", nullptr},
    {FTP_PIPE_ERR_NO_OWNER, ANY, "an engine fault: an FTP connection without a download", nullptr},
    {FTP_PIPE_ERR_NOT_FTP_RESOURCE, ANY, "an engine fault: an FTP connection to a source that is not an FTP server", nullptr},
    {FTP_PIPE_ERR_BAD_RESOURCE, ANY, "the ftp link names no server", nullptr},
    {FTP_PIPE_ERR_CLOSING, ANY, "the FTP connection is closing", nullptr},
    {FTP_PIPE_ERR_WRONG_STATE, ANY, "an engine fault: an FTP connection used in a wrong state", nullptr},
    {FTP_PIPE_ERR_CANNOT_OPEN_CLOSE, ANY, "an engine fault: an FTP connection opened or closed in a wrong state", nullptr},
    {FTP_PIPE_ERR_BAD_RANGE, ANY, "a part asked for lies beyond the end of the file", nullptr},
    {FTP_PIPE_ERR_NOTHING_LEFT, ANY, "the FTP server closed the connection with nothing left to fetch", nullptr},
    {FTP_PIPE_ERR_BUFFER_WAIT, ANY, "an engine fault: memory asked for twice", nullptr},
    {FTP_PIPE_ERR_TIMER_STATE, ANY, "an engine fault: an FTP timer in a wrong state", nullptr},
    {FTP_PIPE_ERR_REST_BEYOND_SIZE, ANY, "the FTP server cannot continue past the file's end", nullptr},
    {FTP_PIPE_ERR_NO_FILE_NAME, ANY, "the ftp link names a folder, not a file", nullptr},
    {FTP_PIPE_ERR_REPLY_INCOMPLETE, ANY, "the FTP server's reply is incomplete", nullptr},
    {FTP_PIPE_ERR_PASV_TOO_LONG, ANY, "the FTP server's passive-mode reply is too long", nullptr},
    {FTP_PIPE_ERR_MID_FILE_RANGE, ANY, "the FTP server cannot send a part from the middle of the file", nullptr},
    {FTP_PIPE_ERR_REST_AT_ZERO, ANY, "an engine fault: a continue from the file's start", nullptr},
    {FTP_PIPE_ERR_CONNECT_TIMEOUT, ANY, "the FTP server did not accept the connection in time", nullptr},
    {FTP_PIPE_ERR_REPLY_TIMEOUT, ANY, "the FTP server did not answer a command (is it an FTP server?)", nullptr},
    {FTP_PIPE_ERR_DATA_TIMEOUT, ANY, "the FTP server's data connection did not open, or stopped", nullptr},

    // The manager's answers.
    {GQM_ERR_OLD_CORE, ANY, "the engine core is too old", nullptr},
    {GQM_ERR_BUSY, ANY, "the task list is busy (loading, or another call is pending)", nullptr},
    {GQM_ERR_NO_ROOM, ANY, "the task list is full", nullptr},
    {DT_ERR_TABLE_FULL, ANY, "too many downloads run at once", nullptr},
    {GQM_ERR_TASK_EXISTS, ANY, "a task for this already exists", nullptr},
    {DT_ERR_TABLE_BUSY, ANY, "the running table is busy", nullptr},
    {GQM_ERR_BUFFER_SMALL, ANY, "too many items for the answer", nullptr},
    {GQM_ERR_STORE_WRITE, ANY, "the task list could not be written", "the task list in {dir} could not be written"},
    {GQM_ERR_STORE_READ, ANY, "a stored file could not be read whole", "a stored file in {dir} could not be read whole"},
    {EM_ERR_CORE_START_TOO_SOON, ANY, "the engine was restarted too soon; try again", nullptr},
    {DT_ERR_FILE_NAME_TAKEN, ANY, "another task has a file of this name", nullptr},
    {GQM_ERR_STORE_SAVE, ANY, "the task list could not be saved", "the task list in {dir} could not be saved"},
    {GQM_ERR_NO_RECORD, ANY, "the task has no stored record", nullptr},
    {GQM_ERR_NO_TASK, ANY, "no such task", nullptr},
    {GQM_ERR_WRONG_KIND, ANY, "not possible for this kind of task", nullptr},
    {GQM_ERR_BAD_STATE, ANY, "the task's state does not allow it", nullptr},
    {GQM_ERR_BAD_RECORD, ANY, "a stored record is damaged", nullptr},
    {GQM_ERR_NO_FOLDER, ANY, "the folder is missing, unusable or its path too long", "the folder {dir} is missing, unusable or its path too long"},
    {GQM_ERR_BAD_LINK, ANY, "the link cannot be used", nullptr},
    {GQM_ERR_BAD_TORRENT, ANY, "the torrent is missing or unusable", nullptr},
    {GQM_ERR_INCOMPLETE, ANY, "a part is missing (a size, a link or the torrent's body)", nullptr},
    {GQM_ERR_BAD_CID, ANY, "a content id that cannot be used", nullptr},
    {GQM_ERR_BAD_GCID, ANY, "a group content id that is not 40 hexadecimal characters", nullptr},
    {GQM_ERR_BAD_NAME, ANY, "a file name that is missing or cannot be used", nullptr},
    {DT_ERR_BAD_FILE_INDEX, ANY, "a file number the torrent does not have", nullptr},
    {DT_ERR_NO_INDEX_ARRAY, ANY, "the torrent task's file selection is missing", nullptr},
    {GQM_ERR_NO_ITEM, ANY, "the task has no such item", nullptr},
    {GQM_ERR_NOTHING_FOUND, ANY, "nothing of that kind was found", nullptr},
    {DT_ERR_ORDER_COUNT, ANY, "the stored queue order is damaged", nullptr},
    {DT_ERR_RECORD_TOO_LONG, ANY, "too many files selected for one task", nullptr},
    {GQM_ERR_ID_RANGE, ANY, "no task number is left", nullptr},
    {DT_ERR_STORE_IN_USE, ANY, "another nimbra is using the data folder", "another nimbra is using the data folder {dir}"},
    {GQM_ERR_BAD_ADDRESS, ANY, "an engine fault: a call with an unusable address", nullptr},

    // The member (account) client's answers.
    {MEMBER_ERR_NO_SESSION, ANY, "not logged in", nullptr},
    {MEMBER_ERR_LIST_END, ANY, "no login server is left to try", nullptr},
    {MEMBER_ERR_SEND, ANY, "the login request could not be sent", nullptr},
    {MEMBER_ERR_STATE, ANY, "a login runs already, or there is none", nullptr},
    {MEMBER_ERR_KICKED, ANY, "the account logged in elsewhere", nullptr},
    {MEMBER_ERR_EXPIRED, ANY, "the login session expired", nullptr},
    {MEMBER_ERR_NO_PICTURE_DIR, ANY, "no folder for the user's picture", nullptr},
    {MEMBER_ERR_ALL_SERVERS, ANY, "every login server failed", nullptr},
    {MEMBER_ERR_EMPTY_PORTAL, ANY, "the portal named no login server", nullptr},
    {MEMBER_ERR_ALL_VIP, ANY, "every membership server failed", nullptr},
    {MEMBER_ERR_NO_VIP_SESSION, ANY, "no session for the membership query", nullptr},
    {MEMBER_ERR_EMPTY_VIP_PORTAL, ANY, "the portal named no membership server", nullptr},
    {MEMBER_ERR_BAD_REPLY, ANY, "a login server's reply is malformed", nullptr},
};

// Finds the row for code in one pass over the table, or answers nullptr when there is none. With
// task set, a TASK row wins over an ANY row wherever either stands; without it, TASK rows are
// passed over, so a code that has only such a row counts as unknown. The pointer leads into
// k_phrases and stays good for the life of the program.
const ErrorPhrase *find_phrase(int32_t code, bool task)
{
    const ErrorPhrase *any = nullptr;
    for (const ErrorPhrase &phrase : k_phrases) {
        if (phrase.code != code)
            continue;
        // A TASK row met with task false is skipped without touching the fallback; letting it into
        // the other branch would make a data manager's status speak for an ordinary error of the
        // same number.
        if (phrase.scope == ErrorScope::task) {
            if (task)
                return &phrase;
        } else {
            // No return here: with task set, a later TASK row must still get its turn. It also
            // means that of two ANY rows with one code the later would be used, so a new row must
            // not reuse a code whose older wording should stay.
            any = &phrase;
        }
    }
    return any;
}

// Puts value in place of each mark, in the string itself. mark must not be empty, because an empty
// one is found at every position and the loop would go on inserting. value may be empty, which
// simply cuts the mark out.
void replace_all(std::string *text, const char *mark, const std::string &value)
{
    size_t length = std::strlen(mark);
    // The next search starts behind the inserted value, not at its start; otherwise a folder that
    // is itself named {dir} would be found again and replaced without end. In "cannot write {dir}"
    // the mark is at 13, so with "/srv/dl", seven bytes long, the search goes on at 20.
    for (size_t at = text->find(mark); at != std::string::npos;
         at = text->find(mark, at + value.size()))
        text->replace(at, length, value);
}

// The phrases of a disk that is too full for the download.
bool tells_room(const ErrorPhrase *phrase)
{
    // phrase is nullptr for a code without a row, so that is tested first. DM_STATUS_DISK_FULL
    // must also have the TASK scope, so that an ANY row with the same number is not taken for a
    // full disk; the other three are told by their number alone.
    return phrase != nullptr &&
           (phrase->code == ENOSPC || phrase->code == EDQUOT || phrase->code == OV_ERR_DISK_FULL ||
            (phrase->code == DM_STATUS_DISK_FULL && phrase->scope == TASK));
}

// ": the download needs 60 MiB there (50 MiB still to store and the 10 MiB
// the engine keeps free), and 59.996 MiB is free"
std::string room_text(const DiskRoom &room)
{
    // Exact sizes keep up to three decimals, so that a small shortage can show: with one decimal
    // the 59.996 MiB of the example would read 60.0 MiB, the very amount needed.
    std::string needed = size_text(static_cast<double>(room.needed), true);
    std::string free = size_text(static_cast<double>(room.free), true);
    // Three decimals can still hide a shortage. With 62914560 bytes needed and 62914559 free, both
    // come out as "60 MiB" and the sentence would contradict itself, so both are written out in
    // bytes. Truly equal amounts keep the short form, as there is no difference to show.
    if (needed == free && room.needed != room.free) {
        needed = std::to_string(room.needed) + " bytes";
        free = std::to_string(room.free) + " bytes";
    }
    // needed already contains the reserve, so the part still to store is the difference: 60 MiB
    // less 10 MiB gives 50 MiB. phrase_text calls this only with needed above reserve, which keeps
    // that part above zero. The opening colon joins the text to the phrase before it.
    return ": the download needs " + needed + " there (" +
           size_text(static_cast<double>(room.needed - room.reserve), true) +
           " still to store and the " + size_text(static_cast<double>(room.reserve), true) +
           " the engine keeps free), and " + free + " is free";
}

// Builds the sentence in a fixed order: the wording, the room on the disk if it matters, then the
// number. phrase is find_phrase's answer for code and may be nullptr; code is passed beside it
// because an unknown code has no row to take it from.
std::string phrase_text(const ErrorPhrase *phrase, int32_t code, const ErrorPlace &place)
{
    std::string text;
    if (phrase == nullptr) {
        // The number added at the end is then all that tells one unknown error from another.
        text = "an unexpected engine error";
    } else if (phrase->with_place != nullptr &&
               ((std::strstr(phrase->with_place, "{dir}") != nullptr && !place.dir.empty()) ||
                (std::strstr(phrase->with_place, "{file}") != nullptr && !place.file.empty()))) {
        text = phrase->with_place;
        replace_all(&text, "{dir}", place.dir);
        replace_all(&text, "{file}", place.file);
    } else {
        // Either the row has no wording with a place, or the place it names is unknown. EEXIST
        // with only a folder given ends here: its other wording needs {file}, and filling in an
        // empty name would leave just " exists already".
        text = phrase->words;
    }
    // The amounts are added only to a full-disk phrase, and only when more than the reserve is
    // needed. A room that is zero throughout fails the second test, so an error without measured
    // amounts does not claim that the download needs "0 B".
    if (tells_room(phrase) && place.room.needed > place.room.reserve)
        text += room_text(place.room);
    // The number closes the message whether the code is known or not. On Linux, ENOSPC for /srv/dl
    // without amounts gives "no space left on the disk that holds /srv/dl [28]".
    return text + " [" + std::to_string(code) + "]";
}

} // namespace

// Writes a byte count in the largest binary unit it fills, up to TiB. exact asks for up to three
// decimals with the closing zeros cut; otherwise there is one decimal. 1536 is "1.5 KiB" either
// way, while 1024 is "1.0 KiB" in the short form and "1 KiB" in the exact one.
std::string size_text(double bytes, bool exact)
{
    const char *units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    // The bound of 4 is the last index of units: without it 1024 TiB would read past the array,
    // and with it 2048 TiB stays "2048.0 TiB". The unit is chosen before rounding, so 1048575
    // bytes stay in KiB and show as "1024.0 KiB" in the short form, not as "1.0 MiB".
    while (bytes >= 1024.0 && unit < 4) {
        bytes /= 1024.0;
        ++unit;
    }
    char text[48];
    // A count of bytes is whole, hence no decimals for unit 0 whatever exact says. A 64-bit byte
    // count fits the buffer easily: 2^64 bytes are 16777216 TiB, eight digits before the point.
    std::snprintf(text, sizeof(text), unit == 0 ? "%.0f" : exact ? "%.3f" : "%.1f", bytes);
    std::string number = text;
    // The test for a point keeps whole numbers whole. Without it, 100 bytes would lose its zeros
    // and read "1 B", and 0 would become an empty string, on which back() must not be called.
    if (exact && number.find('.') != std::string::npos) {
        // Cuts behind the last character that is not a zero: "59.996" keeps everything, "1.500"
        // becomes "1.5", and "60.000" becomes "60.", whose point is then dropped too. The point
        // stops the cut, so zeros before it are not touched.
        number.erase(number.find_last_not_of('0') + 1);
        if (number.back() == '.')
            number.pop_back();
    }
    return number + " " + units[unit];
}

// Gives the whole table to a caller that wants to walk it, with the number of rows in *count,
// which must not be null. The rows are constant, live as long as the program and are not to be
// freed. A walker has to look at the scope as well as the code, as find_phrase does.
const ErrorPhrase *error_phrases(size_t *count)
{
    *count = sizeof(k_phrases) / sizeof(k_phrases[0]);
    return k_phrases;
}

// The sentence for an errno value or an engine code that a call returned. The lookup runs with
// task false, so a DM_STATUS_ code is not recognised as such here: its number gets the ANY row
// that shares it, if there is one, or else counts as unexpected. A task's own failure code belongs
// in task_failure_text.
std::string error_text(int32_t code, const ErrorPlace &place)
{
    return phrase_text(find_phrase(code, false), code, place);
}

// Words for the error that ended a download at its server, given as a bare number that may be an
// HTTP status or an error code. The range keeps the two apart: 200 to 999 is read as a status, and
// the rest goes to error_text. The HTTP texts carry the status in their words and get no number in
// brackets.
std::string origin_error_text(uint32_t code)
{
    // These three are taken before the general range, which would accept them too and say merely
    // that the server answered HTTP 404 instead of the file.
    switch (code) {
    case 404:
        return "the server has no such file (HTTP 404)";
    case 410:
        return "the server no longer has this file (HTTP 410)";
    case 403:
        return "the server refuses access (HTTP 403)";
    default:
        break;
    }
    // A reply status passes through as it stands: any three-digit number the
    // server sent in place of its file. (Numbers below 200 are system errors:
    // interim answers are skipped and never end a download.)
    if (code >= 200 && code < 1000)
        return "the server answered HTTP " + std::to_string(code) + " instead of the file";
    // Numbers below 200 and from 1000 up are looked up as ordinary codes, not as a task's. On
    // Linux 110 is ETIMEDOUT and gives "the connection timed out [110]".
    return error_text(static_cast<int32_t>(code));
}

// The sentence for a task's failure code, which comes in two forms. With the top bit clear the
// number is looked up as it stands, and place can fill in the folder, the file and the room on the
// disk. With the top bit set, the low 16 bits are told as the server's error; place plays no part
// then, as origin_error_text does not take one.
std::string task_failure_text(uint32_t code, const ErrorPlace &place)
{
    // With the top bit clear the cast to int32_t keeps the value and cannot make it negative.
    // Passing true lets the TASK rows in, ahead of ANY rows: this is the one lookup in which a
    // DM_STATUS_ code finds its own words.
    if ((code & 0x80000000u) == 0)
        return phrase_text(find_phrase(static_cast<int32_t>(code), true),
                           static_cast<int32_t>(code), place);
    // A download that stopped progressing: the low bits name the server's error.
    uint32_t origin = code & 0xFFFFu;
    // Zero is caught ahead of origin_error_text, which would look it up as an ordinary code. For
    // 0x80000194 the low bits are 0x194, that is 404, so why becomes "the server has no such file
    // (HTTP 404)".
    std::string why = origin == 0 ? "no source delivered data" : origin_error_text(origin);
    char hex[16];
    std::snprintf(hex, sizeof(hex), "0x%08X", code);
    // The whole code is shown, so the bits that origin leaves out can still be read: 0x80000194
    // ends in "[2147484052 = 0x80000194]". A cause that has its own number keeps it in front, as
    // in "the connection timed out [110] [2147483758 = 0x8000006E]" on Linux.
    return why + " [" + std::to_string(code) + " = " + hex + "]";
}

// The sentence for a task that could not be added, where folder is the download folder asked for.
// It is error_text with one case told more precisely.
std::string add_failure_text(int32_t code, const std::string &folder)
{
    // The table's row for GQM_ERR_NO_FOLDER names three causes at once: missing, unusable or too
    // long. A path over the limit settles which, so its length and the limit are given. Both count
    // bytes, so accented letters in UTF-8 weigh more than one each. A path of exactly
    // DT_MAX_NAME_LENGTH bytes is within the limit and gets the general text.
    if (code == GQM_ERR_NO_FOLDER && folder.size() > DT_MAX_NAME_LENGTH)
        return "the download folder's path " + folder + " is " + std::to_string(folder.size()) +
               " bytes long; the task list keeps at most " + std::to_string(DT_MAX_NAME_LENGTH) +
               " [" + std::to_string(code) + "]";
    // Only the folder is known here, so the file stays empty: phrases with {dir} name the folder,
    // and those with {file} fall back on their plain words.
    return error_text(code, {folder, ""});
}
