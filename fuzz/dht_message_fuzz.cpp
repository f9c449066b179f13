// DHT datagrams from anyone: the receive path (queries and answers) and a
// get_peers lookup's answer handling on arbitrary bytes. Nothing may crash,
// and peers are only reported from whole 6-byte entries.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "dht_internal.h"
#include "ov_os.h"
#include "ov_settings.h"

static uint32_t g_peers;

static void count_peer(uintptr_t user, uint32_t, uint16_t)
{
    if (user != 7)
        abort();
    ++g_peers;
}

static DK_TASK *start(void)
{
    if (gq_os_init(nullptr) != 0 || settings_initialize() != 0 || init_bc_slabs() != 0)
        abort();
    // No table file is read or written, and no socket exists: answers are dropped.
    settings_set_str_item("dk_setting._dht_cfg_path", "/nonexistent/dht.cfg");
    settings_set_str_item("dk_setting._dht_boot_hosts", "");
    static DK_TASK task = {};
    task.kind = DK_DHT;
    task.key_len = 20;
    task.user = 7;
    if (dk_init_module() != 0 || dk_routing_table_create(DK_DHT) != 0 ||
        dht_task_logic_create(&task) != 0 || dht_task_logic_init(&task) != 0)
        abort();
    dht_register_res_handler(count_peer);
    return &task;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static DK_TASK *task = start();
    if (size > 4096)
        return 0;
    std::vector<char> datagram(data, data + size);
    dht_recv_handle_recv_packet(0x0100007F, 6881, datagram.data(), (uint32_t)size);

    // The same bytes as the "r" dictionary of an answer to the lookup.
    if (size < BC_MIN_WINDOW)
        return 0;
    BC_PARSER *parser = nullptr;
    if (bc_parser_create(datagram.data(), (uint32_t)size, (uint32_t)size, &parser) != 0)
        abort();
    BC_VALUE *root = nullptr;
    if (bc_parser_str(parser, &root) == 0 && root) {
        if (bc_get_type(root) == BC_DICT) {
            g_peers = 0;
            FIND_NODE_HANDLER *h = static_cast<FIND_NODE_HANDLER *>(task->lookup);
            get_peers_response_handler(h, 0x0100007F, 6881, root);
            if (g_peers > size / 6)
                abort();
        }
        root->uninit(root);
    }
    bc_parser_destory(parser);
    return 0;
}
