// Kad datagrams from anyone: the receive path (requests and answers, plain and
// packed) on arbitrary bytes, with a routing table, a registered source
// lookup and no socket (answers are dropped). Nothing may crash.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kad_internal.h"
#include "ov_host_ops.h"
#include "ov_os.h"
#include "ov_settings.h"

static int zlib_host(unsigned char *dst, unsigned long *dst_len, const unsigned char *src,
                     unsigned long src_len)
{
    return uncompress(dst, dst_len, src, src_len);
}

static void count_source(uintptr_t user, const uint8_t *, void *)
{
    if (user != 7)
        abort();
}

static void start(void)
{
    if (gq_os_init(nullptr) != 0 || settings_initialize() != 0 || emule_init_memory_slab() != 0)
        abort();
    settings_set_str_item("dk_setting._kad_cfg_path", "/nonexistent/kad.cfg");
    set_customed_interface(OV_HOST_ZLIB_UNCOMPRESS, reinterpret_cast<ov_host_fn>(zlib_host));
    static DK_TASK task = {};
    task.kind = DK_KAD;
    task.key_len = 16;
    task.user = 7;
    if (dk_init_module() != 0 || dk_routing_table_create(DK_KAD) != 0 ||
        kad_task_logic_create(&task) != 0 || kad_task_logic_init(&task) != 0)
        abort();
    kad_register_res_handler(count_source);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = (start(), true);
    (void)started;
    if (size > 4096)
        return 0;
    std::vector<char> datagram(data, data + size);
    kad_handle_packet(0x0100007F, 4672, datagram.data(), (uint32_t)size);
    return 0;
}
