// The decode, render and subtitle threads are not built yet: an open movie
// starts none, so nothing is flushed or joined and packets are only queued.
#include "zeb_obj_internal.h"

int zeb_workers_start(zeb_player *, int, int)
{
    return 0;
}
int zeb_workers_running(zeb_player *, int)
{
    return 0;
}
void zeb_workers_join(zeb_player *) {}
void zeb_workers_flush(zeb_player *) {}
