// The eMule UDP device on a real socket on 127.0.0.1: datagrams handed on by
// their first byte (and the rest dropped without stopping reception), sends
// whose buffers are handed over, and a close that waits for the receive.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "asyn_frame.h"
#include "emule_tag.h"
#include "emule_udp.h"
#include "engine_call.h"
#include "ov_host_ops.h"
#include "ov_mem.h"
#include "ov_os.h"
#include "ov_settings.h"
#include "socket_proxy.h"
#include "udp_peer.h"
#include "wait_until.h"

namespace
{

// Runs the UDP device against real sockets and watches both of its ends. The calls the tests make
// on the device go through run_on_engine, while the receivers store what they get in g_seen under
// g_seen_lock, from which the test waits for a count and takes a copy. The fixture sets the
// receivers before the first receive starts, and at the end closes the device and waits until its
// socket is gone before it stops the frame.
std::mutex g_seen_lock;
std::vector<std::string> g_seen; // "kind:bytes"

void record_datagram(const char *kind, const char *data, uint32_t length)
{
    std::lock_guard<std::mutex> guard(g_seen_lock);
    g_seen.push_back(std::string(kind) + ":" + std::string(data, length));
}

const EMULE_UDP_RECEIVERS k_recorder = {
    [](uint32_t, uint16_t, const char *d, uint32_t n) { record_datagram("peer", d, n); },
    [](uint32_t, uint16_t, const char *d, uint32_t n) { record_datagram("server", d, n); },
    [](uint32_t ip, uint16_t port, char *d, uint32_t n, bool *kept) {
        // The transport keeps its buffers and frees them itself.
        record_datagram("transport", d, n);
        *kept = ip == htonl(INADDR_LOOPBACK) && port != 0;
        // With kept set the receiver owns the buffer and must free it; freeing it in the other
        // case would leave two owners.
        if (*kept)
            emule_free_udp_buffer_slip(d);
    },
};

int32_t start_udp_modules(void *)
{
    int ret = init_socket_proxy_module();
    return ret == 0 ? emule_init_memory_slab() : ret;
}

// Undoes the start in reverse order; the device must be closed by then, which TearDown waits for.
int32_t stop_udp_modules(void *)
{
    emule_uninit_memory_slab();
    return uninit_socket_proxy_module();
}

class EmuleUdp : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(gq_os_init(nullptr), 0);
        ASSERT_EQ(settings_initialize(), 0);
        // Port 0 lets the system pick a free port, so port_ has to be read back from the device.
        settings_set_int_item("emule.udp_socket_port", 0);
        g_seen.clear();
        ASSERT_EQ(start_asyn_frame(start_udp_modules, nullptr, stop_udp_modules, nullptr), 0);
        int ret = -5;
        run_on_engine([&] {
            emule_udp_set_receivers(&k_recorder);
            ret = emule_create_udp_device();
            if (ret == 0)
                ret = emule_udp_recvfrom();
        });
        ASSERT_EQ(ret, 0);
        run_on_engine([&] { port_ = emule_udp_port(); });
        ASSERT_NE(port_, 0);
    }
    void TearDown() override
    {
        run_on_engine([] {
            emule_close_udp_device();
            emule_udp_set_receivers(nullptr);
        });
        EXPECT_TRUE(wait_closed());
        EXPECT_EQ(stop_asyn_frame(), 0);
        settings_uninitialize();
        ov_host_reset();
        gq_os_uninit();
    }
    // Polls from the test's own thread, which leaves the engine free to finish the cancelled
    // receive; the socket reads -1 only after that.
    bool wait_closed(void)
    {
        return wait_until([] {
            int32_t sock = 0;
            run_on_engine([&] { sock = emule_udp_socket(); });
            return sock == -1;
        });
    }
    // When the wait runs out this returns what there is, so the caller must check the size before
    // it indexes.
    std::vector<std::string> seen_after(size_t count)
    {
        wait_until([count] {
            std::lock_guard<std::mutex> guard(g_seen_lock);
            return g_seen.size() >= count;
        });
        std::lock_guard<std::mutex> guard(g_seen_lock);
        return g_seen;
    }
    uint16_t port_ = 0;
};

TEST_F(EmuleUdp, DatagramsGoToTheirReceiverByFirstByte)
{
    UdpPeer peer;
    peer.send(port_, std::string()); // empty: dropped
    peer.send(port_, "\x42other");   // unknown protocol: dropped
    // The literal is split because a, b and c are hex digits and would be read as part of the \x
    // escape.
    peer.send(port_, "\xC5"
                     "abc"); // eMule peer packet
    peer.send(port_, "\xE3"
                     "srv");                          // server answer
    peer.send(port_, std::string("\xF1\x05\x00", 3)); // transport: the whole datagram
    peer.send(port_, "\xC5");                         // a bare protocol byte: empty payload
    std::vector<std::string> seen = seen_after(4);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0], "peer:abc");
    EXPECT_EQ(seen[1], "server:srv");
    EXPECT_EQ(seen[2], std::string("transport:\xF1\x05\x00", 13));
    EXPECT_EQ(seen[3], "peer:");
}

TEST_F(EmuleUdp, SendsReachThePeerAndHandedOverBuffersAreFreed)
{
    UdpPeer peer;
    void *mem = nullptr;
    ASSERT_EQ(ov_malloc(5, &mem), 0);
    // Five bytes are the protocol byte and hell, so the final o is never sent.
    memcpy(mem, "\xE3hello", 5);
    int ret = -5;
    run_on_engine([&] {
        ret = emule_udp_sendto(static_cast<char *>(mem), 5, htonl(INADDR_LOOPBACK), peer.port(),
                               true);
    });
    EXPECT_EQ(ret, 0);
    EXPECT_EQ(peer.recv(), "\xE3hell");
    // The caller keeps this buffer, so it has to last until the send is done; static storage sees
    // to that.
    static char fixed[] = "\xC5kept";
    run_on_engine(
        [&] { ret = emule_udp_sendto(fixed, 5, htonl(INADDR_LOOPBACK), peer.port(), false); });
    EXPECT_EQ(ret, 0);
    EXPECT_EQ(peer.recv(), "\xC5kept");
    // After the close, a send fails at once and its handed-over buffer is freed.
    run_on_engine([] { emule_close_udp_device(); });
    ASSERT_TRUE(wait_closed());
    ASSERT_EQ(ov_malloc(4, &mem), 0);
    run_on_engine([&] {
        ret = emule_udp_sendto(static_cast<char *>(mem), 4, htonl(INADDR_LOOPBACK), peer.port(),
                               true);
    });
    // The buffer was handed over even though the send failed, so the test must not free it.
    EXPECT_NE(ret, 0);
}

} // namespace
