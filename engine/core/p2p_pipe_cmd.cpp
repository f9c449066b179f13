// What the pipe does with each command a peer sends, and how it asks for
// data: one request per unit, at most twelve outstanding, always continuing
// the current download range so that answers arrive in order.
#include "ov_settings.h"
#include "p2p_pipe_internal.h"
#include "pipe_common.h"
#include "pipe_interface.h"
#include "task_manager.h"

namespace
{

// Turns each received command into a state change, a reply or new data requests. An accepted
// handshake starts the keepalive and asks for the peer's ranges; those ranges and an unchoke
// together let requests flow. The download range and the outstanding count describe the same
// requests and must change together, while the uncomplete list holds what is still to be asked
// for. A nonzero result is an error for the caller to act on.
enum : int {
    P2P_ERR_REFUSED_112 = 11272,
};

enum : uint32_t { P2P_V_NO_CHOKE_MAX = 57 };

// The first handshake answer that arrives shows that plain TCP reaches peers.
void note_plain_tcp_works(void)
{
    int32_t state = P2P_ENCAP_UNKNOWN;
    settings_get_int_item("p2p.http_encap_state", &state);
    // A state already decided is kept, so a switch to HTTP made by the probe count is not undone
    // here.
    if (state != P2P_ENCAP_UNKNOWN)
        return;
    settings_set_int_item("p2p.http_encap_state", P2P_ENCAP_PLAIN);
    settings_set_int_item("p2p.http_encap_test_count", 0);
}

int on_handshake_resp(P2P_DATA_PIPE *pipe, const char *bytes, uint32_t length)
{
    // Noted before parsing, because even a refusal or a malformed answer shows that the peer was
    // reached.
    note_plain_tcp_works();
    P2P_HANDSHAKE_RESP_CMD cmd;
    int ret = extract_handshake_resp_cmd(bytes, length, &cmd);
    if (ret != 0)
        return ret;
    if (cmd.result == P2P_RESULT_BUSY)
        return P2P_ERR_PEER_BUSY;
    if (cmd.result != P2P_RESULT_OK)
        return P2P_ERR_HANDSHAKE_REFUSED;
    pipe->peer_reachable = cmd.tail.reachable;
    ret = p2p_pipe_start_keepalive(pipe);
    if (ret != 0)
        return ret;
    P2P_RESOURCE *res = p2p_res_of(&pipe->head);
    // The task may have ended while the handshake was under way; the -1 is then reported as an
    // error.
    if (!res || !tm_is_task_exist_by_gcid(res->gcid))
        return -1;
    return p2p_send_interested_cmd(pipe);
}

int on_unchoke(P2P_DATA_PIPE *pipe)
{
    pipe->ever_unchoked = 1;
    pipe_set_state(&pipe->head, PIPE_STATE_DOWNLOADING);
    // If no ranges are known yet, nothing is requested now; on_ranges does it when they arrive.
    return dp_get_can_download_ranges_list_size(&pipe->head) > 0 ? p2p_pipe_request_data(pipe) : 0;
}

int on_choke(P2P_DATA_PIPE *pipe)
{
    pipe_set_state(&pipe->head, PIPE_STATE_CHOKED);
    // Requests under way are written off: range and count are cleared together, and the partly
    // filled unit is given back.
    dp_clear_download_range(&pipe->head);
    pipe->outstanding = 0;
    p2p_return_data_buffer(pipe);
    return 0;
}

// The byte spans the peer has, as whole units of the file.
int on_ranges(P2P_DATA_PIPE *pipe, const char *bytes, uint32_t length)
{
    P2P_INTERESTED_RESP_CMD cmd;
    int ret = extract_interested_resp_cmd(bytes, length, &cmd);
    if (ret != 0)
        return ret;
    DATA_PIPE *head = &pipe->head;
    dp_clear_can_download_ranges_list(head);
    uint64_t file_size = pi_get_file_size(head);
    for (uint32_t i = 0; i < cmd.range_count; ++i) {
        uint64_t start = 0;
        uint64_t span = 0;
        ret = extract_interested_range(&cmd, &start, &span);
        if (ret != 0)
            return ret;
        // Keeps start + span from wrapping: with start 10 below the maximum, a span of 100 is cut
        // to 10. The sum stands in for the file size when that is still 0.
        if (span > UINT64_MAX - start)
            span = UINT64_MAX - start;
        RANGE units = {0, 0};
        pos_length_to_range2(&units, start, span, file_size != 0 ? file_size : start + span);
        if (units.num > 0)
            dp_add_can_download_ranges(head, &units);
    }
    dp_adjust_uncomplete_2_can_download_ranges(head);
    // Peers up to version 57 have no unchoke command, so their ranges answer counts as one.
    if (pipe->peer_version <= P2P_V_NO_CHOKE_MAX)
        return on_unchoke(pipe);
    RANGE download = {0, 0};
    dp_get_download_range(head, &download);
    // A newer peer must have unchoked already, and a range in progress is left to run.
    return head->state == PIPE_STATE_DOWNLOADING && download.num == 0 ? p2p_pipe_request_data(pipe)
                                                                      : 0;
}

int on_cancel_resp(P2P_DATA_PIPE *pipe, const char *bytes, uint32_t length)
{
    P2P_BARE_CMD cmd;
    int ret = extract_cancel_resp_cmd(bytes, length, &cmd);
    if (ret != 0)
        return ret;
    p2p_return_data_buffer(pipe);
    // Cleared before the request below, which would otherwise return without sending anything.
    pipe->cancel_pending = 0;
    pipe->socket.valid_data = 1;
    return p2p_pipe_request_data(pipe);
}

} // namespace

uint32_t p2p_unit_length(P2P_DATA_PIPE *pipe, uint32_t unit)
{
    RANGE one = {unit, 1};
    return uint32_t(range_to_length(&one, pi_get_file_size(&pipe->head)));
}

int handle_recv_cmd(P2P_DATA_PIPE *pipe, uint8_t id, const char *bytes, uint32_t length)
{
    switch (id) {
    case P2P_CMD_HANDSHAKE:
        return p2p_send_handshake_resp_cmd(pipe, P2P_RESULT_ALREADY_RUNNING);
    case P2P_CMD_HANDSHAKE_RESP:
        return on_handshake_resp(pipe, bytes, length);
    case P2P_CMD_INTERESTED:
        return p2p_send_interested_resp_cmd(pipe);
    case P2P_CMD_INTERESTED_RESP:
        return on_ranges(pipe, bytes, length);
    case P2P_CMD_CANCEL:
        return p2p_send_cancel_resp_cmd(pipe);
    case P2P_CMD_CANCEL_RESP:
        return on_cancel_resp(pipe, bytes, length);
    case P2P_CMD_REFUSE:
        return P2P_ERR_REFUSED_112;
    case P2P_CMD_CHOKE:
        return on_choke(pipe);
    case P2P_CMD_UNCHOKE:
        return on_unchoke(pipe);
    case P2P_CMD_FIN:
        return p2p_send_fin_resp_cmd(pipe);
    // Unknown commands are ignored, and the 0 keeps the pipe running.
    default:
        return 0;
    }
}

int p2p_pipe_request_data(P2P_DATA_PIPE *pipe)
{
    DATA_PIPE *head = &pipe->head;
    if (pipe->cancel_pending || head->state != PIPE_STATE_DOWNLOADING)
        return 0;
    RANGE next = {0, 0};
    dp_get_uncomplete_ranges_head_range(head, &next);
    if (next.num == 0)
        return pi_notify_dispatch_data_finish(head);
    RANGE download = {0, 0};
    dp_get_download_range(head, &download);
    // New requests may only extend the running range. With index 5 and num 3 under way, the next
    // unit must be 8; anything else waits until no request is outstanding.
    if (pipe->outstanding > 0 && download.index + download.num != next.index)
        return 0;
    if (pipe->outstanding == 0 || download.num == 0)
        download = RANGE{next.index, 0};
    int ret = 0;
    // Starting fresh with units 20 to 49 to fetch, this asks for 20 to 31 and stops at twelve,
    // leaving a download range of index 20, num 12.
    while (pipe->outstanding < P2P_MAX_OUTSTANDING && next.num > 0) {
        uint32_t length = p2p_unit_length(pipe, next.index);
        if (length == 0)
            break;
        ret = p2p_send_request_cmd(pipe, get_data_pos_from_index(next.index), length);
        if (ret != 0)
            return ret;
        ++pipe->outstanding;
        ++download.num;
        ++next.index;
        --next.num;
    }
    if (download.num == 0)
        return 0;
    dp_set_download_range(head, &download);
    // Units already asked for leave the uncomplete list, so the next call continues behind them.
    return dp_delete_uncomplete_ranges(head, &download);
}

int p2p_pipe_change_ranges(DATA_PIPE *head, const RANGE *range, uint32_t cancel)
{
    if (!head || head->kind != PIPE_KIND_P2P || !range)
        return OV_ERR_INVALID_ARGUMENT;
    P2P_DATA_PIPE *pipe = reinterpret_cast<P2P_DATA_PIPE *>(head);
    if (head->state != PIPE_STATE_DOWNLOADING)
        return 0;
    RANGE download = {0, 0};
    dp_get_download_range(head, &download);
    // A running range with the same start may exceed the new one by two units without being
    // disturbed: 6 units against 4 stay, 6 against 3 do not.
    if (download.num > 0 && range->index == download.index && download.num <= range->num + 2)
        return 0;
    dp_clear_uncomplete_ranges_list(head);
    if (range->num > 0)
        dp_add_uncomplete_ranges(head, range);
    // The new list is stored already; on_cancel_resp requests from it when the peer confirms.
    if (pipe->cancel_pending)
        return 0;
    if (!cancel) {
        int ret = p2p_pipe_request_data(pipe);
        return ret != 0 ? p2p_pipe_handle_error(pipe, ret) : 0;
    }
    int ret = p2p_send_cancel_cmd(pipe);
    // Range and count are dropped at once, without waiting for the answer. Blocks still arriving
    // belong to the old requests, so valid_data stays 0 until on_cancel_resp sets it again.
    pipe->outstanding = 0;
    pipe->cancel_pending = 1;
    dp_clear_download_range(head);
    pipe->socket.unit_received = 0;
    pipe->socket.valid_data = 0;
    return ret != 0 ? p2p_pipe_handle_error(pipe, ret) : 0;
}
