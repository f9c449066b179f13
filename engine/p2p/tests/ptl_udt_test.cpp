// The reliable-UDP pieces without a network: packet layouts byte for byte,
// the peer-id hash, the round-trip estimator and congestion window, how a
// peer is reached, and a link's sending side driven by hand-made packets.
#include <vector>

#include "hex.h"
#include "ov_byte_order.h"
#include "ov_mem.h"
#include "ptl_test_env.h"

namespace
{

// Checks the reliable-UDP transport at three levels. The packet, hash, estimator and window tests
// call plain functions on local data. The connect-type table sets the local address and network
// type that PtlEnv puts back afterwards. The link tests start the engine, bring a passive link up
// with a hand-written SYN and ACK, then feed it more ACKs or move the fake clock. Link state is
// read inside run_on_engine and copied out, while the connect and send callbacks leave their
// results in g_events.
std::string packet_hex(const char *p, size_t n)
{
    return to_hex(reinterpret_cast<const uint8_t *>(p), n);
}

TEST(PtlUdtPacket, SynAndControlLayouts)
{
    char packet[UDT_SYN_SIZE];
    // The three address fields differ, so a swapped pair would show in the hex. Integers go out
    // low byte first: 0x1234 as 34 12, the window 0x50000 as 00 00 05 00.
    UDT_SYN syn = {{0x1234, 0x5678, 0xAABBCCDD}, 1, 1, 2, 0x50000};
    udt_write_syn(packet, &syn);
    EXPECT_EQ(packet_hex(packet, sizeof packet),
              "3b000000060100000034127856ddccbbaa0100000002000000"
              "0000050000000000");
    UDT_SYN back = {};
    ASSERT_EQ(udt_parse_syn(packet, sizeof packet, &back), 0);
    EXPECT_EQ(back.addr.sender_hash, 0xAABBCCDDu);
    EXPECT_EQ(back.window, 0x50000u);
    EXPECT_EQ(udt_parse_syn(packet, sizeof packet - 1, &back), -1);
    // The flag is a 32-bit field starting at byte 5, so changing its low byte is enough. The rest
    // of the packet still parses, which leaves the flag as the one reason for the refusal.
    packet[5] = 2; // a flag other than request or answer
    EXPECT_EQ(udt_parse_syn(packet, sizeof packet, &back), -1);

    char reset[UDT_CTRL_SIZE];
    UDT_ADDRESS addr = {7, 8, 9};
    udt_write_ctrl(reset, PTL_CMD_UDT_RESET, &addr);
    EXPECT_EQ(packet_hex(reset, sizeof reset), "3b000000070700080009000000");
    // The size is right for a control packet; the command byte alone makes the parser refuse it.
    EXPECT_EQ(udt_parse_ctrl(reset, sizeof reset, PTL_CMD_UDT_KEEPALIVE, &addr), -1);
}

TEST(PtlUdtPacket, DataMustHoldExactlyItsPayload)
{
    std::vector<char> packet(PTL_UDT_HEADER + 5, 'x');
    UDT_DATA_HEADER h = {{1, 2, 3}, 100, 200, 300, 5, 7};
    udt_write_data_header(packet.data(), &h);
    EXPECT_EQ(packet_hex(packet.data(), PTL_UDT_HEADER), "3b0000001201000200030000006400000"
                                                         "0c80000002c010000050000000700000"
                                                         "0");
    UDT_DATA_HEADER back = {};
    EXPECT_EQ(udt_parse_data(packet.data(), uint32_t(packet.size()), &back), 0);
    EXPECT_EQ(back.packet_no, 7u);
    EXPECT_EQ(udt_parse_data(packet.data(), uint32_t(packet.size()) - 1, &back), -1);
    packet.push_back('y');
    EXPECT_EQ(udt_parse_data(packet.data(), uint32_t(packet.size()), &back), -1);
    // Empty payloads and datagrams above the MTU are refused.
    std::vector<char> big(UDT_MTU + 1, 0);
    // Payload length and datagram size agree here, so the refusal comes from the MTU limit and not
    // from the length check. The empty payload below is consistent in the same way.
    h.payload_length = UDT_MTU + 1 - PTL_UDT_HEADER;
    udt_write_data_header(big.data(), &h);
    EXPECT_EQ(udt_parse_data(big.data(), uint32_t(big.size()), &back), -1);
    h.payload_length = 0;
    udt_write_data_header(big.data(), &h);
    EXPECT_EQ(udt_parse_data(big.data(), PTL_UDT_HEADER, &back), -1);
}

TEST(PtlUdtPacket, AckBitmapLengthFollowsTheBitCount)
{
    // Nine bits need two bytes, (9 + 7) / 8 = 2, so the packet is UDT_ACK_BASE + 2 long and a
    // third bitmap byte makes it invalid.
    uint8_t map[2] = {0xA5, 0x80};
    UDT_ACK ack = {{1, 2, 3}, 4, 5, 6, 7, 8, 9, map};
    std::vector<char> packet(UDT_ACK_BASE + 2);
    udt_write_ack(packet.data(), &ack);
    EXPECT_EQ(packet_hex(packet.data(), packet.size()),
              "3b000000110100020003000000040000000500000006000000070000000800000009000000a580");
    UDT_ACK back = {};
    ASSERT_EQ(udt_parse_ack(packet.data(), uint32_t(packet.size()), &back), 0);
    EXPECT_EQ(back.bit_count, 9u);
    packet.push_back(0);
    EXPECT_EQ(udt_parse_ack(packet.data(), uint32_t(packet.size()), &back), -1);
    // A bit count near the top of the range cannot wrap the length check.
    ov_store_le32(reinterpret_cast<uint8_t *>(packet.data()) + 33, 0xFFFFFFFFu);
    // In 32 bits 0xFFFFFFFF + 7 wraps to 6, and 6 / 8 is 0 bytes of bitmap; a sum done that way
    // would accept this packet of exactly UDT_ACK_BASE bytes.
    EXPECT_EQ(udt_parse_ack(packet.data(), UDT_ACK_BASE, &back), -1);
}

TEST(PtlUdt, PeerIdHashTakesSixteenSignedCharacters)
{
    EXPECT_EQ(udt_hash_peerid("0123456789ABCDEF"), 0xb2dd676u);
    EXPECT_EQ(udt_hash_peerid("0123456789ABCDEFXYZ"), 0xb2dd676u);
    // 0xFF enters the hash as -1 and 0x80 as -128. Reading them as unsigned would change the hash
    // of ids with high bytes.
    EXPECT_EQ(udt_hash_peerid("\xff\x80\x41"), 0xfff08b1u);
    EXPECT_EQ(udt_hash_peerid(""), 0u);
}

TEST(PtlUdt, RoundTripEstimator)
{
    UDT_RTT rtt;
    udt_rtt_init(&rtt);
    // The timeout is rto times the backoff: 3000 x 2 before the first sample.
    EXPECT_EQ(udt_rtt_timeout(&rtt), 6000u);
    udt_rtt_sample(&rtt, 10);
    EXPECT_EQ(rtt.rto, 30);
    EXPECT_EQ(rtt.srtt, 0);
    udt_rtt_sample(&rtt, 80); // srtt 10, variation 10 + (80 - 10) / 4
    // The first sample left srtt at 0, so this one moves it by an eighth of the distance, (80 - 0)
    // / 8 = 10.
    EXPECT_EQ(rtt.srtt, 10);
    EXPECT_EQ(rtt.rttvar, 27);
    EXPECT_EQ(rtt.rto, 10 + 4 * 27);
    for (int i = 0; i < 20; ++i)
        udt_rtt_sample(&rtt, 1000000);
    EXPECT_EQ(rtt.rto, 15000);
    // Ten timeout rounds keep the backoff; each later one doubles it up to 1024.
    for (int i = 0; i < 10; ++i)
        udt_rtt_timeout_round(&rtt);
    EXPECT_EQ(rtt.backoff, 2u);
    udt_rtt_timeout_round(&rtt);
    EXPECT_EQ(rtt.backoff, 4u);
    // From 4, eight doublings reach 1024; the other twelve rounds show that it stays there.
    for (int i = 0; i < 20; ++i)
        udt_rtt_timeout_round(&rtt);
    EXPECT_EQ(rtt.backoff, 1024u);
    udt_rtt_reset_rounds(&rtt);
    EXPECT_EQ(rtt.backoff, 2u);
}

TEST(PtlUdt, CongestionWindow)
{
    UDT_CWND cw;
    udt_cwnd_init(&cw, UDT_MSS);
    udt_cwnd_on_ack(&cw);
    EXPECT_EQ(cw.cwnd, 2 * UDT_MSS);
    // Below the threshold an ack adds a whole MSS, so 318 more would reach the limit of 320 MSS;
    // the loop runs well past that.
    for (int i = 0; i < 1000; ++i)
        udt_cwnd_on_ack(&cw);
    EXPECT_EQ(cw.cwnd, 320 * UDT_MSS);
    // A loss takes the threshold to 7/8 and the window to 3/4 of the old window: from 320 MSS to
    // 280 and 240.
    udt_cwnd_on_loss(&cw, true);
    EXPECT_EQ(cw.ssthresh, 320 * UDT_MSS * 7 / 8);
    EXPECT_EQ(cw.cwnd, 320 * UDT_MSS * 3 / 4);
    udt_cwnd_init(&cw, UDT_MSS);
    // From a window of one MSS those fractions would fall below the floors: 16 MSS for the
    // threshold, one MSS for the window.
    udt_cwnd_on_loss(&cw, true);
    EXPECT_EQ(cw.ssthresh, 16 * UDT_MSS);
    EXPECT_EQ(cw.cwnd, UDT_MSS);
    cw.cwnd = 3 * UDT_MSS + 5;
    EXPECT_EQ(udt_cwnd_usable(&cw), 3 * UDT_MSS);
    // Above the threshold the window grows by MSS x MSS / window.
    cw.ssthresh = 2 * UDT_MSS;
    // With an MSS of 1407 the window is 3 x 1407 + 5 = 4226, and the ack adds 1979649 / 4226 = 468
    // bytes, rounded down.
    uint32_t before = cw.cwnd;
    udt_cwnd_on_ack(&cw);
    EXPECT_EQ(cw.cwnd, before + UDT_MSS * UDT_MSS / before);
}

class PtlConnectType : public PtlEnv
{
};

TEST_F(PtlConnectType, FromCapabilityAndNat)
{
    struct Case {
        const char *local;
        uint32_t net;
        uint8_t capability;
        int32_t type;
    };
    const Case cases[] = {
        {"127.0.0.1", OV_NET_TYPE_WIFI, 0x04, 1},   // same NAT
        {"127.0.0.1", OV_NET_TYPE_WIFI, 0x45, 1},   // same NAT wins over everything
        {"192.168.1.5", OV_NET_TYPE_WIFI, 0x10, 3}, // CDN peer, both behind NAT
        {"192.168.1.5", OV_NET_TYPE_WIFI, 0x11, 3},
        {"192.168.1.5", OV_NET_TYPE_WIFI, 0x40, 3}, // peer reachable
        {"192.168.1.5", OV_NET_TYPE_WIFI, 0x41, 7}, // both behind NAT: hole punching
        {"192.168.1.5", OV_NET_TYPE_WIFI, 0x01, 0},
        {"127.0.0.1", OV_NET_TYPE_WIFI, 105, 9}, // the capability this client announces
        {"127.0.0.1", OV_NET_TYPE_WIFI, 0x01, 11},
        {"127.0.0.1", OV_NET_TYPE_WIFI, 0x40, 5},
        {"127.0.0.1", OV_NET_TYPE_WIFI, 0x00, 3},
        {"127.0.0.1", OV_NET_TYPE_WAP, 105, 0}, // no UDP through a WAP gateway
        {"127.0.0.1", OV_NET_TYPE_WAP, 0x40, 0},
        {"192.168.1.5", OV_NET_TYPE_WAP, 0x41, 0},
        {"127.0.0.1", OV_NET_TYPE_WAP, 0x01, 11},
        {"127.0.0.1", OV_NET_TYPE_WAP, 0x00, 3},
        {"10.1.2.3", OV_NET_TYPE_WAP, 0x04, 1},
    };
    for (const Case &c : cases) {
        // Address and network type are process-wide, so each row sets both and takes nothing over
        // from the row before.
        local_ip(c.local);
        ov_set_net_type(c.net);
        EXPECT_EQ(ptl_get_connect_type(c.capability), c.type)
            << c.local << " net " << c.net << " capability " << int(c.capability);
    }
    EXPECT_EQ(get_p2p_capability(), 105u);
}

// ---- a link driven by hand-made packets ---------------------------------

struct Events {
    // Differs from 0, the success value, so a connect callback that did not run cannot pass for a
    // good one.
    int connected = -100;
    int sends = 0;
    uint32_t sent_length = 0;
};
Events g_events;

void on_connected(int32_t error, PTL_DEVICE *)
{
    g_events.connected = error;
}

void on_sent(int32_t, PTL_DEVICE *, uint32_t length)
{
    // Counts calls, so a buffer that was cut into several packets but reported more than once
    // would show.
    ++g_events.sends;
    g_events.sent_length = length;
}

const PTL_DEVICE_CALLBACKS k_callbacks = {on_connected, on_sent, nullptr,
                                          nullptr,      nullptr, nullptr};

// Each module starts only if the ones before it returned 0, and the first failure becomes the
// result. stop_link_modules takes them down in the opposite order.
int32_t start_link_modules(void *)
{
    int ret = ptl_live_init();
    if (ret == 0)
        ret = ptl_device_module_init();
    return ret == 0 ? init_udt_modular() : ret;
}

int32_t stop_link_modules(void *)
{
    uninit_udt_modular();
    ptl_device_module_uninit();
    ptl_live_uninit();
    return 0;
}

// No UDP socket exists: whatever the link sends goes nowhere.
class PtlUdtLink : public PtlEnv
{
  protected:
    void SetUp() override
    {
        PtlEnv::SetUp();
        g_events = Events{};
        ASSERT_EQ(start_asyn_frame(start_link_modules, nullptr, stop_link_modules, nullptr), 0);
        // Nonzero from the start, so that a lambda which did not run cannot look like success. The
        // other helpers do the same.
        int ret = -5;
        run_on_engine([&] {
            ret = ptl_create_device(&owner, nullptr, &k_callbacks);
            if (ret == 0)
                ret = udt_device_create(&link, 40, 41, 0x1234, owner);
            if (ret == 0)
                ret = udt_add_device(link);
            // Ties the generic device to its link. TearDown passes only the owner to
            // ptl_destroy_device.
            owner->kind = PTL_KIND_UDT;
            owner->channel = link;
            // Seen from the peer the two numbers are swapped: the link was created with 40 and 41,
            // its incoming packets carry 41 and 40. The peer's SYN uses up sequence number 5000,
            // hence the 5001 in ack().
            UDT_SYN syn = {{41, 40, 0x1234}, 0, 5000, 0, UDT_RECV_WINDOW};
            char packet[UDT_SYN_SIZE];
            udt_write_syn(packet, &syn);
            if (ret == 0)
                ret = udt_passive_connect(link, packet, sizeof packet, peer_ip, peer_port);
        });
        ASSERT_EQ(ret, 0);
        // The peer acknowledges the answer SYN: the link is up.
        ack(link_isn() + 1, UDT_RECV_WINDOW);
        settle_engine();
        ASSERT_EQ(g_events.connected, 0);
    }
    // The device is destroyed on the engine while the modules still run; stopping the frame then
    // takes the modules down, and PtlEnv clears the settings last.
    void TearDown() override
    {
        run_on_engine([&] { ptl_destroy_device(owner); });
        EXPECT_EQ(stop_asyn_frame(), 0);
        PtlEnv::TearDown();
    }
    // The link's own SYN uses up this number, so its first data byte is link_isn() + 1.
    uint32_t link_isn()
    {
        uint32_t isn = 0;
        run_on_engine([&] { isn = link->initial_seq; });
        return isn;
    }
    // Feeds the link an ACK without a bitmap and returns the handler's result: 0 when taken, -1
    // when refused. A from_port of 0 means the real peer's port.
    int ack(uint32_t number, uint32_t window, uint32_t from_port = 0)
    {
        UDT_ACK a = {{41, 40, 0x1234}, window, 5001, number, 0, 1, 0, nullptr};
        char packet[UDT_ACK_BASE];
        udt_write_ack(packet, &a);
        int ret = -5;
        uint16_t port = from_port ? uint16_t(from_port) : peer_port;
        run_on_engine(
            [&] { ret = udt_handle_advance_ack_cmd(packet, sizeof packet, peer_ip, port); });
        return ret;
    }
    // The length includes PTL_UDT_HEADER bytes of room for the header, so PTL_UDT_HEADER + 10
    // carries ten bytes of payload. The buffer is handed over and not freed here.
    int send(uint32_t length)
    {
        int ret = -5;
        run_on_engine([&] {
            char *buffer = nullptr;
            ov_malloc(length, reinterpret_cast<void **>(&buffer));
            ret = udt_device_send(link, buffer, length);
        });
        return ret;
    }
    // Copies the lengths out while on the engine, because the list can change as soon as the
    // engine goes on.
    std::vector<uint32_t> payloads(LIST UDT_DEVICE::*queue)
    {
        std::vector<uint32_t> out;
        run_on_engine([&] {
            LIST *l = &(link->*queue);
            for (LIST_ITERATOR it = list_begin(l); it != list_end(l); it = list_next(it))
                out.push_back(reinterpret_cast<UDT_SENT_PACKET *>(it->data)->payload_length);
        });
        return out;
    }

    PTL_DEVICE *owner = nullptr;
    UDT_DEVICE *link = nullptr;
    const uint32_t peer_ip = ov_inet_addr("127.0.0.1");
    const uint16_t peer_port = 9;
};

TEST_F(PtlUdtLink, LongBufferIsCutAtTheMssAndSentAsTheWindowAllows)
{
    // 1441 less the 33 header bytes is 1408 of payload, one full piece of 1407 and one byte.
    ASSERT_EQ(send(1441), 0);
    // One MSS of congestion window: the second piece waits.
    EXPECT_EQ(payloads(&UDT_DEVICE::sent), std::vector<uint32_t>({1407}));
    EXPECT_EQ(payloads(&UDT_DEVICE::waiting), std::vector<uint32_t>({1}));
    ASSERT_EQ(ack(link_isn() + 1 + 1407, UDT_RECV_WINDOW), 0);
    EXPECT_TRUE(payloads(&UDT_DEVICE::sent) == std::vector<uint32_t>({1}));
    EXPECT_TRUE(payloads(&UDT_DEVICE::waiting).empty());
    settle_engine();
    // One callback covers both pieces and gives the caller's full length. It has come although the
    // last byte is still unacknowledged.
    EXPECT_EQ(g_events.sends, 1);
    EXPECT_EQ(g_events.sent_length, 1441u);
}

TEST_F(PtlUdtLink, ThreeDuplicateAcksResendOnceAndSetTheWindowToTheThreshold)
{
    ASSERT_EQ(send(PTL_UDT_HEADER + 3 * UDT_MSS), 0);
    uint32_t first = link_isn() + 1;
    ASSERT_EQ(ack(first + UDT_MSS, UDT_RECV_WINDOW), 0); // window now two MSS
    ASSERT_EQ(payloads(&UDT_DEVICE::sent).size(), 2u);
    // Two acks that leave the head unacknowledged resend nothing yet.
    ASSERT_EQ(ack(first + UDT_MSS, UDT_RECV_WINDOW), 0);
    ASSERT_EQ(ack(first + UDT_MSS, UDT_RECV_WINDOW), 0);
    uint32_t resent = 0;
    run_on_engine([&] {
        resent =
            reinterpret_cast<UDT_SENT_PACKET *>(list_begin(&link->sent)->data)->retransmissions;
    });
    EXPECT_EQ(resent, 0u);
    // The third repeat of the same number triggers the resend.
    ASSERT_EQ(ack(first + UDT_MSS, UDT_RECV_WINDOW), 0);
    uint32_t cwnd = 0, ssthresh = 0;
    run_on_engine([&] {
        resent =
            reinterpret_cast<UDT_SENT_PACKET *>(list_begin(&link->sent)->data)->retransmissions;
        cwnd = link->cwnd.cwnd;
        ssthresh = link->cwnd.ssthresh;
    });
    EXPECT_EQ(resent, 1u);
    // 7/8 of a window of two MSS lies below the floor, so the threshold becomes 16 MSS, and the
    // window is raised to it.
    EXPECT_EQ(ssthresh, 16 * UDT_MSS);
    EXPECT_EQ(cwnd, ssthresh);
    for (int i = 0; i < 3; ++i)
        ack(first + UDT_MSS, UDT_RECV_WINDOW);
    run_on_engine([&] {
        resent =
            reinterpret_cast<UDT_SENT_PACKET *>(list_begin(&link->sent)->data)->retransmissions;
    });
    EXPECT_EQ(resent, 1u);
}

TEST_F(PtlUdtLink, AcksOutsideTheSentRangeOrFromElsewhereAreRefused)
{
    ASSERT_EQ(send(PTL_UDT_HEADER + 10), 0);
    uint32_t first = link_isn() + 1;
    EXPECT_EQ(ack(first - 1, UDT_RECV_WINDOW), -1);        // below the oldest
    EXPECT_EQ(ack(first + 11, UDT_RECV_WINDOW), -1);       // beyond what was sent
    // The edge is number + window. Set-up left it at first + UDT_RECV_WINDOW; this ack would put
    // it 90 bytes lower.
    EXPECT_EQ(ack(first + 10, UDT_RECV_WINDOW - 100), -1); // the window's edge went back
    EXPECT_EQ(ack(first + 10, UDT_RECV_WINDOW, 10), -1);   // another port
    EXPECT_EQ(payloads(&UDT_DEVICE::sent).size(), 1u);
    // The same number passes once window and port are right, so those two caused the refusals
    // above.
    EXPECT_EQ(ack(first + 10, UDT_RECV_WINDOW), 0);
    EXPECT_TRUE(payloads(&UDT_DEVICE::sent).empty());
}

TEST_F(PtlUdtLink, TimedOutPacketsAreResentWithBackoff)
{
    ASSERT_EQ(send(PTL_UDT_HEADER + 10), 0);
    uint32_t resent = 0;
    auto retransmissions = [&] {
        run_on_engine([&] {
            resent =
                reinterpret_cast<UDT_SENT_PACKET *>(list_begin(&link->sent)->data)->retransmissions;
        });
        return resent;
    };
    // No sample yet: 3000 ms x 2 (the 30 ms tick may run a little late).
    uint32_t elapsed = 0;
    // No ack arrives, so the packet stays at the head of the sent list and can be read each round.
    // The bound ends the loop if nothing is resent.
    while (retransmissions() == 0 && elapsed < 10000) {
        run_for_ms(10, 10);
        elapsed += 10;
    }
    EXPECT_GT(elapsed, 6000u);
    EXPECT_LT(elapsed, 6300u);
    EXPECT_EQ(retransmissions(), 1u);
    uint32_t cwnd = 0;
    run_on_engine([&] { cwnd = link->cwnd.cwnd; });
    // The window was one MSS already, and the timeout does not take it lower.
    EXPECT_EQ(cwnd, UDT_MSS);
}

TEST_F(PtlUdtLink, NothingReceivedForThreeMinutesEndsTheLink)
{
    int32_t idle = 0;
    // The callback table holds plain function pointers, so the lambda cannot capture; it reaches
    // the local through this static pointer.
    static int32_t *seen = &idle;
    static const PTL_DEVICE_CALLBACKS idle_callbacks = {
        on_connected, on_sent, [](int32_t error, PTL_DEVICE *, uint32_t) { *seen = error; },
        nullptr,      nullptr, nullptr};
    // The owner keeps a pointer to the table until TearDown destroys it, after this body has
    // returned; a table on the stack would be gone by then.
    run_on_engine([&] { owner->callbacks = &idle_callbacks; });
    ASSERT_EQ(send(PTL_UDT_HEADER + 10), 0); // sending does not count
    // The clock jumps half a second a step; the engine's timer wheel takes
    // the jump over its next turns, so on a loaded machine the tick that
    // notices can come a few steps late. Early is what must never happen.
    uint32_t elapsed = 0;
    while (idle == 0 && elapsed < 200000) {
        run_for_ms(500, 500);
        elapsed += 500;
    }
    EXPECT_EQ(idle, PTL_ERR_IDLE);
    // The last packet came in set-up with the clock at 0, so elapsed is the whole silence: 3 x
    // 60000 ms, plus up to ten steps.
    EXPECT_GE(elapsed, 180000u);
    EXPECT_LE(elapsed, 185000u);
}

} // namespace
