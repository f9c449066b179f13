// Incoming peers: the first command of a connection the transport accepted
// must be a handshake for a file that a task downloads; the connection then
// becomes a pipe of that task.
#include "connect_manager.h"
#include "p2p_pipe_internal.h"
#include "task_manager.h"

namespace
{

// Answers the handshake and asks the peer what it has.
int start_accepted(P2P_DATA_PIPE *pipe)
{
    int ret = p2p_pipe_start_connected(pipe);
    if (ret == 0)
        ret = p2p_send_handshake_resp_cmd(pipe, P2P_RESULT_OK);
    if (ret == 0)
        ret = p2p_send_interested_cmd(pipe);
    return ret;
}

} // namespace

int p2p_handle_passive_accept(PTL_ACCEPT_DATA *record, const char *bytes, uint32_t length)
{
    P2P_HANDSHAKE_CMD cmd;
    int ret = extract_handshake_cmd(bytes, length, &cmd);
    if (ret != 0)
        return ret;
    if (cmd.header.id != P2P_CMD_HANDSHAKE || !tm_is_task_exist_by_gcid(cmd.gcid))
        return 0;
    uint32_t file_index = 0;
    CONNECT_MANAGER *cm = tm_get_task_connect_manager(cmd.gcid, &file_index);
    if (!cm || cm_is_pause_pipes(cm))
        return 0;
    RESOURCE *resource = nullptr;
    ret = p2p_resource_create(&resource, cmd.peer_id, cmd.gcid, uint32_t(cmd.file_size),
                              uint32_t(cmd.file_size >> 32), 0, 0, 0, 0, 0, P2P_FROM_INCOMING);
    if (ret != 0)
        return ret;
    set_resource_max_retry_time(resource, 0);
    DATA_PIPE *pipe = nullptr;
    ret = p2p_pipe_create(nullptr, resource, &pipe, record->device);
    if (ret != 0) {
        p2p_resource_destroy(&resource);
        return ret;
    }
    record->device = nullptr;
    ret = cm_add_passive_peer(cm, file_index, resource, pipe);
    if (ret != 0) {
        p2p_pipe_close(pipe);
        p2p_resource_destroy(&resource);
        return ret;
    }
    P2P_DATA_PIPE *p2p = reinterpret_cast<P2P_DATA_PIPE *>(pipe);
    ret = start_accepted(p2p);
    if (ret != 0)
        p2p_pipe_handle_error(p2p, ret);
    return 0;
}
