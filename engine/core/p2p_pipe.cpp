// The peer pipe's life: creation on a new or an accepted transport device,
// the connect (with the retry over reliable UDP when direct TCP fails), the
// start of a connected pipe, failure, and the close that frees the pipe once
// its device and timers are gone.
#include "asyn_frame.h"
#include "ov_mem.h"
#include "ov_net.h"
#include "ov_number.h"
#include "ov_settings.h"
#include "p2p_pipe_internal.h"
#include "pipe_common.h"
#include "pipe_interface.h"
#include "ptl_internal.h"
#include "socket_reactor.h"

namespace
{

// Moves a peer pipe from creation to release, mostly through callbacks. Creation ties pipe and
// device to each other, opening starts the connect, and the connect callback either starts reading
// and sends the handshake or fails the pipe. Failing only marks the record and stops the
// keepalive. Memory goes back after a close, once the device and both timers are gone; each of
// those endings runs the same release check.
void p2p_socket_device_connect_callback(int32_t error, PTL_DEVICE *device);

const PTL_DEVICE_CALLBACKS k_p2p_callbacks = {
    p2p_socket_device_connect_callback,           p2p_socket_device_send_callback,
    p2p_socket_device_recv_cmd_callback,          p2p_socket_device_recv_data_callback,
    p2p_socket_device_recv_diacard_data_callback, p2p_notify_close_socket_device,
};

P2P_DATA_PIPE *as_pipe(DATA_PIPE *pipe)
{
    // The cast back to the full record works because the common head is its first member; the kind
    // check keeps other pipes out.
    return pipe && pipe->kind == PIPE_KIND_P2P ? reinterpret_cast<P2P_DATA_PIPE *>(pipe) : nullptr;
}

// Direct TCP did not reach the peer: the same peer over reliable UDP, on a
// new channel of the same device. Its outcome comes through the same
// connect callback.
int retry_over_udt(P2P_DATA_PIPE *pipe)
{
    P2P_RESOURCE *res = p2p_res_of(&pipe->head);
    PTL_DEVICE *device = pipe->device;
    if (!res || ptl_is_wap_network())
        return PTL_ERR_TCP_CONNECT;
    ptl_close_device(device);
    // A channel still attached after the close leaves no room for a new one, so the TCP error
    // stands.
    if (device->channel)
        return PTL_ERR_TCP_CONNECT;
    return ptl_connect_udt(device, res->peer_id, res->ip, uint16_t(res->udp_port));
}

void p2p_socket_device_connect_callback(int32_t error, PTL_DEVICE *device)
{
    P2P_DATA_PIPE *pipe = p2p_pipe_of(device);
    // Closing also sets the failed state, so this drops late results for closed pipes as well as
    // failed ones.
    if (!pipe || pipe->head.state == PIPE_STATE_FAILED)
        return;
    // The kind check limits the second try to TCP channels; an error on a UDP channel goes
    // straight to failure.
    if (error == PTL_ERR_TCP_CONNECT && device->kind == PTL_KIND_TCP) {
        error = retry_over_udt(pipe);
        if (error == 0)
            return;
    }
    int ret = error != 0 ? error : p2p_pipe_start_connected(pipe);
    if (ret == 0)
        ret = p2p_send_hanshake_cmd(pipe);
    if (ret != 0)
        p2p_pipe_handle_error(pipe, ret);
}

int32_t keepalive_fired(const MSG_INFO *info, int32_t result, int32_t, uint32_t, uint32_t)
{
    P2P_DATA_PIPE *pipe = reinterpret_cast<P2P_DATA_PIPE *>(info->user_data);
    // The id is cleared here and not where the timer is cancelled, so the record outlives its last
    // timer call. The release check may free the pipe, so nothing may touch it afterwards.
    if (result == MSG_RESULT_CANCELLED) {
        pipe->socket.keepalive_timer = 0;
        p2p_pipe_release_when_idle(pipe);
        return 0;
    }
    p2p_send_keepalive_cmd(pipe);
    return 0;
}

// While nothing says whether plain TCP reaches peers, handshakes that the
// peer closes unanswered count; enough of them switch new TCP channels to
// the HTTP-wrapped form.
void count_encap_probe(P2P_DATA_PIPE *pipe, int code)
{
    if (pipe->head.state != PIPE_STATE_CHOKED || !pipe->handshake_in_flight ||
        code != REACTOR_ERR_PEER_CLOSED)
        return;
    int32_t state = P2P_ENCAP_UNKNOWN;
    settings_get_int_item("p2p.http_encap_state", &state);
    if (state != P2P_ENCAP_UNKNOWN)
        return;
    int32_t count = 0;
    settings_get_int_item("p2p.http_encap_test_count", &count);
    // The first ten counted closes store 1 to 10; the eleventh reads 10, switches the state to
    // HTTP and resets the count.
    if (count >= P2P_ENCAP_PROBE_LIMIT) {
        settings_set_int_item("p2p.http_encap_state", P2P_ENCAP_HTTP);
        count = 0;
    } else {
        ++count;
    }
    settings_set_int_item("p2p.http_encap_test_count", count);
}

} // namespace

P2P_DATA_PIPE *p2p_pipe_of(PTL_DEVICE *device)
{
    return device ? static_cast<P2P_DATA_PIPE *>(device->user) : nullptr;
}

int p2p_pipe_create(void *owner, RESOURCE *resource, DATA_PIPE **out, void *device)
{
    if (!out || !resource || resource->kind != RESOURCE_KIND_P2P)
        return OV_ERR_INVALID_ARGUMENT;
    P2P_DATA_PIPE *pipe = nullptr;
    int ret = p2p_alloc_pipe(&pipe);
    if (ret != 0)
        return ret;
    // A device passed in is already connected, so only its user pointer and callbacks are
    // redirected to this pipe. From here the pipe owns it, and closing the pipe closes the device.
    if (device) {
        pipe->device = static_cast<PTL_DEVICE *>(device);
        pipe->device->user = pipe;
        pipe->device->callbacks = &k_p2p_callbacks;
    } else if ((ret = ptl_create_device(&pipe->device, pipe, &k_p2p_callbacks)) != 0) {
        p2p_free_pipe(pipe);
        return ret;
    }
    pipe->socket.valid_data = 1;
    init_speed_calculator(&pipe->socket.speed);
    init_pipe_info(&pipe->head, PIPE_KIND_P2P, resource, owner);
    // The top bit is forced on, so a session is never 0: a random 5 gives 2147483653.
    pipe->session = uint32_t(ov_rand()) | 0x80000000u;
    *out = &pipe->head;
    return 0;
}

int p2p_pipe_open(DATA_PIPE *head)
{
    P2P_DATA_PIPE *pipe = as_pipe(head);
    P2P_RESOURCE *res = p2p_res_of(head);
    if (!pipe || !res || pipe->closing)
        return OV_ERR_INVALID_ARGUMENT;
    pipe_set_state(head, PIPE_STATE_CONNECTING);
    return ptl_connect(pipe->device, res->capability, res->gcid, res->file_size, res->peer_id,
                       res->ip, uint16_t(res->tcp_port), uint16_t(res->udp_port));
}

int p2p_pipe_start_connected(P2P_DATA_PIPE *pipe)
{
    // The pipe counts as choked until the peer lets it download; p2p_pipe_request_data sends
    // nothing in this state.
    pipe_set_state(&pipe->head, PIPE_STATE_CHOKED);
    P2P_SOCKET_DEVICE *s = &pipe->socket;
    int ret = p2p_alloc_queue(&s->queue);
    if (ret == 0)
        ret = p2p_alloc_cmd_buffer(&s->cmd_buffer);
    // Whatever was obtained stays on the socket and is freed by p2p_pipe_release_when_idle.
    if (ret != 0)
        return ret;
    // The capacity also tells where the buffer came from: on release this exact size returns to
    // the pool, any other goes to ov_free.
    s->cmd_capacity = P2P_CMD_BUFFER;
    return p2p_read_header(pipe);
}

int p2p_pipe_start_keepalive(P2P_DATA_PIPE *pipe)
{
    // A repeated handshake answer must not start a second timer, whose id would overwrite the
    // first.
    if (pipe->socket.keepalive_timer != 0)
        return 0;
    return start_timer(keepalive_fired, -1, P2P_KEEPALIVE_MS, 0, reinterpret_cast<uintptr_t>(pipe),
                       &pipe->socket.keepalive_timer);
}

int p2p_pipe_handle_error(P2P_DATA_PIPE *pipe, int code)
{
    // Must come before the state change, since the probe counts only pipes that are still choked.
    count_encap_probe(pipe, code);
    pipe->head.state = PIPE_STATE_FAILED;
    if (pipe->head.resource)
        set_resource_err_code(pipe->head.resource, uint32_t(code));
    if (pipe->socket.keepalive_timer != 0)
        cancel_timer(pipe->socket.keepalive_timer);
    return code;
}

int p2p_pipe_get_speed(DATA_PIPE *head)
{
    P2P_DATA_PIPE *pipe = as_pipe(head);
    if (!pipe)
        return OV_ERR_INVALID_ARGUMENT;
    calculate_speed(&pipe->socket.speed, &head->speed);
    return int(head->speed);
}

int32_t p2p_is_ever_unchoke(DATA_PIPE *head)
{
    P2P_DATA_PIPE *pipe = as_pipe(head);
    return pipe ? int32_t(pipe->ever_unchoked) : 0;
}

int p2p_pipe_close(DATA_PIPE *head)
{
    P2P_DATA_PIPE *pipe = as_pipe(head);
    if (!pipe || pipe->closing)
        return 0;
    pipe->closing = 1;
    // The unit buffer goes back to the owner first, because the next lines cut the links to it.
    p2p_return_data_buffer(pipe);
    dp_set_pipe_interface(head, nullptr);
    head->owner = nullptr;
    head->resource = nullptr;
    head->state = PIPE_STATE_FAILED;
    if (pipe->socket.keepalive_timer != 0)
        cancel_timer(pipe->socket.keepalive_timer);
    if (pipe->socket.buffer_timer != 0)
        cancel_timer(pipe->socket.buffer_timer);
    // A TCP channel with operations out reports its end later.
    if (ptl_close_device(pipe->device) == 0) {
        // When the device ends at once it is destroyed here; otherwise
        // p2p_notify_close_socket_device does it later.
        ptl_destroy_device(pipe->device);
        pipe->device = nullptr;
    }
    p2p_pipe_release_when_idle(pipe);
    return 0;
}

void p2p_notify_close_socket_device(PTL_DEVICE *device)
{
    // The pipe is looked up first because the link to it is stored in the device about to be
    // destroyed.
    P2P_DATA_PIPE *pipe = p2p_pipe_of(device);
    ptl_destroy_device(device);
    if (!pipe)
        return;
    pipe->device = nullptr;
    p2p_pipe_release_when_idle(pipe);
}

void p2p_pipe_release_when_idle(P2P_DATA_PIPE *pipe)
{
    P2P_SOCKET_DEVICE *s = &pipe->socket;
    // Of the device and the two timers, the last to end passes this test and frees the record;
    // earlier calls return. A failed pipe that nobody has closed stays allocated.
    if (!pipe->closing || pipe->device || s->keepalive_timer != 0 || s->buffer_timer != 0)
        return;
    p2p_free_sending_queue(s);
    if (s->cmd_buffer) {
        if (s->cmd_capacity == P2P_CMD_BUFFER)
            p2p_free_cmd_buffer(s->cmd_buffer);
        else
            ov_free(s->cmd_buffer);
    }
    uninit_speed_calculator(&s->speed);
    uninit_pipe_info(&pipe->head);
    p2p_free_pipe(pipe);
}
