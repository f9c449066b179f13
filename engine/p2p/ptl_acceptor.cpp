// The acceptor: the TCP listening socket and the reliable-UDP SYNs that match
// no link. Each incoming connection gets an accept record that reads its
// first command (header, then the rest into a 256-byte buffer) and hands it
// to the registered handler; a connection answering this client's TCP broker
// request goes to that request instead. Records are bounded in number. The
// accept is posted to the event framework directly, like the transport's UDP
// receive: it stays pending for the engine's whole life and must leave
// nothing behind when the engine loop ends.
#include <atomic>
#include <cerrno>

#include "asyn_frame.h"
#include "asyn_params.h"
#include "ov_byte_order.h"
#include "ov_mem.h"
#include "ov_number.h"
#include "ov_settings.h"
#include "ptl_udt.h"
#include "socket_proxy.h"

namespace
{

enum : uint32_t {
    TRANSFER_CONTROL_SIZE = 21, // header and request number and check value
    MAX_CMD_VERSION = 255,
};

struct ACCEPTOR {
    int32_t sock;
    uint16_t port;
    bool accepting;
    bool stopping;
    SET records;
    bool ready;
    ptl_accept_func handler;
};

ACCEPTOR g = {-1, 0, false, false, {}, false, nullptr};
// Records made and not yet freed, those still closing included: the
// engine's stop waits for them from its own thread.
std::atomic<uint32_t> g_records_held;

int32_t compare_pointers(uintptr_t a, uintptr_t b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

void on_connected(int32_t error, PTL_DEVICE *device);
void on_cmd(int32_t error, PTL_DEVICE *device, uint32_t length);
void on_closed(PTL_DEVICE *device);

const PTL_DEVICE_CALLBACKS k_callbacks = {on_connected, nullptr, on_cmd,
                                          nullptr,      nullptr, on_closed};

void free_record(PTL_ACCEPT_DATA *record)
{
    ov_free(record);
    g_records_held.fetch_sub(1);
}

void free_record_when_closed(PTL_DEVICE *device)
{
    free_record(static_cast<PTL_ACCEPT_DATA *>(device->user));
    ptl_destroy_device(device);
}

// A record whose device is still closing: nothing reaches it any more.
const PTL_DEVICE_CALLBACKS k_closing = {nullptr, nullptr, nullptr,
                                        nullptr, nullptr, free_record_when_closed};

// The record leaves the set at once. Its memory goes with its device's
// close: a receive still under way on the reactor's thread writes into the
// record's buffer until the close has cancelled it.
void drop_record(PTL_ACCEPT_DATA *record)
{
    set_erase_node(&g.records, reinterpret_cast<uintptr_t>(record));
    if (record->udp_broker)
        ptl_broker_udp_accept_dropped(record->broker_number, record->broker_hash);
    PTL_DEVICE *device = record->device;
    if (!device) {
        free_record(record);
        return;
    }
    device->user = record;
    device->callbacks = &k_closing;
    if (ptl_close_device(device) == 0) {
        ptl_destroy_device(device);
        free_record(record);
    }
}

// A record around a new device, or around one that already has its channel.
int make_record(PTL_ACCEPT_DATA **out, PTL_DEVICE *existing)
{
    if (!g.ready || set_size(&g.records) >= PTL_MAX_ACCEPT_RECORDS)
        return -1;
    PTL_ACCEPT_DATA *record = nullptr;
    int ret = ov_malloc(sizeof(PTL_ACCEPT_DATA), reinterpret_cast<void **>(&record));
    if (ret != 0)
        return ret;
    *record = PTL_ACCEPT_DATA{};
    if (existing) {
        record->device = existing;
        existing->user = record;
        existing->callbacks = &k_callbacks;
    } else {
        ret = ptl_create_device(&record->device, record, &k_callbacks);
    }
    if (ret == 0)
        ret = set_insert_node(&g.records, reinterpret_cast<uintptr_t>(record));
    if (ret != 0) {
        if (record->device && !existing)
            ptl_destroy_device(record->device);
        ov_free(record);
        return ret;
    }
    g_records_held.fetch_add(1);
    *out = record;
    return 0;
}

PTL_ACCEPT_DATA *record_of(PTL_DEVICE *device)
{
    return device ? static_cast<PTL_ACCEPT_DATA *>(device->user) : nullptr;
}

void read_header(PTL_ACCEPT_DATA *record)
{
    record->received = 0;
    if (ptl_recv_cmd(record->device, record->buffer, PTL_CMD_HEADER) != 0)
        drop_record(record);
}

void on_connected(int32_t error, PTL_DEVICE *device)
{
    PTL_ACCEPT_DATA *record = record_of(device);
    if (!record)
        return;
    if (error != 0)
        drop_record(record);
    else
        read_header(record);
}

void on_closed(PTL_DEVICE *device)
{
    ptl_destroy_device(device);
}

// A connection answering this client's TCP broker request moves to it.
void hand_to_broker(PTL_ACCEPT_DATA *record, uint32_t total)
{
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(record->buffer);
    void *broker = total == TRANSFER_CONTROL_SIZE
                       ? ptl_find_active_tcp_broker_data(ov_load_le32(bytes + PTL_CMD_HEADER))
                       : nullptr;
    if (!broker) {
        drop_record(record);
        return;
    }
    PTL_DEVICE *device = record->device;
    record->device = nullptr;
    drop_record(record);
    if (ptl_take_tcp_broker_connection(broker, device) != 0)
        ptl_discard_device(device);
}

void dispatch(PTL_ACCEPT_DATA *record, uint32_t total)
{
    if (uint8_t(record->buffer[PTL_CMD_HEADER - 1]) == PTL_CMD_TRANSFER_CONTROL) {
        hand_to_broker(record, total);
        return;
    }
    if (g.handler)
        g.handler(record, record->buffer, total);
    drop_record(record);
}

void on_cmd(int32_t error, PTL_DEVICE *device, uint32_t length)
{
    PTL_ACCEPT_DATA *record = record_of(device);
    if (!record)
        return;
    if (error != 0) {
        drop_record(record);
        return;
    }
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(record->buffer);
    if (record->received == 0) {
        record->received = length;
        uint32_t version = ov_load_le32(bytes);
        uint64_t total = uint64_t(ov_load_le32(bytes + 4)) + 8;
        // The length counts the id and what follows it; the whole command
        // must fit the record's buffer.
        if (version < PTL_CMD_MIN_VERSION || version > MAX_CMD_VERSION || total < PTL_CMD_HEADER ||
            total > PTL_ACCEPT_BUFFER) {
            drop_record(record);
            return;
        }
        if (total == PTL_CMD_HEADER) {
            dispatch(record, PTL_CMD_HEADER);
        } else if (ptl_recv_cmd(device, record->buffer + PTL_CMD_HEADER,
                                uint32_t(total) - PTL_CMD_HEADER) != 0) {
            drop_record(record);
        }
        return;
    }
    record->received += length;
    dispatch(record, record->received);
}

void close_listener(void)
{
    if (g.sock >= 0)
        socket_proxy_close(g.sock);
    g.sock = -1;
    g.stopping = false;
}

void accept_next(void);

void take_tcp(int32_t sock)
{
    PTL_ACCEPT_DATA *record = nullptr;
    TCP_DEVICE *tcp = nullptr;
    if (make_record(&record, nullptr) != 0) {
        socket_proxy_close(sock);
        return;
    }
    if (tcp_device_create(&tcp, sock, record->device) != 0) {
        socket_proxy_close(sock);
        drop_record(record);
        return;
    }
    record->device->kind = PTL_KIND_TCP;
    record->device->channel = tcp;
    record->device->connect_type = PTL_CONNECT_ACCEPTED_TCP;
    read_header(record);
}

int32_t on_accept(const MSG_INFO *info, int32_t result, int32_t, uint32_t, uint32_t)
{
    int32_t accepted = static_cast<const ACCEPT_PARAM *>(info->params)->accepted;
    g.accepting = false;
    if (result == MSG_RESULT_CANCELLED || g.stopping) {
        if (result == 0)
            socket_proxy_close(accepted);
        close_listener();
        return 0;
    }
    if (result == 0)
        take_tcp(accepted);
    accept_next();
    return 0;
}

void accept_next(void)
{
    if (g.sock < 0 || g.accepting)
        return;
    ACCEPT_PARAM params = {-1, {}};
    MSG_INFO info = {};
    info.device_id = g.sock;
    info.kind = 2;
    info.device_type = DEVICE_TCP;
    info.operation_type = OP_ACCEPT;
    info.params = &params;
    g.accepting = post_message(&info, on_accept, 1, MSG_NO_TIMEOUT, nullptr) == 0;
}

// A listener on port or one of the ports after it; 0, or the last failure.
int listen_from(uint16_t port)
{
    // Address reuse lets a second process bind a port whose listener is not
    // up yet; its listen then fails, and the next ports are tried.
    int ret = 0;
    for (uint32_t attempt = 0; attempt < PTL_LISTEN_ATTEMPTS; ++attempt) {
        ret = socket_proxy_create(&g.sock, OV_SOCK_STREAM);
        OV_SOCKADDR addr = {2, ov_htons(port), 0};
        if (ret == 0)
            ret = socket_proxy_bind(g.sock, &addr);
        if (ret == 0)
            ret = socket_proxy_listen(g.sock, PTL_LISTEN_BACKLOG);
        OV_SOCKADDR bound = {};
        if (ret == 0)
            ret = ov_getsockname(g.sock, &bound);
        if (ret == 0) {
            g.port = ov_ntohs(bound.port);
            accept_next();
            return 0;
        }
        close_listener();
        if (ret != EADDRINUSE || port == 0)
            break;
        port = static_cast<uint16_t>(ov_ntohs(addr.port) + 1);
    }
    return ret;
}

} // namespace

int ptl_acceptor_start(uint16_t asked_port)
{
    if (!g.ready) {
        set_init(&g.records, compare_pointers);
        g.ready = true;
    }
    // Another program (or another engine) on the asked port and the ports
    // after it leaves a port the system gives; with none at all the engine
    // runs without listening: it still reaches peers, only they cannot call it.
    int ret = listen_from(asked_port);
    if (ret != 0 && asked_port != 0)
        ret = listen_from(0);
    ptl_note_port("TCP", asked_port, ret == 0 ? g.port : 0);
    return 0;
}

void ptl_acceptor_drop_connections(void)
{
    while (set_size(&g.records) > 0)
        drop_record(reinterpret_cast<PTL_ACCEPT_DATA *>(set_begin(&g.records)->data));
}

uint32_t ptl_acceptor_connections_held(void)
{
    return g_records_held.load();
}

void ptl_acceptor_stop(void)
{
    g.port = 0;
    if (g.ready) {
        ptl_acceptor_drop_connections();
        g.ready = false;
    }
    if (g.accepting) {
        g.stopping = true;
        socket_proxy_cancel(g.sock, DEVICE_TCP);
    } else {
        close_listener();
    }
}

void ptl_acceptor_forget(void)
{
    g.sock = -1;
    g.port = 0;
    g.accepting = false;
    g.stopping = false;
}

uint16_t ptl_acceptor_port(void)
{
    return g.port;
}

int ptl_regiest_p2p_accept_func(ptl_accept_func handler)
{
    g.handler = handler;
    return 0;
}

int ptl_accept_udt_syn(const char *packet, uint32_t length, uint32_t ip, uint16_t port)
{
    UDT_SYN syn;
    if (udt_parse_syn(packet, length, &syn) != 0)
        return -1;
    if (syn.addr.receiver_port != 0 && !ptl_is_behind_nat())
        return ptl_handle_udp_broker_syn(packet, length, ip, port);
    PTL_ACCEPT_DATA *record = nullptr;
    int ret = make_record(&record, nullptr);
    if (ret != 0)
        return ret;
    PTL_DEVICE *device = record->device;
    UDT_DEVICE *udt = nullptr;
    ret = udt_device_create(&udt, syn.addr.receiver_port, syn.addr.sender_port,
                            syn.addr.sender_hash, device);
    if (ret == 0 && (ret = udt_add_device(udt)) != 0)
        udt_device_close(udt);
    if (ret != 0) {
        drop_record(record);
        return ret;
    }
    device->kind = PTL_KIND_UDT;
    device->channel = udt;
    device->connect_type =
        ptl_is_behind_nat() ? PTL_CONNECT_ACCEPTED_UDT_NAT : PTL_CONNECT_ACCEPTED_UDT;
    ret = udt_passive_connect(udt, packet, length, ip, port);
    if (ret != 0)
        drop_record(record);
    return ret;
}

int ptl_accept_adopt(PTL_DEVICE *device)
{
    PTL_ACCEPT_DATA *record = nullptr;
    int ret = make_record(&record, device);
    if (ret != 0) {
        ptl_discard_device(device);
        return ret;
    }
    read_header(record);
    return 0;
}

int ptl_accept_udt_connect(uint16_t remote_port, uint32_t peer_hash, uint32_t ip, uint16_t port,
                           uint32_t broker_number)
{
    PTL_ACCEPT_DATA *record = nullptr;
    int ret = make_record(&record, nullptr);
    if (ret != 0)
        return ret;
    PTL_DEVICE *device = record->device;
    UDT_DEVICE *udt = nullptr;
    ret = udt_device_create(&udt, udt_generate_source_port(), remote_port, peer_hash, device);
    if (ret == 0 && (ret = udt_add_device(udt)) != 0)
        udt_device_close(udt);
    if (ret != 0) {
        drop_record(record);
        return ret;
    }
    device->kind = PTL_KIND_UDT;
    device->channel = udt;
    device->connect_type = PTL_CONNECT_UDP_BROKER_PASSIVE;
    record->broker_number = broker_number;
    record->broker_hash = peer_hash;
    record->udp_broker = true;
    ret = udt_device_connect(udt, ip, port);
    if (ret != 0)
        drop_record(record);
    return ret;
}
