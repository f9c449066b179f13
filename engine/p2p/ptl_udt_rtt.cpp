// Round-trip estimator and congestion window of a reliable-UDP link, in
// milliseconds and bytes.
#include "ptl_udt.h"

void udt_rtt_init(UDT_RTT *rtt)
{
    *rtt = UDT_RTT{};
    rtt->rttvar = UDT_RTO_START;
    rtt->rto = UDT_RTO_START;
    rtt->backoff = UDT_BACKOFF_START;
}

void udt_rtt_sample(UDT_RTT *rtt, int32_t ms)
{
    // A zero or negative clock difference counts as 1 ms, so each sample is positive.
    if (ms <= 0)
        ms = 1;
    if (!rtt->has_sample) {
        // The smoothed value keeps growing from 0 with later samples.
        rtt->has_sample = true;
        rtt->rto = ms < int32_t(UDT_RTO_MIN) ? int32_t(UDT_RTO_MIN) : ms;
        rtt->rttvar = ms;
        return;
    }
    int32_t old = rtt->srtt;
    // The deviation is taken from the old srtt. After a first sample of 100, a second 100 gives
    // srtt 12, rttvar 100 and an rto of 12 + 400 = 412 before the cap.
    rtt->srtt += (ms - old) / 8;
    int32_t deviation = ms > old ? ms - old : old - ms;
    rtt->rttvar += (deviation - rtt->rttvar) / 4;
    int64_t rto = int64_t(rtt->srtt) + 4 * int64_t(rtt->rttvar);
    rtt->rto = rto > UDT_RTO_MAX ? int32_t(UDT_RTO_MAX) : int32_t(rto);
}

void udt_rtt_timeout_round(UDT_RTT *rtt)
{
    ++rtt->rounds;
    // The first UDT_ROUNDS_BEFORE_BACKOFF rounds leave the multiplier alone; later ones double it.
    if (rtt->rounds > UDT_ROUNDS_BEFORE_BACKOFF && rtt->backoff < UDT_BACKOFF_MAX)
        rtt->backoff *= 2;
}

void udt_rtt_reset_rounds(UDT_RTT *rtt)
{
    rtt->rounds = 0;
    rtt->backoff = UDT_BACKOFF_START;
}

uint32_t udt_rtt_timeout(const UDT_RTT *rtt)
{
    return uint32_t(rtt->rto > 0 ? rtt->rto : 1) * rtt->backoff;
}

void udt_cwnd_init(UDT_CWND *cw, uint32_t mss)
{
    cw->mss = mss;
    cw->cwnd = mss;
    cw->ssthresh = UDT_CWND_MAX_SEGMENTS * mss;
}

void udt_cwnd_on_ack(UDT_CWND *cw)
{
    // Below ssthresh an ACK adds a whole segment; from there on, about one segment per window of
    // ACKs.
    if (cw->cwnd < cw->ssthresh)
        cw->cwnd += cw->mss;
    else
        cw->cwnd += cw->mss * cw->mss / cw->cwnd;
    if (cw->cwnd > UDT_CWND_MAX_SEGMENTS * cw->mss)
        cw->cwnd = UDT_CWND_MAX_SEGMENTS * cw->mss;
}

void udt_cwnd_on_loss(UDT_CWND *cw, bool timeout)
{
    uint32_t seven_eighths = uint32_t(uint64_t(cw->cwnd) * 7 / 8);
    uint32_t floor = UDT_SSTHRESH_MIN_SEGMENTS * cw->mss;
    cw->ssthresh = seven_eighths > floor ? seven_eighths : floor;
    if (!timeout) {
        cw->cwnd = cw->ssthresh;
        return;
    }
    // With cwnd 8000 and mss 1000, a timeout leaves ssthresh 7000 (if the floor is lower) and cwnd
    // 6000, so growth resumes in the fast branch.
    uint32_t three_quarters = uint32_t(uint64_t(cw->cwnd) * 3 / 4);
    cw->cwnd = three_quarters > cw->mss ? three_quarters : cw->mss;
}

uint32_t udt_cwnd_usable(const UDT_CWND *cw)
{
    // Rounds down to whole segments: 3500 with an mss of 1000 gives 3000.
    return cw->cwnd / cw->mss * cw->mss;
}
