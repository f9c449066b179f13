// Shared set-up of the transport tests: the engine's containers and settings,
// an injected clock, a fixed peer id, and the transport's sockets kept on the
// loopback address.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "asyn_frame.h"
#include "engine_call.h"
#include "ov_host_ops.h"
#include "ov_net.h"
#include "ov_number.h"
#include "ov_os.h"
#include "ov_peer.h"
#include "ov_settings.h"
#include "ov_time.h"
#include "ptl_udt.h"

inline std::atomic<uint64_t> g_ptl_clock_us;

inline uint64_t ptl_fake_clock(void)
{
    return g_ptl_clock_us.load();
}

inline const char k_ptl_peer_id[] = "0123456789ABCDEV";

class PtlEnv : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(gq_os_init(nullptr), 0);
        ASSERT_EQ(settings_initialize(), 0);
        g_ptl_clock_us.store(0);
        ov_set_clock_source(ptl_fake_clock);
        ov_peer_reset();
        set_peerid(k_ptl_peer_id, 16);
        ov_set_net_type(OV_NET_TYPE_WIFI);
        local_ip("127.0.0.1");
        settings_set_int_item("ptl_setting.udp_port", 0);
        settings_set_int_item("ptl_setting.tcp_port", 0);
    }
    void TearDown() override
    {
        ov_set_clock_source(nullptr);
        ov_set_local_ip(0);
        ov_set_net_type(0);
        ov_peer_reset();
        settings_uninitialize();
        ov_host_reset();
        gq_os_uninit();
    }
    static void local_ip(const char *dotted) { ov_set_local_ip(ov_inet_addr(dotted)); }
    void advance_ms(uint32_t ms) { g_ptl_clock_us += uint64_t(ms) * 1000u; }
    // Moves the clock on in steps of a tick; each step ends once the engine
    // has run the timers due by it and what they posted.
    void run_for_ms(uint32_t ms, uint32_t step = UDT_TICK_MS)
    {
        for (uint32_t done = 0; done < ms; done += step) {
            advance_ms(step);
            settle_engine();
            settle_engine();
        }
    }
};
