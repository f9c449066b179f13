// What a magnet pipe reads from any peer: the extension handshake and the
// metadata messages (a bencoded head, then a piece's bytes), and the magnet
// links a user pastes. The first byte picks the parser. Nothing may crash
// or read past the input, and what a parser accepts keeps to its rules.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bencode.h"
#include "bt_ext_cmd.h"
#include "bt_magnet_link.h"
#include "ov_os.h"

namespace
{

void start(void)
{
    if (gq_os_init(nullptr) != 0 || init_bc_slabs() != 0)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = (start(), true);
    (void)started;
    if (size < 1 || size > 70000)
        return 0;
    const char *p = reinterpret_cast<const char *>(data + 1);
    uint32_t len = static_cast<uint32_t>(size - 1);
    switch (data[0] % 3) {
    case 0: {
        BT_EXT_HANDSHAKE hs;
        if (bt_extract_ext_handshake(p, len, &hs) == 0 && hs.metadata_id > 0xFF)
            abort();
        break;
    }
    case 1: {
        BT_METADATA_MSG m;
        if (bt_extract_metadata_msg(p, len, &m) == 0 &&
            (m.data_offset > len || m.data_offset + m.data_length != len))
            abort();
        break;
    }
    default: {
        BT_MAGNET_LINK link;
        if (bt_parse_magnet_link(p, len, &link) == 0) {
            if (link.tracker_count > BT_MAGNET_MAX_TRACKERS ||
                memchr(link.name, 0, sizeof link.name) == nullptr ||
                strchr(link.name, '/') != nullptr)
                abort();
            for (uint32_t i = 0; i < link.tracker_count; ++i)
                if (link.trackers[i][0] == 0 || strchr(link.trackers[i], ';') != nullptr)
                    abort();
        }
        break;
    }
    }
    return 0;
}
