// Magnet tasks in the task list: the info hash is the eigenvalue (in the
// BitTorrent index, so that a torrent and a magnet link of one info hash are
// one task), and the name shown until the torrent is known is the link's
// display name, else the info hash.
#include <cstring>

#include "bt_magnet_link.h"
#include "dt_task_create.h"
#include "dt_task_record.h"
#include "gqm_api.h"
#include "ov_mem.h"

int dt_get_magnet_eigenvalue(const char *link, uint32_t length, uint8_t *out)
{
    BT_MAGNET_LINK *parsed = nullptr;
    if (ov_malloc(sizeof *parsed, reinterpret_cast<void **>(&parsed)) != 0)
        return OV_ERR_NO_MEMORY;
    int ret = bt_parse_magnet_link(link, length, parsed) == 0 ? 0 : GQM_ERR_BAD_LINK;
    if (ret == 0) {
        std::memset(out, 0, DT_EIGENVALUE_SIZE);
        std::memcpy(out, parsed->info_hash, sizeof parsed->info_hash);
    }
    ov_free(parsed);
    return ret;
}

int dt_get_magnet_display_name(const char *link, uint32_t length, char *name, uint32_t capacity)
{
    BT_MAGNET_LINK *parsed = nullptr;
    if (ov_malloc(sizeof *parsed, reinterpret_cast<void **>(&parsed)) != 0)
        return OV_ERR_NO_MEMORY;
    int ret = bt_parse_magnet_link(link, length, parsed) == 0 ? 0 : GQM_ERR_BAD_LINK;
    if (ret == 0) {
        char hex[41];
        bt_info_hash_hex(parsed->info_hash, hex);
        const char *chosen = parsed->name[0] ? parsed->name : hex;
        if (std::strlen(chosen) + 1 > capacity)
            ret = GQM_ERR_BAD_NAME;
        else
            std::memcpy(name, chosen, std::strlen(chosen) + 1);
    }
    ov_free(parsed);
    return ret;
}
