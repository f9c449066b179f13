// The pipe device: the socket device below the pipe, packet headers and
// payloads read into the command buffer, and the data of sending-part
// packets read straight into unit buffers lent by the data manager (data
// that is not where the unit being filled ends is read and dropped).
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "asyn_frame.h"
#include "data_buffer.h"
#include "emule_local.h"
#include "emule_pipe_internal.h"
#include "emule_server.h"
#include "emule_setting.h"
#include "ov_mem.h"
#include "pipe_common.h"
#include "pipe_interface.h"

namespace
{

// The stage is stored beside the pending read and picks the handler when the bytes arrive. Payload
// is the default case there. Sending-part packets stop after their small part header, so their
// bulk data never has to fit the command buffer.
enum : uint32_t { STAGE_HEADER = 0, STAGE_PAYLOAD = 1, STAGE_PART_HEADER = 2 };

void on_connected(uintptr_t owner, int32_t status);
void on_sent(uintptr_t owner, int32_t status, char *data, uint32_t length);
void on_command(uintptr_t owner, int32_t status, char *buffer, uint32_t length);
void on_data(uintptr_t owner, int32_t status, char *buffer, uint32_t length);
void on_closed(uintptr_t owner);
void on_error(uintptr_t owner, int32_t status);

// One table serves both TCP and UDT sockets. The owner value handed back with each callback is the
// device, not the pipe, so the entries must stay in the order of the struct's members and reach
// the pipe through the device.
const EMULE_DEVICE_CALLBACKS k_callbacks = {on_connected, on_sent,   on_command,
                                            on_data,      on_closed, on_error};

EMULE_PIPE_DEVICE *device_of(uintptr_t owner)
{
    return reinterpret_cast<EMULE_PIPE_DEVICE *>(owner);
}

// Peers take one connection from this client at a time: a peer that serves
// one of our files stops serving a client that connects to it again for
// another. The pipes of several tasks on one peer therefore take turns: a
// pipe whose peer is connected already waits, connecting, until that
// connection is gone.
LIST g_devices; // EMULE_PIPE_DEVICE *, from creation to free
// A pipe leaves this list either when its turn comes or when its device is freed, so no entry
// outlives the device that next_turn will connect.
LIST g_turns;   // EMULE_PIPE *, waiting for their peer, first come first
bool g_lists_ready;

// Called from device creation. Every use of the two lists needs a device to exist first, so they
// are ready by then; initialising them again would lose the entries they hold.
void lists_ready(void)
{
    if (g_lists_ready)
        return;
    list_init(&g_devices);
    list_init(&g_turns);
    g_lists_ready = true;
}

// Erases the first match and returns at once, since the iterator is dead after the erase. Finding
// nothing is normal: a pipe that never had to wait is not in g_turns.
bool remove_value(LIST *list, uintptr_t value)
{
    for (LIST_ITERATOR it = list_begin(list); it != list_end(list); it = list_next(it)) {
        if (it->data == value) {
            list_erase(list, it);
            return true;
        }
    }
    return false;
}

// A low id is unique only within the server that gave it out, so the server's address and port
// belong to the comparison along with the id and the TCP port.
bool same_peer(const EMULE_RESOURCE *a, const EMULE_RESOURCE *b)
{
    return a->client_id == b->client_id && a->tcp_port == b->tcp_port &&
           a->server_ip == b->server_ip && a->server_port == b->server_port;
}

// Another pipe holds an open connection to this pipe's peer.
bool peer_taken(EMULE_PIPE *pipe)
{
    const EMULE_RESOURCE *res = emule_resource_of(pipe->head.resource);
    for (LIST_ITERATOR it = list_begin(&g_devices); it != list_end(&g_devices);
         it = list_next(it)) {
        const EMULE_PIPE_DEVICE *d = reinterpret_cast<const EMULE_PIPE_DEVICE *>(it->data);
        const EMULE_RESOURCE *other = emule_resource_of(d->pipe->head.resource);
        // A waiting device has no socket yet and does not count as a connection. One whose close
        // was requested still counts until its closed callback, because the peer may see that
        // connection until then.
        if (d->pipe != pipe && d->socket && !d->closed && other && same_peer(res, other))
            return true;
    }
    return false;
}

int connect_now(EMULE_PIPE *pipe);

// A connection is gone: the first pipe waiting for a peer now free connects.
void next_turn(void)
{
    // Order holds per peer, not overall: an entry whose peer is still taken is passed over, and a
    // later pipe for another peer may connect before it.
    for (LIST_ITERATOR it = list_begin(&g_turns); it != list_end(&g_turns); it = list_next(it)) {
        EMULE_PIPE *pipe = reinterpret_cast<EMULE_PIPE *>(it->data);
        if (peer_taken(pipe))
            continue;
        // The pipe comes off the list before connecting, since a failure may close it and lead to
        // another call of this function. The enter and leave pair keeps pipe and device alive
        // through the error handling.
        list_erase(&g_turns, it);
        emule_pipe_enter(pipe);
        int ret = connect_now(pipe);
        if (ret != 0)
            emule_pipe_handle_error(pipe, ret);
        emule_pipe_leave(pipe);
        return; // the list may have changed meanwhile; the next free comes back here
    }
}

// The 64-bit form is accepted under both protocol bytes, the plain form under the eDonkey one
// alone. Whatever is not matched here is read whole into the command buffer.
bool is_part_opcode(const EMULE_PEER_HEADER *h)
{
    return (h->protocol == EMULE_PROTO_EDONKEY &&
            (h->opcode == OP_SENDINGPART || h->opcode == OP_SENDINGPART_I64)) ||
           (h->protocol == EMULE_PROTO_EMULE && h->opcode == OP_SENDINGPART_I64);
}

uint32_t part_header_size(const EMULE_PEER_HEADER *h)
{
    return h->opcode == OP_SENDINGPART_I64 ? EMULE_PART_HEADER_SIZE_I64 : EMULE_PART_HEADER_SIZE;
}

// Valid between reading a header and reading its payload: just the header bytes are carried over
// to the bigger buffer. The buffer never shrinks, so after a 5000 byte packet a 3000 byte one
// needs no allocation. On failure the old buffer stays in place.
int ensure_capacity(EMULE_PIPE_DEVICE *d, uint32_t total)
{
    if (total <= d->cmd_capacity)
        return 0;
    void *bigger = nullptr;
    int ret = ov_malloc(total, &bigger);
    if (ret != 0)
        return ret;
    memcpy(bigger, d->cmd, EMULE_PEER_HEADER_SIZE);
    ov_free(d->cmd);
    d->cmd = static_cast<char *>(bigger);
    d->cmd_capacity = total;
    return 0;
}

// The stage is set before the read is posted, since the completion looks at it. The false flag
// makes this a command read, ending in on_command; the data reads in read_chunk pass true and end
// in on_data.
int recv_command(EMULE_PIPE_DEVICE *d, uint32_t stage, char *into, uint32_t length)
{
    d->stage = stage;
    return emule_socket_device_recv(d->socket, into, length, false);
}

// The last unit of a file may be short: in a 40000 byte file the unit at 32768 has 7232 bytes. At
// or past the end the answer is 0, which also keeps the subtraction from wrapping.
uint64_t unit_length(EMULE_PIPE *pipe, uint64_t unit_pos)
{
    uint64_t size = emule_pipe_file_size(pipe);
    return unit_pos >= size ? 0 : std::min<uint64_t>(EMULE_UNIT, size - unit_pos);
}

int read_chunk(EMULE_PIPE *pipe);

// Runs for a cancelled timer too, so the count taken in borrow_unit is given back either way. The
// device may be gone by then, while the pipe is kept until its timers have reported.
int32_t buffer_retry_fired(const MSG_INFO *info, int32_t result, int32_t, uint32_t, uint32_t)
{
    EMULE_PIPE *pipe = reinterpret_cast<EMULE_PIPE *>(info->user_data);
    --pipe->timers_out;
    if (pipe->device)
        pipe->device->retry_timer = 0;
    emule_pipe_enter(pipe);
    if (result != MSG_RESULT_CANCELLED && emule_pipe_live(pipe)) {
        // No read was posted while waiting, so part_pos and data_left are unchanged and reading
        // goes on exactly where it stopped. Meanwhile the unread data holds the peer back.
        int ret = read_chunk(pipe);
        if (ret != 0)
            emule_pipe_handle_error(pipe, ret);
    }
    emule_pipe_leave(pipe);
    return 0;
}

// 0 with a unit buffer held, 1 while waiting for one, else the failure. A
// pool that is short (or hands out less than a unit) is waited for.
int borrow_unit(EMULE_PIPE *pipe)
{
    EMULE_PIPE_DEVICE *d = pipe->device;
    // A unit is often filled by several reads and several packets, so the buffer stays with the
    // device between them.
    if (d->unit)
        return 0;
    uint32_t length = EMULE_UNIT;
    char *buffer = nullptr;
    int ret = pi_get_data_buffer(&pipe->head, &buffer, &length);
    if (ret == 0 && buffer && length >= EMULE_UNIT) {
        d->unit = buffer;
        d->unit_capacity = length;
        d->unit_fill = 0;
        pipe_set_err_get_buffer(&pipe->head, 0);
        return 0;
    }
    // A buffer shorter than a unit could not hold a full one, so it goes back to the pool and the
    // wait below is used as if the pool were empty.
    if (ret == 0 && buffer)
        pi_free_data_buffer(&pipe->head, &buffer, length);
    if (ret != 0 && ret != OV_ERR_NO_MEMORY && ret != DATA_BUFFER_ERR_POOL_FULL)
        return ret;
    pipe_set_err_get_buffer(&pipe->head, 1);
    ret = start_timer(buffer_retry_fired, 1, EMULE_BUFFER_RETRY_MS, 0,
                      reinterpret_cast<uintptr_t>(pipe), &d->retry_timer);
    if (ret != 0)
        return ret;
    // Counted only once the timer has started, because a failed start brings no callback to count
    // it down again.
    ++pipe->timers_out;
    return 1;
}

// The unit being filled starts the download range; data is contiguous when
// it goes on where the unit's bytes so far end.
bool contiguous(EMULE_PIPE *pipe, uint64_t *unit_pos)
{
    // With download index 5 the unit starts at 81920; when 4096 bytes of it are filled, only data
    // at 86016 is contiguous. An empty download range matches nothing, so everything is dropped.
    RANGE download = {0, 0};
    dp_get_download_range(&pipe->head, &download);
    *unit_pos = uint64_t(download.index) * EMULE_UNIT;
    return download.num > 0 && pipe->device->part_pos == *unit_pos + pipe->device->unit_fill;
}

// Posts one read for the current part packet, or the next header read when the packet is used up.
// Its completion, on_part_data, calls it again, so the packet's data is worked off one read at a
// time.
int read_chunk(EMULE_PIPE *pipe)
{
    EMULE_PIPE_DEVICE *d = pipe->device;
    if (d->data_left == 0) {
        d->in_part = false;
        return emule_pipe_read_header(pipe);
    }
    uint64_t unit_pos = 0;
    if (contiguous(pipe, &unit_pos)) {
        int ret = borrow_unit(pipe);
        // The value 1 means the retry timer will resume the read, which is no failure for the
        // caller.
        if (ret != 0)
            return ret == 1 ? 0 : ret;
        // The read stops at the unit's end, so the buffer cannot overrun and later bytes start a
        // fresh one. With 12288 bytes filled and 10240 left in the packet, 4096 are read now, and
        // the other 6144 are judged anew after the unit is stored.
        uint64_t room = unit_length(pipe, unit_pos) - d->unit_fill;
        auto chunk = uint32_t(std::min<uint64_t>(room, d->data_left));
        d->reading_into = 1;
        return emule_socket_device_recv(d->socket, d->unit + d->unit_fill, chunk, true);
    }
    // Unwanted bytes must still be read, or the next packet header would be looked for in the
    // middle of this data. Overwriting the command buffer does no harm here, as the decoded header
    // is kept in d->header.
    auto chunk = uint32_t(std::min<uint64_t>(d->cmd_capacity, d->data_left));
    d->reading_into = 0;
    return emule_socket_device_recv(d->socket, d->cmd, chunk, true);
}

// The unit is whole: stored, the download range moves one unit on, and
// more is asked for.
int complete_unit(EMULE_PIPE *pipe)
{
    EMULE_PIPE_DEVICE *d = pipe->device;
    RANGE download = {0, 0};
    dp_get_download_range(&pipe->head, &download);
    RANGE unit = {download.index, 1};
    // The sizes are copied out and reset first, because the buffer changes hands in the call
    // below. The pointer is cleared right after it, so that emule_pipe_return_unit cannot give the
    // same buffer back a second time.
    uint32_t capacity = d->unit_capacity;
    uint32_t fill = d->unit_fill;
    d->unit_capacity = 0;
    d->unit_fill = 0;
    // The owner takes the buffer whatever it answers.
    pi_put_data(&pipe->head, &unit, &d->unit, fill, capacity, pipe->head.resource);
    d->unit = nullptr;
    emule_pipe_unit_done(pipe, download.index);
    // Range {5, 3} becomes {6, 2} after unit 5 is stored, and {7, 1} is cleared. The range has to
    // move before the next read, since contiguous() takes the position of the unit being filled
    // from it.
    RANGE rest = {download.index + 1, download.num - 1};
    if (rest.num > 0)
        dp_set_download_range(&pipe->head, &rest);
    else
        dp_clear_download_range(&pipe->head);
    return emule_pipe_request_data(pipe);
}

int on_part_data(EMULE_PIPE *pipe, uint32_t length)
{
    EMULE_PIPE_DEVICE *d = pipe->device;
    // Dropped bytes count towards the speed as well, since they used the connection just the same.
    pipe_add_speed(&pipe->head, &d->speed, length);
    d->data_left -= length;
    d->part_pos += length;
    if (d->reading_into) {
        d->unit_fill += length;
        // Both values have already grown by this read, so their difference is the unit's start:
        // 98304 - 16384 = 81920. Comparing with unit_length lets the short last unit of the file
        // complete too.
        uint64_t unit_pos = uint64_t(d->part_pos - d->unit_fill);
        if (d->unit_fill == unit_length(pipe, unit_pos)) {
            int ret = complete_unit(pipe);
            if (ret != 0)
                return ret;
        }
    }
    // Storing a unit may have ended or closed the pipe. No new read may be posted then, and 0 is
    // returned because that is not an error.
    return emule_pipe_live(pipe) ? read_chunk(pipe) : 0;
}

// A part header that cannot be read and one that names another file are both packet errors. The
// position and remaining length are set only after all checks have passed, so a refused packet
// leaves them untouched.
int on_part_header(EMULE_PIPE *pipe)
{
    EMULE_PIPE_DEVICE *d = pipe->device;
    uint32_t size = part_header_size(&d->header);
    EMULE_PART_HEADER part;
    int ret = emule_peer_read_part_header(d->cmd + EMULE_PEER_HEADER_SIZE, size,
                                          d->header.opcode == OP_SENDINGPART_I64, &part);
    if (ret != 0 || memcmp(part.file_hash, emule_pipe_file_hash(pipe), EMULE_HASH_SIZE) != 0)
        return EMULE_PEER_ERR_PACKET;
    // Cannot wrap: on_header has already refused a payload shorter than the part header.
    uint64_t data_length = d->header.payload_length - size;
    ret = emule_pipe_check_part(pipe, &part, data_length);
    if (ret != 0)
        return ret;
    d->in_part = true;
    d->part_pos = part.start;
    d->data_left = data_length;
    return read_chunk(pipe);
}

// Declared ahead because the two call each other: a packet without payload goes from on_header
// straight back to the dispatch.
int on_command_bytes(EMULE_PIPE *pipe);

int on_header(EMULE_PIPE *pipe)
{
    EMULE_PIPE_DEVICE *d = pipe->device;
    int ret = emule_peer_read_header(reinterpret_cast<const uint8_t *>(d->cmd), &d->header);
    if (ret != 0)
        return ret;
    uint32_t length = d->header.payload_length;
    if (is_part_opcode(&d->header)) {
        uint32_t size = part_header_size(&d->header);
        if (length < size)
            return EMULE_PEER_ERR_PACKET;
        return recv_command(d, STAGE_PART_HEADER, d->cmd + EMULE_PEER_HEADER_SIZE, size);
    }
    if (length == 0) {
        // There is nothing to read, so no completion would come. The stage is set by hand and the
        // packet is handled at once.
        d->stage = STAGE_PAYLOAD;
        return on_command_bytes(pipe);
    }
    ret = ensure_capacity(d, EMULE_PEER_HEADER_SIZE + length);
    if (ret != 0)
        return ret;
    return recv_command(d, STAGE_PAYLOAD, d->cmd + EMULE_PEER_HEADER_SIZE, length);
}

int on_command_bytes(EMULE_PIPE *pipe)
{
    EMULE_PIPE_DEVICE *d = pipe->device;
    switch (d->stage) {
    case STAGE_HEADER:
        return on_header(pipe);
    case STAGE_PART_HEADER:
        return on_part_header(pipe);
    default: {
        int ret = emule_pipe_handle_packet(pipe, &d->header, d->cmd + EMULE_PEER_HEADER_SIZE);
        // The packet may have closed the pipe. Otherwise the next header is read only now, after
        // the packet was handled, because that read overwrites the command buffer holding the
        // payload.
        if (ret != 0 || !emule_pipe_live(pipe))
            return ret;
        return emule_pipe_read_header(pipe);
    }
    }
}

// Completions run only for a live pipe; a failed status is left to the
// error callback that follows it.
template <typename Step> void run(uintptr_t owner, int32_t status, Step step)
{
    EMULE_PIPE *pipe = device_of(owner)->pipe;
    if (status != 0)
        return;
    emule_pipe_enter(pipe);
    // A completion can arrive after the pipe was closed or has failed; it is then ignored, and the
    // enter and leave pair still lets a pending free happen.
    if (emule_pipe_live(pipe)) {
        int ret = step(pipe);
        if (ret != 0)
            emule_pipe_handle_error(pipe, ret);
    }
    emule_pipe_leave(pipe);
}

void on_connected(uintptr_t owner, int32_t status)
{
    run(owner, status, [](EMULE_PIPE *pipe) {
        // This starts the reading: the first header read is posted here, and from then on each
        // handled packet or finished part posts the next one.
        emule_pipe_set_state(pipe, PIPE_STATE_CONNECTED);
        set_resource_state(pipe->head.resource, RESOURCE_STATE_IN_USE);
        int ret = emule_pipe_send_hello(pipe);
        return ret != 0 ? ret : emule_pipe_read_header(pipe);
    });
}

// The length is ignored because the stage already says what was asked for. This relies on a
// command read completing only when all its bytes are there, unlike a data read, whose length is
// used.
void on_command(uintptr_t owner, int32_t status, char *, uint32_t)
{
    run(owner, status, on_command_bytes);
}

void on_data(uintptr_t owner, int32_t status, char *, uint32_t length)
{
    run(owner, status, [length](EMULE_PIPE *pipe) { return on_part_data(pipe, length); });
}

// Every packet we send starts with its own header, which gives the length
// that counted against the throttle whatever the socket reports. A failed
// send is the connection's failure.
void on_sent(uintptr_t owner, int32_t status, char *data, uint32_t)
{
    EMULE_PIPE_DEVICE *d = device_of(owner);
    EMULE_PIPE *pipe = d->pipe;
    emule_pipe_enter(pipe);
    if (d->sends_out > 0)
        --d->sends_out;
    // Last packet out after the pipe closed: the socket can go now instead of waiting for the
    // linger timer. The device itself stays until the leave at the end, so the rest of this
    // function may still use it.
    if (d->close_when_sent && d->sends_out == 0)
        emule_pipe_device_close(pipe);
    // The length has to be taken before the packet is released, which happens on either path
    // below. A header that cannot be read counts as 0 bytes.
    EMULE_PEER_HEADER header{};
    uint32_t length = emule_peer_read_header(reinterpret_cast<uint8_t *>(data), &header) == 0
                          ? EMULE_PEER_HEADER_SIZE + header.payload_length
                          : 0;
    bool upload = emule_upload_on_sent(pipe, data);
    if (!upload)
        ov_free(data);
    // The throttle gets its share back before the upload goes on, so the next piece can use the
    // place this one held.
    emule_throttle_done(length);
    if (upload)
        emule_upload_continue(pipe);
    if (status != 0 && status != MSG_RESULT_CANCELLED)
        on_error(owner, status);
    emule_pipe_leave(pipe);
}

void on_closed(uintptr_t owner)
{
    EMULE_PIPE_DEVICE *d = device_of(owner);
    // With the socket gone, the device no longer counts as a connection to its peer. The empty
    // enter and leave pair is what frees the device if no other callback is running; if this came
    // from inside one, the outermost leave does it. The device must not be touched afterwards.
    emule_socket_device_destroy(d->socket);
    d->socket = nullptr;
    d->closed = true;
    EMULE_PIPE *pipe = d->pipe;
    emule_pipe_enter(pipe);
    emule_pipe_leave(pipe);
}

void on_error(uintptr_t owner, int32_t status)
{
    EMULE_PIPE *pipe = device_of(owner)->pipe;
    emule_pipe_enter(pipe);
    // Errors that arrive while the pipe or its device is already going away are expected and
    // change nothing.
    if (!pipe->closing && pipe->device && !pipe->device->closed)
        emule_pipe_handle_error(pipe, status);
    emule_pipe_leave(pipe);
}

} // namespace

int emule_pipe_device_create(EMULE_PIPE *pipe)
{
    void *mem = nullptr;
    int ret = ov_malloc(sizeof(EMULE_PIPE_DEVICE), &mem);
    if (ret != 0)
        return ret;
    EMULE_PIPE_DEVICE *d = static_cast<EMULE_PIPE_DEVICE *>(mem);
    *d = EMULE_PIPE_DEVICE{};
    d->pipe = pipe;
    // A failure here still attaches the device to the pipe, so the normal close frees it;
    // connect_now refuses to run without a command buffer. Only when the device itself cannot be
    // allocated is pipe->device left as it was.
    ret = ov_malloc(EMULE_CMD_BUFFER_MIN, &mem);
    if (ret == 0) {
        d->cmd = static_cast<char *>(mem);
        d->cmd_capacity = EMULE_CMD_BUFFER_MIN;
    }
    init_speed_calculator(&d->speed);
    pipe->device = d;
    lists_ready();
    int listed = list_push(&g_devices, reinterpret_cast<uintptr_t>(d));
    return ret != 0 ? ret : listed;
}

int emule_pipe_device_connect(EMULE_PIPE *pipe)
{
    if (!emule_resource_of(pipe->head.resource) || !pipe->device)
        return OV_ERR_INVALID_ARGUMENT;
    // Waiting for a turn is reported as success: the caller gets 0 although no socket exists yet.
    // A later connect failure goes to emule_pipe_handle_error from next_turn.
    if (peer_taken(pipe))
        return list_push(&g_turns, reinterpret_cast<uintptr_t>(pipe));
    return connect_now(pipe);
}

namespace
{

// A reachable peer over TCP; a low id through the current server's callback
// (which this client, accepting no connections, cannot take further) or
// over reliable UDP by the peer's user hash.
int connect_now(EMULE_PIPE *pipe)
{
    EMULE_RESOURCE *res = emule_resource_of(pipe->head.resource);
    EMULE_PIPE_DEVICE *d = pipe->device;
    if (!res || !d->cmd)
        return OV_ERR_INVALID_ARGUMENT;
    uintptr_t owner = reinterpret_cast<uintptr_t>(d);
    // A high id is the peer's IPv4 address itself, so it is passed on as the address to connect
    // to.
    if (res->client_id >= EMULE_LOW_ID_LIMIT) {
        int ret =
            emule_socket_device_create(&d->socket, EMULE_DEVICE_TCP, nullptr, &k_callbacks, owner);
        return ret != 0
                   ? ret
                   : emule_socket_device_connect(d->socket, res->client_id, res->tcp_port, nullptr);
    }
    // The server can pass on a callback only to a client logged in to it, and the peer can reach
    // us only if our own id is high. This path creates no socket, so the pipe does not hold the
    // peer in peer_taken.
    if (emule_get_local_peer()->client_id >= EMULE_LOW_ID_LIMIT &&
        emule_is_local_server(res->server_ip, res->server_port))
        return emule_server_request_callback(res->client_id);
    if (emule_get_user_id_type(res->user_hash) != 0)
        return -1;
    int ret =
        emule_socket_device_create(&d->socket, EMULE_DEVICE_UDT, nullptr, &k_callbacks, owner);
    return ret != 0 ? ret : emule_socket_device_connect(d->socket, 0, 0, res->user_hash);
}

} // namespace

// May be called again or without a device. Cancelled timers still report once and are counted down
// there, so timers_out is not changed here.
void emule_pipe_device_close(EMULE_PIPE *pipe)
{
    EMULE_PIPE_DEVICE *d = pipe->device;
    if (!d)
        return;
    if (d->retry_timer != 0)
        cancel_timer(d->retry_timer);
    d->retry_timer = 0;
    if (d->linger_timer != 0)
        cancel_timer(d->linger_timer);
    d->linger_timer = 0;
    d->close_when_sent = false;
    emule_pipe_return_unit(pipe);
    // An open socket ends in on_closed, perhaps within the close call itself, hence the enter and
    // leave around it. A device that never connected, such as one waiting its turn, gets no such
    // callback and is marked closed directly.
    if (d->socket && !d->closed) {
        emule_pipe_enter(pipe);
        emule_socket_device_close(d->socket);
        emule_pipe_leave(pipe);
    } else {
        d->closed = true;
        emule_pipe_device_free_if_closed(pipe);
    }
}

namespace
{

int32_t linger_fired(const MSG_INFO *info, int32_t result, int32_t, uint32_t, uint32_t)
{
    EMULE_PIPE *pipe = reinterpret_cast<EMULE_PIPE *>(info->user_data);
    --pipe->timers_out;
    emule_pipe_enter(pipe);
    if (result != MSG_RESULT_CANCELLED && pipe->device) {
        // Cleared first, so that the close does not try to cancel the timer that is just firing.
        pipe->device->linger_timer = 0;
        emule_pipe_device_close(pipe);
    }
    emule_pipe_leave(pipe);
    return 0;
}

} // namespace

void emule_pipe_device_sending(EMULE_PIPE *pipe)
{
    ++pipe->device->sends_out;
}

void emule_pipe_device_close_after_sends(EMULE_PIPE *pipe)
{
    EMULE_PIPE_DEVICE *d = pipe->device;
    // The timer is started last, once there is something to wait for. If it cannot start, nothing
    // would bound the wait, so the socket is closed at once. Otherwise the last sent callback or
    // the timer closes it, whichever comes first.
    if (!d || d->sends_out == 0 || !d->socket || d->closed ||
        start_timer(linger_fired, 1, EMULE_LINGER_MS, 0, reinterpret_cast<uintptr_t>(pipe),
                    &d->linger_timer) != 0) {
        emule_pipe_device_close(pipe);
        return;
    }
    ++pipe->timers_out;
    d->close_when_sent = true;
}

void emule_pipe_device_free_if_closed(EMULE_PIPE *pipe)
{
    EMULE_PIPE_DEVICE *d = pipe->device;
    // Does nothing while a callback runs, because its callers up the stack still hold the device
    // pointer.
    if (!d || !d->closed || pipe->depth > 0)
        return;
    ov_free(d->cmd);
    uninit_speed_calculator(&d->speed);
    // Both lists are cleaned before the memory goes, since peer_taken and next_turn follow the
    // pointers stored in them.
    remove_value(&g_devices, reinterpret_cast<uintptr_t>(d));
    remove_value(&g_turns, reinterpret_cast<uintptr_t>(pipe));
    ov_free(d);
    pipe->device = nullptr;
    // Comes last: it may connect, fail and free other pipes, so this device must already be off
    // the lists and detached from its pipe.
    next_turn();
}

int emule_pipe_read_header(EMULE_PIPE *pipe)
{
    EMULE_PIPE_DEVICE *d = pipe->device;
    return recv_command(d, STAGE_HEADER, d->cmd, EMULE_PEER_HEADER_SIZE);
}

uint32_t emule_pipe_device_speed(EMULE_PIPE *pipe)
{
    uint32_t speed = 0;
    if (pipe->device)
        calculate_speed(&pipe->device->speed, &speed);
    return speed;
}

// Bytes of a partly filled unit are lost here. The download range moves only for whole units, so
// the unit still counts as not downloaded.
void emule_pipe_return_unit(EMULE_PIPE *pipe)
{
    EMULE_PIPE_DEVICE *d = pipe->device;
    if (!d || !d->unit)
        return;
    // Without an owner interface the buffer goes straight back to the data manager's pool. Either
    // way the size given is the borrowed capacity, not the number of bytes filled.
    if (pipe->head.interface)
        pi_free_data_buffer(&pipe->head, &d->unit, d->unit_capacity);
    else
        dm_free_buffer_to_data_buffer(d->unit_capacity, &d->unit);
    d->unit = nullptr;
    d->unit_capacity = 0;
    d->unit_fill = 0;
}

// The packet is taken over in every case, so the caller must not free it, even on an error. A
// result of 0 does not prove that it was sent, since a throttled packet also gives 0.
int emule_pipe_send(EMULE_PIPE *pipe, char *packet, uint32_t length)
{
    EMULE_PIPE_DEVICE *d = pipe->device;
    if (!d || !d->socket || d->closed) {
        ov_free(packet);
        return EMULE_DEVICE_ERR_STATE;
    }
    // A command the throttle refuses is dropped, not retried.
    if (emule_throttle_take(length) != 0) {
        ov_free(packet);
        return 0;
    }
    int ret = emule_socket_device_send(d->socket, packet, length);
    if (ret == 0)
        emule_pipe_device_sending(pipe);
    // A refused send is not expected to bring a sent callback, so the packet and its throttle
    // share are released here instead of in on_sent.
    if (ret != 0) {
        ov_free(packet);
        emule_throttle_done(length);
    }
    return ret;
}
