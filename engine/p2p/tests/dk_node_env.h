// A running engine with the DHT/Kad module, for the tests that talk to the
// module's node over UDP: the injected clock's tick, the routing table's
// size and id, and a stop that lets the socket's cancelled operations come
// back first.
#pragma once

#include <cstdint>
#include <string>

#include "asyn_frame.h"
#include "dk_test_env.h"
#include "engine_call.h"
#include "timer_wheel.h"
#include "wait_until.h"

template <uint32_t KIND, uint32_t ID_LENGTH> class DkNode : public DkEnv
{
  protected:
    void stop_engine(void)
    {
        EXPECT_TRUE(wait_socket_operations_back());
        EXPECT_EQ(stop_asyn_frame(), 0);
    }
    // One turn of the module's 5 s timer.
    void tick(void)
    {
        g_dk_clock_us += uint64_t(5000 + 2 * WHEEL_TICK_MS) * 1000u;
        settle_engine(); // the timer fires
        settle_engine(); // what it posted is delivered
    }
    uint32_t table_size(void)
    {
        uint32_t n = 0;
        run_on_engine([&] { n = rt_ptr(KIND) ? rt_ptr(KIND)->node_count : 0; });
        return n;
    }
    // Datagrams travel in real time: waits (bounded) until the table holds n nodes.
    bool wait_table_size(uint32_t n)
    {
        return wait_until([&] { return table_size() >= n; });
    }
    std::string local_id(void)
    {
        std::string id;
        run_on_engine([&] {
            id.assign(reinterpret_cast<const char *>(rt_get_local_id(rt_ptr(KIND))), ID_LENGTH);
        });
        return id;
    }
};
