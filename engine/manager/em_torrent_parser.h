// The manager-side torrent parser: torrent files read for the task list and
// the application (file list, title, info hash).
#pragma once

#include <cstdint>

#include "gqm_api.h"

int em_init_tp_module(void);
int em_uninit_tp_module(void);
int em_tp_set_default_switch_mode(uint32_t mode);
int em_tp_get_seed_info(const char *path, uint32_t encoding_mode, GQM_TORRENT_SEED_INFO **out);
int em_tp_release_seed_info(GQM_TORRENT_SEED_INFO *info);
