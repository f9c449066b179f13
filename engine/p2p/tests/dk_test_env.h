// Shared set-up of the DHT/Kad tests: the engine's containers and settings,
// an injected clock, and a scratch folder for the table files.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "bencode.h"
#include "dk_internal.h"
#include "ov_host_ops.h"
#include "ov_os.h"
#include "ov_settings.h"
#include "ov_time.h"
#include "temp_dir.h"

// Runs a test on made-up time: set-up brings up the platform, the settings and the bencode slabs,
// and tear-down takes the clock source off and undoes them in the opposite order. Time is read
// from this counter of microseconds, which stands still until a test moves it, so ages and
// timeouts are exact.
inline std::atomic<uint64_t> g_dk_clock_us;

inline uint64_t dk_fake_clock(void)
{
    return g_dk_clock_us.load();
}

class DkEnv : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(gq_os_init(nullptr), 0);
        ASSERT_EQ(settings_initialize(), 0);
        ASSERT_EQ(init_bc_slabs(), 0);
        g_dk_clock_us.store(0);
        ov_set_clock_source(dk_fake_clock);
        settings_set_str_item("dk_setting._dht_cfg_path", dir.file("dht.cfg").c_str());
        settings_set_str_item("dk_setting._kad_cfg_path", dir.file("kad.cfg").c_str());
        settings_set_str_item("dk_setting._dht_boot_hosts", "");
        settings_set_int_item("dk_setting._dht_udp_port", 0);
        settings_set_int_item("dk_setting._kad_udp_port", 0);
    }
    void TearDown() override
    {
        ov_set_clock_source(nullptr);
        uninit_bc_slabs();
        settings_uninitialize();
        ov_host_reset();
        gq_os_uninit();
    }
    // Widened before the multiplication: a 32-bit product would wrap from 4295 s on.
    void advance_s(uint32_t seconds) { g_dk_clock_us += uint64_t(seconds) * 1000000u; }

    TempDir dir;
};

inline std::string id_of(uint8_t first, uint8_t last = 0, uint32_t length = 20)
{
    std::string id(length, '\0');
    id[0] = static_cast<char>(first);
    id[length - 1] = static_cast<char>(last);
    return id;
}

// Borrows the string's bytes: fine for a temporary inside one call, dangling if the pointer is
// kept longer than the string.
inline const uint8_t *u8(const std::string &s)
{
    return reinterpret_cast<const uint8_t *>(s.data());
}
