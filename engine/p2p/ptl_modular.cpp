// Start and stop of the transport. On a WAP network only TCP channels exist:
// no UDP socket, no listening socket, no super-node traffic. Otherwise the
// shared UDP socket comes first (its bind failing stops the start), then the
// channels, the super-node side and finally the listening socket.
#include <atomic>
#include <cstdio>

#include "ov_settings.h"
#include "ptl_internal.h"

namespace
{

// start answers 0 on success; stop has no result, which is why the uninit functions that return
// one are wrapped below.
struct STEP {
    int (*start)(void);
    void (*stop)(void);
};

int start_udp(void)
{
    int32_t port = PTL_DEFAULT_UDP_PORT;
    settings_get_int_item("ptl_setting.udp_port", &port);
    // The cast keeps the low 16 bits, so a setting of 70000 would ask for port 4464.
    return ptl_udp_start(static_cast<uint16_t>(port));
}

int start_acceptor(void)
{
    int32_t port = PTL_DEFAULT_TCP_PORT;
    settings_get_int_item("ptl_setting.tcp_port", &port);
    return ptl_acceptor_start(static_cast<uint16_t>(port));
}

void stop_udt(void)
{
    uninit_udt_modular();
}

void stop_tcp(void)
{
    uninit_tcp_modular();
}

void stop_sn(void)
{
    ptl_sn_uninit();
}

int start_live(void)
{
    int ret = ptl_live_init();
    return ret == 0 ? ptl_device_module_init() : ret;
}

// The reverse of start_live.
void stop_live(void)
{
    ptl_device_module_uninit();
    ptl_live_uninit();
}

// Steps start in this order and stop in the reverse one. The acceptor is last, so connections
// arrive only once the channels and the super-node side are up.
const STEP k_steps[] = {
    {start_live, stop_live},      {start_udp, ptl_udp_stop}, {init_udt_modular, stop_udt},
    {init_tcp_modular, stop_tcp}, {ptl_sn_init, stop_sn},    {start_acceptor, ptl_acceptor_stop},
};
constexpr uint32_t STEP_COUNT = sizeof k_steps / sizeof k_steps[0];

// Also tells whether the transport is up: init_ptl_modular does nothing while it is not 0.
uint32_t g_started; // steps started

bool step_runs(uint32_t i, bool wap)
{
    return !wap || k_steps[i].start == start_live || k_steps[i].start == init_tcp_modular;
}

// Steps skipped on a WAP network are counted as well, so a stop function has to cope with a start
// that never ran.
void stop_steps(void)
{
    while (g_started > 0) {
        --g_started;
        k_steps[g_started].stop();
    }
}

} // namespace

int init_ptl_modular(void)
{
    if (g_started != 0)
        return 0;
    bool wap = ptl_is_wap_network();
    for (uint32_t i = 0; i < STEP_COUNT; ++i) {
        int ret = step_runs(i, wap) ? k_steps[i].start() : 0;
        if (ret != 0) {
            // The failed step is not counted and its stop is not called. If start_udp fails,
            // g_started is 1 and only stop_live runs.
            stop_steps();
            return ret;
        }
        g_started = i + 1;
    }
    return 0;
}

int uninit_ptl_modular(void)
{
    stop_steps();
    return 0;
}

int force_close_ptl_modular_res(void)
{
    ptl_acceptor_forget();
    ptl_udp_forget();
    return 0;
}

void ptl_note_port(const char *kind, uint16_t asked, uint16_t got)
{
    static std::atomic<bool> said_tcp, said_udp;
    std::atomic<bool> &said = kind[0] == 'T' ? said_tcp : said_udp;
    // The exchange is tested last, so a call with nothing to report does not use up the single
    // message.
    if (asked == 0 || got == asked || said.exchange(true))
        return;
    if (got == 0)
        std::fprintf(stderr, "peer transport: %s port %u is taken; not listening for peers\n", kind,
                     unsigned{asked});
    else
        std::fprintf(stderr, "peer transport: %s port %u is taken; using port %u instead\n", kind,
                     unsigned{asked}, unsigned{got});
}

uint16_t ptl_get_local_tcp_port(void)
{
    return ptl_acceptor_port();
}
