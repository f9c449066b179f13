// The ping handler of a routing table: nodes wait in a bounded queue and are
// pinged on the next tick, without a response key; an answer is recognised by
// the receive path, which adds the answering node to the table.
#include "dk_internal.h"
#include "ov_number.h"
#include "ov_string.h"

void ph_init(PING_HANDLER *ph, uint32_t kind)
{
    list_init(&ph->waiting);
    ph->kind = kind;
}

void ph_uninit(PING_HANDLER *ph)
{
    uintptr_t value = 0;
    while (list_size(&ph->waiting) > 0 && list_pop(&ph->waiting, &value) == 0)
        node_info_destroy(reinterpret_cast<NODE_INFO *>(value));
}

int ph_ping_node(PING_HANDLER *ph, uint32_t ip, uint16_t port, uint8_t version)
{
    // A request beyond the limit is dropped and still returns 0, so a caller cannot tell from the
    // result that a ping was queued.
    if (list_size(&ph->waiting) > (uint32_t)dk_setting()->max_wait_ping_num)
        return 0;
    NODE_INFO *info = nullptr;
    int ret = node_info_create(ph->kind, ip, port, nullptr, 0, version, &info);
    // The queue owns the contact once it is pushed; if the push fails, it is destroyed here.
    if (ret == 0 && (ret = list_push(&ph->waiting, reinterpret_cast<uintptr_t>(info))) != 0)
        node_info_destroy(info);
    return ret;
}

int ph_update(PING_HANDLER *ph)
{
    const DK_KIND_OPS *ops = dk_kind_ops(ph->kind);
    SOCKET_HANDLER *sh = sh_ptr(ph->kind);
    if (!ops || !sh)
        return DK_ERR_BAD_KIND;
    uintptr_t value = 0;
    // Empties the queue unless a packet fails. The failed contact is gone by then, but those
    // behind it stay queued for the next tick.
    while (list_size(&ph->waiting) > 0 && list_pop(&ph->waiting, &value) == 0) {
        NODE_INFO *info = reinterpret_cast<NODE_INFO *>(value);
        char *packet = nullptr;
        uint32_t length = 0;
        int ret = ops->build_ping(info->version, &packet, &length);
        if (ret == 0)
            ret = sh_send_packet(sh, info->ip, info->port, packet, length, nullptr, 0);
        node_info_destroy(info);
        if (ret != 0)
            return ret;
    }
    return 0;
}

// The text holds "host:port;" entries; each host is pinged by name.
int ph_ping_dht_boot_host(const char *text)
{
    const DK_KIND_OPS *ops = dk_kind_ops(DK_DHT);
    SOCKET_HANDLER *sh = sh_ptr(DK_DHT);
    if (!ops || !sh)
        return DK_ERR_BAD_KIND;
    // As large as the longest stretch of text that is scanned, so any host with its terminating
    // zero fits.
    char host[DK_BOOT_TEXT_MAX];
    uint32_t start = 0, colon = 0;
    bool have_host = false;
    for (uint32_t i = 0; i < DK_BOOT_TEXT_MAX && text[i] != '\0'; ++i) {
        if (text[i] == ':') {
            ov_memcpy(host, text + start, i - start);
            host[i - start] = '\0';
            have_host = true;
            colon = i;
        } else if (text[i] == ';') {
            uint64_t port = 0;
            // For "ab:80;" the colon is at 2 and the semicolon at 5, so 5 - 2 - 1 = 2 characters,
            // "80", are read. An entry without a colon, or with a port outside 1 to 65535, ends
            // the scan with an error; hosts before it have already been handed over.
            if (!have_host || ov_str_to_u64(text + colon + 1, i - colon - 1, &port) != 0 ||
                port == 0 || port > 0xFFFF)
                return OV_ERR_INVALID_ARGUMENT;
            char *packet = nullptr;
            uint32_t length = 0;
            // The DHT builder ignores the version, so 0 will do.
            int ret = ops->build_ping(0, &packet, &length);
            if (ret == 0)
                ret = sh_send_packet_by_domain(sh, host, (uint16_t)port, packet, length);
            if (ret != 0)
                return ret;
            have_host = false;
            // An entry takes effect only at its semicolon, so a last one without it is not pinged.
            start = i + 1;
        }
    }
    return 0;
}
