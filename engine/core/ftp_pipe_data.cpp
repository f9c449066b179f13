// Transfers of an FTP pipe: the file size, the passive data connection,
// buffers from the owner, exact reads, the hand-over of full buffers, going
// on into the next range or ending the transfer.
#include "asyn_frame.h"
#include "ftp_pipe_internal.h"
#include "ftp_reply.h"
#include "ftp_resource.h"
#include "ov_errors.h"
#include "pipe_common.h"
#include "pipe_interface.h"
#include "socket_proxy.h"
#include "socket_reactor.h"
#include "speed_limit.h"

namespace
{

enum : uint32_t { SIZE_RETRY_MS = 1000 };

FTP_DATA_PIPE *pipe_of(uintptr_t user_data)
{
    return reinterpret_cast<FTP_DATA_PIPE *>(user_data);
}

uint64_t min64(uint64_t a, uint64_t b)
{
    return a < b ? a : b;
}

// The owner's buffer pool is short: the faster the pipe, the sooner it asks again.
uint32_t buffer_retry_ms(FTP_DATA_PIPE *pipe)
{
    uint32_t speed = 0;
    calculate_speed(&pipe->speed, &speed);
    if (speed > 100000)
        return 50;
    if (speed > 50000)
        return 100;
    // Speeds from 20001 to 50000 wait 200 ms, and 20000 or less 300 ms, which includes a pipe that
    // has received nothing yet.
    return speed <= 20000 ? 300 : 200;
}

int receive(FTP_DATA_PIPE *pipe);

int32_t buffer_retry_fired(const MSG_INFO *info, int32_t result, int32_t, uint32_t, uint32_t)
{
    FTP_DATA_PIPE *pipe = pipe_of(info->user_data);
    // The id is cleared first; otherwise the pipe would still count as having a timer and
    // ftp_pipe_destroy_when_idle would not free it.
    pipe->buffer_timer = 0;
    pipe->waiting_buffer = 0;
    if (result == MSG_RESULT_CANCELLED || pipe->closing) {
        ftp_pipe_destroy_when_idle(pipe);
        return 0;
    }
    if (pipe->data_state == FTP_DATA_FAILED)
        return 0;
    // The timer is only started from inside a running transfer, so any other state here is an
    // error. receive then asks for the buffer again and, if there is still none, starts the next
    // wait.
    int ret = pipe->data_state == FTP_DATA_RECEIVING ? receive(pipe) : FTP_PIPE_ERR_TIMER_STATE;
    if (ret != 0)
        ftp_pipe_failure_exit(pipe, ret);
    return 0;
}

// Returns 0 in two cases: a buffer was taken, or none was to be had and a timer will ask again.
// The caller tells them apart by waiting_buffer.
int take_buffer(FTP_DATA_PIPE *pipe)
{
    if (pipe->waiting_buffer)
        return FTP_PIPE_ERR_BUFFER_WAIT;
    uint64_t left = pipe->request_bytes - pipe->request_received;
    if (left == 0)
        return FTP_PIPE_ERR_NOTHING_LEFT;
    uint32_t unit = get_data_unit_size();
    // Asks for no more than the request still needs. If a unit were 1000 bytes, receive_ranges 2
    // and 1500 bytes were left, it would ask for 1500, not 2000.
    uint32_t length = static_cast<uint32_t>(min64(left, uint64_t{pipe->receive_ranges} * unit));
    char *buffer = nullptr;
    int ret = pi_get_data_buffer(&pipe->head, &buffer, &length);
    // Any refusal is treated as a shortage that passes, not as a failure of the pipe.
    if (ret != 0 || !buffer) {
        pipe->waiting_buffer = 1;
        pipe_set_err_get_buffer(&pipe->head, 1);
        return start_timer(buffer_retry_fired, 1, buffer_retry_ms(pipe), 0,
                           reinterpret_cast<uintptr_t>(pipe), &pipe->buffer_timer);
    }
    pipe_set_err_get_buffer(&pipe->head, 0);
    RANGE dispatch = {0, 0};
    dp_get_download_range(&pipe->head, &dispatch);
    pipe->data_buffer = buffer;
    // The call may change length, so the size it gives back is kept for the later hand-over and
    // the wanted bytes are limited by it once more.
    pipe->buffer_length = length;
    pipe->buffer_wanted = static_cast<uint32_t>(min64(left, length));
    pipe->buffer_filled = 0;
    // The position follows from what has arrived: with units of 1000 bytes, a dispatch range
    // starting at unit 10 and 2000 bytes received, the buffer starts at unit 12. This holds only
    // while each earlier buffer of the request held whole units.
    pipe->buffer_range.index =
        dispatch.index + static_cast<uint32_t>(pipe->request_received / unit);
    pipe->buffer_range.num = static_cast<uint32_t>(compute_unit_num(pipe->buffer_wanted));
    return 0;
}

void on_data_recv(int32_t result, uint32_t pending, char *buffer, uint32_t received,
                  uintptr_t user_data);

// Needs a buffer that is not yet full. One read may bring less than the buffer wants; receive then
// issues another for the rest.
int issue_read(FTP_DATA_PIPE *pipe)
{
    uint32_t length = pipe->buffer_wanted - pipe->buffer_filled;
    // The speed limiter's block size caps a single read; 0 means no cap.
    uint32_t block = sl_get_p2s_recv_block_size();
    if (block != 0 && block < length)
        length = block;
    // Bytes are taken as they come: a read's time-out is the transfer's
    // silence since its last byte, never the pace of a slow server.
    return socket_proxy_uncomplete_recv(pipe->data_socket, pipe->data_buffer + pipe->buffer_filled,
                                        length, on_data_recv, reinterpret_cast<uintptr_t>(pipe));
}

// The dispatch range is in: the next one goes on in this transfer when it
// starts where the transfer stands, else a new transfer must fetch it.
int range_success(FTP_DATA_PIPE *pipe)
{
    DATA_PIPE *head = &pipe->head;
    RANGE done = {0, 0};
    dp_get_download_range(head, &done);
    // The byte just after the finished range, worked out before request_bytes is overwritten
    // below. With units of 1000 bytes, a range from unit 4 and 2000 bytes requested, it is 6000: a
    // next range at unit 6 goes on in this transfer, one at unit 9 does not.
    uint64_t position = get_data_pos_from_index(done.index) + pipe->request_bytes;
    dp_delete_uncomplete_ranges(head, &done);
    dp_clear_download_range(head);
    RANGE next = {0, 0};
    dp_get_uncomplete_ranges_head_range(head, &next);
    if (next.num == 0) {
        // This state ends the loop in receive, which then ends the transfer.
        pipe->data_state = FTP_DATA_ALL_DONE;
        return pi_notify_dispatch_data_finish(head);
    }
    RANGE dispatch = {next.index,
                      next.num < pipe->receive_ranges ? next.num : pipe->receive_ranges};
    uint64_t size = ftp_pipe_known_file_size(pipe);
    uint64_t start = get_data_pos_from_index(next.index);
    if (size == 0 || start >= size)
        return FTP_PIPE_ERR_BAD_RANGE;
    // The last unit of a file may be short: for 4500 bytes in units of 1000, a dispatch range of
    // unit 4 alone requests 500 bytes. Waiting for 1000 would run into the end of the connection.
    pipe->request_bytes = min64(range_to_length(&dispatch, 0), size - start);
    dp_set_download_range(head, &dispatch);
    // The server is already sending the right bytes, so restarting the counter is enough and no
    // command goes out.
    if (start == position) {
        pipe->request_received = 0;
        pipe->need_request = 0;
        // When this dispatch range covers all that is left of the next range, the owner is told
        // now, while its bytes are still to come.
        return pipe->receive_ranges >= next.num ? pi_notify_dispatch_data_finish(head) : 0;
    }
    // The request fields are set up again by ftp_pipe_prepare_transfer before the new transfer.
    pipe->control_state = FTP_CONTROL_NEXT_TRANSFER;
    pipe->data_state = FTP_DATA_NEXT_ELSEWHERE;
    pipe->need_request = 1;
    return 0;
}

int hand_over(FTP_DATA_PIPE *pipe)
{
    int ret = pi_put_data(&pipe->head, &pipe->buffer_range, &pipe->data_buffer, pipe->buffer_filled,
                          pipe->buffer_length, &pipe->resource->head);
    // Cleared whatever the result, so that a buffer passed on is neither filled again nor freed
    // with the pipe.
    pipe->data_buffer = nullptr;
    pipe->buffer_filled = pipe->buffer_wanted = pipe->buffer_length = 0;
    if (ret != 0)
        return ret;
    return pipe->request_received == pipe->request_bytes ? range_success(pipe) : 0;
}

// The transfer has nothing more for the pipe. Its data connection is closed
// before ABOR goes out: a server that reads commands only between transfers
// would otherwise block on a connection nobody reads.
int end_transfer(FTP_DATA_PIPE *pipe)
{
    int ret = ftp_pipe_close_data(pipe);
    if (ret != 0)
        return ret;
    // After QUIT the control connection is not used again; once it is closed, control_closed opens
    // a new one if ranges are left.
    return ftp_pipe_send_command(pipe, pipe->head.connection_reuse ? FTP_CMD_ABOR : FTP_CMD_QUIT);
}

// Drives the transfer. It returns 0 as soon as a read is in flight or a buffer timer is running,
// and on_data_recv or buffer_retry_fired calls it again. It goes round the loop only after a full
// buffer was handed over.
int receive(FTP_DATA_PIPE *pipe)
{
    while (pipe->data_state == FTP_DATA_RECEIVING) {
        if (!pipe->data_buffer) {
            int ret = take_buffer(pipe);
            if (ret != 0 || pipe->waiting_buffer)
                return ret;
        }
        if (pipe->buffer_filled < pipe->buffer_wanted)
            return issue_read(pipe);
        int ret = hand_over(pipe);
        if (ret != 0)
            return ret;
    }
    // range_success may have changed the state during the last pass, so the end of the transfer is
    // handled here, after the loop.
    if (pipe->data_state == FTP_DATA_NEXT_ELSEWHERE || pipe->data_state == FTP_DATA_ALL_DONE)
        return end_transfer(pipe);
    return 0;
}

void on_data_recv(int32_t result, uint32_t pending, char *, uint32_t received, uintptr_t user_data)
{
    FTP_DATA_PIPE *pipe = pipe_of(user_data);
    if (ftp_pipe_data_gone(pipe, pending))
        return;
    // Counted before the result is looked at, since bytes can arrive together with a time-out.
    pipe->buffer_filled += received;
    pipe->request_received += received;
    pipe->received_total += received;
    if (received != 0)
        pipe_add_speed(&pipe->head, &pipe->speed, received);
    // Bytes that came with the time-out broke the silence.
    int ret = result != MSG_RESULT_TIMEOUT ? result : received != 0 ? 0 : FTP_PIPE_ERR_DATA_TIMEOUT;
    // A read is issued only while bytes are still wanted, so a connection that ends under it is a
    // failure, not the normal end of a file.
    if (ret == REACTOR_ERR_PEER_CLOSED || (ret == 0 && received == 0)) {
        pipe->data_connected = 0;
        ret = FTP_PIPE_ERR_CONNECTION_ENDED;
    }
    if (ret == 0)
        ret = receive(pipe);
    if (ret != 0)
        ftp_pipe_failure_exit(pipe, ret);
}

// RETR waits for the data connection to open. Reading starts later, in ftp_pipe_start_transfer.
void on_data_connect(int32_t result, uint32_t pending, uintptr_t user_data)
{
    FTP_DATA_PIPE *pipe = pipe_of(user_data);
    if (ftp_pipe_data_gone(pipe, pending))
        return;
    int ret = result == MSG_RESULT_TIMEOUT ? FTP_PIPE_ERR_DATA_TIMEOUT : result;
    if (ret == 0) {
        pipe->data_connected = 1;
        ret = ftp_pipe_send_command(pipe, FTP_CMD_RETR);
    }
    if (ret != 0)
        ftp_pipe_failure_exit(pipe, ret);
}

// The size is settled: what the pipe may fetch follows from it.
void apply_size(FTP_DATA_PIPE *pipe, uint64_t size)
{
    DATA_PIPE *head = &pipe->head;
    uint64_t units = compute_unit_num(size);
    // Replaces the open-ended range that on_control_connect put in.
    dp_clear_can_download_ranges_list(head);
    RANGE all = {0, static_cast<uint32_t>(units)};
    dp_add_can_download_ranges(head, &all);
    // Nothing beyond the end of the file is left to fetch.
    dp_adjust_uncomplete_2_can_download_ranges(head);
    RANGE dispatch = {0, 0};
    dp_get_download_range(head, &dispatch);
    // A dispatch range that still stands for the whole file is cut to the first buffer's worth:
    // with receive_ranges at 4, a file of 50 units gives units 0 to 3, and one of 3 units gives
    // all three.
    if (dispatch.index == 0 && dispatch.num == 0xFFFFFFFFu) {
        RANGE first = {0, static_cast<uint32_t>(min64(units, pipe->receive_ranges))};
        dp_set_download_range(head, &first);
    }
}

int32_t size_retry_fired(const MSG_INFO *info, int32_t result, int32_t, uint32_t, uint32_t)
{
    FTP_DATA_PIPE *pipe = pipe_of(info->user_data);
    pipe->size_timer = 0;
    if (result == MSG_RESULT_CANCELLED || pipe->closing) {
        ftp_pipe_destroy_when_idle(pipe);
        return 0;
    }
    if (pipe->control_state == FTP_CONTROL_FAILED)
        return 0;
    int ret = FTP_PIPE_ERR_TIMER_STATE;
    if (pipe->waiting_file_size) {
        // Cleared before the new try, because ftp_pipe_take_file_size sets it again, with a new
        // timer, if the owner is still not ready. PASV goes out only when it stayed clear.
        pipe->waiting_file_size = 0;
        ret = ftp_pipe_take_file_size(pipe, pipe->resource->file_size, true);
        if (ret == 0 && !pipe->waiting_file_size)
            ret = ftp_pipe_send_command(pipe, FTP_CMD_PASV);
    }
    if (ret != 0)
        ftp_pipe_failure_exit(pipe, ret);
    return 0;
}

} // namespace

// The resource's own size comes first, then the owner's, which is copied to the resource in place
// of an unknown mark. 0 means that neither has one.
uint64_t ftp_pipe_known_file_size(FTP_DATA_PIPE *pipe)
{
    FTP_SERVER_RESOURCE *res = pipe->resource;
    if (res->file_size != 0 && res->file_size != FTP_SIZE_UNKNOWN)
        return res->file_size;
    uint64_t size = pi_get_file_size(&pipe->head);
    if (size != 0)
        res->file_size = size;
    return size;
}

namespace
{

// The server says its file has no bytes: the task's data manager finishes
// an empty file and nothing is left for this pipe to fetch. Only a URL
// task's own origin can say so; elsewhere a size of 0 is a bad answer.
int take_empty_file(FTP_DATA_PIPE *pipe)
{
    FTP_SERVER_RESOURCE *res = pipe->resource;
    // Setting the owner's size is the last test, so a source that may not decide the size never
    // changes it.
    if (!res->origin || pi_get_pipe_interface_type(&pipe->head) != PIPE_INTERFACE_P2SP ||
        pi_set_file_size(&pipe->head, 0) != 0)
        return FTP_PIPE_ERR_BAD_FILE_SIZE;
    // A size of 0 alone reads as unknown; size_known tells an empty file from one whose size was
    // never learnt.
    res->file_size = 0;
    res->size_known = 1;
    // With no ranges left, control_closed will not reconnect for a file that has nothing to send.
    dp_clear_uncomplete_ranges_list(&pipe->head);
    dp_clear_download_range(&pipe->head);
    pipe->data_state = FTP_DATA_ALL_DONE;
    return 0;
}

} // namespace

// A result of 0 does not always mean the size is settled: the call may have started a wait, so a
// caller passing from_size_reply as true must check waiting_file_size before it goes on. An empty
// file also gives 0, with the data state at "all done".
int ftp_pipe_take_file_size(FTP_DATA_PIPE *pipe, uint64_t size, bool from_size_reply)
{
    if (size == 0)
        return take_empty_file(pipe);
    FTP_SERVER_RESOURCE *res = pipe->resource;
    // Recorded before the owner agrees, because size_retry_fired passes this value in again.
    res->file_size = size;
    res->size_known = 1;
    if (pi_get_file_size(&pipe->head) != size) {
        // Only the origin may set or change the owner's size; another source with a different size
        // fails.
        if (!res->origin)
            return FTP_PIPE_ERR_BAD_FILE_SIZE;
        int ret = pi_set_file_size(&pipe->head, size);
        // Only this answer is tried again, after a second, and only before a transfer. Once RETR
        // is answered the data is already on its way and there is no waiting.
        if (ret == OV_ERR_TOO_SMALL && from_size_reply) {
            pipe->waiting_file_size = 1;
            return start_timer(size_retry_fired, 1, SIZE_RETRY_MS, 0,
                               reinterpret_cast<uintptr_t>(pipe), &pipe->size_timer);
        }
        if (ret != 0)
            return FTP_PIPE_ERR_BAD_FILE_SIZE;
    }
    apply_size(pipe, size);
    return 0;
}

// Sets up the request for the first range left. FTP_PIPE_ERR_REST_AT_ZERO is also a success: the
// request is ready, but it starts at byte 0 and needs no REST.
int ftp_pipe_prepare_transfer(FTP_DATA_PIPE *pipe, uint64_t *start)
{
    DATA_PIPE *head = &pipe->head;
    RANGE range = {0, 0};
    dp_get_uncomplete_ranges_head_range(head, &range);
    if (range.num == 0)
        return FTP_PIPE_ERR_BAD_RANGE;
    RANGE dispatch = {range.index,
                      range.num < pipe->receive_ranges ? range.num : pipe->receive_ranges};
    int ret = dp_set_download_range(head, &dispatch);
    if (ret != 0)
        return ret;
    *start = get_data_pos_from_index(range.index);
    uint64_t size = ftp_pipe_known_file_size(pipe);
    if (size != 0) {
        if (*start >= size)
            return FTP_PIPE_ERR_REST_BEYOND_SIZE;
        pipe->request_bytes = min64(range_to_length(&dispatch, 0), size - *start);
    } else {
        // Without a size the request counts whole units; ftp_pipe_start_transfer cuts it when the
        // reply to RETR gives the size.
        pipe->resource->file_size = FTP_SIZE_UNKNOWN;
        pipe->request_bytes = range_to_length(&dispatch, 0);
    }
    pipe->request_received = 0;
    pipe->need_request = 0;
    return *start == 0 ? FTP_PIPE_ERR_REST_AT_ZERO : 0;
}

int ftp_pipe_open_pasv(FTP_DATA_PIPE *pipe)
{
    // One data connection at a time: a socket still waiting for its last completion blocks a new
    // one too.
    if (pipe->data_connected || pipe->data_socket >= 0)
        return FTP_PIPE_ERR_BAD_PASV;
    int ret = socket_proxy_create(&pipe->data_socket, OV_SOCK_STREAM);
    if (ret != 0) {
        pipe->data_socket = -1;
        return ret;
    }
    // Set before the connect call, because on_data_connect would drop its result if it found a
    // closing or failed state left from the last transfer.
    pipe->data_state = FTP_DATA_CONNECTING;
    pipe->control_state = FTP_CONTROL_TRANSFER;
    ++pipe->data_connect_count;
    // The host of the control connection, never the one the reply names.
    ret = socket_proxy_connect_by_domain(pipe->data_socket, pipe->resource->url.host,
                                         pipe->passive_port, on_data_connect,
                                         reinterpret_cast<uintptr_t>(pipe));
    if (ret != 0) {
        socket_proxy_close(pipe->data_socket);
        pipe->data_socket = -1;
    }
    return ret;
}

// Called once the server has accepted RETR. If the size is still unknown, it must come from the
// text of that reply, and the transfer fails without it.
int ftp_pipe_start_transfer(FTP_DATA_PIPE *pipe, const char *text, uint32_t length)
{
    if (ftp_pipe_known_file_size(pipe) == 0) {
        uint64_t size = 0;
        int ret = ftp_reply_parse_transfer_size(text, length, &size);
        if (ret == 0)
            ret = ftp_pipe_take_file_size(pipe, size, false);
        if (ret != 0)
            return ret;
        // An empty file has no bytes to wait for, so the transfer ends without a read.
        if (pipe->data_state == FTP_DATA_ALL_DONE)
            return end_transfer(pipe);
        RANGE dispatch = {0, 0};
        dp_get_download_range(&pipe->head, &dispatch);
        uint64_t start = get_data_pos_from_index(dispatch.index);
        // ftp_pipe_prepare_transfer could not check the start without a size, so it is checked
        // here. The request is then cut to the file: 4000 bytes from byte 2000 of a 5000-byte file
        // become 3000.
        if (start >= size)
            return FTP_PIPE_ERR_REST_BEYOND_SIZE;
        pipe->request_bytes = min64(pipe->request_bytes, size - start);
    }
    pipe->control_state = FTP_CONTROL_TRANSFER;
    pipe->data_state = FTP_DATA_RECEIVING;
    // The server found the file under this form of its name, so the form is kept and no further
    // conversion is asked for.
    pipe->name_step = pipe->url_format;
    pipe->retry_converted_name = 0;
    return receive(pipe);
}
