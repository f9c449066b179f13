// Stand-in for the manager-side torrent parser until it is built: parsing a
// torrent fails with GQM_ERR_NOT_BUILT.
#include "em_torrent_parser.h"

namespace
{

enum : int { TP_ERR_BAD_MODE = 15368 };
enum : uint32_t { TP_MAX_MODE = 5 };

} // namespace

int em_init_tp_module(void)
{
    return 0;
}

int em_uninit_tp_module(void)
{
    return 0;
}

int em_tp_set_default_switch_mode(uint32_t mode)
{
    return mode > TP_MAX_MODE ? TP_ERR_BAD_MODE : 0;
}

int em_tp_get_seed_info(const char *, uint32_t, GQM_TORRENT_SEED_INFO **out)
{
    *out = nullptr;
    return GQM_ERR_NOT_BUILT;
}

int em_tp_release_seed_info(GQM_TORRENT_SEED_INFO *)
{
    return 0; // nothing is ever handed out
}
