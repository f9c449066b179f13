// The tracker reply reader on arbitrary bytes: it must stay inside them, hand
// over only peers it read, and parse a reply exactly when it names peers and
// no failure.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bencode.h"
#include "bt_tracker.h"
#include "ov_os.h"

static uint32_t g_peers;

static int32_t count_peer(uintptr_t requester, uint32_t, uint16_t)
{
    if (requester != 7)
        abort();
    ++g_peers;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = gq_os_init(nullptr) == 0 && init_bc_slabs() == 0;
    if (!started)
        abort();
    if (size > 65536)
        return 0;
    std::vector<char> body(data, data + size);
    g_peers = 0;
    char reason[BT_TRACKER_REASON_SIZE];
    int32_t status = bt_tracker_parse_reply(7, body.data(), static_cast<uint32_t>(body.size()),
                                            count_peer, reason);
    if (status != BT_TRACKER_PARSED && status != BT_TRACKER_FAILED)
        abort();
    // A refusal's reason is bounded and printable; a good reply has none.
    size_t length = strnlen(reason, sizeof(reason));
    if (length == sizeof(reason) || (status == BT_TRACKER_PARSED && length != 0))
        abort();
    for (size_t i = 0; i < length; ++i)
        if (reason[i] < 0x20 || reason[i] > 0x7E)
            abort();
    // A failed reply hands over nothing; no reply holds more peers than 6 bytes each.
    if ((status == BT_TRACKER_FAILED && g_peers != 0) || g_peers > size / 6)
        abort();
    return 0;
}
