// This client's own registration with a super node, so that others can reach
// it through hole punching and brokers: asked of the super-node server, kept
// alive with a ping every 45 s, and asked again (naming the old super node)
// after missed pings or a logout. Only the server's answer to an outstanding
// request, and only the registered super node's pings and logouts, count.
#include <algorithm>

#include "ptl_sn.h"

namespace
{

struct REGISTRATION {
    bool ready;
    bool asked; // a request to the server is outstanding
    bool registered;
    char peer_id[PTL_PEERID_LEN + 1];
    uint32_t ip;
    uint16_t port;
    uint32_t timer;
    uint32_t missed;
    uint32_t start_msg;
};

REGISTRATION g;

void send_built(int ret, char *buffer, uint32_t length, bool to_server)
{
    if (ret != 0)
        return;
    if (to_server)
        ptl_sn_send_to_server(buffer, length);
    else
        ptl_sn_send(buffer, length, g.ip, g.port);
}

void ask_server(const char *previous)
{
    char own[PTL_PEERID_LEN + 1];
    ptl_sn_own_id(own);
    char *buffer = nullptr;
    uint32_t length = 0;
    int ret = ptl_sn_build_get_my_sn(own, previous, &buffer, &length);
    send_built(ret, buffer, length, true);
    g.asked = true;
}

void send_ping(void)
{
    char own[PTL_PEERID_LEN + 1];
    ptl_sn_own_id(own);
    char *buffer = nullptr;
    uint32_t length = 0;
    int ret = ptl_sn_build_ping(own, &buffer, &length);
    send_built(ret, buffer, length, false);
}

void register_again(void)
{
    char previous[PTL_PEERID_LEN + 1];
    std::copy(g.peer_id, g.peer_id + sizeof previous, previous);
    ptl_sn_stop_timer(&g.timer);
    g.registered = false;
    g.ip = 0;
    g.port = 0;
    ask_server(previous);
}

int32_t on_ping_timer(const MSG_INFO *, int32_t result, int32_t, uint32_t, uint32_t msg_id)
{
    if (result == MSG_RESULT_CANCELLED || !g.ready || !g.registered || g.timer != msg_id)
        return 0;
    if (++g.missed >= PTL_SN_MISSED_PINGS)
        register_again();
    else
        send_ping();
    return 0;
}

bool from_registered(const PTL_SN_MSG *msg, uint32_t ip, uint16_t port)
{
    return g.ready && ptl_sn_from_own_super_node(ip, port) &&
           ptl_sn_same_id(msg->peer_id, g.peer_id);
}

// The first request goes out on the engine's first turn: the transport may
// be started before the engine loop runs its sockets.
int32_t on_start(const MSG_INFO *, int32_t result, int32_t, uint32_t, uint32_t msg_id)
{
    if (result != MSG_RESULT_CANCELLED && g.ready && g.start_msg == msg_id) {
        g.start_msg = 0;
        ask_server(nullptr);
    }
    return 0;
}

} // namespace

int ptl_sn_register_init(void)
{
    g = REGISTRATION{};
    MSG_INFO info{};
    info.kind = 2;
    int ret = post_message(&info, on_start, 1, 0, &g.start_msg);
    g.ready = ret == 0;
    return ret;
}

void ptl_sn_register_uninit(void)
{
    if (g.start_msg != 0)
        cancel_message_by_msgid(g.start_msg);
    ptl_sn_stop_timer(&g.timer);
    g = REGISTRATION{};
}

bool ptl_sn_from_own_super_node(uint32_t ip, uint16_t port)
{
    return g.ready && g.registered && g.ip == ip && g.port == port;
}

void ptl_sn_handle_my_sn(const PTL_SN_MSG *msg, uint32_t ip, uint16_t port)
{
    if (!g.ready || !g.asked || g.registered || !ptl_sn_from_server(ip, port))
        return;
    if (msg->result != 1 || msg->count == 0 || msg->ip == 0 || msg->port1 == 0)
        return;
    std::copy(msg->peer_id, msg->peer_id + sizeof g.peer_id, g.peer_id);
    g.ip = msg->ip;
    g.port = msg->port1;
    g.asked = false;
    g.registered = true;
    g.missed = 1;
    send_ping();
    if (ptl_sn_start_timer(on_ping_timer, PTL_SN_PING_MS, nullptr, &g.timer) != 0)
        g.registered = false;
}

void ptl_sn_handle_ping_resp(const PTL_SN_MSG *msg, uint32_t ip, uint16_t port)
{
    if (from_registered(msg, ip, port))
        g.missed = 0;
}

void ptl_sn_handle_logout(const PTL_SN_MSG *msg, uint32_t ip, uint16_t port)
{
    if (from_registered(msg, ip, port))
        register_again();
}
