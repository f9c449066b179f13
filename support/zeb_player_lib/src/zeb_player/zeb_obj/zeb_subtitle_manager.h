// The subtitle manager's entry points the player core calls: one
// library-wide subtitle state, used under the player's subtitle mutex.
#pragma once

int zeb_subtitle_init(void);
int zeb_subtitle_uninit(void);
int zeb_subtitle_open(void);
int zeb_subtitle_close(void);
void zeb_subtitle_cancel_load_by_path(void);
