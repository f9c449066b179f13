/*
 * Keeps an FTP pipe's record from creation to release: it takes the record from a slab pool,
 * connects the control connection, accepts new ranges and winds the pipe down. Socket and timer
 * callbacks carry the record's address, so it may go back to the pool only when both sockets are
 * -1 and both timer ids are 0. A connection with operations in flight is therefore only marked as
 * closing, and its last completion closes the socket. A failure just marks the pipe and its
 * resource; the sockets stay open until ftp_pipe_close. The module must be initialised before the
 * first pipe is created.
 */
#include "ftp_pipe.h"

#include <cstring>

#include "asyn_frame.h"
#include "ftp_pipe_internal.h"
#include "ftp_resource.h"
#include "ov_mem.h"
#include "ov_settings.h"
#include "pipe_common.h"
#include "pipe_interface.h"
#include "socket_proxy.h"

namespace
{

enum : uint32_t { PIPE_POOL_COUNT = 16 };

SLAB *g_pipe_pool;

FTP_DATA_PIPE *pipe_of(uintptr_t user_data)
{
    return reinterpret_cast<FTP_DATA_PIPE *>(user_data);
}

// The head is the first member, so both pointers hold the same address. The cast checks nothing:
// callers must test the kind before they use an FTP field.
FTP_DATA_PIPE *as_ftp(DATA_PIPE *head)
{
    return reinterpret_cast<FTP_DATA_PIPE *>(head);
}

// The kind is tested first because a pipe of another kind has no closing field at this place.
int check_pipe(const FTP_DATA_PIPE *pipe)
{
    if (!pipe || pipe->head.kind != PIPE_KIND_FTP)
        return FTP_PIPE_ERR_NOT_FTP_PIPE;
    return pipe->closing ? FTP_PIPE_ERR_CLOSING : 0;
}

void on_control_connect(int32_t result, uint32_t pending, uintptr_t user_data)
{
    FTP_DATA_PIPE *pipe = pipe_of(user_data);
    // This comes before any other use of the pipe: when it returns true, the record may already be
    // back in the pool.
    if (ftp_pipe_control_gone(pipe, pending))
        return;
    if (result != 0) {
        ftp_pipe_failure_exit(pipe,
                              result == MSG_RESULT_TIMEOUT ? FTP_PIPE_ERR_CONNECT_TIMEOUT : result);
        return;
    }
    // The head state stays "connecting" until the login succeeds.
    pipe->connected = 1;
    pipe->control_state = FTP_CONTROL_WAITING;
    pipe->head.state_time = pipe_now_ms();
    // Until the size is known the pipe offers every unit; apply_size later cuts this to the real
    // count. On a reconnect the list is already filled and is kept as it stands.
    if (dp_get_can_download_ranges_list_size(&pipe->head) == 0) {
        const RANGE all = {0, 0xFFFFFFFFu};
        dp_add_can_download_ranges(&pipe->head, &all);
    }
    // USER goes out at once; the greeting is passed over when it comes.
    int ret = ftp_pipe_send_command(pipe, FTP_CMD_USER);
    if (ret != 0)
        ftp_pipe_failure_exit(pipe, ret);
}

// On every error path control_socket ends as -1, otherwise ftp_pipe_destroy_when_idle would wait
// for a socket that no completion will close. control_state may be left at "connecting", so
// callers must pass the error to ftp_pipe_failure_exit.
int connect_control(FTP_DATA_PIPE *pipe)
{
    int ret = socket_proxy_create(&pipe->control_socket, OV_SOCK_STREAM);
    if (ret != 0) {
        pipe->control_socket = -1;
        return ret;
    }
    URL_OBJECT *url = &pipe->resource->url;
    pipe->head.activity_time = PIPE_NO_ACTIVITY;
    pipe_set_state(&pipe->head, PIPE_STATE_CONNECTING);
    pipe->control_state = FTP_CONTROL_CONNECTING;
    ++pipe->connect_count;
    ret = socket_proxy_connect_by_domain(pipe->control_socket, url->host,
                                         static_cast<uint16_t>(url->port), on_control_connect,
                                         reinterpret_cast<uintptr_t>(pipe));
    if (ret != 0) {
        socket_proxy_close(pipe->control_socket);
        pipe->control_socket = -1;
    }
    return ret;
}

bool timers_pending(const FTP_DATA_PIPE *pipe)
{
    return pipe->buffer_timer != 0 || pipe->size_timer != 0;
}

// The control connection is gone: a pipe with work left opens a new one.
void control_closed(FTP_DATA_PIPE *pipe)
{
    pipe->control_socket = -1;
    pipe->connected = 0;
    // The pipe may be freed here, so nothing may touch it afterwards.
    if (pipe->closing) {
        ftp_pipe_destroy_when_idle(pipe);
        return;
    }
    if (pipe->control_state == FTP_CONTROL_FAILED)
        return;
    pipe->control_state = FTP_CONTROL_IDLE;
    // With no range left the pipe rests unconnected, and ftp_pipe_open can start it again from
    // this idle state.
    if (dp_get_uncomplete_ranges_list_size(&pipe->head) == 0)
        return;
    int ret = connect_control(pipe);
    if (ret != 0)
        ftp_pipe_failure_exit(pipe, ret);
}

void data_closed(FTP_DATA_PIPE *pipe)
{
    pipe->data_socket = -1;
    pipe->data_connected = 0;
    if (pipe->closing) {
        ftp_pipe_destroy_when_idle(pipe);
        return;
    }
    if (pipe->data_state != FTP_DATA_FAILED)
        pipe->data_state = FTP_DATA_NONE;
}

} // namespace

// Called wherever a socket or timer of a closing pipe goes away; whichever call finds the last one
// gone frees the record. Callers must return without reading the pipe again.
void ftp_pipe_destroy_when_idle(FTP_DATA_PIPE *pipe)
{
    if (!pipe->closing || pipe->control_socket >= 0 || pipe->data_socket >= 0 ||
        timers_pending(pipe))
        return;
    // hand_over nulls data_buffer, so a pointer found here belongs to a buffer that was never
    // passed on.
    if (pipe->data_buffer)
        pi_free_data_buffer(&pipe->head, &pipe->data_buffer, pipe->buffer_length);
    uninit_pipe_info(&pipe->head);
    mpool_free_slip(g_pipe_pool, pipe);
}

// Tells a completion handler to drop its result. While closing, a completion with pending at 1 is
// only swallowed; the one that brings 0 closes the socket and may free the pipe or, with ranges
// left, reconnect it.
bool ftp_pipe_control_gone(FTP_DATA_PIPE *pipe, uint32_t pending)
{
    if (pipe->control_state == FTP_CONTROL_CLOSING) {
        if (pending == 0) {
            socket_proxy_close(pipe->control_socket);
            control_closed(pipe);
        }
        return true;
    }
    return pipe->control_state == FTP_CONTROL_FAILED;
}

// The same rule for the data connection, except that a pipe which is not closing goes on: its data
// state returns to "none" and the next PASV can open a new socket.
bool ftp_pipe_data_gone(FTP_DATA_PIPE *pipe, uint32_t pending)
{
    if (pipe->data_state == FTP_DATA_CLOSING) {
        if (pending == 0) {
            socket_proxy_close(pipe->data_socket);
            data_closed(pipe);
        }
        return true;
    }
    return pipe->data_state == FTP_DATA_FAILED;
}

int ftp_pipe_close_control(FTP_DATA_PIPE *pipe)
{
    // A close already under way is no error for a closing pipe: the completion still to come
    // finishes it.
    if (pipe->control_state == FTP_CONTROL_CLOSING)
        return pipe->closing ? 0 : FTP_PIPE_ERR_CANNOT_OPEN_CLOSE;
    if (pipe->control_socket < 0) {
        control_closed(pipe);
        return 0;
    }
    // Set before the socket is cancelled, so that the completions find the closing state and are
    // dropped. A true result means no completion is awaited, and the clean-up runs at once.
    pipe->control_state = FTP_CONTROL_CLOSING;
    if (pipe_close_or_cancel_socket(pipe->control_socket))
        control_closed(pipe);
    return 0;
}

int ftp_pipe_close_data(FTP_DATA_PIPE *pipe)
{
    if (pipe->data_state == FTP_DATA_CLOSING)
        return pipe->closing ? 0 : FTP_PIPE_ERR_CANNOT_OPEN_CLOSE;
    if (pipe->data_socket < 0) {
        data_closed(pipe);
        return 0;
    }
    pipe->data_state = FTP_DATA_CLOSING;
    if (pipe_close_or_cancel_socket(pipe->data_socket))
        data_closed(pipe);
    return 0;
}

// The first failure counts: a later one returns its own code but leaves last_error and the
// resource as they are. The code is handed back for the caller to return.
int ftp_pipe_failure_exit(FTP_DATA_PIPE *pipe, int code)
{
    if (pipe->control_state == FTP_CONTROL_FAILED)
        return code;
    pipe->last_error = static_cast<uint32_t>(code);
    RESOURCE *res = &pipe->resource->head;
    set_resource_err_code(res, static_cast<uint32_t>(code));
    // A server whose file is not there (550 to CWD or RETR, every form of the
    // name tried) or whose size cannot be trusted will not mend by asking
    // again: the source is dropped, so that a task without another fails now.
    if (code == FTP_PIPE_ERR_BAD_FILE_SIZE || code == FTP_PIPE_ERR_NO_FILE ||
        code == FTP_PIPE_ERR_NO_DIRECTORY)
        set_resource_state(res, RESOURCE_STATE_ABANDONED);
    pipe_leave_origin_mode_when_spent(&pipe->head, pipe->resource->origin);
    pipe_set_state(&pipe->head, PIPE_STATE_FAILED);
    pipe->control_state = FTP_CONTROL_FAILED;
    // A closing data connection must keep its state, because ftp_pipe_data_gone closes the socket
    // only in that state.
    if (pipe->data_state != FTP_DATA_CLOSING)
        pipe->data_state = FTP_DATA_FAILED;
    return code;
}

int init_ftp_pipe_module(void)
{
    int ret = init_ftp_resource_module();
    if (ret == 0)
        ret = mpool_create_slab_once(&g_pipe_pool, sizeof(FTP_DATA_PIPE), PIPE_POOL_COUNT);
    if (ret != 0)
        uninit_ftp_resource_module();
    return ret;
}

int uninit_ftp_pipe_module(void)
{
    mpool_destory_slab_once(&g_pipe_pool);
    return uninit_ftp_resource_module();
}

int ftp_pipe_create(void *owner, RESOURCE *head, DATA_PIPE **out)
{
    if (!out || *out)
        return FTP_PIPE_ERR_PIPE_EXISTS;
    FTP_SERVER_RESOURCE *resource = ftp_resource_of(head);
    if (!resource)
        return FTP_PIPE_ERR_NOT_FTP_RESOURCE;
    if (!owner)
        return FTP_PIPE_ERR_NO_OWNER;
    if (resource->url.host[0] == '\0')
        return FTP_PIPE_ERR_BAD_RESOURCE;
    void *mem = nullptr;
    int ret = mpool_get_slip(g_pipe_pool, &mem);
    if (ret != 0)
        return ret;
    FTP_DATA_PIPE *pipe = static_cast<FTP_DATA_PIPE *>(mem);
    // Zero is the right start for the states, timer ids and buffer fields. The sockets need -1
    // instead, since 0 would count as an open one.
    std::memset(pipe, 0, sizeof(*pipe));
    init_pipe_info(&pipe->head, PIPE_KIND_FTP, &resource->head, owner);
    init_speed_calculator(&pipe->speed);
    pipe->resource = resource;
    // A server that refused REST is read from the start only.
    pipe->head.supports_ranges = resource->rest_refused ? 0 : 1;
    pipe->control_socket = -1;
    pipe->data_socket = -1;
    // A missing setting leaves 1, and 0 or less becomes 1: with 0 units per buffer, take_buffer
    // would ask for no bytes.
    int32_t count = 1;
    settings_get_int_item("ftp_data_pipe.receive_ranges_number", &count);
    pipe->receive_ranges = count > 0 ? static_cast<uint32_t>(count) : 1;
    *out = &pipe->head;
    return 0;
}

int ftp_pipe_open(DATA_PIPE *head)
{
    FTP_DATA_PIPE *pipe = as_ftp(head);
    int ret = check_pipe(pipe);
    if (ret != 0)
        return ret;
    bool head_ok =
        pipe->head.state == PIPE_STATE_IDLE || pipe->head.state == PIPE_STATE_DOWNLOADING;
    bool control_ok = pipe->control_state == FTP_CONTROL_IDLE ||
                      pipe->control_state == FTP_CONTROL_NEXT_TRANSFER ||
                      pipe->control_state == FTP_CONTROL_AFTER_TRANSFER;
    if (!head_ok || !control_ok || pipe->connected)
        return FTP_PIPE_ERR_CANNOT_OPEN_CLOSE;
    ret = connect_control(pipe);
    if (ret != 0)
        ftp_pipe_failure_exit(pipe, ret);
    return ret;
}

int ftp_pipe_change_ranges(DATA_PIPE *head, const RANGE *range)
{
    FTP_DATA_PIPE *pipe = as_ftp(head);
    int ret = check_pipe(pipe);
    if (ret != 0)
        return ret;
    if (!range || range->num == 0)
        return FTP_PIPE_ERR_BAD_RANGE;
    if (pipe->control_state == FTP_CONTROL_FAILED)
        return FTP_PIPE_ERR_WRONG_STATE;
    // Without REST the server sends from byte 0 only, so a range starting at unit 3, say, cannot
    // be reached.
    if (!head->supports_ranges && range->index != 0)
        return FTP_PIPE_ERR_MID_FILE_RANGE;
    // The new range replaces the old ones, which are gone even if adding it fails.
    dp_clear_uncomplete_ranges_list(head);
    ret = dp_add_uncomplete_ranges(head, range);
    if (ret != 0)
        return ret;
    pipe->need_request = 1;
    // A pipe that has logged in but not transferred yet starts with CWD. In the middle of a
    // command or a transfer nothing is sent, and need_request keeps the range on record.
    if (head->state == PIPE_STATE_DOWNLOADING && pipe->control_state == FTP_CONTROL_READY)
        return ftp_pipe_send_command(pipe, FTP_CMD_CWD);
    bool between = pipe->control_state == FTP_CONTROL_IDLE ||
                   pipe->control_state == FTP_CONTROL_AFTER_TRANSFER;
    if (between && pipe->connected)
        return head->connection_reuse ? ftp_pipe_send_command(pipe, FTP_CMD_PASV)
                                      : ftp_pipe_open(head);
    return 0;
}

int ftp_pipe_get_speed(DATA_PIPE *head)
{
    FTP_DATA_PIPE *pipe = as_ftp(head);
    int ret = check_pipe(pipe);
    if (ret != 0 && ret != FTP_PIPE_ERR_CLOSING)
        return ret;
    return calculate_speed(&pipe->speed, &pipe->head.speed);
}

int ftp_pipe_close(DATA_PIPE *head)
{
    FTP_DATA_PIPE *pipe = as_ftp(head);
    if (!pipe || pipe->head.kind != PIPE_KIND_FTP)
        return FTP_PIPE_ERR_NOT_FTP_PIPE;
    if (pipe->closing)
        return FTP_PIPE_ERR_CANNOT_OPEN_CLOSE;
    // Set before anything is cancelled, because the callbacks decide by this flag whether to end
    // the pipe.
    pipe->closing = 1;
    pipe->need_request = 0;
    dp_set_pipe_interface(&pipe->head, nullptr);
    // Each cancelled timer calls back with -2; the last one may end the close.
    pipe_cancel_timer(pipe->buffer_timer);
    pipe_cancel_timer(pipe->size_timer);
    uninit_speed_calculator(&pipe->speed);
    // Read now, because closing the data connection may free a pipe that has no control
    // connection, and the field could not be read after that.
    bool control = pipe->control_socket >= 0;
    // Without sockets the pipe ends here, or in the callback of the last cancelled timer.
    if (pipe->data_socket < 0 && !control) {
        ftp_pipe_destroy_when_idle(pipe);
        return 0;
    }
    // With a control connection left, closing the data one cannot end the pipe.
    if (pipe->data_socket >= 0)
        ftp_pipe_close_data(pipe);
    if (control)
        ftp_pipe_close_control(pipe);
    return 0;
}
