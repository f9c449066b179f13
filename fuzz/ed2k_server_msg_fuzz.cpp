// Packets of eDonkey servers from the network: the first byte picks the
// protocol byte, the rest is opcode and payload (packed ones inflated). Every
// message must be refused or handled without reading past its end.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>

#include "emule_server.h"
#include "emule_tag.h"
#include "emule_udp.h"
#include "ov_host_ops.h"
#include "ov_os.h"
#include "ov_settings.h"

static int zlib_host(unsigned char *dst, unsigned long *dst_len, const unsigned char *src,
                     unsigned long src_len)
{
    return uncompress(dst, dst_len, src, src_len);
}

static void start(void)
{
    if (gq_os_init(nullptr) != 0 || settings_initialize() != 0 || emule_init_memory_slab() != 0)
        abort();
    set_customed_interface(OV_HOST_ZLIB_UNCOMPRESS, reinterpret_cast<ov_host_fn>(zlib_host));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = false;
    if (!started) {
        start();
        started = true;
    }
    if (size < 1 || size > 1 << 20)
        return 0;
    const char *body = reinterpret_cast<const char *>(data) + 1;
    emule_server_handle_packet(data[0], body, (uint32_t)(size - 1));
    emule_server_udp_recv(0, 0, body, (uint32_t)(size - 1));
    return 0;
}
