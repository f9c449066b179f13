// Registration with the NAT traversal server: this client's user hash is sent
// every 4 s until the server answers, then again once 90 s have passed, so
// that low-id peers can be reached through it.
#include "asyn_frame.h"
#include "emule_local.h"
#include "emule_server.h"
#include "emule_udp.h"
#include "ov_cursor.h"
#include "ov_mem.h"
#include "ov_settings.h"
#include "ov_time.h"

namespace
{

enum : uint32_t {
    TICK_MS = 4000,
    REFRESH_S = 90,
    REGISTER_SIZE = 22,
};

enum : uint8_t { PROTO_TRANSPORT = 0xF1, OP_REGISTER = 0xE4 };

struct NAT_REGISTRATION {
    bool registered;
    uint32_t last_sent; // seconds
    uint32_t ip;        // 0: reached by host name
    uint16_t port;
    uint32_t timer;
};

NAT_REGISTRATION g_nat;

// Seconds of the engine's monotonic clock (which tests can drive).
uint32_t now_s(void)
{
    uint32_t ms = 0;
    ov_time_ms(&ms);
    return ms / 1000;
}

int send_registration(void)
{
    void *mem = nullptr;
    int ret = ov_malloc(REGISTER_SIZE, &mem);
    if (ret != 0)
        return ret;
    char *p = static_cast<char *>(mem);
    int32_t left = REGISTER_SIZE;
    ov_set_int8(&p, &left, (int8_t)PROTO_TRANSPORT);
    ov_set_int32_to_lt(&p, &left, 1 + EMULE_HASH_SIZE);
    ov_set_int8(&p, &left, (int8_t)OP_REGISTER);
    ov_set_bytes(&p, &left, (const char *)emule_get_local_peer()->user_hash, EMULE_HASH_SIZE);
    g_nat.last_sent = now_s();
    return emule_nat_server_send(static_cast<char *>(mem), REGISTER_SIZE);
}

int32_t on_timer(const MSG_INFO *, int32_t result, int32_t, uint32_t, uint32_t)
{
    if (result == MSG_RESULT_TIMEOUT)
        emule_nat_server_tick();
    return 0;
}

} // namespace

int emule_nat_server_init(void)
{
    g_nat = NAT_REGISTRATION{};
    int32_t port = EMULE_NAT_SERVER_PORT;
    settings_get_int_item("emule.nat_server_port", &port);
    g_nat.port = (uint16_t)port;
    int ret = start_timer(on_timer, -1, TICK_MS, 0, 0, &g_nat.timer);
    if (ret != 0)
        return ret;
    send_registration();
    return 0;
}

void emule_nat_server_uninit(void)
{
    if (g_nat.timer)
        cancel_timer(g_nat.timer);
    g_nat.timer = 0;
}

void emule_nat_server_tick(void)
{
    if (g_nat.registered && now_s() - g_nat.last_sent <= REFRESH_S)
        return;
    send_registration();
}

int emule_nat_server_send(char *data, uint32_t length)
{
    if (g_nat.ip != 0)
        return emule_udp_sendto(data, length, g_nat.ip, g_nat.port, true);
    char host[SETTINGS_TEXT_SIZE] = {};
    settings_get_str_item("emule.nat_server_host", host);
    if (host[0] == '\0') {
        // Not configured: the send fails as one to an unreachable party would.
        ov_free(data);
        return EMULE_SERVER_ERR_NOT_CONFIGURED;
    }
    return emule_udp_sendto_by_domain(data, length, host, g_nat.port, true);
}

void emule_nat_server_notify_register(uint32_t ip, uint16_t port)
{
    g_nat.registered = true;
    g_nat.ip = ip;
    if (port != 0)
        g_nat.port = port;
}

bool emule_nat_server_registered(void)
{
    return g_nat.registered;
}

uint16_t emule_nat_server_port(void)
{
    return g_nat.port;
}
