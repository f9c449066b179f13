// The subtitle manager is not built yet: it holds no state, so opening,
// closing and cancelling have nothing to do.
#include "zeb_subtitle_manager.h"

int zeb_subtitle_init(void)
{
    return 0;
}
int zeb_subtitle_uninit(void)
{
    return 0;
}
int zeb_subtitle_open(void)
{
    return 0;
}
int zeb_subtitle_close(void)
{
    return 0;
}
void zeb_subtitle_cancel_load_by_path(void) {}
