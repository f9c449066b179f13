// The super-node side of the transport: its start and stop, the super-node
// server's address (a setting, empty by default: then no lookup or
// registration reaches anybody), the pieces its files share, and the entry of
// super-node and peer commands from the shared UDP socket.
#include <cstring>

#include "asyn_frame.h"
#include "ov_list.h"
#include "ov_net.h"
#include "ov_number.h"
#include "ov_peer.h"
#include "ov_settings.h"
#include "ov_time.h"
#include "ptl_sn.h"

namespace
{

// An empty host means no server is configured. A nonzero ip is sent to directly, while 0 makes
// each send go by host name.
struct SN_SERVER {
    char host[SETTINGS_TEXT_SIZE];
    uint16_t port;
    uint32_t ip; // when the host is dotted text, else 0
};

SN_SERVER g_server;
bool g_ready;
bool g_registering; // the registration step ran (Wi-Fi only)

} // namespace

void ptl_sn_own_id(char out[PTL_PEERID_LEN + 1])
{
    // Zeroed first, so the caller gets an empty id rather than stray bytes if get_peerid writes
    // nothing.
    std::memset(out, 0, PTL_PEERID_LEN + 1);
    get_peerid(out, PTL_PEERID_LEN + 1);
    out[PTL_PEERID_LEN] = '\0';
}

// Compares exactly 16 bytes and does not stop at a zero, so both buffers must hold that many.
bool ptl_sn_same_id(const char *a, const char *b)
{
    return std::memcmp(a, b, PTL_PEERID_LEN) == 0;
}

// Callers subtract two of these as unsigned values, which survives a wrap: from 0xFFFFFFF0 to 0x10
// gives 32 ms.
uint32_t ptl_sn_now_ms(void)
{
    uint32_t now = 0;
    ov_time_ms(&now);
    return now;
}

int ptl_sn_send(char *buffer, uint32_t length, uint32_t ip, uint16_t port)
{
    return ptl_udp_sendto(buffer, length, ip, port);
}

int ptl_sn_send_to_server(char *buffer, uint32_t length)
{
    if (g_server.host[0] == '\0') {
        // Freed here because the buffer belongs to this function whatever the outcome; callers
        // must not touch it after the call.
        ptl_free_cmd_buffer(buffer);
        return -1;
    }
    if (g_server.ip != 0)
        return ptl_udp_sendto(buffer, length, g_server.ip, g_server.port);
    return ptl_udp_sendto_by_domain(buffer, length, g_server.host, g_server.port);
}

bool ptl_sn_server_configured(void)
{
    return g_server.host[0] != '\0';
}

// A server named by host name is only known by its port here: its answers are
// further matched against what this client asked.
bool ptl_sn_from_server(uint32_t ip, uint16_t port)
{
    if (g_server.host[0] == '\0' || port != g_server.port)
        return false;
    return g_server.ip == 0 || g_server.ip == ip;
}

void *ptl_sn_timer_record(const MSG_INFO *info, int32_t result)
{
    void *record = reinterpret_cast<void *>(info->user_data);
    // The pointer is only looked up in the live registry, never followed, so a record that is
    // already freed does no harm here.
    if (result == MSG_RESULT_CANCELLED || !ptl_live_has(record))
        return nullptr;
    return record;
}

int ptl_sn_start_timer(MSG_CALLBACK callback, uint32_t interval_ms, void *record, uint32_t *timer)
{
    int ret = start_timer(callback, -1, interval_ms, 0, reinterpret_cast<uintptr_t>(record), timer);
    // A zero id tells ptl_sn_stop_timer that there is nothing to cancel, so cleanup code can call
    // it after a failed start.
    if (ret != 0)
        *timer = 0;
    return ret;
}

// The id is zeroed afterwards, so stopping the same timer twice cancels it once.
void ptl_sn_stop_timer(uint32_t *timer)
{
    if (*timer != 0)
        cancel_timer(*timer);
    *timer = 0;
}

LIST_ITERATOR ptl_sn_find(LIST *list, bool (*match)(uintptr_t value, const void *key),
                          const void *key)
{
    for (LIST_ITERATOR it = list_begin(list); it != list_end(list); it = list_next(it))
        if (match(it->data, key))
            return it;
    return list_end(list);
}

// Removes the first match only and does not free what the value points to.
bool ptl_sn_list_remove(LIST *list, uintptr_t value)
{
    for (LIST_ITERATOR it = list_begin(list); it != list_end(list); it = list_next(it))
        if (it->data == value) {
            list_erase(list, it);
            return true;
        }
    return false;
}

int ptl_sn_init(void)
{
    if (g_ready)
        return 0;
    g_server = SN_SERVER{};
    int32_t port = PTL_SN_DEFAULT_SERVER_PORT;
    settings_get_str_item("p2p_setting.net_server_addr", g_server.host);
    settings_get_int_item("p2p_setting.net_server_port", &port);
    g_server.port = uint16_t(port);
    // A host that is not dotted text leaves ip at 0, which selects sending by name and matching
    // answers by port.
    if (ov_inet_aton(g_server.host, &g_server.ip) != 0)
        g_server.ip = 0;
    int ret = ptl_sn_lookup_init();
    if (ret == 0)
        ret = ptl_punch_init();
    if (ret == 0)
        ret = ptl_broker_init();
    if (ret == 0)
        ret = ptl_broker_passive_init();
    // The network type is looked at once, here. Without Wi-Fi the registration step is skipped and
    // the start still succeeds.
    g_registering = ret == 0 && (ov_get_net_type() & OV_NET_TYPE_WIFI) != 0;
    if (g_registering)
        ret = ptl_sn_register_init();
    if (ret != 0) {
        // ptl_sn_uninit does nothing unless this is set. It then stops every part, including those
        // whose start was never reached, so each uninit function must cope with that.
        g_ready = true;
        ptl_sn_uninit();
        return ret;
    }
    g_ready = true;
    return 0;
}

// Stops the parts in the reverse order of their start. Lookups go last because ptl_cancel_peersn
// has no effect once that module is down, and the others may still need to withdraw requests.
int ptl_sn_uninit(void)
{
    if (!g_ready)
        return 0;
    if (g_registering)
        ptl_sn_register_uninit();
    ptl_broker_passive_uninit();
    ptl_broker_uninit();
    ptl_punch_uninit();
    ptl_sn_lookup_uninit();
    g_registering = false;
    g_ready = false;
    return 0;
}

// The id argument is ignored in favour of the one parsed from the packet. A return of 0 means the
// command was well formed and handed on, not that its handler accepted the sender.
int ptl_handle_sn_cmd(uint8_t, const char *packet, uint32_t length, uint32_t ip, uint16_t port)
{
    PTL_SN_MSG msg;
    if (!g_ready || ptl_sn_parse(packet, length, &msg) != 0)
        return -1;
    switch (msg.id) {
    case PTL_CMD_SOMEONE_CALLS:
        ptl_punch_handle_called(&msg, ip, port);
        break;
    case PTL_CMD_PUNCH_HOLE:
        ptl_punch_handle_punch(&msg, ip, port);
        break;
    case PTL_CMD_CALL_SOMEONE_RESP:
        ptl_punch_handle_call_resp(&msg, ip, port);
        break;
    case PTL_CMD_SN_LOGOUT:
        ptl_sn_handle_logout(&msg, ip, port);
        break;
    case PTL_CMD_PING_RESP:
        ptl_sn_handle_ping_resp(&msg, ip, port);
        break;
    case PTL_CMD_GET_MY_SN_RESP:
        ptl_sn_handle_my_sn(&msg, ip, port);
        break;
    case PTL_CMD_GET_PEER_SN_RESP:
        ptl_sn_handle_peer_sn(&msg, ip, port);
        break;
    case PTL_CMD_TCP_BROKER:
        ptl_broker_handle_tcp(&msg, ip, port);
        break;
    case PTL_CMD_UDP_BROKER:
        ptl_broker_handle_udp(&msg, ip, port);
        break;
    // ptl_sn_parse accepts the same nine ids as this switch, so this is reached only if the two
    // get out of step.
    default:
        return -1;
    }
    return 0;
}
