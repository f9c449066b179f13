// The shared UDP socket of the transport: every super-node command and every
// reliable-UDP packet travels on it. One receive is kept pending; each takes
// a counted buffer, so a flood of datagrams cannot hold more than the
// configured number, and receiving pauses while none may be taken. The
// dispatcher checks the command header and hands each command to its owner.
// The receive is posted to the event framework directly, not through the
// socket proxy: a receive still pending when the engine loop ends is freed by
// the framework without callback, and nothing of it may be left behind then
// (the proxy keeps a record of its own per operation).
#include "asyn_frame.h"
#include "asyn_params.h"
#include "ov_byte_order.h"
#include "ov_mem.h"
#include "ov_net.h"
#include "ov_number.h"
#include "ov_settings.h"
#include "ptl_internal.h"
#include "socket_proxy.h"

namespace
{

struct PTL_UDP {
    int32_t sock;
    uint16_t port;
    bool receiving;
    bool stopping;
    char *recv_buffer; // the pending receive's
    uint32_t ops;      // receive and sends posted and not yet reported
    int32_t takeable;  // buffers that may still be taken
    int32_t low_mark;
    SLAB *buffer_pool;
};

PTL_UDP g = {-1, 0, false, false, nullptr, 0, 0, 0, nullptr};

struct SEND_RECORD {
    socket_proxy_send_cb callback; // null: the bytes are the transport's to free
    uintptr_t user_data;
};

void close_when_idle(void)
{
    if (g.stopping && g.ops == 0 && g.sock >= 0) {
        socket_proxy_close(g.sock);
        g.sock = -1;
        g.stopping = false;
        mpool_destory_slab_once(&g.buffer_pool);
    }
}

void arm_recv(void);

int32_t on_recv(const MSG_INFO *info, int32_t result, int32_t, uint32_t, uint32_t)
{
    const DATAGRAM_PARAM *p = static_cast<const DATAGRAM_PARAM *>(info->params);
    char *buffer = g.recv_buffer;
    --g.ops;
    g.receiving = false;
    g.recv_buffer = nullptr;
    bool kept = false;
    if (!g.stopping && result == 0 && p->done > 4)
        ptl_handle_recv_cmd(buffer, p->done, p->addr.ip, ov_ntohs(p->addr.port), &kept);
    if (!kept)
        ptl_udp_free_buffer(buffer);
    if (g.stopping)
        close_when_idle();
    else
        arm_recv();
    return 0;
}

void arm_recv(void)
{
    if (g.receiving || g.stopping || g.sock < 0 || g.takeable <= 0)
        return;
    char *buffer = nullptr;
    if (mpool_get_slip(g.buffer_pool, reinterpret_cast<void **>(&buffer)) != 0)
        return;
    --g.takeable;
    udt_set_udp_buffer_low(g.takeable < g.low_mark);
    DATAGRAM_PARAM params = {buffer, PTL_UDP_BUFFER_SIZE, 0, {}};
    MSG_INFO info = {};
    info.device_id = g.sock;
    info.kind = 2;
    info.device_type = DEVICE_UDP;
    info.operation_type = OP_RECVFROM;
    info.params = &params;
    if (post_message(&info, on_recv, 1, MSG_NO_TIMEOUT, nullptr) != 0) {
        ptl_udp_free_buffer(buffer);
        return;
    }
    g.recv_buffer = buffer;
    g.receiving = true;
    ++g.ops;
}

void on_sent(int32_t result, uint32_t pending, const char *data, uint32_t sent, uintptr_t user_data)
{
    --g.ops;
    SEND_RECORD *record = reinterpret_cast<SEND_RECORD *>(user_data);
    if (record->callback)
        record->callback(result, pending, data, sent, record->user_data);
    else
        ov_free(const_cast<char *>(data));
    ov_free(record);
    close_when_idle();
}

// The record says who frees the bytes once they went.
int post_send(const char *data, uint32_t length, const OV_SOCKADDR *to, const char *host,
              uint16_t port, socket_proxy_send_cb callback, uintptr_t user_data)
{
    if (g.sock < 0 || g.stopping || !data || length == 0)
        return -1;
    SEND_RECORD *record = nullptr;
    int ret = ov_malloc(sizeof(SEND_RECORD), reinterpret_cast<void **>(&record));
    if (ret != 0)
        return ret;
    *record = {callback, user_data};
    uintptr_t user = reinterpret_cast<uintptr_t>(record);
    ret = host ? socket_proxy_sendto_by_domain(g.sock, data, length, host, port, on_sent, user)
               : socket_proxy_sendto(g.sock, data, length, to, on_sent, user);
    if (ret != 0) {
        ov_free(record);
        return ret;
    }
    ++g.ops;
    return 0;
}

} // namespace

int ptl_udp_start(uint16_t asked_port)
{
    int32_t most = PTL_DEFAULT_MAX_UDP_BUFFERS;
    int32_t low = PTL_DEFAULT_MIN_UDP_BUFFERS;
    settings_get_int_item("ptl_setting.max_udp_buffer_num", &most);
    settings_get_int_item("ptl_setting.min_udp_buffer_num", &low);
    int ret = mpool_create_slab_once(&g.buffer_pool, PTL_UDP_BUFFER_SIZE, 16);
    if (ret != 0)
        return ret;
    g.takeable = most > 0 ? most : 1;
    g.low_mark = low;
    g.ops = 0;
    g.receiving = false;
    g.stopping = false;
    ret = socket_proxy_create(&g.sock, OV_SOCK_DGRAM);
    OV_SOCKADDR addr = {2, ov_htons(asked_port), 0};
    if (ret == 0)
        ret = socket_proxy_bind(g.sock, &addr);
    if (ret != 0 && g.sock >= 0 && asked_port != 0) {
        // The asked port and every port of the walk are taken: a port the
        // system gives serves as well (it travels in every command).
        addr.port = 0;
        ret = socket_proxy_bind(g.sock, &addr);
    }
    if (ret != 0) {
        if (g.sock >= 0)
            socket_proxy_close(g.sock);
        g.sock = -1;
        mpool_destory_slab_once(&g.buffer_pool);
        return ret;
    }
    OV_SOCKADDR bound = {};
    g.port = ov_getsockname(g.sock, &bound) == 0 ? ov_ntohs(bound.port) : ov_ntohs(addr.port);
    ptl_note_port("UDP", asked_port, g.port);
    arm_recv();
    return 0;
}

void ptl_udp_stop(void)
{
    g.port = 0;
    if (g.sock < 0)
        return;
    g.stopping = true;
    if (g.ops > 0)
        socket_proxy_cancel(g.sock, DEVICE_UDP);
    close_when_idle();
}

void ptl_udp_forget(void)
{
    // The engine loop is gone, and with it the pending receive.
    if (g.recv_buffer)
        mpool_free_slip(g.buffer_pool, g.recv_buffer);
    g.recv_buffer = nullptr;
    mpool_destory_slab_once(&g.buffer_pool);
    g.sock = -1;
    g.port = 0;
    g.ops = 0;
    g.receiving = false;
    g.stopping = false;
}

void ptl_udp_free_buffer(char *buffer)
{
    if (!buffer)
        return;
    mpool_free_slip(g.buffer_pool, buffer);
    ++g.takeable;
    udt_set_udp_buffer_low(g.takeable < g.low_mark);
    arm_recv();
}

int ptl_udp_sendto(char *buffer, uint32_t length, uint32_t ip, uint16_t port)
{
    OV_SOCKADDR to = {2, ov_htons(port), ip};
    int ret = post_send(buffer, length, &to, nullptr, 0, nullptr, 0);
    if (ret != 0)
        ov_free(buffer);
    return ret;
}

int ptl_udp_sendto_by_domain(char *buffer, uint32_t length, const char *host, uint16_t port)
{
    int ret = host ? post_send(buffer, length, nullptr, host, port, nullptr, 0) : -1;
    if (ret != 0)
        ov_free(buffer);
    return ret;
}

int ptl_udp_send_packet(const char *data, uint32_t length, uint32_t ip, uint16_t port,
                        socket_proxy_send_cb callback, uintptr_t user_data)
{
    OV_SOCKADDR to = {2, ov_htons(port), ip};
    return post_send(data, length, &to, nullptr, 0, callback, user_data);
}

int32_t ptl_get_global_udp_socket(void)
{
    return g.sock;
}

uint16_t ptl_get_local_udp_port(void)
{
    return g.port;
}

bool ptl_is_wap_network(void)
{
    return (ov_get_net_type() & OV_NET_TYPE_WAP) != 0;
}

bool ptl_is_behind_nat(void)
{
    return ov_is_in_nat(ov_get_local_ip());
}

int ptl_handle_recv_cmd(char *buffer, uint32_t length, uint32_t ip, uint16_t port, bool *kept)
{
    *kept = false;
    if (!buffer || length < PTL_UDP_HEADER)
        return -1;
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(buffer);
    if (ov_load_le32(bytes) < PTL_MIN_VERSION)
        return PTL_ERR_OLD_VERSION;
    uint8_t id = bytes[4];
    switch (id) {
    case PTL_CMD_UDT_SYN:
        return udt_handle_syn_cmd(buffer, length, ip, port);
    case PTL_CMD_UDT_RESET:
        return udt_handle_reset_cmd(buffer, length, ip, port);
    case PTL_CMD_UDT_KEEPALIVE:
        return udt_handle_nat_keepalive_cmd(buffer, length, ip, port);
    case PTL_CMD_UDT_ACK:
        return udt_handle_advance_ack_cmd(buffer, length, ip, port);
    case PTL_CMD_UDT_DATA: {
        int ret = udt_handle_advance_data_cmd(buffer, length, ip, port);
        *kept = ret == 1;
        return ret < 0 ? ret : 0;
    }
    case PTL_CMD_IGNORED_9:
    case PTL_CMD_IGNORED_111:
        return 0;
    case PTL_CMD_SOMEONE_CALLS:
    case PTL_CMD_PUNCH_HOLE:
    case PTL_CMD_SN_LOGOUT:
    case PTL_CMD_TCP_BROKER:
    case PTL_CMD_UDP_BROKER:
    case PTL_CMD_CALL_SOMEONE_RESP:
    case PTL_CMD_PING_RESP:
    case PTL_CMD_GET_MY_SN_RESP:
    case PTL_CMD_GET_PEER_SN_RESP:
        return ptl_handle_sn_cmd(id, buffer, length, ip, port);
    default:
        return PTL_ERR_UNKNOWN_COMMAND;
    }
}
