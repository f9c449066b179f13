// Commands from the service's peers: every decoder on arbitrary bytes. The
// first byte picks the decoder. Nothing may crash or read past the input,
// and what is kept stays within its fields.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "p2p_cmd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 70000)
        return 0;
    // A copy of exactly the input, so that any read beyond it is caught.
    std::vector<char> bytes(data + 1, data + size);
    const char *p = bytes.data();
    uint32_t n = uint32_t(bytes.size());
    switch (data[0] % 5) {
    case 0: {
        P2P_HANDSHAKE_CMD cmd;
        if (extract_handshake_cmd(p, n, &cmd) == 0 &&
            (cmd.gcid_length != P2P_GCID_LEN || cmd.address_length > P2P_MAX_ADDRESS_LEN ||
             cmd.tail.text_length > P2P_MAX_TEXT_LEN))
            abort();
        break;
    }
    case 1: {
        P2P_HANDSHAKE_RESP_CMD cmd;
        if (extract_handshake_resp_cmd(p, n, &cmd) == 0 && cmd.tail.text_length > P2P_MAX_TEXT_LEN)
            abort();
        break;
    }
    case 2: {
        P2P_INTERESTED_RESP_CMD cmd;
        if (extract_interested_resp_cmd(p, n, &cmd) != 0)
            break;
        uint64_t start = 0;
        uint64_t length = 0;
        for (uint32_t i = 0; i < cmd.range_count; ++i) {
            if (extract_interested_range(&cmd, &start, &length) != 0)
                break;
            if (cmd.ranges_left < 0 || cmd.ranges < p || cmd.ranges > p + n)
                abort();
        }
        break;
    }
    case 3: {
        P2P_REQUEST_RESP_CMD cmd;
        extract_request_resp_cmd(p, n, &cmd);
        break;
    }
    default: {
        P2P_BARE_CMD cmd;
        extract_cancel_resp_cmd(p, n, &cmd);
        break;
    }
    }
    return 0;
}
