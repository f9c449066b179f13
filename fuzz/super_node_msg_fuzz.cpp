// Super-node and peer commands as they arrive on the transport's UDP socket,
// and the TCP answer of a broker connection: every field is checked, nothing
// may be read past the datagram, and a command that parses has its peer ids
// zero-terminated.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ptl_sn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // An exact-size copy, so that a read past the end is caught.
    std::vector<char> packet(data, data + size);
    PTL_SN_MSG msg;
    if (ptl_sn_parse(packet.data(), uint32_t(size), &msg) == 0 &&
        (std::strlen(msg.peer_id) > PTL_PEERID_LEN || std::strlen(msg.other_id) > PTL_PEERID_LEN))
        abort();
    uint32_t result = 0;
    ptl_sn_parse_transfer_control_resp(packet.data(), uint32_t(size), &result);
    return 0;
}
