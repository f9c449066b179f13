// A BitTorrent pipe in magnet mode: after the handshake it speaks only the
// extension protocol's metadata exchange. Any peer that announces the
// extension protocol (reserved byte 5, bit 0x10) and lists "ut_metadata" in
// its extension handshake is asked for every metadata piece at once; the
// pieces go to the magnet task's metadata data manager, which keeps them only
// when they add up to the info hash. Peer ids are chosen by the peers
// themselves and say nothing about what they can do, so none is looked at.
#include <cstring>

#include "bt_ext_cmd.h"
#include "bt_magnet.h"
#include "bt_pipe_internal.h"
#include "bt_shared.h"
#include "pipe_common.h"

namespace
{

constexpr uint32_t k_ext_byte = 5;
constexpr uint8_t k_ext_bit = 0x10;

BT_MAGNET_DATA_MANAGER *magnet_dm(BT_DATA_PIPE *pipe)
{
    return static_cast<BT_MAGNET_DATA_MANAGER *>(pipe->head.owner);
}

int send_msg(BT_DATA_PIPE *pipe, int ret, char *msg, uint32_t len)
{
    return ret != 0 ? ret : bt_device_send(pipe, msg, len);
}

int on_ext_handshake(BT_DATA_PIPE *pipe, const char *payload, uint32_t len)
{
    BT_EXT_HANDSHAKE hs;
    if (bt_extract_ext_handshake(payload, len, &hs) != 0)
        return -1;
    if (hs.metadata_id == 0)
        return BT_ERR_BAD_MSG_LENGTH; // the peer cannot give metadata
    uint32_t count = 0;
    int ret = bt_magnet_data_manager_set_metadata_size(magnet_dm(pipe), &pipe->head,
                                                       hs.metadata_size, &count);
    if (ret == 0)
        ret = bt_magnet_logic_set_metadata_type(magnet_dm(pipe), &pipe->head,
                                                static_cast<uint8_t>(hs.metadata_id));
    for (uint32_t piece = 0; ret == 0 && piece < count; ++piece) {
        char *msg = nullptr;
        uint32_t n = 0;
        ret = bt_build_metadata_request_cmd(&msg, &n, static_cast<uint8_t>(hs.metadata_id), piece);
        ret = send_msg(pipe, ret, msg, n);
    }
    return ret;
}

int on_metadata(BT_DATA_PIPE *pipe, const char *payload, uint32_t len)
{
    BT_METADATA_MSG m;
    if (bt_extract_metadata_msg(payload, len, &m) != 0)
        return -1;
    if (m.type != BT_METADATA_DATA)
        return BT_ERR_NOT_METADATA_DATA;
    pipe->last_data_time = bt_pipe_now();
    return bt_magnet_data_manager_write_data(magnet_dm(pipe), &pipe->head, m.piece,
                                             payload + m.data_offset, m.data_length);
}

} // namespace

int bt_pipe_magnet_on_connected(BT_DATA_PIPE *pipe)
{
    pipe_set_state(&pipe->head, PIPE_STATE_CONNECTED);
    const uint8_t *hash = nullptr;
    int ret = bt_magnet_data_manager_get_infohash(magnet_dm(pipe), &hash);
    char *msg = nullptr;
    uint32_t len = 0;
    if (ret == 0)
        ret = bt_build_handshake_cmd(&msg, &len, hash, 1);
    pipe->last_recv_time = bt_pipe_now();
    return send_msg(pipe, ret, msg, len);
}

int bt_pipe_magnet_handshake(BT_DATA_PIPE *pipe, const BT_HANDSHAKE *hs)
{
    if ((hs->reserved[k_ext_byte] & k_ext_bit) == 0)
        return -1;
    pipe->handshaken = 1;
    char *msg = nullptr;
    uint32_t len = 0;
    int ret = bt_build_ext_handshake_cmd(&msg, &len);
    return send_msg(pipe, ret, msg, len);
}

int bt_pipe_magnet_extended(BT_DATA_PIPE *pipe)
{
    const char *msg = pipe->device.msg;
    uint32_t len = pipe->device.msg_len;
    if (!pipe->handshaken || len < 2)
        return -1;
    uint8_t ext_id = static_cast<uint8_t>(msg[1]);
    if (ext_id == BT_EXT_HANDSHAKE_ID)
        return on_ext_handshake(pipe, msg + 2, len - 2);
    if (ext_id == BT_EXT_LOCAL_METADATA_ID && len > 6)
        return on_metadata(pipe, msg + 2, len - 2);
    return 0;
}
