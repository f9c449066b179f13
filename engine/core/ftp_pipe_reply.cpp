// The commands of an FTP pipe's control connection and the table of replies
// that drives the session from the login to each transfer.
#include <cstdio>
#include <cstring>

#include "asyn_frame.h"
#include "ftp_pipe_internal.h"
#include "ftp_reply.h"
#include "ftp_resource.h"
#include "ov_url_code.h"
#include "pipe_common.h"
#include "pipe_interface.h"
#include "socket_proxy.h"
#include "socket_reactor.h"

namespace
{

// Sent as the anonymous password: any address in e-mail form will do.
const char ANONYMOUS_PASSWORD[] = "guest@example.com";

FTP_DATA_PIPE *pipe_of(uintptr_t user_data)
{
    return reinterpret_cast<FTP_DATA_PIPE *>(user_data);
}

// The directory or file name in the form to send: the next conversion when
// the last form was refused, else the form that worked before, else as the
// URL has it. -1 when no conversion is left.
int choose_form(FTP_DATA_PIPE *pipe, const char *text, uint32_t length, uint32_t remembered,
                char *out, uint32_t size)
{
    if (pipe->retry_converted_name)
        return url_convert_format(text, length, out, size, &pipe->url_format) == 0 ? 0 : -1;
    if (remembered != URL_STEP_NONE && remembered != URL_STEP_END &&
        url_convert_format_to_step(text, length, out, size, remembered) >= 0) {
        pipe->url_format = remembered;
        return 0;
    }
    pipe->url_format = URL_STEP_NONE;
    if (length >= size)
        return -1;
    std::memcpy(out, text, length);
    out[length] = '\0';
    return 0;
}

int cwd_value(FTP_DATA_PIPE *pipe, char *out, uint32_t size)
{
    const URL_OBJECT *url = &pipe->resource->url;
    if (!url->directory || url->directory_len == 0)
        return choose_form(pipe, "./", 2, pipe->path_step, out, size);
    if (choose_form(pipe, url->directory, url->directory_len, pipe->path_step, out, size) != 0) {
        pipe->path_step = URL_STEP_END;
        return FTP_PIPE_ERR_NO_DIRECTORY;
    }
    // "/pub/" is asked for as "/pub"; the root stays "/".
    size_t n = std::strlen(out);
    if (n > 1 && out[n - 1] == '/')
        out[n - 1] = '\0';
    return 0;
}

int file_name(FTP_DATA_PIPE *pipe, char *out, uint32_t size, bool converted)
{
    const URL_OBJECT *url = &pipe->resource->url;
    if (!url->file_name || url->file_name_len == 0 || url->file_name_len >= size)
        return FTP_PIPE_ERR_NO_FILE_NAME;
    if (!converted) {
        std::memcpy(out, url->file_name, url->file_name_len);
        out[url->file_name_len] = '\0';
        return 0;
    }
    if (choose_form(pipe, url->file_name, url->file_name_len, pipe->name_step, out, size) != 0) {
        pipe->name_step = URL_STEP_END;
        return FTP_PIPE_ERR_NO_FILE;
    }
    return 0;
}

// The verb and value of a command.
int command_text(FTP_DATA_PIPE *pipe, uint32_t number, char *value, const char **verb,
                 bool *has_value)
{
    const URL_OBJECT *url = &pipe->resource->url;
    *has_value = true;
    switch (number) {
    case FTP_CMD_USER:
        *verb = "USER";
        std::strcpy(value, url->user[0] ? url->user : "anonymous");
        return 0;
    case FTP_CMD_PASS:
        *verb = "PASS";
        std::strcpy(value, url->user[0] ? url->password : ANONYMOUS_PASSWORD);
        return 0;
    case FTP_CMD_CWD:
        *verb = "CWD";
        return cwd_value(pipe, value, URL_PATH_SIZE + 1);
    case FTP_CMD_TYPE:
        *verb = "TYPE";
        std::strcpy(value, "I");
        return 0;
    case FTP_CMD_MDTM:
    case FTP_CMD_SIZE:
    case FTP_CMD_MLST:
        *verb = number == FTP_CMD_MDTM ? "MDTM" : number == FTP_CMD_SIZE ? "SIZE" : "MLST";
        return file_name(pipe, value, URL_PATH_SIZE + 1, false);
    case FTP_CMD_REST: {
        *verb = "REST";
        RANGE range = {0, 0};
        dp_get_download_range(&pipe->head, &range);
        std::snprintf(value, URL_PATH_SIZE, "%llu",
                      static_cast<unsigned long long>(get_data_pos_from_index(range.index)));
        return 0;
    }
    case FTP_CMD_RETR:
        *verb = "RETR";
        return file_name(pipe, value, URL_PATH_SIZE + 1, true);
    case FTP_CMD_FEAT:
    case FTP_CMD_PASV:
    case FTP_CMD_ABOR:
    case FTP_CMD_QUIT: {
        static const char *const bare[] = {"FEAT", "PASV", "ABOR", "QUIT"};
        uint32_t i = number == FTP_CMD_FEAT ? 0 : number == FTP_CMD_PASV ? 1 : number - 9;
        *verb = bare[i];
        *has_value = false;
        return 0;
    }
    default:
        return FTP_PIPE_ERR_UNKNOWN_COMMAND;
    }
}

void on_reply_recv(int32_t result, uint32_t pending, char *buffer, uint32_t received,
                   uintptr_t user_data);

int read_reply(FTP_DATA_PIPE *pipe)
{
    if (pipe->reply_received >= FTP_REPLY_CAPACITY)
        return FTP_PIPE_ERR_BUFFER_FULL;
    return socket_proxy_uncomplete_recv(pipe->control_socket, pipe->reply + pipe->reply_received,
                                        FTP_REPLY_CAPACITY - pipe->reply_received, on_reply_recv,
                                        reinterpret_cast<uintptr_t>(pipe));
}

void on_command_sent(int32_t result, uint32_t pending, const char *, uint32_t, uintptr_t user_data)
{
    FTP_DATA_PIPE *pipe = pipe_of(user_data);
    if (ftp_pipe_control_gone(pipe, pending))
        return;
    int ret = result;
    if (ret == 0) {
        pipe->control_state = FTP_CONTROL_WAITING;
        ret = read_reply(pipe);
    }
    if (ret != 0)
        ftp_pipe_failure_exit(pipe, ret);
}

bool buffer_holds(const FTP_DATA_PIPE *pipe, uint32_t from, const char *what)
{
    size_t n = std::strlen(what);
    for (uint32_t i = from; i + n <= pipe->reply_received; ++i) {
        if (std::memcmp(pipe->reply + i, what, n) == 0)
            return true;
    }
    return false;
}

int logged_in(FTP_DATA_PIPE *pipe, bool rest_test)
{
    pipe_set_state(&pipe->head, PIPE_STATE_DOWNLOADING);
    pipe->control_state = FTP_CONTROL_READY;
    // A server that refused REST once is not taken at its word again.
    if (rest_test && !pipe->resource->rest_refused && buffer_holds(pipe, 0, "REST")) {
        pipe->head.supports_ranges = 1;
        pipe->resource->supports_ranges = 1;
    }
    pipe->head.connection_reuse = 1;
    if (pipe->need_request)
        return ftp_pipe_send_command(pipe, FTP_CMD_CWD);
    return pi_notify_dispatch_data_finish(&pipe->head);
}

// 550 to CWD: the next converted form of the directory, else once per
// resource the directory that the reply names, else the pipe fails.
int correct_path(FTP_DATA_PIPE *pipe, const char *text, uint32_t length)
{
    FTP_SERVER_RESOURCE *res = pipe->resource;
    URL_OBJECT *url = &res->url;
    if (url->directory_encode_mode != 0 && pipe->path_step == URL_STEP_NONE) {
        pipe->retry_converted_name = 1;
        int ret = ftp_pipe_send_command(pipe, FTP_CMD_CWD);
        if (ret != FTP_PIPE_ERR_NO_DIRECTORY)
            return ret;
    }
    char path[URL_PATH_SIZE + 1];
    if (!res->path_corrected && url->file_name &&
        ftp_reply_parse_550_directory(text, length, path, sizeof(path)) == 0 &&
        (!url->directory || std::strncmp(path, url->directory, url->directory_len) != 0 ||
         path[url->directory_len] != '\0')) {
        size_t n = std::strlen(path);
        if (n + url->file_name_len < URL_PATH_SIZE) {
            std::memcpy(path + n, url->file_name, url->file_name_len);
            n += url->file_name_len;
            if (ov_url_object_set_path(url, path, static_cast<uint32_t>(n)) == 0) {
                pipe->path_step = pipe->name_step = pipe->url_format = URL_STEP_NONE;
                pipe->retry_converted_name = 0;
                res->path_corrected = 1;
                return ftp_pipe_send_command(pipe, FTP_CMD_CWD);
            }
        }
    }
    pipe->path_step = URL_STEP_END;
    return FTP_PIPE_ERR_NO_DIRECTORY;
}

// 550 to RETR: the next converted form of the file name on a new transfer.
int retry_file_name(FTP_DATA_PIPE *pipe)
{
    if (pipe->resource->url.file_name_encode_mode != 0 && pipe->name_step == URL_STEP_NONE) {
        pipe->retry_converted_name = 1;
        int ret = ftp_pipe_close_data(pipe);
        return ret != 0 ? ret : ftp_pipe_send_command(pipe, FTP_CMD_PASV);
    }
    pipe->name_step = URL_STEP_END;
    return FTP_PIPE_ERR_NO_FILE;
}

int passive_reply(FTP_DATA_PIPE *pipe, const char *text, uint32_t length)
{
    // The host named in the reply is checked for form only: the data
    // connection goes to the server the control connection was made to, so a
    // reply cannot point the pipe at another party.
    char host[FTP_PASV_HOST_SIZE];
    int ret = ftp_reply_parse_pasv(text, length, host, &pipe->passive_port);
    if (ret != 0)
        return ret;
    uint64_t start = 0;
    ret = ftp_pipe_prepare_transfer(pipe, &start);
    if (ret == FTP_PIPE_ERR_REST_AT_ZERO)
        return ftp_pipe_open_pasv(pipe);
    return ret != 0 ? ret : ftp_pipe_send_command(pipe, FTP_CMD_REST);
}

// REST refused: the server sends a file only from its start. The pipe reads
// it from byte 0 to the end in one transfer (the task drops the bytes it
// holds already as they come), and from now on this server's pipes are
// given no range that starts mid-file.
int rest_refused(FTP_DATA_PIPE *pipe)
{
    pipe->head.supports_ranges = 0;
    pipe->resource->supports_ranges = 0;
    pipe->resource->rest_refused = 1;
    uint64_t size = ftp_pipe_known_file_size(pipe);
    const RANGE all = {0, size != 0 ? static_cast<uint32_t>(compute_unit_num(size)) : 0xFFFFFFFFu};
    dp_clear_uncomplete_ranges_list(&pipe->head);
    int ret = dp_add_uncomplete_ranges(&pipe->head, &all);
    uint64_t start = 0;
    if (ret == 0)
        ret = ftp_pipe_prepare_transfer(pipe, &start);
    return ret == FTP_PIPE_ERR_REST_AT_ZERO ? ftp_pipe_open_pasv(pipe) : ret;
}

// After a transfer's end: the next transfer, or idle until a range comes.
int next_or_idle(FTP_DATA_PIPE *pipe, bool reuse)
{
    if (!pipe->need_request) {
        pipe->control_state = FTP_CONTROL_AFTER_TRANSFER;
        return 0;
    }
    return reuse ? ftp_pipe_send_command(pipe, FTP_CMD_PASV) : ftp_pipe_close_control(pipe);
}

// 225 and 226: the data connection is done with.
int transfer_closed(FTP_DATA_PIPE *pipe, uint32_t reply_end)
{
    int ret = ftp_pipe_close_data(pipe);
    if (ret != 0)
        return ret;
    if (pipe->last_command == FTP_CMD_QUIT && buffer_holds(pipe, reply_end, "221"))
        return next_or_idle(pipe, false);
    if (pipe->last_command == FTP_CMD_ABOR)
        return next_or_idle(pipe, true);
    pipe->control_state = FTP_CONTROL_WAITING;
    return 0;
}

// FEAT, MDTM, SIZE and MLST are optional: a server that refuses one (a 50x
// or 550) gets the next step. Without SIZE the size is asked for with MLST;
// without both, the 150 reply of the transfer must name it. True when the
// last command was one of them.
bool optional_refused(FTP_DATA_PIPE *pipe, int *ret)
{
    switch (pipe->last_command) {
    case FTP_CMD_FEAT:
        *ret = logged_in(pipe, false);
        return true;
    case FTP_CMD_MDTM:
        *ret = ftp_pipe_send_command(pipe, FTP_CMD_SIZE);
        return true;
    case FTP_CMD_SIZE:
        *ret = ftp_pipe_send_command(pipe, FTP_CMD_MLST);
        return true;
    case FTP_CMD_MLST:
        *ret = ftp_pipe_send_command(pipe, FTP_CMD_PASV);
        return true;
    default:
        return false;
    }
}

int after_refusal(FTP_DATA_PIPE *pipe)
{
    int ret = 0;
    if (optional_refused(pipe, &ret))
        return ret;
    switch (pipe->last_command) {
    case FTP_CMD_REST:
        return rest_refused(pipe);
    case FTP_CMD_ABOR:
        pipe->head.connection_reuse = 0;
        if (pipe->need_request)
            return ftp_pipe_send_command(pipe, FTP_CMD_QUIT);
        pipe->control_state = FTP_CONTROL_AFTER_TRANSFER;
        return 0;
    default:
        return FTP_PIPE_ERR_UNKNOWN_COMMAND;
    }
}

int after_550(FTP_DATA_PIPE *pipe, const char *text, uint32_t length)
{
    int ret = 0;
    if (optional_refused(pipe, &ret))
        return ret;
    switch (pipe->last_command) {
    case FTP_CMD_USER:
    case FTP_CMD_PASS:
        return FTP_PIPE_ERR_LOGIN_REFUSED;
    case FTP_CMD_CWD:
        return correct_path(pipe, text, length);
    case FTP_CMD_RETR:
        return retry_file_name(pipe);
    default:
        return FTP_PIPE_ERR_UNEXPECTED_REPLY;
    }
}

// A size the server told (by SIZE or MLST), then the transfer.
int told_size(FTP_DATA_PIPE *pipe, uint64_t size)
{
    int ret = ftp_pipe_take_file_size(pipe, size, true);
    if (ret != 0 || pipe->waiting_file_size || pipe->data_state == FTP_DATA_ALL_DONE)
        return ret;
    return ftp_pipe_send_command(pipe, FTP_CMD_PASV);
}

int size_reply(FTP_DATA_PIPE *pipe, const char *text, uint32_t length)
{
    uint64_t size = 0;
    int ret = ftp_reply_parse_size(text, length, &size);
    return ret != 0 ? ret : told_size(pipe, size);
}

// 250 to MLST: its entry line may give the size; without one the transfer
// goes on and its 150 reply must name it.
int mlst_reply(FTP_DATA_PIPE *pipe, const FTP_REPLY *reply)
{
    uint64_t size = 0;
    if (ftp_reply_parse_mlst_size(pipe->reply, reply->end, &size) == 0)
        return told_size(pipe, size);
    return ftp_pipe_send_command(pipe, FTP_CMD_PASV);
}

int handle_reply(FTP_DATA_PIPE *pipe, const FTP_REPLY *reply)
{
    const char *text = pipe->reply + reply->text_start;
    uint32_t length = reply->text_length;
    uint32_t last = pipe->last_command;
    switch (reply->code) {
    case 331:
        return ftp_pipe_send_command(pipe, FTP_CMD_PASS);
    case 230:
        return ftp_pipe_send_command(pipe, FTP_CMD_FEAT);
    case 211:
        return logged_in(pipe, true);
    case 250:
        if (last == FTP_CMD_MLST)
            return mlst_reply(pipe, reply);
        if (last == FTP_CMD_CWD) {
            pipe->path_step = pipe->url_format;
            pipe->url_format = URL_STEP_NONE;
            pipe->retry_converted_name = 0;
        }
        return ftp_pipe_send_command(pipe, FTP_CMD_TYPE);
    case 200:
        return ftp_pipe_send_command(pipe, FTP_CMD_MDTM);
    case 213:
        if (last == FTP_CMD_MDTM)
            return ftp_pipe_send_command(pipe, FTP_CMD_SIZE);
        return last == FTP_CMD_SIZE ? size_reply(pipe, text, length)
                                    : FTP_PIPE_ERR_UNEXPECTED_REPLY;
    case 227:
        return passive_reply(pipe, text, length);
    case 350:
        pipe->head.supports_ranges = 1;
        pipe->resource->supports_ranges = 1;
        return ftp_pipe_open_pasv(pipe);
    case 125:
    case 150:
        return ftp_pipe_start_transfer(pipe, text, length);
    case 225: // "no transfer to abort": the transfer had ended already
    case 226:
        return transfer_closed(pipe, reply->end);
    case 426: {
        int ret = ftp_pipe_close_data(pipe);
        return ret != 0 ? ret : next_or_idle(pipe, pipe->head.connection_reuse != 0);
    }
    case 221: {
        int ret = ftp_pipe_close_data(pipe);
        return ret != 0 ? ret : next_or_idle(pipe, false);
    }
    case 500: // not understood, bad arguments, not implemented (for that argument)
    case 501:
    case 502:
    case 504:
        return after_refusal(pipe);
    case 530:
        return last == FTP_CMD_USER || last == FTP_CMD_PASS ? FTP_PIPE_ERR_LOGIN_REFUSED
                                                            : FTP_PIPE_ERR_UNEXPECTED_REPLY;
    case 550:
        return after_550(pipe, text, length);
    default:
        return FTP_PIPE_ERR_UNEXPECTED_REPLY;
    }
}

// Handles every complete reply the buffer holds while the pipe waits for
// one, then reads on.
int take_replies(FTP_DATA_PIPE *pipe)
{
    while (pipe->control_state == FTP_CONTROL_WAITING && !pipe->waiting_file_size) {
        FTP_REPLY reply;
        int ret = ftp_reply_find(pipe->reply, &pipe->reply_received, pipe->last_command, &reply);
        if (ret == FTP_PIPE_ERR_REPLY_INCOMPLETE)
            return read_reply(pipe);
        pipe->reply_code = reply.code;
        ret = handle_reply(pipe, &reply);
        if (ret != 0)
            return ret;
        if (pipe->control_state == FTP_CONTROL_NEXT_TRANSFER)
            return ftp_pipe_send_command(pipe, FTP_CMD_PASV);
        // A command sent meanwhile emptied the buffer; else the handled
        // reply leaves it.
        if (pipe->control_state == FTP_CONTROL_WAITING && pipe->reply_received >= reply.end) {
            std::memmove(pipe->reply, pipe->reply + reply.end, pipe->reply_received - reply.end);
            pipe->reply_received -= reply.end;
        }
    }
    return 0;
}

void on_reply_recv(int32_t result, uint32_t pending, char *, uint32_t received, uintptr_t user_data)
{
    FTP_DATA_PIPE *pipe = pipe_of(user_data);
    if (ftp_pipe_control_gone(pipe, pending))
        return;
    pipe->reply_received += received;
    pipe->received_total += received;
    int ret = result == MSG_RESULT_TIMEOUT ? FTP_PIPE_ERR_REPLY_TIMEOUT : result;
    if (ret == REACTOR_ERR_PEER_CLOSED || (ret == 0 && received == 0)) {
        pipe->connected = 0;
        ret = FTP_PIPE_ERR_CONNECTION_ENDED;
    }
    if (ret == 0)
        ret = take_replies(pipe);
    if (ret != 0)
        ftp_pipe_failure_exit(pipe, ret);
}

} // namespace

int ftp_pipe_send_command(FTP_DATA_PIPE *pipe, uint32_t number)
{
    char value[URL_PATH_SIZE + 1];
    const char *verb = nullptr;
    bool has_value = false;
    int ret = command_text(pipe, number, value, &verb, &has_value);
    if (ret == 0)
        ret = ftp_build_command(verb, has_value ? value : nullptr, pipe->command,
                                sizeof(pipe->command), &pipe->command_length);
    if (ret != 0)
        return ret;
    pipe->last_command = number;
    pipe->control_state = FTP_CONTROL_SENDING;
    pipe->head.state_time = pipe_now_ms();
    pipe->head.activity_time = pipe->head.state_time;
    pipe->reply_received = 0;
    pipe->reply_code = 0;
    return socket_proxy_send(pipe->control_socket, pipe->command, pipe->command_length,
                             on_command_sent, reinterpret_cast<uintptr_t>(pipe));
}
